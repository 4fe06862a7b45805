// The MCAP reader on arbitrary bytes: open the whole input as a file and read it to the end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bag/mcap_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = vlm::bag::RawSampleReader::from_bytes(std::vector<uint8_t>(data, data + size));
  if (!reader) return 0;
  size_t samples = 0;
  while (true) {
    auto s = reader->next();
    if (!s || !*s) break;
    const auto& sample = **s;
    samples += sample.message.bytes.size() + sample.topic.size();
    if (auto text = reader->schema_text(sample.message.type_name)) samples += text->size();
  }
  // After the end (or an error) the reader stays at the end.
  auto again = reader->next();
  if (!again || *again) __builtin_trap();
  return samples == SIZE_MAX;
}
