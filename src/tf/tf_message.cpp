/*
 * Copies each TransformStamped of a message into a TfEntry whose names view the message's own
 * strings, and inserts them into the buffer one at a time in sequence order.
 */
#include "tf/tf_message.hpp"

namespace vlm::tf {

namespace {

std::string_view name_of(const RosString& s) {
  if (s.data == nullptr || s.size == 0) return {};
  return {s.data, s.size};
}

}  // namespace

void insert_tf_message(TfBuffer& buffer, const tf2_msgs__TFMessage& message, bool is_static) {
  const auto& seq = message.transforms;
  // A null data pointer means no transforms, whatever the size.
  if (seq.data == nullptr) return;
  for (size_t i = 0; i < seq.size; ++i) {
    const geometry_msgs__TransformStamped& m = seq.data[i];
    const auto& t = m.transform.translation;
    const auto& r = m.transform.rotation;
    const TfEntry entry{m.header.stamp.sec, m.header.stamp.nanosec, name_of(m.header.frame_id),
                        name_of(m.child_frame_id), Transform{{t.x, t.y, t.z}, {r.x, r.y, r.z, r.w}}};
    buffer.insert_tf_message({&entry, 1}, is_static);
  }
}

}  // namespace vlm::tf
