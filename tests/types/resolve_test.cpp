/*
 * Tests the step that turns parsed message specs, given as (id, spec) pairs, into a resolved
 * program: field and constant types, identities of referenced messages, built-in definitions
 * supplied without files, the placeholder member for empty messages, error texts, and the
 * dependency order of the program's messages. Small helpers parse spec text and unwrap results so
 * that a failure is recorded in place and the test carries on with an empty value. Service and
 * action specs are first expanded into message pairs, which then go through the same resolve call.
 */
#include "types/resolve.hpp"

#include <gtest/gtest.h>

#include "types/msg_parser.hpp"

namespace vlm::resolve {
namespace {

// Parses one message text; on a parse error the expectation fails with the parser's message and an
// empty spec is returned, so the calling test still runs to its own checks.
ast::MessageSpec spec(std::string_view text) {
  auto s = parser::parse_message(text);
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return s ? *s : ast::MessageSpec{};
}

// Lists message ids in program order, which is the dependency order the ordering tests compare
// against.
std::vector<MsgId> order(const ir::Program& p) {
  std::vector<MsgId> ids;
  for (const auto& m : p.messages) ids.push_back(m.id);
  return ids;
}

ir::Program resolve_ok(const ast::MessagePairs& pairs) {
  auto p = resolve(pairs);
  EXPECT_TRUE(p) << (p ? "" : p.error().text());
  return p ? *p : ir::Program{};
}

// Returns the literal "<resolved>" on success so that an unexpected success shows up as a
// mismatched string in EXPECT_EQ rather than as a read of a missing error.
std::string resolve_error(const ast::MessagePairs& pairs) {
  auto p = resolve(pairs);
  return p ? "<resolved>" : p.error().text();
}

TEST(ResolveTest, BuiltinsComeWithoutFiles) {
  auto p = resolve_ok({{{"p", "M"}, spec("Header h\ntime t\n")}});
  // Neither Header nor time is defined in the pairs, yet both appear; Time is placed before Header
  // even though M's first field is Header.
  EXPECT_EQ(order(p), (std::vector<MsgId>{kTimeId, kHeaderId, {"p", "M"}}));
  const ir::Message* m = p.find({"p", "M"});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->fields[0].type, ir::ResolvedType(ir::Single{kHeaderId}));
  EXPECT_EQ(m->fields[1].type, ir::ResolvedType(ir::Single{kTimeId}));
  const ir::Message* h = p.find(kHeaderId);
  ASSERT_TRUE(h);
  // Index 1 of the built-in Header is frame_id, which tells the built-in apart from a definition
  // loaded from a file.
  EXPECT_EQ(h->fields[1].name, "frame_id");
}

TEST(ResolveTest, FieldTypes) {
  auto p = resolve_ok({{{"p", "M"},
                        spec("bool a\nbyte b\nchar c\nfloat32 d\nfloat64 e\nint8 f\nuint8 g\nint16 h\nuint16 i\n"
                             "int32 j\nuint32 k\nint64 l\nuint64 m\nstring<=4 n\nwstring o\nduration q\n"
                             "int32[3] r\nint32[<=2] s\nint32[] t [7]\nuint8 u 300\n")}});
  const ir::Message* m = p.find({"p", "M"});
  ASSERT_TRUE(m);
  using K = ir::PrimKind;
  const K prims[] = {K::Bool,  K::Byte,   K::Char,  K::Float32, K::Float64, K::Int8,  K::Uint8,
                     K::Int16, K::Uint16, K::Int32, K::Uint32,  K::Int64,   K::Uint64};
  // 13 is the length of prims, matching the first 13 fields of the spec in the same order.
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(m->fields[i].type, ir::ResolvedType(ir::Single{prims[i]})) << i;
  // string<=4 gives a bound of 4 with the wide flag off; wstring has no bound and the flag on.
  EXPECT_EQ(m->fields[13].type, ir::ResolvedType(ir::Single{ir::Text{4, false}}));
  EXPECT_EQ(m->fields[14].type, ir::ResolvedType(ir::Single{ir::Text{std::nullopt, true}}));
  EXPECT_EQ(m->fields[15].type, ir::ResolvedType(ir::Single{kDurationId}));
  // A fixed size [3] becomes an Array, while [<=2] and [] become Sequences with bound 2 and with
  // no bound.
  EXPECT_EQ(m->fields[16].type, ir::ResolvedType(ir::Array{K::Int32, 3}));
  EXPECT_EQ(m->fields[17].type, ir::ResolvedType(ir::Sequence{K::Int32, 2}));
  EXPECT_EQ(m->fields[18].type, ir::ResolvedType(ir::Sequence{K::Int32, std::nullopt}));
  // Defaults are copied unchanged, even when they do not fit the type.
  EXPECT_EQ(m->fields[18].default_value, ast::Value::of_array({ast::Value::of_int(7)}));
  // 300 is above the uint8 range and still stays as the integer 300.
  EXPECT_EQ(m->fields[19].default_value, ast::Value::of_int(300));
}

TEST(ResolveTest, ReferencesFormIdentities) {
  auto p = resolve_ok({{{"geometry_msgs", "Point"}, spec("float64 x\n")},
                       {{"p", "Local"}, spec("int32 v\n")},
                       {{"p", "M"}, spec("geometry_msgs/msg/Point a\ngeometry_msgs/Point b\nLocal c\nHeader d\n")}});
  const ir::Message* m = p.find({"p", "M"});
  ASSERT_TRUE(m);
  // The msg segment in a reference is optional, so both spellings name the same identity.
  EXPECT_EQ(m->fields[0].type, m->fields[1].type);
  EXPECT_EQ(m->fields[0].type, ir::ResolvedType(ir::Single{MsgId{"geometry_msgs", "Point"}}));
  // A bare name takes the package of the message that uses it, here p.
  EXPECT_EQ(m->fields[2].type, ir::ResolvedType(ir::Single{MsgId{"p", "Local"}}));
  EXPECT_EQ(m->fields[3].type, ir::ResolvedType(ir::Single{kHeaderId}));
  // A package of "/msg" is reduced to an empty package rather than replaced by the own package
  // "own"; a "/srv" ending is kept as it is.
  EXPECT_EQ(reference_id({"/msg", "X"}, "own"), (MsgId{"", "X"}));
  EXPECT_EQ(reference_id({"a/srv", "X"}, "own"), (MsgId{"a/srv", "X"}));
}

TEST(ResolveTest, LaterDefinitionWins) {
  auto p = resolve_ok({{{"p", "M"}, spec("int32 a\n")}, {{"p", "M"}, spec("int64 b\n")}});
  // Two pairs with the same id collapse into one message, and the second pair's fields are the
  // ones kept.
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].fields[0].name, "b");
  // A given definition also replaces a built-in one.
  auto q = resolve_ok({{kTimeId, spec("int64 ns\n")}});
  EXPECT_EQ(q.messages[0].fields[0].name, "ns");
}

TEST(ResolveTest, Constants) {
  auto p = resolve_ok({{{"p", "M"}, spec("string S = abc\nint32[] L = [1, 2]\nuint8 U = 300\nfloat32 F = 1\n")}});
  const auto& cs = p.messages[0].constants;
  ASSERT_EQ(cs.size(), 4u);
  // A string constant has no primitive kind; an array constant records its element kind, Int32
  // here.
  EXPECT_EQ(cs[0].prim, std::nullopt);
  EXPECT_EQ(cs[0].value, ast::Value::of_text("abc"));
  EXPECT_EQ(cs[1].value, ast::Value::of_array({ast::Value::of_int(1), ast::Value::of_int(2)}));
  EXPECT_EQ(cs[1].prim, ir::PrimKind::Int32);
  EXPECT_EQ(cs[2].value, ast::Value::of_int(300));
  EXPECT_EQ(cs[3].prim, ir::PrimKind::Float32);
  // The integer literal 1 given to a float32 constant is stored as the float 1.0, while uint8 U =
  // 300 keeps its out-of-range integer.
  EXPECT_EQ(cs[3].value, ast::Value::of_float(1.0));
}

TEST(ResolveTest, MessageWithoutFieldsGetsOnePlaceholderByte) {
  // E holds only a constant; Outer refers to it by value, so E is part of the program.
  auto p = resolve_ok({{{"p", "E"}, spec("uint8 LEVEL = 3\n")}, {{"p", "Outer"}, spec("E e\n")}});
  const ir::Message* e = p.find({"p", "E"});
  ASSERT_TRUE(e);
  ASSERT_EQ(e->fields.size(), 1u);
  EXPECT_EQ(e->fields[0].name, "structure_needs_at_least_one_member");
  EXPECT_EQ(e->fields[0].type, ir::ResolvedType(ir::Single{ir::PrimKind::Uint8}));
  // The placeholder has no default, and the constant of E is kept beside it.
  EXPECT_FALSE(e->fields[0].default_value);
  EXPECT_EQ(e->constants.size(), 1u);
}

TEST(ResolveTest, Errors) {
  struct Case {
    ast::MessagePairs pairs;
    std::string error;
  };
  // Both a built-in time and a Header are rejected as constant types; a fixed array of a message's
  // own type, Z[2], counts as a by-value cycle just like the two-message cycle A to B to A, which
  // is reported through a/A.
  const Case cases[] = {
      {{{{"p", "M"}, spec("time T = 5\n")}}, "resolve error: constant `T` in `p/M` has non-primitive type"},
      {{{{"p", "M"}, spec("Header H = 5\n")}}, "resolve error: constant `H` in `p/M` has non-primitive type"},
      {{{{"p", "M"}, spec("int32 a\nq/Missing m\n")}}, "resolve error: `p/M` references unknown type `q/Missing`"},
      {{{{"a", "A"}, spec("B b\n")}, {{"a", "B"}, spec("A a\n")}}, "resolve error: by-value type cycle through `a/A`"},
      {{{{"a", "Z"}, spec("Z[2] self\n")}}, "resolve error: by-value type cycle through `a/Z`"},
      // The last pair is resolved first, so its error is the one reported.
      {{{{"p", "A"}, spec("Nope1 x\n")}, {{"p", "B"}, spec("Nope2 x\n")}},
       "resolve error: `p/B` references unknown type `p/Nope2`"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_error(c.pairs), c.error);
}

TEST(ResolveTest, SequencesMayCloseCycles) {
  // Node holds an unbounded sequence of itself and X and Y reach each other only through
  // sequences; none of these counts as a by-value edge, so resolution succeeds.
  auto p = resolve_ok({{{"a", "Node"}, spec("Node[] children\nint32 v\n")},
                       {{"a", "X"}, spec("Y[] ys\n")},
                       {{"a", "Y"}, spec("X[<=2] xs\n")}});
  // With no by-value edges the program keeps the given order of the pairs.
  EXPECT_EQ(order(p), (std::vector<MsgId>{{"a", "Node"}, {"a", "X"}, {"a", "Y"}}));
}

TEST(ResolveTest, OrderPutsByValueDependenciesFirst) {
  auto p = resolve_ok({{{"a", "A"}, spec("b/B x\nC y\n")}, {{"b", "B"}, spec("int8 v\n")}, {{"a", "C"}, spec("int8 v\n")}});
  // A names b/B then C by value, so both come ahead of A in the order A's fields name them, even
  // though C is given last.
  EXPECT_EQ(order(p), (std::vector<MsgId>{{"b", "B"}, {"a", "C"}, {"a", "A"}}));
  auto q = resolve_ok({{{"a", "A"}, spec("z/B[3] x\n")}, {{"z", "B"}, spec("int8 v\n")}});
  // A fixed array z/B[3] is also a by-value dependency, so B precedes A.
  EXPECT_EQ(order(q), (std::vector<MsgId>{{"z", "B"}, {"a", "A"}}));
  // Only what the given pairs reach is resolved.
  EXPECT_TRUE(resolve_ok({}).messages.empty());
  // Only the given message results; no built-ins are added when nothing references them.
  EXPECT_EQ(resolve_ok({{{"p", "M"}, spec("int8 v\n")}}).messages.size(), 1u);
}

TEST(ResolveTest, ServiceAndActionExpansion) {
  auto srv = parser::parse_service("int64 a\n---\nHeader h\n");
  ASSERT_TRUE(srv);
  // service_messages appends _Request and _Response to the service name under the given package.
  auto pairs = service_messages("ex", "Add", *srv);
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0].first, (MsgId{"ex", "Add_Request"}));
  EXPECT_EQ(pairs[1].first, (MsgId{"ex", "Add_Response"}));
  EXPECT_EQ(order(resolve_ok(pairs)),
            (std::vector<MsgId>{{"builtin_interfaces", "Time"}, {"ex", "Add_Request"}, kHeaderId, {"ex", "Add_Response"}}));

  auto act = parser::parse_action("int32 order\n---\nint32[] sequence\n---\n");
  ASSERT_TRUE(act);
  auto ap = action_messages("example", "Fibonacci", *act);
  ASSERT_TRUE(ap) << ap.error().text();
  // An action expands into eight pairs, named by appending each of kActionSuffixes in turn.
  ASSERT_EQ(ap->size(), 8u);
  for (size_t i = 0; i < 8; ++i)
    EXPECT_EQ((*ap)[i].first, (MsgId{"example", "Fibonacci" + std::string(kActionSuffixes[i])}));
  const auto& send_goal = (*ap)[3].second;
  ASSERT_EQ(send_goal.fields.size(), 2u);
  // Pair 3 holds a goal id of type unique_identifier_msgs/UUID, then the goal as
  // example/Fibonacci_Goal, both still unresolved named references.
  EXPECT_EQ(send_goal.fields[0].type.base, ast::BaseType(ast::bt::Named{"unique_identifier_msgs", "UUID"}));
  EXPECT_EQ(send_goal.fields[1].type.base, ast::BaseType(ast::bt::Named{"example", "Fibonacci_Goal"}));
  // Pair 6 has the action's Result message as its second field.
  EXPECT_EQ((*ap)[6].second.fields[1].type.base, ast::BaseType(ast::bt::Named{"example", "Fibonacci_Result"}));
  auto prog = resolve_ok(*ap);
  EXPECT_EQ(prog.messages.size(), 10u);  // eight, UUID and Time
  EXPECT_TRUE(prog.find(kUuidId));
  EXPECT_TRUE(prog.find(kTimeId));
  // The empty feedback section gets its placeholder byte.
  EXPECT_EQ(prog.find({"example", "Fibonacci_Feedback"})->fields[0].name, "structure_needs_at_least_one_member");
}

TEST(ResolveTest, ActionNamesThatDoNotReadBackFail) {
  ast::ActionSpec empty;
  struct Case {
    std::string package, name, error;
  };
  // A package that is empty, contains a hyphen, is time or begins with string, and a name
  // beginning with a digit, all make action_messages fail with the same SendGoal request error.
  const Case cases[] = {
      {"string_pkg", "Go", "resolve error: internal action SendGoal request parses"},
      {"time", "Go", "resolve error: internal action SendGoal request parses"},
      {"my-pkg", "Go", "resolve error: internal action SendGoal request parses"},
      {"pkg", "1Go", "resolve error: internal action SendGoal request parses"},
      {"", "Go", "resolve error: internal action SendGoal request parses"},
  };
  for (const auto& c : cases) {
    auto r = action_messages(c.package, c.name, empty);
    ASSERT_FALSE(r) << c.package << "/" << c.name;
    EXPECT_EQ(r.error().text(), c.error);
  }
  EXPECT_TRUE(action_messages("stringent_pkg", "Go", empty).has_value() == false);
  // A digit after the first character of the package and an underscore in the name are accepted.
  EXPECT_TRUE(action_messages("pkg2", "Go_1", empty));
}

}  // namespace
}  // namespace vlm::resolve

namespace vlm::resolve {
namespace {

// 50000 messages form a chain where each M_i holds M_(i-1) by value, so a walk that recursed once
// per link would nest 50000 calls deep.
TEST(ResolveTest, LongByValueChainsOrderWithoutDeepRecursion) {
  ast::MessagePairs pairs;
  const int n = 50000;
  for (int i = 0; i < n; ++i) {
    ast::MessageSpec s;
    // The reference has no package, so it resolves within p like a bare name.
    if (i > 0) s.fields.push_back({{ast::bt::Named{std::nullopt, "M" + std::to_string(i - 1)}, std::nullopt}, "prev", {}});
    s.fields.push_back({{ast::bt::Int8{}, std::nullopt}, "v", {}});
    pairs.emplace_back(MsgId{"p", "M" + std::to_string(i)}, std::move(s));
  }
  auto p = resolve(pairs);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->messages.size(), static_cast<size_t>(n));
  // Dependencies come first, so the chain's head M0 is first and the last added message is last.
  EXPECT_EQ(p->messages.front().id, (MsgId{"p", "M0"}));
  EXPECT_EQ(p->messages.back().id, (MsgId{"p", "M" + std::to_string(n - 1)}));
}

}  // namespace
}  // namespace vlm::resolve
