"""Contexts, nodes, topics, services and the graph."""
from __future__ import annotations

import ctypes
import json
import os
import time
import weakref
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterator, List, Mapping, Optional, Sequence, Tuple, TypeVar, Union

from . import _lib
from ._handle import Owned
from .errors import Error, TimeoutError
from .types import Message, PathLike, Type, _need

MessageLike = Union[Message, Mapping[str, Any]]
Seconds = Optional[float]


def _ms(timeout: Seconds) -> int:
    """Seconds (None: wait for ever, capped at ~24 days) to the library's milliseconds."""
    if timeout is None:
        return 2**31 - 1
    return max(0, min(int(timeout * 1000 + 0.999), 2**31 - 1))


@dataclass(frozen=True)
class Qos:
    """Quality of service of a publisher or subscriber."""

    reliable: bool = True
    transient_local: bool = False
    keep_all: bool = False
    depth: int = 10
    deadline_ms: int = -1
    lifespan_ms: int = -1

    @classmethod
    def preset(cls, name: str) -> "Qos":
        """"sensor_data", "latched" or (any other name) the default."""
        q = _lib.lib().vlm_qos_preset(_lib.encode(name))
        return cls(bool(q.reliable), bool(q.transient_local), bool(q.keep_all), q.depth, q.deadline_ms, q.lifespan_ms)

    def _c(self) -> _lib.VlmQos:
        return _lib.VlmQos(int(self.reliable), int(self.transient_local), int(self.keep_all), 0, self.depth,
                           self.deadline_ms, self.lifespan_ms)


QosLike = Union[Qos, str, None]


def _qos(qos: QosLike) -> Optional[_lib.VlmQos]:
    if qos is None:
        return None
    return (Qos.preset(qos) if isinstance(qos, str) else qos)._c()


def _type(t: Union[Type, str], roots: Optional[Sequence[PathLike]]) -> Type:
    return Type.resolve(t, roots) if isinstance(t, str) else t


class Context(Owned):
    """One DDS participant on a ROS domain; the parent of every entity made from it.

    Closing it makes its publishers, subscribers, services and other children stale at once.
    """

    __slots__ = ("domain_id", "_children")

    def __init__(self, domain_id: Optional[int] = None, discovery_range: Optional[str] = None,
                 static_peers: Optional[Sequence[str]] = None) -> None:
        """Options left out come from the environment as rcl reads it: ROS_DOMAIN_ID (default 0),
        ROS_LOCALHOST_ONLY, ROS_AUTOMATIC_DISCOVERY_RANGE ("localhost", "subnet", "off",
        "system_default") and ROS_STATIC_PEERS."""
        lib = _lib.lib()
        if domain_id is None:
            text = os.environ.get("ROS_DOMAIN_ID", "").strip() or "0"
            if not text.isdigit():
                raise Error("Context: ROS_DOMAIN_ID=%r is not a domain number" % text)
            domain_id = int(text)
        self.domain_id = domain_id
        if lib.vlm_init_with is not None:
            options: Dict[str, Any] = {"domain_id": domain_id}
            if discovery_range is not None:
                options["discovery_range"] = discovery_range
            if static_peers is not None:
                options["static_peers"] = list(static_peers)
            handle = lib.vlm_init_with(json.dumps(options).encode())
        elif discovery_range is not None or static_peers is not None:
            raise Error("Context: discovery options need vlm_init_with, not in %s" % lib.path)
        else:
            handle = lib.vlm_init(domain_id)
        self._own(_lib.check_handle(handle), lib.vlm_shutdown)
        self._children: "weakref.WeakSet[Owned]" = weakref.WeakSet()

    def _adopt(self, child: Owned) -> None:
        self._children.add(child)

    def close(self) -> None:
        """Shuts the context down; every child becomes unusable (StaleHandleError)."""
        super().close()

    def node(self, name: str, namespace: str = "/") -> "Node":
        """Announces a node on ros_discovery_info and returns it."""
        _lib.check(_lib.lib().vlm_node(self._live(), _lib.encode(name), _lib.encode(namespace)))
        return Node(self, name, namespace)

    def publisher(self, topic: str, type: Union[Type, str], qos: QosLike = None,
                  roots: Optional[Sequence[PathLike]] = None) -> "Publisher":
        return Publisher(self, topic, type, qos, roots)

    def subscriber(self, topic: str, type: Union[Type, str], qos: QosLike = None,
                   roots: Optional[Sequence[PathLike]] = None) -> "Subscriber":
        return Subscriber(self, topic, type, qos, roots)

    def service(self, name: str, types: Union[str, Tuple[Type, Type]],
                handler: Optional[Callable[[Message], Any]] = None,
                roots: Optional[Sequence[PathLike]] = None) -> "Service":
        return Service(self, name, types, handler, roots)

    def client(self, name: str, types: Union[str, Tuple[Type, Type]],
               roots: Optional[Sequence[PathLike]] = None) -> "Client":
        return Client(self, name, types, roots)

    def action_client(self, name: str, reference: str, roots: Optional[Sequence[PathLike]] = None):
        from .action import ActionClient
        return ActionClient(self, name, reference, roots)

    def action_server(self, name: str, reference: str, roots: Optional[Sequence[PathLike]] = None):
        from .action import ActionServer
        return ActionServer(self, name, reference, roots)

    def parameter_server(self, name: str):
        from .params import ParameterServer
        return ParameterServer(self, name)

    def tf_buffer(self, cache: Optional[float] = None):
        from .tf import TfBuffer
        return TfBuffer(self, cache)

    def graph(self, timeout: float = 0.0) -> Dict[str, Any]:
        return graph(self, timeout)


@dataclass(frozen=True)
class Node:
    """A node announced on a context; creates entities on that context."""

    context: Context
    name: str
    namespace: str = "/"

    @property
    def fully_qualified_name(self) -> str:
        return self.namespace.rstrip("/") + "/" + self.name

    def publisher(self, topic: str, type: Union[Type, str], qos: QosLike = None,
                  roots: Optional[Sequence[PathLike]] = None) -> "Publisher":
        return Publisher(self.context, topic, type, qos, roots)

    def subscriber(self, topic: str, type: Union[Type, str], qos: QosLike = None,
                   roots: Optional[Sequence[PathLike]] = None) -> "Subscriber":
        return Subscriber(self.context, topic, type, qos, roots)


class _Child(Owned):
    __slots__ = ("context",)

    def _attach(self, context: Context, handle: int, free: Callable[[int], Any]) -> None:
        self.context = context
        self._own(_lib.check_handle(handle), free)
        context._adopt(self)


class Publisher(_Child):
    """Publishes messages of one type on a ROS topic."""

    __slots__ = ("topic", "type")

    def __init__(self, context: Context, topic: str, type: Union[Type, str], qos: QosLike = None,
                 roots: Optional[Sequence[PathLike]] = None) -> None:
        lib = _lib.lib()
        self.topic, self.type = topic, _type(type, roots)
        q = _qos(qos)
        self._attach(context, lib.vlm_publisher(context._live(), _lib.encode(topic), self.type._live(),
                                                ctypes.byref(q) if q is not None else None), lib.vlm_publisher_free)

    def publish(self, message: MessageLike) -> None:
        """Encodes and sends a Message, or a dict of field values (over the type's defaults)."""
        if isinstance(message, Message):
            _lib.check(_lib.lib().vlm_publish(self._live(), message._live()))
            return
        with self.type.new(message) as msg:
            _lib.check(_lib.lib().vlm_publish(self._live(), msg._live()))

    def events(self) -> List[Dict[str, Any]]:
        """QoS events since the last call."""
        return json.loads(_lib.take_text(_lib.lib().vlm_publisher_events(self._live())))


class Subscriber(_Child):
    """Receives messages of one type from a ROS topic.

    ``for msg in sub:`` yields messages until none arrives for ``timeout`` seconds (default 1).
    """

    __slots__ = ("topic", "type", "timeout")

    def __init__(self, context: Context, topic: str, type: Union[Type, str], qos: QosLike = None,
                 roots: Optional[Sequence[PathLike]] = None, timeout: Seconds = 1.0) -> None:
        lib = _lib.lib()
        self.topic, self.type, self.timeout = topic, _type(type, roots), timeout
        q = _qos(qos)
        self._attach(context, lib.vlm_subscriber(context._live(), _lib.encode(topic), self.type._live(),
                                                 ctypes.byref(q) if q is not None else None), lib.vlm_subscriber_free)

    def take(self, into: Optional[Message] = None) -> Optional[Message]:
        """The next sample (decoded into `into` if given, else a new Message), or None when none waits."""
        msg = into if into is not None else Message(self.type)
        if _lib.check(_lib.lib().vlm_take(self._live(), msg._live())) == 1:
            return msg
        if into is None:
            msg.close()
        return None

    def wait(self, timeout: Seconds = None) -> bool:
        """Waits until a sample is available; False on time-out."""
        return wait([self], timeout) is not None

    def receive(self, timeout: Seconds = None, into: Optional[Message] = None) -> Message:
        """Waits for the next sample and takes it; raises velmora.TimeoutError when none comes."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            msg = self.take(into)
            if msg is not None:
                return msg
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0 or not self.wait(left):
                raise TimeoutError("Subscriber.receive: nothing on %s within %ss" % (self.topic, timeout))

    def messages(self, timeout: Seconds = None) -> Iterator[Message]:
        """Yields messages until none arrives within `timeout` seconds."""
        while True:
            try:
                yield self.receive(timeout)
            except TimeoutError:
                return

    def __iter__(self) -> Iterator[Message]:
        return self.messages(self.timeout)

    def events(self) -> List[Dict[str, Any]]:
        """QoS events since the last call."""
        return json.loads(_lib.take_text(_lib.lib().vlm_subscriber_events(self._live())))


E = TypeVar("E", bound=Owned)


def wait(entities: Sequence[E], timeout: Seconds = None) -> Optional[E]:
    """Waits until one of the entities is ready; returns the first ready one, or None on time-out.

    Ready means: a Subscriber has a sample (take), a Service a request (take_request), an ActionServer
    a goal or a cancel/result request (take_goal, spin), an ActionClient feedback (poll_feedback), a
    TfBuffer received transforms. Closed entities are skipped. With a library without vlm_wait_any
    only subscribers can be waited on.
    """
    items = list(entities)
    if not items:
        return None
    lib = _lib.lib()
    handles = (ctypes.c_uint64 * len(items))(*(e.handle for e in items))
    if lib.vlm_wait_any is not None:
        index = lib.vlm_wait_any(handles, len(items), _ms(timeout))
    elif all(isinstance(e, Subscriber) for e in items):
        index = lib.vlm_wait(handles, len(items), _ms(timeout))
    else:
        raise Error("wait: waiting on other entities than subscribers needs vlm_wait_any, not in %s" % lib.path)
    return items[index] if index >= 0 else None


def _idle(entity: Owned, left: float) -> None:
    """Blocks until the entity may be ready or `left` seconds pass (short sleeps without vlm_wait_any)."""
    if _lib.lib().vlm_wait_any is not None:
        wait([entity], left)
    else:
        time.sleep(min(left, 0.001))


def _service_types(types: Union[str, Tuple[Type, Type]], roots: Optional[Sequence[PathLike]]) -> Tuple[Type, Type]:
    return Type.resolve_service(types, roots) if isinstance(types, str) else types


class Service(_Child):
    """A service server. Requests are taken with take_request() and answered with reply(), or
    handled by spin_once()/spin() calling ``handler(request) -> response`` (Message or dict)."""

    __slots__ = ("name", "request_type", "response_type", "handler")

    def __init__(self, context: Context, name: str, types: Union[str, Tuple[Type, Type]],
                 handler: Optional[Callable[[Message], Any]] = None,
                 roots: Optional[Sequence[PathLike]] = None) -> None:
        lib = _lib.lib()
        self.name, self.handler = name, handler
        self.request_type, self.response_type = _service_types(types, roots)
        self._attach(context, lib.vlm_service(context._live(), _lib.encode(name), self.request_type._live(),
                                              self.response_type._live()), lib.vlm_service_free)

    def take_request(self) -> Optional[Tuple[Message, int]]:
        """One waiting request and its reply token, or None. Never blocks."""
        req = Message(self.request_type)
        token = ctypes.c_uint64()
        if _lib.check(_lib.lib().vlm_service_take_request(self._live(), req._live(), ctypes.byref(token))) == 1:
            return req, token.value
        req.close()
        return None

    def reply(self, token: int, response: MessageLike) -> None:
        """Sends the response for a pending token (NotPendingError when answered already)."""
        resp = response if isinstance(response, Message) else self.response_type.new(response)
        _lib.check(_lib.lib().vlm_service_send_reply(self._live(), token, resp._live()))

    def spin_once(self, timeout: Seconds = 0.0) -> bool:
        """Answers one request with the handler, waiting up to `timeout` for it; False if none came."""
        if self.handler is None:
            raise Error("Service.spin_once: no handler")
        deadline = time.monotonic() + (timeout or 0.0)
        while True:
            got = self.take_request()
            if got is not None:
                req, token = got
                with req:
                    resp = self.handler(req)
                    self.reply(token, resp if resp is not None else self.response_type.new())
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            _idle(self, left)

    def events(self) -> List[Dict[str, Any]]:
        """Events since the last call, e.g. requests dropped unanswered."""
        return json.loads(_lib.take_text(_need("vlm_service_events")(self._live())))

    def spin(self, duration: float) -> int:
        """Answers requests for `duration` seconds; the number answered."""
        end, n = time.monotonic() + duration, 0
        while time.monotonic() < end:
            n += self.spin_once(min(0.05, max(0.0, end - time.monotonic())))
        return n


class Client(_Child):
    """A service client: ``client.call(request, timeout)`` returns the response Message."""

    __slots__ = ("name", "request_type", "response_type")

    def __init__(self, context: Context, name: str, types: Union[str, Tuple[Type, Type]],
                 roots: Optional[Sequence[PathLike]] = None) -> None:
        lib = _lib.lib()
        self.name = name
        self.request_type, self.response_type = _service_types(types, roots)
        self._attach(context, lib.vlm_client(context._live(), _lib.encode(name), self.request_type._live(),
                                             self.response_type._live()), lib.vlm_client_free)

    def call(self, request: Optional[MessageLike] = None, timeout: Seconds = 5.0,
             into: Optional[Message] = None) -> Message:
        """Sends the request (Message or dict; None: defaults) and waits for the reply.

        Raises velmora.TimeoutError when no reply comes in time.
        """
        req = request if isinstance(request, Message) else self.request_type.new(request)
        resp = into if into is not None else Message(self.response_type)
        try:
            code = _lib.lib().vlm_call(self._live(), req._live(), resp._live(), _ms(timeout))
        finally:
            if req is not request:
                req.close()
        if code == 1:
            return resp
        if code == 0:
            raise TimeoutError("Client.call: no reply from %s within %ss" % (self.name, timeout))
        raise _lib.fail(code)


def graph(context: Context, timeout: float = 0.0) -> Dict[str, Any]:
    """Topics, services, actions and nodes seen from the context after gathering for `timeout` seconds."""
    return json.loads(_lib.take_text(_lib.lib().vlm_graph_json(context._live(), _ms(timeout))))


def endpoints(context: Context, topic: str, timeout: float = 0.0) -> Dict[str, Any]:
    """Publishers and subscribers of a topic with their nodes, types, hashes and QoS."""
    fn = _need("vlm_graph_endpoints_json")
    return json.loads(_lib.take_text(fn(context._live(), _lib.encode(topic), _ms(timeout))))
