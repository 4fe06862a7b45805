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

// Whether a value of type E is nothing but doubles (a message of doubles, nested or in fixed arrays):
// its memory is then sizeof(E) / 8 doubles without padding, and its CDR form that many doubles in a row.
template <class E>
constexpr bool all_doubles();

template <class Tuple>
struct AllDoubles;

template <class... F>
struct AllDoubles<std::tuple<F...>> {
  static constexpr bool value = (all_doubles<typename F::member_type>() && ...);
};

template <class E>
constexpr bool all_doubles() {
  if constexpr (std::is_same_v<E, double>) return true;
  else if constexpr (std::is_array_v<E>) return all_doubles<std::remove_extent_t<E>>();
  else if constexpr (Message<E>) return AllDoubles<std::remove_cv_t<decltype(Desc<E>::fields)>>::value;
  else return false;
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
