// vlm_wait and vlm_wait_any through the C interface: readiness of subscribers, services and clients,
// handles released while a wait blocks, waiters that wake only for their own entities, time-outs,
// and nothing lost between a wait and the takes that follow it.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"
#include "ros/dds_helpers.hpp"
#include "velmora/velmora.h"

namespace vlm::test_dds {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Voluntary context switches of one thread of this process so far.
long switches_of(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}

pid_t this_tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

std::string text_of(uint64_t msg) {
  auto* rec = static_cast<const char* const*>(vlm_msg_data(msg));
  auto size = *reinterpret_cast<const size_t*>(static_cast<const char*>(vlm_msg_data(msg)) + 8);
  return *rec ? std::string(*rec, size) : std::string();
}

struct WaitDds : TwoContexts {
  void SetUp() override {
    TwoContexts::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    type = resolve("std_msgs/msg/String");
    out = vlm_msg_alloc(type);
    in = vlm_msg_alloc(type);
  }
  void TearDown() override {
    vlm_msg_free(out);
    vlm_msg_free(in);
    vlm_type_free(type);
    TwoContexts::TearDown();
  }
  void set_text(const std::string& s) { ASSERT_EQ(vlm_str_assign(out, 0, s.data(), s.size()), 0); }
  // Publishes until the subscriber has a sample, then takes everything until 100 ms pass quietly.
  bool connect(uint64_t pub, uint64_t sub) {
    bool ok = eventually([&] {
      vlm_publish(pub, out);
      return vlm_wait(&sub, 1, 20) == 0;
    });
    while (vlm_wait(&sub, 1, 100) == 0)
      while (vlm_take(sub, in) == 1) {
      }
    return ok;
  }

  uint64_t type = 0, out = 0, in = 0;
};

TEST_F(WaitDds, SubscriberServiceAndClientReadiness) {
  const fs::path root = fs::temp_directory_path() / ("vlm_wait_" + std::to_string(getpid()));
  fs::create_directories(root / "wait_svcs" / "srv");
  std::ofstream(root / "wait_svcs" / "srv" / "Echo.srv") << "int64 a\n---\nint64 a\n";
  uint64_t req_t = 0, rep_t = 0;
  ASSERT_EQ(vlm_type_load_srv((root / "wait_svcs" / "srv" / "Echo.srv").c_str(), nullptr, 0, &req_t, &rep_t), 0);
  fs::remove_all(root);
  uint64_t pub = vlm_publisher(a, "/ready", type, nullptr);
  uint64_t sub = vlm_subscriber(b, "/ready", type, nullptr);
  uint64_t svc = vlm_service(b, "/ready_svc", req_t, rep_t);
  uint64_t cli = vlm_client(a, "/ready_svc", req_t, rep_t);
  uint64_t rq = vlm_msg_alloc(req_t), rp = vlm_msg_alloc(rep_t);
  ASSERT_TRUE(connect(pub, sub));
  const uint64_t all[] = {sub, svc, cli, type /* not waitable: skipped */};
  EXPECT_EQ(vlm_wait_any(all, 4, 0), -1);

  // Level-triggered: a subscriber stays ready until its sample is taken.
  vlm_publish(pub, out);
  EXPECT_EQ(vlm_wait_any(all, 4, 5000), 0);
  EXPECT_EQ(vlm_wait_any(all, 4, 0), 0);
  EXPECT_EQ(vlm_take(sub, in), 1);
  EXPECT_EQ(vlm_wait_any(all, 4, 0), -1);

  // A request makes the service ready (vlm_wait skips services); its reply makes the client ready.
  uint64_t token = 0;
  ASSERT_TRUE(eventually([&] {
    vlm_call(cli, rq, rp, 0);  // sends without waiting
    return vlm_wait_any(all, 4, 50) == 1;
  }));
  EXPECT_EQ(vlm_wait(all, 4, 0), -1);
  while (vlm_service_take_request(svc, rq, &token) == 1) EXPECT_EQ(vlm_service_send_reply(svc, token, rp), 0);
  EXPECT_EQ(vlm_wait_any(&cli, 1, 5000), 0);
  EXPECT_EQ(vlm_wait_any(&cli, 1, 0), 0);
  // The waiting replies answer earlier calls: a call drops them on its way (its own stays unanswered).
  EXPECT_TRUE(eventually([&] { return vlm_call(cli, rq, rp, 1) == 0 && vlm_wait_any(&cli, 1, 0) == -1; }));

  vlm_msg_free(rq);
  vlm_msg_free(rp);
  vlm_type_free(req_t);
  vlm_type_free(rep_t);
}

TEST_F(WaitDds, ReleaseOrShutdownEndsABlockedWait) {
  struct Case {
    const char* name;
    bool shutdown;
  } cases[] = {{"subscriber released", false}, {"context shut down", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t ctx = vlm_init(0);
    uint64_t sub = vlm_subscriber(ctx, "/gone", type, nullptr);
    ASSERT_NE(sub, 0u);
    std::atomic<bool> waiting{false};
    auto waiter = std::async(std::launch::async, [&] {
      waiting = true;
      const auto t0 = Clock::now();
      int32_t r = vlm_wait_any(&sub, 1, 60000);
      return std::pair{r, Clock::now() - t0};
    });
    ASSERT_TRUE(eventually([&] { return waiting.load(); }));
    std::this_thread::sleep_for(20ms);  // let it block (it returns either way)
    if (c.shutdown)
      vlm_shutdown(ctx);
    else
      EXPECT_EQ(vlm_subscriber_free(sub), 0);
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
    auto [r, took] = waiter.get();
    EXPECT_EQ(r, 0);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(vlm_take(sub, in), -3);
    EXPECT_EQ(vlm_wait_any(&sub, 1, 10), -1);  // skipped from now on
    vlm_shutdown(ctx);
  }
}

TEST_F(WaitDds, WaitersWakeOnlyForTheirOwnAndNeverWhenIdle) {
  constexpr int kWaiters = 3;
  uint64_t pubs[kWaiters], subs[kWaiters];
  for (int i = 0; i < kWaiters; ++i) {
    std::string topic = "/own_" + std::to_string(i);
    pubs[i] = vlm_publisher(a, topic.c_str(), type, nullptr);
    subs[i] = vlm_subscriber(b, topic.c_str(), type, nullptr);
    ASSERT_TRUE(connect(pubs[i], subs[i]));
  }
  // Each thread waits on its own subscriber, counting its returns.
  std::atomic<bool> stop{false};
  std::atomic<pid_t> tids[kWaiters]{};
  std::atomic<int> returns[kWaiters]{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i)
    threads.emplace_back([&, i] {
      tids[i] = this_tid();
      uint64_t msg = vlm_msg_alloc(type);
      while (!stop) {
        if (vlm_wait(&subs[i], 1, 10000) == 0) {
          ++returns[i];
          while (vlm_take(subs[i], msg) == 1) {
          }
        }
      }
      vlm_msg_free(msg);
    });
  ASSERT_TRUE(eventually([&] { return tids[kWaiters - 1] != 0; }));
  std::this_thread::sleep_for(50ms);
  long before[kWaiters];
  for (int i = 0; i < kWaiters; ++i) before[i] = switches_of(tids[i]);

  // Idle for a while, then traffic for waiter 0 only.
  std::this_thread::sleep_for(300ms);
  constexpr int kSamples = 100;
  for (int n = 0; n < kSamples; ++n) {
    vlm_publish(pubs[0], out);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(eventually([&] { return returns[0] > 0; }));
  for (int i = 1; i < kWaiters; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(returns[i], 0);
    // A waiter polling every millisecond would have switched about 400 times by now.
    EXPECT_LE(switches_of(tids[i]) - before[i], 5);
  }
  stop = true;
  for (int i = 0; i < kWaiters; ++i) vlm_publish(pubs[i], out);
  for (auto& t : threads) t.join();
}

TEST_F(WaitDds, TimeOutIsKept) {
  uint64_t sub = vlm_subscriber(b, "/quiet", type, nullptr);
  uint64_t svc_like[] = {sub, 0, ~0ull};
  for (int32_t timeout : {-5, 0, 1, 40}) {
    SCOPED_TRACE(timeout);
    const auto t0 = Clock::now();
    EXPECT_EQ(vlm_wait_any(svc_like, 3, timeout), -1);
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(std::max(timeout, 0)));
    EXPECT_LT(took, std::chrono::milliseconds(std::max(timeout, 0)) + 2s);
  }
  EXPECT_EQ(vlm_wait_any(nullptr, 1, 10), -1);
  EXPECT_EQ(vlm_wait_any(svc_like, 0, 10), -1);
}

TEST_F(WaitDds, NothingLostBetweenWaitAndTake) {
  VlmQos qos = vlm_qos_preset(nullptr);
  qos.keep_all = 1;
  uint64_t pub = vlm_publisher(a, "/every", type, &qos);
  uint64_t sub = vlm_subscriber(b, "/every", type, &qos);
  ASSERT_TRUE(connect(pub, sub));
  constexpr int kCount = 300;
  std::thread sender([&] {
    uint64_t msg = vlm_msg_alloc(type);
    for (int i = 0; i < kCount; ++i) {
      std::string s = std::to_string(i);
      vlm_str_assign(msg, 0, s.data(), s.size());
      vlm_publish(pub, msg);
      if (i % 16 == 0) std::this_thread::sleep_for(200us);
    }
    vlm_msg_free(msg);
  });
  int next = 0;
  bool in_order = true;
  const auto end = Clock::now() + 20s;
  while (next < kCount && in_order && Clock::now() < end) {
    if (vlm_wait(&sub, 1, 1000) != 0) continue;
    while (in_order && vlm_take(sub, in) == 1) {
      std::string text = text_of(in);
      if (text.empty()) continue;  // a late sample of connect()
      in_order = text == std::to_string(next++);
      EXPECT_TRUE(in_order) << text << " in place of " << next - 1;
    }
  }
  sender.join();
  EXPECT_EQ(next, kCount);
}

}  // namespace
}  // namespace vlm::test_dds
