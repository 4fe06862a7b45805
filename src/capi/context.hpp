// Payload of context handles (kind context): the DDS participant with its default policies, and
// the node discovery information once a node is registered.
//
// Creating a child from a context: lock it with lock_context, create the DDS entities and insert
// the child with the context handle as parent while the lock is held, e.g.
//   auto ctx = lock_context(context, "vlm_thing");
//   if (!ctx) return 0;
//   auto entity = RawDdsPublisher::with_policies(ctx->participant(), ...);
//   return make_handle<Thing>(context, ...);
// vlm_shutdown takes the same lock, so a child is never inserted under a context already shut down.
// Children keep the participant alive through their own DDS entities.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "capi/handles.hpp"
#include "ros/dds.hpp"
#include "ros/discovery.hpp"

namespace vlm::capi {

struct Context {
  static constexpr Kind kKind = Kind::context;

  explicit Context(ros::Dds d) : dds(std::move(d)) {}

  const std::shared_ptr<ros::Participant>& participant() const { return dds.participant; }

  ros::Dds dds;
  std::optional<ros::DiscoveryInfo> discovery;  // created by the first vlm_node
  // The reader of every participant's announcement, created by the first vlm_graph_json and used
  // without the context's lock.
  std::shared_ptr<ros::DiscoveryCache> graph_cache;
};

// A context looked up and locked; checked again under the lock so that a context shut down in
// between is reported as stale.
class LockedContext {
 public:
  LockedContext(Ref<Context> ref, std::unique_lock<std::mutex> lock) : ref_(std::move(ref)), lock_(std::move(lock)) {}
  Context* operator->() { return &ref_->value; }
  Context& operator*() { return ref_->value; }

 private:
  Ref<Context> ref_;
  std::unique_lock<std::mutex> lock_;
};

// On failure stores "{function}: {handle error}" and returns nothing (the status in *code when given).
inline std::optional<LockedContext> lock_context(uint64_t handle, std::string_view function,
                                                 int32_t* code = nullptr) {
  auto ref = lookup_or_report<Context>(handle, function, code);
  if (!ref) return std::nullopt;
  std::unique_lock lock(ref->mu);
  auto again = lookup<Context>(handle);
  if (!again || *again != ref) {
    HandleError e = again ? HandleError::stale : again.error();
    report_handle_error(function, e);
    if (code) *code = handle_error_code(e);
    return std::nullopt;
  }
  return LockedContext(std::move(ref), std::move(lock));
}

}  // namespace vlm::capi
