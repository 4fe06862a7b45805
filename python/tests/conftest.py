import ctypes
import itertools
import os
import sys
import time
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / "python"))

import velmora  # noqa: E402
from velmora import _lib  # noqa: E402

INTERFACES = REPO / "interfaces"
SHARED = Path(os.environ.get("VLM_SHARED_DIR", REPO.parent / "shared"))

HAS_VALUES = _lib.lib().has("vlm_msg_to_json")
needs_values = pytest.mark.skipif(not HAS_VALUES, reason="library without message values (vlm_msg_to_json)")
needs_definitions = pytest.mark.skipif(not _lib.lib().has("vlm_type_parse_definition"),
                                       reason="library without complete definitions (vlm_type_parse_definition)")


def eventually(condition, timeout=10.0, step=0.005):
    """Polls until condition() is truthy; returns its value or fails after `timeout` seconds."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= end:
            pytest.fail("condition not met within %ss" % timeout)
        time.sleep(step)


_names = itertools.count()


@pytest.fixture
def topic(request):
    """A topic name of its own for each test."""
    return "/py_%s_%d" % (request.node.name.replace("[", "_").replace("]", "").replace("-", "_"), next(_names))


@pytest.fixture
def roots():
    return [str(INTERFACES)]


@pytest.fixture
def corpus():
    path = SHARED / "ros2-interfaces"
    if not path.is_dir():
        pytest.skip("%s absent" % path)
    return [str(path)]


@pytest.fixture
def pair():
    """Two contexts on domain 0 (two DDS participants), shut down afterwards."""
    with velmora.Context(0) as a, velmora.Context(0) as b:
        yield a, b


def poke(msg, path, ctype, value):
    """Writes a primitive field straight into message memory (no JSON)."""
    ctype.from_address(msg.address + msg.message_type.field_offset(path)).value = value


def peek(msg, path, ctype):
    return ctype.from_address(msg.address + msg.message_type.field_offset(path)).value


@pytest.fixture
def greeting(roots):
    with velmora.Type.resolve("velmora_demo/msg/Greeting", roots) as t:
        yield t


__all__ = ["ctypes"]
