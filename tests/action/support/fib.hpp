// The test action velmora_test_actions/action/Fibonacci through the C interface: message fields
// at their layout offsets, and the sequence itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace fib {

inline constexpr const char* kReference = "velmora_test_actions/action/Fibonacci";

// Goal: int32 order @0, string label @8. Result: int32[] sequence @0, string note @24.
// Feedback: int32[] sequence @0.
inline constexpr size_t kGoalOrder = 0, kGoalLabel = 8, kResultSeq = 0, kResultNote = 24, kFeedbackSeq = 0;

using Id = std::array<uint8_t, 16>;

// The interfaces folder of the source tree, as a one-element root array.
const char* const* roots();
inline constexpr size_t kRootCount = 1;

std::vector<int32_t> sequence(int32_t order);

void set_goal(uint64_t msg, int32_t order, const std::string& label);
int32_t goal_order(uint64_t msg);
std::string goal_label(uint64_t msg);
void set_ints(uint64_t msg, size_t offset, const std::vector<int32_t>& values);
std::vector<int32_t> ints(uint64_t msg, size_t offset);
void set_text(uint64_t msg, size_t offset, const std::string& text);
std::string text(uint64_t msg, size_t offset);

}  // namespace fib

namespace fib {

// Waits until the server's context has discovered another participant's readers on the three
// reply topics and the feedback topic of the action (discovery does not match both sides at
// once, so a reply written right after the client sees the server could otherwise be lost).
// With a client context, only that context's readers count.
bool wait_for_client_readers(uint64_t context, uint64_t client_context, const std::string& action,
                             int timeout_ms = 10000);

}  // namespace fib
