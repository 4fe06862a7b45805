/*
 * Tests for the generational handle table behind the C API. A handle packs a slot index in its low
 * 32 bits and a generation in its high 32 bits. make_handle stores a default-built object of a
 * payload type, optionally under a parent handle. lookup hands out a shared reference, and
 * free_handle removes the object; both check the handle's kind and generation. The cases cover the
 * first handle of a process, slot reuse and generation wrap, the error codes and texts,
 * invalidation of a parent's children, references that outlive a free, and concurrent create,
 * lookup and free.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "velmora/velmora.h"

namespace vlm::capi {
namespace {

// Payloads standing in for two kinds; Tracked counts live instances.
std::atomic<int> g_live{0};

// Payload whose kKind is checked by the table; the g_live counter shows exactly when an instance
// is destroyed.
struct Tracked {
  static constexpr Kind kKind = Kind::publisher;
  Tracked() { ++g_live; }
  // Zeroing canary on destruction lets a later read that still sees 0x5a5a show the object was
  // alive.
  ~Tracked() {
    --g_live;
    canary = 0;
  }
  // Not copyable, so the table must keep this object in place.
  Tracked(const Tracked&) = delete;
  int canary = 0x5a5a;
};

// Carries only a kind, so freeing a Tracked handle as Other triggers the wrong-kind error.
struct Other {
  static constexpr Kind kKind = Kind::subscriber;
};

// Used as the kind of parent handles and as the first handle a fresh process creates.
struct Parent {
  static constexpr Kind kKind = Kind::context;
};

// The check runs in a child process, so the table is empty there; it exits with 0 only if the
// first handle is generation 1, slot 0.
TEST(HandleTableDeathTest, FirstHandleOfAProcess) {
  // Runs in a fresh process, so the table is empty there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(make_handle<Parent>(std::nullopt) == 0x0000000100000000ull ? 0 : 1),
              testing::ExitedWithCode(0), "");
}

// The slot index: the low 32 bits of a handle.
uint32_t index_of(uint64_t h) { return static_cast<uint32_t>(h); }
// The generation: the high 32 bits of a handle.
uint32_t generation_of(uint64_t h) { return static_cast<uint32_t>(h >> 32); }

// After a free, the next handle takes the same slot one generation higher. The old handle, and any
// second free of the new one, then give -3.
TEST(HandleTable, ReuseRaisesGenerationAndOldHandleIsStale) {
  uint64_t a = make_handle<Tracked>(std::nullopt);
  ASSERT_NE(a, 0u);
  EXPECT_GE(generation_of(a), 1u);
  EXPECT_EQ(free_handle<Tracked>(a, "vlm_publisher_free"), 0);
  uint64_t b = make_handle<Tracked>(std::nullopt);
  EXPECT_EQ(index_of(b), index_of(a));
  EXPECT_EQ(generation_of(b), generation_of(a) + 1);
  EXPECT_EQ(free_handle<Tracked>(a, "vlm_publisher_free"), -3);
  EXPECT_STREQ(vlm_last_error(),
               "vlm_publisher_free: stale handle (freed, double-freed, or invalidated by vlm_shutdown)");
  EXPECT_EQ(free_handle<Tracked>(b, "vlm_publisher_free"), 0);
  EXPECT_EQ(free_handle<Tracked>(b, "vlm_publisher_free"), -3);
}

// Error codes by input: 0 gives -2; a live handle of another kind gives -4; a handle whose
// generation is 7 too high gives -3; so does an unused large index at generation 1. Each failure
// also sets the matching text.
TEST(HandleTable, ErrorsByCase) {
  uint64_t p = make_handle<Tracked>(std::nullopt);
  struct Case {
    uint64_t handle;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, -2, "vlm_subscriber_free: null handle"},
      {p, -4, "vlm_subscriber_free: handle is of the wrong kind"},
      {p + (uint64_t{7} << 32), -3,
       "vlm_subscriber_free: stale handle (freed, double-freed, or invalidated by vlm_shutdown)"},
      {0xFFFFFFF0ull | (uint64_t{1} << 32), -3,
       "vlm_subscriber_free: stale handle (freed, double-freed, or invalidated by vlm_shutdown)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_handle<Other>(c.handle, "vlm_subscriber_free"), c.code);
    EXPECT_STREQ(vlm_last_error(), c.text);
  }
  // A failed removal leaves the object in place.
  EXPECT_TRUE(lookup<Tracked>(p).has_value());
  EXPECT_EQ(free_handle<Tracked>(p, "f"), 0);
}

// Freed slots are reused last in, first out: b was freed after a, so c takes b's slot and d takes
// a's.
TEST(HandleTable, FreeStackReusesMostRecentlyVacatedFirst) {
  uint64_t a = make_handle<Tracked>(std::nullopt);
  uint64_t b = make_handle<Tracked>(std::nullopt);
  ASSERT_EQ(free_handle<Tracked>(a, "f"), 0);
  ASSERT_EQ(free_handle<Tracked>(b, "f"), 0);
  uint64_t c = make_handle<Tracked>(std::nullopt);
  uint64_t d = make_handle<Tracked>(std::nullopt);
  EXPECT_EQ(index_of(c), index_of(b));
  EXPECT_EQ(index_of(d), index_of(a));
  free_handle<Tracked>(c, "f");
  free_handle<Tracked>(d, "f");
}

// The slot's generation is forced to its maximum, and the handle must be rebuilt with that
// generation to free it. Reuse then wraps to 1, not 0.
TEST(HandleTable, GenerationWrapsToOne) {
  uint64_t a = make_handle<Tracked>(std::nullopt);
  HandleTable::instance().set_generation_for_test(index_of(a), 0xFFFFFFFFu);
  uint64_t wrapped = (uint64_t{0xFFFFFFFFu} << 32) | index_of(a);
  ASSERT_EQ(free_handle<Tracked>(wrapped, "f"), 0);
  uint64_t b = make_handle<Tracked>(std::nullopt);
  EXPECT_EQ(index_of(b), index_of(a));
  EXPECT_EQ(generation_of(b), 1u);
  free_handle<Tracked>(b, "f");
}

// Four Tracked objects are created and only the parent's two children are destroyed, so g_live
// ends at before + 2. Those children read as stale, while the parent, the other parent's child and
// the free-standing object stay valid.
TEST(HandleTable, InvalidateChildrenLeavesParentAndOthers) {
  uint64_t parent = make_handle<Parent>(std::nullopt);
  uint64_t other_parent = make_handle<Parent>(std::nullopt);
  int before = g_live;
  uint64_t c1 = make_handle<Tracked>(parent);
  uint64_t c2 = make_handle<Tracked>(parent);
  uint64_t c3 = make_handle<Tracked>(other_parent);
  uint64_t free_standing = make_handle<Tracked>(std::nullopt);
  HandleTable::instance().invalidate_children(parent);
  EXPECT_EQ(g_live, before + 2);
  EXPECT_EQ(lookup<Tracked>(c1).error(), HandleError::stale);
  EXPECT_EQ(lookup<Tracked>(c2).error(), HandleError::stale);
  EXPECT_TRUE(lookup<Tracked>(c3).has_value());
  EXPECT_TRUE(lookup<Tracked>(free_standing).has_value());
  EXPECT_TRUE(lookup<Parent>(parent).has_value());
  free_handle<Tracked>(c3, "f");
  free_handle<Tracked>(free_standing, "f");
  free_handle<Parent>(parent, "f");
  free_handle<Parent>(other_parent, "f");
  EXPECT_EQ(g_live, before);
}

// lookup returns a shared reference: after free_handle the object is out of the table but still
// alive, with canary intact, until the reference is dropped.
TEST(HandleTable, OngoingCallKeepsObjectAlive) {
  int before = g_live;
  uint64_t h = make_handle<Tracked>(std::nullopt);
  auto ref = lookup<Tracked>(h);
  ASSERT_TRUE(ref.has_value());
  ASSERT_EQ(free_handle<Tracked>(h, "f"), 0);
  EXPECT_EQ(g_live, before + 1);
  EXPECT_EQ((*ref)->value.canary, 0x5a5a);
  ref->reset();
  EXPECT_EQ(g_live, before);
}

// Threads create, look up, use and free handles of one kind at once; a handle is never accepted
// after it was freed, and no object is used after its destruction (checked by the sanitizers).
TEST(HandleTable, ConcurrentUseAndFree) {
  // Four threads each run 2000 rounds over eight shared cells. Thread t picks cell (t + i) % 8 and
  // action (i + t) % 3, so creates, lookups and frees overlap on every cell.
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::vector<std::atomic<uint64_t>> shared(8);
  std::atomic<int> stale_accepted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        auto& cell = shared[(t + i) % shared.size()];
        switch ((i + t) % 3) {
          case 0: {
            uint64_t h = make_handle<Tracked>(std::nullopt);
            // exchange swaps the new handle in and takes the old one out atomically, so each
            // handle is freed by exactly one thread.
            uint64_t old = cell.exchange(h);
            if (old) free_handle<Tracked>(old, "f");
            break;
          }
          case 1: {
            uint64_t h = cell.load();
            if (auto ref = lookup<Tracked>(h)) {
              // The object's own mutex keeps the threads that touch canary from racing.
              std::lock_guard lock((*ref)->mu);
              // Any value other than 0x5a5a means a destroyed object was reached through its
              // handle.
              if ((*ref)->value.canary != 0x5a5a) ++stale_accepted;
              (*ref)->value.canary = 0x5a5a;
            }
            break;
          }
          case 2: {
            // Setting the cell to 0 claims its handle for this thread; after the free, the same
            // handle must no longer look up.
            uint64_t h = cell.exchange(0);
            if (h) {
              EXPECT_EQ(free_handle<Tracked>(h, "f"), 0);
              if (lookup<Tracked>(h)) ++stale_accepted;
            }
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Frees the handles still left in the cells after all threads have joined.
  for (auto& cell : shared)
    if (uint64_t h = cell.exchange(0)) free_handle<Tracked>(h, "f");
  EXPECT_EQ(stale_accepted, 0);
}

}  // namespace
}  // namespace vlm::capi
