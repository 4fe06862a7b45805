// The reader on MCAP files written by other tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "bag/mcap_reader.hpp"
#include "bag/type_names.hpp"
#include "capi/type_objects.hpp"
#include "types/loaders.hpp"
#include "velmora/velmora.h"

namespace vlm::bag {
namespace {

namespace fs = std::filesystem;

// Both sample roots hang off the shared data directory, and each test below skips rather than
// fails when its directory is absent.
const fs::path kSamples = fs::path(VLM_SHARED_DIR) / "mcap-samples";
const fs::path kInterfaces = fs::path(VLM_SHARED_DIR) / "ros2-interfaces";

// Walks the tree recursively and keeps only regular files ending in ".mcap". The result is sorted
// because directory iteration order is unspecified, so file order and the printed report stay the
// same from run to run.
std::vector<fs::path> mcap_files(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".mcap") out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Each conformance file must open and be read to its end without any error, and must yield no
// samples. next() returns an expected holding an optional: an error fails the test, and an empty
// optional marks the end.
TEST(McapSamples, ConformanceInputsEndWithoutErrorAndWithoutSamples) {
  if (!fs::is_directory(kSamples / "conformance")) GTEST_SKIP() << "no MCAP samples at " << kSamples;
  auto files = mcap_files(kSamples / "conformance");
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    SCOPED_TRACE(f.string());
    auto r = RawSampleReader::open(f.string());
    ASSERT_TRUE(r) << r.error().text;
    size_t samples = 0;
    while (true) {
      auto s = r->next();
      ASSERT_TRUE(s) << s.error().text;
      if (!*s) break;
      ++samples;
    }
    EXPECT_EQ(samples, 0u);
  }
}

// Decodes each rosbag2 sample through the C API into a type loaded from the interface roots by the
// bag's type name. Type loading is cached per name across all files, so each name is loaded at
// most once. A cached 0 means the name could not be resolved, and its samples are skipped.
TEST(McapSamples, Rosbag2BagsDecodeIntoRunTimeTypes) {
  if (!fs::is_directory(kSamples / "rosbag2")) GTEST_SKIP() << "no MCAP samples at " << kSamples;
  if (!fs::is_directory(kInterfaces)) GTEST_SKIP() << "no interface definitions at " << kInterfaces;
  std::vector<fs::path> roots = {kInterfaces};
  std::map<std::string, uint64_t> type_handles;  // bag type name -> type handle (0: not resolvable)
  size_t total = 0, decoded = 0;
  for (const auto& f : mcap_files(kSamples / "rosbag2")) {
    SCOPED_TRACE(f.string());
    uint64_t r = vlm_bag_open_read(f.c_str());
    ASSERT_NE(r, 0u) << vlm_last_error();
    size_t samples = 0;
    int32_t rc;
    while ((rc = vlm_bag_next(r)) == 1) {
      ++samples;
      char* info = vlm_bag_info_json(r);
      ASSERT_NE(info, nullptr);
      std::string json = info;
      vlm_string_free(info);
      // The 8 is the length of the "type":" prefix, so the substring runs from just after it up to
      // the next quote, for example std_msgs/msg/String.
      size_t at = json.find("\"type\":\"") + 8;
      std::string type = json.substr(at, json.find('"', at) - at);
      auto [it, fresh] = type_handles.try_emplace(type, 0);
      if (fresh) {
        if (auto t = workspace::load_message_ref(roots, type))
          it->second = capi::make_handle<capi::TypeObject>(std::nullopt, std::move(*t));
      }
      if (it->second == 0) continue;
      uint64_t m = vlm_msg_alloc(it->second);
      int32_t d = vlm_bag_decode(r, m);
      // A decode is expected to succeed only when the bag name maps onto the resolved type's DDS
      // name. Any other name must be rejected with -5, and only successful decodes add to the
      // total.
      if (ros_type_to_dds_type(type) == capi::lookup<capi::TypeObject>(it->second).value()->value.dds_name) {
        EXPECT_EQ(d, 1) << type << ": " << vlm_last_error();
        decoded += d == 1;
      } else {
        EXPECT_EQ(d, -5) << type << " is not in the package/kind/Name form";
      }
      vlm_msg_free(m);
    }
    EXPECT_EQ(rc, 0) << vlm_last_error();
    std::printf("  %s: %zu CDR samples\n", f.filename().c_str(), samples);
    total += samples;
    vlm_bag_reader_free(r);
  }
  // Handles are freed only after every file has been read, because the cache is shared across
  // files.
  for (auto& [name, h] : type_handles) {
    std::printf("  type %s: %s\n", name.c_str(), h ? "resolved" : "not under the interface roots");
    if (h) vlm_type_free(h);
  }
  std::printf("  %zu samples, %zu decoded\n", total, decoded);
  EXPECT_GT(total, 0u);
  EXPECT_GT(decoded, 0u);
}

// On failure the placeholder carries the last error text, so a mismatch in the comparison shows
// why a message would not render.
std::string msg_json(uint64_t m) {
  char* text = vlm_msg_to_json(m);
  std::string out = text ? text : std::string("<null: ") + vlm_last_error() + ">";
  vlm_string_free(text);
  return out;
}

// The first type comes only from the schema embedded in the bag (vlm_bag_type). The same current
// sample is then decoded a second time into a type loaded from the interface roots, and the two
// JSON renderings must match. A zero from vlm_bag_type is allowed if its error text carries the
// function's prefix.
TEST(McapSamples, Rosbag2BagsDecodeThroughTheirSchemasAlone) {
  if (!fs::is_directory(kSamples / "rosbag2")) GTEST_SKIP() << "no MCAP samples at " << kSamples;
  if (!fs::is_directory(kInterfaces)) GTEST_SKIP() << "no interface definitions at " << kInterfaces;
  std::vector<fs::path> roots = {kInterfaces};
  size_t compared = 0;
  for (const auto& f : mcap_files(kSamples / "rosbag2")) {
    SCOPED_TRACE(f.string());
    uint64_t r = vlm_bag_open_read(f.c_str());
    ASSERT_NE(r, 0u) << vlm_last_error();
    while (vlm_bag_next(r) == 1) {
      uint64_t from_schema = vlm_bag_type(r);
      if (from_schema == 0) {
        EXPECT_NE(std::string(vlm_last_error()).find("vlm_bag_type: "), std::string::npos);
        continue;
      }
      uint64_t a = vlm_msg_alloc(from_schema);
      const auto& t = capi::lookup<capi::TypeObject>(from_schema).value()->value;
      int32_t d = vlm_bag_decode(r, a);
      if (d == -5) {
        // A schema named in the old pkg/Name form: the sample's name does not map to the type's.
        char* info = vlm_bag_info_json(r);
        std::string json = info ? info : "";
        vlm_string_free(info);
        size_t at = json.find("\"type\":\"") + 8;
        std::string name = json.substr(at, json.find('"', at) - at);
        // The old form has exactly one slash, as in pkg/Name, against two in pkg/msg/Name.
        EXPECT_EQ(std::count(name.begin(), name.end(), '/'), 1) << name;
        vlm_msg_free(a);
        vlm_type_free(from_schema);
        continue;
      }
      ASSERT_EQ(d, 1) << vlm_last_error();
      std::string name = bag_type_name(t.type);
      // Names not found under the roots are skipped silently and do not count as compared.
      if (auto resolved = workspace::load_message_ref(roots, name)) {
        uint64_t th = capi::make_handle<capi::TypeObject>(std::nullopt, std::move(*resolved));
        uint64_t b = vlm_msg_alloc(th);
        if (vlm_bag_decode(r, b) == 1) {
          EXPECT_EQ(msg_json(a), msg_json(b)) << name;
          ++compared;
        }
        vlm_msg_free(b);
        vlm_type_free(th);
      }
      vlm_msg_free(a);
      vlm_type_free(from_schema);
    }
    vlm_bag_reader_free(r);
  }
  std::printf("  %zu samples compared\n", compared);
  // At least one sample must reach the cross-check, or the test proves nothing.
  EXPECT_GT(compared, 0u);
}

}  // namespace
}  // namespace vlm::bag
