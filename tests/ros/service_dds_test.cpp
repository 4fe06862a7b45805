// Services and clients through the C functions: tokens, correlation, time-outs, error codes and
// texts, two contexts, two processes, and a client that behaves like a ROS 2 client on Fast DDS.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "common/eventually.hpp"
#include "ros/transport.hpp"
#include "velmora/velmora.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// test_svcs/srv/Echo: int64 a at offset 0 and a text record at 8, in both messages.
constexpr size_t kA = 0;
// These offsets hold for both Echo messages, because the .srv text written in SetUp gives request
// and response the same fields.
constexpr size_t kText = 8;

// The temporary ofstream writes the body and closes the file at the end of its statement, before
// the path is returned.
fs::path write_srv(const fs::path& root, const std::string& body) {
  fs::create_directories(root / "test_svcs" / "srv");
  fs::path p = root / "test_svcs" / "srv" / "Echo.srv";
  std::ofstream(p) << body;
  return p;
}

struct SrvTypes {
  uint64_t req = 0, rep = 0;
};

// The EXPECT records a load failure without stopping the caller.
SrvTypes load_srv(const fs::path& file) {
  SrvTypes t;
  EXPECT_EQ(vlm_type_load_srv(file.c_str(), nullptr, 0, &t.req, &t.rep), 0) << vlm_last_error();
  return t;
}

// Returns a reference into the message buffer, so the int64 field is read and written in place.
int64_t& field_a(uint64_t msg) { return *reinterpret_cast<int64_t*>(static_cast<char*>(vlm_msg_data(msg)) + kA); }
// The text record is read as a character pointer at kText followed by a size_t length 8 bytes
// later. A null pointer reads as empty.
std::string field_text(uint64_t msg) {
  auto* rec = reinterpret_cast<const char* const*>(static_cast<char*>(vlm_msg_data(msg)) + kText);
  auto size = *reinterpret_cast<const size_t*>(static_cast<char*>(vlm_msg_data(msg)) + kText + 8);
  return *rec ? std::string(*rec, size) : std::string();
}
void set_msg(uint64_t msg, int64_t a, const std::string& text) {
  field_a(msg) = a;
  // The text goes through vlm_str_assign, which fills the record; only the int64 is written
  // directly.
  ASSERT_EQ(vlm_str_assign(msg, kText, text.data(), text.size()), 0);
}

using vlm::test::eventually;

class ServiceDds : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps separate test processes from sharing one
    // directory.
    root = fs::temp_directory_path() / ("vlm_svc_" + std::to_string(getpid()));
    types = load_srv(write_srv(root, "int64 a\nstring text\n---\nint64 a\nstring text\n"));
    // Server and client get separate contexts on domain 0, so requests travel between two
    // participants.
    server_ctx = vlm_init(0);
    client_ctx = vlm_init(0);
    ASSERT_NE(server_ctx, 0u);
    ASSERT_NE(client_ctx, 0u);
  }
  void TearDown() override {
    // The contexts are shut down before the types are freed and the directory is removed.
    vlm_shutdown(server_ctx);
    vlm_shutdown(client_ctx);
    vlm_type_free(types.req);
    vlm_type_free(types.rep);
    fs::remove_all(root);
  }
  uint64_t msg(uint64_t type) {
    uint64_t m = vlm_msg_alloc(type);
    EXPECT_NE(m, 0u);
    return m;
  }
  // Calls with short time-outs until answered (the first requests may meet an unmatched server).
  int32_t call_until_answered(uint64_t client, uint64_t req, uint64_t rep) {
    // vlm_call returns 0 on a time-out, so up to 20 calls of 250 ms each are made. The first
    // nonzero result, 1 or an error code, ends the loop.
    int32_t rc = 0;
    for (int i = 0; i < 20 && rc == 0; ++i) rc = vlm_call(client, req, rep, 250);
    return rc;
  }
  // Takes one request, retrying for a while; returns the take's result.
  static int32_t take_eventually(uint64_t service, uint64_t req, uint64_t* token,
                                 std::chrono::milliseconds limit = 5s) {
    // If nothing arrives within the limit, the last attempt's result, 0, is returned.
    int32_t rc = 0;
    eventually([&] { return (rc = vlm_service_take_request(service, req, token)) != 0; }, limit);
    return rc;
  }

  fs::path root;
  SrvTypes types;
  uint64_t server_ctx = 0, client_ctx = 0;
};

// Serves a service on its own thread: reply a = request a * 2, text = "re:" + request text.
class Server {
 public:
  // req_ and rep_ are allocated before the thread starts, because the thread uses them from its
  // first iteration.
  Server(uint64_t service, SrvTypes types) : service_(service) {
    req_ = vlm_msg_alloc(types.req);
    rep_ = vlm_msg_alloc(types.rep);
    thread_ = std::thread([this] {
      while (!stop_) {
        uint64_t token = 0;
        // Only a result of 1 yields a request. Both 0 and error codes lead to a 1 ms pause and
        // another try.
        if (vlm_service_take_request(service_, req_, &token) != 1) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        set_msg(rep_, field_a(req_) * 2, "re:" + field_text(req_));
        // The token from the take ties this reply to its request. answered counts sent replies, so
        // tests can wait for them.
        vlm_service_send_reply(service_, token, rep_);
        ++answered;
      }
    });
  }
  ~Server() {
    // The thread is joined before the messages it works on are freed.
    stop_ = true;
    thread_.join();
    vlm_msg_free(req_);
    vlm_msg_free(rep_);
  }
  std::atomic<int> answered{0};

 private:
  uint64_t service_, req_ = 0, rep_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(ServiceDds, TokensOutOfOrderAndRepeatedToken) {
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  // The client name "echo" has no leading slash, yet it reaches the service "/echo", as the takes
  // below show.
  uint64_t cli = vlm_client(client_ctx, "echo", types.req, types.rep);
  ASSERT_NE(svc, 0u);
  ASSERT_NE(cli, 0u);
  uint64_t creq = msg(types.req), crep = msg(types.rep), sreq = msg(types.req), srep = msg(types.rep);

  // Requests go out with time-out 0 until the first arrives, then one more.
  uint64_t t1 = 0, t2 = 0;
  set_msg(creq, 1, "one");
  // Each round sends one request with time-out 0, which returns 0 at once, then polls the service
  // for 250 ms. Early requests may go unanswered, while several may arrive, hence the repeats
  // skipped below.
  ASSERT_TRUE(eventually([&] {
    EXPECT_EQ(vlm_call(cli, creq, crep, 0), 0);
    return take_eventually(svc, sreq, &t1, 250ms) == 1;
  }, 10s));
  EXPECT_EQ(field_a(sreq), 1);
  EXPECT_EQ(field_text(sreq), "one");
  set_msg(creq, 2, "two");
  EXPECT_EQ(vlm_call(cli, creq, crep, 0), 0);
  ASSERT_EQ(take_eventually(svc, sreq, &t2), 1);
  while (field_a(sreq) == 1) ASSERT_EQ(take_eventually(svc, sreq, &t2), 1);  // repeats of the first
  // Tokens start at 1. t2 is at least 2 because every repeated "one" request consumed a token of
  // its own.
  EXPECT_EQ(t1, 1u);
  EXPECT_GE(t2, 2u);
  EXPECT_EQ(field_text(sreq), "two");

  set_msg(srep, 20, "r2");
  // Replies go out in the reverse order of the requests. A token is valid once, so reusing t1 and
  // using an unknown token both give -8.
  EXPECT_EQ(vlm_service_send_reply(svc, t2, srep), 0);
  set_msg(srep, 10, "r1");
  EXPECT_EQ(vlm_service_send_reply(svc, t1, srep), 0);
  EXPECT_EQ(vlm_service_send_reply(svc, t1, srep), -8);
  EXPECT_STREQ(vlm_last_error(), "vlm_service_send_reply: unknown reply token");
  EXPECT_EQ(vlm_service_send_reply(svc, 999, srep), -8);

  uint64_t token = 77;
  // When no request is waiting, the result is 0 and the token keeps its previous value.
  EXPECT_EQ(vlm_service_take_request(svc, sreq, &token), 0);  // nothing else waiting
  EXPECT_EQ(token, 77u);
  for (uint64_t m : {creq, crep, sreq, srep}) vlm_msg_free(m);
}

TEST_F(ServiceDds, CallAcrossContextsAndStaleReplyIsDropped) {
  // The service's "//echo" and the client's "/echo" name the same service, since the first call is
  // answered.
  uint64_t svc = vlm_service(server_ctx, "//echo", types.req, types.rep);
  uint64_t cli = vlm_client(client_ctx, "/echo", types.req, types.rep);
  uint64_t req = msg(types.req), rep = msg(types.rep);
  {
    Server server(svc, types);
    set_msg(req, 21, "hi");
    ASSERT_EQ(call_until_answered(cli, req, rep), 1);
    EXPECT_EQ(field_a(rep), 42);
    EXPECT_EQ(field_text(rep), "re:hi");

    // Time-out 0: written, answered, but not read.
    const int before = server.answered;
    set_msg(req, 1, "late");
    set_msg(rep, -1, "untouched");
    const auto start = std::chrono::steady_clock::now();
    // Both time-out 0 and a negative time-out send the request and return 0 at once, without
    // reading any reply into rep.
    EXPECT_EQ(vlm_call(cli, req, rep, 0), 0);
    EXPECT_EQ(vlm_call(cli, req, rep, -5), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);  // no wait for the reply
    EXPECT_EQ(field_a(rep), -1);
    // The server answers both requests. Those replies are stale for the client and must not be
    // taken as the answer to the fresh call below, whose a of 10 can only come from request a = 5.
    ASSERT_TRUE(eventually([&] { return server.answered >= before + 2; }));
    std::this_thread::sleep_for(50ms);  // the stale replies reach the client's reader

    set_msg(req, 5, "fresh");
    ASSERT_EQ(vlm_call(cli, req, rep, 3000), 1);
    EXPECT_EQ(field_a(rep), 10);
    EXPECT_EQ(field_text(rep), "re:fresh");
  }
  // No server any more: a call times out with 0 and no error text.
  vlm_service_free(svc);
  // A call with null handles fails and leaves a text, which must survive the time-out below
  // unchanged.
  vlm_call(0, 0, 0, 0);  // leaves a known text behind
  const std::string before = vlm_last_error();
  const auto start = std::chrono::steady_clock::now();
  // Without a service, the call waits out the full 100 ms and returns 0 rather than an error.
  EXPECT_EQ(vlm_call(cli, req, rep, 100), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(before, vlm_last_error());
  vlm_msg_free(req);
  vlm_msg_free(rep);
}

// Each reply must reach the client that sent its request. One client shares the service's context
// and the other does not, and their values start at 1000 and 5000, so a crossed reply fails the
// checks.
TEST_F(ServiceDds, TwoClientsEachGetTheirOwnReply) {
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  Server server(svc, types);
  uint64_t c1 = vlm_client(client_ctx, "/echo", types.req, types.rep);
  uint64_t c2 = vlm_client(server_ctx, "/echo", types.req, types.rep);  // same context as the service
  auto run = [&](uint64_t cli, int64_t base) {
    uint64_t req = vlm_msg_alloc(types.req), rep = vlm_msg_alloc(types.rep);
    int ok = 0;
    for (int64_t i = 0; i < 20; ++i) {
      set_msg(req, base + i, std::to_string(base + i));
      // A call counts only if it is answered and both fields are exactly the server's transform of
      // this request.
      if (call_until_answered(cli, req, rep) == 1 && field_a(rep) == 2 * (base + i) &&
          field_text(rep) == "re:" + std::to_string(base + i))
        ++ok;
    }
    vlm_msg_free(req);
    vlm_msg_free(rep);
    return ok;
  };
  auto other = std::async(std::launch::async, run, c1, 1000);
  EXPECT_EQ(run(c2, 5000), 20);
  EXPECT_EQ(other.get(), 20);
}

// The other request type keeps the DDS type name but holds one byte, so the service cannot decode
// it. The take reports -7, leaves the token untouched and names the decode failure in the text.
TEST_F(ServiceDds, UndecodableRequestGivesMinus7AndNoToken) {
  // The client's request type has the server's DDS name but another shape (a single byte).
  auto other = load_srv(write_srv(root / "other", "uint8 x\n---\nint64 a\nstring text\n"));
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  uint64_t cli = vlm_client(client_ctx, "/echo", other.req, other.rep);
  uint64_t bad = msg(other.req), bad_rep = msg(other.rep), sreq = msg(types.req);
  uint64_t token = 12345;
  int32_t rc = 0;
  ASSERT_TRUE(eventually([&] {
    vlm_call(cli, bad, bad_rep, 0);
    // Each round sends one request, then polls up to 50 times, pausing 2 ms after each try through
    // the for's increment expression.
    for (int i = 0; i < 50 && rc == 0; ++i, std::this_thread::sleep_for(2ms))
      rc = vlm_service_take_request(svc, sreq, &token);
    return rc != 0;
  }, 10s));
  EXPECT_EQ(rc, -7);
  EXPECT_EQ(token, 12345u);
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_service_take_request: decode failed: ", 0), 0u)
      << vlm_last_error();
  for (uint64_t m : {bad, bad_rep, sreq}) vlm_msg_free(m);
  vlm_type_free(other.req);
  vlm_type_free(other.rep);
}

// Each case pins both the return value and the exact vlm_last_error text. Constructors return 0,
// the null token pointer gives -1, and the other codes are -2 null, -3 stale, -4 wrong kind and -5
// type mismatch. A failing argument other than the first is named as a prefix of the text.
TEST_F(ServiceDds, ArgumentsHandlesAndTypes) {
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  uint64_t cli = vlm_client(client_ctx, "/echo", types.req, types.rep);
  uint64_t req = msg(types.req), rep = msg(types.rep);
  uint64_t token = 0;
  // The message is allocated and freed at once, leaving a handle that reads as stale.
  uint64_t freed = msg(types.req);
  vlm_msg_free(freed);
  const std::string stale = "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";

  struct Case {
    const char* what;
    std::function<int64_t()> call;
    int64_t code;
    std::string text;
  };
  // The token pointer is checked before the handles, so a take with every argument zero still
  // reports the pointer. A name that is not valid UTF-8 is reported as a null name. The last case
  // passes a service to vlm_client_free, which refuses it as the wrong kind and leaves it alive
  // for the frees below.
  const Case cases[] = {
      {"service null name", [&] { return int64_t(vlm_service(server_ctx, nullptr, types.req, types.rep)); }, 0,
       "vlm_service: null name"},
      {"client bad utf-8", [&] { return int64_t(vlm_client(server_ctx, "\xff", types.req, types.rep)); }, 0,
       "vlm_client: null name"},
      {"service bad type", [&] { return int64_t(vlm_service(server_ctx, "/x", 0, types.rep)); }, 0,
       "vlm_service: null handle"},
      {"client bad context", [&] { return int64_t(vlm_client(req, "/x", types.req, types.rep)); }, 0,
       "vlm_client: handle is of the wrong kind"},
      {"null token before handles", [&] { return int64_t(vlm_service_take_request(0, 0, nullptr)); }, -1,
       "vlm_service_take_request: null token pointer"},
      {"take with a client handle", [&] { return int64_t(vlm_service_take_request(cli, req, &token)); }, -4,
       "vlm_service_take_request: handle is of the wrong kind"},
      {"take into a freed message", [&] { return int64_t(vlm_service_take_request(svc, freed, &token)); }, -3,
       "vlm_service_take_request: message: " + stale},
      {"take into a response", [&] { return int64_t(vlm_service_take_request(svc, rep, &token)); }, -5,
       "vlm_service_take_request: message type does not match request type"},
      {"reply with a request", [&] { return int64_t(vlm_service_send_reply(svc, 1, req)); }, -5,
       "vlm_service_send_reply: message type does not match response type"},
      {"reply null service", [&] { return int64_t(vlm_service_send_reply(0, 1, rep)); }, -2,
       "vlm_service_send_reply: null handle"},
      {"call null client", [&] { return int64_t(vlm_call(0, req, rep, 0)); }, -2, "vlm_call: null handle"},
      {"call freed request", [&] { return int64_t(vlm_call(cli, freed, rep, 0)); }, -3, "vlm_call: request: " + stale},
      {"call response of wrong kind", [&] { return int64_t(vlm_call(cli, req, cli, 0)); }, -4,
       "vlm_call: response: handle is of the wrong kind"},
      {"call swapped types", [&] { return int64_t(vlm_call(cli, rep, req, 0)); }, -5,
       "vlm_call: message type does not match client request/response type"},
      {"free service twice", [&] { return int64_t(vlm_client_free(svc)); }, -4,
       "vlm_client_free: handle is of the wrong kind"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(vlm_last_error(), c.text) << c.what;
  }
  // Freeing the service succeeds once and gives -3 the second time.
  EXPECT_EQ(vlm_service_free(svc), 0);
  EXPECT_EQ(vlm_service_free(svc), -3);
  vlm_msg_free(req);
  vlm_msg_free(rep);
}

TEST_F(ServiceDds, SameMessageAsRequestAndResponseDoesNotHang) {
  uint64_t cli = vlm_client(client_ctx, "/echo", types.req, types.rep);
  uint64_t m = msg(types.req);
  // The promise is shared with the detached thread, so it outlives this test if the call never
  // returns. A hang is ended with std::_Exit because a blocked thread cannot be joined.
  auto result = std::make_shared<std::promise<int32_t>>();
  auto done = result->get_future();
  std::thread([=] { result->set_value(vlm_call(cli, m, m, 1000)); }).detach();
  if (done.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "vlm_call with one message as request and response hangs";
    std::_Exit(1);
  }
  // With different request and response types, one message cannot serve as both, so the call fails
  // with -5 instead of waiting.
  EXPECT_EQ(done.get(), -5);
  // The message is unlocked again.
  EXPECT_EQ(vlm_msg_fini(m), 0);

  // With one type on both sides the same message serves as request and response.
  uint64_t svc = vlm_service(server_ctx, "/same", types.req, types.req);
  uint64_t same = vlm_client(client_ctx, "/same", types.req, types.req);
  std::atomic<bool> stop{false};
  std::thread server([&] {
    uint64_t in = vlm_msg_alloc(types.req);
    while (!stop) {
      uint64_t token = 0;
      if (vlm_service_take_request(svc, in, &token) == 1) {
        field_a(in) += 1;
        vlm_service_send_reply(svc, token, in);
      }
      std::this_thread::sleep_for(1ms);
    }
    vlm_msg_free(in);
  });
  set_msg(m, 41, "x");
  EXPECT_EQ(call_until_answered(same, m, m), 1);
  EXPECT_EQ(field_a(m), 42);
  stop = true;
  server.join();
  vlm_msg_free(m);
}

TEST_F(ServiceDds, CallsWithSwappedMessagesDoNotDeadlock) {
  uint64_t a = vlm_client(client_ctx, "/swap", types.req, types.rep);
  uint64_t b = vlm_client(client_ctx, "/swap", types.req, types.rep);
  uint64_t m1 = msg(types.req), m2 = msg(types.rep);
  // Each task makes 50000 calls with time-out 0 on its own client, and the second passes the two
  // messages in the opposite order.
  auto run = [](uint64_t client, uint64_t req, uint64_t rep) {
    return std::async(std::launch::async, [=] {
      for (int i = 0; i < 50000; ++i) vlm_call(client, req, rep, 0);
    });
  };
  auto first = run(a, m1, m2);
  auto second = run(b, m2, m1);  // type mismatch, but locks both messages in the other order
  // A task not finished within 30 s is treated as a deadlock and ends the process, because blocked
  // tasks could not be joined.
  if (first.wait_for(30s) != std::future_status::ready || second.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "vlm_call with swapped messages deadlocks";
    std::_Exit(1);
  }
  vlm_msg_free(m1);
  vlm_msg_free(m2);
}

TEST_F(ServiceDds, ShutdownMakesServiceAndClientStale) {
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  uint64_t cli = vlm_client(server_ctx, "/echo", types.req, types.rep);
  uint64_t req = msg(types.req), rep = msg(types.rep);
  uint64_t token = 0;
  // Service and client share server_ctx, so one shutdown makes both stale. Creating a service on
  // the shut-down context then fails with handle 0 and the stale text.
  vlm_shutdown(server_ctx);
  EXPECT_EQ(vlm_service_take_request(svc, req, &token), -3);
  EXPECT_EQ(vlm_call(cli, req, rep, 0), -3);
  EXPECT_EQ(vlm_client_free(cli), -3);
  EXPECT_EQ(vlm_service(server_ctx, "/echo", types.req, types.rep), 0u);
  EXPECT_EQ(std::string(vlm_last_error()), "vlm_service: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
  vlm_msg_free(req);
  vlm_msg_free(rep);
}

// A client the way ROS 2 nodes on Fast DDS build it, against a service made with vlm_service: the
// request carries a related identity naming the client's reply reader (sequence unknown); the reply
// must name the request writer or the reply reader, with the request's sequence number.
TEST_F(ServiceDds, Ros2StyleClientIsAnswered) {
  using namespace vlm::ros;
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  Server server(svc, types);

  // A bare DDS participant on domain 0 plays the client. It writes requests on rq/echoRequest and
  // reads replies on rr/echoReply, under the DDS type names the service uses.
  auto peer = *create_participant(0);
  auto rq = *peer->create_topic("rq/echoRequest", "test_svcs::srv::dds_::Echo_Request_", DdsPolicies{});
  auto rr = *peer->create_topic("rr/echoReply", "test_svcs::srv::dds_::Echo_Response_", DdsPolicies{});
  auto writer = *(*peer->create_publisher(DdsPolicies{}))->create_writer(rq);
  auto reader = *(*peer->create_subscriber(DdsPolicies{}))->create_reader(rr);
  // The request's related identity names the reply reader with an unknown sequence. The request
  // bytes are a little-endian CDR header 0,1,0,0, the int64 4, then the string length 4 counting
  // its terminator, "ros" and the terminator.
  const SampleIdentity marker{reader->guid(), SampleIdentity::kUnknownSequence};
  // Echo_Request{a = 4, text = "ros"}.
  const std::vector<uint8_t> request = {0, 1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'r', 'o', 's', 0};

  std::optional<TakenSample> reply;
  // Every attempt gets its own sequence number and the reply may answer any of them, so all are
  // kept.
  std::vector<int64_t> sent;  // sequence numbers of every attempt
  for (int i = 0; i < 20 && !reply; ++i) {
    auto id = writer->write(request, marker);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->writer, writer->guid());
    sent.push_back(id->sequence);
    eventually([&] { return (reply = reader->take()).has_value(); }, 250ms);
  }
  ASSERT_TRUE(reply && reply->payload);
  const bool names_us = reply->related.writer == writer->guid() || reply->related.writer == reader->guid();
  EXPECT_TRUE(names_us);
  EXPECT_NE(std::find(sent.begin(), sent.end(), reply->related.sequence), sent.end());
  // The expected reply follows the server's rule: a = 4 * 2 = 8, and the text "re:ros" has length
  // 7 with its terminator.
  const std::vector<uint8_t> want = {0, 1, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 'r', 'e', ':', 'r', 'o', 's', 0};
  EXPECT_EQ(*reply->payload, want);
}

// Runs as a separate process (see AcrossTwoProcesses): serves /echo until killed.
TEST(ServiceChild, DISABLED_Serve) {
  // Without the variable set by AcrossTwoProcesses the test skips. Otherwise it serves until the
  // parent kills it.
  const char* root = std::getenv("VLM_SERVICE_CHILD_SRV");
  if (!root) GTEST_SKIP() << "only run as the child of ServiceDds.AcrossTwoProcesses";
  SrvTypes types = load_srv(root);
  uint64_t ctx = vlm_init(0);
  uint64_t svc = vlm_service(ctx, "/echo", types.req, types.rep);
  Server server(svc, types);
  for (;;) std::this_thread::sleep_for(1s);
}

TEST_F(ServiceDds, AcrossTwoProcesses) {
  const fs::path srv = root / "test_svcs" / "srv" / "Echo.srv";
  // The child re-executes the current test binary, filtered to the disabled server test.
  // _exit(127) ends the child without running the parent's exit handlers if exec fails.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VLM_SERVICE_CHILD_SRV", srv.c_str(), 1);
    execl("/proc/self/exe", "service_child", "--gtest_filter=ServiceChild.DISABLED_Serve",
          "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
    _exit(127);
  }
  uint64_t cli = vlm_client(client_ctx, "/echo", types.req, types.rep);
  uint64_t req = msg(types.req), rep = msg(types.rep);
  int answered = 0;
  for (int64_t i = 0; i < 5; ++i) {
    set_msg(req, i, "p" + std::to_string(i));
    int32_t rc = 0;
    // Each request gets up to 40 calls of 250 ms, which gives the child process time to start and
    // match.
    for (int attempt = 0; attempt < 40 && rc == 0; ++attempt) rc = vlm_call(cli, req, rep, 250);
    if (rc == 1 && field_a(rep) == 2 * i && field_text(rep) == "re:p" + std::to_string(i)) ++answered;
  }
  // The child never exits on its own, so it is killed and then reaped with waitpid.
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(answered, 5);
  vlm_msg_free(req);
  vlm_msg_free(rep);
}

TEST_F(ServiceDds, EventsOfAServiceStartEmpty) {
  uint64_t svc = vlm_service(server_ctx, "/echo", types.req, types.rep);
  ASSERT_NE(svc, 0u) << vlm_last_error();
  // The caller owns the returned string and frees it with vlm_string_free.
  char* e = vlm_service_events(svc);
  ASSERT_NE(e, nullptr) << vlm_last_error();
  EXPECT_STREQ(e, "[]");
  vlm_string_free(e);
  EXPECT_EQ(vlm_service_events(0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_service_events: null handle");
}

}  // namespace
