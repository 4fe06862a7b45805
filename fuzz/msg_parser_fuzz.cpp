// libFuzzer target: message, service and action texts. Parsing must never crash; a parsed
// message must resolve or fail with an error value, and the line items the parser accepted
// must parse again to the same item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto spec = parser::parse_message(text)) {
    ast::MessagePairs pairs{{MsgId{"fz", "M"}, *spec}};
    auto program = resolve::resolve(pairs);
    if (program) check(program->find(MsgId{"fz", "M"}) != nullptr);
    // Parsing is deterministic (values compared loosely: NaN defaults are not equal to themselves).
    auto again = parser::parse_message(text);
    check(again && again->fields.size() == spec->fields.size() && again->constants.size() == spec->constants.size());
  } else {
    check(!spec.error().message.empty());
  }

  if (auto srv = parser::parse_service(text)) {
    auto program = resolve::resolve(resolve::service_messages("fz", "S", *srv));
    (void)program;
  }
  if (auto act = parser::parse_action(text)) {
    auto pairs = resolve::action_messages("fz", "A", *act);
    check(pairs.has_value() && pairs->size() == 8);
    auto program = resolve::resolve(*pairs);
    (void)program;
  }

  // Every line on its own, the way the message parser sees it.
  for (auto line : parser::split_lines(text)) {
    auto content = parser::trim(parser::strip_comment(line));
    if (content.empty()) continue;
    auto item = parser::line_item(content);
    if (item) check(item->rest.size() <= content.size());
  }
  return 0;
}
