// Type hashes (RIHS01): the canonical description text and ROS 2's own hashes of the interface corpus.
#include <fstream>
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "types/loaders.hpp"
#include "types/support/corpus.hpp"
#include "types/type_hash.hpp"
#include "velmora/velmora.h"

namespace vlm::typehash {
namespace {

using test::corpus_files;
using test::corpus_root;
namespace fs = std::filesystem;

// Checks one well-known type against a fixed description text and its fixed RIHS01 hash.
TEST(TypeHashTest, StringMatchesRos) {
  DescSet set;
  // The entry reads as field name, type id, capacity, string capacity and nested type name, in the
  // order the JSON below lists them.
  set.emplace("std_msgs/msg/String", TypeDesc{"std_msgs/msg/String", {{"data", id::kString, 0, 0, ""}}});
  EXPECT_EQ(*description_json(set, "std_msgs/msg/String"),
            "{\"type_description\": {\"type_name\": \"std_msgs/msg/String\", \"fields\": [{\"name\": \"data\", "
            "\"type\": {\"type_id\": 17, \"capacity\": 0, \"string_capacity\": 0, \"nested_type_name\": \"\"}}]}, "
            "\"referenced_type_descriptions\": []}");
  EXPECT_EQ(*hash(set, "std_msgs/msg/String"),
            "RIHS01_df668c740482bbd48fb39d76a70dfd4bd59db1288021743503259e948f6b1a18");
}

// A references B and C, C references B again, and Unused is referenced by no type, so the output
// shows both deduplication and the omission of unreferenced types.
TEST(TypeHashTest, DescriptionText) {
  DescSet set;
  // In the expected text, kNested + kArray shows up as type id 49 and kNested alone as 1.
  set.emplace("p/msg/A", TypeDesc{"p/msg/A", {{"b", id::kNested + id::kArray, 2, 0, "p/msg/B"},
                                              {"c", id::kNested, 0, 0, "p/msg/C"}}});
  set.emplace("p/msg/C", TypeDesc{"p/msg/C", {{"b", id::kNested, 0, 0, "p/msg/B"}}});
  set.emplace("p/msg/B", TypeDesc{"p/msg/B", {{"s\xc3\xa9\"\x01\xf0\x9f\x98\x80", id::kBoundedString, 0, 5, ""}}});
  set.emplace("p/msg/Unused", TypeDesc{"p/msg/Unused", {}});
  struct Case {
    const char* type;
    const char* json;
  } cases[] = {
      // Referenced types once each, sorted by name; unreferenced ones left out.
      {"p/msg/A",
       "{\"type_description\": {\"type_name\": \"p/msg/A\", \"fields\": [{\"name\": \"b\", \"type\": {\"type_id\": "
       "49, \"capacity\": 2, \"string_capacity\": 0, \"nested_type_name\": \"p/msg/B\"}}, {\"name\": \"c\", "
       "\"type\": {\"type_id\": 1, \"capacity\": 0, \"string_capacity\": 0, \"nested_type_name\": \"p/msg/C\"}}]}, "
       "\"referenced_type_descriptions\": [{\"type_name\": \"p/msg/B\", \"fields\": [{\"name\": "
       "\"s\\u00e9\\\"\\u0001\\ud83d\\ude00\", \"type\": {\"type_id\": 21, \"capacity\": 0, \"string_capacity\": "
       "5, \"nested_type_name\": \"\"}}]}, {\"type_name\": \"p/msg/C\", \"fields\": [{\"name\": \"b\", \"type\": "
       "{\"type_id\": 1, \"capacity\": 0, \"string_capacity\": 0, \"nested_type_name\": \"p/msg/B\"}}]}]}"},
      {"p/msg/Unused",
       "{\"type_description\": {\"type_name\": \"p/msg/Unused\", \"fields\": []}, \"referenced_type_descriptions\": []}"},
  };
  // A failed description is replaced by "error", so a mismatch prints readably instead of
  // dereferencing an empty result.
  for (const auto& c : cases) EXPECT_EQ(description_json(set, c.type).value_or("error"), c.json) << c.type;
  // Removing B leaves A's reference unresolved, so hashing A fails with the missing type's name,
  // the same error as for an unknown root.
  set.erase("p/msg/B");
  EXPECT_EQ(hash(set, "p/msg/A").error(), "type p/msg/B is not described");
  EXPECT_EQ(hash(set, "p/msg/Nope").error(), "type p/msg/Nope is not described");
}

// A message with no fields is described with a single uint8 placeholder member.
TEST(TypeHashTest, EmptyMessageHasThePlaceholderField) {
  ir::Message m;
  m.id = MsgId{"std_srvs", "Empty_Request"};
  TypeDesc d = describe(m);
  EXPECT_EQ(d.type_name, "std_srvs/srv/Empty_Request");
  ASSERT_EQ(d.fields.size(), 1u);
  EXPECT_EQ(d.fields[0], (FieldDesc{"structure_needs_at_least_one_member", id::kUint8, 0, 0, ""}));
}

TEST(TypeHashTest, HandleErrors) {
  // Handle 0 yields null, and the error text begins with the function's name.
  EXPECT_EQ(vlm_type_hash(0), nullptr);
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_type_hash: ", 0), 0u) << vlm_last_error();
}

// The (type name, hash) pairs ROS 2 wrote into a corpus .json file.
std::vector<std::pair<std::string, std::string>> ros_hashes(const fs::path& json) {
  std::ifstream in(json);
  std::stringstream text;
  text << in.rdbuf();
  rapidjson::Document doc;
  doc.Parse(text.str().c_str());
  std::vector<std::pair<std::string, std::string>> out;
  // A malformed file, a non-object or a file without type_hashes yields an empty list, so a
  // caller's at(0) throws and the test fails.
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("type_hashes")) return out;
  for (const auto& h : doc["type_hashes"].GetArray())
    out.emplace_back(h["type_name"].GetString(), h["hash_string"].GetString());
  return out;
}

// Every hash of every .json file of one kind: the interface's own and those of its parts and references.
void check_kind(const fs::path& root, const std::string& kind, size_t expected_files) {
  // The loaders take a list of roots; this one holds only the corpus root.
  std::vector<fs::path> roots{root};
  size_t files = 0, without = 0, hashes = 0;
  for (const auto& f : corpus_files(root, kind)) {
    fs::path json = f.path;
    json.replace_extension(".json");
    // Definitions without a .json file from ROS 2 are counted and skipped.
    if (!fs::exists(json)) {
      ++without;
      continue;
    }
    ++files;
    DescSet set;
    if (kind == "msg") {
      auto t = workspace::load_message_ref(roots, f.reference());
      ASSERT_TRUE(t) << f.reference();
      add_messages(set, *t);
      // The first pair in the file is compared with the message's own hash from type_hash.
      EXPECT_EQ(*type_hash(*t), ros_hashes(json).at(0).second) << f.reference();
    } else if (kind == "srv") {
      auto t = workspace::load_service_ref(roots, f.reference());
      ASSERT_TRUE(t) << f.reference();
      add_messages(set, t->first);
      add_messages(set, t->second);
      add_service(set, f.reference());
      // For services, the first pair is compared with service_hash over the request and response
      // types.
      EXPECT_EQ(*service_hash(t->first, t->second), ros_hashes(json).at(0).second) << f.reference();
    } else {
      auto t = workspace::load_action_ref(roots, f.reference());
      ASSERT_TRUE(t) << f.reference();
      for (const auto& part : t->types) add_messages(set, part);
      // Actions have no separate own-hash check; all their hashes are checked by the loop that
      // follows.
      add_action(set, f.reference());
    }
    // Every hash in the file, including those of parts and referenced types, must be computed from
    // set; on failure the error text stands in the got column and the description JSON is printed.
    for (const auto& [name, want] : ros_hashes(json)) {
      auto got = hash(set, name);
      EXPECT_EQ(got.value_or(got.error()), want) << f.reference() << " " << name << "\n"
                                                 << description_json(set, name).value_or("");
      ++hashes;
    }
  }
  std::cout << "[corpus] " << kind << ": " << files << " files with ROS 2 hashes (" << hashes
            << " hashes checked), " << without << " without a .json file\n";
  // The count of files with hashes is pinned exactly, so a change to the corpus's .json files
  // needs new numbers at the call sites.
  EXPECT_EQ(files, expected_files);
}

TEST(TypeHashTest, CorpusMessagesMatchRos) {
  REQUIRE_CORPUS(root);
  check_kind(root, "msg", 173);
}

TEST(TypeHashTest, CorpusServicesMatchRos) {
  REQUIRE_CORPUS(root);
  check_kind(root, "srv", 30);
}

TEST(TypeHashTest, CorpusActionsMatchRos) {
  REQUIRE_CORPUS(root);
  check_kind(root, "action", 4);
}

// Runs end to end through the C API: resolve from the corpus root, hash, then free both the
// returned string and the handle.
TEST(TypeHashTest, ThroughTheCFunction) {
  REQUIRE_CORPUS(root);
  std::string r = root.string();
  const char* roots[] = {r.c_str()};
  uint64_t t = vlm_type_resolve("std_msgs/msg/String", roots, 1);
  ASSERT_NE(t, 0u) << vlm_last_error();
  char* h = vlm_type_hash(t);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(h, "RIHS01_df668c740482bbd48fb39d76a70dfd4bd59db1288021743503259e948f6b1a18");
  vlm_string_free(h);
  vlm_type_free(t);
}

}  // namespace
}  // namespace vlm::typehash
