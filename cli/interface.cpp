// interface list, show.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <map>
#include <set>
#include <sstream>

#include "common.hpp"
#include "convert.hpp"

namespace vcli {
namespace {

namespace fs = std::filesystem;

// Every pkg/KIND/Name with a .msg/.srv/.action file under root/pkg or root/share/pkg.
void collect(const fs::path& root, std::set<std::string> (&found)[3]) {
  // Index k matches found[k]: 0 for messages, 1 for services, 2 for actions.
  static const char* const kKinds[] = {"msg", "srv", "action"};
  // The error_code overloads keep missing or unreadable directories from throwing; such entries
  // are skipped.
  std::error_code ec;
  // Both layouts are searched, so a root can be a share directory itself or a prefix that contains
  // one.
  for (const fs::path& base : {root, root / "share"}) {
    if (!fs::is_directory(base, ec)) continue;
    for (const auto& pkg : fs::directory_iterator(base, ec)) {
      if (!pkg.is_directory(ec)) continue;
      for (int k = 0; k < 3; ++k) {
        const fs::path dir = pkg.path() / kKinds[k];
        if (!fs::is_directory(dir, ec)) continue;
        // Only files whose extension matches their directory count, so a .msg file under srv/ is
        // ignored.
        for (const auto& f : fs::directory_iterator(dir, ec))
          if (f.is_regular_file(ec) && f.path().extension() == std::string(".") + kKinds[k])
            found[k].insert(pkg.path().filename().string() + "/" + kKinds[k] + "/" + f.path().stem().string());
      }
    }
  }
}

void interface_list() {
  // std::set sorts each kind by name and merges duplicates found under several roots.
  std::set<std::string> found[3];
  for (const auto& r : type_roots()) collect(r, found);
  const char* const titles[] = {"Messages", "Services", "Actions"};
  for (int k = 0; k < 3; ++k) {
    std::printf("%s:\n", titles[k]);
    for (const auto& name : found[k]) std::printf("    %s\n", name.c_str());
  }
}

bool is_primitive(const std::string& t) {
  static const std::set<std::string> kPrims = {"bool",   "byte",   "char",   "float32", "float64", "int8",
                                                "uint8",  "int16",  "uint16", "int32",   "uint32",  "int64",
                                                "uint64", "string", "wstring"};
  // A bounded type such as "string<=10" is matched by its base name.
  return kPrims.count(t.substr(0, t.find("<="))) > 0;
}

// Prints a type's text; nested message fields are followed by their own definitions one tab deeper,
// without comments or blank lines, as ros2 interface show does.
void expand(const std::map<std::string, std::string>& defs, const std::string& type, int depth, std::string& out) {
  auto it = defs.find(type);
  if (it == defs.end()) return;
  const std::string pkg = type.substr(0, type.find('/'));
  std::istringstream in(it->second);
  std::string line;
  while (std::getline(in, line)) {
    // Only nested definitions lose comments and blank lines; the top-level text prints unchanged.
    if (depth > 0) {
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.resize(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
      if (line.find_first_not_of(" \t") == std::string::npos) continue;
    }
    out += std::string(static_cast<size_t>(depth), '\t') + line + "\n";
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    // The field type is the line's first word; an array suffix such as "[]" or "[3]" is cut off
    // next.
    std::string field_type = line.substr(start, line.find_first_of(" \t", start) - start);
    field_type = field_type.substr(0, field_type.find('['));
    // Constants, which contain '=', and primitive fields have no nested definition.
    if (field_type.find('=') != std::string::npos || is_primitive(field_type)) continue;
    std::string ref;
    // Maps the field type to split_definition's pkg/msg/Name keys: a bare Header goes to std_msgs,
    // a bare Name takes this type's package, and "pkg/Name" gains "/msg".
    if (field_type == "Header")
      ref = "std_msgs/msg/Header";
    else if (field_type.find('/') == std::string::npos)
      ref = pkg + "/msg/" + field_type;
    else if (std::count(field_type.begin(), field_type.end(), '/') == 1)
      ref = field_type.substr(0, field_type.find('/')) + "/msg/" + field_type.substr(field_type.find('/') + 1);
    else
      ref = field_type;
    // The recursion ends at a type with no entry in defs; each level adds one tab.
    expand(defs, ref, depth + 1, out);
  }
}

std::string show_message(uint64_t type, const std::string& name) {
  LibText def(vlm_type_definition(type, "ros2msg"));
  if (!def.p) fail_lib("no definition text of " + name);
  std::string out;
  // The root section is stored under name, so expansion starts from it.
  expand(split_definition(name, def.str()), name, 0, out);
  return out;
}

void interface_show(const std::string& ref) {
  const auto& roots = type_root_ptrs();
  // The kind is chosen by the reference's middle segment: /srv/, /action/, or else a message.
  if (ref.find("/srv/") != std::string::npos) {
    uint64_t req = 0, rep = 0;
    if (vlm_type_resolve_srv(ref.c_str(), roots.data(), roots.size(), &req, &rep) != 0)
      fail_lib("unknown type '" + ref + "'");
    // Owned before printing, so both handles are freed even if show_message throws.
    Type a(req), b(rep);
    // Request and response are joined by "---", as in a .srv file.
    std::printf("%s---\n%s", show_message(req, ref + "_Request").c_str(), show_message(rep, ref + "_Response").c_str());
    return;
  }
  if (ref.find("/action/") != std::string::npos) {
    uint64_t types[8];
    // Elements 0, 1 and 2 are printed as goal, result and feedback; all eight elements go to Type
    // objects, which free any nonzero handle.
    if (vlm_action_load(ref.c_str(), roots.data(), roots.size(), types) != 0) fail_lib("unknown type '" + ref + "'");
    std::vector<Type> held;
    for (uint64_t t : types) held.emplace_back(t);
    std::printf("%s---\n%s---\n%s", show_message(types[0], ref + "_Goal").c_str(),
                show_message(types[1], ref + "_Result").c_str(), show_message(types[2], ref + "_Feedback").c_str());
    return;
  }
  Type t = resolve_message(ref);
  std::fputs(show_message(t.h, ref).c_str(), stdout);
}

}  // namespace

void add_interface_verbs(CLI::App& app) {
  auto* iface = app.add_subcommand("interface", "interface definitions: list, show");
  // Exactly one of show or list must follow "interface".
  iface->require_subcommand(1);
  // A shared pointer keeps the option's target alive after this function returns, so the callback
  // reads the parsed value.
  auto ref = std::make_shared<std::string>();
  auto* show = iface->add_subcommand("show", "the complete definition of a message, service or action");
  show->add_option("type", *ref, "e.g. geometry_msgs/msg/PoseStamped")->required();
  show->callback([ref] { interface_show(*ref); });
  iface->add_subcommand("list", "every message, service and action found under the roots")->callback([] {
    interface_list();
  });
}

}  // namespace vcli
