/*
 * Tests the parameter store and the messages around it. list_parameters filters names by prefix
 * and depth. ParameterStore turns remote apply calls and local set_local calls into new, changed
 * and deleted event lists, and answers get, types and describe requests. Values, set responses and
 * events are sent through encode and decode to check what a remote caller would read. The small
 * helpers build values, pull names out of event lists in order, and fill request name sequences.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msgs/codec.hpp"
#include "param/parameter.hpp"
#include "param/server.hpp"
#include "param/store.hpp"

namespace {

using namespace vlm;
using namespace vlm::param;
using Strings = std::vector<std::string>;

// Shorthands for integer and string values so the test tables stay readable.
ParameterValue integer(int64_t v) { return ParameterValue::make<kInteger>(v); }
ParameterValue text(std::string v) { return ParameterValue::make<kString>(std::move(v)); }

// Keeps the order of the event list, so the checks below also pin down the order in which
// parameters are reported.
Strings names_of(const std::vector<Parameter>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.name);
  return out;
}

// ---- Listing ----

struct ListCase {
  // Label streamed into each failure message so a failing row can be found.
  const char* what;
  // Names held before listing; names in the result keep this order.
  Strings stored;
  Strings prefixes;
  // Zero means no limit; otherwise a name is kept only when it has fewer dots than this, so depth
  // 2 keeps "a.b" (one dot) but not "a.b.c".
  uint64_t depth;
  Strings names;
  // Text before the last dot of every name that passes the prefix filter, even names the depth
  // drops, deduplicated and sorted.
  Strings found_prefixes;
};

// A name passes a prefix when it equals the prefix or starts with the prefix followed by a dot, so
// "ab" and "ab.c" fail prefix "a" while "p" passes prefix "p".
TEST(ListParameters, Rules) {
  const std::vector<ListCase> cases = {
      {"prefix a, depth 2", {"a", "a.b", "a.b.c", "ab"}, {"a"}, 2, {"a", "a.b"}, {"a", "a.b"}},
      {"no prefixes, depth 1", {"x.y", "z"}, {}, 1, {"z"}, {"x"}},
      {"depth 0 lists everything", {"a", "a.b", "a.b.c"}, {}, 0, {"a", "a.b", "a.b.c"}, {"a", "a.b"}},
      {"leading dot adds the empty prefix", {".x"}, {}, 0, {".x"}, {""}},
      {"dots counted over the whole name", {"p.q.r"}, {"p.q"}, 2, {}, {"p.q"}},
      {"name equal to a prefix", {"p", "pq"}, {"p"}, 0, {"p"}, {}},
      {"prefixes deduplicated and sorted", {"b.x", "b.y", "a.z"}, {}, 0, {"b.x", "b.y", "a.z"}, {"a", "b"}},
      {"several prefixes", {"a.1", "b.2", "c.3"}, {"c", "a"}, 0, {"a.1", "c.3"}, {"a", "c"}},
      {"prefix needs the dot", {"ab.c"}, {"a"}, 0, {}, {}},
  };
  // Each row is checked on its own, with no store involved.
  for (const auto& c : cases) {
    auto r = list_parameters(c.stored, c.prefixes, c.depth);
    EXPECT_EQ(r.names, c.names) << c.what;
    EXPECT_EQ(r.prefixes, c.found_prefixes) << c.what;
  }
}

// Unlike list_parameters, the store returns names in byte order: "B" (0x42) sorts before "a"
// (0x61), and the two-byte UTF-8 name sorts after every ASCII name.
TEST(ParameterStore, ListsInByteOrder) {
  ParameterStore s;
  for (const char* n : {"b", "B", "\xc3\xa9", "a.z", "a"}) s.set_local(n, integer(1));
  auto r = s.list(Strings{}, 0);
  EXPECT_EQ(r.names, (Strings{"B", "a", "a.z", "b", "\xc3\xa9"}));
  // Only "a.z" contains a dot, so "a" is the only prefix found.
  EXPECT_EQ(r.prefixes, (Strings{"a"}));
}

// ---- Remote sets ----

TEST(ParameterStore, RemoteSetReportsNewThenChangedAndTypeFollows) {
  ParameterStore s;
  // The first remote set of a name reports it as new and takes the descriptor type from the
  // value's kind.
  auto ev = s.apply({{"p", integer(5)}});
  EXPECT_EQ(names_of(ev.new_parameters), Strings{"p"});
  EXPECT_TRUE(ev.changed_parameters.empty());
  EXPECT_EQ(s.descriptors().at("p").type, kInteger);

  // Setting a value of another kind is reported as a change, and the descriptor type follows the
  // new kind.
  ev = s.apply({{"p", text("five")}});
  EXPECT_TRUE(ev.new_parameters.empty());
  ASSERT_EQ(ev.changed_parameters.size(), 1u);
  EXPECT_EQ(ev.changed_parameters[0].value, text("five"));
  EXPECT_EQ(s.descriptors().at("p").type, kString);
  EXPECT_EQ(*s.find("p"), text("five"));
}

TEST(ParameterStore, SameNameTwiceInOneList) {
  ParameterStore s;
  // Entries are applied in order: the first creates "p", the second counts as a change, and the
  // last value wins.
  auto ev = s.apply({{"p", integer(1)}, {"p", integer(2)}});
  EXPECT_EQ(names_of(ev.new_parameters), Strings{"p"});
  EXPECT_EQ(names_of(ev.changed_parameters), Strings{"p"});
  EXPECT_EQ(*s.find("p"), integer(2));
}

TEST(ParameterStore, NotSetDeletesAndIsReportedEvenWhenAbsent) {
  ParameterStore s;
  s.apply({{"p", integer(1)}});
  // An empty value deletes the entry; the name is reported as deleted even when it was never
  // stored, as "never" shows.
  auto ev = s.apply({{"p", {}}, {"never", {}}});
  EXPECT_EQ(names_of(ev.deleted_parameters), (Strings{"p", "never"}));
  for (const auto& d : ev.deleted_parameters) EXPECT_FALSE(d.value.is_set());
  EXPECT_EQ(s.find("p"), nullptr);
  // Deleting removes both the descriptor and the value.
  EXPECT_FALSE(s.descriptors().contains("p"));
  EXPECT_TRUE(s.values().empty());
}

TEST(ParameterStore, EmptyListReportsNothing) {
  ParameterStore s;
  // No entries yields event lists whose empty() is true.
  EXPECT_TRUE(s.apply({}).empty());
}

// ---- Local sets ----

TEST(ParameterStore, LocalKindChangeKeepsTheFirstDescriptorType) {
  ParameterStore s;
  auto ev = s.set_local("p", integer(1));
  EXPECT_EQ(names_of(ev.new_parameters), Strings{"p"});
  // A local set of another kind is still reported as a change.
  ev = s.set_local("p", text("x"));
  EXPECT_EQ(names_of(ev.changed_parameters), Strings{"p"});
  // set_local leaves the descriptor type from the first set, while the stored value takes the new
  // kind.
  EXPECT_EQ(s.descriptors().at("p").type, kInteger);
  EXPECT_EQ(s.find("p")->kind(), kString);
  // A later remote set updates it.
  s.apply({{"p", ParameterValue::make<kDouble>(1.5)}});
  EXPECT_EQ(s.descriptors().at("p").type, kDouble);
}

// ---- Service answers ----

template <class R>
R decoded(const std::vector<uint8_t>& bytes) {
  // Records a test failure when decoding yields no value.
  auto r = R::decode(bytes);
  EXPECT_TRUE(r.has_value());
  return std::move(*r);
}

// The sequence is sized to names.size() before each slot gets its own allocated string; an ASSERT
// failure returns only from this helper.
void fill_names(RosString__Sequence& seq, const Strings& names) {
  ASSERT_TRUE(msgs::seq_alloc(seq, names.size()));
  for (size_t i = 0; i < names.size(); ++i) seq.data[i] = msgs::ros_string_alloc(names[i]);
}

// Unknown names never fail a request; each gets a not-set answer in its request slot, beside the
// known name's real answer.
TEST(ParameterStore, AnswersForUnknownNames) {
  ParameterStore s;
  s.set_local("known", integer(7));

  msgs::rcl_interfaces::GetParameters_Request get;
  fill_names(get->names, {"missing", "known"});
  auto values = s.get(*get);
  ASSERT_EQ(values->values.size, 2u);
  EXPECT_EQ(values->values.data[0].type, kNotSet);
  EXPECT_EQ(ParameterValue::from_gen(values->values.data[1]), integer(7));

  msgs::rcl_interfaces::GetParameterTypes_Request types;
  fill_names(types->names, {"known", "missing"});
  auto t = s.types(*types);
  ASSERT_EQ(t->types.size, 2u);
  EXPECT_EQ(t->types.data[0], kInteger);
  EXPECT_EQ(t->types.data[1], kNotSet);

  msgs::rcl_interfaces::DescribeParameters_Request describe;
  fill_names(describe->names, {"missing"});
  // Through the codec, as a remote caller would see it.
  auto d = decoded<msgs::rcl_interfaces::DescribeParameters_Response>(s.describe(*describe).encode());
  // An unknown name is echoed back, and every other descriptor field is empty, false or
  // zero-length.
  ASSERT_EQ(d->descriptors.size, 1u);
  const auto& got = d->descriptors.data[0];
  EXPECT_EQ(msgs::str(got.name), "missing");
  EXPECT_EQ(got.type, kNotSet);
  EXPECT_EQ(msgs::str(got.description), "");
  EXPECT_EQ(msgs::str(got.additional_constraints), "");
  EXPECT_FALSE(got.read_only);
  EXPECT_FALSE(got.dynamic_typing);
  EXPECT_EQ(got.floating_point_range.size, 0u);
  EXPECT_EQ(got.integer_range.size, 0u);
}

TEST(ParameterStore, SetResponses) {
  // set_response(n) yields n results, each marked successful with an empty reason; n = 0 gives an
  // empty list.
  auto r = decoded<msgs::rcl_interfaces::SetParameters_Response>(set_response(3).encode());
  ASSERT_EQ(r->results.size, 3u);
  for (const auto& x : msgs::items(r->results)) {
    EXPECT_TRUE(x.successful);
    EXPECT_EQ(msgs::str(x.reason), "");
  }
  EXPECT_EQ(decoded<msgs::rcl_interfaces::SetParameters_Response>(set_response(0).encode())->results.size, 0u);
  auto a = decoded<msgs::rcl_interfaces::SetParametersAtomically_Response>(set_atomically_response().encode());
  EXPECT_TRUE(a->result.successful);
}

// ---- Conversions ----

TEST(ParameterValue, RoundTripsEveryKindThroughTheCodec) {
  // One value of each scalar and array kind, plus the not-set value and an empty string array.
  const std::vector<ParameterValue> values = {
      {},
      ParameterValue::make<kBool>(true),
      integer(-42),
      ParameterValue::make<kDouble>(-0.25),
      text("h\xc3\xa9llo"),
      ParameterValue::make<kByteArray>(std::vector<uint8_t>{0, 255, 7}),
      ParameterValue::make<kBoolArray>(std::vector<uint8_t>{1, 0, 1}),
      ParameterValue::make<kIntegerArray>(std::vector<int64_t>{INT64_MIN, 0, INT64_MAX}),
      ParameterValue::make<kDoubleArray>(std::vector<double>{1.5, -2.0}),
      ParameterValue::make<kStringArray>(Strings{"", "a", "bc"}),
      ParameterValue::make<kStringArray>(Strings{}),
  };
  // Each value goes value, generated message, bytes, generated message, value, and must come back
  // equal.
  for (const auto& v : values) {
    msgs::rcl_interfaces::ParameterValue g;
    v.to_gen(*g);
    auto back = decoded<msgs::rcl_interfaces::ParameterValue>(g.encode());
    EXPECT_EQ(ParameterValue::from_gen(*back), v) << "kind " << int(v.kind());
  }
}

// from_gen looks only at the member that type selects, so the stray string_value here has no
// effect.
TEST(ParameterValue, FromGenReadsOnlyTheSelectedMember) {
  msgs::rcl_interfaces::ParameterValue g;
  g->type = kInteger;
  g->integer_value = 3;
  g->string_value = msgs::ros_string_alloc("ignored");
  EXPECT_EQ(ParameterValue::from_gen(*g), integer(3));

  g->type = 10;  // unknown type numbers count as not set
  EXPECT_FALSE(ParameterValue::from_gen(*g).is_set());
  g->type = 255;
  EXPECT_FALSE(ParameterValue::from_gen(*g).is_set());

  // A zero-initialized raw message of string type has no text pointer and reads as the empty
  // string.
  rcl_interfaces__ParameterValue raw{};
  raw.type = kString;  // no text pointer: the empty text
  EXPECT_EQ(ParameterValue::from_gen(raw), text(""));
}

TEST(ParameterEvent, EncodesItsLists) {
  EventLists lists;
  lists.new_parameters = {{"a", integer(1)}};
  lists.changed_parameters = {{"b", text("x")}, {"c", ParameterValue::make<kBool>(false)}};
  lists.deleted_parameters = {{"d", {}}};
  // The nanosecond stamp is split so that 1'700'000'000'123'456'789 gives 1'700'000'000 seconds
  // and 123'456'789 nanoseconds.
  const ParameterEvent e = make_event("/node", 1'700'000'000'123'456'789, lists);
  auto back = decoded<msgs::rcl_interfaces::ParameterEvent>(e.encode());
  const ParameterEvent got = ParameterEvent::from_gen(*back);
  EXPECT_EQ(got.sec, 1'700'000'000);
  EXPECT_EQ(got.nanosec, 123'456'789u);
  EXPECT_EQ(got.node, "/node");
  EXPECT_EQ(got.new_parameters, lists.new_parameters);
  EXPECT_EQ(got.changed_parameters, lists.changed_parameters);
  EXPECT_EQ(got.deleted_parameters, lists.deleted_parameters);
  EXPECT_EQ(ParameterEvent::dds_type_name(), "rcl_interfaces::msg::dds_::ParameterEvent_");
}

TEST(ParameterRequests, DecodeFailuresCarryTheirTexts) {
  // A short byte vector that every request decoder rejects; each error's display text names the
  // request kind.
  const std::vector<uint8_t> junk = {0, 1, 0, 0, 0xff, 0xff, 0xff};
  using namespace msgs::rcl_interfaces;
  EXPECT_EQ(GetParameters_Request::decode(junk).error().display(), "velmora codec: get-parameters request decode failed");
  EXPECT_EQ(SetParameters_Request::decode(junk).error().display(), "velmora codec: set-parameters request decode failed");
  EXPECT_EQ(SetParametersAtomically_Request::decode(junk).error().display(),
            "velmora codec: set-parameters-atomically request decode failed");
  EXPECT_EQ(GetParameterTypes_Request::decode(junk).error().display(),
            "velmora codec: get-parameter-types request decode failed");
  EXPECT_EQ(DescribeParameters_Request::decode(junk).error().display(),
            "velmora codec: describe-parameters request decode failed");
  EXPECT_EQ(ListParameters_Request::decode(junk).error().display(), "velmora codec: list-parameters request decode failed");
}

}  // namespace
