"""Base class of the objects that own a library handle."""
from __future__ import annotations

import weakref
from typing import Any, Callable, Optional

from .errors import Error, HandleError


def _release(free: Callable[[int], Any], handle: int) -> None:
    # A handle already gone (context shut down, library unloading) is not an error here.
    try:
        free(handle)
    except Exception:  # pragma: no cover - interpreter shutdown
        pass


class Owned:
    """Owns one handle: released by close(), by leaving a ``with`` block, or by the finaliser."""

    __slots__ = ("_handle", "_finalizer", "__weakref__")

    def _own(self, handle: int, free: Callable[[int], Any]) -> None:
        self._handle = handle
        self._finalizer = weakref.finalize(self, _release, free, handle)

    @property
    def handle(self) -> int:
        """The 64-bit library handle (0 once closed)."""
        return self._handle

    @property
    def closed(self) -> bool:
        return not self._handle

    def _live(self) -> int:
        if not self._handle:
            raise HandleError("%s: closed" % type(self).__name__, -2)
        return self._handle

    def close(self) -> None:
        """Releases the handle; closing twice does nothing."""
        if self._handle:
            self._handle = 0
            self._finalizer()

    def __enter__(self):
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if not self._handle else "handle=%#x" % self._handle
        return "<velmora.%s %s>" % (type(self).__name__, state)


def ensure(condition: bool, text: str) -> None:
    if not condition:
        raise Error(text)
