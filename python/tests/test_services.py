"""Services, actions, parameters and transforms between two contexts."""
import ctypes
import threading

import pytest
import velmora
from conftest import eventually, needs_values, peek, poke


def _serve(service, stop):
    while not stop.is_set():
        service.spin_once(0.05)


def test_service_call_raw(pair, roots):
    a, b = pair

    def add(req):
        resp = service.response_type.new()
        poke(resp, "sum", ctypes.c_int64, peek(req, "a", ctypes.c_int64) + peek(req, "b", ctypes.c_int64))
        return resp

    service = a.service("/py_add", "velmora_demo/srv/AddInts", add, roots)
    client = b.client("/py_add", (service.request_type, service.response_type))
    stop = threading.Event()
    thread = threading.Thread(target=_serve, args=(service, stop))
    thread.start()
    try:
        req = client.request_type.new()
        poke(req, "a", ctypes.c_int64, 2**40)
        poke(req, "b", ctypes.c_int64, -3)
        resp = eventually(lambda: _try_call(client, req))
        assert peek(resp, "sum", ctypes.c_int64) == 2**40 - 3
    finally:
        stop.set()
        thread.join()
    with pytest.raises(velmora.TimeoutError):
        client.call(req, timeout=0.05)  # nobody answers any more
    with pytest.raises(velmora.TypeMismatchError):
        client.call(client.response_type.new(), timeout=0.05)
    service.close()
    client.close()


def _try_call(client, req):
    try:
        return client.call(req, timeout=0.5)
    except velmora.TimeoutError:
        return None


def test_reply_token_answered_once(pair, roots):
    a, b = pair
    with a.service("/py_once", "velmora_demo/srv/AddInts", roots=roots) as service, \
            b.client("/py_once", "velmora_demo/srv/AddInts", roots) as client:
        req = client.request_type.new()
        got = []
        caller = threading.Thread(target=lambda: got.append(eventually(lambda: _try_call(client, req))))
        caller.start()
        assert velmora.wait([client, service], 10.0) is service
        request, token = service.take_request()
        service.reply(token, service.response_type.new())
        with pytest.raises(velmora.NotPendingError) as info:
            service.reply(token, service.response_type.new())
        assert info.value.code == -8
        caller.join()
        assert got and got[0] is not None
        assert service.events() == []


def test_action_round_trip(pair, roots):
    a, b = pair
    ref = "velmora_demo/action/Fibonacci"
    with a.action_server("/py_fib", ref, roots) as server, b.action_client("/py_fib", ref, roots) as client:
        assert eventually(lambda: client.wait_for_server(0.1))

        def serve():
            gid, goal = server.wait_goal(10.0)
            order = peek(goal, "order", ctypes.c_int32)
            seq = (ctypes.c_int32 * order)(*range(order))
            fb = server.feedback_type.new()
            fb.set_buffer("sequence", seq)
            server.publish_feedback(gid, fb)
            result = server.result_type.new()
            result.set_buffer("sequence", seq)
            server.finish(gid, velmora.GoalStatus.SUCCEEDED, result)
            for _ in range(200):
                server.spin()
                threading.Event().wait(0.005)

        thread = threading.Thread(target=serve)
        thread.start()
        goal = client.goal_type.new()
        poke(goal, "order", ctypes.c_int32, 5)
        answer = client.send_goal(goal, 10.0)
        assert answer.accepted and len(answer.id) == 16
        status, result = client.get_result(answer, 10.0)
        thread.join()
        assert status == velmora.GoalStatus.SUCCEEDED
        assert list(result.buffer("sequence")) == [0, 1, 2, 3, 4]
        gid, fb = eventually(client.poll_feedback)
        assert gid == answer.id and list(fb.buffer("sequence")) == [0, 1, 2, 3, 4]
        assert server.events() == []
        with pytest.raises(velmora.TypeMismatchError):
            client.send_goal(client.result_type.new(), 0.05)
        with pytest.raises(ValueError):
            client.get_result(b"short", 0.05)


def test_parameters(pair):
    a, _ = pair
    with a.parameter_server("py_params") as params:
        values = {"flag": True, "n": -7, "x": 0.25, "s": "héllo", "raw": b"\x00\xff",
                  "flags": [True, False], "ints": [1, 2**40], "doubles": [0.5, 1.0], "names": ["a", ""]}
        for k, v in values.items():
            params[k] = v
        assert params.names() == sorted(values, key=lambda k: k.encode())
        for k, v in values.items():
            assert params[k] == (list(v) if isinstance(v, list) else v), k
        assert "n" in params and "missing" not in params and len(params) == len(values)
        assert params.get("missing", 3) == 3
        with pytest.raises(KeyError):
            params["missing"]
        with pytest.raises(TypeError):
            params["mixed"] = [1, "a"]


def test_transforms(pair):
    a, b = pair
    with a.tf_buffer() as sender, b.tf_buffer(cache=2.0) as receiver:
        sender.broadcast("world", "robot", (1.0, 2.0, 3.0), (0.0, 0.0, 0.0, 1.0), static=True)
        t = receiver.lookup("world", "robot", timeout=10.0)
        assert t.translation == (1.0, 2.0, 3.0) and t.rotation == (0.0, 0.0, 0.0, 1.0)
        with pytest.raises(velmora.TimeoutError) as info:
            receiver.lookup("world", "nowhere", timeout=0.01)
        assert str(info.value)
        with pytest.raises(ValueError):
            sender.broadcast("world", "robot", (1.0, 2.0))
        with pytest.raises(velmora.Error):
            a.tf_buffer(cache=0.0)


@needs_values
def test_service_and_action_with_dicts(pair, roots):
    a, b = pair
    service = a.service("/py_add_d", "velmora_demo/srv/AddInts", lambda r: {"sum": r.a + r.b}, roots)
    client = b.client("/py_add_d", "velmora_demo/srv/AddInts", roots)
    stop = threading.Event()
    thread = threading.Thread(target=_serve, args=(service, stop))
    thread.start()
    try:
        resp = eventually(lambda: _try_call(client, {"a": 40, "b": 2}))
        assert resp.to_dict() == {"sum": 42}
    finally:
        stop.set()
        thread.join()


def test_parameters_seen_from_another_context(pair):
    a, b = pair
    with a.parameter_server("py_remote") as params:
        params["n"] = -7

        def served():
            services = {s["name"] for s in velmora.graph(b, 0.05)["services"]}
            return "/py_remote/get_parameters" in services and "/py_remote/set_parameters" in services
        eventually(served)


@needs_values
def test_parameters_through_get_parameters(pair, corpus):
    a, b = pair
    with a.parameter_server("py_get") as params, \
            b.client("/py_get/get_parameters", "rcl_interfaces/srv/GetParameters", corpus) as client:
        params["n"] = -7
        params["s"] = "text"
        resp = eventually(lambda: _try_call(client, {"names": ["n", "s"]}))
        values = resp.to_dict()["values"]
        assert values[0]["integer_value"] == -7 and values[1]["string_value"] == "text"


def test_action_cancel(pair, roots):
    a, b = pair
    ref = "velmora_demo/action/Countdown"
    with a.action_server("/py_cd", ref, roots) as server, b.action_client("/py_cd", ref, roots) as client:
        assert eventually(lambda: client.wait_for_server(0.1))
        stop = threading.Event()
        seen = []

        def serve():
            gid, _ = server.wait_goal(10.0)
            while not stop.is_set():
                if server.cancel_requested(gid):
                    seen.append(gid)
                    server.finish(gid, velmora.GoalStatus.CANCELED, server.result_type.new())
                    break
                stop.wait(0.005)
            while not stop.is_set():
                server.spin()
                stop.wait(0.005)

        thread = threading.Thread(target=serve)
        thread.start()
        try:
            goal = client.send_goal(client.goal_type.new(), 10.0)
            assert client.cancel(goal, 10.0) == velmora.CancelResponse.ACCEPTED
            status, _ = client.get_result(goal, 10.0)
            assert status == velmora.GoalStatus.CANCELED and seen == [goal.id]
            assert client.cancel(b"\x01" * 16, 10.0) != velmora.CancelResponse.ACCEPTED  # unknown goal
        finally:
            stop.set()
            thread.join()
