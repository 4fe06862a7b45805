#include "types/support/filler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vlm::test {

void Filler::message(const MsgId& id, uint8_t* mem, int depth) {
  for (const auto& fl : t_.message_layout(id)->fields) {
    uint8_t* at = mem + fl.offset;
    switch (fl.multiplicity) {
      case Multiplicity::scalar: element(fl, at, depth); break;
      case Multiplicity::array:
        for (size_t j = 0; j < fl.array_len; ++j) element(fl, at + j * fl.elem_size, depth);
        break;
      case Multiplicity::sequence: {
        size_t n = depth > 3 ? 0 : rng_() % 4;
        if (std::holds_alternative<ir::PrimKind>(fl.element) && rng_() % 3 == 0) n += rng_() % 40;
        auto* rec = reinterpret_cast<RosSeq*>(at);
        *rec = empty_seq(fl.elem_align);
        if (n == 0) break;
        void* buf = fl.elem_size ? std::calloc(n, fl.elem_size) : reinterpret_cast<void*>(fl.elem_align);
        ASSERT_NE(buf, nullptr);
        *rec = {buf, n, n};
        for (size_t j = 0; j < n; ++j) element(fl, static_cast<uint8_t*>(buf) + j * fl.elem_size, depth + 1);
        break;
      }
    }
  }
}

void Filler::element(const FieldLayout& fl, uint8_t* at, int depth) {
  if (const auto* p = std::get_if<ir::PrimKind>(&fl.element)) {
    if (*p == ir::PrimKind::Bool) {
      *at = static_cast<uint8_t>(rng_() % options_.bool_values);
    } else {
      for (size_t b = 0; b < fl.elem_size; ++b) at[b] = static_cast<uint8_t>(rng_());
    }
  } else if (std::holds_alternative<ir::Text>(fl.element)) {
    ASSERT_FALSE(options_.texts.empty());
    const char* s = options_.texts[rng_() % options_.texts.size()];
    auto* rec = reinterpret_cast<RosText*>(at);
    if (s == nullptr) *rec = {nullptr, 0, 0};
    else ASSERT_TRUE(store_ros_string(rec, s));
  } else {
    message(std::get<MsgId>(fl.element), at, depth + 1);
  }
}

}  // namespace vlm::test
