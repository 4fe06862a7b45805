// example_interfaces/action/Fibonacci loaded at run time lays out and encodes its eight derived
// messages exactly like the fixed Fibonacci structures and codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "types/loaders.hpp"
#include "velmora/msgs.h"

namespace vlm {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the library-allocated buffer into a vector and frees the original with velmora_buf_free,
// so only the vector remains to own.
Bytes take(velmora_buf b) {
  Bytes out(b.data, b.data + b.len);
  velmora_buf_free(b);
  return out;
}

struct FibonacciFixed : ::testing::Test {
  void SetUp() override {
    std::filesystem::path root = VLM_SHARED_DIR "/ros2-interfaces";
    // Without the shared interface definitions the fixture skips instead of failing.
    if (!std::filesystem::exists(root / "share/example_interfaces/action/Fibonacci.action"))
      GTEST_SKIP() << "shared ROS 2 interface definitions not found under " << root;
    std::vector<std::filesystem::path> roots{root};
    // Loads the action at run time. The eight derived types are reached later by index, in the
    // order check's callers use.
    auto t = workspace::load_action_ref(roots, "example_interfaces/action/Fibonacci");
    ASSERT_TRUE(t) << t.error().text();
    // types is an optional because SetUp fills it only when the definitions exist and the load
    // succeeds.
    types.emplace(std::move(*t));
  }
  // The fixed structure's memory encoded by the run-time type, its decode re-encoded, and the fixed
  // codec's bytes must all agree; the sizes must too.
  template <class T>
  void check(size_t index, const T& value, velmora_buf (*serialize)(const T*, uint8_t)) {
    const DynamicType& t = types->types[index];
    SCOPED_TRACE(t.root().text());
    // Size and alignment must equal the compiler's layout of T. Otherwise, encoding the fixed
    // struct's memory through the run-time type would read the wrong bytes.
    EXPECT_EQ(t.size(), sizeof(T));
    EXPECT_EQ(t.align(), alignof(T));
    Bytes fixed = take(serialize(&value, 0));
    auto dynamic = t.encode(&value);
    ASSERT_TRUE(dynamic);
    EXPECT_EQ(*dynamic, fixed);
    // The decode target is freshly zeroed. fini releases whatever decode allocated inside it
    // before dealloc frees the block itself.
    void* mem = t.alloc_zeroed();
    ASSERT_TRUE(t.decode(mem, fixed));
    // Re-encoding the decoded copy must reproduce the fixed codec's bytes, which closes the round
    // trip.
    EXPECT_EQ(*t.encode(mem), fixed);
    t.fini(mem);
    DynamicType::dealloc(mem);
  }
  std::optional<workspace::ActionTypes> types;
};

TEST_F(FibonacciFixed, EightDerivedTypesMatchTheFixedCodecs) {
  // The result and feedback values share one seven-element sequence. Every message carrying a goal
  // id shares one 16-byte id with the bytes 0xa0 through 0xaf.
  int32_t seq[] = {0, 1, 1, 2, 3, 5, 8};
  velmora_int32__Sequence s{seq, 7, 0};
  unique_identifier_msgs__UUID id;
  for (int i = 0; i < 16; ++i) id.uuid[i] = static_cast<uint8_t>(0xa0 + i);

  // A negative order exercises the signed int32 encoding.
  example_interfaces__Fibonacci_Goal goal{-12};
  check(0, goal, velmora_example_interfaces__Fibonacci_Goal_serialize);
  example_interfaces__Fibonacci_Result result{s};
  check(1, result, velmora_example_interfaces__Fibonacci_Result_serialize);
  example_interfaces__Fibonacci_Feedback feedback{s};
  check(2, feedback, velmora_example_interfaces__Fibonacci_Feedback_serialize);
  example_interfaces__Fibonacci_SendGoal_Request sg_req{id, goal};
  check(3, sg_req, velmora_example_interfaces__Fibonacci_SendGoal_Request_serialize);
  example_interfaces__Fibonacci_SendGoal_Response sg_resp{true, {-3, 999999999u}};
  check(4, sg_resp, velmora_example_interfaces__Fibonacci_SendGoal_Response_serialize);
  example_interfaces__Fibonacci_GetResult_Request gr_req{id};
  check(5, gr_req, velmora_example_interfaces__Fibonacci_GetResult_Request_serialize);
  example_interfaces__Fibonacci_GetResult_Response gr_resp{4, result};
  check(6, gr_resp, velmora_example_interfaces__Fibonacci_GetResult_Response_serialize);
  example_interfaces__Fibonacci_FeedbackMessage fb_msg{id, feedback};
  check(7, fb_msg, velmora_example_interfaces__Fibonacci_FeedbackMessage_serialize);

  // An empty sequence, as the library writes it.
  example_interfaces__Fibonacci_Result empty{{reinterpret_cast<int32_t*>(4), 0, 0}};
  // Index 1 is checked again, this time with a zero-length sequence whose data pointer is not
  // null. It must still encode exactly as the fixed codec does.
  check(1, empty, velmora_example_interfaces__Fibonacci_Result_serialize);
}

}  // namespace
}  // namespace vlm
