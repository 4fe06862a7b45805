// Several simulated hosts (scripts/netns-hosts: namespaces on one private subnet 10.213.0.0/24) and
// the discovery ranges, static peers and a Discovery Server between them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn below so every child, including the netns script and the peers, inherits
// this test process's environment.
extern char** environ;

namespace {

using namespace std::chrono_literals;

const std::string kScript = VLM_SOURCE_DIR "/scripts/netns-hosts";
const std::string kRoot = VLM_SOURCE_DIR "/interfaces";

// Runs args[0] by its path, not by a PATH search, with `args` as its argv and its standard output
// sent to `out`, which is created or truncated with mode 0644; returns -1 when the spawn fails.
pid_t spawn(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, so any nonzero result becomes -1, which
  // callers reject with their `p > 0` checks.
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits for the process to end; false when it is still running at the limit.
bool ended(pid_t pid, std::chrono::milliseconds limit, int* status = nullptr) {
  // The steady clock keeps the deadline from moving when the wall clock is changed.
  const auto end = std::chrono::steady_clock::now() + limit;
  int st = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs, so this polls every 10 ms until
  // the child is reaped or the deadline passes.
  while (waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  if (status) *status = st;
  return true;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Matches whole lines only. The leading "\n" lets the first line match, and the trailing "\n"
// keeps "node /a" from matching "node /ab". For example, "node /b\nnode /a\n" contains "\nnode
// /a\n" once "\n" is prepended.
bool has_line(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A set of hosts for one test; every process started on them is stopped (by pid) and the hosts torn
// down when it goes away, whatever the test's outcome.
class Hosts {
 public:
  // The test name plus the pid gives each Hosts its own script name and output directory. ok_ is
  // true only when "up" exits with 0 within 20 s, and every test asserts ok() before it starts
  // anything.
  Hosts(int count, bool multicast = true) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    name_ = std::string(info->name()) + "-" + std::to_string(getpid());
    dir_ = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/vlm-hosts-out." + name_;
    std::system(("mkdir -p " + dir_).c_str());
    std::vector<std::string> up{kScript, "up", name_, std::to_string(count)};
    if (!multicast) up.push_back("nomulticast");
    pid_t p = spawn(up, dir_ + "/up.log");
    int st = -1;
    // Short-circuiting means WIFEXITED only reads a status that ended() actually filled in.
    ok_ = p > 0 && ended(p, 20s, &st) && WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }
  // Every started process is killed and reaped before "down" removes the hosts. The output
  // directory is deleted last, so output() only works while this object lives.
  ~Hosts() {
    for (pid_t p : pids_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    pid_t p = spawn({kScript, "down", name_}, "/dev/null");
    if (p > 0) ended(p, 20s);
    std::system(("rm -rf " + dir_).c_str());
  }
  bool ok() const { return ok_; }

  // Starts the command on host i with its output in the file named `label`; returns the pid.
  pid_t start(int host, const std::string& label, std::vector<std::string> cmd) {
    // Each command goes through the script's "run" subcommand for that host. Reusing a label
    // truncates that label's earlier output.
    std::vector<std::string> args{kScript, "run", name_, std::to_string(host)};
    args.insert(args.end(), cmd.begin(), cmd.end());
    pid_t p = spawn(args, output_path(label));
    if (p > 0) pids_.push_back(p);
    return p;
  }
  // A peer (see peers/host_peer.cpp) with extra environment entries ("VAR=value").
  pid_t peer(int host, const std::string& node, const std::string& options, int run_ms,
             std::vector<std::string> expect = {}, std::vector<std::string> env = {}) {
    // Running through env lets the "VAR=value" entries set the peer's environment. The arguments
    // after it follow host_peer's order: ROOT OPTIONS NODE RUN_MS EXPECT...
    std::vector<std::string> cmd{"/usr/bin/env"};
    cmd.insert(cmd.end(), env.begin(), env.end());
    cmd.insert(cmd.end(), {VLM_HOST_PEER, kRoot, options, node, std::to_string(run_ms)});
    cmd.insert(cmd.end(), expect.begin(), expect.end());
    // The node name is also the output label, so output("b") reads the lines of peer b.
    return start(host, node, cmd);
  }
  std::string output(const std::string& label) const { return read_file(output_path(label)); }

 private:
  std::string output_path(const std::string& label) const { return dir_ + "/" + label + ".out"; }
  std::string name_, dir_;
  bool ok_ = false;
  std::vector<pid_t> pids_;
};

// Runs to its limit, so what it did not see it would not have seen in that time.
constexpr int kWindowMs = 4000;
// A peer given expectations stops as soon as it has printed them all, so 15 s is only its ceiling.
// The 20 s ended() waits sit above it.
constexpr int kLimitMs = 15000;

TEST(HostsDds, SubnetReachesAnotherHost) {
  Hosts hosts(2);
  ASSERT_TRUE(hosts.ok());
  hosts.peer(1, "a", R"({"discovery_range": "subnet"})", kLimitMs);
  // b uses the default options ("-"), so only a's "subnet" range is under test. b stops early once
  // it has printed both expected lines.
  pid_t b = hosts.peer(2, "b", "-", kLimitMs, {"node /a", "data a"});
  ASSERT_TRUE(ended(b, 20s));
  std::string out = hosts.output("b");
  EXPECT_TRUE(has_line(out, "node /a")) << out;
  EXPECT_TRUE(has_line(out, "data a")) << out;
}

TEST(HostsDds, LocalhostStaysOnItsHost) {
  Hosts hosts(2);
  ASSERT_TRUE(hosts.ok());
  const char* localhost = R"({"discovery_range": "localhost"})";
  hosts.peer(1, "a", localhost, kLimitMs);
  // b has no expectations and runs for the full window. b2 on the same host shows that local
  // discovery worked, so b's silence about a comes from the range.
  pid_t b = hosts.peer(2, "b", localhost, kWindowMs);
  hosts.peer(2, "b2", localhost, kLimitMs);
  ASSERT_TRUE(ended(b, 20s));
  std::string out = hosts.output("b");
  EXPECT_TRUE(has_line(out, "node /b2") && has_line(out, "data b2")) << out;
  EXPECT_FALSE(has_line(out, "node /a") || has_line(out, "data a")) << out;
}

TEST(HostsDds, LocalhostWithAStaticPeerReachesIt) {
  Hosts hosts(2);
  ASSERT_TRUE(hosts.ok());
  hosts.peer(1, "a", R"({"discovery_range": "localhost"})", kLimitMs);
  pid_t b = hosts.peer(2, "b", R"({"discovery_range": "localhost", "static_peers": ["10.213.0.1"]})", kLimitMs,
                       {"node /a", "data a"});
  ASSERT_TRUE(ended(b, 20s));
  std::string out = hosts.output("b");
  EXPECT_TRUE(has_line(out, "node /a")) << out;
  EXPECT_TRUE(has_line(out, "data a")) << out;
}

TEST(HostsDds, OffMeetsNobody) {
  Hosts hosts(2);
  ASSERT_TRUE(hosts.ok());
  hosts.peer(1, "a", "-", kLimitMs);
  // Through the environment, as a ROS 2 node would be configured.
  pid_t b = hosts.peer(2, "b", "-", kWindowMs, {}, {"ROS_AUTOMATIC_DISCOVERY_RANGE=OFF"});
  // c on the same host, with default settings, shows that a is reachable from host 2, so b's
  // silence comes from OFF.
  pid_t c = hosts.peer(2, "c", "-", kLimitMs, {"node /a", "data a"});
  ASSERT_TRUE(ended(b, 20s));
  ASSERT_TRUE(ended(c, 20s));
  std::string out_b = hosts.output("b"), out_c = hosts.output("c");
  EXPECT_TRUE(has_line(out_c, "node /a")) << out_c;
  // b must still see its own node, which shows that it ran and read the graph. The checks that
  // follow use find, so even a partial match fails them.
  EXPECT_TRUE(has_line(out_b, "node /b")) << out_b;
  EXPECT_EQ(out_b.find("node /a"), std::string::npos) << out_b;
  EXPECT_EQ(out_b.find("node /c"), std::string::npos) << out_b;
  EXPECT_EQ(out_b.find("data"), std::string::npos) << out_b;
  EXPECT_EQ(out_c.find("node /b"), std::string::npos) << out_c;
}

TEST(HostsDds, DiscoveryServerWithoutMulticast) {
  // Passing false adds "nomulticast" to the script's "up" call.
  Hosts hosts(2, false);
  ASSERT_TRUE(hosts.ok());
  pid_t server = hosts.start(1, "server", {"/usr/bin/fast-discovery-server", "-i", "0", "-l", "10.213.0.1", "-p", "11811"});
  ASSERT_GT(server, 0);
  const std::string ds = "ROS_DISCOVERY_SERVER=10.213.0.1:11811";
  hosts.peer(1, "a", "-", kLimitMs, {}, {ds});
  pid_t b = hosts.peer(2, "b", "-", kLimitMs, {"node /a", "data a"}, {ds});
  // Without the server nothing crosses between the hosts.
  pid_t c = hosts.peer(2, "c", "-", kWindowMs);
  ASSERT_TRUE(ended(b, 20s));
  ASSERT_TRUE(ended(c, 20s));
  std::string out_b = hosts.output("b"), out_c = hosts.output("c");
  EXPECT_TRUE(has_line(out_b, "node /a")) << out_b;
  EXPECT_TRUE(has_line(out_b, "data a")) << out_b;
  EXPECT_EQ(out_c.find("node /a"), std::string::npos) << out_c;
}

}  // namespace
