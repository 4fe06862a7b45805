/*
 * Reads and writes fields of the Fibonacci action messages at fixed byte offsets in memory owned
 * by the C message interface, builds the reference sequence, and waits until a peer's readers on
 * the action's topics have been discovered. Sequences and strings are written through
 * vlm_seq_assign and vlm_str_assign, but read by looking straight at the field's Record inside
 * vlm_msg_data. A message must therefore have been allocated with the matching type before any of
 * these helpers touch it.
 */
#include "fib.hpp"

#include <cstring>

#include "velmora/velmora.h"

namespace fib {

namespace {
// A sequence or string field as ints and text read it in message memory: pointer to the elements,
// element count, capacity.
struct Record {
  void* data;
  size_t size;
  size_t capacity;
};
Record* record(uint64_t msg, size_t offset) {
  return reinterpret_cast<Record*>(static_cast<uint8_t*>(vlm_msg_data(msg)) + offset);
}
}  // namespace

// The array is static, so the returned pointer stays valid for the whole run.
const char* const* roots() {
  static const char* r[] = {VLM_SOURCE_DIR "/interfaces"};
  return r;
}

// Each term past the first two adds the two before it, which s already holds; order 5 gives
// 0,1,1,2,3, and an order of 0 or below gives an empty vector.
std::vector<int32_t> sequence(int32_t order) {
  std::vector<int32_t> s;
  for (int32_t i = 0; i < order; ++i) s.push_back(i < 2 ? i : s[i - 1] + s[i - 2]);
  return s;
}

// The 4-byte memcpy avoids a misaligned or type-punned int32 store into the raw buffer.
void set_goal(uint64_t msg, int32_t order, const std::string& label) {
  std::memcpy(static_cast<uint8_t*>(vlm_msg_data(msg)) + kGoalOrder, &order, 4);
  set_text(msg, kGoalLabel, label);
}

int32_t goal_order(uint64_t msg) {
  int32_t v;
  std::memcpy(&v, static_cast<uint8_t*>(vlm_msg_data(msg)) + kGoalOrder, 4);
  return v;
}

std::string goal_label(uint64_t msg) { return text(msg, kGoalLabel); }

// Both 4s describe an int32 element.
void set_ints(uint64_t msg, size_t offset, const std::vector<int32_t>& values) {
  vlm_seq_assign(msg, offset, 4, 4, values.data(), values.size());
}

// A zero size returns empty without building a range from a data pointer that may be null.
std::vector<int32_t> ints(uint64_t msg, size_t offset) {
  Record* r = record(msg, offset);
  const auto* p = static_cast<const int32_t*>(r->data);
  return r->size ? std::vector<int32_t>(p, p + r->size) : std::vector<int32_t>{};
}

void set_text(uint64_t msg, size_t offset, const std::string& text) {
  vlm_str_assign(msg, offset, text.data(), text.size());
}

// A null data pointer reads as an empty string; otherwise exactly size bytes are copied, so
// embedded zeros survive.
std::string text(uint64_t msg, size_t offset) {
  Record* r = record(msg, offset);
  return r->data ? std::string(static_cast<const char*>(r->data), r->size) : std::string();
}

}  // namespace fib

#include <chrono>
#include <optional>
#include <thread>

#include "capi/context.hpp"
#include "ros/names.hpp"

namespace fib {

// Polls the server context's discovered endpoints every 5 ms until each topic has a reader from
// another participant (only client_context's participant when one is given). Returns false on
// timeout or when either handle fails to resolve; a timeout of 0 or less returns false without
// looking.
bool wait_for_client_readers(uint64_t context, uint64_t client_context, const std::string& action, int timeout_ms) {
  auto ref = vlm::capi::lookup<vlm::capi::Context>(context);
  if (!ref) return false;
  auto participant = (*ref)->value.participant();
  std::optional<vlm::ros::Guid> client;
  if (client_context) {
    auto c = vlm::capi::lookup<vlm::capi::Context>(client_context);
    if (!c) return false;
    client = (*c)->value.participant()->guid();
  }
  // The second name of each service pair is taken as the reply topic; the feedback topic is added
  // after the three.
  const std::string topics[] = {
      vlm::ros::service_topic_names(action + "/_action/send_goal").second,
      vlm::ros::service_topic_names(action + "/_action/get_result").second,
      vlm::ros::service_topic_names(action + "/_action/cancel_goal").second,
      vlm::ros::dds_topic_name(action + "/_action/feedback"),
  };
  auto own = participant->guid();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    auto seen = participant->discovered_endpoints();
    bool all = true;
    for (const auto& t : topics) {
      bool found = false;
      for (const auto& e : seen) found = found || (e.is_reader && e.topic_name == t && e.participant != own &&
                                 (!client || e.participant == *client));
      all = all && found;
    }
    if (all) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // matching follows discovery closely
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace fib
