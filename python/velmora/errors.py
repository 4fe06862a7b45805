"""Exceptions raised for failures reported by libvelmora."""
from __future__ import annotations

import builtins
from typing import Dict, Optional, Type


class Error(Exception):
    """A failure reported by the library; ``str()`` is the library's error text.

    ``code`` is the C status (-1 generic, -2 null handle, -3 stale handle, -4 wrong handle kind,
    -5 type mismatch, -6 encode failed, -7 decode failed, -8 token not pending), or None when the
    C function only signals failure with 0 / NULL.
    """

    def __init__(self, text: str, code: Optional[int] = None) -> None:
        super().__init__(text)
        self.code = code


class HandleError(Error):
    """The object's handle is null or of the wrong kind (closed on the Python side, code -2 / -4)."""


class StaleHandleError(HandleError):
    """The handle was released, or its context was shut down (code -3)."""


class TypeMismatchError(Error):
    """The message is not of the type the entity was made for (code -5)."""


class EncodeError(Error):
    """The message could not be encoded to CDR (code -6)."""


class DecodeError(Error):
    """Bytes could not be decoded into the message (code -7)."""


class NotPendingError(Error):
    """The reply token is not pending: answered already or unknown (code -8)."""


class TimeoutError(Error, builtins.TimeoutError):
    """Nothing arrived within the time-out (the C function returned 0)."""


_BY_CODE: Dict[int, Type[Error]] = {
    -2: HandleError,
    -3: StaleHandleError,
    -4: HandleError,
    -5: TypeMismatchError,
    -6: EncodeError,
    -7: DecodeError,
    -8: NotPendingError,
}


def error_for(code: Optional[int], text: str) -> Error:
    """The exception of the class matching a C status code."""
    return _BY_CODE.get(code if code is not None else 0, Error)(text, code)
