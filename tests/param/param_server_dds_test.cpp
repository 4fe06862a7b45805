// The parameter server through the C interface, called from another context as a ROS 2 tool would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "param/server.hpp"
#include "param_remote.hpp"
#include "ros/time.hpp"

namespace {

using namespace vlm;
using namespace vlm::test_param;
using param::Parameter;
using param::ParameterValue;

// Builds an integer ParameterValue for the expectations.
ParameterValue integer(int64_t v) { return ParameterValue::make<param::kInteger>(v); }
// Builds a string ParameterValue for the expectations.
ParameterValue text(std::string v) { return ParameterValue::make<param::kString>(std::move(v)); }

// Sets an integer through the C interface, using kind 2 with integer_value.
int32_t set_int(uint64_t server, const char* name, int64_t v) {
  VlmParamValue pv{};
  pv.kind = 2;
  pv.integer_value = v;
  return vlm_param_set(server, name, &pv);
}

// Sets a string through the C interface, using kind 4 with string_value. The value points at the
// caller's text.
int32_t set_str(uint64_t server, const char* name, const char* v) {
  VlmParamValue pv{};
  pv.kind = 4;
  pv.string_value = v;
  return vlm_param_set(server, name, &pv);
}

// Runs a server "tester" in ctx and a client in remote_ctx. The client addresses it as "/tester",
// the node's full name.
struct ParamServer : ::testing::Test {
  void SetUp() override {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    server = vlm_param_server(ctx, "tester");
    ASSERT_NE(server, 0u) << vlm_last_error();
    remote_ctx = vlm_init(0);
    ASSERT_NE(remote_ctx, 0u) << vlm_last_error();
    remote.emplace(context_dds(remote_ctx), "/tester");
    ASSERT_TRUE(remote->wait_ready());
  }
  // The listener and the client go before the server and the contexts they use.
  void TearDown() override {
    remote.reset();
    events.reset();
    if (server) vlm_param_server_free(server);
    vlm_shutdown(remote_ctx);
    vlm_shutdown(ctx);
  }

  // A listener whose events from the server are known to arrive: deleting an absent name changes
  // nothing but publishes an event, repeated until one is seen.
  EventListener& listen() {
    // Each try deletes the unstored "warm.up" and waits 300 ms for its event. Once one arrives,
    // the loop below drains any later warm-up events, so the test's first next() sees its own
    // event.
    events.emplace(context_dds(remote_ctx));
    EXPECT_TRUE(events->wait_matched());
    bool seen = eventually([&] {
      EXPECT_TRUE(remote->set({{"warm.up", {}}}));
      return events->next("/tester", 300ms).has_value();
    });
    EXPECT_TRUE(seen);
    while (events->next("/tester", 200ms)) {
    }
    return *events;
  }

  // Reads one parameter as JSON through the C interface; an unknown name gives the "(null: ...)"
  // text.
  std::string json(const char* name) { return take_json(vlm_param_get_json(server, name)); }

  uint64_t ctx = 0, server = 0, remote_ctx = 0;
  std::optional<RemoteParams> remote;
  std::optional<EventListener> events;
};

// An unknown name gets a not-set value, in request order. Its type list is {0}, and its descriptor
// equals default_for(name, 0).
TEST_F(ParamServer, UnknownNamesGetNotSetTypeZeroAndTheDefaultDescriptor) {
  auto values = remote->get({"nope", "also.nope"});
  ASSERT_TRUE(values);
  ASSERT_EQ(values->size(), 2u);
  for (const auto& v : *values) EXPECT_FALSE(v.is_set());
  EXPECT_EQ(remote->types({"nope"}), std::vector<uint8_t>{0});
  auto d = remote->describe({"nope"});
  ASSERT_TRUE(d);
  ASSERT_EQ(d->size(), 1u);
  EXPECT_EQ((*d)[0], param::ParameterDescriptor::default_for("nope", 0));
}

TEST_F(ParamServer, RemoteSetsAreAnsweredAppliedAndAnnounced) {
  EventListener& ev = listen();

  // Both results succeed with an empty reason, and a single event lists both names as new, in
  // request order.
  auto results = remote->set({{"p", integer(5)}, {"q", text("hi")}});
  ASSERT_TRUE(results);
  EXPECT_EQ(*results, (std::vector<std::pair<bool, std::string>>{{true, ""}, {true, ""}}));
  auto e = ev.next("/tester");
  ASSERT_TRUE(e);
  EXPECT_EQ(names_of(e->new_parameters), (Strings{"p", "q"}));
  EXPECT_TRUE(e->changed_parameters.empty());
  EXPECT_EQ(e->new_parameters[0].value, integer(5));

  // Applied after the reply; a following get sees it.
  ASSERT_TRUE(eventually([&] { return remote->get1("p") == integer(5); }));
  EXPECT_EQ(remote->get1("q"), text("hi"));
  // The local C interface sees a value that only a remote set wrote.
  EXPECT_EQ(json("p"), R"({"type":"integer","value":5})");

  // Another kind: changed, and the descriptor follows the remote value.
  ASSERT_TRUE(remote->set({{"p", text("five")}}));
  e = ev.next("/tester");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->new_parameters.empty());
  EXPECT_EQ(names_of(e->changed_parameters), Strings{"p"});
  // The type is polled because the set is applied after its reply; 4 follows the string value.
  ASSERT_TRUE(eventually([&] { return remote->types({"p"}) == std::vector<uint8_t>{4}; }));
  auto d = remote->describe({"p"});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0].type, 4);
  EXPECT_EQ((*d)[0].name, "p");

  // Deleting: a not_set value, also for a name never stored; one event lists both.
  ASSERT_TRUE(remote->set({{"q", {}}, {"ghost", {}}}));
  e = ev.next("/tester");
  ASSERT_TRUE(e);
  EXPECT_EQ(names_of(e->deleted_parameters), (Strings{"q", "ghost"}));
  ASSERT_TRUE(eventually([&] { return remote->get1("q") == ParameterValue{}; }));
  // Only p remains: q was deleted and ghost was never stored.
  EXPECT_EQ(take_json(vlm_param_list_json(server)), R"(["p"])");
}

// An empty request gets empty results and no event. To check this, a local name is set afterwards,
// and the next event must be that one.
TEST_F(ParamServer, EmptySetIsAnsweredWithoutEvent) {
  EventListener& ev = listen();
  auto results = remote->set({});
  ASSERT_TRUE(results);
  EXPECT_TRUE(results->empty());
  ASSERT_EQ(set_int(server, "after", 1), 0);
  auto e = ev.next("/tester");
  ASSERT_TRUE(e);
  EXPECT_EQ(names_of(e->new_parameters), Strings{"after"});  // nothing came before it
}

// A raw type number 10 with an integer payload is expected to remove p, as a delete does. The
// payload plays no part in the outcome.
TEST_F(ParamServer, TypeNumberTenDeletes) {
  ASSERT_EQ(set_int(server, "p", 1), 0);
  rcl::SetParameters_Request rq;
  ASSERT_TRUE(msgs::seq_alloc(rq->parameters, 1));
  rq->parameters.data[0].name = msgs::ros_string_alloc("p");
  rq->parameters.data[0].value.type = 10;
  rq->parameters.data[0].value.integer_value = 99;
  auto results = remote->set_raw(rq);
  ASSERT_TRUE(results);
  // One result is given for the one parameter, whatever its type number.
  EXPECT_EQ(results->size(), 1u);
  ASSERT_TRUE(eventually([&] { return take_json(vlm_param_list_json(server)) == "[]"; }));
  EXPECT_EQ(remote->types({"p"}), std::vector<uint8_t>{0});
}

// A batch gets one (true, "") pair and one event listing both names as new. The types come back in
// the order of the requested names, 2 and then 1.
TEST_F(ParamServer, SetAtomically) {
  EventListener& ev = listen();
  auto r = remote->set_atomically({{"a", integer(1)}, {"b", ParameterValue::make<param::kBool>(true)}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (std::pair<bool, std::string>{true, ""}));
  auto e = ev.next("/tester");
  ASSERT_TRUE(e);
  EXPECT_EQ(names_of(e->new_parameters), (Strings{"a", "b"}));
  ASSERT_TRUE(eventually([&] { return remote->types({"a", "b"}) == std::vector<uint8_t>{2, 1}; }));
}

// The type follows the latest value (4 after set_str), but the descriptor keeps type 2 from the
// first local set, equal to default_for("p", 2). Only the remote double set moves it to 3.
TEST_F(ParamServer, DescriptorKeepsTheFirstLocalKindUntilARemoteSet) {
  ASSERT_EQ(set_int(server, "p", 1), 0);
  ASSERT_EQ(set_str(server, "p", "x"), 0);
  EXPECT_EQ(remote->types({"p"}), std::vector<uint8_t>{4});
  auto d = remote->describe({"p"});
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)[0], param::ParameterDescriptor::default_for("p", 2));

  ASSERT_TRUE(remote->set({{"p", ParameterValue::make<param::kDouble>(0.5)}}));
  ASSERT_TRUE(eventually([&] {
    auto x = remote->describe({"p"});
    return x && (*x)[0].type == 3;
  }));
}

// Names with at most depth dot-separated segments are listed, and a prefix matches only the whole
// name or up to a dot, so "ab" is not under "a". Prefixes hold, once each, the part before the
// last dot of each dotted name: a.b.c gives a.b even when it is too deep itself. Depth 0 lists
// every name.
TEST_F(ParamServer, ListWithPrefixesAndDepth) {
  for (const char* n : {"a", "a.b", "a.b.c", "ab", "x.y"}) ASSERT_EQ(set_int(server, n, 0), 0);
  auto r = remote->list({"a"}, 2);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->names, (Strings{"a", "a.b"}));
  EXPECT_EQ(r->prefixes, (Strings{"a", "a.b"}));
  r = remote->list({}, 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->names, (Strings{"a", "ab"}));
  EXPECT_EQ(r->prefixes, (Strings{"a", "a.b", "x"}));
  r = remote->list({}, 0);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->names, (Strings{"a", "a.b", "a.b.c", "ab", "x.y"}));
}

// Two local sets give exactly two events. The first is new with 10, the second is changed with 20,
// and no third follows within 300 ms.
TEST_F(ParamServer, LocalSetsPublishOneEventEachNewThenChanged) {
  EventListener& ev = listen();
  ASSERT_EQ(set_int(server, "rate", 10), 0);
  ASSERT_EQ(set_int(server, "rate", 20), 0);
  // Read after the sets; integer division truncates to whole seconds, and the check below allows 5
  // seconds either way.
  const int64_t now_s = ros::Time::now_system().nanoseconds / 1'000'000'000;

  auto first = ev.next("/tester");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->node, "/tester");
  EXPECT_EQ(names_of(first->new_parameters), Strings{"rate"});
  EXPECT_TRUE(first->changed_parameters.empty());
  EXPECT_TRUE(first->deleted_parameters.empty());
  EXPECT_EQ(first->new_parameters[0].value, integer(10));
  EXPECT_NEAR(static_cast<double>(first->sec), static_cast<double>(now_s), 5.0);
  EXPECT_LT(first->nanosec, 1'000'000'000u);

  auto second = ev.next("/tester");
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->new_parameters.empty());
  ASSERT_EQ(names_of(second->changed_parameters), Strings{"rate"});
  EXPECT_EQ(second->changed_parameters[0].value, integer(20));
  // Pairs compare sec first and nanosec second, so the second stamp may not be earlier than the
  // first.
  EXPECT_GE(std::pair(second->sec, second->nanosec), std::pair(first->sec, first->nanosec));

  EXPECT_FALSE(ev.next("/tester", 300ms)) << "one event per set";
}

// A name set only remotely becomes readable through the local JSON getter once applied. Until then
// json() returns the "(null: ...)" text, so starts_with("{") polls for it.
TEST_F(ParamServer, RemoteSetNameIsReadableAsJson) {
  ASSERT_TRUE(remote->set({{"remote.only", ParameterValue::make<param::kDoubleArray>(std::vector<double>{0.1, 1e20})}}));
  ASSERT_TRUE(eventually([&] { return json("remote.only").starts_with("{"); }));
  EXPECT_EQ(json("remote.only"), R"({"type":"double_array","value":[0.1,1e20]})");
}

// ---- C functions on their own ----

struct ParamApi : ::testing::Test {
  // Uses a server with no remote client; only the C functions are tested.
  void SetUp() override {
    ctx = vlm_init(0);
    ASSERT_NE(ctx, 0u) << vlm_last_error();
    server = vlm_param_server(ctx, "api");
    ASSERT_NE(server, 0u) << vlm_last_error();
  }
  void TearDown() override {
    if (server) vlm_param_server_free(server);
    vlm_shutdown(ctx);
  }
  std::string json(const char* name) { return take_json(vlm_param_get_json(server, name)); }

  uint64_t ctx = 0, server = 0;
};

TEST_F(ParamApi, ScalarsAndArraysReadBack) {
  VlmParamValue v{};
  v.kind = 1;
  // bool_value 7 reads back as true: any nonzero byte counts as true.
  v.bool_value = 7;
  ASSERT_EQ(vlm_param_set(server, "b", &v), 0);
  v = {};
  v.kind = 3;
  v.double_value = 0.1;
  ASSERT_EQ(vlm_param_set(server, "d", &v), 0);
  v = {};
  v.kind = 4;
  v.string_value = nullptr;
  // A null string pointer and text with invalid UTF-8 are both accepted and read back as "", per
  // the table below.
  ASSERT_EQ(vlm_param_set(server, "s_null", &v), 0);
  v.string_value = "bad \xff utf8";
  ASSERT_EQ(vlm_param_set(server, "s_bad", &v), 0);
  v.string_value = "q\"uote";
  ASSERT_EQ(vlm_param_set(server, "s", &v), 0);

  // The byte 2 in a bool array reads back as true.
  const uint8_t bools[] = {0, 2, 1};
  ASSERT_EQ(vlm_param_set_array(server, "ba", 6, bools, 3), 0);
  const uint8_t bytes[] = {0, 2, 255};
  ASSERT_EQ(vlm_param_set_array(server, "by", 5, bytes, 3), 0);
  const int64_t ints[] = {-5, 6};
  ASSERT_EQ(vlm_param_set_array(server, "ia", 7, ints, 2), 0);
  const double doubles[] = {1e-5, -0.0, 1e16, NAN};
  ASSERT_EQ(vlm_param_set_array(server, "da", 8, doubles, 4), 0);
  // A zero count with null data is accepted. The value reads back as an empty integer_array, the
  // same kind 7 that "ia" uses.
  ASSERT_EQ(vlm_param_set_array(server, "empty", 7, nullptr, 0), 0);
  const char* items[] = {"x", nullptr, "bad \xff"};
  // A null item and an item with invalid UTF-8 both become "".
  ASSERT_EQ(vlm_param_set_string_array(server, "sa", items, 3), 0);
  ASSERT_EQ(vlm_param_set_string_array(server, "sa0", nullptr, 0), 0);

  const std::vector<std::pair<const char*, std::string>> want = {
      {"b", R"({"type":"bool","value":true})"},
      {"d", R"({"type":"double","value":0.1})"},
      {"s_null", R"({"type":"string","value":""})"},
      {"s_bad", R"({"type":"string","value":""})"},
      {"s", R"({"type":"string","value":"q\"uote"})"},
      {"ba", R"({"type":"bool_array","value":[false,true,true]})"},
      {"by", R"({"type":"byte_array","value":[0,2,255]})"},
      {"ia", R"({"type":"integer_array","value":[-5,6]})"},
      {"da", R"({"type":"double_array","value":[1e-5,-0.0,1e16,null]})"},
      {"empty", R"({"type":"integer_array","value":[]})"},
      {"sa", R"({"type":"string_array","value":["x","",""]})"},
      {"sa0", R"({"type":"string_array","value":[]})"},
  };
  for (const auto& [name, text] : want) EXPECT_EQ(json(name), text) << name;
  // The list is sorted by bytes, so "s_bad" comes before "sa" because '_' sorts below 'a'.
  EXPECT_EQ(take_json(vlm_param_list_json(server)),
            R"(["b","ba","by","d","da","empty","ia","s","s_bad","s_null","sa","sa0"])");
}

TEST_F(ParamApi, FailuresAndTheirTexts) {
  EXPECT_EQ(take_json(vlm_param_list_json(server)), "[]");
  VlmParamValue v{};
  v.kind = 2;
  const int64_t one = 1;
  const char* item = "x";
  // kind 5 replaces the 2 set above. Kind 0 is rejected with the same text form.
  v.kind = 5;
  const int32_t bad_kind = vlm_param_set(server, "k", &v);
  const std::string bad_kind_text = vlm_last_error();
  v.kind = 0;
  const int32_t zero_kind = vlm_param_set(server, "k", &v);
  const std::string zero_kind_text = vlm_last_error();
  EXPECT_EQ(bad_kind, -1);
  EXPECT_EQ(bad_kind_text, "vlm_param_set: unsupported parameter kind 5 (scalar bool/int/double/string only)");
  EXPECT_EQ(zero_kind, -1);
  EXPECT_EQ(zero_kind_text, "vlm_param_set: unsupported parameter kind 0 (scalar bool/int/double/string only)");
  v.kind = 2;

  auto check = [](const char* what, int32_t rc, const char* want) {
    EXPECT_EQ(rc, -1) << what;
    EXPECT_STREQ(vlm_last_error(), want) << what;
  };
  check("set null name", vlm_param_set(server, nullptr, &v), "vlm_param_set: null name");
  // A name with invalid UTF-8 gets the same "null name" text as a null pointer.
  check("set bad name", vlm_param_set(server, "\xff", &v), "vlm_param_set: null name");
  check("set null value", vlm_param_set(server, "k", nullptr), "vlm_param_set: null value");
  check("set null handle", vlm_param_set(0, "k", &v), "vlm_param_set: null handle");
  // Passing a context handle where a server handle is expected is reported as the wrong kind.
  check("set wrong kind", vlm_param_set(ctx, "k", &v), "vlm_param_set: handle is of the wrong kind");
  check("array null name", vlm_param_set_array(server, nullptr, 7, &one, 1), "vlm_param_set_array: null name");
  check("array null data", vlm_param_set_array(server, "k", 7, nullptr, 1), "vlm_param_set_array: null data");
  check("array kind 4", vlm_param_set_array(server, "k", 4, &one, 1),
        "vlm_param_set_array: kind 4 is not a packed array kind (5..=8)");
  check("array kind 9", vlm_param_set_array(server, "k", 9, &one, 1),
        "vlm_param_set_array: kind 9 is not a packed array kind (5..=8)");
  check("array null handle", vlm_param_set_array(0, "k", 7, &one, 1), "vlm_param_set_array: null handle");
  check("strings null name", vlm_param_set_string_array(server, nullptr, &item, 1),
        "vlm_param_set_string_array: null name");
  check("strings null items", vlm_param_set_string_array(server, "k", nullptr, 1),
        "vlm_param_set_string_array: null items");
  check("strings null handle", vlm_param_set_string_array(0, "k", &item, 1), "vlm_param_set_string_array: null handle");
  // None of the failed calls stored anything.
  EXPECT_EQ(take_json(vlm_param_list_json(server)), "[]") << "failures change nothing";

  EXPECT_EQ(vlm_param_get_json(server, nullptr), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_get_json: null name");
  // Unlike the remote get, which returns not-set values, the local getter treats an unknown name
  // as an error.
  EXPECT_EQ(vlm_param_get_json(server, "never.set"), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_get_json: undeclared parameter 'never.set'");
  EXPECT_EQ(vlm_param_get_json(0, "k"), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_get_json: null handle");
  EXPECT_EQ(vlm_param_list_json(0), nullptr);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_list_json: null handle");

  EXPECT_EQ(vlm_param_server(ctx, nullptr), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_server: null name");
  EXPECT_EQ(vlm_param_server(0, "n"), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_server: null handle");
  EXPECT_EQ(vlm_param_server(server, "n"), 0u);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_server: handle is of the wrong kind");
  // Free returns -2 for a null handle and -3 for a stale one (see SameNameTwiceAndFree), where the
  // setters return -1.
  EXPECT_EQ(vlm_param_server_free(0), -2);
  EXPECT_STREQ(vlm_last_error(), "vlm_param_server_free: null handle");
}

// Two servers created with the same name in one context keep separate stores: a name set through
// twin does not show in server.
TEST_F(ParamApi, SameNameTwiceAndFree) {
  const uint64_t twin = vlm_param_server(ctx, "api");
  ASSERT_NE(twin, 0u) << vlm_last_error();
  ASSERT_EQ(set_int(twin, "only.in.twin", 1), 0);
  EXPECT_EQ(take_json(vlm_param_list_json(server)), "[]");
  EXPECT_EQ(vlm_param_server_free(twin), 0);
  EXPECT_EQ(vlm_param_server_free(twin), -3);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_param_server_free: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
}

// After shutdown, every call on the server handle fails with the stale text after the function
// name, and free returns -3. Zeroing server keeps TearDown away from it.
TEST_F(ParamApi, ShutdownInvalidatesTheServer) {
  ASSERT_EQ(set_int(server, "k", 1), 0);
  vlm_shutdown(ctx);
  const char* stale = "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";
  EXPECT_EQ(set_int(server, "k", 2), -1);
  EXPECT_EQ(std::string(vlm_last_error()), std::string("vlm_param_set: ") + stale);
  const int64_t x = 1;
  EXPECT_EQ(vlm_param_set_array(server, "k", 7, &x, 1), -1);
  EXPECT_EQ(std::string(vlm_last_error()), std::string("vlm_param_set_array: ") + stale);
  // Even null items with count 0 fail here, because the stale handle is reported first.
  EXPECT_EQ(vlm_param_set_string_array(server, "k", nullptr, 0), -1);
  EXPECT_EQ(std::string(vlm_last_error()), std::string("vlm_param_set_string_array: ") + stale);
  EXPECT_EQ(vlm_param_get_json(server, "k"), nullptr);
  EXPECT_EQ(std::string(vlm_last_error()), std::string("vlm_param_get_json: ") + stale);
  EXPECT_EQ(vlm_param_list_json(server), nullptr);
  EXPECT_EQ(std::string(vlm_last_error()), std::string("vlm_param_list_json: ") + stale);
  EXPECT_EQ(vlm_param_server_free(server), -3);
  server = 0;
}

// A server created as "/lead" is addressed as "//lead": the added slash is kept before the given
// one, both in the service names and in the event's node field.
TEST(ParamNodeName, LeadingSlashIsKept) {
  const uint64_t ctx = vlm_init(0);
  const uint64_t server = vlm_param_server(ctx, "/lead");
  ASSERT_NE(server, 0u) << vlm_last_error();
  const uint64_t other = vlm_init(0);
  {
    RemoteParams remote(context_dds(other), "//lead");
    ASSERT_TRUE(remote.wait_ready());
    EventListener ev(context_dds(other));
    ASSERT_TRUE(ev.wait_matched());
    std::optional<param::ParameterEvent> e;
    // Each try deletes the unstored "x", which still publishes an event, until one arrives within
    // 300 ms.
    ASSERT_TRUE(eventually([&] {
      EXPECT_TRUE(remote.set({{"x", {}}}));
      e = ev.next("//lead", 300ms);
      return e.has_value();
    }));
    EXPECT_EQ(e->node, "//lead");
  }
  vlm_param_server_free(server);
  vlm_shutdown(other);
  vlm_shutdown(ctx);
}

// ---- One pass of the server, driven by hand ----

TEST(ParameterServerPass, ReadsSeeTheTablesBeforeThePassesSets) {
  // The ParameterServer is made directly, with no serving thread. serve_pending runs one pass by
  // hand and returns how many requests it answered.
  const uint64_t ctx = vlm_init(0);
  const uint64_t other = vlm_init(0);
  {
    auto server = param::ParameterServer::create(context_dds(ctx), "manual");
    ASSERT_TRUE(server) << server.error();
    RemoteParams remote(context_dds(other), "/manual");
    // wait_ready needs answers: serve from a helper thread until the clients are ready.
    std::atomic<bool> ready{false};
    // Answers the warm-up requests while wait_ready runs. The pump stops before the passes that
    // the test counts.
    std::thread pump([&] {
      while (!ready) {
        server->serve_pending();
        std::this_thread::sleep_for(5ms);
      }
    });
    const bool ok = remote.wait_ready();
    ready = true;
    pump.join();
    ASSERT_TRUE(ok);

    // A set written before a get: in one pass the get is answered first, then the set applied.
    auto& set_client = remote.set_client();
    auto& get_client = remote.get_client();
    rcl::SetParameters_Request set_rq;
    fill_parameters(set_rq->parameters, {{"p", integer(1)}});
    // Both requests are queued before any serving, with the set sent first.
    auto set_id = set_client.send_request(set_rq.encode());
    rcl::GetParameters_Request get_rq;
    fill_names(get_rq->names, {"p"});
    auto get_id = get_client.send_request(get_rq.encode());
    // An undecodable request gets no reply and is not counted.
    auto junk_id = get_client.send_request(std::vector<uint8_t>{0, 1, 0, 0, 0xff, 0xff, 0xff, 0xff});
    ASSERT_TRUE(set_id && get_id && junk_id);
    // The pause lets all three requests arrive, so one pass sees them together.
    std::this_thread::sleep_for(500ms);

    // The pass counts 2: the get and the set. The undecodable request is not counted.
    EXPECT_EQ(server->serve_pending(), 2u);
    auto get_reply = get_client.wait_reply(*get_id, std::chrono::steady_clock::now() + 2s);
    ASSERT_TRUE(get_reply);
    auto values = rcl::GetParameters_Response::decode(**get_reply);
    ASSERT_TRUE(values);
    ASSERT_EQ((*values)->values.size, 1u);
    // Type 0 is the not-set value, because the get was answered before the set was applied in the
    // same pass.
    EXPECT_EQ((*values)->values.data[0].type, 0) << "the get saw the table before the set";
    EXPECT_TRUE(set_client.wait_reply(*set_id, std::chrono::steady_clock::now() + 2s));
    EXPECT_FALSE(get_client.take_reply(*junk_id));
    // The set is in the store by the end of the pass.
    EXPECT_EQ(*server->store().find("p"), integer(1));
    // A second pass finds nothing left to serve.
    EXPECT_EQ(server->serve_pending(), 0u);
  }
  // The contexts are shut down only after the block has destroyed the server and clients.
  vlm_shutdown(other);
  vlm_shutdown(ctx);
}

}  // namespace
