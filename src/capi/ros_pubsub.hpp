// Payloads of publisher (kind publisher) and subscriber (kind subscriber) handles.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "capi/handles.hpp"
#include "ros/raw.hpp"
#include "types/dynamic.hpp"

namespace vlm::capi {

struct PublisherObject {
  static constexpr Kind kKind = Kind::publisher;

  ros::RawDdsPublisher publisher;
  DynamicType type;
  std::string type_name;  // DDS type name
};

struct SubscriberObject {
  static constexpr Kind kKind = Kind::subscriber;

  ros::RawDdsSubscriber subscriber;
  DynamicType type;
  std::string type_name;
};

}  // namespace vlm::capi
