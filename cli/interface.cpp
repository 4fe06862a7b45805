// interface list.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "common.hpp"

namespace vcli {
namespace {

namespace fs = std::filesystem;

// Every pkg/KIND/Name with a .msg/.srv/.action file under root/pkg or root/share/pkg.
void collect(const fs::path& root, std::set<std::string> (&found)[3]) {
  static const char* const kKinds[] = {"msg", "srv", "action"};
  std::error_code ec;
  for (const fs::path& base : {root, root / "share"}) {
    if (!fs::is_directory(base, ec)) continue;
    for (const auto& pkg : fs::directory_iterator(base, ec)) {
      if (!pkg.is_directory(ec)) continue;
      for (int k = 0; k < 3; ++k) {
        const fs::path dir = pkg.path() / kKinds[k];
        if (!fs::is_directory(dir, ec)) continue;
        for (const auto& f : fs::directory_iterator(dir, ec))
          if (f.is_regular_file(ec) && f.path().extension() == std::string(".") + kKinds[k])
            found[k].insert(pkg.path().filename().string() + "/" + kKinds[k] + "/" + f.path().stem().string());
      }
    }
  }
}

void interface_list() {
  std::set<std::string> found[3];
  for (const auto& r : type_roots()) collect(r, found);
  const char* const titles[] = {"Messages", "Services", "Actions"};
  for (int k = 0; k < 3; ++k) {
    std::printf("%s:\n", titles[k]);
    for (const auto& name : found[k]) std::printf("    %s\n", name.c_str());
  }
}

}  // namespace

void add_interface_verbs(CLI::App& app) {
  auto* iface = app.add_subcommand("interface", "interface definitions: list");
  iface->require_subcommand(1);
  iface->add_subcommand("list", "every message, service and action found under the roots")->callback([] {
    interface_list();
  });
}

}  // namespace vcli
