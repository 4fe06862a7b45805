// Wide tests over the ROS 2 interface corpus: every definition through the C functions, the .idl
// and .msg forms laid out alike, and CDR round trips of every message with varied contents.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "support/corpus.hpp"
#include "support/filler.hpp"
#include "types/dynamic.hpp"
#include "types/loaders.hpp"
#include "types/search.hpp"
#include "velmora/velmora.h"

using namespace vlm;
namespace fs = std::filesystem;

namespace {

// Copies a string returned by the C API, releases it and maps null to "(null)".
std::string take_text(char* t) {
  if (!t) return "(null)";
  std::string s(t);
  vlm_string_free(t);
  return s;
}

// The layout JSON member of one message: {"size":..,"align":..,"fields":[...]}.
std::string message_json(const std::string& json, const MsgId& id) {
  // Finds the quoted id followed by ":{" in the layout JSON.
  std::string key = "\"" + id.text() + "\":{";
  auto at = json.find(key);
  // A missing message returns a marker text instead of failing, so the comparison that follows
  // prints which id was absent.
  if (at == std::string::npos) return "(missing " + id.text() + ")";
  // Moves the position back to the opening brace of the member.
  at += key.size() - 1;
  // The cut ends at the first "]}" after the brace, the end of the member's fields array.
  auto end = json.find("]}", at);
  return json.substr(at, end + 2 - at);
}

TEST(TypesWide, EveryMessageAndServiceThroughTheCFunctions) {
  REQUIRE_CORPUS(root);
  std::string r = root.string();
  const char* roots[] = {r.c_str()};
  size_t msgs = 0, srvs = 0;
  for (const auto& f : test::corpus_files(root, "msg")) {
    // Every .msg file must resolve, print its layout, allocate and free; a failure is recorded and
    // the loop moves on.
    uint64_t t = vlm_type_resolve(f.reference().c_str(), roots, 1);
    EXPECT_NE(t, 0u) << f.reference() << ": " << vlm_last_error();
    if (!t) continue;
    char* j = vlm_type_layout_json(t);
    EXPECT_NE(j, nullptr);
    vlm_string_free(j);
    uint64_t m = vlm_msg_alloc(t);
    EXPECT_NE(m, 0u);
    EXPECT_EQ(vlm_msg_free(m), 0);
    EXPECT_EQ(vlm_type_free(t), 0);
    ++msgs;
  }
  for (const auto& f : test::corpus_files(root, "srv")) {
    uint64_t req = 0, resp = 0;
    ASSERT_EQ(vlm_type_resolve_srv(f.reference().c_str(), roots, 1, &req, &resp), 0)
        << f.reference() << ": " << vlm_last_error();
    // The request's DDS name must follow package::srv::dds_::Name_Request_.
    EXPECT_EQ(take_text(vlm_type_dds_name(req)), f.package + "::srv::dds_::" + f.name + "_Request_");
    EXPECT_EQ(vlm_type_free(req), 0);
    EXPECT_EQ(vlm_type_free(resp), 0);
    ++srvs;
  }
  std::cout << "[wide] vlm_type_resolve: " << msgs << " messages, vlm_type_resolve_srv: " << srvs << " services\n";
  // Lower bounds, so the corpus can grow without breaking the test.
  EXPECT_GE(msgs, 216u);
  EXPECT_GE(srvs, 43u);
}

TEST(TypesWide, IdlAndSourceFormsHaveTheSameLayout) {
  REQUIRE_CORPUS(root);
  std::string r = root.string();
  const char* roots[] = {r.c_str()};
  std::vector<fs::path> root_list{root};
  size_t loaded = 0, compared = 0, failed_as_expected = 0;
  for (const auto& f : test::corpus_files(root, "idl")) {
    auto includes = test::idl_includes(f.path, root);
    std::vector<std::string> inc_text;
    for (const auto& p : includes) inc_text.push_back(p.string());
    std::vector<const char*> inc;
    for (const auto& s : inc_text) inc.push_back(s.c_str());
    std::string path = f.path.string();
    // One .idl file is expected to fail, and it must fail with a parse error, not another kind.
    if (path.ends_with(test::kIdlOnlyTypes)) {
      EXPECT_EQ(vlm_type_load(path.c_str(), inc.data(), inc.size()), 0u);
      EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_type_load: parse error: ", 0), 0u) << vlm_last_error();
      ++failed_as_expected;
      continue;
    }
    if (f.kind == "msg") {
      uint64_t from_idl = vlm_type_load(path.c_str(), inc.data(), inc.size());
      ASSERT_NE(from_idl, 0u) << path << ": " << vlm_last_error();
      uint64_t from_msg = vlm_type_resolve(f.reference().c_str(), roots, 1);
      ASSERT_NE(from_msg, 0u) << f.reference() << ": " << vlm_last_error();
      std::string a = take_text(vlm_type_layout_json(from_idl));
      std::string b = take_text(vlm_type_layout_json(from_msg));
      MsgId id{f.package, f.name};
      // Only the root's own message member and the header before "messages" are compared, not the
      // rest of the messages map.
      EXPECT_EQ(message_json(a, id), message_json(b, id)) << path;
      EXPECT_EQ(a.substr(0, a.find("\"messages\"")), b.substr(0, b.find("\"messages\""))) << path;
      vlm_type_free(from_idl);
      vlm_type_free(from_msg);
      ++loaded;
      ++compared;
      continue;
    }
    // Services and actions: every struct of the .idl against the same message from the source.
    auto program = workspace::load_message_program(f.path, includes);
    ASSERT_TRUE(program) << path << ": " << program.error().text();
    auto pairs = workspace::parse_file(f.path);
    ASSERT_TRUE(pairs);
    std::vector<DynamicType> source;
    if (f.kind == "srv") {
      auto s = workspace::load_service_ref(root_list, f.reference());
      ASSERT_TRUE(s) << s.error().text();
      source = {s->first, s->second};
    } else {
      auto s = workspace::load_action_ref(root_list, f.reference());
      ASSERT_TRUE(s) << s.error().text();
      source.assign(s->types.begin(), s->types.end());
    }
    ++loaded;
    // Each struct in the .idl must match a source type whose root has the same id, compared by the
    // layout member of that id.
    for (const auto& [id, spec] : *pairs) {
      auto t = DynamicType::from_program(program->program, id);
      ASSERT_TRUE(t) << path << " " << id.text();
      const DynamicType* match = nullptr;
      for (const auto& s : source)
        if (s.root() == id) match = &s;
      ASSERT_NE(match, nullptr) << id.text();
      EXPECT_EQ(message_json(layout_json(*t), id), message_json(layout_json(*match), id)) << path;
      ++compared;
    }
  }
  std::cout << "[wide] .idl files loaded: " << loaded << ", messages compared with their source: " << compared
            << ", failing as expected: " << failed_as_expected << "\n";
  EXPECT_EQ(failed_as_expected, 1u);
  EXPECT_GE(loaded, 265u);
}

// ---- Round trips with varied contents ----

// Texts the round trips store: empty, short, multi-byte UTF-8, longer.
constexpr const char* kTexts[] = {"", "a", "frame_id", "h\xc3\xa9llo", "\xe2\x82\xac uro", "longer text with spaces"};

// Owns a zeroed allocation of the type and finalises and frees it on scope exit, including when a
// failed ASSERT returns early.
struct Owned {
  const DynamicType& t;
  uint8_t* p;
  explicit Owned(const DynamicType& type) : t(type), p(static_cast<uint8_t*>(type.alloc_zeroed())) {}
  ~Owned() {
    t.fini(p);
    DynamicType::dealloc(p);
  }
};

void round_trip(const DynamicType& t, uint32_t seed) {
  Owned a(t);
  // The options {2, kTexts} give bools of 0 or 1, texts from kTexts, and json_exact off.
  test::Filler(t, seed, {2, kTexts}).message(t.root(), a.p, 0);
  auto bytes = *t.encode(a.p);
  Owned b(t);
  auto r = t.decode(b.p, bytes);
  ASSERT_TRUE(r) << t.root().text() << ": " << r.error().text();
  // Re-encoding the decoded copy must reproduce the original bytes exactly.
  EXPECT_EQ(*t.encode(b.p), bytes) << t.root().text();
  // Each of the four encapsulations must decode back to the same content, checked by re-encoding
  // in the default encapsulation.
  for (uint8_t id : {cdr::kCdrBe, cdr::kCdrLe, cdr::kCdr2Be, cdr::kCdr2Le}) {
    auto other = *t.encode_as(a.p, id);
    Owned c(t);
    auto rc = t.decode(c.p, other);
    ASSERT_TRUE(rc) << t.root().text() << " " << int(id) << ": " << rc.error().text();
    EXPECT_EQ(*t.encode(c.p), bytes) << t.root().text() << " under " << int(id);
  }
  // Every shorter prefix fails cleanly and leaves memory that finalises.
  if (bytes.size() < 200) {
    for (size_t n = 0; n < bytes.size(); ++n) {
      Owned d(t);
      std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
      auto rd = t.decode(d.p, cut);
      if (rd) {
        // Only a payload whose tail is alignment padding of nothing may still decode.
        EXPECT_EQ(*t.encode(d.p), bytes) << t.root().text() << " cut at " << n;
      }
    }
  }
}

TEST(TypesWide, RoundTripsOfEveryMessage) {
  REQUIRE_CORPUS(root);
  std::vector<fs::path> roots{root};
  size_t types = 0;
  for (const char* ext : {"msg", "srv", "action"}) {
    for (const auto& f : test::corpus_files(root, ext)) {
      std::vector<DynamicType> ts;
      if (f.kind == "msg") {
        auto t = workspace::load_message_ref(roots, f.reference());
        ASSERT_TRUE(t) << t.error().text();
        ts.push_back(std::move(*t));
      } else if (f.kind == "srv") {
        auto t = workspace::load_service_ref(roots, f.reference());
        ASSERT_TRUE(t) << t.error().text();
        ts = {t->first, t->second};
      } else {
        auto t = workspace::load_action_ref(roots, f.reference());
        ASSERT_TRUE(t) << t.error().text();
        ts.assign(t->types.begin(), t->types.end());
      }
      for (const auto& t : ts) {
        // Seeds differ per filling and per type: for example, seed 2 on the fifth type (types = 4)
        // gives 2 × 7919 + 4 = 15842.
        for (uint32_t seed = 1; seed <= 4; ++seed) round_trip(t, seed * 7919 + static_cast<uint32_t>(types));
        ++types;
      }
    }
  }
  std::cout << "[wide] round trips: " << types << " types, 4 fillings each, 4 encapsulations\n";
  // A lower bound on all messages, requests, responses and action parts checked.
  EXPECT_GT(types, 300u);
}

}  // namespace
