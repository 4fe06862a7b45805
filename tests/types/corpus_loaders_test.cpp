// Every definition of the ROS 2 interface corpus loads through the loaders.
#include <iostream>

#include <gtest/gtest.h>

#include "types/support/corpus.hpp"
#include "types/loaders.hpp"

namespace vlm::workspace {
namespace {

using test::corpus_files;
using test::corpus_root;

// Each .msg must load by its reference with the package and name as root. More than 200 successes
// are also required, so a nearly empty corpus fails.
TEST(CorpusLoadersTest, EveryMessageResolves) {
  REQUIRE_CORPUS(root);
  std::vector<fs::path> roots{root};
  size_t ok = 0;
  auto files = corpus_files(root, "msg");
  for (const auto& f : files) {
    auto t = load_message_ref(roots, f.reference());
    EXPECT_TRUE(t) << f.reference() << ": " << (t ? "" : t.error().text());
    if (t) {
      EXPECT_EQ(t->root(), (MsgId{f.package, f.name}));
      ++ok;
    }
  }
  std::cout << "[corpus] messages resolved: " << ok << " of " << files.size() << "\n";
  EXPECT_GT(ok, 200u);
}

// A service loads as a pair: first is the Name_Request type, second the Name_Response type.
TEST(CorpusLoadersTest, EveryServiceResolves) {
  REQUIRE_CORPUS(root);
  std::vector<fs::path> roots{root};
  size_t ok = 0;
  auto files = corpus_files(root, "srv");
  for (const auto& f : files) {
    auto t = load_service_ref(roots, f.reference());
    EXPECT_TRUE(t) << f.reference() << ": " << (t ? "" : t.error().text());
    if (t) {
      EXPECT_EQ(t->first.root(), (MsgId{f.package, f.name + "_Request"}));
      EXPECT_EQ(t->second.root(), (MsgId{f.package, f.name + "_Response"}));
      ++ok;
    }
  }
  std::cout << "[corpus] services resolved: " << ok << " of " << files.size() << "\n";
  EXPECT_GT(ok, 40u);
}

// Actions are checked through the feedback message type, rooted at Name_FeedbackMessage; at least
// 6 must load.
TEST(CorpusLoadersTest, EveryActionResolves) {
  REQUIRE_CORPUS(root);
  std::vector<fs::path> roots{root};
  size_t ok = 0;
  auto files = corpus_files(root, "action");
  for (const auto& f : files) {
    auto t = load_action_ref(roots, f.reference());
    EXPECT_TRUE(t) << f.reference() << ": " << (t ? "" : t.error().text());
    if (t) {
      EXPECT_EQ(t->feedback_message().root(), (MsgId{f.package, f.name + "_FeedbackMessage"}));
      ++ok;
    }
  }
  std::cout << "[corpus] actions resolved: " << ok << " of " << files.size() << "\n";
  EXPECT_GE(ok, 6u);
}

// Field names and resolved types of a message, as text (defaults aside: IDL files do not carry
// them over; a message char is written uint8 in IDL).
std::string element_text(const ir::ElementType& e) {
  // Primitives print as their enum number, with Char folded into Uint8.
  if (auto* p = std::get_if<ir::PrimKind>(&e)) {
    auto k = *p == ir::PrimKind::Char ? ir::PrimKind::Uint8 : *p;
    return "prim" + std::to_string(static_cast<int>(k));
  }
  if (auto* t = std::get_if<ir::Text>(&e)) {
    // A bounded text appends "<=N", for example string<=10.
    return std::string(t->wide ? "wstring" : "string") + (t->bound ? "<=" + std::to_string(*t->bound) : "");
  }
  // Any other element is a nested message, printed by its id.
  return std::get<MsgId>(e).text();
}

// One "name:element[...]; " entry per field in field order; arrays add [N], sequences [] or [<=N].
// Constants are left out here and compared by count below.
std::string shape(const ir::Message& m) {
  std::string out;
  for (const auto& f : m.fields) {
    out += f.name + ":" + element_text(ir::element_of(f.type));
    if (auto* a = std::get_if<ir::Array>(&f.type)) out += "[" + std::to_string(a->length) + "]";
    if (auto* s = std::get_if<ir::Sequence>(&f.type)) out += "[" + (s->bound ? "<=" + std::to_string(*s->bound) : "") + "]";
    out += "; ";
  }
  return out;
}

TEST(CorpusLoadersTest, EveryGeneratedIdlLoadsAndMatchesItsSource) {
  REQUIRE_CORPUS(root);
  size_t loaded = 0, structs = 0, compared = 0;
  auto files = corpus_files(root, "idl");
  for (const auto& f : files) {
    auto includes = test::idl_includes(f.path, root);
    // The one file with IDL-only types must fail with a parse error pointing at its module.
    if (f.path.generic_string().ends_with(test::kIdlOnlyTypes)) {
      auto t = load_message(f.path, includes);
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().text().starts_with("parse error: parse error on line 0: unexpected IDL near here (in `module test_msgs {"))
          << t.error().text();
      continue;
    }
    // Every struct the file defines must also build a DynamicType from the loaded program.
    auto pairs = parse_file(f.path);
    ASSERT_TRUE(pairs) << f.path << ": " << pairs.error().text();
    auto program = load_message_program(f.path, includes);
    ASSERT_TRUE(program) << f.path << ": " << program.error().text();
    for (const auto& [id, spec] : *pairs) {
      auto t = DynamicType::from_program(program->program, id);
      EXPECT_TRUE(t) << f.path << " " << id.text();
      ++structs;
    }
    // Only message IDL files load whole as a message.
    if (f.kind == "msg") {
      auto t = load_message(f.path, includes);
      EXPECT_TRUE(t) << f.path << ": " << (t ? "" : t.error().text());
    }
    // One file is skipped above, so at the end loaded + 1 must equal the file count.
    ++loaded;

    // The same definitions read from the .msg/.srv/.action source resolve to the same fields.
    fs::path source = f.path;
    // Swaps .idl for the kind's own extension to find the .msg, .srv or .action file beside it.
    source.replace_extension(f.kind);
    std::error_code ec;
    // Files with no such source are loaded but not compared.
    if (!fs::exists(source, ec)) continue;
    auto from_source = resolve_ref(std::vector<fs::path>{root}, f.reference(), InterfaceKind::Message);
    ASSERT_TRUE(from_source) << from_source.error().text();
    for (const auto& [id, spec] : *pairs) {
      const ir::Message* a = program->program.find(id);
      const ir::Message* b = from_source->program.find(id);
      ASSERT_TRUE(a && b) << id.text();
      EXPECT_EQ(shape(*a), shape(*b)) << f.path << " " << id.text();
      // Constant values are not compared, only how many each side has.
      EXPECT_EQ(a->constants.size(), b->constants.size()) << f.path << " " << id.text();
      ++compared;
    }
  }
  std::cout << "[corpus] idl files loaded: " << loaded << " of " << files.size() << " (" << structs
            << " structs, " << compared << " compared with their source)\n";
  EXPECT_EQ(loaded + 1, files.size());
}

}  // namespace
}  // namespace vlm::workspace
