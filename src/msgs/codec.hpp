// CDR codecs of the fixed message structures of velmora/msgs.h, and the CdrMsg layer used for DDS.
//
// Every structure T of the catalogue (msgs/catalog.hpp) gets, from its field table:
//
//   serialize_into(w, m)      append m to a cdr::Writer, SpanWriter or SizeCounter (payload only;
//                             alignment from the writer)
//   deserialize_from(r, m)    read m from a cdr::Reader into zero-filled memory; on failure m holds
//                             what was read so far and must be finalised
//   encode(m, little_endian)  complete CDR bytes: header 00 01 00 00 (or 00 00 00 00), then payload
//   encoded_size(m)           the exact length of those bytes; encode_to(m, out) writes them into out
//   decode(bytes, m)          complete CDR bytes (headers CDR/CDR2, either byte order) into m;
//                             m is overwritten only on success and is left untouched on failure
//   fini(m)                   release every owned string and sequence buffer (safe to repeat)
//   dds_type_name<T>()        "pkg::msg::dds_::Name_" (srv and action names by the name's suffix)
//
// Strings and sequences follow the run-time message memory rules: buffers from the C heap, a
// capacity of 0 means "not owned", an empty sequence has the data word equal to the element alignment.
// Helpers below build content from C++: ros_string_alloc, assign, str, seq_alloc, items.
//
// Msg<T> owns one structure (fini on destruction) and is the CdrMsg record used with DDS:
//
//   vlm::msgs::rmw_dds_common::ParticipantEntitiesInfo info;   // Msg<rmw_dds_common__ParticipantEntitiesInfo>
//   std::vector<uint8_t> bytes = info.encode();                 // header + payload, little-endian
//   auto back = decltype(info)::decode(bytes);                  // std::expected<Msg<T>, CodecError>
//   std::vector<uint8_t> body = Ser<decltype(info)>::body(info); // what a DDS writer sends after its header
//   auto r = Dec<decltype(info)>::decode(body, /*little_endian=*/true);   // what a DDS reader received
//
// Errors are values: cdr::CdrError for the byte-level functions, CodecError (a fixed per-type text,
// shown as "velmora codec: {}") for the CdrMsg layer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "msgs/catalog.hpp"
#include "types/cdr.hpp"

namespace vlm::msgs {

using cdr::CdrError;

// ---- Strings and sequences ----

// A new NUL-terminated copy of the bytes (capacity size + 1); {nullptr, 0, 0} if memory runs out.
RosString ros_string_alloc(std::string_view bytes);

// The bytes of a string; empty for a null data pointer.
inline std::string_view str(const RosString& s) { return s.data ? std::string_view(s.data, s.size) : std::string_view(); }

// Releases the string's buffer (if owned) and installs a copy of the bytes.
void assign(RosString& s, std::string_view bytes);

// The empty sequence: data word = element alignment, size 0, capacity 0.
template <Sequence S>
void seq_empty(S& s) {
  s.data = reinterpret_cast<ElementOf<S>*>(alignof(ElementOf<S>));
  s.size = 0;
  s.capacity = 0;
}

// The elements of a sequence as a span (empty when size is 0, whatever the data word).
template <Sequence S>
std::span<ElementOf<S>> items(S& s) {
  if (s.size == 0 || s.data == nullptr) return {};
  return {s.data, s.size};
}
template <Sequence S>
std::span<const ElementOf<S>> items(const S& s) {
  if (s.size == 0 || s.data == nullptr) return {};
  return {s.data, s.size};
}

template <class T>
void fini(T& m);

// Releases the sequence's contents and installs n zero-filled elements. False if memory runs out
// (the sequence is then empty).
template <Sequence S>
bool seq_alloc(S& s, size_t n) {
  fini(s);
  if (n == 0) return true;
  void* p = std::calloc(n, sizeof(ElementOf<S>));
  if (!p) return false;
  s.data = static_cast<ElementOf<S>*>(p);
  s.size = n;
  s.capacity = n;
  return true;
}

// Replaces a sequence of plain values with a copy of the given elements.
template <Sequence S>
  requires std::is_arithmetic_v<ElementOf<S>>
bool assign(S& s, std::span<const ElementOf<S>> values) {
  if (!seq_alloc(s, values.size())) return false;
  if (!values.empty()) std::memcpy(s.data, values.data(), values.size_bytes());
  return true;
}

// ---- Codec ----

template <size_t I, class W, class E>
void serialize_fields(W& w, const E& v);

template <class W, class E>
void serialize_into(W& w, const E& v) {
  if constexpr (std::is_same_v<E, bool>) {
    uint8_t b;
    std::memcpy(&b, &v, 1);
    w.write_u8(b != 0 ? 1 : 0);
  } else if constexpr (std::is_arithmetic_v<E>) {
    w.write(v);
  } else if constexpr (std::is_same_v<E, RosString>) {
    w.write_string(str(v));
  } else if constexpr (std::is_array_v<E>) {
    using X = std::remove_extent_t<E>;
    if constexpr (constexpr size_t u = uniform_size<X>(); u != 0) {
      w.write_array(v, sizeof(E) / u, u);
    } else {
      for (const X& x : v) serialize_into(w, x);
    }
  } else if constexpr (Message<E>) {
    serialize_fields<0>(w, v);
  } else {
    static_assert(Sequence<E>, "member type without a codec");
    using X = ElementOf<E>;
    auto xs = items(v);
    w.write_u32(static_cast<uint32_t>(xs.size()));
    if constexpr (constexpr size_t u = uniform_size<X>(); u != 0) {
      w.write_array(xs.data(), xs.size() * (sizeof(X) / u), u);
    } else {
      for (const X& x : xs) serialize_into(w, x);
    }
  }
}

// Fields from index I on; a run of fields of one uniform size is written as one array.
template <size_t I, class W, class E>
void serialize_fields(W& w, const E& v) {
  if constexpr (I < std::tuple_size_v<FieldsOf<E>>) {
    constexpr size_t j = run_end<E, I>();
    if constexpr (j > I) {
      constexpr size_t u = uniform_size<MemberOf<E, I>>();
      w.write_array(&(v.*std::get<I>(Desc<E>::fields).member), run_bytes<E, I, j>() / u, u);
      serialize_fields<j>(w, v);
    } else {
      serialize_into(w, v.*std::get<I>(Desc<E>::fields).member);
      serialize_fields<I + 1>(w, v);
    }
  }
}

template <size_t I, class E>
cdr::Result<void> deserialize_fields(cdr::Reader& r, E& v);

// memcpy with texts of up to 16 bytes copied inline by two overlapping loads and stores.
inline void copy_small(char* dst, const char* src, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, src, 8);
    std::memcpy(&b, src + n - 8, 8);
    std::memcpy(dst, &a, 8);
    std::memcpy(dst + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, src, 4);
    std::memcpy(&b, src + n - 4, 4);
    std::memcpy(dst, &a, 4);
    std::memcpy(dst + n - 4, &b, 4);
  } else {
    std::memcpy(dst, src, n);
  }
}

// Reads v from r. On failure v holds what was read so far (every string and sequence it holds is
// owned or null) and must be finalised; v must be zero-filled before.
template <class E>
cdr::Result<void> deserialize_from(cdr::Reader& r, E& v) {
  if constexpr (std::is_same_v<E, bool>) {
    auto b = r.read_bool();
    if (!b) return std::unexpected(b.error());
    v = *b;
    return {};
  } else if constexpr (std::is_arithmetic_v<E>) {
    auto x = r.read<E>();
    if (!x) return std::unexpected(x.error());
    v = *x;
    return {};
  } else if constexpr (std::is_same_v<E, RosString>) {
    auto s = r.read_string();
    if (!s) return std::unexpected(s.error());
    // The text and its terminator (checked by read_string) in one copy.
    auto* p = static_cast<char*>(std::malloc(s->size() + 1));
    // Out of memory has no CDR error of its own; the message cannot be decoded either way.
    if (!p) return std::unexpected(CdrError::end_of_buffer);
    copy_small(p, s->data(), s->size() + 1);
    v = RosString{p, s->size(), s->size() + 1};
    return {};
  } else if constexpr (std::is_array_v<E>) {
    using X = std::remove_extent_t<E>;
    if constexpr (constexpr size_t u = uniform_size<X>(); u != 0) {
      return r.read_values<u>(v, sizeof(E) / u);
    } else {
      for (X& x : v)
        if (auto e = deserialize_from(r, x); !e) return e;
      return {};
    }
  } else if constexpr (Message<E>) {
    return deserialize_fields<0>(r, v);
  } else {
    static_assert(Sequence<E>, "member type without a codec");
    using X = ElementOf<E>;
    auto n = r.read_u32();
    if (!n) return std::unexpected(n.error());
    if (*n > r.remaining()) return std::unexpected(CdrError::end_of_buffer);
    seq_empty(v);
    if (*n == 0) return {};
    constexpr size_t u = uniform_size<X>();
    // Plain elements: the whole run must fit before anything is allocated.
    if constexpr (u != 0)
      if (*n > r.remaining() / sizeof(X)) return std::unexpected(CdrError::end_of_buffer);
    void* p = std::malloc(size_t{*n} * sizeof(X));
    if (!p) return std::unexpected(CdrError::end_of_buffer);
    v.data = static_cast<X*>(p);
    v.capacity = *n;
    if constexpr (u != 0) {
      v.size = *n;
      return r.read_values<u>(v.data, v.size * (sizeof(X) / u));
    } else {
      // Each element is zero-filled just before it is read; size counts those, so that fini after
      // a failure releases exactly what was read.
      for (uint32_t i = 0; i < *n; ++i) {
        v.data[i] = X{};
        v.size = i + 1;
        if (auto e = deserialize_from(r, v.data[i]); !e) return e;
      }
      return {};
    }
  }
}

// Fields from index I on; a run of fields of one uniform size is read as one array.
template <size_t I, class E>
cdr::Result<void> deserialize_fields(cdr::Reader& r, E& v) {
  if constexpr (I == std::tuple_size_v<FieldsOf<E>>) {
    return {};
  } else {
    constexpr size_t j = run_end<E, I>();
    if constexpr (j > I) {
      constexpr size_t u = uniform_size<MemberOf<E, I>>();
      if (auto e = r.read_values<u>(&(v.*std::get<I>(Desc<E>::fields).member), run_bytes<E, I, j>() / u); !e) return e;
      return deserialize_fields<j>(r, v);
    } else {
      if (auto e = deserialize_from(r, v.*std::get<I>(Desc<E>::fields).member); !e) return e;
      return deserialize_fields<I + 1>(r, v);
    }
  }
}

template <class T>
void fini(T& m) {
  if constexpr (!needs_fini<T>()) {
    return;
  } else if constexpr (std::is_same_v<T, RosString>) {
    if (m.data && m.capacity != 0) std::free(m.data);
    m = RosString{nullptr, 0, 0};
  } else if constexpr (std::is_array_v<T>) {
    for (auto& x : m) fini(x);
  } else if constexpr (Message<T>) {
    std::apply([&](const auto&... f) { (fini(m.*(f.member)), ...); }, Desc<T>::fields);
  } else {
    static_assert(Sequence<T>);
    if constexpr (needs_fini<ElementOf<T>>())
      for (auto& x : items(m)) fini(x);
    if (m.capacity != 0) std::free(m.data);
    seq_empty(m);
  }
}

// The exact length of the complete CDR bytes of m (header and payload).
template <Message T>
size_t encoded_size(const T& m) {
  cdr::SizeCounter counter;
  serialize_into(counter, m);
  return counter.size();
}

// Writes the complete CDR bytes of m into out (at least encoded_size(m) bytes); returns the length,
// or 0 when out is too short (nothing is written past its end).
template <Message T>
size_t encode_to(const T& m, std::span<uint8_t> out, bool little_endian = true) {
  cdr::SpanWriter w(out, little_endian);
  serialize_into(w, m);
  return w.overflowed() ? 0 : w.size();
}

// The complete CDR bytes of m (header and payload): the size first, then one write.
template <Message T>
std::vector<uint8_t> encode(const T& m, bool little_endian = true) {
  std::vector<uint8_t> out(encoded_size(m));
  encode_to(m, out, little_endian);
  return out;
}

// Like encode, reusing the storage of `out`.
template <Message T>
void encode_into(const T& m, std::vector<uint8_t>& out, bool little_endian = true) {
  cdr::Writer w(std::move(out), little_endian);
  serialize_into(w, m);
  out = w.take();
}

// Decodes complete CDR bytes into out. Success overwrites out without releasing what it held;
// failure leaves it untouched.
template <Message T>
cdr::Result<void> decode(std::span<const uint8_t> bytes, T& out) {
  auto r = cdr::Reader::open(bytes);
  if (!r) return std::unexpected(r.error());
  T tmp{};
  if (auto e = deserialize_from(*r, tmp); !e) {
    fini(tmp);
    return e;
  }
  out = tmp;
  return {};
}

// "pkg::msg::dds_::Name_", with "srv" for names ending in _Request/_Response and "action" for the
// derived action names (_SendGoal_, _GetResult_, _Goal, _Result, _Feedback, _FeedbackMessage).
std::string dds_type_name(std::string_view package, std::string_view name);

template <Message T>
const std::string& dds_type_name() {
  static const std::string name = dds_type_name(Desc<T>::package, Desc<T>::name);
  return name;
}

// ---- CdrMsg layer ----

// A codec failure of a CdrMsg record: a fixed text naming what failed to decode.
struct CodecError {
  std::string_view text;
  std::string display() const { return "velmora codec: " + std::string(text); }
};

// The decode failure text of a record type: fixed texts for the records the services and the
// discovery information use, "pkg/Name decode failed" otherwise.
template <Message T>
inline constexpr std::string_view kDecodeErrorText{};
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__GetParameters_Request> = "get-parameters request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__SetParameters_Request> = "set-parameters request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__SetParametersAtomically_Request> =
    "set-parameters-atomically request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__GetParameterTypes_Request> =
    "get-parameter-types request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__DescribeParameters_Request> =
    "describe-parameters request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rcl_interfaces__ListParameters_Request> = "list-parameters request decode failed";
template <>
inline constexpr std::string_view kDecodeErrorText<rmw_dds_common__ParticipantEntitiesInfo> = "participant-entities-info decode failed";

template <Message T>
std::string_view decode_error_text() {
  if constexpr (!kDecodeErrorText<T>.empty()) {
    return kDecodeErrorText<T>;
  } else {
    static const std::string text = std::string(Desc<T>::package) + "/" + std::string(Desc<T>::name) + " decode failed";
    return text;
  }
}

// One owned fixed structure: zero-filled at construction, finalised on destruction, movable.
template <Message T>
class Msg {
 public:
  using Struct = T;

  Msg() : v_{} {}
  // Takes over the buffers of a filled structure.
  explicit Msg(const T& owned) : v_(owned) {}
  ~Msg() { fini(v_); }
  Msg(Msg&& o) noexcept : v_(o.v_) { o.v_ = T{}; }
  Msg& operator=(Msg&& o) noexcept {
    if (this != &o) {
      fini(v_);
      v_ = o.v_;
      o.v_ = T{};
    }
    return *this;
  }
  Msg(const Msg&) = delete;
  Msg& operator=(const Msg&) = delete;

  T& operator*() { return v_; }
  const T& operator*() const { return v_; }
  T* operator->() { return &v_; }
  const T* operator->() const { return &v_; }
  T* get() { return &v_; }
  const T* get() const { return &v_; }

  // Gives the structure and its buffers to the caller; this object is left empty.
  T release() {
    T out = v_;
    v_ = T{};
    return out;
  }

  static const std::string& dds_type_name() { return msgs::dds_type_name<T>(); }

  // Complete little-endian CDR bytes with the header 00 01 00 00.
  std::vector<uint8_t> encode() const { return msgs::encode(v_); }

  // Complete CDR bytes (either byte order, CDR or CDR2) into a new record.
  static std::expected<Msg, CodecError> decode(std::span<const uint8_t> bytes) {
    Msg out;
    if (!msgs::decode(bytes, out.v_)) return std::unexpected(CodecError{decode_error_text<T>()});
    return out;
  }

  // A deep copy (through the codec).
  Msg clone() const {
    Msg out;
    auto bytes = encode();
    (void)msgs::decode(bytes, out.v_);
    return out;
  }

 private:
  T v_;
};

// A record that can travel through DDS: a fixed DDS type name, complete little-endian CDR bytes,
// and decoding from complete CDR bytes.
template <class R>
concept CdrMsg = requires(const R& r, std::span<const uint8_t> b) {
  { R::dds_type_name() } -> std::convertible_to<std::string_view>;
  { r.encode() } -> std::same_as<std::vector<uint8_t>>;
  { R::decode(b) } -> std::same_as<std::expected<R, CodecError>>;
};

// Serializer adapter of a DDS writer: the encoded record without its 4-byte header (the writer
// puts CDR_LE in front).
template <CdrMsg R>
struct Ser {
  static std::vector<uint8_t> body(const R& r) {
    std::vector<uint8_t> bytes = r.encode();
    bytes.erase(bytes.begin(), bytes.begin() + 4);
    return bytes;
  }
};

// Decoder of a DDS reader: a received body and its representation (CDR little- or big-endian).
template <CdrMsg R>
struct Dec {
  static std::expected<R, CodecError> decode(std::span<const uint8_t> body, bool little_endian) {
    std::vector<uint8_t> bytes;
    bytes.reserve(body.size() + 4);
    bytes.insert(bytes.end(), {0x00, static_cast<uint8_t>(little_endian ? 0x01 : 0x00), 0x00, 0x00});
    bytes.insert(bytes.end(), body.begin(), body.end());
    return R::decode(bytes);
  }
};

// Marker naming the record type a DDS reader adapter decodes with Dec<R>.
template <CdrMsg R>
struct De {
  using Record = R;
  static const std::string& dds_type_name() { return R::dds_type_name(); }
  static std::expected<R, CodecError> decode(std::span<const uint8_t> body, bool little_endian) {
    return Dec<R>::decode(body, little_endian);
  }
};

// Record aliases by package: vlm::msgs::tf2_msgs::TFMessage is Msg<tf2_msgs__TFMessage>.
#define VLM_MSG_ALIAS_(PKG, NAME, ...) \
  namespace PKG {                      \
  using NAME = Msg<PKG##__##NAME>;     \
  }
VLM_FIXED_TYPES(VLM_MSG_ALIAS_)
#undef VLM_MSG_ALIAS_

}  // namespace vlm::msgs
