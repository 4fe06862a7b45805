// libFuzzer target: JSON read into messages of a few types. Reading must never crash or leak; on
// failure the message must be unchanged, on success its JSON must read back to itself. The fast
// reader and the RapidJSON one must agree: the same success and the same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "types/message_json.hpp"
#include "types/msg_parser.hpp"
#include "types/resolve.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

vlm::DynamicType make(const char* root) {
  const std::pair<const char*, const char*> defs[] = {
      {"fz/V", "float64 x\nfloat32 y\nint64 z\nuint64 w\n"},
      {"fz/E", ""},
      {"fz/M", "bool b\nbyte y\nchar c\nint8 i\nuint8 u\nint16 s\nuint32 l\nV v\nE e\nstring t\nwstring<=3 ws\n"
               "string<=4 bt\nint32[3] a\nV[2] va\nfloat64[] d\nuint8[<=4] bu\nV[] vs\nstring[] ts\nN[<=2] ns\n"},
      {"fz/N", "N[] children\nstring name\n"},
  };
  vlm::ast::MessagePairs pairs;
  for (auto [name, text] : defs) {
    std::string_view n(name);
    pairs.emplace_back(vlm::MsgId{"fz", std::string(n.substr(3))}, *vlm::parser::parse_message(text));
  }
  return *vlm::DynamicType::from_program(*vlm::resolve::resolve(pairs), vlm::MsgId{"fz", root});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vlm;
  static const DynamicType types[] = {make("M"), make("N"), make("V")};
  // A starting value per type, with owned strings and sequences.
  static constexpr std::string_view starts[] = {R"({"t":"seed","d":[1,2],"ns":[{"name":"x"}]})",
                                                R"({"name":"n","children":[{"name":"x"}]})", R"({"x":1.5})"};
  std::string_view json(reinterpret_cast<const char*>(data), size);
  const DynamicType& t = types[size % 3];
  void* m = t.alloc_zeroed();
  check(m && t.init_default(m));
  check(message_from_json(t, m, starts[size % 3]).has_value());
  std::string before = *message_to_json(t, m);
  auto read = message_from_json(t, m, json);
  const bool ok = read.has_value();
  if (!ok) {
    check(!read.error().empty());
    check(*message_to_json(t, m) == before);
  } else {
    std::string after = *message_to_json(t, m);
    void* n = t.alloc_zeroed();
    check(n && t.init_default(n));
    check(message_from_json(t, n, after).has_value());
    check(*message_to_json(t, n) == after);
    t.fini(n);
    DynamicType::dealloc(n);
  }
  // RapidJSON alone gives the same outcome and the same message.
  void* x = t.alloc_zeroed();
  check(x && t.init_default(x));
  check(message_from_json(t, x, starts[size % 3]).has_value());
  check(detail::message_from_json_exact(t, x, json).has_value() == ok);
  if (ok) {
    check(*message_to_json(t, x) == *message_to_json(t, m));
    check(*t.encode(x) == *t.encode(m));
  }
  t.fini(x);
  DynamicType::dealloc(x);
  // The same text at a path: unchanged on failure too.
  static constexpr std::string_view paths[] = {"v", "children", "x", "ns", "children", "y"};
  std::string mid = *message_to_json(t, m);
  if (!message_set_json(t, m, paths[size % 6], json)) check(*message_to_json(t, m) == mid);
  t.fini(m);
  DynamicType::dealloc(m);
  return 0;
}
