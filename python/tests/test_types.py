"""Types, messages, raw memory and message values (no DDS)."""
import ctypes
import math

import pytest
import velmora
from conftest import INTERFACES, needs_definitions, needs_values, peek, poke


def test_resolve_load_layout(roots, greeting):
    assert greeting.fields == ["text", "count", "values"]
    assert greeting.dds_name == "velmora_demo::msg::dds_::Greeting_"
    assert greeting.hash.startswith("RIHS01_") and len(greeting.hash) == 71
    with velmora.Type.load(INTERFACES / "velmora_test_msgs/msg/Point.msg") as point:
        assert point.fields == ["x", "y", "z"] and point.field_offset("z") == 16
    with velmora.Type.resolve("velmora_test_msgs/msg/Pose", roots) as pose:
        off, field = pose.layout.locate("corners[1].y")
        assert field.prim == "f64" and off == pose.field_offset("corners[0].y") + 24
        with pytest.raises(velmora.Error):
            pose.field_offset("corners[2].y")
    req, resp = velmora.Type.resolve_service("velmora_demo/srv/AddInts", roots)
    assert req.fields == ["a", "b"] and resp.fields == ["sum"]


@pytest.mark.parametrize("call, cls, words", [
    (lambda r: velmora.Type.resolve("velmora_demo/msg/Missing", r), velmora.Error, "vlm_type_resolve"),
    (lambda r: velmora.Type.load("/nonexistent/X.msg"), velmora.Error, "vlm_type_load"),
    (lambda r: velmora.Type.resolve_service("velmora_demo/srv/Nope", r), velmora.Error, "vlm_type_resolve_srv"),
])
def test_failures_carry_library_text(roots, call, cls, words):
    with pytest.raises(cls) as info:
        call(roots)
    assert str(info.value).startswith(words)


def test_raw_memory_and_buffers(greeting):
    with greeting.new() as m:
        poke(m, "count", ctypes.c_int32, 7)
        assert peek(m, "count", ctypes.c_int32) == 7
        values = memoryview(bytearray(8 * 3)).cast("d")
        values[0], values[2] = 1.5, -2.0
        m.set_buffer("values", values)
        view = m.buffer("values")
        assert view.format == "d" and list(view) == [1.5, 0.0, -2.0]
        assert m.buffer("values", copy=True) == bytes(values.cast("B"))
        m.set_buffer("values", b"")
        assert len(m.buffer("values")) == 0 and m.buffer("values", copy=True) == b""
        with pytest.raises(velmora.Error):
            m.set_buffer("values", b"123")  # not whole doubles
        with pytest.raises(velmora.Error):
            m.buffer("count")
        with pytest.raises(velmora.Error):
            m.buffer("nothing")


def test_closed_objects_raise_handle_error(greeting):
    m = greeting.new()
    m.close()
    m.close()  # twice is fine
    with pytest.raises(velmora.HandleError):
        m.set_buffer("values", b"")
    greeting.close()
    with pytest.raises(velmora.HandleError):
        greeting.dds_name


def test_finaliser_releases_handles(greeting):
    import gc
    from velmora import _lib
    handle = greeting.new().handle
    gc.collect()
    assert _lib.lib().vlm_msg_free(handle) == -3  # stale: released by the finaliser


@needs_values
def test_dict_values_and_paths(greeting):
    with greeting.new(count=3, values=[1.0, math.inf, math.nan]) as m:
        d = m.to_dict()
        assert d["text"] == "hello" and d["count"] == 3
        assert d["values"][1] == math.inf and math.isnan(d["values"][2])
        assert m.count == 3 and m["values[1]"] == math.inf
        m.count = 9
        m["text"] = "héllo \"q\""
        assert m.to_dict()["count"] == 9 and m.text == "héllo \"q\""
        assert set(m) == {"text", "count", "values"} and "count" in m and len(m) == 3
        with pytest.raises(AttributeError):
            m.missing = 1
        with pytest.raises(velmora.Error) as info:
            m.from_dict({"count": "x"})
        assert "count" in str(info.value)
        assert m.count == 9  # unchanged after a failed update
        with greeting.new() as other:
            other.from_cdr(m.to_cdr())
            assert other == m
            with pytest.raises(velmora.DecodeError):
                other.from_cdr(b"\x00\x01\x00\x00\xff")
            assert other == m
            other.from_json(m.to_json())
            assert other.to_dict() == m.to_dict()


@needs_values
def test_nested_attribute_paths(roots):
    with velmora.Type.resolve("velmora_test_msgs/msg/Pose", roots) as pose, pose.new() as m:
        m.position.x = 1.25
        m.corners = [{"x": 1.0}, {"y": 2.0}]
        assert m.position.x == 1.25 and m["corners[1].y"] == 2.0
        assert m.to_dict()["position"] == {"x": 1.25, "y": 0.0, "z": 0.0}


def test_fields_in_memory(roots):
    with velmora.Type.resolve("velmora_test_msgs/msg/Everything", roots) as t, t.new() as m:
        assert (m.flag, m.b, m.f64, m.i64, m.s, m.fixed, m.bounded) == (True, 7, 2000.0, -64, "quoted # text",
                                                                         [1, 2, 3], [4, 5])
        m.f64, m.u64, m.i8, m.s = math.inf, 2**64 - 1, -128, "héllo ✓"
        m.fixed, m["fixed[2]"], m.bounded, m.p.z = [7, 8, 9], 42, [], -0.5
        assert (m.f64, m.u64, m.i8, m.s, m.fixed, m.bounded, m.p.z) == (math.inf, 2**64 - 1, -128, "héllo ✓",
                                                                         [7, 8, 42], [], -0.5)
        m.update({"u8": 5, "p": {"y": 1.0}})
        assert (m.u8, m.p.y, m.p.z) == (5, 1.0, -0.5)


@pytest.mark.parametrize("path, value, words", [
    ("i8", 128, "i8"),
    ("u64", -1, "u64"),
    ("flag", 1, "bool"),
    ("i32", 1.5, "integer"),
    ("f32", "x", "float"),
    ("fixed", [1, 2], "array of 3"),
    ("bounded_s", "x" * 11, "bound"),
    ("s", b"bytes", "str"),
    ("fixed[3]", 1, "index"),
    ("nothing", 1, "no field"),
])
def test_field_assignment_failures(roots, path, value, words):
    with velmora.Type.resolve("velmora_test_msgs/msg/Everything", roots) as t, t.new() as m:
        before = (m.i8, m.u64, m.flag, m.i32, m.f32, m.fixed, m.bounded_s, m.s)
        with pytest.raises((velmora.Error, AttributeError)) as info:
            if "[" in path:
                m[path] = value
            else:
                setattr(m, path, value)
        assert words in str(info.value)
        assert (m.i8, m.u64, m.flag, m.i32, m.f32, m.fixed, m.bounded_s, m.s) == before


def test_views_and_messages_outlive_their_owners(greeting):
    import gc
    m = greeting.new()
    m.set_buffer("values", memoryview(bytearray(16)).cast("d"))
    view = m.buffer("values")
    greeting.close()  # messages keep their copy of the type
    del m
    gc.collect()
    assert list(view) == [0.0, 0.0]  # the view holds the message


@needs_definitions
def test_definitions_and_field_descriptions(roots):
    with velmora.Type.resolve("velmora_test_msgs/msg/Pose", roots) as pose:
        text = pose.definition("ros2msg")
        assert "MSG: velmora_test_msgs/msg/Point" in text
        with velmora.Type.parse("velmora_test_msgs/msg/Pose", text) as back:
            assert back.layout.raw == pose.layout.raw and back.dds_name == pose.dds_name
        assert pose.field("corners[1].y")["offset"] == pose.field_offset("corners[1].y")
        with pytest.raises(velmora.Error) as info:
            pose.definition("yaml")
        assert str(info.value).startswith("vlm_type_definition")
        with pytest.raises(velmora.Error):
            velmora.Type.parse("x/msg/Y", "int32 = broken")
