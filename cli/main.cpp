// velmora: the ROS 2 command-line tool built on the library's C interface.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "common.hpp"

int main(int argc, char** argv) {
  CLI::App app{"velmora: everyday ROS 2 work from one native binary (types loaded at run time)", "velmora"};
  // Exactly one verb group must follow the command; leaving it out makes parse throw, and that
  // throw becomes exit status 2 below.
  app.require_subcommand(1);
  // Lets the global options, such as --roots and --spin-time, also be given after a verb group or
  // a verb.
  app.fallthrough();
  auto& g = vcli::globals();
  app.add_option("--roots", g.roots, "directories searched for interface definitions (before VELMORA_INTERFACES "
                                     "and AMENT_PREFIX_PATH)")
      ->expected(1, -1)
      ->type_name("DIR");
  app.add_option("--spin-time", g.spin_time, "seconds to wait for discovery")->capture_default_str()->check(CLI::NonNegativeNumber);
  app.set_version_flag("--version", vlm_version_string());

  vcli::add_topic_verbs(app);
  vcli::add_service_verbs(app);
  vcli::add_action_verbs(app);
  vcli::add_param_verbs(app);
  vcli::add_node_verbs(app);
  vcli::add_interface_verbs(app);
  vcli::add_bag_verbs(app);
  vcli::add_tf_verbs(app);

  // An unknown verb right after the command (or after its group) is named as such.
  const CLI::App* level = &app;
  // Checks only the first two non-option words, the group and its verb, and stops at the first
  // word that begins with '-'. For example, "velmora param lst n" matches param, then finds no
  // "lst" under it, prints "unknown verb 'lst' of 'param'" and returns 2.
  for (int i = 1; i < argc && i < 3 && argv[i][0] != '-'; ++i) {
    const auto subs = level->get_subcommands([](const CLI::App*) { return true; });
    const CLI::App* next = nullptr;
    for (const auto* s : subs)
      if (s->get_name() == argv[i]) next = s;
    // A level with no subcommands is a leaf verb, so the words after it are its own arguments and
    // are not checked as verbs.
    if (subs.empty()) break;
    if (!next) {
      std::cerr << "velmora: unknown verb '" << argv[i] << "'"
                << (level == &app ? std::string() : " of '" + level->get_name() + "'") << " (see --help)\n";
      return 2;
    }
    level = next;
  }

  // Installed before parse because the verb callbacks run inside parse and poll interrupted().
  vcli::install_signal_handlers();
  int status = 0;
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error; a zero result (help, version)
    // stays 0 and any other becomes 2.
    status = app.exit(e) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    // Flushing first makes any partial output appear before the error line.
    std::fflush(stdout);
    std::cerr << "velmora: " << e.what() << '\n';
    status = 1;
  }
  std::fflush(stdout);
  vcli::shutdown();
  return status;
}
