// Contexts, publishers, subscribers and vlm_wait through the C interface, two contexts in one process.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "capi/context.hpp"
#include "ros/dds_helpers.hpp"
#include "ros/discovery.hpp"
#include "velmora/velmora.h"

namespace vlm::test_dds {
namespace {

// Copies a library-owned C string into a std::string and hands the pointer back with
// vlm_string_free. A null result becomes the text "(null)", so a later search in it finds no
// match.
std::string take_text(char* s) {
  std::string out = s ? s : "(null)";
  vlm_string_free(s);
  return out;
}

// Both sides report a match (events are consumed on the way).
bool matched(uint64_t pub, uint64_t sub) {
  // p and s latch once seen. Each events call consumes what it returns, so a match reported in one
  // poll is gone in the next and must not be forgotten while eventually retries for the other
  // side.
  bool p = false, s = false;
  return eventually([&] {
    p = p || take_text(vlm_publisher_events(pub)).find("\"publication_matched\",\"current\":1") != std::string::npos;
    s = s || take_text(vlm_subscriber_events(sub)).find("\"subscription_matched\",\"current\":1") != std::string::npos;
    return p && s;
  });
}

// Adds nothing to TwoContexts. Most tests below put one endpoint on its member a and the other on
// its member b.
struct PubSub : TwoContexts {};

// For each type, two distinct samples go from publisher to subscriber and must arrive byte for
// byte as encoded. Then the handles are freed, and a second free must fail.
TEST_F(PubSub, RunTimeTypesBetweenTwoContexts) {
  struct Case {
    const char* type;
    const char* topic;
    Bytes first, second;
  } cases[] = {
      {"geometry_msgs/msg/Twist", "/cmd_vel", twist_cdr(1.5), twist_cdr(-4.25)},
      {"diagnostic_msgs/msg/DiagnosticArray", "/diagnostics", diagnostics_cdr(4), diagnostics_cdr(0)},
      {"sensor_msgs/msg/Image", "/image", image_cdr(1 << 20, 1), image_cdr(1 << 20, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    uint64_t type = resolve(c.type);
    uint64_t pub = vlm_publisher(a, c.topic, type, nullptr);
    uint64_t sub = vlm_subscriber(b, c.topic, type, nullptr);
    ASSERT_NE(pub, 0u) << vlm_last_error();
    ASSERT_NE(sub, 0u) << vlm_last_error();
    // Publishing waits until both sides report the match, because a sample written earlier under
    // the default volatile QoS may never reach the subscriber.
    ASSERT_TRUE(matched(pub, sub));
    // One receive message is reused for both samples, and each successful take overwrites it.
    uint64_t in = vlm_msg_alloc(type);
    for (const Bytes* want : {&c.first, &c.second}) {
      uint64_t out = message_from(type, *want);
      ASSERT_EQ(vlm_publish(pub, out), 0) << vlm_last_error();
      int32_t got = 0;
      // vlm_take returns 0 while nothing has arrived, so the loop retries on 0 and stops on any
      // other value. The next assertion then tells a successful take (1) from a negative error
      // code.
      ASSERT_TRUE(eventually([&] { return (got = vlm_take(sub, in)) != 0; }));
      ASSERT_EQ(got, 1) << vlm_last_error();
      EXPECT_TRUE(encoded(in) == *want);
      vlm_msg_free(out);
    }
    // Exactly two samples were published and both were taken, so the queue is empty and a further
    // take reports 0.
    EXPECT_EQ(vlm_take(sub, in), 0);
    vlm_msg_free(in);
    EXPECT_EQ(vlm_publisher_free(pub), 0);
    EXPECT_EQ(vlm_subscriber_free(sub), 0);
    // The handle was freed two lines up, so a second free is refused with -3, the stale-handle
    // code.
    EXPECT_EQ(vlm_publisher_free(pub), -3);
    vlm_type_free(type);
  }
}

// Each wrong call must fail with its own code and text, while the publisher and subscriber stay
// able to carry the next valid sample.
TEST_F(PubSub, TypeMismatchLeavesObjectsUsable) {
  uint64_t twist = resolve("geometry_msgs/msg/Twist");
  uint64_t str = resolve("std_msgs/msg/String");
  uint64_t pub = vlm_publisher(a, "/mix", twist, nullptr);
  uint64_t sub = vlm_subscriber(b, "/mix", twist, nullptr);
  ASSERT_TRUE(matched(pub, sub));
  uint64_t wrong = message_from(str, string_cdr("x"));
  // A String message on a Twist publisher is rejected with -5, and the text names both types by
  // their DDS type names.
  EXPECT_EQ(vlm_publish(pub, wrong), -5);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_publish: message type std_msgs::msg::dds_::String_ does not match publisher type "
               "geometry_msgs::msg::dds_::Twist_");
  uint64_t right = message_from(twist, twist_cdr(3));
  EXPECT_EQ(vlm_publish(pub, right), 0);
  // With one handle and time-out 0, vlm_wait returns 0, that handle's index, once a sample is
  // ready. eventually repeats the poll until then.
  ASSERT_TRUE(eventually([&] { return vlm_wait(&sub, 1, 0) == 0; }));
  // The failed take must not consume the sample, because the take into a Twist message below still
  // returns it.
  EXPECT_EQ(vlm_take(sub, wrong), -5);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_take: message type std_msgs::msg::dds_::String_ does not match subscriber type "
               "geometry_msgs::msg::dds_::Twist_");
  uint64_t in = vlm_msg_alloc(twist);
  EXPECT_EQ(vlm_take(sub, in), 1);
  EXPECT_EQ(encoded(in), twist_cdr(3));
  // Handle failures.
  EXPECT_EQ(vlm_publish(0, right), -2);
  EXPECT_STREQ(vlm_last_error(), "vlm_publish: null handle");
  EXPECT_EQ(vlm_publish(pub, 0), -2);
  EXPECT_STREQ(vlm_last_error(), "vlm_publish: message: null handle");
  // A publisher where a subscriber is expected gives -4, the wrong-kind code, while handle 0 above
  // gave -2.
  EXPECT_EQ(vlm_take(pub, in), -4);
  // Constructors report failure as handle 0 instead of a negative code, with the reason left in
  // vlm_last_error.
  EXPECT_EQ(vlm_publisher(a, nullptr, twist, nullptr), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_publisher: null topic");
  EXPECT_EQ(vlm_subscriber(a, "/x", 0, nullptr), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_subscriber: null handle");
  EXPECT_EQ(vlm_subscriber(twist, "/x", twist, nullptr), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_subscriber: handle is of the wrong kind");
  // The events functions report errors by returning nullptr, here for a subscriber passed as a
  // publisher.
  EXPECT_EQ(vlm_publisher_events(sub), nullptr);
  EXPECT_EQ(vlm_subscriber_events(0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_subscriber_events: null handle");
}

// Only /w1 gets a publisher, so subs[1] is the one subscriber that can become ready, and vlm_wait
// must answer with its index 1.
TEST_F(PubSub, WaitPicksTheReadySubscriberAndKeepsItsSample) {
  uint64_t twist = resolve("geometry_msgs/msg/Twist");
  uint64_t subs[3], pub = 0;
  const char* topics[] = {"/w0", "/w1", "/w2"};
  for (int i = 0; i < 3; ++i) subs[i] = vlm_subscriber(b, topics[i], twist, nullptr);
  pub = vlm_publisher(a, "/w1", twist, nullptr);
  ASSERT_TRUE(matched(pub, subs[1]));
  // With no data and time-out 0, the result is -1 at once. A null array or a count of 0 also gives
  // -1, whatever the time-out.
  EXPECT_EQ(vlm_wait(subs, 3, 0), -1);
  EXPECT_EQ(vlm_wait(nullptr, 3, 100), -1);
  EXPECT_EQ(vlm_wait(subs, 0, 100), -1);
  uint64_t m1 = message_from(twist, twist_cdr(1)), m2 = message_from(twist, twist_cdr(2));
  ASSERT_EQ(vlm_publish(pub, m1), 0);
  EXPECT_EQ(vlm_wait(subs, 3, 5000), 1);
  ASSERT_EQ(vlm_publish(pub, m2), 0);
  EXPECT_EQ(vlm_wait(subs, 3, 5000), 1);  // still ready: nothing was taken
  uint64_t in = vlm_msg_alloc(twist);
  // The take returns the older sample first: twist_cdr(1) before twist_cdr(2).
  EXPECT_EQ(vlm_take(subs[1], in), 1);
  EXPECT_EQ(encoded(in), twist_cdr(1));
  // The wait above may have returned on the first sample alone, so the second sample is polled for
  // rather than taken once.
  ASSERT_TRUE(eventually([&] { return vlm_take(subs[1], in) == 1; }));
  EXPECT_EQ(encoded(in), twist_cdr(2));
  // A freed handle and a handle of another kind are skipped.
  vlm_subscriber_free(subs[0]);
  // The result is the position in the array passed. The ready subs[1] sits at position 2 here, so
  // the answer is 2, not its index in subs.
  uint64_t mixed[] = {subs[0], twist, subs[1]};
  ASSERT_EQ(vlm_publish(pub, m1), 0);
  EXPECT_EQ(vlm_wait(mixed, 3, 5000), 2);
  // Drains the sample just published, so the time-out check below finds every subscriber empty.
  vlm_take(subs[1], in);
  // A time-out without data returns -1 after about the time-out, and stores no error text.
  EXPECT_EQ(vlm_subscriber_events(0), nullptr);
  // The failing events call above left a known error text, used at the end to show that a time-out
  // stores nothing.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(vlm_wait(subs, 3, 30), -1);
  // When no subscriber is ready, vlm_wait blocks for at least the time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(30));
  EXPECT_STREQ(vlm_last_error(), "vlm_subscriber_events: null handle");  // untouched since the last failure
}

TEST_F(PubSub, ShutdownMakesChildrenStale) {
  uint64_t twist = resolve("geometry_msgs/msg/Twist");
  uint64_t pub = vlm_publisher(a, "/s", twist, nullptr);
  // Both endpoints live on the same context, so the single vlm_shutdown below reaches both.
  uint64_t sub = vlm_subscriber(a, "/s", twist, nullptr);
  uint64_t msg = message_from(twist, twist_cdr(9));
  ASSERT_TRUE(matched(pub, sub));
  vlm_shutdown(a);
  EXPECT_EQ(vlm_publish(pub, msg), -3);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_publish: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
  EXPECT_EQ(vlm_take(sub, msg), -3);
  EXPECT_EQ(vlm_subscriber_free(sub), -3);
  // After shutdown the context itself is refused too: vlm_node returns -1 and vlm_publisher
  // returns 0.
  EXPECT_EQ(vlm_node(a, "n", "/"), -1);
  EXPECT_EQ(vlm_publisher(a, "/s", twist, nullptr), 0u);
  vlm_shutdown(a);  // nothing happens, no text
  vlm_shutdown(0);
  // rfind at position 0 is a prefix test. The last error still comes from vlm_publisher, so
  // neither the repeated shutdown nor vlm_shutdown(0) wrote a text.
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_publisher: ", 0), 0u);
  // Types and messages live on.
  EXPECT_EQ(encoded(msg), twist_cdr(9));
  uint64_t m2 = vlm_msg_alloc(twist);
  EXPECT_NE(m2, 0u);
  EXPECT_NE(vlm_msg_data(m2), nullptr);
  // Another context still works.
  uint64_t pub_b = vlm_publisher(b, "/s", twist, nullptr);
  // The message created before the shutdown can be published through the new publisher.
  EXPECT_NE(pub_b, 0u);
  EXPECT_EQ(vlm_publish(pub_b, msg), 0);
}

// The latched preset is reliable, transient-local and depth 1. Of the two samples written before
// any subscriber exists, only "last" is kept and delivered to the late subscriber, after which its
// queue is empty.
TEST_F(PubSub, TransientLocalReachesLateSubscriber) {
  uint64_t str = resolve("std_msgs/msg/String");
  VlmQos latched = vlm_qos_preset("latched");
  uint64_t pub = vlm_publisher(a, "/latched", str, &latched);
  ASSERT_NE(pub, 0u);
  uint64_t m = message_from(str, string_cdr("first"));
  vlm_publish(pub, m);
  uint64_t m2 = message_from(str, string_cdr("last"));
  vlm_publish(pub, m2);
  uint64_t sub = vlm_subscriber(b, "/latched", str, &latched);
  ASSERT_NE(sub, 0u);
  uint64_t in = vlm_msg_alloc(str);
  ASSERT_TRUE(eventually([&] { return vlm_take(sub, in) == 1; }));
  EXPECT_EQ(encoded(in), string_cdr("last"));
  EXPECT_EQ(vlm_take(sub, in), 0);
}

// sensor_data is best effort, while a null QoS gives the reliable default, so the writer offers
// less than the reader asks for. Each side must report one incompatible_qos event for reliability.
TEST_F(PubSub, IncompatibleReliabilityAndMatchEvents) {
  uint64_t str = resolve("std_msgs/msg/String");
  VlmQos best_effort = vlm_qos_preset("sensor_data");
  uint64_t pub = vlm_publisher(a, "/qos", str, &best_effort);
  // A new publisher has nothing pending, and the events come back as a JSON array, here empty.
  EXPECT_EQ(take_text(vlm_publisher_events(pub)), "[]");
  uint64_t sub = vlm_subscriber(b, "/qos", str, nullptr);
  std::string pub_ev, sub_ev;
  // Each events call consumes what it returns, so non-empty answers are appended and earlier polls
  // are not lost.
  auto poll = [](std::string& acc, char* text) {
    std::string t = take_text(text);
    if (t != "[]") acc += t;
  };
  ASSERT_TRUE(eventually([&] {
    poll(pub_ev, vlm_publisher_events(pub));
    poll(sub_ev, vlm_subscriber_events(sub));
    return !sub_ev.empty() && !pub_ev.empty();
  }));
  const std::string want = "[{\"event\":\"incompatible_qos\",\"policy\":\"reliability\",\"count\":1}]";
  EXPECT_EQ(sub_ev, want);
  EXPECT_EQ(pub_ev, want);

  // Matching endpoints: one event each, consumed by the first poll.
  uint64_t pub2 = vlm_publisher(a, "/match", str, nullptr);
  EXPECT_EQ(take_text(vlm_publisher_events(pub2)), "[]");
  uint64_t sub2 = vlm_subscriber(b, "/match", str, nullptr);
  std::string p2, s2;
  ASSERT_TRUE(eventually([&] {
    // The comma expression stores the text and then turns "[]" back into an empty string, so each
    // side is polled only until its first non-empty answer.
    if (p2.empty()) p2 = take_text(vlm_publisher_events(pub2)), p2 = p2 == "[]" ? "" : p2;
    if (s2.empty()) s2 = take_text(vlm_subscriber_events(sub2)), s2 = s2 == "[]" ? "" : s2;
    return !p2.empty() && !s2.empty();
  }));
  EXPECT_EQ(p2, "[{\"event\":\"publication_matched\",\"current\":1}]");
  EXPECT_EQ(s2, "[{\"event\":\"subscription_matched\",\"current\":1}]");
  // The polls above consumed the match events, so the next read is empty again.
  EXPECT_EQ(take_text(vlm_publisher_events(pub2)), "[]");
  EXPECT_EQ(take_text(vlm_subscriber_events(sub2)), "[]");
}

// A depth of 0xFFFFFFFF must not stop endpoint creation. The QoS tests show it becomes depth
// 0x7FFFFFFF with unlimited sample counts.
TEST_F(PubSub, HugeDepthWithTwoEndpoints) {
  uint64_t str = resolve("std_msgs/msg/String");
  // A null name gives the default preset, and only its depth is changed.
  VlmQos q = vlm_qos_preset(nullptr);
  q.depth = 0xFFFFFFFFu;
  uint64_t pub = vlm_publisher(a, "/deep", str, &q);
  uint64_t sub = vlm_subscriber(a, "/deep", str, &q);
  uint64_t sub2 = vlm_subscriber(b, "/deep", str, &q);
  ASSERT_NE(pub, 0u) << vlm_last_error();
  ASSERT_NE(sub, 0u) << vlm_last_error();
  ASSERT_NE(sub2, 0u) << vlm_last_error();
  // Only the same-context pair is awaited, while sub2 adds a second reader on the topic.
  ASSERT_TRUE(matched(pub, sub));
  uint64_t m = message_from(str, string_cdr("deep"));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(vlm_publish(pub, m), 0);
  uint64_t in = vlm_msg_alloc(str);
  int n = 0;
  EXPECT_TRUE(eventually([&] {
    // The bool converts to 0 or 1, so n counts successful takes across retries until all three
    // samples have arrived.
    n += vlm_take(sub, in) == 1;
    return n == 3;
  }));
}

TEST_F(PubSub, InitDomainRules) {
  uint64_t wide = vlm_init(70000);  // becomes domain 0
  ASSERT_NE(wide, 0u);
  {
    // The block limits ctx to this check, so it is gone before vlm_shutdown runs.
    auto ctx = capi::lookup<capi::Context>(wide);
    EXPECT_EQ((*ctx)->value.participant()->domain(), 0u);
  }
  vlm_shutdown(wide);
  uint64_t refused = vlm_init(400);  // its port numbers do not fit in 16 bits
  EXPECT_EQ(refused, 0u);
  // Failure yields handle 0 and an error text that starts with the participant-creation reason.
  EXPECT_EQ(std::string(vlm_last_error()).rfind("vlm_init: create DomainParticipant", 0), 0u) << vlm_last_error();
}

TEST_F(PubSub, NodeArguments) {
  EXPECT_EQ(vlm_node(a, "talker", nullptr), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_node: null argument");
  // A lone 0xc3 is a UTF-8 lead byte without its continuation byte, so this name is not valid
  // UTF-8. It is reported with the same text as a null pointer.
  const char bad[] = {static_cast<char>(0xc3), 0};
  EXPECT_EQ(vlm_node(a, bad, "/"), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_node: null argument");
  EXPECT_EQ(vlm_node(0, "talker", "/"), -1);
  EXPECT_STREQ(vlm_last_error(), "vlm_node: null handle");
  // After the failures, valid arguments on the same context still create the node.
  EXPECT_EQ(vlm_node(a, "talker", "/"), 0);
}

}  // namespace
}  // namespace vlm::test_dds
