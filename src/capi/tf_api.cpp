// The transform listener and broadcaster of the C interface: a TfBuffer fed from /tf and /tf_static.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <limits>
#include <string_view>
#include <utility>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/wait.hpp"
#include "msgs/codec.hpp"
#include "ros/qos.hpp"
#include "ros/raw.hpp"
#include "ros/time.hpp"
#include "tf/buffer.hpp"
#include "tf/tf_message.hpp"
#include "velmora/velmora.h"

namespace vlm::capi {

namespace {

// The DDS type name used for both /tf and /tf_static, for every reader and writer made here.
constexpr std::string_view kTfType = "tf2_msgs::msg::dds_::TFMessage_";
constexpr std::string_view kTfTopic = "/tf";
constexpr std::string_view kStaticTopic = "/tf_static";

using TfMessage = msgs::tf2_msgs::TFMessage;

// The static transforms a context has broadcast, the latest per child frame, and the one /tf_static
// writer that sends all of them on every static broadcast (as tf2's static broadcaster does), so a
// late joiner's keep-last-1 reader still gets every one.
struct StaticSet {
  // One stored static transform. The stamp is in nanoseconds, and values holds translation x, y, z
  // and then rotation x, y, z, w, the order fill reads them in.
  struct Entry {
    std::string parent;
    int64_t stamp = 0;
    std::array<double, 7> values{};
  };
  explicit StaticSet(ros::RawDdsPublisher p) : pub(std::move(p)) {}
  // Guards by_child and the publish made from it, so two concurrent static broadcasts cannot
  // interleave their sets.
  std::mutex mu;
  ros::RawDdsPublisher pub;
  // Ordered by child frame name, so each static message lists transforms in name order.
  // std::less<> also allows lookup by string_view.
  std::map<std::string, Entry, std::less<>> by_child;
};

// The static set of each context, shared by its transform objects and gone with the last of them.
std::shared_ptr<StaticSet> static_set_of(uint64_t context, const std::function<std::shared_ptr<StaticSet>()>& make) {
  // A process-wide map from context handle to its static set. It holds weak references only, so
  // the last VlmTf of a context frees the set.
  static std::mutex mu;
  static std::map<uint64_t, std::weak_ptr<StaticSet>> sets;
  std::lock_guard lock(mu);
  // Expired entries are purged on every call, including an entry left empty by a failed make on an
  // earlier call.
  std::erase_if(sets, [](const auto& kv) { return kv.second.expired(); });
  // operator[] inserts an empty weak_ptr for a new context, so lock() yields null and the set is
  // made below.
  if (auto found = sets[context].lock()) return found;
  // make runs under the global mutex, so two buffers created at once for one context share a
  // single /tf_static writer.
  auto made = make();
  if (made) sets[context] = made;
  return made;
}

// A transform handle's payload: readers for /tf and /tf_static, a /tf writer, the context's shared
// static set, and the buffer that lookups read from.
struct VlmTf {
  static constexpr Kind kKind = Kind::tf;

  ros::RawDdsSubscriber tf_sub;
  ros::RawDdsSubscriber static_sub;
  ros::RawDdsPublisher tf_pub;
  std::shared_ptr<StaticSet> statics;
  tf::TfBuffer buffer;
};

void fill(geometry_msgs__TransformStamped& t, int64_t stamp, std::string_view parent, std::string_view child,
          const double* values) {
  // The stamp is signed nanoseconds, and ros::Time splits it into the message's seconds and
  // nanoseconds fields.
  const auto [sec, nanosec] = ros::Time{stamp}.to_msg();
  t.header.stamp = {sec, nanosec};
  msgs::assign(t.header.frame_id, parent);
  msgs::assign(t.child_frame_id, child);
  // values must hold seven doubles: translation x, y, z, then the quaternion x, y, z, w.
  t.transform.translation = {values[0], values[1], values[2]};
  t.transform.rotation = {values[3], values[4], values[5], values[6]};
}

// Ready with transforms received that the next lookup takes in.
[[maybe_unused]] const bool tf_registered = register_wait_kind<VlmTf, [](const VlmTf& t, auto& out) {
  // Both readers are watched, so a handle is ready when either topic has data that the next lookup
  // will drain.
  out.push_back(t.tf_sub.wait_source());
  out.push_back(t.static_sub.wait_source());
}>();

template <class R>
R fail(std::string_view function, std::string_view detail, R result) {
  set_error(function, detail);
  return result;
}

// Moves every waiting message of the subscriber into the buffer; undecodable ones are dropped.
void drain(ros::RawDdsSubscriber& sub, tf::TfBuffer& buffer, bool is_static) {
  while (auto raw = sub.take()) {
    // Samples without a payload are skipped, and a message that fails to decode is dropped without
    // error.
    if (!raw->payload) continue;
    if (auto msg = TfMessage::decode(*raw->payload)) tf::insert_tf_message(buffer, **msg, is_static);
  }
}

uint64_t make_tf(uint64_t context, tf::Stamp cache_time, std::string_view fn) {
  auto ctx = lock_context(context, fn);
  if (!ctx) return 0;
  const auto& participant = (*ctx)->participant();
  // /tf uses the default preset. /tf_static uses the latched profile, for both its reader and the
  // shared writer below.
  const auto tf_policies = ros::QosProfile::default_preset().policies();
  const auto static_policies = ros::QosProfile::latched().policies();
  auto tf_sub = ros::RawDdsSubscriber::with_policies(participant, kTfTopic, kTfType, tf_policies);
  // Each entity is checked as soon as it is made, and the first failure returns 0 with that
  // entity's error.
  if (!tf_sub) return fail(fn, tf_sub.error(), uint64_t{0});
  auto static_sub = ros::RawDdsSubscriber::with_policies(participant, kStaticTopic, kTfType, static_policies);
  if (!static_sub) return fail(fn, static_sub.error(), uint64_t{0});
  auto tf_pub = ros::RawDdsPublisher::with_policies(participant, kTfTopic, kTfType, tf_policies);
  if (!tf_pub) return fail(fn, tf_pub.error(), uint64_t{0});
  std::string static_error;
  // The lambda runs only when the context has no live static set, and static_error is set only if
  // its writer cannot be made.
  auto statics = static_set_of(context, [&]() -> std::shared_ptr<StaticSet> {
    auto pub = ros::RawDdsPublisher::with_policies(participant, kStaticTopic, kTfType, static_policies);
    if (!pub) {
      static_error = pub.error();
      return nullptr;
    }
    return std::make_shared<StaticSet>(std::move(*pub));
  });
  if (!statics) return fail(fn, static_error, uint64_t{0});
  return make_handle<VlmTf>(context, std::move(*tf_sub), std::move(*static_sub), std::move(*tf_pub),
                            std::move(statics), tf::TfBuffer{cache_time});
}

}  // namespace

}  // namespace vlm::capi

using namespace vlm;
using namespace vlm::capi;

extern "C" {

VLM_API uint64_t vlm_tf_buffer(uint64_t context) {
  // The default cache time comes from TfBuffer. vlm_tf_buffer_with instead takes milliseconds from
  // the caller.
  return guard([&] { return make_tf(context, tf::TfBuffer::kDefaultCacheTime, "vlm_tf_buffer"); });
}

VLM_API uint64_t vlm_tf_buffer_with(uint64_t context, int64_t cache_ms) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_tf_buffer_with";
    // Up to about 292 years, so that the time fits signed 64-bit nanoseconds.
    if (cache_ms < 1 || cache_ms > std::numeric_limits<int64_t>::max() / 1'000'000)
      return fail(fn, "cache time out of range", uint64_t{0});
    // Milliseconds are converted to nanoseconds. For example, 10000 ms becomes 10,000,000,000 ns,
    // which is in range because the check above caps cache_ms at int64 max divided by a million.
    return make_tf(context, cache_ms * 1'000'000, fn);
  });
}

VLM_API int32_t vlm_tf_broadcast(uint64_t tf, const char* parent, const char* child, int64_t stamp,
                                 uint8_t is_static, const double* values) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_tf_broadcast";
    // A null child is rejected before either name is converted, with the same "null frame" error
    // that text_arg failures give.
    if (child == nullptr) return fail(fn, "null frame", kFailed);
    auto parent_name = text_arg(parent);
    if (!parent_name) return fail(fn, "null frame", kFailed);
    auto child_name = text_arg(child);
    if (!child_name) return fail(fn, "null frame", kFailed);
    if (values == nullptr) return fail(fn, "null transform values", kFailed);
    auto ref = lookup_or_report<VlmTf>(tf, fn);
    if (!ref) return kFailed;
    // The handle lock is taken before the static set's lock, and only the static branch takes the
    // second one.
    std::lock_guard lock(ref->mu);
    VlmTf& obj = ref->value;

    TfMessage msg;
    // A non-static transform goes out alone as a one-element message on /tf and is not remembered.
    if (is_static == 0) {
      if (!msgs::seq_alloc(msg->transforms, 1)) return fail(fn, "out of memory", kFailed);
      fill(msg->transforms.data[0], stamp, *parent_name, *child_name, values);
      obj.tf_pub.publish(ros::RawMsg(std::string(kTfType), msg.encode()));
      return kOk;
    }
    StaticSet& statics = *obj.statics;
    std::lock_guard static_lock(statics.mu);
    // A child frame that was seen before has its parent, stamp and values replaced; a new child
    // adds an entry.
    auto& entry = statics.by_child[std::string(*child_name)];
    entry.parent = *parent_name;
    entry.stamp = stamp;
    // Exactly seven doubles are read from the caller's array.
    std::copy(values, values + 7, entry.values.begin());
    // Every stored static transform is sent, not just this one. For example, after broadcasting
    // base→laser and then base→camera, the second message carries both, sorted as camera then
    // laser.
    if (!msgs::seq_alloc(msg->transforms, statics.by_child.size())) return fail(fn, "out of memory", kFailed);
    size_t i = 0;
    for (const auto& [child, e] : statics.by_child) fill(msg->transforms.data[i++], e.stamp, e.parent, child, e.values.data());
    statics.pub.publish(ros::RawMsg(std::string(kTfType), msg.encode()));
    return kOk;
  });
}

VLM_API int32_t vlm_tf_lookup(uint64_t tf, const char* source, const char* target, int64_t time, double* out) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_tf_lookup";
    auto source_name = text_arg(source);
    auto target_name = text_arg(target);
    if (!source_name || !target_name) return fail(fn, "null frame", kFailed);
    if (out == nullptr) return fail(fn, "null out pointer", kFailed);
    auto ref = lookup_or_report<VlmTf>(tf, fn);
    if (!ref) return kFailed;
    std::lock_guard lock(ref->mu);
    VlmTf& obj = ref->value;

    // Waiting messages are drained into the buffer before each lookup, dynamic ones first and then
    // static ones, so the lookup sees everything received so far.
    drain(obj.tf_sub, obj.buffer, false);
    drain(obj.static_sub, obj.buffer, true);
    // A negative time asks for the latest transform available; any other value is a nanosecond
    // stamp to look up at.
    auto r = time < 0 ? obj.buffer.lookup_latest(*source_name, *target_name)
                      : obj.buffer.lookup(*source_name, *target_name, time);
    // A failed lookup sets the error text but returns kOk and leaves out untouched. Only
    // kDelivered means out was written.
    if (!r) return fail(fn, tf::lookup_error_text(r.error()), kOk);
    const std::array<double, 7> v = {r->translation.x, r->translation.y, r->translation.z, r->rotation.x,
                                     r->rotation.y,    r->rotation.z,    r->rotation.w};
    // Seven doubles are written to out in the same layout vlm_tf_broadcast reads: translation,
    // then rotation x, y, z, w.
    std::copy(v.begin(), v.end(), out);
    return kDelivered;
  });
}

VLM_API int32_t vlm_tf_free(uint64_t tf) {
  return guard([&] { return free_handle<VlmTf>(tf, "vlm_tf_free"); });
}

}  // extern "C"
