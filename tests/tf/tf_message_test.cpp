#include <gtest/gtest.h>

#include <limits>

#include "tf/tf_message.hpp"

namespace vlm::tf {
namespace {

RosString text(const char* s) { return {const_cast<char*>(s), std::char_traits<char>::length(s), 0}; }

geometry_msgs__TransformStamped stamped(int32_t sec, uint32_t nanosec, RosString parent, RosString child, double x) {
  geometry_msgs__TransformStamped m{};
  m.header.stamp = {sec, nanosec};
  m.header.frame_id = parent;
  m.child_frame_id = child;
  m.transform.translation = {x, 0.5, -0.5};
  m.transform.rotation = {0, 0, 2, 0};  // stored as received, not normalised
  return m;
}

TEST(TfMessage, InsertsElementsInSequenceOrder) {
  geometry_msgs__TransformStamped items[] = {
      stamped(-2, 250'000'000, text("odom"), text("base"), 1),
      stamped(3, 0, text("odom"), text("base"), 2),
      stamped(3, 0, text("odom"), text("base"), 3),
      stamped(std::numeric_limits<int32_t>::max(), 999'999'999, text("odom"), text("base"), 4),
      stamped(0, 1, RosString{nullptr, 5, 0}, RosString{const_cast<char*>("x"), 0, 0}, 5),
  };
  tf2_msgs__TFMessage msg{{items, std::size(items), 0}};
  // Stamps decades apart: keep them all so that only the order and the conversion are checked.
  TfBuffer buf(TfBuffer::kKeepAll);
  insert_tf_message(buf, msg);

  const auto s = buf.samples("odom", "base");
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].stamp, -1'750'000'000);
  EXPECT_EQ(s[1].transform.translation.x, 2);
  EXPECT_EQ(s[2].transform.translation.x, 3);
  EXPECT_EQ(s[3].stamp, Stamp{std::numeric_limits<int32_t>::max()} * 1'000'000'000 + 999'999'999);
  EXPECT_EQ(s[0].transform.translation.y, 0.5);
  EXPECT_EQ(s[0].transform.rotation.z, 2);
  EXPECT_EQ(s[0].transform.rotation.w, 0);
  ASSERT_EQ(buf.samples("", "").size(), 1u);  // null data and size 0 both read as ""
  EXPECT_EQ(buf.samples("", "")[0].stamp, 1);
}

TEST(TfMessage, EmptySequenceInsertsNothing) {
  // An empty sequence written by the codec carries the element alignment as its data word.
  tf2_msgs__TFMessage msg{{reinterpret_cast<geometry_msgs__TransformStamped*>(alignof(double)), 0, 0}};
  TfBuffer buf;
  insert_tf_message(buf, msg);
  EXPECT_EQ(buf.lookup_latest("a", "b").error(), LookupError{(NoPath{"a", "b"})});
}

}  // namespace
}  // namespace vlm::tf
