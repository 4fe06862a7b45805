/*
 * Keeps coordinate-frame transforms as a graph: frame names are interned to dense ids, and each
 * directed edge holds its samples sorted by stamp. Lookups walk it breadth-first from the source
 * frame. insert may first call make_room, which can drop edges and renumber every frame and edge
 * id, then creates or updates the edge and trims its old dynamic samples. walk composes one
 * transform per traversed edge, inverted when the edge is crossed from child to parent, and
 * evaluate picks or interpolates each edge's sample for the requested time. quoted and
 * lookup_error_text format the errors for display.
 */
#include "tf/buffer.hpp"

#include "util/utf8.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace vlm::tf {

namespace {

constexpr uint64_t kNsPerSec = 1'000'000'000;

// The parent goes in the high 32 bits and the child in the low ones, so (1, 2) gives 0x1'00000002
// and (2, 1) is a different key: the reverse direction is a separate edge.
uint64_t edge_key(uint32_t parent, uint32_t child) {
  return (static_cast<uint64_t>(parent) << 32) | child;
}

// b - a in seconds, for a <= b: whole seconds plus the remaining nanoseconds. The difference is
// taken unsigned so that it cannot overflow.
double seconds_between(Stamp a, Stamp b) {
  // Converting d to double in one step would lose nanoseconds once d passes 2^53. Splitting it
  // keeps the fractional part exact: d = 2'500'000'000 gives 2 + 0.5 = 2.5.
  const uint64_t d = static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
  return static_cast<double>(d / kNsPerSec) + static_cast<double>(d % kNsPerSec) / 1e9;
}

// Characters written as \u{hex}: controls, separators other than the space, format characters,
// private use and noncharacters.
bool non_printable(char32_t c) {
  // Covers the C0 controls, DEL and C1. Everything else below 0xa0 is printable, so the table
  // below is only reached from 0xa0 up.
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c < 0xa0) return false;
  switch (c) {
    case 0xa0: case 0xad: case 0x61c: case 0x6dd: case 0x70f: case 0x8e2: case 0x1680:
    case 0x180e: case 0x202f: case 0x205f: case 0x3000: case 0xfeff: case 0x110bd: case 0x110cd:
    case 0xe0001:
      return true;
    default:
      break;
  }
  return (c >= 0x600 && c <= 0x605) || (c >= 0x890 && c <= 0x891) || (c >= 0x2000 && c <= 0x200f) ||
         (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f) || (c >= 0xd800 && c <= 0xf8ff) ||
         (c >= 0xfdd0 && c <= 0xfdef) || (c >= 0xfff9 && c <= 0xfffb) || (c & 0xfffe) == 0xfffe ||
         (c >= 0x13430 && c <= 0x1343f) || (c >= 0x1bca0 && c <= 0x1bca3) ||
         (c >= 0x1d173 && c <= 0x1d17a) || (c >= 0xe0020 && c <= 0xe007f) || c >= 0xf0000;
}

// Decodes one UTF-8 character at s[i]; an invalid sequence reads as U+FFFD and consumes one byte.
char32_t next_char(std::string_view s, size_t& i) {
  char32_t cp;
  const size_t n = util::decode_utf8(s, i, cp);
  // Advancing by at least one byte keeps quoted's loop moving on input that is not UTF-8.
  i += n ? n : 1;
  return n ? cp : 0xfffd;
}

}  // namespace

std::string quoted(std::string_view name) {
  std::string out = "\"";
  for (size_t i = 0; i < name.size();) {
    const size_t start = i;
    const char32_t c = next_char(name, i);
    switch (c) {
      // Each escape uses continue, so the raw bytes of these characters are never copied as well.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (non_printable(c)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else if (c == 0xfffd) {
      // An undecodable byte also arrives here as 0xfffd. Writing the encoded replacement instead
      // of the source bytes keeps the output valid UTF-8.
      out += "\xef\xbf\xbd";  // also stands for a byte that is not UTF-8
    } else {
      // A printable character is copied as its original bytes, from start up to the decoder's new
      // position.
      out.append(name.substr(start, i - start));
    }
  }
  out += '"';
  return out;
}

std::string lookup_error_text(const LookupError& e) {
  struct Text {
    std::string operator()(const EmptyFrame&) const { return "EmptyFrame"; }
    std::string operator()(const NoPath& p) const {
      return "NoPath { source: " + quoted(p.source) + ", target: " + quoted(p.target) + " }";
    }
    std::string operator()(const Extrapolation& x) const {
      return "Extrapolation { parent: " + quoted(x.parent) + ", child: " + quoted(x.child) + " }";
    }
  };
  return std::visit(Text{}, e);
}

// A new id equals the current frame count, so ids stay 0..n-1. names_ and neighbours_ grow in step
// because both are indexed by id.
TfBuffer::FrameId TfBuffer::intern(std::string_view name) {
  if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  const auto id = static_cast<FrameId>(names_.size());
  ids_.emplace(std::string(name), id);
  names_.emplace_back(name);
  neighbours_.emplace_back();
  return id;
}

TfBuffer::FrameId TfBuffer::find(std::string_view name) const {
  auto it = ids_.find(name);
  return it == ids_.end() ? kNoFrame : it->second;
}

void TfBuffer::insert(Stamp stamp, std::string_view parent, std::string_view child,
                      const Transform& transform, bool is_static) {
  // This must come before intern: make_room may renumber ids and uses find on the old ones, so p
  // and c are only valid when taken afterwards.
  make_room(parent, child);
  const FrameId p = intern(parent);
  const FrameId c = intern(child);
  // The id reserved here is edges_.size(), which is exactly the index that the push_back below
  // gives the new edge.
  auto [it, created] = edge_ids_.try_emplace(edge_key(p, c), static_cast<uint32_t>(edges_.size()));
  if (created) {
    edges_.push_back(Edge{p, c, Samples(Sample{stamp, transform}), is_static, ++updates_});
    // Both ends list the edge so that walk can cross it in either direction. is_child is true on
    // the parent's side, since from there the neighbour is the child.
    neighbours_[p].push_back({c, it->second, true});
    neighbours_[c].push_back({p, it->second, false});
    return;
  }
  Edge& edge = edges_[it->second];
  edge.updated = ++updates_;
  auto& samples = edge.samples;
  // A static sample, or any sample arriving on a static edge, leaves exactly one sample. A dynamic
  // sample on a static edge therefore turns it dynamic, and its old value is gone.
  if (is_static || edge.is_static) {
    edge.is_static = is_static;
    samples.reset(Sample{stamp, transform});
    return;
  }
  samples.insert(Sample{stamp, transform});
  // Keep what is within the cache time of the newest sample, and at most kMaxSamplesPerEdge.
  const Stamp oldest = cache_start(samples.back().stamp);
  auto keep = std::lower_bound(samples.begin(), samples.end(), oldest,
                               [](const Sample& x, Stamp v) { return x.stamp < v; });
  samples.forget_before(std::min(static_cast<size_t>(samples.end() - keep), kMaxSamplesPerEdge));
}

void TfBuffer::Samples::insert(const Sample& s) {
  // Equal stamps take the append path, so they stay in insertion order.
  if (v_.back().stamp <= s.stamp) {
    v_.push_back(s);
    return;
  }
  // The search starts at head_, so a sample older than every live one lands at head_ and becomes
  // the new front.
  auto pos = std::upper_bound(v_.begin() + static_cast<std::ptrdiff_t>(head_), v_.end(), s.stamp,
                              [](Stamp t, const Sample& x) { return t < x.stamp; });
  v_.insert(pos, s);
}

void TfBuffer::Samples::forget_before(size_t kept) {
  // Compaction happens only once the forgotten prefix is at least half the block. With 10 stored
  // and 4 kept, head_ is 6 ≥ 5, so 6 are erased; with 8 kept, head_ is 2 and nothing moves.
  head_ = v_.size() - kept;
  if (head_ > 0 && head_ >= v_.size() / 2) {
    v_.erase(v_.begin(), v_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
}

// ---- the bound on frames and edges ----

void TfBuffer::make_room(std::string_view parent, std::string_view child) {
  // This cheap check assumes the worst case (two new frames and a new edge) and skips the lookups
  // when even that fits.
  if (names_.size() + 2 <= max_frames_ && edges_.size() < max_frames_) return;
  const FrameId p = find(parent), c = find(child);
  // parent == child counts as one new frame, not two.
  const size_t new_frames = (p == kNoFrame) + (c == kNoFrame && parent != child);
  const bool new_edge = p == kNoFrame || c == kNoFrame || !edge_ids_.contains(edge_key(p, c));
  if (names_.size() + new_frames <= max_frames_ && (!new_edge || edges_.size() < max_frames_)) return;
  // The target is three quarters of the limit: 10'000 gives 7'500.
  forget_least_recent(max_frames_ - max_frames_ / 4);
}

void TfBuffer::forget_least_recent(size_t target) {
  std::vector<uint32_t> order(edges_.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // The pair compares false before true, so every dynamic edge is ordered before any static one,
  // and within each group the least recently updated comes first.
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return std::pair(edges_[a].is_static, edges_[a].updated) < std::pair(edges_[b].is_static, edges_[b].updated);
  });
  std::vector<uint32_t> degree(names_.size());
  // The degree counts edge ends per frame. A self-edge counts twice on its frame and is taken off
  // twice below, so the counts stay consistent.
  for (const Edge& e : edges_) ++degree[e.parent], ++degree[e.child];
  size_t frames = std::count_if(degree.begin(), degree.end(), [](uint32_t d) { return d > 0; });
  size_t edges = edges_.size();
  std::vector<bool> drop(edges_.size());
  for (uint32_t i : order) {
    // Edges are dropped until both counts are within the target. A frame is dropped only when its
    // last edge goes.
    if (frames <= target && edges <= target) break;
    drop[i] = true;
    --edges;
    if (--degree[edges_[i].parent] == 0) --frames;
    if (--degree[edges_[i].child] == 0) --frames;
  }

  // Renumber what stays, keeping the creation order of frames, edges and neighbour lists.
  std::vector<FrameId> renumber(names_.size(), kNoFrame);
  std::vector<std::string> names;
  ids_.clear();
  for (FrameId f = 0; f < names_.size(); ++f) {
    if (degree[f] == 0) continue;
    renumber[f] = static_cast<FrameId>(names.size());
    // The name is copied into ids_ before it is moved out of names_; the other order would insert
    // a moved-from string.
    ids_.emplace(names_[f], renumber[f]);
    names.push_back(std::move(names_[f]));
  }
  names_ = std::move(names);
  std::vector<Edge> kept;
  edge_ids_.clear();
  neighbours_.assign(names_.size(), {});
  for (uint32_t i = 0; i < edges_.size(); ++i) {
    if (drop[i]) continue;
    Edge e = std::move(edges_[i]);
    e.parent = renumber[e.parent];
    e.child = renumber[e.child];
    const auto id = static_cast<uint32_t>(kept.size());
    edge_ids_.emplace(edge_key(e.parent, e.child), id);
    neighbours_[e.parent].push_back({e.child, id, true});
    neighbours_[e.child].push_back({e.parent, id, false});
    kept.push_back(std::move(e));
  }
  edges_ = std::move(kept);
}

Stamp TfBuffer::cache_start(Stamp newest) const {
  constexpr Stamp kMin = std::numeric_limits<Stamp>::min();
  // The comparison avoids signed overflow in newest - cache_time_. kKeepAll always yields the
  // minimum, so nothing is trimmed and no time is too old.
  if (cache_time_ == kKeepAll || newest < kMin + cache_time_) return kMin;
  return newest - cache_time_;
}

void TfBuffer::insert_tf_message(std::span<const TfEntry> entries, bool is_static) {
  for (const auto& e : entries) insert(stamp_of(e.sec, e.nanosec), e.parent, e.child, e.transform, is_static);
}

// The span points into the edge's storage, which a later insert may reallocate or renumber away.
std::span<const TfBuffer::Sample> TfBuffer::samples(std::string_view parent,
                                                     std::string_view child) const {
  const FrameId p = find(parent), c = find(child);
  if (p == kNoFrame || c == kNoFrame) return {};
  auto it = edge_ids_.find(edge_key(p, c));
  if (it == edge_ids_.end()) return {};
  return edges_[it->second].samples;
}

// The sample an edge contributes: the newest without a time; with a time, the only sample, or the
// first pair (k, k+1) in stamp order with t == s(k) (sample k) or s(k) <= t <= s(k+1)
// (interpolated). That pair is found by one binary search: j = first stamp >= t; j == 0 means
// t == s0, otherwise the pair is (j-1, j) with s(j-1) < t.
std::expected<Transform, LookupError> TfBuffer::evaluate(const Edge& edge, const Stamp* time) const {
  const auto& s = edge.samples;
  if (time == nullptr || edge.is_static) return s.back().transform;
  const Stamp t = *time;
  // This check comes first, so even a one-sample edge rejects a time before its cache window. Any
  // later time, including one after the newest stamp, returns that single sample.
  if (t < cache_start(s.back().stamp)) return std::unexpected(Extrapolation{names_[edge.parent], names_[edge.child]});
  if (s.size() == 1) return s.back().transform;
  if (t < s.front().stamp || t > s.back().stamp) {
    return std::unexpected(Extrapolation{names_[edge.parent], names_[edge.child]});
  }
  // For stamps of 1 s and 3 s and t = 2 s, j is the 3 s sample and ratio = 1 / 2 = 0.5. Because
  // s(j-1) < t ≤ s(j), the divisor is never zero.
  auto j = std::lower_bound(s.begin(), s.end(), t, [](const Sample& x, Stamp v) { return x.stamp < v; });
  if (j == s.begin()) return j->transform;
  const Sample& a = *(j - 1);
  const Sample& b = *j;
  const double ratio = seconds_between(a.stamp, t) / seconds_between(a.stamp, b.stamp);
  return Transform::interpolate(a.transform, b.transform, ratio);
}

std::expected<const Transform*, LookupError> TfBuffer::sample_at(const Edge& edge, const Stamp* time,
                                                                  Transform& scratch) const {
  // No time, or a static edge, returns a pointer into the edge and copies nothing. Otherwise
  // scratch holds the result, and the caller uses it before the next call overwrites it.
  if (time == nullptr || edge.is_static) return &edge.samples.back().transform;
  auto e = evaluate(edge, time);
  if (!e) return std::unexpected(std::move(e.error()));
  scratch = *e;
  return &scratch;
}

std::expected<Transform, LookupError> TfBuffer::walk(std::string_view source, std::string_view target,
                                                     const Stamp* time) const {
  if (source.empty() || target.empty()) return std::unexpected(EmptyFrame{});
  // Equal names give the identity even when the frame was never inserted.
  if (source == target) return Transform{};
  const FrameId from = find(source);
  if (from != kNoFrame) {
    // An unknown target still walks the graph: an edge off the path may fail first.
    const FrameId to = find(target);
    // visited_ is resized on every call because the frame count changes between lookups.
    visited_.assign(names_.size(), 0);
    queue_.clear();
    queue_.emplace_back(from, Transform{});
    visited_[from] = 1;
    Transform scratch;
    // queue_ is indexed rather than popped. f and acc are copied out because the emplace_back
    // below may reallocate queue_.
    for (size_t head = 0; head < queue_.size(); ++head) {
      const FrameId f = queue_[head].first;
      const Transform acc = queue_[head].second;
      for (const Neighbour& n : neighbours_[f]) {
        if (visited_[n.frame]) continue;
        visited_[n.frame] = 1;
        auto e = sample_at(edges_[n.edge], time, scratch);
        if (!e) return std::unexpected(std::move(e.error()));
        // acc is the identity or a result of then_unit: its rotation is of unit length.
        const Transform next = Transform::then_unit(acc, n.is_child ? **e : (*e)->inverse());
        // Breadth-first order means the first time the target is reached is along a path with the
        // fewest edges.
        if (n.frame == to) return next;
        queue_.emplace_back(n.frame, next);
      }
    }
  }
  // This is reached when the source is unknown, when the target is unknown (to is kNoFrame and
  // never matches), or when the target is unreachable.
  return std::unexpected(NoPath{std::string(source), std::string(target)});
}

std::expected<Transform, LookupError> TfBuffer::lookup(std::string_view source, std::string_view target,
                                                       Stamp time) const {
  return walk(source, target, &time);
}

std::expected<Transform, LookupError> TfBuffer::lookup_latest(std::string_view source,
                                                              std::string_view target) const {
  return walk(source, target, nullptr);
}

}  // namespace vlm::tf
