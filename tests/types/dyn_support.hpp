// Helpers for the dynamic type tests: types from inline definition texts, owned message memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/dynamic.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace dyntest {

// ("pkg/Name", definition text) pairs.
using Defs = std::vector<std::pair<std::string, std::string>>;

// Splits a "pkg/Name" reference at its first slash, so "geometry_msgs/Vector3" gives package
// "geometry_msgs" and name "Vector3"; any later slash stays in the name.
inline vlm::MsgId id_of(std::string_view s) {
  auto k = s.find('/');
  return {std::string(s.substr(0, k)), std::string(s.substr(k + 1))};
}

// Parses every definition text first, then resolves all pairs together so definitions can refer to
// one another; the first parse or resolve error is thrown as a runtime_error carrying the error
// text.
inline vlm::ir::Program program_of(const Defs& defs) {
  vlm::ast::MessagePairs pairs;
  for (const auto& [name, text] : defs) {
    auto spec = vlm::parser::parse_message(text);
    if (!spec) throw std::runtime_error(spec.error().text());
    pairs.emplace_back(id_of(name), std::move(*spec));
  }
  auto program = vlm::resolve::resolve(pairs);
  if (!program) throw std::runtime_error(program.error().text());
  return std::move(*program);
}

// The root must be one of the names in defs; the whole set is still resolved even if only part of
// it is reachable from the root.
inline vlm::DynamicType type_of(const Defs& defs, std::string_view root) {
  auto t = vlm::DynamicType::from_program(program_of(defs), id_of(root));
  if (!t) throw std::runtime_error(t.error().text());
  return std::move(*t);
}

// A single message "p/M" with the given text.
inline vlm::DynamicType type_of(std::string text) { return type_of({{"p/M", std::move(text)}}, "p/M"); }

// Message memory of a type, allocated and initialised with defaults; finalised and released at the end.
class Memory {
 public:
  // With init false the memory stays all zero, which the tests use to get null text records and
  // empty sequence records; a null allocation throws bad_alloc before init_default is tried.
  explicit Memory(const vlm::DynamicType& t, bool init = true) : t_(t), p_(static_cast<uint8_t*>(t.alloc_zeroed())) {
    if (!p_) throw std::bad_alloc();
    if (init && !t.init_default(p_)) throw std::runtime_error("init_default failed");
  }
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;
  // Finalises before releasing the memory, and does so whether or not init_default ran.
  ~Memory() {
    t_.fini(p_);
    vlm::DynamicType::dealloc(p_);
  }
  uint8_t* data() { return p_; }
  template <class T>
  T& at(size_t offset) {
    // The offset is a byte offset from the start of the message, normally taken from offset_of,
    // and T must match the field's layout there.
    return *reinterpret_cast<T*>(p_ + offset);
  }
  vlm::RosText& text(size_t offset) { return at<vlm::RosText>(offset); }
  vlm::RosSeq& seq(size_t offset) { return at<vlm::RosSeq>(offset); }

 private:
  // Held by reference, so the type must outlive this Memory.
  const vlm::DynamicType& t_;
  uint8_t* p_;
};

inline size_t offset_of(const vlm::DynamicType& t, std::string_view field) {
  auto o = t.field_offset(field);
  if (!o) throw std::runtime_error("no field " + std::string(field));
  return *o;
}

// Each int is narrowed modulo 256, so 255 stays 255, 256 becomes 0 and -1 becomes 255.
inline std::vector<uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(static_cast<uint8_t>(b));
  return out;
}

}  // namespace dyntest
