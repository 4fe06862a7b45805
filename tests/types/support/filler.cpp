/*
 * Fills the memory of a dynamic type's message with pseudo-random values from a seeded generator.
 * message walks the field layouts and passes each element to element. element writes primitives
 * byte by byte, picks texts from the options and calls message again for nested types. Sequences
 * get calloc'd buffers, and their length drops to zero once depth passes 3, which ends the
 * recursion. Every draw comes from the one shared generator, so the order of calls fixes the
 * output for a given seed.
 */
#include "types/support/filler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "types/resolve.hpp"

namespace vlm::test {

void Filler::message(const MsgId& id, uint8_t* mem, int depth) {
  const auto& fields = t_.messages().at(id).fields;
  // Under json_exact, a message whose only declared field is the placeholder gets a zero byte
  // instead of random content.
  if (options_.json_exact && fields.size() == 1 && fields[0].name == resolve::kPlaceholderField) {
    mem[t_.message_layout(id)->fields[0].offset] = 0;
    return;
  }
  const auto& layouts = t_.message_layout(id)->fields;
  for (size_t i = 0; i < layouts.size(); ++i) {
    const auto& fl = layouts[i];
    uint8_t* at = mem + fl.offset;
    switch (fl.multiplicity) {
      case Multiplicity::scalar: element(fl, at, depth); break;
      case Multiplicity::array:
        for (size_t j = 0; j < fl.array_len; ++j) element(fl, at + j * fl.elem_size, depth);
        break;
      case Multiplicity::sequence: {
        // The length is 0 to 3 elements, or none once depth is above 3; for example, depth 2 and a
        // draw of 6 gives 6 % 4 = 2.
        size_t n = depth > 3 ? 0 : rng_() % 4;
        // Primitive sequences sometimes get up to 39 more elements, so a length of 2 can grow to 2
        // + 25 = 27.
        if (std::holds_alternative<ir::PrimKind>(fl.element) && rng_() % 3 == 0) n += rng_() % 40;
        // The declared field at the same position as the layout supplies the bound; only
        // json_exact cuts the length to it.
        if (const auto* seq = std::get_if<ir::Sequence>(&fields[i].type); options_.json_exact && seq && seq->bound)
          n = std::min(n, *seq->bound);
        auto* rec = reinterpret_cast<RosSeq*>(at);
        *rec = empty_seq(fl.elem_align);
        if (n == 0) break;
        // Elements of size zero get no allocation, and the element alignment itself is stored as
        // the data pointer.
        void* buf = fl.elem_size ? std::calloc(n, fl.elem_size) : reinterpret_cast<void*>(fl.elem_align);
        ASSERT_NE(buf, nullptr);
        *rec = {buf, n, n};
        // Sequence elements are filled one level deeper, so sequences nested inside them move
        // toward the depth cutoff.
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
      // Each byte of a non-bool primitive is drawn on its own, so any bit pattern can appear,
      // including NaNs and infinities.
      for (size_t b = 0; b < fl.elem_size; ++b) at[b] = static_cast<uint8_t>(rng_());
      if (options_.json_exact && *p == ir::PrimKind::Float32) {
        float f;
        std::memcpy(&f, at, 4);
        // Under json_exact, any NaN bit pattern becomes the one quiet NaN so the value comes back
        // unchanged through JSON.
        if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
        std::memcpy(at, &f, 4);
      } else if (options_.json_exact && *p == ir::PrimKind::Float64) {
        double d;
        std::memcpy(&d, at, 8);
        if (std::isnan(d)) d = std::numeric_limits<double>::quiet_NaN();
        std::memcpy(at, &d, 8);
      }
    }
  } else if (std::holds_alternative<ir::Text>(fl.element)) {
    ASSERT_FALSE(options_.texts.empty());
    const char* s = options_.texts[rng_() % options_.texts.size()];
    const auto& bound = std::get<ir::Text>(fl.element).bound;
    // Under json_exact, a text longer than its bound is replaced by the empty text.
    if (options_.json_exact && s && bound && std::strlen(s) > *bound) s = "";
    auto* rec = reinterpret_cast<RosText*>(at);
    // A null entry in the texts option gives a null record with size and capacity 0 instead of a
    // stored string.
    if (s == nullptr) *rec = {nullptr, 0, 0};
    else ASSERT_TRUE(store_ros_string(rec, s));
  } else {
    message(std::get<MsgId>(fl.element), at, depth + 1);
  }
}

}  // namespace vlm::test
