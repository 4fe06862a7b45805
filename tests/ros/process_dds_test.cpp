// Velmora talking to other processes in the same network namespace: a second Velmora process
// echoing run-time types, and a Cyclone DDS participant on rt/chatter in both directions.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ros/dds_helpers.hpp"
#include "velmora/velmora.h"

namespace vlm::test_dds {
namespace {

// A child process started with execv; killed and reaped on destruction. With `capture`, its
// standard output is kept for output().
class Child {
 public:
  explicit Child(std::vector<std::string> args, bool capture = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (capture && pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (capture) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (capture) {
      close(fds[1]);
      out_ = fds[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !done_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // Everything the child wrote to standard output until it closed it (blocks until then).
  std::string output() {
    std::string text;
    char buf[256];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  // The next line the child writes (without its newline); empty when none comes within `limit`.
  std::string line(std::chrono::milliseconds limit) {
    std::string text;
    const auto until = std::chrono::steady_clock::now() + limit;
    char c = 0;
    while (out_ >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 || read(out_, &c, 1) != 1) return {};
      if (c == '\n') return text;
      text += c;
    }
    return text;
  }
  bool started() const { return pid_ > 0; }
  // The exit status once the child has ended, without blocking.
  std::optional<int> exited() {
    if (done_) return status_;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return std::nullopt;
    done_ = true;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool done_ = false;
  int status_ = 0;
};

TEST(Processes, EchoOfRunTimeTypesThroughASecondProcess) {
  VLM_REQUIRE_CORPUS();
  const char* types[] = {"geometry_msgs/msg/Twist", "diagnostic_msgs/msg/DiagnosticArray", "sensor_msgs/msg/Image"};
  Child peer({VLM_ECHO_PEER, corpus(), types[0], types[1], types[2]});
  ASSERT_TRUE(peer.started());
  uint64_t ctx = vlm_init(0);
  const Bytes payloads[] = {twist_cdr(7.5), diagnostics_cdr(3), image_cdr(1 << 20, 5)};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(types[i]);
    uint64_t type = resolve(types[i]);
    std::string n = std::to_string(i);
    uint64_t pub = vlm_publisher(ctx, ("/ping" + n).c_str(), type, nullptr);
    uint64_t sub = vlm_subscriber(ctx, ("/pong" + n).c_str(), type, nullptr);
    uint64_t out = message_from(type, payloads[i]);
    uint64_t in = vlm_msg_alloc(type);
    // Volatile samples written before both sides have matched may be lost: repeat until echoed.
    bool echoed = eventually(
        [&] {
          vlm_publish(pub, out);
          return vlm_wait(&sub, 1, 200) == 0 && vlm_take(sub, in) == 1;
        },
        20s);
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(encoded(in) == payloads[i]);
    EXPECT_FALSE(peer.exited());
  }
  vlm_shutdown(ctx);
}

#ifdef VLM_CYCLONE_PEER
TEST(Processes, CycloneReceivesWhatVelmoraPublishes) {
  VLM_REQUIRE_CORPUS();
  Child peer({VLM_CYCLONE_PEER, "listen", "hello from velmora"});
  uint64_t ctx = vlm_init(0);
  uint64_t type = resolve("std_msgs/msg/String");
  uint64_t pub = vlm_publisher(ctx, "/chatter", type, nullptr);
  uint64_t msg = message_from(type, string_cdr("hello from velmora"));
  std::optional<int> rc;
  eventually(
      [&] {
        vlm_publish(pub, msg);
        std::this_thread::sleep_for(50ms);
        return (rc = peer.exited()).has_value();
      },
      20s);
  ASSERT_TRUE(rc);
  EXPECT_EQ(*rc, 0);
  vlm_shutdown(ctx);
}

TEST(Processes, VelmoraReceivesWhatCyclonePublishes) {
  VLM_REQUIRE_CORPUS();
  Child peer({VLM_CYCLONE_PEER, "talk"});
  uint64_t ctx = vlm_init(0);
  uint64_t type = resolve("std_msgs/msg/String");
  uint64_t sub = vlm_subscriber(ctx, "/chatter", type, nullptr);
  uint64_t msg = vlm_msg_alloc(type);
  ASSERT_TRUE(eventually([&] { return vlm_wait(&sub, 1, 100) == 0 && vlm_take(sub, msg) == 1; }, 20s));
  auto* text = static_cast<RosText*>(vlm_msg_data(msg));
  EXPECT_EQ(std::string(text->data, text->size).rfind("hello from cyclone ", 0), 0u) << text->data;
  EXPECT_FALSE(peer.exited());
  vlm_shutdown(ctx);
}
#endif

#ifdef VLM_CYCLONE_BLOB
// Large samples at a camera's pace to best-effort readers in two other processes (a Velmora
// subscriber with the sensor_data preset and a Cyclone DDS reader): each must receive at least 95%.
struct LargeCase {
  size_t bytes;
  int count;
  std::chrono::milliseconds period;
};

void PrintTo(const LargeCase& c, std::ostream* os) {
  *os << c.count << " x " << c.bytes << " bytes every " << c.period.count() << " ms";
}

class LargeSamples : public ::testing::TestWithParam<LargeCase> {};

int received(const std::string& out) {
  auto at = out.rfind("received ");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 9);
}

TEST_P(LargeSamples, BestEffortReadersInOtherProcessesGetThem) {
  const auto [bytes, count, period] = GetParam();
  const auto root = std::filesystem::temp_directory_path() / ("vlm_blobs_" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "test_blobs" / "msg");
  const auto msg_file = root / "test_blobs" / "msg" / "Blob.msg";
  std::ofstream(msg_file) << "uint8[] data\n";
  const std::string n = std::to_string(count);
  const std::string limit = std::to_string(count * period.count() / 1000 + 20);
  Child velmora({VLM_BLOB_SINK, msg_file.string(), n, limit}, true);
  Child cyclone({VLM_CYCLONE_BLOB, n, limit}, true);
  ASSERT_TRUE(velmora.started() && cyclone.started());

  uint64_t type = vlm_type_load(msg_file.c_str(), nullptr, 0);
  ASSERT_NE(type, 0u) << vlm_last_error();
  uint64_t ctx = vlm_init(0);
  VlmQos qos = vlm_qos_preset("sensor_data");
  uint64_t pub = vlm_publisher(ctx, "/blobs", type, &qos);
  ASSERT_NE(pub, 0u) << vlm_last_error();
  ASSERT_TRUE(eventually(
      [&] {
        char* ev = vlm_publisher_events(pub);
        std::string text = ev ? ev : "";
        vlm_string_free(ev);
        return text.find("\"publication_matched\",\"current\":2") != std::string::npos;
      },
      20s));
  // Matched on our side is not yet matched on Cyclone's: best-effort samples before that are lost.
  ASSERT_EQ(cyclone.line(20s), "matched");

  Bytes data(bytes);
  for (size_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 7);
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    std::memcpy(data.data(), &i, 4);
    cdr::Writer cw(true, false, bytes + 16);
    cw.write_u32(static_cast<uint32_t>(bytes));
    cw.write_bytes(data.data(), data.size());
    uint64_t msg = message_from(type, cw.take());
    ASSERT_EQ(vlm_publish(pub, msg), 0) << vlm_last_error();
    vlm_msg_free(msg);
    next += period;
    std::this_thread::sleep_until(next);  // the publishing rate, not a wait for a result
  }
  const int by_velmora = received(velmora.output());
  const int by_cyclone = received(cyclone.output());
  RecordProperty("velmora_received", by_velmora);
  RecordProperty("cyclone_received", by_cyclone);
  EXPECT_GE(by_velmora * 100, count * 95) << by_velmora << " of " << count;
  EXPECT_GE(by_cyclone * 100, count * 95) << by_cyclone << " of " << count;
  vlm_shutdown(ctx);
  vlm_type_free(type);
  std::filesystem::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Processes, LargeSamples,
                         ::testing::Values(LargeCase{1 << 20, 40, 100ms}, LargeCase{4 << 20, 20, 500ms}),
                         [](const auto& info) { return info.param.bytes == (1u << 20) ? "OneMiBAt10Hz" : "FourMiBAt2Hz"; });
#endif

#ifdef VLM_CYCLONE_NODE
// Two Cyclone DDS participants shaped like ROS 2 nodes on rmw_cyclonedds share a default multicast
// locator, so a Fast DDS writer matched with readers of both sends to it, while messages for one
// reader alone (heartbeats, repairs, late-joiner data) go to that reader's unicast data port, for
// which Fast DDS 2.9 itself never opened an output channel. Each round a fresh context with a node
// calls add_two_ints (no reply expected across vendors) and publishes on a topic of its own; the
// process must survive every round.
TEST(Processes, CycloneNodesOnTheNetworkDoNotAbortUs) {
  VLM_REQUIRE_CORPUS();
  Child node1({VLM_CYCLONE_NODE, "cyclone_talker"});
  Child node2({VLM_CYCLONE_NODE, "cyclone_server"});
  ASSERT_TRUE(node1.started() && node2.started());
  const std::string root = corpus();
  const char* roots[] = {root.c_str()};
  uint64_t req_type = 0, rep_type = 0;
  ASSERT_EQ(vlm_type_resolve_srv("example_interfaces/srv/AddTwoInts", roots, 1, &req_type, &rep_type), 0)
      << vlm_last_error();
  uint64_t str_type = resolve("std_msgs/msg/String");
  uint64_t text = message_from(str_type, string_cdr("only for velmora"));
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    uint64_t ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    ASSERT_EQ(vlm_node(ctx, "caller", "/"), 0) << vlm_last_error();
    uint64_t cli = vlm_client(ctx, "/add_two_ints", req_type, rep_type);
    uint64_t pub = vlm_publisher(ctx, "/velmora_only", str_type, nullptr);
    ASSERT_TRUE(cli && pub) << vlm_last_error();
    uint64_t req = vlm_msg_alloc(req_type), rep = vlm_msg_alloc(rep_type);
    for (int i = 0; i < 4; ++i) {
      EXPECT_GE(vlm_call(cli, req, rep, 50), 0) << vlm_last_error();
      EXPECT_EQ(vlm_publish(pub, text), 0) << vlm_last_error();
    }
    vlm_msg_free(req);
    vlm_msg_free(rep);
    vlm_shutdown(ctx);
  }
  EXPECT_FALSE(node1.exited());
  EXPECT_FALSE(node2.exited());
}
#endif

}  // namespace
}  // namespace vlm::test_dds
