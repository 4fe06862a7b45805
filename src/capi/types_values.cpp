// C functions for message values: complete definitions and field paths.
#include <mutex>
#include <string>

#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "types/definition.hpp"
#include "types/field_path.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace {

// The format argument, or nullopt with "{function}: unknown definition format ...".
std::optional<DefinitionFormat> format_arg(const char* format, std::string_view function) {
  auto f = text_arg(format);
  auto parsed = f ? definition_format(*f) : std::nullopt;
  if (!parsed) set_error(function, "unknown definition format (expected \"ros2msg\" or \"ros2idl\")");
  return parsed;
}

}  // namespace

extern "C" {

char* vlm_type_definition(uint64_t type, const char* format) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_type_definition";
    auto ref = lookup_or_report<TypeObject>(type, fn);
    if (!ref) return nullptr;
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

}  // extern "C"
