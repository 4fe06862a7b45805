#include "fib.hpp"

#include <cstring>

#include "velmora/velmora.h"

namespace fib {

namespace {
struct Record {
  void* data;
  size_t size;
  size_t capacity;
};
Record* record(uint64_t msg, size_t offset) {
  return reinterpret_cast<Record*>(static_cast<uint8_t*>(vlm_msg_data(msg)) + offset);
}
}  // namespace

const char* const* roots() {
  static const char* r[] = {VLM_SOURCE_DIR "/interfaces"};
  return r;
}

std::vector<int32_t> sequence(int32_t order) {
  std::vector<int32_t> s;
  for (int32_t i = 0; i < order; ++i) s.push_back(i < 2 ? i : s[i - 1] + s[i - 2]);
  return s;
}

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

void set_ints(uint64_t msg, size_t offset, const std::vector<int32_t>& values) {
  vlm_seq_assign(msg, offset, 4, 4, values.data(), values.size());
}

std::vector<int32_t> ints(uint64_t msg, size_t offset) {
  Record* r = record(msg, offset);
  const auto* p = static_cast<const int32_t*>(r->data);
  return r->size ? std::vector<int32_t>(p, p + r->size) : std::vector<int32_t>{};
}

void set_text(uint64_t msg, size_t offset, const std::string& text) {
  vlm_str_assign(msg, offset, text.data(), text.size());
}

std::string text(uint64_t msg, size_t offset) {
  Record* r = record(msg, offset);
  return r->data ? std::string(static_cast<const char*>(r->data), r->size) : std::string();
}

}  // namespace fib
