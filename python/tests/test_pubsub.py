"""Publishers, subscribers, wait and the graph between two contexts."""
import ctypes
import threading

import pytest
import velmora
from conftest import eventually, needs_values, peek, poke


def _first(pub, sub, msg):
    """Publishes until the subscriber has matched and a sample is waiting."""
    return eventually(lambda: pub.publish(msg) or sub.wait(0.02))


def _matched(pub, sub, msg):
    """_first, then drops every sample the matching loop sent."""
    _first(pub, sub, msg)
    while velmora.wait([sub], 0.1) is sub:
        sub.take()


def test_publish_take_wait_raw(pair, greeting, topic):
    a, b = pair
    with a.publisher(topic, greeting) as pub, b.subscriber(topic, greeting) as sub, greeting.new() as out:
        poke(out, "count", ctypes.c_int32, 41)
        out.set_buffer("values", memoryview(bytearray(16)).cast("d"))
        _first(pub, sub, out)
        got = sub.take()
        assert peek(got, "count", ctypes.c_int32) == 41 and len(got.buffer("values")) == 2
        while velmora.wait([sub], 0.1) is sub:  # drain what the matching loop sent
            assert sub.take(into=got) is got
        assert sub.take() is None
        pub.publish(out)
        assert velmora.wait([sub], 5.0) is sub
        assert sub.receive(1.0, into=got) is got
        with pytest.raises(velmora.TimeoutError):
            sub.receive(0.01)


def test_wait_picks_the_ready_subscriber(pair, greeting, topic):
    a, b = pair
    with a.publisher(topic + "_x", greeting) as px, b.subscriber(topic + "_x", greeting) as sx, \
            b.subscriber(topic + "_y", greeting) as sy, greeting.new() as m:
        _first(px, sx, m)
        assert velmora.wait([sy, sx], 1.0) is sx
        assert velmora.wait([], 0.01) is None


def test_iteration_ends_after_timeout(pair, greeting, topic):
    a, b = pair
    with a.publisher(topic, greeting) as pub, b.subscriber(topic, greeting) as sub, greeting.new() as m:
        _matched(pub, sub, m)
        for i in range(3):
            poke(m, "count", ctypes.c_int32, i)
            pub.publish(m)
        sub.timeout = 0.3
        counts = [peek(x, "count", ctypes.c_int32) for x in sub]
        assert counts == [0, 1, 2]


def test_qos_presets_and_events(pair, greeting, topic):
    assert velmora.Qos.preset("sensor_data").reliable is False
    assert velmora.Qos.preset("latched").transient_local is True
    assert velmora.Qos.preset("anything") == velmora.Qos()
    a, b = pair
    with a.publisher(topic, greeting, velmora.Qos(depth=3, deadline_ms=-1)) as pub, \
            b.subscriber(topic, greeting, "sensor_data") as sub:
        assert isinstance(pub.events(), list) and isinstance(sub.events(), list)


def test_error_mapping(pair, greeting, roots, topic):
    a, b = pair
    with velmora.Type.resolve("velmora_test_msgs/msg/Point", roots) as point, point.new() as wrong:
        pub = a.publisher(topic, greeting)
        sub = b.subscriber(topic, greeting)
        with pytest.raises(velmora.TypeMismatchError) as info:
            pub.publish(wrong)
        assert str(info.value).startswith("vlm_publish") and info.value.code == -5
        with pytest.raises(velmora.TypeMismatchError):
            sub.take(into=wrong)
        a.close()  # the publisher becomes stale with its context
        with pytest.raises(velmora.StaleHandleError) as info:
            pub.publish(greeting.new())
        assert info.value.code == -3
        pub.close()  # releasing a stale handle is quiet
        sub.close()
        with pytest.raises(velmora.HandleError):
            sub.take()
        with pytest.raises(velmora.HandleError):
            a.publisher(topic, greeting)


def test_threads_share_a_subscriber(pair, greeting, topic):
    a, b = pair
    with a.publisher(topic, greeting, velmora.Qos(keep_all=True)) as pub, \
            b.subscriber(topic, greeting, velmora.Qos(keep_all=True)) as sub, greeting.new() as m:
        _matched(pub, sub, m)
        got = []
        lock = threading.Lock()

        def reader():
            for msg in sub.messages(0.5):
                with lock:
                    got.append(peek(msg, "count", ctypes.c_int32))

        threads = [threading.Thread(target=reader) for _ in range(3)]
        for t in threads:
            t.start()
        for i in range(50):
            poke(m, "count", ctypes.c_int32, i)
            pub.publish(m)
        for t in threads:
            t.join()
        assert sorted(got) == list(range(50))


def test_graph_and_node(pair, greeting, topic):
    a, b = pair
    node = a.node("py_talker", "/py")
    assert node.fully_qualified_name == "/py/py_talker"
    with node.publisher(topic, greeting):
        def seen():
            g = velmora.graph(b, 0.05)
            return "/py/py_talker" in g["nodes"] and any(t["name"] == topic for t in g["topics"])
        eventually(seen)
        found = eventually(lambda: velmora.endpoints(b, topic, 0.05)["publishers"])
        assert found[0]["topic_type"] == "velmora_demo/msg/Greeting" and found[0]["type_hash"] == greeting.hash


@needs_values
def test_publish_dicts(pair, greeting, topic):
    a, b = pair
    with a.publisher(topic, greeting) as pub, b.subscriber(topic, greeting) as sub:
        eventually(lambda: pub.publish({"count": 5, "values": [0.5]}) or sub.wait(0.02))
        msg = sub.take()
        assert msg.to_dict() == {"text": "hello", "count": 5, "values": [0.5]}
        assert msg.count == 5 and msg["values[0]"] == 0.5


def test_image_buffer_round_trip(pair, corpus, topic):
    a, b = pair
    with velmora.Type.resolve("sensor_msgs/msg/Image", corpus) as image, \
            a.publisher(topic, image) as pub, b.subscriber(topic, image) as sub, image.new() as out:
        data = bytes(range(256)) * 4096  # 1 MiB
        out.set_buffer("data", data)
        out.set_string("encoding", "mono8")
        _first(pub, sub, out)
        got = sub.take()
        assert got.buffer("data", copy=True) == data
        assert bytes(got.buffer("data")[:3]) == b"\x00\x01\x02"


def test_forgotten_entities_are_released(pair, greeting, topic):
    import gc
    from velmora import _lib
    a, _ = pair
    handles = [a.publisher(topic, greeting).handle, a.subscriber(topic, greeting).handle]
    gc.collect()
    assert _lib.lib().vlm_publisher_free(handles[0]) == -3
    assert _lib.lib().vlm_subscriber_free(handles[1]) == -3


def test_domain_from_environment(monkeypatch, greeting, topic):
    monkeypatch.setenv("ROS_DOMAIN_ID", "7")
    with velmora.Context() as a, velmora.Context(7) as b:
        assert a.domain_id == 7
        with a.publisher(topic, greeting) as pub, b.subscriber(topic, greeting) as sub, greeting.new() as m:
            _first(pub, sub, m)
    monkeypatch.setenv("ROS_DOMAIN_ID", "seven")
    with pytest.raises(velmora.Error):
        velmora.Context()


def test_context_options(greeting, topic):
    with velmora.Context(0, discovery_range="localhost") as a, velmora.Context(0, discovery_range="localhost") as b:
        with a.publisher(topic, greeting) as pub, b.subscriber(topic, greeting) as sub, greeting.new() as m:
            _first(pub, sub, m)
    with pytest.raises(velmora.Error) as info:
        velmora.Context(discovery_range="moon")
    assert "discovery_range" in str(info.value)
