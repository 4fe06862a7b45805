// Fills any fixed message structure with deterministic, non-trivial content through its field table:
// every primitive a distinct value, every string a distinct text with a non-ASCII letter, every
// sequence one to three elements.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "msgs/codec.hpp"

namespace vlm::msgs::fixture {

class Filler {
 public:
  explicit Filler(uint32_t seed = 1) : n_(seed) {}

  template <class E>
  void fill(E& v) {
    ++n_;
    if constexpr (std::is_same_v<E, bool>) {
      v = (n_ % 2) != 0;
    } else if constexpr (std::is_floating_point_v<E>) {
      v = static_cast<E>(n_) * E(1.25) + E(0.5);
    } else if constexpr (std::is_signed_v<E> && std::is_integral_v<E>) {
      v = static_cast<E>(-static_cast<int64_t>(n_ * 37 + 3));
    } else if constexpr (std::is_integral_v<E>) {
      v = static_cast<E>(n_ * 41 + 7);
    } else if constexpr (std::is_same_v<E, RosString>) {
      assign(v, "t" + std::to_string(n_) + "-\xc3\xa9");
    } else if constexpr (std::is_array_v<E>) {
      for (auto& x : v) fill(x);
    } else if constexpr (Message<E>) {
      std::apply([&](const auto&... f) { (fill(v.*(f.member)), ...); }, Desc<E>::fields);
    } else {
      static_assert(Sequence<E>);
      seq_alloc(v, 1 + n_ % 3);
      for (auto& x : items(v)) fill(x);
    }
  }

 private:
  uint32_t n_;
};

template <class T>
Msg<T> filled(uint32_t seed = 1) {
  Msg<T> m;
  Filler(seed).fill(*m);
  return m;
}

}  // namespace vlm::msgs::fixture
