// C functions for message values: complete definitions, field paths, JSON and CDR bytes.
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "types/definition.hpp"
#include "types/field_path.hpp"
#include "types/message_json.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// The format argument, or nullopt with "{function}: unknown definition format ...".
std::optional<DefinitionFormat> format_arg(const char* format, std::string_view function) {
  auto f = text_arg(format);
  // A null format and an unknown format name end in the same error, because definition_format is
  // tried only on text_arg's result.
  auto parsed = f ? definition_format(*f) : std::nullopt;
  if (!parsed) set_error(function, "unknown definition format (expected \"ros2msg\" or \"ros2idl\")");
  return parsed;
}

// Runs body(MessageObject&) with the message pinned and locked, or reports a bad handle (a message
// freed between its lookup and its lock as stale, as pin() does) and returns `failure` (the handle
// error's own code when the result is an int32_t status).
template <class R, class F>
R with_message(uint64_t msg, std::string_view function, R failure, F&& body) {
  // code starts at kFailed, and lookup_or_report overwrites it with the handle error's code when
  // the lookup fails.
  int32_t code = kFailed;
  auto ref = lookup_or_report<MessageObject>(msg, function, &code);
  if (ref) {
    std::lock_guard lock(ref->mu);
    // body runs inside the lock, so its work cannot overlap vlm_msg_free releasing the memory.
    if (ref->value.memory) return body(ref->value);
    report_handle_error(function, HandleError::stale);
    code = handle_error_code(HandleError::stale);
  }
  // For int32_t results the code wins over failure: a stale handle returns
  // handle_error_code(HandleError::stale) rather than kFailed. Other result types, such as char*,
  // return failure.
  if constexpr (std::is_same_v<R, int32_t>) return code;
  return failure;
}

// A JSON text argument: only NULL is refused here; the JSON reader reports malformed text and
// invalid UTF-8 in strings with their place.
std::optional<std::string_view> json_arg(const char* json, std::string_view function) {
  if (!json) {
    set_error(function, "null JSON text");
    return std::nullopt;
  }
  return std::string_view(json);
}

}  // namespace

extern "C" {

char* vlm_type_definition(uint64_t type, const char* format) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_type_definition";
    auto ref = lookup_or_report<TypeObject>(type, fn);
    if (!ref) return nullptr;
    // The handle is checked before the format, and the format before the lock, so a bad format
    // never waits on the type's lock.
    auto f = format_arg(format, fn);
    if (!f) return nullptr;
    std::lock_guard lock(ref->mu);
    auto text = complete_definition(ref->value.type, *f);
    if (!text) {
      set_error(fn, text.error());
      return nullptr;
    }
    return return_text(*text);
  });
}

uint64_t vlm_type_parse_definition(const char* type_name, const char* text, const char* format) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_type_parse_definition";
    auto name = text_arg(type_name);
    if (!name) {
      set_error(fn, "null type name");
      return 0;
    }
    auto body = text_arg(text);
    if (!body) {
      set_error(fn, "null definition text");
      return 0;
    }
    auto f = format_arg(format, fn);
    if (!f) return 0;
    // No handle is involved here: the type is built from the text alone and becomes a new type
    // handle without a parent.
    auto t = parse_complete_definition(*name, *body, *f);
    if (!t) {
      set_error(fn, t.error());
      return 0;
    }
    return new_type_handle(std::move(*t));
  });
}

int64_t vlm_type_field_offset(uint64_t type, const char* path) {
  return guard([&]() -> int64_t {
    constexpr std::string_view fn = "vlm_type_field_offset";
    auto ref = lookup_or_report<TypeObject>(type, fn);
    if (!ref) return kFailed;
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null field path");
      return kFailed;
    }
    std::lock_guard lock(ref->mu);
    // The path is resolved against the type alone, without any message memory; vlm_type_field_json
    // resolves it the same way.
    auto at = locate_field(ref->value.type, *p);
    if (!at) {
      set_error(fn, at.error());
      return kFailed;
    }
    return static_cast<int64_t>(at->offset);
  });
}

char* vlm_type_field_json(uint64_t type, const char* path) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_type_field_json";
    auto ref = lookup_or_report<TypeObject>(type, fn);
    if (!ref) return nullptr;
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null field path");
      return nullptr;
    }
    std::lock_guard lock(ref->mu);
    auto at = locate_field(ref->value.type, *p);
    if (!at) {
      set_error(fn, at.error());
      return nullptr;
    }
    return return_text(field_json(*at, *p));
  });
}

char* vlm_msg_to_json(uint64_t msg) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_msg_to_json";
    // A bad handle gives nullptr here, because char* is not the int32_t status type that
    // with_message replaces with the handle's code.
    return with_message(msg, fn, static_cast<char*>(nullptr), [&](MessageObject& m) -> char* {
      auto json = message_to_json(m.type, m.memory);
      if (!json) {
        set_error(fn, json.error());
        return nullptr;
      }
      return return_text(*json);
    });
  });
}

int32_t vlm_msg_from_json(uint64_t msg, const char* json) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_msg_from_json";
    // The JSON text is checked before the handle lookup, so a null text is reported even when the
    // handle is bad.
    auto text = json_arg(json, fn);
    if (!text) return kFailed;
    return with_message(msg, fn, kFailed, [&](MessageObject& m) -> int32_t {
      if (auto r = message_from_json(m.type, m.memory, *text); !r) {
        set_error(fn, r.error());
        return kFailed;
      }
      return kOk;
    });
  });
}

char* vlm_msg_get_json(uint64_t msg, const char* path) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_msg_get_json";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null field path");
      return nullptr;
    }
    return with_message(msg, fn, static_cast<char*>(nullptr), [&](MessageObject& m) -> char* {
      auto json = message_get_json(m.type, m.memory, *p);
      if (!json) {
        set_error(fn, json.error());
        return nullptr;
      }
      return return_text(*json);
    });
  });
}

int32_t vlm_msg_set_json(uint64_t msg, const char* path, const char* json) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_msg_set_json";
    auto p = text_arg(path);
    if (!p) {
      set_error(fn, "null field path");
      return kFailed;
    }
    // Checks run in the order path, JSON text, then handle, and the first failure is the one
    // reported.
    auto text = json_arg(json, fn);
    if (!text) return kFailed;
    return with_message(msg, fn, kFailed, [&](MessageObject& m) -> int32_t {
      if (auto r = message_set_json(m.type, m.memory, *p, *text); !r) {
        set_error(fn, r.error());
        return kFailed;
      }
      return kOk;
    });
  });
}

int32_t vlm_msg_encode(uint64_t msg, void* out, size_t cap, size_t* needed) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_msg_encode";
    return with_message(msg, fn, kFailed, [&](MessageObject& m) -> int32_t {
      // The size is reported through needed before the buffer is checked, so a caller can pass out
      // NULL and cap 0 to learn the size, then call again. For example, size 24 with cap 16 sets
      // *needed to 24 and fails with "buffer too small: 24 bytes needed".
      size_t size = m.type.encoded_size(m.memory);
      if (needed) *needed = size;
      if (!out || cap < size) {
        set_error(fn, "buffer too small: " + std::to_string(size) + " bytes needed");
        return kFailed;
      }
      // The span covers the full capacity; a failure here returns kEncodeFailed, which tells it
      // apart from a short buffer.
      auto written = m.type.encode_to(m.memory, std::span(static_cast<uint8_t*>(out), cap));
      if (!written) {
        set_error(fn, "encode failed: " + written.error().text());
        return kEncodeFailed;
      }
      return kOk;
    });
  });
}

int32_t vlm_msg_decode(uint64_t msg, const void* bytes, size_t len) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_msg_decode";
    // NULL with len 0 counts as empty input and goes on to the decoder.
    if (!bytes && len != 0) {
      set_error(fn, "null bytes");
      return kFailed;
    }
    return with_message(msg, fn, kFailed, [&](MessageObject& m) -> int32_t {
      // Decoded into fresh memory, moved into place only when whole.
      void* scratch = m.type.alloc_zeroed();
      if (!scratch) {
        set_error(fn, "allocation failed for message");
        return kFailed;
      }
      // len is ignored when bytes is null, and the check above allows that only for len 0.
      auto r = m.type.decode(scratch, std::span(static_cast<const uint8_t*>(bytes), bytes ? len : 0));
      if (!r) {
        // The scratch block may hold a partly decoded message, so it is finalised before it is
        // freed, while the message's own memory stays untouched.
        m.type.fini(scratch);
        DynamicType::dealloc(scratch);
        set_error(fn, "decode failed: " + r.error().text());
        return kDecodeFailed;
      }
      // The old contents are finalised first. Then the scratch block's bytes, buffer pointers
      // included, are copied over the message, which takes over those buffers. For that reason
      // scratch is only deallocated, not finalised, since finalising it would release the buffers
      // a second time.
      m.type.fini(m.memory);
      std::memcpy(m.memory, scratch, m.type.size());
      DynamicType::dealloc(scratch);
      return kOk;
    });
  });
}

}  // extern "C"
