"""MCAP bags written and read through the package, and the rosbag2 sample bags."""
import ctypes

import pytest
import velmora
from conftest import SHARED, needs_values, peek, poke


def _write(path, greeting, compression):
    with velmora.BagWriter(path, compression) as bag, greeting.new() as m:
        for i in range(4):
            poke(m, "count", ctypes.c_int32, i)
            bag.write("/chatter" if i % 2 else "/other", m, time_ns=1000 + i)


@pytest.mark.parametrize("compression", ["lz4", "none", "zstd"])
def test_write_read_raw(tmp_path, greeting, roots, compression):
    path = tmp_path / "g.mcap"
    _write(path, greeting, compression)
    with velmora.BagReader(path, roots) as bag:
        info = bag.info()
        assert info["messages"] == 4 and (info["start"], info["end"]) == (1000, 1003)
        assert info["topics"] == {"/chatter": {"type": "velmora_demo/msg/Greeting", "count": 2},
                                  "/other": {"type": "velmora_demo/msg/Greeting", "count": 2}}
        counts = []
        for sample, cdr in bag.raw():
            assert sample["log_time"] >= 1000 and cdr[:2] == b"\x00\x01"
            with bag.decode() as m:
                counts.append(peek(m, "count", ctypes.c_int32))
        assert counts == [0, 1, 2, 3]
        assert not bag.next()


def test_bag_errors(tmp_path, greeting):
    with pytest.raises(velmora.Error) as info:
        velmora.BagReader(tmp_path / "missing.mcap")
    assert str(info.value).startswith("vlm_bag_open_read")
    with pytest.raises(velmora.Error):
        velmora.BagWriter(tmp_path / "no" / "dir.mcap")
    (tmp_path / "junk.mcap").write_bytes(b"\x89MCAP0\r\n" + b"\x00" * 40)
    with pytest.raises(velmora.Error):
        with velmora.BagReader(tmp_path / "junk.mcap") as bag:
            list(bag.raw())
    writer = velmora.BagWriter(tmp_path / "w.mcap")
    writer.close()
    writer.close()
    with pytest.raises(velmora.HandleError):
        writer.write("/t", greeting.new())


@needs_values
def test_samples_as_dicts(tmp_path, greeting, roots):
    path = tmp_path / "g.mcap"
    _write(path, greeting, "lz4")
    with velmora.BagReader(path, roots) as bag:
        samples = list(bag)
    assert [s["message"]["count"] for s in samples] == [0, 1, 2, 3]
    assert samples[1]["topic"] == "/chatter" and samples[1]["message"]["text"] == "hello"
    with velmora.BagReader(path, topics=["/chatter"], start_ns=1002) as bag:  # types from the schemas
        assert [(s["log_time"], s["message"]["count"]) for s in bag] == [(1003, 3)]


ROSBAG2 = SHARED / "mcap-samples" / "rosbag2"


def _rosbag2_files():
    return sorted(ROSBAG2.rglob("*.mcap")) if ROSBAG2.is_dir() else []


@pytest.mark.skipif(not ROSBAG2.is_dir(), reason="%s absent" % ROSBAG2)
def test_rosbag2_samples(corpus):
    """Every sample of the rosbag2 bags: info, CDR bytes, and the message decoded to a dict where a type is known."""
    decoded = 0
    for path in _rosbag2_files():
        try:
            bag = velmora.BagReader(path, corpus)
        except velmora.Error:
            continue  # a bag the library rejects as a whole is the reader's own test
        with bag:
            info = bag.info()
            total = 0
            try:
                for sample, cdr in bag.raw():
                    total += 1
                    assert len(cdr) == sample["size"]
                    try:
                        t = bag.type_of(sample["type"])
                    except velmora.Error:
                        continue
                    try:
                        m = bag.decode()
                    except velmora.TypeMismatchError:
                        assert sample["type"].count("/") == 1  # old form pkg/Name, needs vlm_msg_decode
                        continue
                    with m:
                        assert m.message_type is t
                        if velmora._lib.lib().has("vlm_msg_to_json"):
                            assert isinstance(m.to_dict(), dict)
                        decoded += 1
            except velmora.DecodeError:
                pass  # damaged on purpose; what came before still counted
            assert total <= info["messages"] or info["messages"] == 0
    assert decoded > 0
