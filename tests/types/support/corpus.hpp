// The ROS 2 interface corpus beside the repository (ros2-interfaces), for wide tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vlm::test {

namespace fs = std::filesystem;

// The corpus root (usable as a search root), or none when it is absent.
std::optional<fs::path> corpus_root();

struct CorpusFile {
  fs::path path;
  std::string package;
  std::string kind;  // msg, srv, action or idl (the directory: msg, srv, action, idl)
  std::string name;  // file stem
  // "package/kind/name", the type reference of the file.
  std::string reference() const { return package + "/" + kind + "/" + name; }
};

// Every file with this extension ("msg", "srv", "action" or "idl") under root/share, sorted by path.
std::vector<CorpusFile> corpus_files(const fs::path& root, std::string_view extension);

// The .idl files an .idl file includes, transitively, found under root/share; in first-seen order.
std::vector<fs::path> idl_includes(const fs::path& idl, const fs::path& root);

// The one hand-written .idl file of the corpus, which uses types outside the supported subset.
inline constexpr std::string_view kIdlOnlyTypes = "test_interface_files/idl/IdlOnlyTypes.idl";

}  // namespace vlm::test

// In a test body: binds `root` to the corpus root, or skips the test with a message when it is absent.
#define REQUIRE_CORPUS(root)                                                                    \
  auto root##_opt = ::vlm::test::corpus_root();                                                 \
  if (!root##_opt) GTEST_SKIP() << "ROS 2 interface corpus not found at " VLM_SHARED_DIR "/ros2-interfaces"; \
  const ::std::filesystem::path root = *root##_opt
