// What vlm_wait_any watches for each kind of handle. Each waitable kind's C file registers a
// function that appends the handle's wait sources (readers and the signals they notify).
#pragma once

#include <cstdint>
#include <vector>

#include "capi/handles.hpp"
#include "ros/transport.hpp"

namespace vlm::capi {

// Appends the wait sources of `handle`; false (nothing appended) when it is not a live handle of the kind.
using WaitSourcesFn = bool (*)(uint64_t handle, std::vector<ros::WaitSource>& out);

// Makes a kind waitable; called once per kind from a namespace-scope initialiser. Returns true.
bool register_wait_kind(Kind kind, WaitSourcesFn fn);

// The usual registration: the sources `pick(payload)` of a live handle of T. The payload's readers
// are set at creation and never replaced, so they are read without the payload's lock (a call that
// holds it for long, such as vlm_call, does not hold up a wait).
template <class T, auto pick>
bool register_wait_kind() {
  return register_wait_kind(T::kKind, [](uint64_t handle, std::vector<ros::WaitSource>& out) {
    auto ref = lookup<T>(handle);
    if (!ref) return false;
    pick((*ref)->value, out);
    return true;
  });
}

}  // namespace vlm::capi
