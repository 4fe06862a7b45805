// Message memory as JSON and back.
//
// Writing: an object per message with the fields in definition order (the placeholder member of
// an empty message left out); integers exact; floats as the shortest text that reads back to the
// same value (always with a '.' or an exponent), non-finite ones as "nan", "inf", "-inf"; bool as
// true/false; byte, char and uint8 as numbers; strings escaped; arrays and sequences as arrays.
//
// Reading works like `ros2 topic pub`: the fields present are set, the others keep their values;
// an array or sequence given is replaced whole (message elements start from their defaults). A
// call either applies everything or leaves the memory unchanged; failures name the path.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "types/dynamic.hpp"

namespace vlm {

// The root message at `memory` as JSON. Fails only for nesting deeper than detail::kMaxDepth.
std::expected<std::string, std::string> message_to_json(const DynamicType& type, const void* memory);

// The value at a field path (indexes may point into sequences); "" is the whole message.
std::expected<std::string, std::string> message_get_json(const DynamicType& type, const void* memory,
                                                         std::string_view path);

// Applies a JSON object to the root message. On failure the memory is unchanged.
std::expected<void, std::string> message_from_json(const DynamicType& type, void* memory, std::string_view json);

// Applies a JSON value to the field at the path ("" is the whole message). On failure the memory
// is unchanged.
std::expected<void, std::string> message_set_json(const DynamicType& type, void* memory, std::string_view path,
                                                  std::string_view json);

namespace detail {
// message_from_json read by RapidJSON alone (what message_from_json falls back to for any text its
// faster reader refuses), for comparing the two.
std::expected<void, std::string> message_from_json_exact(const DynamicType& type, void* memory, std::string_view json);
}  // namespace detail

// A deep copy of the root message at `from` into zero-filled memory `to` (owned buffers copied,
// caller-owned ones too). On failure `to` holds a part of the copy and must be finalised.
std::expected<void, std::string> copy_message(const DynamicType& type, const void* from, void* to);

}  // namespace vlm
