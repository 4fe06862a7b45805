// libFuzzer target: complete definitions. Reading must never crash; a type read back gives a
// definition that reads back to the same layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "types/definition.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto format : {DefinitionFormat::msg, DefinitionFormat::idl}) {
    auto t = parse_complete_definition("fz/msg/M", text, format);
    if (!t) {
      check(!t.error().empty());
      continue;
    }
    auto d = complete_definition(*t, format);
    if (!d) continue;  // built-in dependencies may lack a text in this format
    auto again = parse_complete_definition("fz/msg/M", *d, format);
    check(again.has_value() && layout_json(*again) == layout_json(*t));
  }
  return 0;
}
