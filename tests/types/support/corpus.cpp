/*
 * Finds the optional interface corpus under VLM_SHARED_DIR, lists its files of one extension with
 * package and kind taken from the directory layout, and collects the files an .idl file includes;
 * tests skip when the corpus is missing.
 */
#include "types/support/corpus.hpp"

#include <algorithm>
#include <fstream>
#include <set>

namespace vlm::test {

std::optional<fs::path> corpus_root() {
#ifdef VLM_SHARED_DIR
  fs::path root = fs::path(VLM_SHARED_DIR) / "ros2-interfaces";
  std::error_code ec;
  // The share subdirectory must exist; the error_code overload turns a missing path into false
  // rather than an exception.
  if (fs::is_directory(root / "share", ec)) return root;
#endif
  return std::nullopt;
}

std::vector<CorpusFile> corpus_files(const fs::path& root, std::string_view extension) {
  std::vector<CorpusFile> out;
  const std::string ext = "." + std::string(extension);
  std::error_code ec;
  // An iteration error stops the listing silently, keeping whatever was found so far.
  for (auto it = fs::recursive_directory_iterator(root / "share", ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || it->path().extension() != ext) continue;
    const fs::path& p = it->path();
    CorpusFile f;
    f.path = p;
    f.name = p.stem().string();
    // For share/pkg/msg/M.msg the kind is msg and the package pkg.
    f.kind = p.parent_path().filename().string();
    f.package = p.parent_path().parent_path().filename().string();
    out.push_back(std::move(f));
  }
  // Sorting fixes the order, which directory iteration leaves unspecified.
  std::sort(out.begin(), out.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
  return out;
}

std::vector<fs::path> idl_includes(const fs::path& idl, const fs::path& root) {
  std::vector<fs::path> out;
  // Seeding seen with the file itself and checking every dependency stops include cycles and
  // duplicates.
  std::set<fs::path> seen{idl};
  std::vector<fs::path> work{idl};
  while (!work.empty()) {
    fs::path file = work.back();
    work.pop_back();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.starts_with("#include \"")) continue;
      // 10 is the length of the #include " prefix, so the path runs from there to the closing
      // quote.
      auto end = line.find('"', 10);
      if (end == std::string::npos) continue;
      fs::path dep = root / "share" / line.substr(10, end - 10);
      if (!seen.insert(dep).second) continue;
      out.push_back(dep);
      work.push_back(dep);
    }
  }
  return out;
}

}  // namespace vlm::test
