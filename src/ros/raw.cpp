/*
 * Creates raw DDS writers and readers for a ROS topic. Each one gets its own publisher or
 * subscriber and is built with a single policy set. Taken samples become RawMsg values stamped
 * with the type text given at creation. Each creation step prefixes its error with the step's
 * name.
 */
#include "ros/raw.hpp"

#include "ros/names.hpp"

namespace vlm::ros {

std::expected<RawDdsPublisher, std::string> RawDdsPublisher::with_policies(
    const std::shared_ptr<Participant>& participant, std::string_view ros_topic, std::string_view type,
    const DdsPolicies& policies) {
  // The topic name gets the "rt" prefix and the type is converted to its DDS form. The same
  // policies go to the topic and, below, to the publisher.
  auto topic = participant->create_topic(dds_topic_name(ros_topic), ros_type_to_dds_type(type), policies);
  if (!topic) return std::unexpected("create raw topic: " + topic.error());
  auto pub = participant->create_publisher(policies);
  if (!pub) return std::unexpected("create raw publisher: " + pub.error());
  auto w = (*pub)->create_writer(*topic);
  if (!w) return std::unexpected("create raw datawriter: " + w.error());
  RawDdsPublisher out;
  out.writer_ = std::move(*w);
  return out;
}

std::expected<RawDdsSubscriber, std::string> RawDdsSubscriber::with_policies(
    const std::shared_ptr<Participant>& participant, std::string_view ros_topic, std::string_view type,
    const DdsPolicies& policies, std::shared_ptr<DataSignal> signal) {
  auto topic = participant->create_topic(dds_topic_name(ros_topic), ros_type_to_dds_type(type), policies);
  if (!topic) return std::unexpected("create raw topic: " + topic.error());
  auto sub = participant->create_subscriber(policies);
  if (!sub) return std::unexpected("create raw subscriber: " + sub.error());
  // A fresh signal is made when none is passed, and it is kept so wait_source can wait on it.
  if (!signal) signal = std::make_shared<DataSignal>();
  auto r = (*sub)->create_reader(*topic, signal);
  if (!r) return std::unexpected("create raw datareader: " + r.error());
  RawDdsSubscriber out;
  out.signal_ = std::move(signal);
  out.reader_ = std::move(*r);
  // The type text is kept as given, not in its DDS form.
  out.type_ = std::string(type);
  return out;
}

std::optional<RawMsg> RawDdsSubscriber::take() {
  // Samples without data (a writer going away) are skipped.
  while (auto s = reader_->take())
    if (s->payload) return RawMsg(type_, std::move(s->payload));
  return std::nullopt;
}

}  // namespace vlm::ros
