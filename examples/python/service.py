#!/usr/bin/env python3
"""A velmora_demo/srv/AddInts service on /add_ints and a client calling it, in two contexts."""
import threading

import velmora
from _common import ROOTS


def add(request: velmora.Message) -> dict:
    return {"sum": request.a + request.b}


def main() -> None:
    with velmora.Context() as server_ctx, velmora.Context() as client_ctx:
        service = server_ctx.service("/add_ints", "velmora_demo/srv/AddInts", add, ROOTS)
        stop = threading.Event()

        def serve() -> None:
            while not stop.is_set():
                service.spin_once(0.05)

        server = threading.Thread(target=serve)
        server.start()
        client = client_ctx.client("/add_ints", "velmora_demo/srv/AddInts", ROOTS)
        try:
            for a, b in [(2, 3), (40, 2), (-7, 2**40)]:
                for attempt in range(50):  # the first calls may go out before discovery
                    try:
                        reply = client.call({"a": a, "b": b}, timeout=0.2)
                        break
                    except velmora.TimeoutError:
                        continue
                else:
                    raise SystemExit("no reply from /add_ints")
                print("%d + %d = %d" % (a, b, reply.sum), flush=True)
        finally:
            stop.set()
            server.join()


if __name__ == "__main__":
    main()
