// The shared library exports exactly the velmora_ names of the catalogue: three per type and
// velmora_buf_free.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "msgs/catalog.hpp"

namespace {

// One fixed name plus three per catalogue type, so the 199 checked below means 66 types.
std::set<std::string> expected_names() {
  std::set<std::string> out{"velmora_buf_free"};
#define VLM_NAMES_(PKG, NAME, ...)                              \
  for (const char* op : {"_serialize", "_deserialize", "_fini"}) \
    out.insert(std::string("velmora_" #PKG "__" #NAME) + op);
  VLM_FIXED_TYPES(VLM_NAMES_)
#undef VLM_NAMES_
  return out;
}

TEST(Exports, SharedLibraryExportsExactlyTheTypeSupportNames) {
  const std::filesystem::path lib = VLM_LIBRARY_FILE;
  if (!std::filesystem::exists(lib)) GTEST_SKIP() << "build the velmora target first: " << lib;
  // nm prints one line per defined dynamic symbol: address, kind letter, name. Only velmora_ names
  // are collected, so other exported symbols do not affect the comparison.
  std::string cmd = "nm -D --defined-only '" + lib.string() + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> exported;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    char addr[64], kind[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", addr, kind, name) == 3 && std::string(name).starts_with("velmora_"))
      exported.insert(name);
  }
  // A nonzero status means nm itself failed, so an empty set would prove nothing.
  ASSERT_EQ(pclose(p), 0) << cmd;
  auto expected = expected_names();
  EXPECT_EQ(expected.size(), 199u);
  EXPECT_EQ(exported, expected);
}

}  // namespace
