"""Transforms on /tf and /tf_static."""
from __future__ import annotations

import ctypes
import time
from dataclasses import dataclass
from typing import Optional, Sequence, Tuple

from . import _lib
from .errors import Error, TimeoutError
from .node import Context, Seconds, _Child, _idle

Vector = Tuple[float, float, float]
Quaternion = Tuple[float, float, float, float]


@dataclass(frozen=True)
class Transform:
    """The pose of a target frame expressed in a source frame."""

    source: str
    target: str
    translation: Vector
    rotation: Quaternion  # x, y, z, w


class TfBuffer(_Child):
    """Listens to /tf and /tf_static and broadcasts transforms."""

    __slots__ = ()

    def __init__(self, context: Context, cache: Optional[float] = None) -> None:
        """`cache`: seconds dynamic transforms are kept behind the newest (library default 10 s)."""
        lib = _lib.lib()
        if cache is None:
            handle = lib.vlm_tf_buffer(context._live())
        elif lib.vlm_tf_buffer_with is None:
            raise Error("TfBuffer: a cache time needs vlm_tf_buffer_with, not in %s" % lib.path)
        else:
            handle = lib.vlm_tf_buffer_with(context._live(), int(cache * 1000))
        self._attach(context, handle, lib.vlm_tf_free)

    def broadcast(self, parent: str, child: str, translation: Sequence[float] = (0.0, 0.0, 0.0),
                  rotation: Sequence[float] = (0.0, 0.0, 0.0, 1.0), stamp_ns: Optional[int] = None,
                  static: bool = False) -> None:
        """Publishes the transform of `child` in `parent` (stamp: now when None) on /tf or /tf_static."""
        if len(translation) != 3 or len(rotation) != 4:
            raise ValueError("translation has 3 values, rotation (x, y, z, w) 4")
        values = (ctypes.c_double * 7)(*translation, *rotation)
        stamp = time.time_ns() if stamp_ns is None else stamp_ns
        _lib.check(_lib.lib().vlm_tf_broadcast(self._live(), _lib.encode(parent), _lib.encode(child), stamp,
                                               int(static), values))

    def lookup(self, source: str, target: str, time_ns: int = -1, timeout: Seconds = 0.0) -> Transform:
        """The pose of `target` in `source` at time_ns (negative: newest), retrying up to `timeout` seconds.

        Raises velmora.TimeoutError with the library's reason when it cannot be found.
        """
        out = (ctypes.c_double * 7)()
        deadline = time.monotonic() + (timeout or 0.0)
        while True:
            code = _lib.check(_lib.lib().vlm_tf_lookup(self._live(), _lib.encode(source), _lib.encode(target),
                                                       time_ns, out))
            if code == 1:
                return Transform(source, target, (out[0], out[1], out[2]), (out[3], out[4], out[5], out[6]))
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(_lib.last_error() or "TfBuffer.lookup: %s -> %s not found" % (source, target))
            _idle(self, min(left, 0.05))
