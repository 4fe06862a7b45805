"""Action clients and servers."""
from __future__ import annotations

import ctypes
import json
import time
from dataclasses import dataclass
from enum import IntEnum
from typing import Any, Dict, List, Mapping, Optional, Sequence, Tuple, Union

from . import _lib
from .errors import TimeoutError
from .node import Context, MessageLike, Seconds, _Child, _idle, _ms
from .types import Message, PathLike, Type, _need

GoalId = bytes  # 16 bytes


class GoalStatus(IntEnum):
    UNKNOWN = 0
    ACCEPTED = 1
    EXECUTING = 2
    CANCELING = 3
    SUCCEEDED = 4
    CANCELED = 5
    ABORTED = 6


class CancelResponse(IntEnum):
    ACCEPTED = 0
    REJECTED = 1
    UNKNOWN_GOAL = 2
    TERMINATED = 3


@dataclass(frozen=True)
class Goal:
    """The server's answer to a goal: its identifier and whether it was accepted."""

    id: GoalId
    accepted: bool


def _id(goal_id: Union[GoalId, Goal, None]) -> Any:
    raw = goal_id.id if isinstance(goal_id, Goal) else (goal_id or bytes(16))
    if len(raw) != 16:
        raise ValueError("goal identifiers are 16 bytes")
    return (ctypes.c_uint8 * 16).from_buffer_copy(raw)


def _as(msg: MessageLike, t: Type) -> Tuple[Message, bool]:
    return (msg, False) if isinstance(msg, Message) else (t.new(msg), True)


class _ActionEndpoint(_Child):
    """The part both ends share: creation under the context and copies of the goal, result and feedback types."""

    __slots__ = ("name", "goal_type", "result_type", "feedback_type")

    def _create(self, context: Context, name: str, reference: str, roots: Optional[Sequence[PathLike]],
                create: Any, free: Any, getters: Tuple[Any, Any, Any]) -> None:
        r = _lib.PathArray(_lib.default_roots(roots))
        self.name = name
        self._attach(context, create(context._live(), _lib.encode(name), _lib.encode(reference), r.array, r.count),
                     free)
        self.goal_type, self.result_type, self.feedback_type = (
            Type(get(self._handle), reference + suffix) for get, suffix in zip(getters, ("_Goal", "_Result", "_Feedback")))


class ActionClient(_ActionEndpoint):
    """Sends goals to an action server, follows feedback, asks for results and cancels."""

    __slots__ = ()

    def __init__(self, context: Context, name: str, reference: str,
                 roots: Optional[Sequence[PathLike]] = None) -> None:
        lib = _lib.lib()
        self._create(context, name, reference, roots, lib.vlm_action_client, lib.vlm_action_client_free,
                     (lib.vlm_action_goal_type, lib.vlm_action_result_type, lib.vlm_action_feedback_type))

    @property
    def server_ready(self) -> bool:
        """True when all three action services have a matched server."""
        return _lib.check(_lib.lib().vlm_action_server_ready(self._live())) == 1

    def wait_for_server(self, timeout: Seconds = 5.0) -> bool:
        deadline = time.monotonic() + (timeout if timeout is not None else 1e9)
        while not self.server_ready:
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.01)
        return True

    def send_goal(self, goal: MessageLike, timeout: Seconds = 5.0) -> Goal:
        """Sends a goal (Message or dict) and waits for the server's answer (velmora.TimeoutError if none)."""
        msg, temp = _as(goal, self.goal_type)
        gid, accepted = (ctypes.c_uint8 * 16)(), ctypes.c_uint8()
        try:
            code = _lib.lib().vlm_action_send_goal(self._live(), msg._live(), _ms(timeout), gid, ctypes.byref(accepted))
        finally:
            if temp:
                msg.close()
        if code == 0:
            raise TimeoutError("ActionClient.send_goal: no answer from %s within %ss" % (self.name, timeout))
        _lib.check(code)
        return Goal(bytes(gid), bool(accepted.value))

    def get_result(self, goal: Union[Goal, GoalId], timeout: Seconds = 5.0) -> Tuple[GoalStatus, Message]:
        """Waits for the goal's result: (status, result message); velmora.TimeoutError if none in time."""
        result = Message(self.result_type)
        status = ctypes.c_int8()
        code = _lib.lib().vlm_action_get_result(self._live(), _id(goal), result._live(), _ms(timeout),
                                                ctypes.byref(status))
        if code == 1:
            return GoalStatus(status.value), result
        result.close()
        if code == 0:
            raise TimeoutError("ActionClient.get_result: no result from %s within %ss" % (self.name, timeout))
        raise _lib.fail(code)

    def poll_feedback(self) -> Optional[Tuple[GoalId, Message]]:
        """The next feedback of any goal as (goal id, message), or None. Never blocks."""
        fb = Message(self.feedback_type)
        gid = (ctypes.c_uint8 * 16)()
        if _lib.check(_lib.lib().vlm_action_poll_feedback(self._live(), fb._live(), gid)) == 1:
            return bytes(gid), fb
        fb.close()
        return None

    def cancel(self, goal: Union[Goal, GoalId, None] = None, timeout: Seconds = 5.0) -> CancelResponse:
        """Asks the server to cancel the goal (None: every goal)."""
        rc = ctypes.c_int8()
        code = _lib.lib().vlm_action_cancel_goal(self._live(), _id(goal), _ms(timeout), ctypes.byref(rc))
        if code == 0:
            raise TimeoutError("ActionClient.cancel: no answer from %s within %ss" % (self.name, timeout))
        _lib.check(code)
        return CancelResponse(rc.value)


class ActionServer(_ActionEndpoint):
    """Serves an action: take goals, publish feedback, finish them; spin() answers result and cancel requests."""

    __slots__ = ()

    def __init__(self, context: Context, name: str, reference: str,
                 roots: Optional[Sequence[PathLike]] = None) -> None:
        lib = _lib.lib()
        self._create(context, name, reference, roots, lib.vlm_action_server, lib.vlm_action_server_free,
                     (lib.vlm_action_server_goal_type, lib.vlm_action_server_result_type,
                      lib.vlm_action_server_feedback_type))

    def take_goal(self) -> Optional[Tuple[GoalId, Message]]:
        """Accepts one waiting goal: (goal id, goal message), or None. Never blocks."""
        goal = Message(self.goal_type)
        gid = (ctypes.c_uint8 * 16)()
        if _lib.check(_lib.lib().vlm_action_server_take_goal(self._live(), goal._live(), gid)) == 1:
            return bytes(gid), goal
        goal.close()
        return None

    def wait_goal(self, timeout: Seconds = 5.0) -> Tuple[GoalId, Message]:
        """Spins until a goal arrives and accepts it; velmora.TimeoutError if none in time."""
        deadline = time.monotonic() + (timeout if timeout is not None else 1e9)
        while True:
            self.spin()
            got = self.take_goal()
            if got is not None:
                return got
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("ActionServer.wait_goal: no goal on %s within %ss" % (self.name, timeout))
            _idle(self, left)

    def spin(self) -> None:
        """Answers waiting cancel and result requests. Never blocks."""
        _lib.check(_lib.lib().vlm_action_server_spin(self._live()))

    def events(self) -> List[Dict[str, Any]]:
        """Events since the last call, e.g. result requests dropped unanswered."""
        return json.loads(_lib.take_text(_need("vlm_action_server_events")(self._live())))

    def cancel_requested(self, goal_id: GoalId) -> bool:
        return _lib.check(_lib.lib().vlm_action_server_cancel_requested(self._live(), _id(goal_id))) == 1

    def publish_feedback(self, goal_id: GoalId, feedback: MessageLike) -> None:
        msg, temp = _as(feedback, self.feedback_type)
        try:
            _lib.check(_lib.lib().vlm_action_server_publish_feedback(self._live(), _id(goal_id), msg._live()))
        finally:
            if temp:
                msg.close()

    def finish(self, goal_id: GoalId, status: int, result: MessageLike) -> None:
        """Ends the goal with a status (GoalStatus.SUCCEEDED, CANCELED, ABORTED) and its result."""
        msg, temp = _as(result, self.result_type)
        try:
            _lib.check(_lib.lib().vlm_action_server_finish(self._live(), _id(goal_id), int(status), msg._live()))
        finally:
            if temp:
                msg.close()
