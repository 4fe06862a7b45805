// C functions for MCAP bags: a writer handle around McapWriter, a reader handle around
// RawSampleReader and its current sample.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"
#include "bag/type_names.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

struct BagWriterObject {
  static constexpr Kind kKind = Kind::bag_writer;

  explicit BagWriterObject(bag::McapWriter w) : writer(std::move(w)) {}
  BagWriterObject(const BagWriterObject&) = delete;
  BagWriterObject& operator=(const BagWriterObject&) = delete;
  // A writer that was never closed still gets its closing records.
  ~BagWriterObject() {
    if (writer) (void)writer->finish();
  }

  std::optional<bag::McapWriter> writer;  // absent once closed
  std::vector<uint8_t> scratch;           // encoding buffer reused between writes
};

struct BagReaderObject {
  static constexpr Kind kKind = Kind::bag_reader;

  explicit BagReaderObject(bag::RawSampleReader r) : reader(std::move(r)) {}

  bag::RawSampleReader reader;
  bag::RawSample sample;  // storage reused from sample to sample
  bool has_current = false;

  const bag::RawSample* current() const { return has_current ? &sample : nullptr; }
};

constexpr std::string_view kNoSample = "no current sample (call vlm_bag_next)";

}  // namespace

extern "C" {

uint64_t vlm_bag_open_write(const char* path, const char* compression) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_bag_open_write";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null path");
      return 0;
    }
    bag::Compression comp = bag::Compression::lz4;
    if (auto c = text_arg(compression)) {
      auto parsed = bag::parse_compression(*c);
      if (!parsed) {
        set_error(fn, parsed.error().text);
        return 0;
      }
      comp = *parsed;
    }
    std::string file_path(*p);
    auto file = bag::BufferedFile::create(file_path);
    if (!file) {
      set_error(fn, file_path + ": " + file.error().text);
      return 0;
    }
    auto writer = bag::McapWriter::build(std::move(*file), bag::ChunkState(comp, bag::kDefaultChunkThreshold));
    if (!writer) {
      set_error(fn, writer.error().text);
      return 0;
    }
    return make_handle<BagWriterObject>(std::nullopt, std::move(*writer));
  });
}

int32_t vlm_bag_write(uint64_t writer, const char* topic, int64_t time_ns, uint64_t msg) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_write";
    auto t = text_arg(topic);
    if (!t) {
      set_error(fn, "null topic");
      return kFailed;
    }
    auto p = pin<BagWriterObject>(writer, {msg}, fn);
    if (!p) return p.error();
    auto* w = p->entity_ref.get();
    if (!w->value.writer) {
      set_error(fn, "bag already closed");
      return kFailed;
    }
    MessageObject& message = p->message();
    bag::RawMsg raw{bag::bag_type_name(message.type), std::move(w->value.scratch)};
    if (auto r = message.type.encode_into(message.memory, raw.bytes); !r) {
      set_error(fn, "encode failed: " + r.error().text());
      w->value.scratch = std::move(raw.bytes);
      return kEncodeFailed;
    }
    auto r = w->value.writer->write(*t, time_ns, raw);
    w->value.scratch = std::move(raw.bytes);
    if (!r) {
      set_error(fn, r.error().text);
      return kFailed;
    }
    return kOk;
  });
}

int32_t vlm_bag_writer_close(uint64_t writer) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_writer_close";
    auto removed = remove<BagWriterObject>(writer);
    if (!removed) {
      report_handle_error(fn, removed.error());
      return handle_error_code(removed.error());
    }
    Ref<BagWriterObject> obj = std::move(*removed);
    std::optional<bag::McapWriter> w;
    {
      std::lock_guard lock(obj->mu);
      w.swap(obj->value.writer);
    }
    if (!w) return kOk;
    if (auto r = w->finish(); !r) {
      set_error(fn, r.error().text);
      return kFailed;
    }
    return kOk;  // dropping the writer writes out the buffer and closes the file
  });
}

uint64_t vlm_bag_open_read(const char* path) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_bag_open_read";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null path");
      return 0;
    }
    std::string file_path(*p);
    auto reader = bag::RawSampleReader::open(file_path);
    if (!reader) {
      set_error(fn, file_path + ": " + reader.error().text);
      return 0;
    }
    return make_handle<BagReaderObject>(std::nullopt, std::move(*reader));
  });
}

int32_t vlm_bag_next(uint64_t reader) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_next";
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return kFailed;
    std::lock_guard lock(r->mu);
    auto& obj = r->value;
    auto next = obj.reader.next_into(obj.sample);
    obj.has_current = next && *next;
    if (!next) {
      set_error(fn, next.error().text);
      return kDecodeFailed;
    }
    return obj.has_current ? kDelivered : kOk;
  });
}

int32_t vlm_bag_data(uint64_t reader, void* out, size_t size) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_data";
    if (out == nullptr) {
      set_error(fn, "null out pointer");
      return kFailed;
    }
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return kFailed;
    std::lock_guard lock(r->mu);
    if (!r->value.current()) {
      set_error(fn, kNoSample);
      return kFailed;
    }
    const auto& bytes = r->value.current()->message.bytes;
    size_t n = std::min(size, bytes.size());
    if (n > 0) std::memcpy(out, bytes.data(), n);
    return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
  });
}

int32_t vlm_bag_decode(uint64_t reader, uint64_t msg) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_decode";
    auto p = pin<BagReaderObject>(reader, {msg}, fn);
    if (!p) return p.error();
    auto* rd = p->entity_ref.get();
    if (!rd->value.current()) {
      set_error(fn, kNoSample);
      return kFailed;
    }
    const bag::RawSample& sample = *rd->value.current();
    MessageObject& message = p->message();
    if (bag::ros_type_to_dds_type(sample.message.type_name) != message.dds_name) {
      set_error(fn, "sample type " + sample.message.type_name + " does not match message type " + message.dds_name);
      return kTypeMismatch;
    }
    if (auto d = message.decode(sample.message.bytes); !d) {
      set_error(fn, "decode failed: " + d.error().text());
      return kDecodeFailed;
    }
    return kDelivered;
  });
}

char* vlm_bag_info_json(uint64_t reader) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_bag_info_json";
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return nullptr;
    std::lock_guard lock(r->mu);
    if (!r->value.current()) {
      set_error(fn, kNoSample);
      return nullptr;
    }
    const bag::RawSample& s = *r->value.current();
    std::string json = "{\"topic\":";
    json_escape(json, s.topic);
    json += ",\"type\":";
    json_escape(json, s.message.type_name);
    json += ",\"log_time\":" + std::to_string(s.log_time);
    json += ",\"publish_time\":" + std::to_string(s.publish_time);
    json += ",\"size\":" + std::to_string(s.message.bytes.size()) + "}";
    return return_text(json);
  });
}

char* vlm_bag_schema(uint64_t reader, const char* type_name) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_bag_schema";
    auto name = text_arg(type_name);
    if (!name) {
      set_error(fn, "null type");
      return nullptr;
    }
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return nullptr;
    std::lock_guard lock(r->mu);
    auto text = r->value.reader.schema_text(*name);
    if (!text) {
      set_error(fn, "no schema for '" + std::string(*name) + "'");
      return nullptr;
    }
    return return_text(*text);  // null, error text unchanged, when the text holds a NUL
  });
}

int32_t vlm_bag_reader_free(uint64_t reader) {
  return guard([&] { return free_handle<BagReaderObject>(reader, "vlm_bag_reader_free"); });
}

}  // extern "C"
