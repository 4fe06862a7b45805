// Every fixed type against the run-time type resolved from the ROS 2 interface definitions: the
// layout JSON matches the C structures, both codecs write the same bytes for the same content, and
// each decodes the other's output.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "capi/type_objects.hpp"
#include "msgs/codec.hpp"
#include "msgs/support/fill.hpp"
#include "msgs/support/json.hpp"
#include "types/loaders.hpp"
#include "velmora/msgs.h"
#include "velmora/velmora.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using namespace vlm::msgs;
using fixture::Json;

const fs::path kRoot = fs::path(VLM_SHARED_DIR) / "ros2-interfaces";

// Size, alignment and member (name, offset) list of a fixed structure.
struct Shape {
  size_t size = 0;
  size_t align = 0;
  std::vector<std::pair<std::string, size_t>> fields;
};

template <class T>
Shape shape_of() {
  static const T probe{};
  Shape s{sizeof(T), alignof(T), {}};
  std::apply(
      [&](const auto&... f) {
        (s.fields.emplace_back(std::string(f.name), static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*(f.member))) -
                                                                        reinterpret_cast<const char*>(&probe))),
         ...);
      },
      Desc<T>::fields);
  return s;
}

// "pkg/Name" of every catalogue type.
const std::map<std::string, Shape>& shapes() {
  static const std::map<std::string, Shape> all = [] {
    std::map<std::string, Shape> m;
#define VLM_SHAPE_(PKG, NAME, ...) m.emplace(#PKG "/" #NAME, shape_of<PKG##__##NAME>());
    VLM_FIXED_TYPES(VLM_SHAPE_)
#undef VLM_SHAPE_
    return m;
  }();
  return all;
}

// A type handle for pkg/name: a message, one side of a service, or one of an action's eight types.
uint64_t resolve(const std::string& pkg, const std::string& name) {
  const std::string root = kRoot.string();
  const char* roots[] = {root.c_str()};
  const fs::path share = kRoot / "share" / pkg;
  if (fs::exists(share / "msg" / (name + ".msg"))) return vlm_type_resolve((pkg + "/msg/" + name).c_str(), roots, 1);
  for (const char* side : {"_Request", "_Response"}) {
    if (!name.ends_with(side)) continue;
    std::string base = name.substr(0, name.size() - std::strlen(side));
    if (!fs::exists(share / "srv" / (base + ".srv"))) continue;
    uint64_t req = 0, rep = 0;
    if (vlm_type_resolve_srv((pkg + "/srv/" + base).c_str(), roots, 1, &req, &rep) != 0) return 0;
    bool request = std::string(side) == "_Request";
    vlm_type_free(request ? rep : req);
    return request ? req : rep;
  }
  static const char* const kSuffixes[] = {"_Goal",          "_Result",             "_Feedback",
                                          "_SendGoal_Request", "_SendGoal_Response", "_GetResult_Request",
                                          "_GetResult_Response", "_FeedbackMessage"};
  for (size_t i = 0; i < 8; ++i) {
    std::string suffix = kSuffixes[i];
    if (!name.ends_with(suffix)) continue;
    std::string base = name.substr(0, name.size() - suffix.size());
    if (!fs::exists(share / "action" / (base + ".action"))) continue;
    std::vector<fs::path> paths{kRoot};
    auto types = vlm::workspace::load_action_ref(paths, pkg + "/action/" + base);
    if (!types) return 0;
    return vlm::capi::make_handle<vlm::capi::TypeObject>(std::nullopt, types->types[i]);
  }
  return 0;
}

std::string layout_json(uint64_t type) {
  char* text = vlm_type_layout_json(type);
  std::string out = text ? text : "";
  vlm_string_free(text);
  return out;
}

void expect_layout(const std::string& key, const Json& layout) {
  ASSERT_EQ(layout.kind, Json::Kind::object) << key;
  const Shape& want = shapes().at(key);
  EXPECT_EQ(layout["size"].as_size(), want.size) << key;
  EXPECT_EQ(layout["align"].as_size(), want.align) << key;
  const Json& fields = layout["fields"];
  ASSERT_EQ(fields.arr.size(), want.fields.size()) << key;
  for (size_t i = 0; i < want.fields.size(); ++i) {
    EXPECT_EQ(fields.arr[i]["name"].str, want.fields[i].first) << key;
    EXPECT_EQ(fields.arr[i]["offset"].as_size(), want.fields[i].second) << key << "." << want.fields[i].first;
  }
}

template <class T>
void cross_check() {
  if (!fs::is_directory(kRoot / "share")) GTEST_SKIP() << "ROS 2 interface corpus not found at " << kRoot;
  const std::string key = std::string(Desc<T>::package) + "/" + std::string(Desc<T>::name);

  uint64_t type = resolve(std::string(Desc<T>::package), std::string(Desc<T>::name));
  ASSERT_NE(type, 0u) << key << ": " << vlm_last_error();

  // Layout: the root and every message of the run-time type match the fixed structures.
  auto json = fixture::JsonParser::parse(layout_json(type));
  ASSERT_TRUE(json.has_value()) << key;
  EXPECT_EQ((*json)["root"].str, key);
  EXPECT_EQ((*json)["size"].as_size(), sizeof(T));
  EXPECT_EQ((*json)["align"].as_size(), alignof(T));
  for (const auto& [id, layout] : (*json)["messages"].obj) {
    ASSERT_TRUE(shapes().contains(id)) << key << " holds " << id << ", which has no fixed structure";
    expect_layout(id, layout);
  }
  char* dds = vlm_type_dds_name(type);
  ASSERT_NE(dds, nullptr);
  EXPECT_EQ(std::string(dds), dds_type_name<T>());
  vlm_string_free(dds);

  auto dyn = vlm::capi::clone_type(type, "cross_check");
  ASSERT_TRUE(dyn.has_value());
  uint64_t msg = vlm_msg_alloc(type);
  ASSERT_NE(msg, 0u) << vlm_last_error();
  void* mem = vlm_msg_data(msg);
  ASSERT_NE(mem, nullptr);

  for (uint32_t seed : {1u, 20u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Msg<T> m = fixture::filled<T>(seed);
    const Bytes fixed = encode(*m);
    ASSERT_GT(fixed.size(), 4u);

    // The run-time encoder reading the fixed structure writes the same bytes.
    auto direct = dyn->encode(m.get());
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*direct, fixed);

    // The run-time decoder takes the fixed bytes (both byte orders); its memory re-encodes the same
    // way through either codec.
    for (bool little : {true, false}) {
      ASSERT_EQ(vlm_msg_fini(msg), 0);
      auto decoded = dyn->decode(mem, encode(*m, little));
      ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
      auto again = dyn->encode(mem);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(*again, fixed) << (little ? "little" : "big") << "-endian input";
      EXPECT_EQ(encode(*static_cast<const T*>(mem)), fixed);
    }

    // The fixed decoder takes the run-time bytes.
    T back{};
    ASSERT_TRUE(decode(*direct, back).has_value());
    EXPECT_EQ(encode(back), fixed);
    fini(back);
  }
  EXPECT_EQ(vlm_msg_free(msg), 0);
  EXPECT_EQ(vlm_type_free(type), 0);
}

#define VLM_CROSS_TEST_(PKG, NAME, ...) \
  TEST(CrossCheck, PKG##__##NAME) { cross_check<PKG##__##NAME>(); }
VLM_FIXED_TYPES(VLM_CROSS_TEST_)
#undef VLM_CROSS_TEST_

TEST(CrossCheck, CatalogueHasSixtySixTypes) { EXPECT_EQ(shapes().size(), 66u); }

}  // namespace
