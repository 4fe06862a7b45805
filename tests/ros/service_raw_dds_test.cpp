// RawService and RawClient on the transport: tokens, correlation, stale replies, time-outs, and a
// client that behaves like a ROS 2 client on Fast DDS.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <span>
#include <thread>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastrtps/xmlparser/XMLProfileManager.h>

#include "common/eventually.hpp"
#include "ros/client.hpp"
#include "ros/service.hpp"

namespace vlm::ros {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr const char* kReq = "test_msgs::srv::dds_::Echo_Request_";
constexpr const char* kRep = "test_msgs::srv::dds_::Echo_Response_";

using vlm::test::eventually;

Bytes cdr(uint8_t value) { return {0, 1, 0, 0, value, 0, 0, 0}; }

struct Fixture : ::testing::Test {
  Dds server_side = *Dds::create(0);
  Dds client_side = *Dds::create(0);

  RawService service(const char* name = "/echo") {
    auto s = RawService::create(server_side, name, kReq, kRep);
    EXPECT_TRUE(s) << s.error();
    return std::move(*s);
  }
  RawClient client(const char* name = "/echo") {
    auto c = RawClient::create(client_side, name, kReq, kRep);
    EXPECT_TRUE(c) << c.error();
    return std::move(*c);
  }
  // Sends until the service has taken the request (a request written just while matching may be lost).
  static std::optional<TakenRequest> deliver(RawClient& c, RawService& s, const Bytes& req,
                                             SampleIdentity* sent = nullptr) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      auto id = c.send_request(req);
      if (sent && id) *sent = *id;
      std::optional<TakenRequest> taken;
      if (eventually([&] { return (taken = s.take_request()).has_value(); }, 250ms)) return taken;
    }
    return std::nullopt;
  }
};

using RawServiceDds = Fixture;

TEST_F(RawServiceDds, TokensCountFromOneAndAnswerOutOfOrder) {
  auto s = service();
  auto c = client();
  ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
  SampleIdentity id1, id2;
  auto r1 = deliver(c, s, cdr(1), &id1);
  auto r2 = deliver(c, s, cdr(2), &id2);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->token, 1u);
  EXPECT_EQ(r2->token, 2u);
  EXPECT_EQ(*r1->payload, cdr(1));
  EXPECT_EQ(*r2->payload, cdr(2));
  EXPECT_EQ(s.pending_count(), 2u);

  EXPECT_TRUE(s.send_reply(2, cdr(20)));
  EXPECT_TRUE(s.send_reply(1, cdr(10)));
  EXPECT_FALSE(s.send_reply(1, cdr(11)));
  EXPECT_FALSE(s.send_reply(7, cdr(70)));
  EXPECT_EQ(s.pending_count(), 0u);

  auto a1 = c.wait_reply(id1, std::chrono::steady_clock::now() + 2s);  // drops the reply to id2 on the way
  ASSERT_TRUE(a1);
  EXPECT_EQ(**a1, cdr(10));
  EXPECT_FALSE(c.take_reply(id2));
}

// A flood of unanswered requests keeps at most max_pending tokens: the oldest are forgotten and
// counted as a request_dropped event; the newest can still be answered.
TEST_F(RawServiceDds, PendingRequestsAreBoundedOldestDropped) {
  auto s = service();
  auto c = client();
  EXPECT_EQ(s.max_pending(), RawService::kDefaultMaxPending);
  s.set_max_pending(3);
  ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
  std::vector<uint64_t> tokens;
  for (uint8_t i = 1; i <= 5; ++i) {
    auto r = deliver(c, s, cdr(i));
    ASSERT_TRUE(r);
    tokens.push_back(r->token);
  }
  EXPECT_EQ(s.pending_count(), 3u);
  auto events = s.poll_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, QosEvent::Kind::request_dropped);
  EXPECT_EQ(events[0].count, 2);
  EXPECT_TRUE(s.poll_events().empty());
  EXPECT_FALSE(s.send_reply(tokens[0], cdr(0)));
  EXPECT_FALSE(s.send_reply(tokens[1], cdr(0)));
  EXPECT_TRUE(s.send_reply(tokens[4], cdr(50)));
}

TEST_F(RawServiceDds, ServerIsReadyOnlyWithBothSides) {
  auto c = client();
  EXPECT_FALSE(c.server_is_ready());
  auto s = service();
  EXPECT_TRUE(eventually([&] { return c.server_is_ready(); }));
  EXPECT_EQ(c.matched_readers(), 1);
  EXPECT_EQ(c.matched_writers(), 1);
}

// Serves on its own thread: replies with the request's first body byte plus 100.
struct Server {
  RawService s;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::thread t;
  explicit Server(RawService svc) : s(std::move(svc)) {
    t = std::thread([this] {
      while (!stop) {
        auto seen = s.endpoints().request_signal()->generation();
        while (auto r = s.take_request()) {
          s.send_reply(r->token, cdr(static_cast<uint8_t>((*r->payload)[4] + 100)));
          ++answered;
        }
        s.endpoints().request_signal()->wait_until(seen, std::chrono::steady_clock::now() + 5ms);
      }
    });
  }
  ~Server() {
    stop = true;
    t.join();
  }
};

std::optional<Bytes> call_until_answered(RawClient& c, uint8_t v) {
  for (int i = 0; i < 20; ++i)
    if (auto r = c.call(cdr(v), 500ms)) return **r;
  return std::nullopt;
}

TEST_F(RawServiceDds, TwoClientsEachGetOnlyTheirOwnReply) {
  Server server(service());
  auto c1 = client();
  auto c2 = client();
  ASSERT_TRUE(eventually([&] { return c1.server_is_ready() && c2.server_is_ready(); }));
  for (uint8_t i = 0; i < 10; ++i) {
    std::optional<Bytes> a, b;
    std::thread t([&] { a = call_until_answered(c1, i); });
    b = call_until_answered(c2, static_cast<uint8_t>(i + 50));
    t.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, cdr(i + 100));
    EXPECT_EQ(*b, cdr(i + 150));
  }
}

TEST_F(RawServiceDds, ZeroTimeoutWritesAndReturnsAtOnce_StaleReplyIsDropped) {
  Server server(service());
  auto c = client();
  ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
  ASSERT_TRUE(call_until_answered(c, 0));  // both sides matched and talking
  const int before = server.answered;

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.call(cdr(1), 0ms));
  EXPECT_FALSE(c.call(cdr(1), -5ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Both requests were written and answered; the replies wait in the reader.
  ASSERT_TRUE(eventually([&] { return server.answered >= before + 2; }));
  std::this_thread::sleep_for(50ms);

  auto r = c.call(cdr(2), 2s);
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, cdr(102));  // not the stale 101
}

TEST_F(RawServiceDds, NoServerTimesOut) {
  auto c = client();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c.call(cdr(1), 100ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 3s);
}

// A client the way ROS 2 nodes on Fast DDS build it: the request carries a related identity naming
// its reply reader with an unknown sequence number; a reply is accepted when its related identity
// names the request writer or the reply reader, with the request's sequence number.
TEST_F(RawServiceDds, Ros2StyleClientIsAnswered) {
  auto s = service("/ros_style");
  auto req_topic = *client_side.participant->create_topic("rq/ros_styleRequest", kReq, DdsPolicies{});
  auto rep_topic = *client_side.participant->create_topic("rr/ros_styleReply", kRep, DdsPolicies{});
  auto writer = *(*client_side.participant->create_publisher(DdsPolicies{}))->create_writer(req_topic);
  auto sub = client_side.participant->create_subscriber(DdsPolicies{});
  ASSERT_TRUE(sub) << sub.error();
  auto created = (*sub)->create_reader(rep_topic);
  ASSERT_TRUE(created) << created.error();
  auto reader = *created;
  const SampleIdentity marker{reader->guid(), SampleIdentity::kUnknownSequence};

  std::optional<TakenRequest> taken;
  std::optional<SampleIdentity> sent;
  for (int i = 0; i < 20 && !taken; ++i) {
    sent = writer->write(cdr(5), marker);
    ASSERT_TRUE(sent);
    eventually([&] { return (taken = s.take_request()).has_value(); }, 250ms);
  }
  ASSERT_TRUE(taken);
  ASSERT_TRUE(s.send_reply(taken->token, cdr(55)));

  std::optional<TakenSample> reply;
  ASSERT_TRUE(eventually([&] { return (reply = reader->take()).has_value(); }));
  ASSERT_TRUE(reply->payload);
  EXPECT_EQ(*reply->payload, cdr(55));
  const bool names_us = reply->related.writer == writer->guid() || reply->related.writer == reader->guid();
  EXPECT_TRUE(names_us);
  EXPECT_EQ(reply->related.sequence, sent->sequence);
}

// Endpoints on the topics of a service, made straight on the transport (no service layer).
struct RawPair {
  std::shared_ptr<Writer> writer;
  std::shared_ptr<Reader> reader;
  RawPair(Dds& dds, const std::string& write_topic, const char* write_type, const std::string& read_topic,
          const char* read_type) {
    auto wt = *dds.participant->create_topic(write_topic, write_type, DdsPolicies{});
    auto rt = *dds.participant->create_topic(read_topic, read_type, DdsPolicies{});
    writer = *(*dds.participant->create_publisher(DdsPolicies{}))->create_writer(wt);
    reader = *(*dds.participant->create_subscriber(DdsPolicies{}))->create_reader(rt);
  }
};

constexpr auto kJazzyBlocking = 100ms;

// True once `dds` knows every endpoint in `guids` from discovery.
bool discovered(const Dds& dds, std::initializer_list<Guid> guids) {
  auto known = dds.participant->discovered_endpoints();
  return std::ranges::all_of(guids, [&](const Guid& g) {
    return std::ranges::any_of(known, [&](const DiscoveredEndpoint& e) { return e.endpoint == g; });
  });
}

// A server that answers like one of ROS 2 Jazzy on Fast DDS: at once with the request's identity when
// the request names no reader; otherwise after waiting (at most its max blocking time) for its reply
// writer to match that reader, with {reader GUID, request sequence number}. Replies byte + 100.
struct JazzyServer {
  RawPair p;
  std::atomic<bool> stop{false};
  std::thread t;
  JazzyServer(Dds& dds, const std::string& name)
      : p(dds, "rr/" + name + "Reply", kRep, "rq/" + name + "Request", kReq) {
    t = std::thread([this] {
      while (!stop) {
        auto r = p.reader->take();
        if (!r) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        if (!r->payload) continue;
        SampleIdentity related = r->identity;
        if (names_reader(r->related.writer)) {
          p.writer->wait_matched(r->related.writer, std::chrono::steady_clock::now() + kJazzyBlocking);
          related = {r->related.writer, r->identity.sequence};
        }
        p.writer->write(cdr(static_cast<uint8_t>((*r->payload)[4] + 100)), related);
      }
    });
  }
  ~JazzyServer() {
    stop = true;
    t.join();
  }
};

// A client that calls like one of ROS 2 Jazzy on Fast DDS: waits until both of its endpoints are
// matched, sends with {reply reader GUID, unknown sequence}, accepts a reply related to the written
// request or to {reply reader GUID, its sequence number}.
struct JazzyClient {
  RawPair p;
  int writers = 0, readers = 0;
  JazzyClient(Dds& dds, const std::string& name)
      : p(dds, "rq/" + name + "Request", kReq, "rr/" + name + "Reply", kRep) {}
  bool ready() {
    for (const auto& e : p.writer->poll_events())
      if (e.kind == QosEvent::Kind::publication_matched) readers = e.current;
    for (const auto& e : p.reader->poll_events())
      if (e.kind == QosEvent::Kind::subscription_matched) writers = e.current;
    return readers > 0 && writers > 0;
  }
  std::optional<Bytes> call(uint8_t v, std::chrono::milliseconds timeout) {
    auto sent = p.writer->write(cdr(v), SampleIdentity{p.reader->guid(), SampleIdentity::kUnknownSequence});
    if (!sent) return std::nullopt;
    const SampleIdentity by_reader{p.reader->guid(), sent->sequence};
    std::optional<Bytes> got;
    eventually(
        [&] {
          while (auto r = p.reader->take())
            if (r->payload && (r->related == *sent || r->related == by_reader)) got = *r->payload;
          return got.has_value();
        },
        timeout);
    return got;
  }
};

// Fast DDS delivers between participants of one process directly, discovery included, so a server there
// has always matched a new client's reply reader before the client can call. Switched off, discovery
// runs over UDP as between processes (restored for later tests).
struct ViaUdp {
  using Xml = eprosima::fastrtps::xmlparser::XMLProfileManager;
  eprosima::fastrtps::LibrarySettingsAttributes before;
  ViaUdp() {
    eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->load_profiles();
    before = Xml::library_settings();
    auto off = before;
    off.intraprocess_delivery = eprosima::fastrtps::INTRAPROCESS_OFF;
    Xml::library_settings(off);
  }
  ~ViaUdp() { Xml::library_settings(before); }
};
struct RawServiceUdp : ViaUdp, Fixture {};

// Fresh endpoints each round. The client side knows the server's endpoints before it creates its own, so
// it matches them at once and calls while the server may not yet know the client's reply reader, as a
// client does that starts after its server. The one call must be answered.
TEST_F(RawServiceUdp, FirstCallToRos2ServerIsAnswered) {
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "first_to_ros" + std::to_string(i);
    JazzyServer server(server_side, name);
    ASSERT_TRUE(eventually([&] { return discovered(client_side, {server.p.writer->guid(), server.p.reader->guid()}); }));
    auto c = client(("/" + name).c_str());
    ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
    auto r = c.call(cdr(static_cast<uint8_t>(i)), 2s);
    if (r && **r == cdr(static_cast<uint8_t>(i + 100))) ++answered;
  }
  EXPECT_EQ(answered, 50);
}

TEST_F(RawServiceUdp, FirstCallOfRos2ClientIsAnswered) {
  int answered = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "first_from_ros" + std::to_string(i);
    Server server(service(("/" + name).c_str()));
    const auto& ep = server.s.endpoints();
    ASSERT_TRUE(eventually([&] { return discovered(client_side, {ep.request_reader_guid(), ep.reply_writer_guid()}); }));
    JazzyClient c(client_side, name);
    ASSERT_TRUE(eventually([&] { return c.ready(); }));
    auto r = c.call(static_cast<uint8_t>(i), 2s);
    if (r && *r == cdr(static_cast<uint8_t>(i + 100))) ++answered;
  }
  EXPECT_EQ(answered, 50);
}

// Replies related to anything but the request or {our reply reader, the request's sequence} are dropped.
TEST_F(RawServiceDds, ClientAcceptsOnlyRepliesToItsRequest) {
  auto c = client("/related");
  RawPair server(server_side, "rr/relatedReply", kRep, "rq/relatedRequest", kReq);
  ASSERT_TRUE(server.writer->wait_matched(c.reply_reader_guid(), std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
  auto sent = c.send_request(cdr(1));
  ASSERT_TRUE(sent);
  const Guid reader = c.reply_reader_guid();
  Guid other_reader = reader;
  other_reader[11] ^= 1;
  struct Case {
    SampleIdentity related;
    bool accepted;
  };
  const Case cases[] = {
      {{reader, sent->sequence + 1}, false},
      {{other_reader, sent->sequence}, false},
      {{reader, SampleIdentity::kUnknownSequence}, false},
      {{sent->writer, sent->sequence + 1}, false},
      {SampleIdentity::unknown(), false},
      {{reader, sent->sequence}, true},
      {*sent, true},
  };
  for (const auto& k : cases) {
    server.writer->write(cdr(k.accepted ? 7 : 9), k.related);
    auto r = c.wait_reply(*sent, std::chrono::steady_clock::now() + (k.accepted ? 2s : 200ms));
    EXPECT_EQ(r.has_value(), k.accepted) << k.related.sequence;
    if (r) {
      EXPECT_EQ(**r, cdr(7));
    }
  }
}

// A request naming a reader that never appears: the reply waits no longer than the max blocking time
// (counted from the take) and is still written.
TEST_F(RawServiceDds, ReplyToUnknownReaderWaitsOnlyBriefly) {
  auto s = service("/absent");
  RawPair client_pair(client_side, "rq/absentRequest", kReq, "rr/absentReply", kRep);
  Guid ghost = client_pair.reader->guid();
  ghost[11] ^= 1;  // a reader nobody created
  std::optional<TakenRequest> taken;
  for (int i = 0; i < 20 && !taken; ++i) {
    client_pair.writer->write(cdr(3), SampleIdentity{ghost, SampleIdentity::kUnknownSequence});
    eventually([&] { return (taken = s.take_request()).has_value(); }, 250ms);
  }
  ASSERT_TRUE(taken);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(s.send_reply(taken->token, cdr(33)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  std::optional<TakenSample> reply;
  ASSERT_TRUE(eventually([&] { return (reply = client_pair.reader->take()).has_value(); }));
  EXPECT_EQ(*reply->payload, cdr(33));
}

// A fixed record for the typed service: one byte after the header.
template <int Kind>
struct Byte {
  uint8_t v = 0;
  static std::string_view dds_type_name() { return Kind == 0 ? kReq : kRep; }
  std::vector<uint8_t> encode() const { return cdr(v); }
  static std::expected<Byte, std::string> decode(std::span<const uint8_t> b) {
    if (b.size() < 5 || b[4] == 0xff) return std::unexpected(std::string("bad byte"));
    return Byte{b[4]};
  }
};

TEST_F(RawServiceDds, TypedServiceAnswersEverythingWaiting) {
  auto svc = Service<Byte<0>, Byte<1>>::create(server_side, "/typed");
  ASSERT_TRUE(svc) << svc.error();
  auto c = client("/typed");
  ASSERT_TRUE(eventually([&] { return c.server_is_ready(); }));
  EXPECT_EQ(svc->serve_pending([](const Byte<0>& r) { return Byte<1>{r.v}; }), 0u);

  // Three requests, the middle one undecodable: two answers, each correlated with its request.
  std::vector<SampleIdentity> ids;
  for (uint8_t v : {7, 0xff, 9}) ids.push_back(*c.send_request(cdr(v)));
  size_t answered = 0;
  ASSERT_TRUE(eventually([&] {
    answered += svc->serve_pending([](const Byte<0>& r) { return Byte<1>{static_cast<uint8_t>(r.v * 2)}; });
    return answered == 2;
  }));
  auto deadline = std::chrono::steady_clock::now() + 2s;
  auto first = c.wait_reply(ids[0], deadline);
  ASSERT_TRUE(first);
  EXPECT_EQ(**first, cdr(14));
  auto third = c.wait_reply(ids[2], deadline);
  ASSERT_TRUE(third);
  EXPECT_EQ(**third, cdr(18));
}

}  // namespace
}  // namespace vlm::ros
