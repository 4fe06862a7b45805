"""Loading libvelmora and declaring the C functions for ctypes."""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import threading
from ctypes import POINTER, c_char_p, c_double, c_int8, c_int32, c_int64, c_size_t, c_uint8, c_uint32, c_uint64, c_void_p
from typing import Iterable, List, Optional, Sequence

from .errors import Error, error_for

ABI_VERSION = 2
_SONAME = "libvelmora.so.%d" % ABI_VERSION


class VlmQos(ctypes.Structure):
    _fields_ = [
        ("reliable", c_uint8),
        ("transient_local", c_uint8),
        ("keep_all", c_uint8),
        ("reserved", c_uint8),
        ("depth", c_uint32),
        ("deadline_ms", c_int64),
        ("lifespan_ms", c_int64),
    ]


class VlmParamValue(ctypes.Structure):
    _fields_ = [
        ("kind", c_uint8),
        ("bool_value", c_uint8),
        ("integer_value", c_int64),
        ("double_value", c_double),
        ("string_value", c_char_p),
    ]


U64 = c_uint64
I32 = c_int32
TEXT = c_void_p  # library-owned text, released with vlm_string_free
PATHS = POINTER(c_char_p)
GOAL_ID = POINTER(c_uint8)

# name: (restype, argtypes)
_REQUIRED = {
    "vlm_last_error": (c_char_p, []),
    "vlm_string_free": (None, [c_void_p]),
    "vlm_version_string": (c_char_p, []),
    "vlm_abi_version": (I32, []),
    "vlm_init": (U64, [c_uint32]),
    "vlm_shutdown": (None, [U64]),
    "vlm_node": (I32, [U64, c_char_p, c_char_p]),
    "vlm_wait": (I32, [POINTER(U64), c_size_t, I32]),
    "vlm_type_load": (U64, [c_char_p, PATHS, c_size_t]),
    "vlm_type_load_srv": (I32, [c_char_p, PATHS, c_size_t, POINTER(U64), POINTER(U64)]),
    "vlm_type_resolve": (U64, [c_char_p, PATHS, c_size_t]),
    "vlm_type_resolve_srv": (I32, [c_char_p, PATHS, c_size_t, POINTER(U64), POINTER(U64)]),
    "vlm_type_free": (I32, [U64]),
    "vlm_type_dds_name": (TEXT, [U64]),
    "vlm_type_layout_json": (TEXT, [U64]),
    "vlm_msg_alloc": (U64, [U64]),
    "vlm_msg_data": (c_void_p, [U64]),
    "vlm_msg_fini": (I32, [U64]),
    "vlm_msg_free": (I32, [U64]),
    "vlm_seq_assign": (I32, [U64, c_size_t, c_size_t, c_size_t, c_void_p, c_size_t]),
    "vlm_str_assign": (I32, [U64, c_size_t, c_char_p, c_size_t]),
    "vlm_qos_preset": (VlmQos, [c_char_p]),
    "vlm_publisher": (U64, [U64, c_char_p, U64, POINTER(VlmQos)]),
    "vlm_publish": (I32, [U64, U64]),
    "vlm_publisher_events": (TEXT, [U64]),
    "vlm_publisher_free": (I32, [U64]),
    "vlm_subscriber": (U64, [U64, c_char_p, U64, POINTER(VlmQos)]),
    "vlm_take": (I32, [U64, U64]),
    "vlm_subscriber_events": (TEXT, [U64]),
    "vlm_subscriber_free": (I32, [U64]),
    "vlm_service": (U64, [U64, c_char_p, U64, U64]),
    "vlm_service_take_request": (I32, [U64, U64, POINTER(U64)]),
    "vlm_service_send_reply": (I32, [U64, U64, U64]),
    "vlm_service_free": (I32, [U64]),
    "vlm_client": (U64, [U64, c_char_p, U64, U64]),
    "vlm_call": (I32, [U64, U64, U64, I32]),
    "vlm_client_free": (I32, [U64]),
    "vlm_graph_json": (TEXT, [U64, I32]),
    "vlm_action_load": (I32, [c_char_p, PATHS, c_size_t, POINTER(U64)]),
    "vlm_action_client": (U64, [U64, c_char_p, c_char_p, PATHS, c_size_t]),
    "vlm_action_client_free": (I32, [U64]),
    "vlm_action_goal_type": (U64, [U64]),
    "vlm_action_result_type": (U64, [U64]),
    "vlm_action_feedback_type": (U64, [U64]),
    "vlm_action_send_goal": (I32, [U64, U64, I32, GOAL_ID, POINTER(c_uint8)]),
    "vlm_action_get_result": (I32, [U64, GOAL_ID, U64, I32, POINTER(c_int8)]),
    "vlm_action_poll_feedback": (I32, [U64, U64, GOAL_ID]),
    "vlm_action_cancel_goal": (I32, [U64, GOAL_ID, I32, POINTER(c_int8)]),
    "vlm_action_server_ready": (I32, [U64]),
    "vlm_action_server": (U64, [U64, c_char_p, c_char_p, PATHS, c_size_t]),
    "vlm_action_server_free": (I32, [U64]),
    "vlm_action_server_goal_type": (U64, [U64]),
    "vlm_action_server_result_type": (U64, [U64]),
    "vlm_action_server_feedback_type": (U64, [U64]),
    "vlm_action_server_take_goal": (I32, [U64, U64, GOAL_ID]),
    "vlm_action_server_spin": (I32, [U64]),
    "vlm_action_server_cancel_requested": (I32, [U64, GOAL_ID]),
    "vlm_action_server_publish_feedback": (I32, [U64, GOAL_ID, U64]),
    "vlm_action_server_finish": (I32, [U64, GOAL_ID, I32, U64]),
    "vlm_param_server": (U64, [U64, c_char_p]),
    "vlm_param_server_free": (I32, [U64]),
    "vlm_param_set": (I32, [U64, c_char_p, POINTER(VlmParamValue)]),
    "vlm_param_set_array": (I32, [U64, c_char_p, c_uint8, c_void_p, c_size_t]),
    "vlm_param_set_string_array": (I32, [U64, c_char_p, PATHS, c_size_t]),
    "vlm_param_get_json": (TEXT, [U64, c_char_p]),
    "vlm_param_list_json": (TEXT, [U64]),
    "vlm_tf_buffer": (U64, [U64]),
    "vlm_tf_broadcast": (I32, [U64, c_char_p, c_char_p, c_int64, c_uint8, POINTER(c_double)]),
    "vlm_tf_lookup": (I32, [U64, c_char_p, c_char_p, c_int64, POINTER(c_double)]),
    "vlm_tf_free": (I32, [U64]),
    "vlm_bag_open_write": (U64, [c_char_p, c_char_p]),
    "vlm_bag_write": (I32, [U64, c_char_p, c_int64, U64]),
    "vlm_bag_writer_close": (I32, [U64]),
    "vlm_bag_open_read": (U64, [c_char_p]),
    "vlm_bag_next": (I32, [U64]),
    "vlm_bag_data": (I32, [U64, c_void_p, c_size_t]),
    "vlm_bag_decode": (I32, [U64, U64]),
    "vlm_bag_info_json": (TEXT, [U64]),
    "vlm_bag_schema": (TEXT, [U64, c_char_p]),
    "vlm_bag_reader_free": (I32, [U64]),
}

# Functions of newer libraries; None on the object when the loaded library lacks them.
_OPTIONAL = {
    "vlm_init_with": (U64, [c_char_p]),
    "vlm_wait_any": (I32, [POINTER(U64), c_size_t, I32]),
    "vlm_type_hash": (TEXT, [U64]),
    "vlm_tf_buffer_with": (U64, [U64, c_int64]),
    "vlm_bag_open_write_with": (U64, [c_char_p, c_char_p]),
    "vlm_bag_type": (U64, [U64]),
    "vlm_service_events": (TEXT, [U64]),
    "vlm_action_server_events": (TEXT, [U64]),
    "vlm_graph_endpoints_json": (TEXT, [U64, c_char_p, I32]),
    "vlm_bag_open_read_with": (U64, [c_char_p, c_char_p]),
    "vlm_type_field_offset": (c_int64, [U64, c_char_p]),
    "vlm_type_field_json": (TEXT, [U64, c_char_p]),
    "vlm_msg_to_json": (TEXT, [U64]),
    "vlm_msg_from_json": (I32, [U64, c_char_p]),
    "vlm_msg_get_json": (TEXT, [U64, c_char_p]),
    "vlm_msg_set_json": (I32, [U64, c_char_p, c_char_p]),
    "vlm_msg_encode": (I32, [U64, c_void_p, c_size_t, POINTER(c_size_t)]),
    "vlm_msg_decode": (I32, [U64, c_void_p, c_size_t]),
    "vlm_type_definition": (TEXT, [U64, c_char_p]),
    "vlm_type_parse_definition": (U64, [c_char_p, c_char_p, c_char_p]),
}


def _candidates(explicit: Optional[str]) -> List[str]:
    """Library paths in search order: explicit, VELMORA_LIBRARY, install prefix, system loader."""
    out: List[str] = []
    if explicit:
        out.append(os.fspath(explicit))
    env = os.environ.get("VELMORA_LIBRARY")
    if env:
        out.append(env)
    try:
        from . import _install  # written by `cmake --install`

        out.append(os.path.join(_install.LIBDIR, _SONAME))
    except ImportError:
        pass
    for prefix in dict.fromkeys((sys.prefix, sys.base_prefix, "/usr/local")):
        for libdir in ("lib", "lib64", "lib/x86_64-linux-gnu"):
            path = os.path.join(prefix, libdir, _SONAME)
            if os.path.exists(path):
                out.append(path)
    out.append(_SONAME)
    found = ctypes.util.find_library("velmora")
    if found:
        out.append(found)
    return out


class Library:
    """The loaded shared library with typed functions as attributes (``lib.vlm_init(...)``)."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        for name, (restype, argtypes) in _REQUIRED.items():
            fn = getattr(cdll, name)
            fn.restype, fn.argtypes = restype, argtypes
            setattr(self, name, fn)
        for name, (restype, argtypes) in _OPTIONAL.items():
            fn = getattr(cdll, name, None)
            if fn is not None:
                fn.restype, fn.argtypes = restype, argtypes
            setattr(self, name, fn)
        if self.vlm_abi_version() != ABI_VERSION:
            raise Error("%s: ABI version %d, this package needs %d" % (path, self.vlm_abi_version(), ABI_VERSION))

    def has(self, name: str) -> bool:
        """Whether the loaded library exports the function."""
        return getattr(self, name, None) is not None


_lock = threading.Lock()
_library: Optional[Library] = None


def load_library(path: Optional[str] = None) -> Library:
    """Loads libvelmora once: from `path`, VELMORA_LIBRARY, the install prefix, then the system loader.

    Later calls return the library loaded first; passing a different path then raises Error.
    """
    global _library
    with _lock:
        if _library is not None:
            if path and os.path.realpath(path) != os.path.realpath(_library.path):
                raise Error("load_library: %s is loaded already" % _library.path)
            return _library
        tried = []
        for candidate in _candidates(path):
            try:
                cdll = ctypes.CDLL(candidate)
            except OSError as exc:
                tried.append("%s (%s)" % (candidate, exc))
                if candidate in (path, os.environ.get("VELMORA_LIBRARY")):
                    raise Error("load_library: cannot load %s: %s" % (candidate, exc)) from None
                continue
            _library = Library(cdll, candidate)
            return _library
        raise Error("load_library: libvelmora not found; tried " + "; ".join(tried))


def lib() -> Library:
    """The loaded library, loading it on first use."""
    return _library if _library is not None else load_library()


# ---- helpers shared by the object modules ----

def last_error() -> str:
    return lib().vlm_last_error().decode("utf-8", "replace")


def fail(code: Optional[int] = None, fallback: str = "") -> "Error":
    """The exception for a failed call on this thread (text from vlm_last_error)."""
    text = last_error() or fallback
    return error_for(code, text)


def check(code: int) -> int:
    """Raises for a negative status; returns the status otherwise."""
    if code < 0:
        raise fail(code)
    return code


def check_handle(handle: int) -> int:
    if not handle:
        raise fail(None)
    return handle


def take_text(ptr: Optional[int]) -> str:
    """Copies and releases a library-owned text; raises when NULL."""
    if not ptr:
        raise fail(None)
    try:
        return ctypes.string_at(ptr).decode("utf-8")
    finally:
        lib().vlm_string_free(ptr)


def encode(text: str) -> bytes:
    return text.encode("utf-8")


class PathArray:
    """A NUL-terminated text array for `const char* const*` arguments (keeps the bytes alive)."""

    def __init__(self, items: Optional[Iterable[object]]) -> None:
        self.items = [os.fsencode(os.fspath(i)) if not isinstance(i, str) else i.encode("utf-8") for i in (items or [])]
        self.array = (c_char_p * max(len(self.items), 1))(*self.items)
        self.count = len(self.items)


def default_roots(roots: Optional[Sequence[object]]) -> List[object]:
    """Search roots: the given ones, else VELMORA_INTERFACES (colon-separated), else AMENT_PREFIX_PATH shares."""
    if roots is not None:
        return list(roots)
    env = os.environ.get("VELMORA_INTERFACES")
    if env:
        return [p for p in env.split(os.pathsep) if p]
    ament = os.environ.get("AMENT_PREFIX_PATH")
    if ament:
        return [p for p in ament.split(os.pathsep) if p]
    return []
