// The MCAP reader on arbitrary bytes: read the whole input as a file, then through the indexed and
// log-time-ordered reader with a selection, its bag info, and a recovery into a full-layout writer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"

namespace {

using namespace vlm::bag;

size_t drain(RawSampleReader& reader) {
  size_t seen = 0;
  RawSample s;
  while (true) {
    auto got = reader.next_into(s);
    if (!got || !*got) break;
    seen += s.message.bytes.size() + s.topic.size();
    if (auto text = reader.schema_text(s.message.type_name)) seen += text->size();
  }
  // After the end (or an error) the reader stays at the end.
  auto again = reader.next();
  if (!again || *again) __builtin_trap();
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  size_t seen = 0;
  if (auto reader = RawSampleReader::from_bytes(bytes)) seen += drain(*reader);

  // A selection taken from the input's last byte.
  ReadOptions options;
  uint8_t knob = size > 0 ? data[size - 1] : 0;
  options.log_time_order = knob & 1;
  if (knob & 2) options.topics = std::vector<std::string>{"/a", "/t"};
  if (knob & 4) options.start = knob;
  if (knob & 8) options.end = uint64_t{knob} << 4;
  if (auto reader = RawSampleReader::from_bytes(bytes, options)) {
    if (auto info = reader->info()) seen += info->message_count + info->topics.size();
    seen += drain(*reader);
  }

  if (auto reader = RawSampleReader::from_bytes(bytes)) {
    auto file = BufferedFile::create("/dev/null");
    if (!file) return 0;
    auto writer = McapWriter::build(std::move(*file), ChunkState(Compression::zstd, 4096), FullLayout{});
    if (!writer) return 0;
    if (auto kept = copy_samples(*reader, *writer)) seen += *kept;
    (void)writer->finish();
  }
  return seen == SIZE_MAX;
}
