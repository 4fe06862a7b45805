// The serving thread against local callers, remote callers, free and shutdown. Meant to run under
// ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "param_remote.hpp"

namespace {

using namespace vlm;
using namespace vlm::test_param;
using param::ParameterValue;

// Sets an integer parameter through the C interface, using kind 2 with integer_value as the other
// tests do. It returns vlm_param_set's code, which is 0 on success.
int32_t set_int(uint64_t server, const std::string& name, int64_t v) {
  VlmParamValue pv{};
  pv.kind = 2;
  pv.integer_value = v;
  return vlm_param_set(server, name.c_str(), &pv);
}

// Runs a server named "busy" in one context and a remote client in a second context, so requests
// travel over DDS. SetUp returns only after all six services have answered.
struct Concurrency : ::testing::Test {
  void SetUp() override {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    server = vlm_param_server(ctx, "busy");
    ASSERT_NE(server, 0u) << vlm_last_error();
    remote_ctx = vlm_init(0);
    remote.emplace(context_dds(remote_ctx), "/busy");
    ASSERT_TRUE(remote->wait_ready());
  }
  // The client is released first, then the server, then both contexts. Tests that free the server
  // themselves zero server so that it is not freed here again.
  void TearDown() override {
    remote.reset();
    if (server) vlm_param_server_free(server);
    vlm_shutdown(remote_ctx);
    vlm_shutdown(ctx);
  }

  uint64_t ctx = 0, server = 0, remote_ctx = 0;
  std::optional<RemoteParams> remote;
};

TEST_F(Concurrency, LocalSetsFromTwoThreadsWhileRemoteRequestsArrive) {
  constexpr int kLocal = 200;
  constexpr int kRemote = 30;
  std::atomic<int> failures{0};
  auto local = [&](const std::string& prefix) {
    for (int i = 0; i < kLocal; ++i) {
      if (set_int(server, prefix + std::to_string(i), i) != 0) ++failures;
      // Every tenth round reads prefix+"0", which the first round set, so the get must always find
      // it.
      if (i % 10 == 0) {
        char* j = vlm_param_get_json(server, (prefix + "0").c_str());
        if (!j) ++failures;
        vlm_string_free(j);
      }
    }
  };
  // Only thread r writes remote_answered, and it is read after join, so a plain int is enough.
  int remote_answered = 0;
  std::thread a(local, "a.");
  std::thread b(local, "b.");
  std::thread r([&] {
    for (int i = 0; i < kRemote; ++i) {
      if (remote->set({{"r." + std::to_string(i), ParameterValue::make<param::kDouble>(i)}})) ++remote_answered;
      if (remote->list({"a"}, 0)) ++remote_answered;
    }
  });
  a.join();
  b.join();
  r.join();
  EXPECT_EQ(failures, 0);
  // Each of the 30 rounds expects a reply to both its set and its list.
  EXPECT_EQ(remote_answered, 2 * kRemote);

  // Remote sets are applied after their reply, so the count is polled. 200 names from each local
  // thread plus 30 remote ones gives 430.
  ASSERT_TRUE(eventually([&] {
    auto l = remote->list({}, 0);
    return l && l->names.size() == 2 * kLocal + kRemote;
  }));
  auto prefixes = remote->list({}, 0)->prefixes;
  // With no prefixes and depth 0, the prefixes are the leading dotted parts: a, b and r.
  EXPECT_EQ(prefixes, (Strings{"a", "b", "r"}));
  EXPECT_EQ(remote->get1("b.199"), ParameterValue::make<param::kInteger>(199));
}

TEST_F(Concurrency, FreeWhileTheThreadServes) {
  remote->set_timeout(1s);
  std::atomic<bool> done{false};
  std::thread r([&] {
    while (!done) (void)remote->set({{"x", ParameterValue::make<param::kInteger>(1)}});
  });
  std::string local_error;
  std::thread local([&] {
    // Runs into the freed handle at some point; every call before that succeeds.
    int64_t i = 0;
    while (set_int(server, "y", i++) == 0) {
    }
    local_error = vlm_last_error();
  });
  // Lets both threads run for a while before the handle is freed under them.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(vlm_param_server_free(server), 0);
  local.join();
  EXPECT_EQ(local_error, "vlm_param_set: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
  done = true;
  r.join();
  // The freed handle now gives -1. Zeroing server keeps TearDown from freeing it a second time.
  EXPECT_EQ(set_int(server, "y", 0), -1);
  server = 0;
  // The services are gone with the server.
  EXPECT_FALSE(remote->get({}).has_value());
}

TEST_F(Concurrency, ShutdownStopsTheServerOnceNoCallUsesIt) {
  remote->set_timeout(1s);
  std::atomic<bool> done{false};
  std::thread r([&] {
    while (!done) (void)remote->get({"x"});
  });
  ASSERT_EQ(set_int(server, "x", 1), 0);
  std::this_thread::sleep_for(100ms);
  // Clearing ctx keeps TearDown from passing the already shut down context again.
  vlm_shutdown(ctx);
  ctx = 0;
  done = true;
  r.join();
  // Shutdown invalidated the server handle too, so the set fails. Zeroing server skips the free in
  // TearDown.
  EXPECT_EQ(set_int(server, "x", 2), -1);
  server = 0;
  // No service answers once the server has stopped, so get gives nullopt after its timeout.
  EXPECT_FALSE(remote->get({"x"}).has_value());
}

}  // namespace
