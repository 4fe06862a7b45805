"""Node parameters served through the six ROS 2 parameter services."""
from __future__ import annotations

import ctypes
import json
from typing import Any, Iterator, List, Sequence, Union

from . import _lib
from .errors import Error
from .node import Context, _Child

ParameterValue = Union[bool, int, float, str, bytes, Sequence[bool], Sequence[int], Sequence[float], Sequence[str]]


class ParameterServer(_Child):
    """Parameters of node "/" + name, served to ROS tools by a library thread; used like a dict."""

    __slots__ = ("name",)

    def __init__(self, context: Context, name: str) -> None:
        lib = _lib.lib()
        self.name = name
        self._attach(context, lib.vlm_param_server(context._live(), _lib.encode(name)), lib.vlm_param_server_free)

    def set(self, name: str, value: ParameterValue) -> None:
        """Stores a value (kind from the Python type) and publishes the parameter event."""
        lib, h, key = _lib.lib(), self._live(), _lib.encode(name)
        if isinstance(value, (bool, int, float, str)):
            v = _lib.VlmParamValue()
            if isinstance(value, bool):
                v.kind, v.bool_value = 1, int(value)
            elif isinstance(value, int):
                v.kind, v.integer_value = 2, value
            elif isinstance(value, float):
                v.kind, v.double_value = 3, value
            else:
                v.kind, v.string_value = 4, value.encode("utf-8")
            _lib.check(lib.vlm_param_set(h, key, ctypes.byref(v)))
            return
        if isinstance(value, (bytes, bytearray)):
            data = bytes(value)
            _lib.check(lib.vlm_param_set_array(h, key, 5, data, len(data)))
            return
        items = list(value)
        if items and all(isinstance(i, str) for i in items):
            arr = _lib.PathArray(items)
            _lib.check(lib.vlm_param_set_string_array(h, key, arr.array, arr.count))
        elif all(isinstance(i, bool) for i in items):
            buf = (ctypes.c_uint8 * max(len(items), 1))(*map(int, items))
            _lib.check(lib.vlm_param_set_array(h, key, 6, buf, len(items)))
        elif all(isinstance(i, int) and not isinstance(i, bool) for i in items):
            buf64 = (ctypes.c_int64 * len(items))(*items)
            _lib.check(lib.vlm_param_set_array(h, key, 7, buf64, len(items)))
        elif all(isinstance(i, (int, float)) and not isinstance(i, bool) for i in items):
            bufd = (ctypes.c_double * len(items))(*items)
            _lib.check(lib.vlm_param_set_array(h, key, 8, bufd, len(items)))
        else:
            raise TypeError("ParameterServer.set: %s: mixed or unsupported array items" % name)

    def get(self, name: str, default: Any = None) -> Any:
        """The stored value, or `default` when the name is not stored."""
        try:
            return self[name]
        except KeyError:
            return default

    def get_typed(self, name: str) -> dict:
        """{"type": KIND, "value": VALUE} as the library stores it."""
        ptr = _lib.lib().vlm_param_get_json(self._live(), _lib.encode(name))
        if not ptr:
            err = _lib.fail(None)
            if name not in self.names():
                raise KeyError(name) from err
            raise err
        return json.loads(_lib.take_text(ptr))

    def names(self) -> List[str]:
        """Stored names in byte-wise order."""
        return json.loads(_lib.take_text(_lib.lib().vlm_param_list_json(self._live())))

    def __getitem__(self, name: str) -> Any:
        typed = self.get_typed(name)
        value = typed["value"]
        return bytes(value) if typed["type"] in (5, "byte_array") else value

    def __setitem__(self, name: str, value: ParameterValue) -> None:
        self.set(name, value)

    def __contains__(self, name: object) -> bool:
        return name in self.names()

    def __iter__(self) -> Iterator[str]:
        return iter(self.names())

    def __len__(self) -> int:
        return len(self.names())
