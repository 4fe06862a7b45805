// C functions of QoS presets, publishers and subscribers.
#include <mutex>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/ros_pubsub.hpp"
#include "capi/type_objects.hpp"
#include "ros/qos.hpp"
#include "ros/type_hashes.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// The topic and the type are checked, the QoS is mapped, the type is announced and the DDS entity
// is made. The new handle is parented to the context, so vlm_shutdown invalidates it along with
// its siblings.
template <class Object, class Make>
uint64_t create_entity(uint64_t context, const char* topic, uint64_t type, const VlmQos* qos,
                       std::string_view function, Make&& make) {
  auto t = text_arg(topic);
  if (!t) {
    set_error(function, "null topic");
    return 0;
  }
  // clone_type reports its own error, so this caller only returns 0.
  auto dyn = clone_type(type, function);
  if (!dyn) return 0;
  ros::DdsPolicies policies = ros::QosProfile::from_vlm(qos).policies();
  std::string name = dds_type_name(*dyn);
  // The type clone, the QoS mapping and the type name are all done before the context lock is
  // taken, so the lock covers only the DDS work.
  auto ctx = lock_context(context, function);
  if (!ctx) return 0;
  // The message type is announced on the participant before the reader or writer that uses it is
  // created.
  ros::announce_message(*(*ctx)->participant(), *dyn);
  auto entity = make((*ctx)->participant(), *t, name, policies);
  if (!entity) {
    set_error(function, entity.error());
    return 0;
  }
  // The entity, the cloned type and the DDS type name move into the handle's payload. The name is
  // kept for the type checks in vlm_publish and vlm_take.
  return make_handle<Object>(context, Object{std::move(*entity), std::move(*dyn), std::move(name)});
}

template <class Object>
char* events(uint64_t handle, std::string_view function) {
  auto ref = lookup_or_report<Object>(handle, function);
  if (!ref) return nullptr;
  // The handle's own mutex serialises event polling with publish or take calls on the same handle.
  std::lock_guard lock(ref->mu);
  // if constexpr picks the member at compile time, so only PublisherObject and SubscriberObject
  // can instantiate this template.
  if constexpr (std::is_same_v<Object, PublisherObject>)
    return return_text(ros::events_json(ref->value.publisher.poll_events()));
  else
    return return_text(ros::events_json(ref->value.subscriber.poll_events()));
}

}  // namespace

extern "C" {

VlmQos vlm_qos_preset(const char* name) {
  // A null name is passed on as an empty optional, and qos_preset decides what that yields.
  return guard([&] { return ros::qos_preset(text_arg(name)); });
}

uint64_t vlm_publisher(uint64_t context, const char* topic, uint64_t type, const VlmQos* qos) {
  return guard([&] {
    return create_entity<PublisherObject>(
        context, topic, type, qos, "vlm_publisher", [](const auto& participant, auto t, auto name, const auto& pol) {
          return ros::RawDdsPublisher::with_policies(participant, t, name, pol);
        });
  });
}

uint64_t vlm_subscriber(uint64_t context, const char* topic, uint64_t type, const VlmQos* qos) {
  return guard([&] {
    return create_entity<SubscriberObject>(
        context, topic, type, qos, "vlm_subscriber", [](const auto& participant, auto t, auto name, const auto& pol) {
          return ros::RawDdsSubscriber::with_policies(participant, t, name, pol);
        });
  });
}

int32_t vlm_publish(uint64_t publisher, uint64_t message) {
  return guard([&]() -> int32_t {
    // pin looks up the publisher and the message handle and holds both. On failure it gives back
    // the status code that vlm_publish returns.
    auto p = pin<PublisherObject>(publisher, {message}, "vlm_publish");
    if (!p) return p.error();
    PublisherObject& pub = p->entity();
    MessageObject& m = p->message();
    // Types are matched by comparing DDS type names as strings, before any bytes are encoded.
    if (m.dds_name != pub.type_name) {
      set_error("vlm_publish", "message type " + m.dds_name + " does not match publisher type " + pub.type_name);
      return kTypeMismatch;
    }
    // Encode straight into the DDS implementation's payload: no intermediate buffer, no second copy.
    const void* memory = m.memory;
    // The encoded size is computed first, so the writer can supply a buffer of exactly that size
    // for encode_to to fill. The lambda reports whether encoding succeeded as a bool.
    size_t size = pub.type.encoded_size(memory);
    (void)pub.publisher.writer().write_with(
        size, [&](std::span<uint8_t> cdr) { return pub.type.encode_to(memory, cdr).has_value(); });
    // kOk is returned once the write has been attempted, whatever write_with returned.
    return kOk;
  });
}

int32_t vlm_take(uint64_t subscriber, uint64_t message) {
  return guard([&]() -> int32_t {
    auto p = pin<SubscriberObject>(subscriber, {message}, "vlm_take");
    if (!p) return p.error();
    SubscriberObject& sub = p->entity();
    MessageObject& m = p->message();
    if (m.dds_name != sub.type_name) {
      set_error("vlm_take", "message type " + m.dds_name + " does not match subscriber type " + sub.type_name);
      return kTypeMismatch;
    }
    // Decode straight from the DDS implementation's buffer; samples without data are skipped.
    DynResult<void> decoded;
    // Each take_into consumes one sample. An empty result means nothing was waiting, so kOk is
    // returned with the message unchanged. A sample without data loops on to the next one.
    for (;;) {
      auto got = sub.subscriber.reader().take_into([&](std::span<const uint8_t> cdr) { decoded = m.decode(cdr); });
      if (!got) return kOk;
      if (got->data) break;
    }
    // The sample has already been taken at this point, so a decode failure leaves it consumed.
    if (!decoded) {
      set_error("vlm_take", "decode failed: " + decoded.error().text());
      return kDecodeFailed;
    }
    // kDelivered means the message handle now holds the decoded sample.
    return kDelivered;
  });
}

char* vlm_publisher_events(uint64_t publisher) {
  return guard([&] { return events<PublisherObject>(publisher, "vlm_publisher_events"); });
}

char* vlm_subscriber_events(uint64_t subscriber) {
  return guard([&] { return events<SubscriberObject>(subscriber, "vlm_subscriber_events"); });
}

int32_t vlm_publisher_free(uint64_t publisher) {
  // free_handle reports a bad or wrong-kind handle itself under the function name given.
  return guard([&] { return free_handle<PublisherObject>(publisher, "vlm_publisher_free"); });
}

int32_t vlm_subscriber_free(uint64_t subscriber) {
  return guard([&] { return free_handle<SubscriberObject>(subscriber, "vlm_subscriber_free"); });
}

}  // extern "C"
