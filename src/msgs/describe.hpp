// Field tables of the fixed message structures of velmora/msgs.h.
//
// A type is described once, by the list of its member names in order:
//
//   VLM_DESCRIBE(geometry_msgs, Point, x, y, z)
//
// Everything else (CDR codec, fini, exports, DDS type name) follows from the members' C types:
// arithmetic members are primitives, RosString a text, T[N] a fixed array, a {data, size, capacity}
// record a sequence, and a described structure a nested message.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "velmora/msgs.h"

namespace vlm::msgs {

template <class Owner, class Member>
struct Field {
  using member_type = Member;
  Member Owner::*member;
  std::string_view name;
};

template <class Owner, class Member>
Field(Member Owner::*, std::string_view) -> Field<Owner, Member>;

// Specialised by VLM_DESCRIBE: package, name and the field tuple of one structure.
template <class T>
struct Desc;

template <class T>
concept Message = requires { Desc<T>::fields; };

template <class S>
concept Sequence = std::is_class_v<S> && !std::is_same_v<S, RosString> && !Message<S> && requires(S s) {
  { s.data } -> std::convertible_to<const void*>;
  { s.size } -> std::convertible_to<size_t>;
  { s.capacity } -> std::convertible_to<size_t>;
};

template <Sequence S>
using ElementOf = std::remove_pointer_t<decltype(S::data)>;

// Plain values copied as bytes (bool is handled on its own: it is normalised to 0 or 1).
template <class E>
inline constexpr bool kPlain = std::is_arithmetic_v<E> && !std::is_same_v<E, bool>;

// Whether fini has anything to release in a value of type E.
template <class E>
constexpr bool needs_fini();

template <class Tuple>
struct AnyNeedsFini;

template <class... F>
struct AnyNeedsFini<std::tuple<F...>> {
  static constexpr bool value = (needs_fini<typename F::member_type>() || ...);
};

template <class E>
constexpr bool needs_fini() {
  if constexpr (std::is_same_v<E, RosString> || Sequence<E>) return true;
  else if constexpr (std::is_array_v<E>) return needs_fini<std::remove_extent_t<E>>();
  else if constexpr (Message<E>) return AnyNeedsFini<std::remove_cv_t<decltype(Desc<E>::fields)>>::value;
  else return false;
}

// The size of every value when a value of type E is nothing but plain values of one size (nested
// messages and fixed arrays of them included), 0 otherwise: its memory is then sizeof(E) / size such
// values without padding, and its CDR form the same values in a row (no padding between values of
// one size, whatever the alignment rule).
template <class E>
constexpr size_t uniform_size();

template <class Tuple>
struct UniformSize;

template <class F0, class... F>
struct UniformSize<std::tuple<F0, F...>> {
  static constexpr size_t s = uniform_size<typename F0::member_type>();
  static constexpr size_t value = ((uniform_size<typename F::member_type>() == s) && ...) ? s : 0;
};

template <class E>
constexpr size_t uniform_size() {
  if constexpr (kPlain<E>) return sizeof(E);
  else if constexpr (std::is_array_v<E>) return uniform_size<std::remove_extent_t<E>>();
  else if constexpr (Message<E>) return UniformSize<std::remove_cv_t<decltype(Desc<E>::fields)>>::value;
  else return 0;
}

template <class E>
using FieldsOf = std::remove_cv_t<decltype(Desc<E>::fields)>;

template <class E, size_t I>
using MemberOf = typename std::tuple_element_t<I, FieldsOf<E>>::member_type;

// One past the last field of the run starting at field I whose members share the uniform size
// uniform_size<MemberOf<E, I>>() (I itself when that is 0). Such members follow each other in memory
// without padding (each is aligned to that size and a whole multiple of it long).
template <class E, size_t I, size_t S = uniform_size<MemberOf<E, I>>()>
constexpr size_t run_end() {
  if constexpr (S == 0) return I;
  else if constexpr (I + 1 == std::tuple_size_v<FieldsOf<E>>) return I + 1;
  else if constexpr (uniform_size<MemberOf<E, I + 1>>() != S) return I + 1;
  else return run_end<E, I + 1, S>();
}

// The bytes of fields [I, J).
template <class E, size_t I, size_t J>
constexpr size_t run_bytes() {
  if constexpr (I == J) return 0;
  else {
    static_assert(alignof(MemberOf<E, I>) == uniform_size<MemberOf<E, I>>());
    return sizeof(MemberOf<E, I>) + run_bytes<E, I + 1, J>();
  }
}

}  // namespace vlm::msgs

#define VLM_FIELD_(name) ::vlm::msgs::Field{&Self::name, #name}
#define VLM_FE_1(m, a) m(a)
#define VLM_FE_2(m, a, ...) m(a), VLM_FE_1(m, __VA_ARGS__)
#define VLM_FE_3(m, a, ...) m(a), VLM_FE_2(m, __VA_ARGS__)
#define VLM_FE_4(m, a, ...) m(a), VLM_FE_3(m, __VA_ARGS__)
#define VLM_FE_5(m, a, ...) m(a), VLM_FE_4(m, __VA_ARGS__)
#define VLM_FE_6(m, a, ...) m(a), VLM_FE_5(m, __VA_ARGS__)
#define VLM_FE_7(m, a, ...) m(a), VLM_FE_6(m, __VA_ARGS__)
#define VLM_FE_8(m, a, ...) m(a), VLM_FE_7(m, __VA_ARGS__)
#define VLM_FE_9(m, a, ...) m(a), VLM_FE_8(m, __VA_ARGS__)
#define VLM_FE_10(m, a, ...) m(a), VLM_FE_9(m, __VA_ARGS__)
#define VLM_FE_11(m, a, ...) m(a), VLM_FE_10(m, __VA_ARGS__)
#define VLM_FE_12(m, a, ...) m(a), VLM_FE_11(m, __VA_ARGS__)
#define VLM_FE_PICK_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, N, ...) N
#define VLM_FOR_EACH_(m, ...)                                                                                  \
  VLM_FE_PICK_(__VA_ARGS__, VLM_FE_12, VLM_FE_11, VLM_FE_10, VLM_FE_9, VLM_FE_8, VLM_FE_7, VLM_FE_6, VLM_FE_5, \
               VLM_FE_4, VLM_FE_3, VLM_FE_2, VLM_FE_1)                                                         \
  (m, __VA_ARGS__)

// Describes the structure PKG__NAME of velmora/msgs.h by its member names in definition order.
#define VLM_DESCRIBE(PKG, NAME, ...)                                                    \
  template <>                                                                           \
  struct vlm::msgs::Desc<PKG##__##NAME> {                                               \
    using Self = PKG##__##NAME;                                                         \
    static constexpr std::string_view package = #PKG;                                   \
    static constexpr std::string_view name = #NAME;                                     \
    static constexpr auto fields = std::make_tuple(VLM_FOR_EACH_(VLM_FIELD_, __VA_ARGS__)); \
  };
