"""Velmora for Python: ROS 2 topics, services, actions, parameters, transforms and MCAP bags with
message types loaded at run time, through libvelmora (ctypes; no compiler, no ROS install)."""
from __future__ import annotations

from ._lib import load_library
from .action import ActionClient, ActionServer, CancelResponse, Goal, GoalStatus
from .bag import BagReader, BagWriter
from .errors import (DecodeError, EncodeError, Error, HandleError, NotPendingError, StaleHandleError, TimeoutError,
                     TypeMismatchError)
from .node import Client, Context, Node, Publisher, Qos, Service, Subscriber, endpoints, graph, wait
from .params import ParameterServer
from .tf import TfBuffer, Transform
from .types import Field, Layout, Message, Type

__version__ = "0.1.0"


def library_version() -> str:
    """The loaded library's version text."""
    from ._lib import lib

    return lib().vlm_version_string().decode()


__all__ = [
    "ActionClient", "ActionServer", "BagReader", "BagWriter", "CancelResponse", "Client", "Context", "DecodeError",
    "EncodeError", "Error", "Field", "Goal", "GoalStatus", "HandleError", "Layout", "Message", "Node",
    "NotPendingError", "ParameterServer", "Publisher", "Qos", "Service", "StaleHandleError", "Subscriber",
    "TfBuffer", "TimeoutError", "Transform", "Type", "TypeMismatchError", "endpoints", "graph", "library_version",
    "load_library", "wait",
]
