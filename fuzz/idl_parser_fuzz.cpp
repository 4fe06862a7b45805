// libFuzzer target: IDL texts. Parsing must never crash or recurse without bound; parsed
// structures must resolve or fail with an error value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "types/idl_parser.hpp"
#include "types/resolve.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto pairs = idl::parse_idl(text);
  if (!pairs) {
    if (pairs.error().line != 0 || pairs.error().message.empty()) std::abort();
    return 0;
  }
  auto program = resolve::resolve(*pairs);
  (void)program;
  return 0;
}
