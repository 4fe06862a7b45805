// C functions for MCAP bags: a writer handle around McapWriter, a reader handle around
// RawSampleReader and its current sample.
#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <expected>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "bag/mcap_reader.hpp"
#include "bag/mcap_writer.hpp"
#include "bag/type_names.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "types/definition.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// Payload of a bag writer handle: the open McapWriter, a reusable encoding buffer and whether
// schema texts are written.
struct BagWriterObject {
  static constexpr Kind kKind = Kind::bag_writer;

  // full_layout is true only for writers opened by vlm_bag_open_write_with.
  explicit BagWriterObject(bag::McapWriter w, bool full_layout = false)
      : writer(std::move(w)), full(full_layout) {}
  BagWriterObject(const BagWriterObject&) = delete;
  BagWriterObject& operator=(const BagWriterObject&) = delete;
  // A writer that was never closed still gets its closing records.
  ~BagWriterObject() {
    // finish's result is discarded because a destructor cannot report it. After
    // vlm_bag_writer_close the optional is already empty, so finish never runs twice.
    if (writer) (void)writer->finish();
  }

  std::optional<bag::McapWriter> writer;  // absent once closed
  std::vector<uint8_t> scratch;           // encoding buffer reused between writes
  bool full = false;                      // writes schema texts
};

// Payload of a bag reader handle: the reader, the storage of the last sample read and the flags
// that decide what the other reader functions see.
struct BagReaderObject {
  static constexpr Kind kKind = Kind::bag_reader;

  explicit BagReaderObject(bag::RawSampleReader r) : reader(std::move(r)) {}

  bag::RawSampleReader reader;
  bag::RawSample sample;  // storage reused from sample to sample
  bool has_current = false;
  bool started = false;  // vlm_bag_next was called

  // Null before the first vlm_bag_next, after the end is reached and after a failed read.
  const bag::RawSample* current() const { return has_current ? &sample : nullptr; }
};

constexpr std::string_view kNoSample = "no current sample (call vlm_bag_next)";

// The schema record of a message type for the full layout: its complete definition in the format
// it was loaded from, or an empty ros2msg schema when it has no text.
bag::SchemaText schema_of(const DynamicType& type) {
  // The format comes from where the type was loaded from. If either step yields nothing, the
  // record falls back to an empty ros2msg text.
  if (auto format = source_format(type)) {
    if (auto text = complete_definition(type, *format))
      return {std::string(definition_format_name(*format)), std::move(*text)};
  }
  return {"ros2msg", ""};
}

// Parses an options object; null text gives an empty object. The error is the text to report.
std::expected<rapidjson::Document, std::string> parse_options(const char* options_json) {
  // A null text gives an empty object, so every option keeps its default.
  rapidjson::Document doc;
  if (options_json == nullptr) {
    doc.SetObject();
    return doc;
  }
  auto text = text_arg(options_json);
  // A non-null text that text_arg rejects is reported as not UTF-8.
  if (!text) return std::unexpected("options are not UTF-8");
  doc.Parse(text->data(), text->size());
  // Valid JSON that is not an object, such as "[]" or "3", is rejected the same way as a parse
  // error.
  if (doc.HasParseError() || !doc.IsObject()) return std::unexpected("options are not a JSON object");
  return doc;
}

// Writer options: compression, zstd_level, chunk_size, index, crc.
struct WriteOptions {
  // In this options path the compression defaults to zstd, while vlm_bag_open_write defaults to
  // lz4.
  bag::ChunkState chunk{bag::Compression::zstd};
  bag::FullLayout layout;
};

// Fills WriteOptions from the object's members in order. Any unknown key or bad value fails the
// whole call, and a key given twice is applied twice, so the later value wins.
std::expected<WriteOptions, std::string> write_options(const rapidjson::Document& doc) {
  WriteOptions o;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    std::string_view key(it->name.GetString(), it->name.GetStringLength());
    const auto& v = it->value;
    if (key == "compression") {
      // A non-string value becomes "?", which matches no choice and falls to the error branch.
      std::string_view c = v.IsString() ? std::string_view(v.GetString(), v.GetStringLength()) : "?";
      if (c == "zstd") {
        o.chunk.compression = bag::Compression::zstd;
      } else if (c == "lz4") {
        o.chunk.compression = bag::Compression::lz4;
      } else if (c == "none") {
        o.chunk.compression = bag::Compression::none;
      } else {
        return std::unexpected("compression must be \"zstd\", \"lz4\" or \"none\"");
      }
    } else if (key == "zstd_level") {
      // A fractional value such as 3.5 is not IsInt and is rejected, as are 0 and 23.
      if (!v.IsInt() || v.GetInt() < 1 || v.GetInt() > 22) return std::unexpected("zstd_level must be 1..22");
      o.chunk.zstd_level = v.GetInt();
    } else if (key == "chunk_size") {
      // Zero is rejected, and the upper bound is bag::kMaxChunkSize.
      if (!v.IsUint64() || v.GetUint64() == 0 || v.GetUint64() > bag::kMaxChunkSize)
        return std::unexpected("chunk_size must be 1..4294967296");
      o.chunk.threshold = v.GetUint64();
    } else if (key == "index" || key == "crc") {
      if (!v.IsBool()) return std::unexpected(std::string(key) + " must be true or false");
      (key == "index" ? o.layout.index : o.layout.crc) = v.GetBool();
    } else {
      return std::unexpected("unknown option '" + std::string(key) + "'");
    }
  }
  return o;
}

// Fills bag::ReadOptions the same way: unknown keys and bad values fail, and later duplicates win.
std::expected<bag::ReadOptions, std::string> read_options(const rapidjson::Document& doc) {
  bag::ReadOptions o;
  for (auto it = doc.MemberBegin(); it != doc.MemberEnd(); ++it) {
    std::string_view key(it->name.GetString(), it->name.GetStringLength());
    const auto& v = it->value;
    if (key == "topics") {
      if (!v.IsArray()) return std::unexpected("topics must be a list of texts");
      // An empty list still sets topics, which differs from leaving the key out.
      o.topics.emplace();
      for (const auto& t : v.GetArray()) {
        if (!t.IsString()) return std::unexpected("topics must be a list of texts");
        o.topics->emplace_back(t.GetString(), t.GetStringLength());
      }
    } else if (key == "start_ns" || key == "end_ns") {
      // Values above the int64 range fail IsInt64 and are rejected along with negative ones.
      if (!v.IsInt64() || v.GetInt64() < 0) return std::unexpected(std::string(key) + " must be a time >= 0");
      (key == "start_ns" ? o.start : o.end) = static_cast<uint64_t>(v.GetInt64());
    } else if (key == "order") {
      std::string_view order = v.IsString() ? std::string_view(v.GetString(), v.GetStringLength()) : "?";
      if (order != "file" && order != "log_time") return std::unexpected("order must be \"file\" or \"log_time\"");
      o.log_time_order = order == "log_time";
    } else {
      return std::unexpected("unknown option '" + std::string(key) + "'");
    }
  }
  return o;
}

// A full-layout writer on a new file.
std::expected<bag::McapWriter, std::string> open_full(const std::string& path, const WriteOptions& o) {
  auto file = bag::BufferedFile::create(path);
  if (!file) return std::unexpected(path + ": " + file.error().text);
  auto writer = bag::McapWriter::build(std::move(*file), o.chunk, o.layout);
  if (!writer) return std::unexpected(writer.error().text);
  return std::move(*writer);
}

// Builds the summary JSON by hand: texts go through json_escape and numbers through
// std::to_string, so no JSON library is needed on this path.
std::string info_json(const bag::BagInfo& info) {
  std::string json = "{\"summary\":";
  json += info.from_summary ? "true" : "false";
  json += ",\"message_count\":" + std::to_string(info.message_count);
  json += ",\"start_ns\":" + std::to_string(info.start);
  json += ",\"end_ns\":" + std::to_string(info.end);
  json += ",\"chunk_count\":" + std::to_string(info.chunk_count);
  json += ",\"compression\":[";
  for (size_t i = 0; i < info.compressions.size(); ++i) {
    if (i > 0) json += ',';
    json_escape(json, info.compressions[i]);
  }
  json += "],\"topics\":[";
  for (size_t i = 0; i < info.topics.size(); ++i) {
    const auto& t = info.topics[i];
    json += i > 0 ? ",{\"topic\":" : "{\"topic\":";
    json_escape(json, t.topic);
    json += ",\"type\":";
    json_escape(json, t.type);
    json += ",\"encoding\":";
    json_escape(json, t.message_encoding);
    json += ",\"count\":" + std::to_string(t.count) + "}";
  }
  json += "]}";
  return json;
}

}  // namespace

extern "C" {

// Opens a writer without schema texts (full stays false) using the default chunk threshold. A null
// compression text means lz4; a non-null one must parse or the call returns 0.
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
    // std::nullopt gives the handle no parent.
    return make_handle<BagWriterObject>(std::nullopt, std::move(*writer));
  });
}

// Encodes the message, names its type in bag form, attaches a schema on the first write of that
// type in full layout, and writes one record. It returns kOk, kEncodeFailed or kFailed, or a pin
// code.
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
    // A writer emptied by vlm_bag_writer_close is reported as closed instead of being used.
    if (!w->value.writer) {
      set_error(fn, "bag already closed");
      return kFailed;
    }
    MessageObject& message = p->message();
    // The scratch buffer is moved into the record so its capacity is reused, and it must be moved
    // back on every path below.
    bag::RawMsg raw{bag::bag_type_name(message.type), std::move(w->value.scratch)};
    if (auto r = message.type.encode_into(message.memory, raw.bytes); !r) {
      set_error(fn, "encode failed: " + r.error().text());
      // On an encode failure the buffer is returned before leaving, so the next write still reuses
      // it.
      w->value.scratch = std::move(raw.bytes);
      return kEncodeFailed;
    }
    std::optional<bag::SchemaText> schema;
    // has_schema is checked per type name, so a schema text is built only for the first message of
    // each type.
    if (w->value.full && !w->value.writer->has_schema(raw.type_name)) schema = schema_of(message.type);
    auto r = w->value.writer->write(*t, time_ns, raw, schema ? &*schema : nullptr);
    // The buffer is restored before the write result is checked, so a failed write keeps it too.
    w->value.scratch = std::move(raw.bytes);
    if (!r) {
      set_error(fn, r.error().text);
      return kFailed;
    }
    return kOk;
  });
}

// Removes the handle first, so later lookups fail and a second close reports a handle error. It
// then takes the writer out under the mutex and finishes it outside the lock. A writer already
// emptied returns kOk.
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

// Opens the bag with default read options and no parent handle; failures report the path with the
// reader's error.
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

// Returns kDelivered when a sample was read into the reused storage, kOk at the end of the bag and
// kDecodeFailed on a read error. started is set even on failure, so vlm_bag_info_json switches to
// per-sample answers after any call.
int32_t vlm_bag_next(uint64_t reader) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_next";
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return kFailed;
    std::lock_guard lock(r->mu);
    auto& obj = r->value;
    obj.started = true;
    auto next = obj.reader.next_into(obj.sample);
    // has_current is false both at the end and after an error, so data, decode and type calls then
    // report kNoSample.
    obj.has_current = next && *next;
    if (!next) {
      set_error(fn, next.error().text);
      return kDecodeFailed;
    }
    return obj.has_current ? kDelivered : kOk;
  });
}

// Copies up to size bytes of the current sample's CDR bytes and returns how many were copied, not
// the full length. For example, a 100-byte sample with size 64 copies 64 bytes and returns 64, and
// size 0 copies nothing and returns 0. The full length is the size field of vlm_bag_info_json.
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
    // The count is capped at INT32_MAX so that it fits the return type.
    return static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
  });
}

// Decodes the current sample into the message after checking types. For example, a sample named
// pkg/msg/Foo maps to pkg::msg::dds_::Foo_ and must equal the message's dds_name; names not in
// that form are compared unchanged.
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

// Before the first vlm_bag_next this returns the bag summary. After it, this returns the current
// sample's topic, type, times and byte size, and it fails with kNoSample once the end has been
// reached.
char* vlm_bag_info_json(uint64_t reader) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_bag_info_json";
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return nullptr;
    std::lock_guard lock(r->mu);
    if (!r->value.started) {
      auto info = r->value.reader.info();
      if (!info) {
        set_error(fn, info.error().text);
        return nullptr;
      }
      return return_text(info_json(*info));
    }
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

// Returns the schema text the reader holds for a bag type name, or null with an error when it has
// none.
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

// Opens a full-layout writer, so schema texts are written, with compression defaulting to zstd and
// the other settings taken from options_json.
uint64_t vlm_bag_open_write_with(const char* path, const char* options_json) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_bag_open_write_with";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null path");
      return 0;
    }
    auto doc = parse_options(options_json);
    if (!doc) {
      set_error(fn, doc.error());
      return 0;
    }
    auto options = write_options(*doc);
    if (!options) {
      set_error(fn, options.error());
      return 0;
    }
    auto writer = open_full(std::string(*p), *options);
    if (!writer) {
      set_error(fn, writer.error());
      return 0;
    }
    return make_handle<BagWriterObject>(std::nullopt, std::move(*writer), true);
  });
}

// Like vlm_bag_open_read, but with topic, time range and order options.
uint64_t vlm_bag_open_read_with(const char* path, const char* options_json) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_bag_open_read_with";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null path");
      return 0;
    }
    auto doc = parse_options(options_json);
    if (!doc) {
      set_error(fn, doc.error());
      return 0;
    }
    auto options = read_options(*doc);
    if (!options) {
      set_error(fn, options.error());
      return 0;
    }
    std::string file_path(*p);
    auto reader = bag::RawSampleReader::open(file_path, std::move(*options));
    if (!reader) {
      set_error(fn, file_path + ": " + reader.error().text);
      return 0;
    }
    return make_handle<BagReaderObject>(std::nullopt, std::move(*reader));
  });
}

// Copies every sample the reader can still deliver from a damaged bag into a new full-layout bag.
// It returns the number of messages kept, or kFailed.
int32_t vlm_bag_recover(const char* damaged_path, const char* out_path, const char* options_json) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_bag_recover";
    auto in = text_arg(damaged_path);
    auto out = text_arg(out_path);
    if (!in || !out) {
      set_error(fn, "null path");
      return kFailed;
    }
    auto doc = parse_options(options_json);
    if (!doc) {
      set_error(fn, doc.error());
      return kFailed;
    }
    auto options = write_options(*doc);
    if (!options) {
      set_error(fn, options.error());
      return kFailed;
    }
    std::string in_path(*in);
    // The input is opened with default read options; options_json applies only to the output
    // writer.
    auto reader = bag::RawSampleReader::open(in_path);
    if (!reader) {
      set_error(fn, in_path + ": " + reader.error().text);
      return kFailed;
    }
    auto writer = open_full(std::string(*out), *options);
    if (!writer) {
      set_error(fn, writer.error());
      return kFailed;
    }
    auto kept = bag::copy_samples(*reader, *writer);
    if (!kept) {
      set_error(fn, kept.error().text);
      return kFailed;
    }
    // The count is checked before finish, so more than INT32_MAX messages fails without finishing
    // the output.
    if (*kept > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      set_error(fn, "more than 2147483647 messages");
      return kFailed;
    }
    if (auto r = writer->finish(); !r) {
      set_error(fn, r.error().text);
      return kFailed;
    }
    return static_cast<int32_t>(*kept);
  });
}

// Builds a type from the current sample's schema record and returns a new type handle, or 0 with
// an error.
uint64_t vlm_bag_type(uint64_t reader) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_bag_type";
    auto r = lookup_or_report<BagReaderObject>(reader, fn);
    if (!r) return 0;
    std::optional<DynamicType> type;
    {
      std::lock_guard lock(r->mu);
      const bag::RawSample* sample = r->value.current();
      if (!sample) {
        set_error(fn, kNoSample);
        return 0;
      }
      const std::string& name = sample->message.type_name;
      const bag::McapSchema* schema = nullptr;
      for (const auto& [id, s] : r->value.reader.schemas())
        if (s.name == name && (schema == nullptr || id < schema->id)) schema = &s;
      // A schema record with no text cannot give a type, and this includes the empty ros2msg
      // fallback that schema_of writes.
      if (schema == nullptr || schema->data.empty()) {
        set_error(fn, "the schema of '" + name + "' is empty");
        return 0;
      }
      auto format = definition_format(schema->encoding);
      if (!format) {
        set_error(fn, "schema encoding '" + schema->encoding + "' of '" + name + "' is not ros2msg or ros2idl");
        return 0;
      }
      std::string_view text(reinterpret_cast<const char*>(schema->data.data()), schema->data.size());
      auto parsed = parse_complete_definition(name, text, *format);
      if (!parsed) {
        set_error(fn, name + ": " + parsed.error());
        return 0;
      }
      // The parsed type is moved out of the locked block, so the handle is created after the
      // reader's mutex is released.
      type.emplace(std::move(*parsed));
    }
    return make_handle<TypeObject>(std::nullopt, std::move(*type));
  });
}

// Frees the reader handle through free_handle, which also reports a bad handle.
int32_t vlm_bag_reader_free(uint64_t reader) {
  return guard([&] { return free_handle<BagReaderObject>(reader, "vlm_bag_reader_free"); });
}

}  // extern "C"
