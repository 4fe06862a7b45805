// vlm_action_load: the eight derived types, their names and layouts, and its failures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/fib.hpp"
#include "velmora/velmora.h"

namespace {

// Copies the C string returned by the library into a std::string and then releases it with
// vlm_string_free. A null return becomes an empty string, so a failed lookup fails the comparison
// instead of crashing.
std::string dds_name(uint64_t type) {
  char* t = vlm_type_dds_name(type);
  std::string s = t ? t : "";
  vlm_string_free(t);
  return s;
}

// Same ownership pattern as dds_name, applied to the JSON layout text of a type handle.
std::string layout(uint64_t type) {
  char* t = vlm_type_layout_json(type);
  std::string s = t ? t : "";
  vlm_string_free(t);
  return s;
}

TEST(ActionLoad, EightDistinctTypesInProtocolOrder) {
  uint64_t h[8] = {};
  // On success h holds eight handles, one per derived type, in the order the names array below
  // lists them. The last error is printed only when the load fails.
  ASSERT_EQ(vlm_action_load(fib::kReference, fib::roots(), fib::kRootCount, h), 0) << vlm_last_error();
  const char* names[8] = {"Fibonacci_Goal",          "Fibonacci_Result",           "Fibonacci_Feedback",
                          "Fibonacci_SendGoal_Request", "Fibonacci_SendGoal_Response", "Fibonacci_GetResult_Request",
                          "Fibonacci_GetResult_Response", "Fibonacci_FeedbackMessage"};
  // The set has eight entries only if no two derived types were given the same handle.
  std::set<uint64_t> distinct(h, h + 8);
  EXPECT_EQ(distinct.size(), 8u);
  // Each expected DDS name joins the package, "action::dds_::", the derived name and a trailing
  // underscore, for example "velmora_test_actions::action::dds_::Fibonacci_Goal_".
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(dds_name(h[i]), std::string("velmora_test_actions::action::dds_::") + names[i] + "_");

  // The offsets the tests write at.
  std::string goal = layout(h[0]);
  // The layout is searched for a substring, so each check pins a field's name and offset but none
  // of the keys that follow them.
  EXPECT_NE(goal.find(R"({"name":"order","offset":0,)"), std::string::npos) << goal;
  EXPECT_NE(goal.find(R"({"name":"label","offset":8,)"), std::string::npos) << goal;
  std::string result = layout(h[1]);
  EXPECT_NE(result.find(R"({"name":"note","offset":24,)"), std::string::npos) << result;

  // Freeing one leaves the others usable.
  ASSERT_EQ(vlm_type_free(h[0]), 0);
  // Freeing the same handle a second time returns -3 instead of succeeding again.
  EXPECT_EQ(vlm_type_free(h[0]), -3);
  for (int i = 1; i < 8; ++i) {
    // Allocating a message from each remaining handle shows that freeing h[0] left them usable.
    // Each of them is then freed exactly once.
    uint64_t m = vlm_msg_alloc(h[i]);
    EXPECT_NE(m, 0u) << i;
    vlm_msg_free(m);
    EXPECT_EQ(vlm_type_free(h[i]), 0);
  }
}

TEST(ActionLoad, Failures) {
  uint64_t h[8] = {};
  // Each row is one bad call. Every row shares the array h, so the last loop can check that no
  // failing call wrote a handle. A null roots pointer with count 3 is expected to be reported as 0
  // roots.
  struct Case {
    const char* reference;
    const char* const* roots;
    size_t count;
    uint64_t* out;
    const char* text;  // exact, or a prefix when it ends with "*"
  } cases[] = {
      {nullptr, fib::roots(), 1, h, "vlm_action_load: null reference"},
      {"\xff\xfe", fib::roots(), 1, h, "vlm_action_load: null reference"},
      {fib::kReference, fib::roots(), 1, nullptr, "vlm_action_load: null out pointer"},
      {"velmora_test_actions/action/Nope", fib::roots(), 1, h,
       "vlm_action_load: could not find `velmora_test_actions/action/Nope.action` under any search root (1 root(s))"},
      {fib::kReference, nullptr, 3, h,
       "vlm_action_load: could not find `velmora_test_actions/action/Fibonacci.action` under any search root (0 "
       "root(s))"},
      {"a/b/c/d", nullptr, 0, h, "vlm_action_load: malformed type reference `a/b/c/d` (expected `pkg/action/Name`)"},
  };
  for (const auto& c : cases) {
    // Every case must return -1 and leave exactly its expected text in vlm_last_error.
    EXPECT_EQ(vlm_action_load(c.reference, c.roots, c.count, c.out), -1);
    EXPECT_STREQ(vlm_last_error(), c.text);
  }
  for (uint64_t v : h) EXPECT_EQ(v, 0u);  // nothing written on failure
}

}  // namespace
