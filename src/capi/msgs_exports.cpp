// The velmora_ type-support exports of the fixed message types: three functions per catalogue entry.
#include <cstdlib>
#include <cstring>

#include "capi/error.hpp"
#include "msgs/codec.hpp"
#include "velmora/msgs.h"

namespace {

// Returns an owned buffer whose length and capacity both equal the exact encoded size. A null
// message gives an empty buffer with capacity 0.
template <class T>
velmora_buf serialize(const T* msg, uint8_t big_endian) {
  if (!msg) return velmora_buf{nullptr, 0, 0};
  return vlm::capi::guard([&] {
    // The exact size first, then one write into one allocation.
    const size_t size = vlm::msgs::encoded_size(*msg);
    auto* p = static_cast<uint8_t*>(std::malloc(size));
    if (!p) return velmora_buf{nullptr, 0, 0};
    (void)vlm::msgs::encode_to(*msg, std::span<uint8_t>(p, size), big_endian == 0);
    return velmora_buf{p, size, size};
  });
}

template <class T>
int32_t deserialize(const uint8_t* data, size_t len, T* msg) {
  // A null input or a null output message yields -1, the same status as a failed decode, and
  // nothing is written.
  if (!data || !msg) return -1;
  return vlm::capi::guard([&] { return vlm::msgs::decode(std::span<const uint8_t>(data, len), *msg) ? 0 : -1; });
}

template <class T>
void fini(T* msg) {
  if (!msg) return;
  vlm::capi::guard([&] { vlm::msgs::fini(*msg); });
}

}  // namespace

extern "C" {

void velmora_buf_free(velmora_buf buf) {
  // A buffer with zero capacity owns no memory and is skipped, for example the empty one returned
  // for a null message.
  if (buf.data && buf.capacity != 0) std::free(buf.data);
}

// Each catalogue entry expands to serialize, deserialize and fini exports named after its package
// and type, and each one forwards to the templates above.
#define VLM_EXPORT_(PKG, NAME, ...)                                                                    \
  velmora_buf velmora_##PKG##__##NAME##_serialize(const PKG##__##NAME* msg, uint8_t big_endian) {      \
    return serialize(msg, big_endian);                                                                 \
  }                                                                                                    \
  int32_t velmora_##PKG##__##NAME##_deserialize(const uint8_t* data, size_t len, PKG##__##NAME* msg) { \
    return deserialize(data, len, msg);                                                                \
  }                                                                                                    \
  void velmora_##PKG##__##NAME##_fini(PKG##__##NAME* msg) { fini(msg); }

VLM_FIXED_TYPES(VLM_EXPORT_)

}  // extern "C"
