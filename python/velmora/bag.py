"""MCAP bags: write messages, read samples back as dicts or CDR bytes."""
from __future__ import annotations

import ctypes
import json
import os
import time
from typing import Any, Dict, Iterator, Optional, Sequence, Tuple

from . import _lib
from ._handle import Owned
from .errors import Error
from .types import Message, PathLike, Type


class BagWriter(Owned):
    """Writes an MCAP file (created or truncated); close() writes the closing records."""

    __slots__ = ("path",)

    def __init__(self, path: PathLike, compression: Optional[str] = None, **options: Any) -> None:
        """`compression`: "zstd", "lz4" or "none"; further options as the library takes them
        (zstd_level, chunk_size, index, crc). Without options the library's defaults apply."""
        lib = _lib.lib()
        self.path = os.fspath(path)
        if lib.vlm_bag_open_write_with is not None:
            if compression is not None:
                options["compression"] = compression
            handle = lib.vlm_bag_open_write_with(os.fsencode(path), json.dumps(options).encode() if options else None)
        elif options:
            raise Error("BagWriter: options need vlm_bag_open_write_with, not in %s" % lib.path)
        else:
            handle = lib.vlm_bag_open_write(os.fsencode(path), _lib.encode(compression or "lz4"))
        self._own(_lib.check_handle(handle), lib.vlm_bag_writer_close)

    def write(self, topic: str, message: Message, time_ns: Optional[int] = None) -> None:
        """Appends the message on `topic` at time_ns (default: now)."""
        t = time.time_ns() if time_ns is None else time_ns
        _lib.check(_lib.lib().vlm_bag_write(self._live(), _lib.encode(topic), t, message._live()))

    def close(self) -> None:
        """Finishes the file; raises when the closing records cannot be written."""
        handle = self._handle
        if handle:
            self._handle = 0
            self._finalizer.detach()
            _lib.check(_lib.lib().vlm_bag_writer_close(handle))


class BagReader(Owned):
    """Reads the CDR samples of an MCAP file in order.

    Iterating yields dicts {"topic", "type", "log_time", "publish_time", "size", "message"} with the
    message as a dict. Types come from the schema stored in the bag, else from the search roots.
    """

    __slots__ = ("path", "roots", "_types")

    def __init__(self, path: PathLike, roots: Optional[Sequence[PathLike]] = None,
                 topics: Optional[Sequence[str]] = None, start_ns: Optional[int] = None,
                 end_ns: Optional[int] = None, order: Optional[str] = None) -> None:
        """Reads every sample, or a selection: `topics`, log times `start_ns`..`end_ns` (inclusive),
        `order` "file" or "log_time"."""
        lib = _lib.lib()
        self.path = os.fspath(path)
        self.roots = roots
        self._types: Dict[str, Type] = {}
        options = {k: v for k, v in (("topics", list(topics) if topics is not None else None),
                                     ("start_ns", start_ns), ("end_ns", end_ns), ("order", order)) if v is not None}
        if options:
            if lib.vlm_bag_open_read_with is None:
                raise Error("BagReader: a selection needs vlm_bag_open_read_with, not in %s" % lib.path)
            handle = lib.vlm_bag_open_read_with(os.fsencode(path), json.dumps(options).encode())
        else:
            handle = lib.vlm_bag_open_read(os.fsencode(path))
        self._own(_lib.check_handle(handle), lib.vlm_bag_reader_free)

    def next(self) -> bool:
        """Advances to the next sample; False at the end. Raises DecodeError on a damaged file."""
        return _lib.check(_lib.lib().vlm_bag_next(self._live())) == 1

    def sample_info(self) -> Dict[str, Any]:
        """The current sample: {topic, type, log_time, publish_time, size}."""
        return json.loads(_lib.take_text(_lib.lib().vlm_bag_info_json(self._live())))

    def data(self, size: Optional[int] = None) -> bytes:
        """The current sample's CDR bytes."""
        n = self.sample_info()["size"] if size is None else size
        buf = ctypes.create_string_buffer(max(n, 1))
        got = _lib.check(_lib.lib().vlm_bag_data(self._live(), buf, n))
        return buf.raw[:got]

    def _current_type(self) -> Optional[str]:
        ptr = _lib.lib().vlm_bag_info_json(self._live())
        return json.loads(_lib.take_text(ptr))["type"] if ptr else None

    def schema(self, type_name: str) -> str:
        """The schema text the bag stores for a type already passed."""
        return _lib.take_text(_lib.lib().vlm_bag_schema(self._live(), _lib.encode(type_name)))

    def type_of(self, type_name: str) -> Type:
        """The Type for a sample type name: parsed from the bag's schema, else resolved under the roots."""
        t = self._types.get(type_name)
        if t is not None:
            return t
        errors = []
        lib = _lib.lib()
        if lib.vlm_bag_type is not None and type_name == self._current_type():
            handle = lib.vlm_bag_type(self._live())
            if handle:
                t = Type(handle, type_name)
            else:
                errors.append(_lib.last_error())
        if t is None and lib.has("vlm_type_parse_definition"):
            try:
                text = self.schema(type_name)
                if text.strip():  # bags of older writers carry empty schemas
                    t = Type.parse(type_name, text, "ros2msg")
            except Error as exc:
                errors.append(str(exc))
        if t is None:
            try:
                t = Type.resolve(type_name, self.roots)
            except Error as exc:
                errors.append(str(exc))
        if t is None:
            raise Error("BagReader: no type for %s: %s" % (type_name, "; ".join(errors)))
        self._types[type_name] = t
        return t

    def decode(self, into: Optional[Message] = None) -> Message:
        """The current sample decoded into a Message (of the sample's type unless `into` is given)."""
        msg = into if into is not None else Message(self.type_of(self.sample_info()["type"]))
        code = _lib.lib().vlm_bag_decode(self._live(), msg._live())
        if code == -5 and into is None and _lib.lib().has("vlm_msg_decode"):
            # the sample names its type in the old form pkg/Name: decode the bytes directly
            return msg.from_cdr(self.data())
        if code < 0:
            if into is None:
                msg.close()
            raise _lib.fail(code)
        return msg

    def raw(self) -> Iterator[Tuple[Dict[str, Any], bytes]]:
        """Yields (info, CDR bytes) of the remaining samples."""
        while self.next():
            info = self.sample_info()
            yield info, self.data(info["size"])

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        while self.next():
            info = self.sample_info()
            with self.decode(Message(self.type_of(info["type"]))) as msg:
                info["message"] = msg.to_dict()
            yield info

    def info(self) -> Dict[str, Any]:
        """Counts and time range of the whole file: {path, messages, start, end, topics: {name: {type, count}}}."""
        topics: Dict[str, Dict[str, Any]] = {}
        count, start, end = 0, None, None
        with BagReader(self.path) as scan:
            while scan.next():
                s = scan.sample_info()
                count += 1
                t = s["log_time"]
                start = t if start is None else min(start, t)
                end = t if end is None else max(end, t)
                entry = topics.setdefault(s["topic"], {"type": s["type"], "count": 0})
                entry["count"] += 1
        return {"path": self.path, "messages": count, "start": start, "end": end, "topics": topics}
