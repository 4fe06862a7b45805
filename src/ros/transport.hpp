// The library's own DDS transport interface: participants, no-key topics of raw CDR payloads,
// writers and readers with identities, status events and discovery records. One adapter module
// (fastdds_transport.cpp) implements it; nothing else in the library sees the DDS implementation.
//
// Payloads are complete CDR messages with their 4-byte encapsulation header. A writer strips a
// valid CDR_BE/CDR_LE header from what it is given (RawSer) and always sends CDR_LE; a reader
// accepts CDR_BE and CDR_LE and hands back the body behind a clean header (RawDe).
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ros/environment.hpp"

namespace vlm::ros {

// 16-byte DDS GUID: 12-byte prefix, then the 4-byte entity id.
using Guid = std::array<uint8_t, 16>;

// The identity of one written sample: the writer's GUID and the sample's sequence number.
// The 64-bit sequence number is (high << 32) | low of the RTPS sequence number, so every RTPS value
// (including the "unknown" value high = -1, low = 0) survives a round trip unchanged.
struct SampleIdentity {
  static constexpr int64_t kUnknownSequence = -(int64_t{1} << 32);

  Guid writer{};
  int64_t sequence = kUnknownSequence;

  // All-zero GUID and unknown sequence number: what a reader reports when the writer gave none.
  static SampleIdentity unknown() { return {}; }
  bool is_unknown() const { return *this == SampleIdentity{}; }
  friend bool operator==(const SampleIdentity&, const SampleIdentity&) = default;
};

// A shared, immutable complete CDR message (header included).
using RawPayload = std::shared_ptr<const std::vector<uint8_t>>;

// Writer side: the bytes a writer sends after its own CDR_LE header. A payload of at least 4 bytes
// with a CDR_BE or CDR_LE header loses the header; anything else is sent whole.
struct RawSer {
  static std::span<const uint8_t> to_bytes(std::span<const uint8_t> payload) {
    if (payload.size() >= 4 && payload[0] == 0 && (payload[1] == 0 || payload[1] == 1)) return payload.subspan(4);
    return payload;
  }
};

// Reader side: a body and its representation identifier (0 CDR_BE, 1 CDR_LE) back into a payload
// with the header 00 id 00 00.
struct RawDe {
  static std::vector<uint8_t> from_body(uint8_t representation, std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    out.reserve(4 + body.size());
    out.insert(out.end(), {0, representation, 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
};

// A DDS duration: signed seconds and a fraction of a second in units of 2^-32 s.
struct DdsDuration {
  int32_t seconds = 0;
  uint32_t fraction = 0;
  friend bool operator==(const DdsDuration&, const DdsDuration&) = default;
};

enum class LivelinessKind : uint8_t { automatic, manual_by_participant, manual_by_topic };

// The DDS policies the library sets; every other policy keeps the DDS implementation's default.
// Depths and limits are already clamped to what the DDS implementation accepts (QosProfile::policies).
struct DdsPolicies {
  struct ResourceLimits {
    int32_t max_samples = 0;  // 0: unlimited
    int32_t max_instances = 0;
    int32_t max_samples_per_instance = 0;
    friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;
  };
  struct Liveliness {
    LivelinessKind kind = LivelinessKind::automatic;
    DdsDuration lease;
    friend bool operator==(const Liveliness&, const Liveliness&) = default;
  };

  bool reliable = true;
  DdsDuration max_blocking{0, 0x19999999};  // used when reliable
  bool transient_local = false;
  bool keep_all = false;
  int32_t depth = 10;                              // keep-last depth, 1 .. 2^31 - 1
  std::optional<ResourceLimits> resource_limits;   // absent: the DDS default
  std::optional<DdsDuration> deadline;
  std::optional<DdsDuration> lifespan;
  std::optional<Liveliness> liveliness;
  friend bool operator==(const DdsPolicies&, const DdsPolicies&) = default;
};

// Policy named by an incompatible-QoS status.
enum class QosPolicy : uint8_t { reliability, durability, deadline, liveliness, history, other };

std::string_view policy_name(QosPolicy p);

// One status change of a writer or reader. Counts are the cumulative totals of the status.
struct QosEvent {
  enum class Kind : uint8_t {
    deadline_missed,       // count
    incompatible_qos,      // policy, count
    liveliness_changed,    // alive, not_alive
    liveliness_lost,       // count
    sample_lost,           // count
    sample_rejected,       // count
    subscription_matched,  // current
    publication_matched,   // current
    request_dropped,       // count: requests forgotten unanswered to bound a server's memory
  };
  Kind kind = Kind::deadline_missed;
  QosPolicy policy = QosPolicy::other;
  int32_t count = 0;
  int32_t alive = 0;
  int32_t not_alive = 0;
  int32_t current = 0;
  friend bool operator==(const QosEvent&, const QosEvent&) = default;
};

// One blocked call: sleeps until a signal it is attached to wakes it, or until its deadline.
class Waiter {
 public:
  // Notified after unlocking, so that the woken thread does not block on the lock at once.
  void wake() {
    {
      std::lock_guard lock(mu_);
      woken_ = true;
    }
    cv_.notify_one();
  }
  // True when woken since the last call (and clears that), false when `until` came first.
  bool wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mu_);
    bool woken = cv_.wait_until(lock, until, [&] { return woken_; });
    woken_ = false;
    return woken;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

// Wakes the waiters attached to it when a reader that carries it receives data or goes away.
// notify() runs on DDS threads and wakes only those waiters: nobody else, and nobody periodically.
class DataSignal {
 public:
  // The first waiters are woken after the lock is released (a woken thread detaching at once does
  // not block on it); the references taken under the lock keep them alive until then.
  void notify() {
    std::array<std::shared_ptr<Waiter>, 4> outside;
    {
      std::lock_guard lock(mu_);
      ++generation_;
      for (size_t i = 0; i < waiters_.size(); ++i) {
        if (i < outside.size())
          outside[i] = waiters_[i];
        else
          waiters_[i]->wake();
      }
    }
    for (const auto& w : outside)
      if (w) w->wake();
  }
  uint64_t generation() {
    std::lock_guard lock(mu_);
    return generation_;
  }
  // A waiter stays attached until detached; a waiter woken once may be woken again later by a
  // notify that began before it was detached.
  void attach(std::shared_ptr<Waiter> w) {
    std::lock_guard lock(mu_);
    waiters_.push_back(std::move(w));
  }
  void detach(const Waiter* w) {
    std::lock_guard lock(mu_);
    std::erase_if(waiters_, [w](const std::shared_ptr<Waiter>& x) { return x.get() == w; });
  }
  // Returns when the generation differs from `seen` or at `until`, whichever comes first.
  void wait_until(uint64_t seen, std::chrono::steady_clock::time_point until) {
    auto w = std::make_shared<Waiter>();
    {
      std::lock_guard lock(mu_);
      if (generation_ != seen) return;
      waiters_.push_back(w);
    }
    (void)w->wait_until(until);
    detach(w.get());
  }

 private:
  std::mutex mu_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
  uint64_t generation_ = 0;
};

// Attaches a waiter to a signal for the lifetime of this object.
class Attachment {
 public:
  Attachment(std::shared_ptr<DataSignal> signal, std::shared_ptr<Waiter> w)
      : signal_(std::move(signal)), waiter_(w.get()) {
    signal_->attach(std::move(w));
  }
  Attachment(Attachment&& o) noexcept : signal_(std::move(o.signal_)), waiter_(o.waiter_) {}
  Attachment& operator=(Attachment&&) = delete;
  ~Attachment() {
    if (signal_) signal_->detach(waiter_);
  }

 private:
  std::shared_ptr<DataSignal> signal_;
  const Waiter* waiter_;
};

// One sample taken from a reader.
struct TakenSample {
  RawPayload payload;         // null when the sample carries no data (a dispose/unregister notice)
  SampleIdentity identity;    // writer GUID and sequence number of this sample
  SampleIdentity related;     // the related identity the writer gave, SampleIdentity::unknown() if none
};

// The DDS "infinite" duration.
inline constexpr DdsDuration kInfiniteDuration{0x7fffffff, 0xffffffff};

enum class DurabilityKind : uint8_t { volatile_, transient_local, transient, persistent };

// The policies an endpoint announces in discovery (history is not announced).
struct AnnouncedQos {
  bool reliable = false;
  DurabilityKind durability = DurabilityKind::volatile_;
  DdsDuration deadline = kInfiniteDuration;
  DdsDuration lifespan = kInfiniteDuration;
  LivelinessKind liveliness = LivelinessKind::automatic;
  DdsDuration liveliness_lease = kInfiniteDuration;
  friend bool operator==(const AnnouncedQos&, const AnnouncedQos&) = default;
};

// History kind and keep-last depth.
struct HistoryPolicy {
  bool keep_all = false;
  int32_t depth = 0;
  friend bool operator==(const HistoryPolicy&, const HistoryPolicy&) = default;
};

// A topic, reader or writer known from discovery (the participant's own and other local ones included).
struct DiscoveredEndpoint {
  std::string topic_name;
  std::string type_name;
  bool is_reader = false;
  Guid endpoint{};
  Guid participant{};  // the first 12 bytes of `endpoint` followed by 00 00 01 c1
  std::string user_data;  // the endpoint's USER_DATA bytes
  AnnouncedQos qos;
  std::optional<HistoryPolicy> history;  // for the participant's own writers and readers
};

class Topic {
 public:
  virtual ~Topic() = default;
  virtual const std::string& name() const = 0;
  virtual const std::string& type_name() const = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes one payload (RawSer decides what is sent after the CDR_LE header). With `related`, the
  // sample carries that related sample identity so the remote reader reports it. Returns the
  // identity of the written sample (this writer's GUID and the new sequence number), or nullopt
  // when the DDS implementation refused the write.
  virtual std::optional<SampleIdentity> write(std::span<const uint8_t> payload,
                                              const std::optional<SampleIdentity>& related = std::nullopt) = 0;
  // Fills `cdr` (exactly `size` bytes: a complete CDR_LE message, header included) in place.
  // False when it could not.
  using Fill = std::function<bool(std::span<uint8_t> cdr)>;
  // As write, for a payload of `size` bytes that `fill` writes straight into the DDS implementation's
  // buffer, so it is not copied once more. Nothing is sent when fill returns false or the header
  // it wrote is not CDR_LE.
  virtual std::optional<SampleIdentity> write_with(size_t size, const Fill& fill,
                                                   const std::optional<SampleIdentity>& related = std::nullopt) {
    std::vector<uint8_t> buf(size);
    if (!fill(buf) || size < 4 || buf[0] != 0 || buf[1] != 1) return std::nullopt;
    return write(buf, related);
  }
  // Status changes since the last call, oldest first; never blocks. Consumes them.
  virtual std::vector<QosEvent> poll_events() = 0;
  virtual Guid guid() const = 0;
  // Waits until this writer has matched the reader `reader` or `until` passes; true when matched.
  virtual bool wait_matched(const Guid& reader, std::chrono::steady_clock::time_point until) = 0;
};

// True when a GUID names a reader: the entity kind (last byte) has the 0x04 bit set.
inline bool names_reader(const Guid& g) { return (g[15] & 0x04) != 0; }

class Reader {
 public:
  virtual ~Reader() = default;
  // Takes the next sample without blocking; nullopt when none is available or the reader fails.
  // A sample whose payload is null carries no data.
  virtual std::optional<TakenSample> take() = 0;
  // Reads a complete CDR message in place, without a copy: the 4-byte header as received (00 00 or
  // 00 01, then two option bytes a peer may set), then the body.
  using Sink = std::function<void(std::span<const uint8_t> cdr)>;
  // As take(), but hands the sample's bytes to `sink` inside the DDS implementation's buffer
  // instead of copying them; the returned sample's payload stays null. `data` is false for a
  // sample that carries no data (the sink was not called).
  struct SinkTaken {
    bool data = false;
    SampleIdentity identity;
    SampleIdentity related;
  };
  virtual std::optional<SinkTaken> take_into(const Sink& sink) = 0;
  // True while a sample is waiting that was never read. A sample held back for a missing earlier
  // one may count too, until the reader is next found empty.
  virtual bool has_unread() const = 0;
  // Samples announced so far, counted before the reader's signal wakes anyone: a waiter that sees
  // this grow while it slept knows a sample arrived without asking the reader.
  virtual uint64_t arrivals() const = 0;
  virtual std::vector<QosEvent> poll_events() = 0;
  virtual Guid guid() const = 0;
};

// What a wait watches: a reader and the signal it notifies on data and when it is destroyed.
struct WaitSource {
  std::shared_ptr<DataSignal> signal;
  std::weak_ptr<Reader> reader;  // expired once the reader's owner released it
};

// A DDS publisher entity; the writers created from it take its policies.
class Publisher {
 public:
  virtual ~Publisher() = default;
  virtual std::expected<std::shared_ptr<Writer>, std::string> create_writer(std::shared_ptr<Topic> topic) = 0;
};

// A DDS subscriber entity; the readers created from it take its policies.
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // `signal`, when given, is notified whenever the reader receives data, and once more when the
  // reader is destroyed.
  virtual std::expected<std::shared_ptr<Reader>, std::string> create_reader(
      std::shared_ptr<Topic> topic, std::shared_ptr<DataSignal> signal = nullptr) = 0;
};

// A domain participant. Entities keep the objects they were made from alive (writer -> publisher,
// topic -> participant), so the last reference decides when DDS entities are deleted. Every method
// may be called from any thread. Errors are short texts from the DDS layer; callers name the step.
class Participant {
 public:
  virtual ~Participant() = default;
  virtual Guid guid() const = 0;
  virtual uint32_t domain() const = 0;
  // A no-key topic. Several topic objects with the same name may exist in one participant as long
  // as their type names agree.
  virtual std::expected<std::shared_ptr<Topic>, std::string> create_topic(std::string_view name,
                                                                          std::string_view type_name,
                                                                          const DdsPolicies& policies) = 0;
  virtual std::expected<std::shared_ptr<Publisher>, std::string> create_publisher(const DdsPolicies& policies) = 0;
  virtual std::expected<std::shared_ptr<Subscriber>, std::string> create_subscriber(const DdsPolicies& policies) = 0;
  // Every endpoint currently known from discovery.
  virtual std::vector<DiscoveredEndpoint> discovered_endpoints() const = 0;
  // Writers and readers created from now on for topics of this DDS type announce the hash in their
  // USER_DATA ("typehash=HASH;"); without one they announce known_type_hash(type), if any.
  virtual void announce_type_hash(std::string_view dds_type, std::string hash) = 0;
};

// A participant on the domain (0 .. 65535 expected) with USER_DATA "enclave=/;", over UDPv4 only, discovering as `discovery` says,
// with the DDS implementation's other defaults (its XML profiles and environment, ROS_DISCOVERY_SERVER
// among them, stay in effect). The DDS console log is silenced.
std::expected<std::shared_ptr<Participant>, std::string> create_participant(uint32_t domain,
                                                                            const ParticipantDiscovery& discovery = {});

}  // namespace vlm::ros
