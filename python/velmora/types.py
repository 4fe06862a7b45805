"""Run-time message types and messages."""
from __future__ import annotations

import ctypes
import json
import math
import os
import re
import struct
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, Union

from . import _lib
from ._handle import Owned
from .errors import Error

PathLike = Union[str, "os.PathLike[str]"]

# memoryview formats of the layout's primitive names
_FORMATS = {"bool": "?", "u8": "B", "i8": "b", "u16": "H", "i16": "h", "u32": "I", "i32": "i",
            "u64": "Q", "i64": "q", "f32": "f", "f64": "d"}
_FLOATS = ("f32", "f64")
_NONFINITE = {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}
_STEP = re.compile(r"([A-Za-z_][A-Za-z0-9_]*)((?:\[\d+\])*)")


def _jsonable(value: Any) -> Any:
    """Python values to the library's JSON: non-finite floats as "nan"/"inf"/"-inf", bytes as numbers."""
    if isinstance(value, float) and not math.isfinite(value):
        return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    if isinstance(value, Message):
        return value.to_dict()
    if isinstance(value, Mapping):
        return {k: _jsonable(v) for k, v in value.items()}
    if isinstance(value, (bytes, bytearray, memoryview)):
        return list(bytes(value))
    if isinstance(value, (list, tuple)):
        return [_jsonable(v) for v in value]
    return value


def _dumps(value: Any) -> bytes:
    return json.dumps(_jsonable(value), ensure_ascii=False, allow_nan=False, separators=(",", ":")).encode("utf-8")


def _need(name: str) -> Any:
    fn = getattr(_lib.lib(), name)
    if fn is None:
        raise Error("%s: not in the loaded library %s (too old)" % (name, _lib.lib().path))
    return fn


class Field:
    """One field of a message layout: name, byte offset and element description."""

    __slots__ = ("name", "offset", "multiplicity", "length", "kind", "size", "align", "prim", "message", "wide",
                 "bound")

    def __init__(self, raw: Mapping[str, Any]) -> None:
        el = raw["element"]
        self.name: str = raw["name"]
        self.offset: int = raw["offset"]
        self.multiplicity: str = raw["multiplicity"]  # scalar, array, sequence
        self.length: Optional[int] = raw.get("array_len")
        self.kind: str = el["kind"]  # prim, string, message
        self.size: int = el["size"]
        self.align: int = el["align"]
        self.prim: Optional[str] = el.get("prim")
        self.message: Optional[str] = el.get("message")
        self.wide: bool = bool(el.get("wide"))
        self.bound: Optional[int] = el.get("bound")

    @property
    def raw(self) -> bool:
        """Whether the field is read and written straight in memory (primitives, narrow strings)."""
        return self.kind == "prim" or (self.kind == "string" and self.multiplicity == "scalar" and not self.wide)

    def __repr__(self) -> str:
        return "<Field %s @%d %s %s>" % (self.name, self.offset, self.multiplicity, self.prim or self.message or self.kind)


class Layout:
    """The parsed layout JSON of a type: every message's fields by name."""

    def __init__(self, text: str) -> None:
        self.raw: Dict[str, Any] = json.loads(text)
        self.root: str = self.raw["root"]
        self.size: int = self.raw["size"]
        self.messages: Dict[str, Dict[str, Field]] = {
            name: {f["name"]: Field(f) for f in m["fields"]} for name, m in self.raw["messages"].items()
        }

    def fields(self, message: Optional[str] = None) -> Dict[str, Field]:
        return self.messages[message or self.root]

    def field_at(self, path: str) -> Optional[Field]:
        """The field a path ends in, indexes into sequences allowed; None for an unknown path."""
        message: Optional[str] = self.root
        field = None
        for step in path.split("."):
            m = _STEP.fullmatch(step)
            field = self.messages.get(message or "", {}).get(m.group(1)) if m else None
            if field is None:
                return None
            message = field.message if field.kind == "message" else None
        return field

    def locate(self, path: str) -> Tuple[int, Field]:
        """Offset from the message start and the field at the end of a path in message memory."""
        message, offset, field = self.root, 0, None
        steps = path.split(".")
        for i, step in enumerate(steps):
            m = _STEP.fullmatch(step)
            if not m or message is None:
                raise Error("%s: bad path %r" % (self.root, path))
            field = self.messages[message].get(m.group(1))
            if field is None:
                raise Error("%s: %s has no field %r (path %r)" % (self.root, message, m.group(1), path))
            offset += field.offset
            indices = [int(x) for x in re.findall(r"\d+", m.group(2))]
            if indices:
                if field.multiplicity != "array" or len(indices) != 1 or indices[0] >= (field.length or 0):
                    raise Error("%s: index %r not in a fixed array (path %r)" % (self.root, step, path))
                offset += indices[0] * field.size
            elif field.multiplicity != "scalar" and i < len(steps) - 1:
                raise Error("%s: %r needs an index into a fixed array (path %r)" % (self.root, step, path))
            message = field.message if field.kind == "message" else None
        assert field is not None
        return offset, field


class Type(Owned):
    """A message type known at run time: resolved by name, loaded from a file or parsed from a definition."""

    __slots__ = ("name", "_layout")

    def __init__(self, handle: int, name: Optional[str] = None) -> None:
        self._own(_lib.check_handle(handle), _lib.lib().vlm_type_free)
        self._layout: Optional[Layout] = None
        self.name = name or self.layout.root

    @classmethod
    def resolve(cls, reference: str, roots: Optional[Sequence[PathLike]] = None) -> "Type":
        """Finds a message such as ``"geometry_msgs/msg/Twist"`` under the search roots.

        Roots default to VELMORA_INTERFACES (colon-separated), else AMENT_PREFIX_PATH.
        """
        r = _lib.PathArray(_lib.default_roots(roots))
        return cls(_lib.lib().vlm_type_resolve(_lib.encode(reference), r.array, r.count), reference)

    @classmethod
    def load(cls, path: PathLike, includes: Optional[Sequence[PathLike]] = None) -> "Type":
        """Loads the message defined by a .msg or .idl file (further definitions under `includes`)."""
        r = _lib.PathArray(includes)
        return cls(_lib.lib().vlm_type_load(os.fsencode(path), r.array, r.count))

    @classmethod
    def parse(cls, name: str, text: str, format: str = "ros2msg") -> "Type":
        """Builds a type from a complete definition text (an MCAP schema: "ros2msg" or "ros2idl")."""
        fn = _need("vlm_type_parse_definition")
        return cls(fn(_lib.encode(name), _lib.encode(text), _lib.encode(format)), name)

    @classmethod
    def resolve_service(cls, reference: str, roots: Optional[Sequence[PathLike]] = None) -> Tuple["Type", "Type"]:
        """Request and response types of a service such as ``"std_srvs/srv/Trigger"``."""
        r = _lib.PathArray(_lib.default_roots(roots))
        req, resp = ctypes.c_uint64(), ctypes.c_uint64()
        _lib.check(_lib.lib().vlm_type_resolve_srv(_lib.encode(reference), r.array, r.count, req, resp))
        return cls(req.value, reference + "_Request"), cls(resp.value, reference + "_Response")

    @classmethod
    def load_service(cls, path: PathLike, includes: Optional[Sequence[PathLike]] = None) -> Tuple["Type", "Type"]:
        """Request and response types of a .srv file."""
        r = _lib.PathArray(includes)
        req, resp = ctypes.c_uint64(), ctypes.c_uint64()
        _lib.check(_lib.lib().vlm_type_load_srv(os.fsencode(path), r.array, r.count, req, resp))
        return cls(req.value), cls(resp.value)

    @property
    def layout(self) -> Layout:
        """Sizes, alignments and field offsets of the message memory."""
        if self._layout is None:
            self._layout = Layout(_lib.take_text(_lib.lib().vlm_type_layout_json(self._live())))
        return self._layout

    @property
    def dds_name(self) -> str:
        """The DDS type name, e.g. ``geometry_msgs::msg::dds_::Twist_``."""
        return _lib.take_text(_lib.lib().vlm_type_dds_name(self._live()))

    @property
    def hash(self) -> str:
        """The ROS 2 type hash, "RIHS01_" and 64 hex digits."""
        return _lib.take_text(_need("vlm_type_hash")(self._live()))

    @property
    def fields(self) -> List[str]:
        """The names of the top-level fields in definition order."""
        return list(self.layout.fields())

    def definition(self, format: str = "ros2msg") -> str:
        """The complete definition text ("ros2msg" or "ros2idl"), as rosbag2 stores it in MCAP schemas."""
        return _lib.take_text(_need("vlm_type_definition")(self._live(), _lib.encode(format)))

    def field_offset(self, path: str) -> int:
        """Byte offset of a field (``"a.b"``, ``"arr[2]"``) from the start of the message memory."""
        return self.layout.locate(path)[0]

    def field(self, path: str) -> Dict[str, Any]:
        """One field's description as the library gives it (offset, size, kind, ...)."""
        return json.loads(_lib.take_text(_need("vlm_type_field_json")(self._live(), _lib.encode(path))))

    def new(self, value: Optional[Mapping[str, Any]] = None, **fields: Any) -> "Message":
        """A new message of this type with its defaults, then the given field values."""
        msg = Message(self)
        if value or fields:
            msg.update(dict(value or {}, **fields))
        return msg

    def __call__(self, value: Optional[Mapping[str, Any]] = None, **fields: Any) -> "Message":
        return self.new(value, **fields)


class _FieldView:
    """Attribute access below a nested message field: ``msg.linear.x``."""

    __slots__ = ("_msg", "_path", "_message")

    def __init__(self, msg: "Message", path: str, message: str) -> None:
        object.__setattr__(self, "_msg", msg)
        object.__setattr__(self, "_path", path)
        object.__setattr__(self, "_message", message)

    def __getattr__(self, name: str) -> Any:
        return self._msg._attr(self._message, self._path + "." + name, name)

    def __setattr__(self, name: str, value: Any) -> None:
        self._msg[self._path + "." + name] = value

    def to_dict(self) -> Any:
        return self._msg[self._path]

    def __eq__(self, other: object) -> bool:
        return self.to_dict() == (other.to_dict() if isinstance(other, _FieldView) else other)

    def __repr__(self) -> str:
        return repr(self.to_dict())


class Message(Owned):
    """A message in library memory, used like a dict of its fields through JSON.

    ``msg["a.b"]`` and ``msg.a.b`` read and write fields by path (fields whose names clash with
    methods are reached through ``msg["name"]``); ``to_dict``/``from_dict``, ``to_json``/``from_json``,
    ``to_cdr``/``from_cdr`` convert the whole message; ``buffer(path)`` views a primitive sequence
    without copying.
    """

    __slots__ = ("message_type", "_lib")

    def __init__(self, type: Type) -> None:
        lib = _lib.lib()
        self.message_type = type
        self._lib = lib
        type.layout  # read once while the type is open; messages outlive a closed type
        self._own(_lib.check_handle(lib.vlm_msg_alloc(type._live())), lib.vlm_msg_free)

    # ---- whole message ----
    def to_json(self) -> str:
        """The message as JSON text, fields in definition order."""
        return _lib.take_text(_need("vlm_msg_to_json")(self._live()))

    def from_json(self, text: Union[str, bytes]) -> "Message":
        """Sets the fields present in the JSON object; all or nothing."""
        data = text.encode("utf-8") if isinstance(text, str) else text
        _lib.check(_need("vlm_msg_from_json")(self._live(), data))
        return self

    def to_dict(self) -> Dict[str, Any]:
        """The message as nested dicts and lists (non-finite floats as float values)."""
        return self._fix(json.loads(self.to_json()), self.message_type.layout.root)

    def from_dict(self, value: Mapping[str, Any]) -> "Message":
        """Sets the fields present in the mapping (others keep their values); all or nothing.

        With a library older than the message-values functions, primitive and string fields (also in
        nested messages) are set one by one, and a failure leaves the fields before it set.
        """
        if self._lib.vlm_msg_from_json is not None:
            _lib.check(self._lib.vlm_msg_from_json(self._live(), _dumps(value)))
        else:
            self._assign("", value)
        return self

    def _assign(self, prefix: str, value: Mapping[str, Any]) -> None:
        for name, v in value.items():
            path = prefix + name
            if isinstance(v, Mapping):
                self._assign(path + ".", v)
            else:
                self[path] = v

    update = from_dict

    def to_cdr(self) -> bytes:
        """The encapsulation header and little-endian CDR body."""
        fn = _need("vlm_msg_encode")
        needed = ctypes.c_size_t(0)
        cap = 256
        while True:
            buf = ctypes.create_string_buffer(cap)
            code = fn(self._live(), buf, cap, ctypes.byref(needed))
            if code >= 0:
                return buf.raw[: needed.value]
            if needed.value <= cap:
                raise _lib.fail(code)
            cap = needed.value

    def from_cdr(self, data: Union[bytes, bytearray, memoryview]) -> "Message":
        """Replaces the contents with decoded CDR bytes (any encapsulation); DecodeError leaves it unchanged."""
        fn = _need("vlm_msg_decode")
        if isinstance(data, bytes):
            _lib.check(fn(self._live(), data, len(data)))
            return self
        view = memoryview(data).cast("B")
        if view.readonly:
            buf = ctypes.c_char_p(bytes(view))
            _lib.check(fn(self._live(), buf, len(view)))
        else:
            arr = (ctypes.c_uint8 * len(view)).from_buffer(view)
            _lib.check(fn(self._live(), arr, len(view)))
        return self

    def clear(self) -> None:
        """Releases every string and sequence buffer (texts and sequences empty)."""
        _lib.check(self._lib.vlm_msg_fini(self._live()))

    # ---- fields ----
    def get(self, path: str, default: Any = None) -> Any:
        try:
            return self[path]
        except Error:
            return default

    def _raw(self, path: str) -> Optional[Tuple[int, Field, bool]]:
        try:
            offset, field = self.message_type.layout.locate(path)
        except Error:
            if self._lib.vlm_msg_get_json is None:
                raise
            return None  # paths into sequences: the library's JSON functions
        return (offset, field, path.endswith("]")) if field.raw else None

    def __getitem__(self, path: str) -> Any:
        raw = self._raw(path)
        if raw is not None:
            return self._raw_get(*raw)
        text = _lib.take_text(_need("vlm_msg_get_json")(self._live(), _lib.encode(path)))
        value = json.loads(text)
        field = self.message_type.layout.field_at(path)
        return value if field is None else self._fix_field(value, field, path.endswith("]"))

    def __setitem__(self, path: str, value: Any) -> None:
        raw = self._raw(path)
        if raw is not None:
            self._raw_set(*raw, value)
            return
        _lib.check(_need("vlm_msg_set_json")(self._live(), _lib.encode(path), _dumps(value)))

    def __contains__(self, name: object) -> bool:
        return name in self.message_type.layout.fields()

    def __iter__(self) -> Iterator[str]:
        return iter(self.message_type.layout.fields())

    def __len__(self) -> int:
        return len(self.message_type.layout.fields())

    def keys(self) -> List[str]:
        return list(self.message_type.layout.fields())

    def values(self) -> List[Any]:
        d = self.to_dict()
        return [d.get(k) for k in self.keys()]

    def items(self) -> List[Tuple[str, Any]]:
        return list(self.to_dict().items())

    def __eq__(self, other: object) -> bool:
        if isinstance(other, Message):
            return self.message_type.layout.root == other.message_type.layout.root and self.to_dict() == other.to_dict()
        if isinstance(other, Mapping):
            return self.to_dict() == dict(other)
        return NotImplemented

    __hash__ = None  # type: ignore[assignment]

    def _attr(self, message: str, path: str, name: str) -> Any:
        field = self.message_type.layout.fields(message).get(name)
        if field is None:
            raise AttributeError("%s has no field %r" % (message, name))
        if field.kind == "message" and field.multiplicity == "scalar":
            return _FieldView(self, path, field.message or "")
        return self[path]

    def __getattr__(self, name: str) -> Any:
        if name.startswith("_"):
            raise AttributeError(name)
        return self._attr(self.message_type.layout.root, name, name)

    def __setattr__(self, name: str, value: Any) -> None:
        if name in Message.__slots__ or name in Owned.__slots__ or name.startswith("_"):
            object.__setattr__(self, name, value)
        elif name in self.message_type.layout.fields():
            self[name] = value
        else:
            raise AttributeError("%s has no field %r" % (self.message_type.layout.root, name))

    def __dir__(self) -> List[str]:
        return sorted(set(super().__dir__()) | set(self.keys()))

    def __repr__(self) -> str:
        if not self._handle:
            return "<velmora.Message %s closed>" % self.message_type.name
        try:
            body = self.to_json()
        except Error:
            body = "handle=%#x" % self._handle
        return "<velmora.Message %s %s>" % (self.message_type.name, body if len(body) < 200 else body[:200] + "...")

    # ---- raw memory ----
    def _raw_get(self, offset: int, field: Field, element: bool) -> Any:
        base = self.address + offset
        if field.kind == "string":
            rec = _SEQ.from_address(base)
            return ctypes.string_at(rec.data, rec.size).decode("utf-8", "replace") if rec.size else ""
        fmt = _FORMATS[field.prim or "u8"]
        if field.multiplicity == "scalar" or element:
            return struct.unpack(fmt, ctypes.string_at(base, field.size))[0]
        if field.multiplicity == "array":
            n = field.length or 0
            return list(struct.unpack("=%d%s" % (n, fmt), ctypes.string_at(base, n * field.size)))
        rec = _SEQ.from_address(base)
        return list(struct.unpack("=%d%s" % (rec.size, fmt), ctypes.string_at(rec.data, rec.size * field.size))) \
            if rec.size else []

    def _raw_set(self, offset: int, field: Field, element: bool, value: Any) -> None:
        if field.kind == "string":
            data = value.encode("utf-8") if isinstance(value, str) else None
            if data is None:
                raise Error("%s: a string field takes str, not %s" % (field.name, type(value).__name__))
            if field.bound is not None and len(data) > field.bound:
                raise Error("%s: %d bytes over the bound %d" % (field.name, len(data), field.bound))
            _lib.check(self._lib.vlm_str_assign(self._live(), offset, data, len(data)))
            return
        fmt = _FORMATS[field.prim or "u8"]
        try:
            if field.multiplicity == "scalar" or element:
                packed = struct.pack("=" + fmt, _prim(value, fmt))
            else:
                items = list(value) if not isinstance(value, (bytes, bytearray)) else list(value)
                if field.multiplicity == "array" and len(items) != field.length:
                    raise Error("%s: %d elements for an array of %d" % (field.name, len(items), field.length))
                packed = struct.pack("=%d%s" % (len(items), fmt), *(_prim(v, fmt) for v in items))
        except (struct.error, TypeError) as exc:
            raise Error("%s: %s" % (field.name, exc)) from None
        if field.multiplicity == "sequence" and not element:
            self._set_seq(offset, field, packed)
        else:
            ctypes.memmove(self.address + offset, packed, len(packed))

    def _set_seq(self, offset: int, field: Field, data: bytes) -> None:
        src = ctypes.c_char_p(data) if data else None
        _lib.check(self._lib.vlm_seq_assign(self._live(), offset, field.size, field.align, src, len(data) // field.size))

    @property
    def address(self) -> int:
        """The address of the message memory (valid until the message is closed)."""
        return self._lib.vlm_msg_data(self._live()) or 0

    def _sequence(self, path: str) -> Tuple[int, Field]:
        offset, field = self.message_type.layout.locate(path)
        if field.multiplicity != "sequence" or field.kind != "prim":
            raise Error("Message.buffer: %s is not a sequence of primitives" % path)
        return offset, field

    def buffer(self, path: str, copy: bool = False) -> Union[memoryview, bytes]:
        """A primitive sequence (image data, point cloud bytes) without a JSON detour.

        Returns a memoryview of the message memory (typed by the element kind, valid until the
        message is changed or closed), or bytes (one copy) when `copy` is true.
        """
        offset, field = self._sequence(path)
        rec = _SEQ.from_address(self.address + offset)
        nbytes = rec.size * field.size
        if copy:
            return ctypes.string_at(rec.data, nbytes) if nbytes else b""
        fmt = _FORMATS.get(field.prim or "u8", "B")
        if not nbytes:
            return memoryview(b"").cast(fmt)
        raw = (ctypes.c_uint8 * nbytes).from_address(rec.data)
        raw._owner = self  # type: ignore[attr-defined]  # the view keeps the message alive
        return memoryview(raw).cast("B").cast(fmt)

    def set_buffer(self, path: str, data: Any) -> None:
        """Replaces a primitive sequence with a copy of a bytes-like object (elements of the field's kind)."""
        offset, field = self._sequence(path)
        view = memoryview(data).cast("B")
        if len(view) % field.size:
            raise Error("Message.set_buffer: %d bytes are not whole %s elements" % (len(view), field.prim))
        if view.readonly:
            src: Any = ctypes.c_char_p(view.tobytes())
        else:
            src = (ctypes.c_uint8 * len(view)).from_buffer(view) if len(view) else None
        _lib.check(self._lib.vlm_seq_assign(self._live(), offset, field.size, field.align, src, len(view) // field.size))

    def set_string(self, path: str, text: Union[str, bytes]) -> None:
        """Replaces a string field (no JSON detour)."""
        offset, field = self.message_type.layout.locate(path)
        if field.kind != "string" or field.multiplicity != "scalar":
            raise Error("Message.set_string: %s is not a string field" % path)
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        _lib.check(self._lib.vlm_str_assign(self._live(), offset, data, len(data)))

    # ---- non-finite floats: the library writes them as strings ----
    def _fix(self, value: Any, message: str) -> Any:
        if not isinstance(value, dict):
            return value
        for name, field in self.message_type.layout.fields(message).items():
            if name in value:
                value[name] = self._fix_field(value[name], field, False)
        return value

    def _fix_field(self, value: Any, field: Field, element: bool) -> Any:
        if field.kind == "message":
            if isinstance(value, list) and not element:
                return [self._fix(v, field.message or "") for v in value]
            return self._fix(value, field.message or "")
        if field.prim in _FLOATS:
            if isinstance(value, list) and not element:
                return [_NONFINITE.get(v, v) if isinstance(v, str) else v for v in value]
            if isinstance(value, str):
                return _NONFINITE.get(value, value)
        return value


def _prim(value: Any, fmt: str) -> Any:
    if fmt == "?":
        if not isinstance(value, bool):
            raise TypeError("a bool field takes True or False")
        return value
    if fmt in "fd":
        if isinstance(value, str) and value in _NONFINITE:
            return _NONFINITE[value]
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError("a float field takes a number")
        return float(value)
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("an integer field takes an int, not %s" % type(value).__name__)
    return value


class _SEQ(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("size", ctypes.c_size_t), ("capacity", ctypes.c_size_t)]
