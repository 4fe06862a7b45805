#!/usr/bin/env python3
"""The velmora_demo/action/Fibonacci action on /fibonacci: a server and a client in two contexts."""
import threading
import time

import velmora
from _common import ROOTS

ACTION = "velmora_demo/action/Fibonacci"


def serve(server: velmora.ActionServer, stop: threading.Event) -> None:
    while not stop.is_set():
        try:
            goal_id, goal = server.wait_goal(0.1)  # spins: answers result and cancel requests
        except velmora.TimeoutError:
            continue
        sequence = [0, 1][: goal.order]
        while len(sequence) < goal.order:
            sequence.append(sequence[-1] + sequence[-2])
            server.publish_feedback(goal_id, {"sequence": sequence})
        server.finish(goal_id, velmora.GoalStatus.SUCCEEDED, {"sequence": sequence})


def main() -> None:
    with velmora.Context() as server_ctx, velmora.Context() as client_ctx:
        server = server_ctx.action_server("/fibonacci", ACTION, ROOTS)
        client = client_ctx.action_client("/fibonacci", ACTION, ROOTS)
        stop = threading.Event()
        thread = threading.Thread(target=serve, args=(server, stop))
        thread.start()
        try:
            if not client.wait_for_server(10.0):
                raise SystemExit("no /fibonacci server")
            goal = client.send_goal({"order": 8}, timeout=10.0)
            print("goal %s accepted: %s" % (goal.id.hex(), goal.accepted), flush=True)
            status, result = client.get_result(goal, timeout=10.0)
            print("status %s, sequence %s" % (status.name, result.sequence), flush=True)
            feedback = 0
            deadline = time.monotonic() + 2.0
            while feedback < 6 and time.monotonic() < deadline:
                got = client.poll_feedback()
                if got:
                    feedback += 1
                else:
                    time.sleep(0.01)
            print("feedback messages: %d" % feedback, flush=True)
        finally:
            stop.set()
            thread.join()


if __name__ == "__main__":
    main()
