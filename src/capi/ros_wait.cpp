// vlm_wait and vlm_wait_any: one blocked call per waiter, woken only by the readers it watches.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/ros_pubsub.hpp"
#include "capi/wait.hpp"
#include "velmora/velmora.h"

using namespace vlm;
using namespace vlm::capi;

namespace vlm::capi {

namespace {

constexpr size_t kKinds = static_cast<size_t>(Kind::tf) + 1;

std::array<std::atomic<WaitSourcesFn>, kKinds>& registry() {
  static std::array<std::atomic<WaitSourcesFn>, kKinds> fns{};
  return fns;
}

[[maybe_unused]] const bool subscribers_registered = register_wait_kind<SubscriberObject, [](const SubscriberObject& s, auto& out) {
  out.push_back(s.subscriber.wait_source());
}>();

// One source of one watched handle.
struct Watched {
  size_t index;
  ros::WaitSource source;
  uint64_t seen = 0;  // the reader's arrival count when the wait began to block
};

// The index of the first handle with unread data or whose reader is gone.
std::optional<int32_t> first_ready(const std::vector<Watched>& watched) {
  for (const auto& w : watched) {
    auto reader = w.source.reader.lock();
    if (!reader || reader->has_unread()) return static_cast<int32_t>(w.index);
  }
  return std::nullopt;
}

// The index of the first handle whose reader announced a sample since `seen`, or is gone. Unlike
// first_ready it does not ask the reader, whose lock its receive thread may still hold right after
// waking the waiter.
std::optional<int32_t> first_announced(const std::vector<Watched>& watched) {
  for (const auto& w : watched) {
    auto reader = w.source.reader.lock();
    if (!reader || reader->arrivals() != w.seen) return static_cast<int32_t>(w.index);
  }
  return std::nullopt;
}

// The buffers of one thread's waits, kept between calls so that waiting does not allocate.
struct Buffers {
  std::vector<Watched> watched;
  std::vector<ros::WaitSource> sources;
  std::vector<ros::Attachment> attached;
  // A late wake left from an earlier wait only makes the next one look at the counts again.
  std::shared_ptr<ros::Waiter> waiter = std::make_shared<ros::Waiter>();
};

// Handles of other kinds than `only` (when given) and invalid handles are skipped.
int32_t wait_on(const uint64_t* handles, size_t count, int32_t timeout_ms, std::optional<Kind> only) {
  if (!handles || count == 0) return -1;
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
  const size_t n = std::min<size_t>(count, std::numeric_limits<int32_t>::max());
  thread_local Buffers buffers;
  auto& [watched, sources, attached, waiter] = buffers;
  // Detach and drop the references however the wait ends.
  struct Clear {
    Buffers& b;
    ~Clear() {
      b.attached.clear();
      b.watched.clear();
      b.sources.clear();
    }
  } clear{buffers};
  for (size_t i = 0; i < n; ++i) {
    sources.clear();
    auto kind = only ? only : HandleTable::instance().kind_of(handles[i]);
    if (kind && static_cast<size_t>(*kind) < kKinds)
      if (auto fn = registry()[static_cast<size_t>(*kind)].load()) (void)fn(handles[i], sources);
    for (auto& s : sources) watched.push_back({i, std::move(s)});
  }
  if (timeout_ms < 1) return first_ready(watched).value_or(-1);
  // Attach and count before looking: a sample announced after the look wakes the waiter and shows
  // in the count.
  for (auto& w : watched) {
    attached.emplace_back(w.source.signal, waiter);
    if (auto reader = w.source.reader.lock()) w.seen = reader->arrivals();
  }
  if (auto i = first_ready(watched)) return *i;
  while (true) {
    if (!waiter->wait_until(deadline)) return first_ready(watched).value_or(-1);
    if (auto i = first_announced(watched)) return *i;
  }
}

}  // namespace

bool register_wait_kind(Kind kind, WaitSourcesFn fn) {
  registry()[static_cast<size_t>(kind)].store(fn);
  return true;
}

}  // namespace vlm::capi

extern "C" {

int32_t vlm_wait(const uint64_t* subscribers, size_t count, int32_t timeout_ms) {
  return guard([&] { return wait_on(subscribers, count, timeout_ms, Kind::subscriber); });
}

int32_t vlm_wait_any(const uint64_t* handles, size_t count, int32_t timeout_ms) {
  return guard([&] { return wait_on(handles, count, timeout_ms, std::nullopt); });
}

}  // extern "C"
