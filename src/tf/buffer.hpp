// A time-indexed graph of coordinate-frame transforms with interpolating, breadth-first lookups.
// Plain data without locking: the owner serialises every call (lookups too: they reuse scratch space).
#pragma once

#include <cstdint>
#include <expected>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tf/transform.hpp"

namespace vlm::tf {

// Nanoseconds since the Unix epoch.
using Stamp = int64_t;

struct EmptyFrame {
  bool operator==(const EmptyFrame&) const = default;
};
struct NoPath {
  std::string source, target;
  bool operator==(const NoPath&) const = default;
};
struct Extrapolation {
  std::string parent, child;  // the edge that had no sample for the time
  bool operator==(const Extrapolation&) const = default;
};
using LookupError = std::variant<EmptyFrame, NoPath, Extrapolation>;

// EmptyFrame, NoPath { source: "a", target: "b" } or Extrapolation { parent: "a", child: "b" }.
std::string lookup_error_text(const LookupError& e);

// The name in double quotes with \" \\ \t \r \n \0 and \u{hex} for other non-printable characters.
std::string quoted(std::string_view name);

// One transform of a received transform message, with its stamp as the message carries it.
struct TfEntry {
  int32_t sec = 0;
  uint32_t nanosec = 0;
  std::string_view parent;
  std::string_view child;
  Transform transform;
};

class TfBuffer {
 public:
  struct Sample {
    Stamp stamp;
    Transform transform;
  };

  // How long dynamic samples are kept behind the newest of their edge (tf2's default cache time).
  static constexpr Stamp kDefaultCacheTime = 10'000'000'000;
  // At most this many samples per dynamic edge; beyond it the oldest go (a peer sending many
  // samples with one stamp cannot grow an edge without bound).
  static constexpr size_t kMaxSamplesPerEdge = 1u << 16;

  // A cache time that keeps every dynamic sample.
  static constexpr Stamp kKeepAll = std::numeric_limits<Stamp>::max();

  // At most this many frames and this many edges by default (see make_room).
  static constexpr size_t kMaxFrames = 10'000;

  // cache_time in nanoseconds, > 0; max_frames >= 2.
  explicit TfBuffer(Stamp cache_time = kDefaultCacheTime, size_t max_frames = kMaxFrames)
      : cache_time_(cache_time), max_frames_(max_frames) {}
  Stamp cache_time() const { return cache_time_; }
  size_t frame_count() const { return names_.size(); }
  size_t edge_count() const { return edges_.size(); }

  // The stamp of a message time: sec (sign-extended) * 10^9 + nanosec.
  static Stamp stamp_of(int32_t sec, uint32_t nanosec) {
    return static_cast<int64_t>(sec) * 1'000'000'000 + static_cast<int64_t>(nanosec);
  }

  // Adds one sample after every sample of the edge with a stamp less than or equal to its own, then
  // forgets the edge's samples older than its newest minus the cache time. A static sample replaces
  // whatever the edge held and holds for every time, until a dynamic sample makes the edge dynamic
  // again. Any names are accepted, empty ones and parent == child included.
  void insert(Stamp stamp, std::string_view parent, std::string_view child, const Transform& transform,
              bool is_static = false);

  // Inserts the entries in order.
  void insert_tf_message(std::span<const TfEntry> entries, bool is_static = false);

  // The pose of target expressed in source at the time: maps target coordinates into source. A time
  // before the cache time of a dynamic edge on the path (older than its newest sample minus the
  // cache time) fails with Extrapolation, as tf2 does.
  std::expected<Transform, LookupError> lookup(std::string_view source, std::string_view target,
                                               Stamp time) const;
  // The same with the newest sample of every edge.
  std::expected<Transform, LookupError> lookup_latest(std::string_view source,
                                                      std::string_view target) const;

  // The samples of the edge (parent, child) in stored order; empty when there is no such edge.
  std::span<const Sample> samples(std::string_view parent, std::string_view child) const;

 private:
  using FrameId = uint32_t;
  // Samples sorted by stamp, equal stamps in insertion order, in one block. Forgetting the oldest
  // moves a start index; their room is given back once they fill half the block, so an edge at
  // 1 kHz with a 10 s cache does not move 10,000 samples on every insert.
  class Samples {
   public:
    explicit Samples(const Sample& first) : v_{first} {}
    const Sample* begin() const { return v_.data() + head_; }
    const Sample* end() const { return v_.data() + v_.size(); }
    const Sample& front() const { return v_[head_]; }
    const Sample& back() const { return v_.back(); }
    size_t size() const { return v_.size() - head_; }
    operator std::span<const Sample>() const { return {begin(), end()}; }
    void reset(const Sample& only) { v_.assign(1, only), head_ = 0; }
    void insert(const Sample& s);     // after every sample with a stamp <= its own
    void forget_before(size_t kept);  // keeps the newest `kept` samples
   private:
    std::vector<Sample> v_;
    size_t head_ = 0;
  };
  struct Edge {
    FrameId parent, child;
    Samples samples;              // never empty
    bool is_static = false;       // then exactly one sample
    uint64_t updated = 0;         // the insert that last touched it
  };
  struct Neighbour {
    FrameId frame;
    uint32_t edge;
    bool is_child;  // the neighbour is the child end of the edge: walk it forwards
  };
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  static constexpr FrameId kNoFrame = UINT32_MAX;

  FrameId intern(std::string_view name);
  // Before an insert that would take the frames or edges beyond max_frames_: forgets the least
  // recently updated edges, dynamic ones before static ones, and the frames they leave without an
  // edge, until three quarters of max_frames_ remain of each. A peer inventing ever new frame names
  // cannot grow the buffer without bound, and frame ids stay dense.
  void make_room(std::string_view parent, std::string_view child);
  void forget_least_recent(size_t target);
  FrameId find(std::string_view name) const;
  // The oldest stamp kept behind a newest one.
  Stamp cache_start(Stamp newest) const;
  std::expected<Transform, LookupError> evaluate(const Edge& edge, const Stamp* time) const;
  // The edge's newest sample without a time (or when static), else evaluate's result in `scratch`.
  std::expected<const Transform*, LookupError> sample_at(const Edge& edge, const Stamp* time, Transform& scratch) const;
  std::expected<Transform, LookupError> walk(std::string_view source, std::string_view target,
                                             const Stamp* time) const;

  std::unordered_map<std::string, FrameId, NameHash, std::equal_to<>> ids_;
  std::vector<std::string> names_;
  std::vector<std::vector<Neighbour>> neighbours_;  // by frame, in edge creation order
  std::unordered_map<uint64_t, uint32_t> edge_ids_;  // parent << 32 | child
  std::vector<Edge> edges_;
  Stamp cache_time_;
  size_t max_frames_;
  uint64_t updates_ = 0;
  // Breadth-first search state of walk, kept between lookups.
  mutable std::vector<uint8_t> visited_;
  mutable std::vector<std::pair<FrameId, Transform>> queue_;
};

}  // namespace vlm::tf
