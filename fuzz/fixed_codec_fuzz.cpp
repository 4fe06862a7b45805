// libFuzzer target: the codecs of the fixed message structures (velmora/msgs.h). The first input
// byte picks the structure, the rest is complete CDR (header and payload). A failed decode must
// leave the output untouched; a successful one must encode, in either byte order, to bytes that
// decode and encode again to the same little-endian bytes. Every outcome must finalise without leaks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

#include "msgs/codec.hpp"

namespace {

using namespace vlm::msgs;

void check(bool ok) {
  if (!ok) std::abort();
}

// Complete bytes -> T -> little-endian bytes, or nothing.
template <class T>
bool reencode(std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
  T m{};
  if (!decode(bytes, m)) return false;
  out = encode(m);
  fini(m);
  return true;
}

template <class T>
void round_trip(std::span<const uint8_t> bytes) {
  // Memory holding something else: a failed decode leaves it as it was.
  alignas(T) unsigned char before[sizeof(T)];
  std::memset(before, 0xA5, sizeof(T));
  T m;
  std::memcpy(&m, before, sizeof(T));
  if (!decode(bytes, m)) {
    check(std::memcmp(&m, before, sizeof(T)) == 0);
    return;
  }
  const std::vector<uint8_t> first = encode(m);
  const std::vector<uint8_t> big = encode(m, /*little_endian=*/false);
  fini(m);
  fini(m);  // safe to repeat

  std::vector<uint8_t> again;
  check(reencode<T>(first, again) && again == first);
  check(reencode<T>(big, again) && again == first);
  // Through the record layer DDS readers use: the body after the header, in its byte order.
  auto rec = Dec<Msg<T>>::decode(std::span(big).subspan(4), /*little_endian=*/false);
  check(rec.has_value() && rec->encode() == first && rec->clone().encode() == first);
}

#define VLM_ENTRY_(PKG, NAME, ...) &round_trip<PKG##__##NAME>,
constexpr void (*kCodecs[])(std::span<const uint8_t>) = {VLM_FIXED_TYPES(VLM_ENTRY_)};
#undef VLM_ENTRY_

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kCodecs[data[0] % std::size(kCodecs)](std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}
