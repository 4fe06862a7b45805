// The transport interface over Fast DDS 2.9. The only file that includes Fast DDS headers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/log/Log.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/LocatorList.hpp>
#include <fastdds/rtps/transport/ChainingTransport.h>
#include <fastdds/rtps/transport/ChainingTransportDescriptor.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/rtps/common/WriteParams.h>
#include <fastrtps/utils/IPLocator.h>

#include "ros/fragment_pacer.hpp"
#include "ros/transport.hpp"
#include "ros/type_hashes.hpp"
#include "util/tsan.hpp"

namespace vlm::ros {

namespace {

namespace fd = eprosima::fastdds::dds;
namespace fr = eprosima::fastrtps;
namespace rtps = eprosima::fastrtps::rtps;

// ---- conversions ----

Guid to_guid(const rtps::GUID_t& g) {
  // The Guid layout is the 12-byte prefix followed by the 4-byte entity id; from_guid reverses it
  // byte for byte.
  Guid out{};
  std::memcpy(out.data(), g.guidPrefix.value, 12);
  std::memcpy(out.data() + 12, g.entityId.value, 4);
  return out;
}

// Only the entity id, which is the key the pacer uses for a writer. It is unique only within one
// participant.
EntityId entity_of(const rtps::GUID_t& g) {
  EntityId out;
  std::memcpy(out.data(), g.entityId.value, 4);
  return out;
}

rtps::GUID_t from_guid(const Guid& g) {
  rtps::GUID_t out;
  std::memcpy(out.guidPrefix.value, g.data(), 12);
  std::memcpy(out.entityId.value, g.data() + 12, 4);
  return out;
}

SampleIdentity to_identity(const rtps::SampleIdentity& s) {
  SampleIdentity out;
  out.writer = to_guid(s.writer_guid());
  // The RTPS sequence number is a signed high word and an unsigned low word. High goes through
  // uint32_t so that it is not sign-extended before the shift: high 1 and low 5 give 4294967301.
  out.sequence = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(s.sequence_number().high)) << 32) |
                                      s.sequence_number().low);
  return out;
}

rtps::SampleIdentity from_identity(const SampleIdentity& s) {
  rtps::SampleIdentity out;
  out.writer_guid(from_guid(s.writer));
  auto u = static_cast<uint64_t>(s.sequence);
  // The reverse split: the top 32 bits become the signed high word and the bottom 32 bits the low
  // word. This round-trips with to_identity for every int64 value.
  out.sequence_number(rtps::SequenceNumber_t(static_cast<int32_t>(static_cast<uint32_t>(u >> 32)),
                                             static_cast<uint32_t>(u)));
  return out;
}

// Seconds are copied directly. The fraction goes through Duration_t's fraction setter, matching
// duration() below, which reads it back with the getter.
fr::Duration_t to_duration(const DdsDuration& d) {
  fr::Duration_t out;
  out.seconds = d.seconds;
  out.fraction(d.fraction);
  return out;
}

// Only the five policies a QosEvent can name are mapped; every other id becomes other.
QosPolicy to_policy(fd::QosPolicyId_t id) {
  switch (id) {
    case fd::RELIABILITY_QOS_POLICY_ID: return QosPolicy::reliability;
    case fd::DURABILITY_QOS_POLICY_ID: return QosPolicy::durability;
    case fd::DEADLINE_QOS_POLICY_ID: return QosPolicy::deadline;
    case fd::LIVELINESS_QOS_POLICY_ID: return QosPolicy::liveliness;
    case fd::HISTORY_QOS_POLICY_ID: return QosPolicy::history;
    default: return QosPolicy::other;
  }
}

// Sets the library's policies on a topic, writer or reader QoS.
template <class Q>
void apply(const DdsPolicies& p, Q& q) {
  // max_blocking is applied only for reliable. Best effort keeps the QoS's existing blocking time,
  // which create_publisher then overrides for writers.
  if (p.reliable) {
    q.reliability().kind = fd::RELIABLE_RELIABILITY_QOS;
    q.reliability().max_blocking_time = to_duration(p.max_blocking);
  } else {
    q.reliability().kind = fd::BEST_EFFORT_RELIABILITY_QOS;
  }
  q.durability().kind = p.transient_local ? fd::TRANSIENT_LOCAL_DURABILITY_QOS : fd::VOLATILE_DURABILITY_QOS;
  if (p.keep_all) {
    q.history().kind = fd::KEEP_ALL_HISTORY_QOS;
  } else {
    q.history().kind = fd::KEEP_LAST_HISTORY_QOS;
    // A depth of 0 or less is raised to 1. history_of applies the same rule, so the reported
    // history matches what is applied.
    q.history().depth = std::max(p.depth, 1);
  }
  // Limits are applied only when given; otherwise the QoS defaults stand.
  if (p.resource_limits) {
    q.resource_limits().max_samples = p.resource_limits->max_samples;
    q.resource_limits().max_instances = p.resource_limits->max_instances;
    q.resource_limits().max_samples_per_instance = p.resource_limits->max_samples_per_instance;
  }
  if (p.deadline) q.deadline().period = to_duration(*p.deadline);
  if (p.lifespan) q.lifespan().duration = to_duration(*p.lifespan);
  if (p.liveliness) {
    switch (p.liveliness->kind) {
      case LivelinessKind::automatic: q.liveliness().kind = fd::AUTOMATIC_LIVELINESS_QOS; break;
      case LivelinessKind::manual_by_participant:
        q.liveliness().kind = fd::MANUAL_BY_PARTICIPANT_LIVELINESS_QOS;
        break;
      case LivelinessKind::manual_by_topic: q.liveliness().kind = fd::MANUAL_BY_TOPIC_LIVELINESS_QOS; break;
    }
    fr::Duration_t lease = to_duration(p.liveliness->lease);
    q.liveliness().lease_duration = lease;
    // Fast DDS refuses a finite lease unless announcements come more often than the lease.
    if (lease != fr::c_TimeInfinite) {
      // The lease is converted to nanoseconds and halved, with a floor of 1 ns. A 3 s lease gives
      // an announcement period of 1 s plus 500000000 ns.
      auto ns = static_cast<uint64_t>(lease.seconds) * 1000000000ull + lease.nanosec;
      uint64_t half = std::max<uint64_t>(ns / 2, 1);
      q.liveliness().announcement_period =
          fr::Duration_t(static_cast<int32_t>(half / 1000000000ull), static_cast<uint32_t>(half % 1000000000ull));
    }
  }
}

// ---- the UDPv4 transport ----

// UDPv4 with an output channel opened for every locator before anything is sent to it. Fast DDS 2.9
// opens channels only for the locators a writer selects when it matches a reader; when two remote
// readers share a multicast locator (as Cyclone DDS participants do) it opens that one, and a later
// message for one of them alone (heartbeat, repair, late-joiner data) goes to its unicast data
// locator, which was never opened: the statistics of the UDP transport then fail an assertion
// (OutputTrafficManager.hpp:87) and abort the process. Opening a channel once per new locator only
// registers the locator; the sockets already exist.
// Fragments of best-effort samples are paced on their way out (see FragmentPacer).
struct OpenedChannelsDescriptor final : eprosima::fastdds::rtps::ChainingTransportDescriptor {
  // Wraps the UDPv4 descriptor from udp_descriptor and carries the participant's pacer into each
  // transport it creates.
  OpenedChannelsDescriptor(std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> low,
                           std::shared_ptr<FragmentPacer> p)
      : ChainingTransportDescriptor(std::move(low)), pacer(std::move(p)) {}
  eprosima::fastdds::rtps::TransportInterface* create_transport() const override;
  std::shared_ptr<FragmentPacer> pacer;
};

class OpenedChannelsTransport final : public eprosima::fastdds::rtps::ChainingTransport {
 public:
  explicit OpenedChannelsTransport(const OpenedChannelsDescriptor& d)
      : ChainingTransport(d), config_(d) {}

  eprosima::fastdds::rtps::TransportDescriptorInterface* get_configuration() override { return &config_; }

  bool send(rtps::SenderResource* low, const rtps::octet* buffer, uint32_t size, rtps::LocatorsIterator* begin,
            rtps::LocatorsIterator* end, const std::chrono::steady_clock::time_point& timeout) override {
    // A local list: Fast DDS still sends on the main thread after its thread-local objects are
    // destroyed at exit (participants deleted by its static teardown).
    std::vector<rtps::Locator_t> to;
    // The caller's iterator is advanced in place through the reference. The locators are copied
    // once so they can be walked twice: once to open channels and once for the actual send.
    for (auto& it = *begin; it != *end; ++it) to.push_back(*it);
    {
      // The lock guards only opened_ and spare_. It is released before pacing, so a sender
      // sleeping for its slot does not hold up other threads opening channels.
      std::lock_guard lock(mu_);
      for (const auto& locator : to)
        if (!opened_.contains(locator) && low_level_transport_->IsLocatorSupported(locator)) {
          low_level_transport_->OpenOutputChannel(spare_, locator);
          opened_.insert(locator);
        }
    }
    auto now = FragmentPacer::Clock::now();
    // The pacer picks the earliest time this datagram may leave from its bytes and the current
    // time. A slot at or before now sends at once.
    auto slot = config_.pacer->slot({buffer, size}, now);
    if (slot > now) std::this_thread::sleep_until(slot);
    // Iterators over the local copy replace the caller's iterators, which were used up above.
    rtps::Locators first(to.cbegin()), last(to.cend());
    // The datagram goes out through the sender resource Fast DDS passed in, not through spare_.
    return low->send(buffer, size, &first, &last, timeout);
  }

  void receive(eprosima::fastdds::rtps::TransportReceiverInterface* next, const rtps::octet* buffer, uint32_t size,
               const rtps::Locator_t& local, const rtps::Locator_t& remote) override {
    // Inbound datagrams pass through unchanged.
    next->OnDataReceived(buffer, size, local, remote);
  }

 private:
  OpenedChannelsDescriptor config_;
  std::mutex mu_;
  // Locators that already have an output channel. The set only grows for the life of the
  // transport.
  std::set<rtps::Locator_t> opened_;
  // Sockets the UDP transport opens on such a call when it has seen new network interfaces; kept
  // open (and unused) rather than closed under it.
  eprosima::fastdds::rtps::SendResourceList spare_;
};

eprosima::fastdds::rtps::TransportInterface* OpenedChannelsDescriptor::create_transport() const {
  // Ownership of the raw pointer passes to Fast DDS. Each transport keeps its own copy of the
  // descriptor, so all of them share the pacer by pointer.
  return new OpenedChannelsTransport(*this);
}

// The system's most for a socket buffer (net.core.rmem_max / wmem_max of this network namespace),
// 0 when unknown.
uint32_t socket_buffer_max(const char* path) {
  // The first unsigned number in the file is read. A missing file or unparsable text gives 0, and
  // values beyond 32 bits are clamped to UINT32_MAX.
  std::FILE* f = std::fopen(path, "r");
  if (!f) return 0;
  unsigned long long v = 0;
  if (std::fscanf(f, "%llu", &v) != 1) v = 0;
  std::fclose(f);
  return static_cast<uint32_t>(std::min<unsigned long long>(v, UINT32_MAX));
}

// Room for a burst of fragments of large samples: a 1 MiB sample arrives as 16 datagrams of 64 KiB
// at once from a writer that does not pace them, far more than the usual 208 KiB default holds.
constexpr uint32_t kReceiveBuffer = 8u << 20;

std::shared_ptr<eprosima::fastdds::rtps::UDPv4TransportDescriptor> udp_descriptor() {
  auto d = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
  // Within the system's maximum (larger requests are cut to it silently); 0 keeps the default.
  uint32_t rmax = socket_buffer_max("/proc/sys/net/core/rmem_max");
  uint32_t rdef = socket_buffer_max("/proc/sys/net/core/rmem_default");
  // The receive buffer is raised only when the system allows more than its default. If both are
  // 212992 nothing changes. With rmem_max at 16 MiB the request is 8 MiB, and with 4 MiB it is 4
  // MiB. A missing rmem_max reads 0 and never passes. The send buffer is left alone.
  if (rmax > rdef) d->receiveBufferSize = std::min(rmax, kReceiveBuffer);
  return d;
}

// ---- the raw no-key type ----

// What a writer hands to RawType::serialize: a body to copy behind the CDR_LE header, or a
// complete message of `size` bytes that `fill` writes into the payload itself.
struct OutSample {
  std::span<const uint8_t> body;
  const Writer::Fill* fill = nullptr;
  size_t size = 0;

  // The 4 is the encapsulation header that serialize writes in front of body. A fill writes its
  // own header, so size already includes it.
  size_t length() const { return fill ? size : 4 + body.size(); }
};

struct InSample {
  std::vector<uint8_t> payload;
  const Reader::Sink* sink = nullptr;  // when set, the bytes go here instead of into payload
  bool malformed = false;              // no CDR header: dropped by the reader
};

class RawType : public fd::TopicDataType {
 public:
  explicit RawType(const std::string& name) {
    setName(name.c_str());
    m_typeSize = 64;
    // The type has no key, so every sample belongs to one instance and getKey always reports
    // failure.
    m_isGetKeyDefined = false;
    // No type object or type information is generated for this type.
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void* data, rtps::SerializedPayload_t* p) override {
    const util::TsanHeld held(p->data);
    const auto* out = static_cast<OutSample*>(data);
    // A payload buffer smaller than the message makes serialize fail, and the write fails with it.
    if (p->max_size < out->length()) return false;
    if (out->fill) {
      // The fill must succeed, must write at least the 4-byte header, and must begin with the same
      // bytes 0 and 1 that the body path below writes for CDR_LE. Anything else fails the write.
      if (!(*out->fill)({p->data, out->size}) || out->size < 4 || p->data[0] != 0 || p->data[1] != 1) return false;
      p->length = static_cast<uint32_t>(out->size);
      p->encapsulation = CDR_LE;
      return true;
    }
    const auto& body = out->body;
    // The four header bytes for CDR_LE, which a fill must also produce, followed by the body
    // copied behind them.
    p->data[0] = 0;
    p->data[1] = 1;
    p->data[2] = 0;
    p->data[3] = 0;
    if (!body.empty()) std::memcpy(p->data + 4, body.data(), body.size());
    p->length = static_cast<uint32_t>(4 + body.size());
    p->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(rtps::SerializedPayload_t* p, void* data) override {
    const util::TsanHeld held(p->data);
    auto* in = static_cast<InSample*>(data);
    // Accepted and marked rather than refused, so that the reader drops it and goes on to the
    // next sample instead of reporting no data.
    in->malformed = p->length < 4 || p->data[0] != 0 || (p->data[1] != 0 && p->data[1] != 1);
    if (in->malformed) return true;
    // With a sink, the whole payload including the header goes to the sink, and payload stays
    // empty.
    if (in->sink) {
      (*in->sink)({p->data, p->length});
      return true;
    }
    // RawDe::from_body receives header byte 1 and the bytes after the header.
    in->payload = RawDe::from_body(p->data[1], {p->data + 4, p->length - 4u});
    return true;
  }

  // The size comes from the outgoing sample before serialize runs, so the payload can be sized
  // first. For a fill it is the caller's size; otherwise it is the header plus the body, so a
  // 100-byte body gives 104.
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    size_t n = static_cast<OutSample*>(data)->length();
    return [n] { return static_cast<uint32_t>(n); };
  }

  // Fast DDS uses these for its own sample storage. Takes in this file pass their own stack
  // InSample instead.
  void* createData() override { return new InSample(); }
  void deleteData(void* data) override { delete static_cast<InSample*>(data); }
  bool getKey(void*, rtps::InstanceHandle_t*, bool) override { return false; }
};

// ---- status events ----

class EventQueue {
 public:
  static constexpr size_t kCap = 1024;
  void push(QosEvent e) {
    std::lock_guard lock(mu_);
    // When the queue is full, the oldest event is dropped, so an entity that is never polled holds
    // only its 1024 latest events.
    if (q_.size() >= kCap) q_.pop_front();
    q_.push_back(e);
  }
  // Returns the events oldest first and leaves the queue empty.
  std::vector<QosEvent> drain() {
    std::lock_guard lock(mu_);
    std::vector<QosEvent> out(q_.begin(), q_.end());
    q_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  std::deque<QosEvent> q_;
};

QosEvent event(QosEvent::Kind k) {
  QosEvent e;
  e.kind = k;
  return e;
}

// Counts are clamped to INT32_MAX rather than wrapping negative: 3000000000 becomes 2147483647.
int32_t as_i32(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 0x7FFFFFFF)); }

class WriterEvents : public fd::DataWriterListener {
 public:
  EventQueue queue;
  void on_publication_matched(fd::DataWriter*, const fd::PublicationMatchedStatus& s) override {
    // The GUID of the reader whose match changed, taken from the status's last subscription
    // handle.
    Guid reader = to_guid(rtps::iHandle2GUID(s.last_subscription_handle));
    {
      std::lock_guard lock(matched_mu_);
      // A positive change adds the reader and a negative one removes it, so the set holds only the
      // readers matched at this moment, which wait_matched checks.
      if (s.current_count_change > 0) matched_.insert(reader);
      if (s.current_count_change < 0) matched_.erase(reader);
    }
    // Every waiter is woken after the lock is released, and each one rechecks its own reader.
    matched_cv_.notify_all();
    auto e = event(QosEvent::Kind::publication_matched);
    e.current = s.current_count;
    queue.push(e);
  }
  bool wait_matched(const Guid& reader, std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(matched_mu_);
    // Returns true as soon as the reader is matched, including when it was already matched before
    // the call. Returns false if until passes first.
    return matched_cv_.wait_until(lock, until, [&] { return matched_.contains(reader); });
  }
  void on_offered_deadline_missed(fd::DataWriter*, const fd::OfferedDeadlineMissedStatus& s) override {
    auto e = event(QosEvent::Kind::deadline_missed);
    e.count = as_i32(s.total_count);
    queue.push(e);
  }
  void on_offered_incompatible_qos(fd::DataWriter*, const fd::OfferedIncompatibleQosStatus& s) override {
    auto e = event(QosEvent::Kind::incompatible_qos);
    e.policy = to_policy(s.last_policy_id);
    e.count = as_i32(s.total_count);
    queue.push(e);
  }
  void on_liveliness_lost(fd::DataWriter*, const fd::LivelinessLostStatus& s) override {
    auto e = event(QosEvent::Kind::liveliness_lost);
    e.count = s.total_count;
    queue.push(e);
  }

 private:
  std::mutex matched_mu_;
  std::condition_variable matched_cv_;
  std::set<Guid> matched_;  // readers matched now
};

class ReaderEvents : public fd::DataReaderListener {
 public:
  EventQueue queue;
  std::shared_ptr<DataSignal> signal;
  // Samples announced so far; counted before waiters are woken.
  std::atomic<uint64_t> arrivals{0};
  void on_data_available(fd::DataReader*) override {
    // The release increment pairs with the acquire load in FastReader::arrivals, so a thread woken
    // by the signal sees the new count.
    arrivals.fetch_add(1, std::memory_order_release);
    if (signal) signal->notify();
  }
  void on_subscription_matched(fd::DataReader*, const fd::SubscriptionMatchedStatus& s) override {
    auto e = event(QosEvent::Kind::subscription_matched);
    e.current = s.current_count;
    queue.push(e);
  }
  void on_requested_deadline_missed(fd::DataReader*, const fr::RequestedDeadlineMissedStatus& s) override {
    auto e = event(QosEvent::Kind::deadline_missed);
    e.count = as_i32(s.total_count);
    queue.push(e);
  }
  void on_liveliness_changed(fd::DataReader*, const fr::LivelinessChangedStatus& s) override {
    auto e = event(QosEvent::Kind::liveliness_changed);
    e.alive = s.alive_count;
    e.not_alive = s.not_alive_count;
    queue.push(e);
  }
  void on_sample_rejected(fd::DataReader*, const fr::SampleRejectedStatus& s) override {
    auto e = event(QosEvent::Kind::sample_rejected);
    e.count = as_i32(s.total_count);
    queue.push(e);
  }
  void on_requested_incompatible_qos(fd::DataReader*, const fd::RequestedIncompatibleQosStatus& s) override {
    auto e = event(QosEvent::Kind::incompatible_qos);
    e.policy = to_policy(s.last_policy_id);
    e.count = as_i32(s.total_count);
    queue.push(e);
  }
  void on_sample_lost(fd::DataReader*, const fd::SampleLostStatus& s) override {
    auto e = event(QosEvent::Kind::sample_lost);
    e.count = s.total_count;
    queue.push(e);
  }
};

fd::StatusMask writer_mask() {
  // The four writer statuses that WriterEvents handles; operator<< combines the masks.
  return fd::StatusMask::publication_matched() << fd::StatusMask::offered_deadline_missed()
                                               << fd::StatusMask::offered_incompatible_qos()
                                               << fd::StatusMask::liveliness_lost();
}

fd::StatusMask reader_mask(bool data) {
  auto m = fd::StatusMask::subscription_matched() << fd::StatusMask::requested_deadline_missed()
                                                  << fd::StatusMask::liveliness_changed()
                                                  << fd::StatusMask::sample_rejected()
                                                  << fd::StatusMask::requested_incompatible_qos()
                                                  << fd::StatusMask::sample_lost();
  // data_available is requested only when a signal exists. A reader without a signal gets no
  // callback, and its arrivals count never moves.
  if (data) m << fd::StatusMask::data_available();
  return m;
}

// ---- discovery ----

// Discovery settings of a range (see participant_discovery), as rmw_fastrtps sets them.
void apply_discovery(const ParticipantDiscovery& d, fd::DomainParticipantQos& q) {
  auto& builtin = q.wire_protocol().builtin;
  if (!d.multicast_listening) {
    // A unicast locator with everything left open: Fast DDS then creates no multicast one.
    builtin.metatrafficUnicastLocatorList.push_back(rtps::Locator_t());
  }
  // Initial peers are added in the order given, each as a locator carrying only the address; the
  // ports are left for DDS to fill.
  for (const Ipv4& ip : d.initial_peers) {
    rtps::Locator_t peer;
    rtps::IPLocator::setIPv4(peer, ip[0], ip[1], ip[2], ip[3]);
    builtin.initialPeersList.push_back(peer);
  }
  // 0 leaves the participant allocation at its default. 1, used for range off, fixes the table at
  // a single participant.
  if (d.max_participants)
    q.allocation().participants = fr::ResourceLimitedContainerConfig::fixed_size_configuration(d.max_participants);
}

class ParticipantEvents : public fd::DomainParticipantListener {
 public:
  // Added, changed and removed writers all arrive here; a removal is told apart by its status.
  void on_publisher_discovery(fd::DomainParticipant*, rtps::WriterDiscoveryInfo&& info) override {
    const auto& q = info.info.m_qos;
    update(info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), false,
           info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER,
           announced(q.m_reliability, q.m_durability, q.m_deadline, q.m_lifespan, q.m_liveliness, q.m_userData));
  }
  void on_subscriber_discovery(fd::DomainParticipant*, rtps::ReaderDiscoveryInfo&& info) override {
    const auto& q = info.info.m_qos;
    update(info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), true,
           info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER,
           announced(q.m_reliability, q.m_durability, q.m_deadline, q.m_lifespan, q.m_liveliness, q.m_userData));
  }

  // The copy is made under the lock, so callers get a consistent list in GUID order.
  std::vector<DiscoveredEndpoint> snapshot() const {
    std::lock_guard lock(mu_);
    std::vector<DiscoveredEndpoint> out;
    out.reserve(endpoints_.size());
    for (const auto& [_, e] : endpoints_) out.push_back(e);
    return out;
  }

 private:
  struct Announced {
    AnnouncedQos qos;
    std::string user_data;
  };
  static DdsDuration duration(const fr::Duration_t& d) {
    // An infinite duration maps to kInfiniteDuration, so callers do not need Fast DDS's encoding
    // of infinity.
    return d == fr::c_TimeInfinite ? kInfiniteDuration : DdsDuration{d.seconds, d.fraction()};
  }
  static Announced announced(const fd::ReliabilityQosPolicy& rel, const fd::DurabilityQosPolicy& dur,
                             const fd::DeadlineQosPolicy& deadline, const fd::LifespanQosPolicy& lifespan,
                             const fd::LivelinessQosPolicy& liveliness, const fd::UserDataQosPolicy& user) {
    Announced a;
    a.qos.reliable = rel.kind == fd::RELIABLE_RELIABILITY_QOS;
    switch (dur.kind) {
      case fd::TRANSIENT_LOCAL_DURABILITY_QOS: a.qos.durability = DurabilityKind::transient_local; break;
      case fd::TRANSIENT_DURABILITY_QOS: a.qos.durability = DurabilityKind::transient; break;
      case fd::PERSISTENT_DURABILITY_QOS: a.qos.durability = DurabilityKind::persistent; break;
      // Any other durability kind is reported as volatile.
      default: a.qos.durability = DurabilityKind::volatile_;
    }
    a.qos.deadline = duration(deadline.period);
    a.qos.lifespan = duration(lifespan.duration);
    // Anything that is not one of the two manual kinds is reported as automatic.
    a.qos.liveliness = liveliness.kind == fd::MANUAL_BY_TOPIC_LIVELINESS_QOS ? LivelinessKind::manual_by_topic
                       : liveliness.kind == fd::MANUAL_BY_PARTICIPANT_LIVELINESS_QOS
                           ? LivelinessKind::manual_by_participant
                           : LivelinessKind::automatic;
    a.qos.liveliness_lease = duration(liveliness.lease_duration);
    a.user_data.assign(user.data_vec().begin(), user.data_vec().end());
    return a;
  }

  void update(const rtps::GUID_t& guid, std::string topic, std::string type, bool reader, bool removed,
              Announced announced) {
    Guid g = to_guid(guid);
    std::lock_guard lock(mu_);
    // A removal erases the entry whatever it held. Any other announcement overwrites the whole
    // record, so the latest one wins.
    if (removed) {
      endpoints_.erase(g);
      return;
    }
    DiscoveredEndpoint e;
    e.topic_name = std::move(topic);
    e.type_name = std::move(type);
    e.is_reader = reader;
    e.endpoint = g;
    // The endpoint's 12-byte prefix is kept and the last four bytes are set to a fixed value, so
    // every endpoint sharing a prefix yields the same participant GUID.
    e.participant = g;
    e.participant[12] = 0;
    e.participant[13] = 0;
    e.participant[14] = 1;
    e.participant[15] = 0xc1;
    e.user_data = std::move(announced.user_data);
    e.qos = announced.qos;
    endpoints_[g] = std::move(e);
  }

  mutable std::mutex mu_;
  std::map<Guid, DiscoveredEndpoint> endpoints_;
};

// The history of the participant's own writers and readers, by GUID (not announced in discovery).
class LocalHistories {
 public:
  void add(const Guid& g, HistoryPolicy h) {
    std::lock_guard lock(mu_);
    map_[g] = h;
  }
  void remove(const Guid& g) {
    std::lock_guard lock(mu_);
    map_.erase(g);
  }
  void fill(std::vector<DiscoveredEndpoint>& endpoints) const {
    std::lock_guard lock(mu_);
    // Only endpoints whose GUID was added here get a history; all others keep DiscoveredEndpoint's
    // default.
    for (auto& e : endpoints)
      if (auto it = map_.find(e.endpoint); it != map_.end()) e.history = it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<Guid, HistoryPolicy> map_;
};

// Keep all reports depth 0. Keep last raises the depth to at least 1, as apply does.
HistoryPolicy history_of(const DdsPolicies& p) { return HistoryPolicy{p.keep_all, p.keep_all ? 0 : std::max(p.depth, 1)}; }

// ---- entities ----

class FastParticipant;

class FastTopic final : public Topic {
 public:
  // Holding the participant keeps it alive for as long as the topic. The destructor deletes the
  // DDS topic through the participant, under its topic lock.
  FastTopic(std::shared_ptr<FastParticipant> owner, fd::Topic* t, std::string name, std::string type)
      : owner_(std::move(owner)), topic_(t), name_(std::move(name)), type_(std::move(type)) {}
  ~FastTopic() override;
  const std::string& name() const override { return name_; }
  const std::string& type_name() const override { return type_; }
  fd::Topic* get() const { return topic_; }

 private:
  std::shared_ptr<FastParticipant> owner_;
  fd::Topic* topic_;
  std::string name_;
  std::string type_;
};

class FastWriter final : public Writer {
 public:
  // A writer whose creation failed has no writer_ and skips all cleanup. The history and pacer
  // entries are removed before the DDS writer is deleted, while its GUID can still be read.
  ~FastWriter() override {
    if (!writer_) return;
    histories_->remove(to_guid(writer_->guid()));
    if (pacer_) pacer_->remove(entity_of(writer_->guid()));
    publisher_->delete_datawriter(writer_);
  }
  std::optional<SampleIdentity> write(std::span<const uint8_t> payload,
                                      const std::optional<SampleIdentity>& related) override {
    // The bytes from RawSer::to_bytes become the body; serialize adds the header in front of them.
    OutSample sample{RawSer::to_bytes(payload)};
    return send(sample, related);
  }
  std::optional<SampleIdentity> write_with(size_t size, const Fill& fill,
                                           const std::optional<SampleIdentity>& related) override {
    OutSample sample{{}, &fill, size};
    return send(sample, related);
  }
  std::vector<QosEvent> poll_events() override { return events_.queue.drain(); }
  Guid guid() const override { return to_guid(writer_->guid()); }
  bool wait_matched(const Guid& reader, std::chrono::steady_clock::time_point until) override {
    return events_.wait_matched(reader, until);
  }

  std::optional<SampleIdentity> send(OutSample& sample, const std::optional<SampleIdentity>& related) {
    if (sample.length() > UINT32_MAX) return std::nullopt;  // beyond what a DDS payload can carry
    rtps::WriteParams wp;  // fresh each time: write overwrites its related identity
    if (related) wp.related_sample_identity(from_identity(*related));
    if (!writer_->write(&sample, wp)) return std::nullopt;
    // wp now carries the identity assigned to this sample, which is returned so that replies can
    // relate to it.
    return to_identity(wp.sample_identity());
  }

  // Keeps the FastPublisher, and through it the participant, alive for as long as the writer.
  std::shared_ptr<void> owner_;  // the FastPublisher
  std::shared_ptr<FastTopic> topic_;
  fd::Publisher* publisher_ = nullptr;
  fd::DataWriter* writer_ = nullptr;
  WriterEvents events_;
  std::shared_ptr<LocalHistories> histories_;
  std::shared_ptr<FragmentPacer> pacer_;
};

class FastReader final : public Reader {
 public:
  ~FastReader() override {
    // The history entry is removed before the DDS reader is deleted, while its GUID can still be
    // read.
    if (reader_) {
      histories_->remove(to_guid(reader_->guid()));
      subscriber_->delete_datareader(reader_);
    }
    // Waits watching this reader learn that it is gone.
    if (events_.signal) events_.signal->notify();
  }
  std::optional<TakenSample> take() override {
    InSample sample;
    fd::SampleInfo info;
    if (!take_next(sample, info)) return std::nullopt;
    TakenSample out;
    // A sample without valid data, such as an instance state change, gets no payload. Its
    // identities are filled in either way.
    if (info.valid_data) out.payload = std::make_shared<const std::vector<uint8_t>>(std::move(sample.payload));
    out.identity = to_identity(info.sample_identity);
    out.related = to_identity(info.related_sample_identity);
    return out;
  }
  std::optional<SinkTaken> take_into(const Sink& sink) override {
    InSample sample;
    sample.sink = &sink;
    fd::SampleInfo info;
    if (!take_next(sample, info)) return std::nullopt;
    return SinkTaken{info.valid_data, to_identity(info.sample_identity), to_identity(info.related_sample_identity)};
  }
  // Asks the reader (under its lock, which its receive thread holds while it delivers) only when a
  // sample was announced since the reader was last seen empty. A reader without a signal announces
  // nothing, so it is always asked.
  bool has_unread() const override {
    const uint64_t seen = arrivals();
    // For example, with arrivals at 5 and the reader last found empty at 5, this returns false
    // without touching the reader's lock. A new arrival makes the count 6, and the reader is asked
    // again.
    if (events_.signal && seen == empty_at_.load(std::memory_order_relaxed)) return false;
    if (reader_->get_unread_count(false) > 0) return true;
    // Stores the count read before the query. An arrival during the query makes arrivals larger
    // than the stored value, so the next call asks the reader again.
    empty_at_.store(seen, std::memory_order_relaxed);
    return false;
  }
  uint64_t arrivals() const override { return events_.arrivals.load(std::memory_order_acquire); }
  std::vector<QosEvent> poll_events() override { return events_.queue.drain(); }
  Guid guid() const override { return to_guid(reader_->guid()); }

  std::shared_ptr<void> owner_;  // the FastSubscriber
  std::shared_ptr<FastTopic> topic_;
  fd::Subscriber* subscriber_ = nullptr;
  fd::DataReader* reader_ = nullptr;
  ReaderEvents events_;
  std::shared_ptr<LocalHistories> histories_;

 private:
  // The next valid sample, skipping malformed ones; false when the reader had none.
  bool take_next(InSample& sample, fd::SampleInfo& info) {
    // Read before taking, as in has_unread. An arrival during the loop leaves the stored count
    // behind arrivals, so the next check is not skipped.
    const uint64_t seen = arrivals();
    do {
      // Reset on each round because the same InSample is reused. A sample without valid data ends
      // the loop even if it is marked malformed.
      sample.malformed = false;
      if (reader_->take_next_sample(&sample, &info) != ReturnCode_t::RETCODE_OK) {
        empty_at_.store(seen, std::memory_order_relaxed);
        return false;
      }
    } while (info.valid_data && sample.malformed);
    return true;
  }

  // The arrival count at which the reader was last found empty (none yet: never).
  mutable std::atomic<uint64_t> empty_at_{UINT64_MAX};
};

class FastParticipant final : public Participant, public std::enable_shared_from_this<FastParticipant> {
 public:
  ~FastParticipant() override {
    if (dp_) {
      // Any publishers, subscribers and topics still present are removed before the participant
      // itself is deleted.
      dp_->delete_contained_entities();
      fd::DomainParticipantFactory::get_instance()->delete_participant(dp_);
    }
  }

  static std::expected<std::shared_ptr<FastParticipant>, std::string> open(uint32_t domain,
                                                                            const ParticipantDiscovery& discovery) {
    static std::once_flag quiet;
    // Fast DDS log consumers are cleared once per process, which silences its log output for every
    // participant.
    std::call_once(quiet, [] { fd::Log::ClearConsumers(); });
    auto* factory = fd::DomainParticipantFactory::get_instance();
    fd::DomainParticipantQos q = factory->get_default_participant_qos();
    // The built-in transports are turned off. The only transport is the chaining UDPv4 one below,
    // so every outgoing datagram passes through OpenedChannelsTransport.
    q.transport().use_builtin_transports = false;
    q.transport().user_transports.clear();
    auto udp = udp_descriptor();
    // Only a nonzero range overrides the UDP transport's default; participant_discovery sets 32
    // for localhost.
    if (discovery.max_initial_peers_range) udp->maxInitialPeersRange = discovery.max_initial_peers_range;
    auto pacer = std::make_shared<FragmentPacer>();
    q.transport().user_transports.push_back(std::make_shared<OpenedChannelsDescriptor>(udp, pacer));
    apply_discovery(discovery, q);
    static constexpr std::string_view kEnclave = "enclave=/;";
    // The participant's USER_DATA carries the fixed enclave text.
    q.user_data().data_vec(std::vector<rtps::octet>(kEnclave.begin(), kEnclave.end()));
    // Fast DDS ends the process (exit) when a port number of the domain does not fit in 16 bits.
    const auto& port = q.wire_protocol().port;
    // With the RTPS default port parameters (base 7400, gain 250, largest offset 11), domain 232
    // needs 7400 + 58000 + 11 = 65411 and passes, while domain 233 needs 65661 and is refused.
    uint64_t highest = uint64_t{port.portBase} + uint64_t{port.domainIDGain} * domain +
                       std::max({port.offsetd0, port.offsetd1, port.offsetd2, port.offsetd3});
    if (highest > 65535)
      return std::unexpected("domain " + std::to_string(domain) + " needs port numbers above 65535");
    // The object is allocated before the DDS participant exists, so events_ already has its final
    // address when it is handed over as the listener.
    auto p = std::make_shared<FastParticipant>();
    p->domain_ = domain;
    p->pacer_ = std::move(pacer);
    p->dp_ = factory->create_participant(static_cast<fd::DomainId_t>(domain), q, &p->events_,
                                         fd::StatusMask::none());
    if (!p->dp_) return std::unexpected(std::string("the DDS implementation refused domain ") + std::to_string(domain));
    return p;
  }

  Guid guid() const override { return to_guid(dp_->guid()); }
  uint32_t domain() const override { return domain_; }

  std::expected<std::shared_ptr<Topic>, std::string> create_topic(std::string_view name, std::string_view type_name,
                                                                  const DdsPolicies& policies) override {
    std::string n(name), t(type_name);
    std::lock_guard lock(topic_mu_);
    // Each DDS type is registered once per participant; later topics of the same type reuse the
    // registration.
    if (dp_->find_type(t).empty()) {
      if (dp_->register_type(fd::TypeSupport(new RawType(t))) != ReturnCode_t::RETCODE_OK)
        return std::unexpected("cannot register type " + t);
    }
    fd::Topic* topic = nullptr;
    // A topic that already exists is found instead of created, and its QoS is not changed to the
    // new policies.
    if (dp_->lookup_topicdescription(n) == nullptr) {
      fd::TopicQos tq = dp_->get_default_topic_qos();
      apply(policies, tq);
      topic = dp_->create_topic(n, t, tq);
      if (!topic) return std::unexpected("cannot create topic " + n);
    } else {
      // A zero timeout returns at once. The found topic is released with delete_topic on a type
      // mismatch below, and otherwise by FastTopic's destructor, just like a created one.
      topic = dp_->find_topic(n, fr::Duration_t(0, 0));
      if (!topic) return std::unexpected("cannot find topic " + n);
      if (topic->get_type_name() != t) {
        std::string have = topic->get_type_name();
        dp_->delete_topic(topic);
        return std::unexpected("topic " + n + " exists with type " + have);
      }
    }
    // shared_from_this requires the participant to be owned by a shared_ptr, which open
    // guarantees.
    return std::make_shared<FastTopic>(shared_from_this(), topic, std::move(n), std::move(t));
  }

  std::expected<std::shared_ptr<Publisher>, std::string> create_publisher(const DdsPolicies& policies) override;
  std::expected<std::shared_ptr<Subscriber>, std::string> create_subscriber(const DdsPolicies& policies) override;

  std::vector<DiscoveredEndpoint> discovered_endpoints() const override {
    auto out = events_.snapshot();
    // Local histories are merged in after the snapshot, outside the events lock.
    histories_->fill(out);
    return out;
  }

  void announce_type_hash(std::string_view dds_type, std::string hash) override {
    std::lock_guard lock(topic_mu_);
    // A later hash for the same type replaces the earlier one. Only writers and readers created
    // afterwards carry it.
    hashes_.insert_or_assign(std::string(dds_type), std::move(hash));
  }

  // The USER_DATA of a new writer or reader of this DDS type.
  std::vector<rtps::octet> endpoint_user_data_of(const std::string& dds_type) {
    std::string text;
    {
      std::lock_guard lock(topic_mu_);
      auto it = hashes_.find(dds_type);
      // Falls back to known_type_hash when no hash was announced for the type.
      text = endpoint_user_data(it != hashes_.end() ? std::string_view(it->second) : known_type_hash(dds_type));
    }
    return std::vector<rtps::octet>(text.begin(), text.end());
  }

  void delete_topic(fd::Topic* t) {
    // Topic creation and deletion share topic_mu_, so a FastTopic being destroyed cannot
    // interleave with create_topic's lookup.
    std::lock_guard lock(topic_mu_);
    dp_->delete_topic(t);
  }

  fd::DomainParticipant* dp_ = nullptr;
  std::shared_ptr<LocalHistories> histories_ = std::make_shared<LocalHistories>();
  // The same pacer is given to the transport in open, and writers of paced publishers register
  // with it.
  std::shared_ptr<FragmentPacer> pacer_;

 private:
  ParticipantEvents events_;
  uint32_t domain_ = 0;
  std::mutex topic_mu_;
  std::map<std::string, std::string, std::less<>> hashes_;  // DDS type name -> announced type hash
};

// Defined out of line because it needs the complete FastParticipant.
FastTopic::~FastTopic() { owner_->delete_topic(topic_); }

class FastPublisher final : public Publisher, public std::enable_shared_from_this<FastPublisher> {
 public:
  // Each writer holds a shared_ptr to its publisher, so the DDS publisher is deleted only after
  // all of its writers.
  ~FastPublisher() override { owner_->dp_->delete_publisher(pub_); }
  std::expected<std::shared_ptr<Writer>, std::string> create_writer(std::shared_ptr<Topic> topic) override {
    // Only topics made by a FastParticipant are accepted; any other Topic fails with "foreign
    // topic".
    auto t = std::dynamic_pointer_cast<FastTopic>(topic);
    if (!t) return std::unexpected(std::string("foreign topic"));
    auto w = std::make_shared<FastWriter>();
    w->owner_ = shared_from_this();
    w->topic_ = t;
    w->publisher_ = pub_;
    fd::DataWriterQos wq = pub_->get_default_datawriter_qos();
    // Each writer's USER_DATA carries its type's hash text. The rest of its QoS is the publisher
    // default set in create_publisher.
    wq.user_data().data_vec(owner_->endpoint_user_data_of(t->type_name()));
    // The listener is registered at creation, so match events reach events_ from the start. w
    // lives on the heap, so &w->events_ stays valid.
    w->writer_ = pub_->create_datawriter(t->get(), wq, &w->events_, writer_mask());
    // On failure w is dropped; its destructor finds no writer_ and cleans up nothing.
    if (!w->writer_) return std::unexpected("cannot create a writer on " + t->name());
    w->histories_ = owner_->histories_;
    w->histories_->add(to_guid(w->writer_->guid()), history_);
    // Only writers of best-effort publishers are registered with the participant's pacer, and they
    // are removed from it in ~FastWriter.
    if (paced_) {
      w->pacer_ = owner_->pacer_;
      w->pacer_->add(entity_of(w->writer_->guid()));
    }
    return w;
  }

  std::shared_ptr<FastParticipant> owner_;
  fd::Publisher* pub_ = nullptr;
  HistoryPolicy history_;
  bool paced_ = false;  // best effort: fragments go through the participant's pacer
};

class FastSubscriber final : public Subscriber, public std::enable_shared_from_this<FastSubscriber> {
 public:
  ~FastSubscriber() override { owner_->dp_->delete_subscriber(sub_); }
  std::expected<std::shared_ptr<Reader>, std::string> create_reader(std::shared_ptr<Topic> topic,
                                                                    std::shared_ptr<DataSignal> signal) override {
    auto t = std::dynamic_pointer_cast<FastTopic>(topic);
    if (!t) return std::unexpected(std::string("foreign topic"));
    auto r = std::make_shared<FastReader>();
    r->owner_ = shared_from_this();
    r->topic_ = t;
    r->subscriber_ = sub_;
    // A reader without a signal does not request data_available.
    bool data = signal != nullptr;
    r->events_.signal = std::move(signal);
    fd::DataReaderQos rq = sub_->get_default_datareader_qos();
    rq.user_data().data_vec(owner_->endpoint_user_data_of(t->type_name()));
    r->reader_ = sub_->create_datareader(t->get(), rq, &r->events_, reader_mask(data));
    if (!r->reader_) return std::unexpected("cannot create a reader on " + t->name());
    r->histories_ = owner_->histories_;
    // Registers the history under the reader's GUID, so discovered_endpoints can report it.
    r->histories_->add(to_guid(r->reader_->guid()), history_);
    return r;
  }

  std::shared_ptr<FastParticipant> owner_;
  fd::Subscriber* sub_ = nullptr;
  HistoryPolicy history_;
};

std::expected<std::shared_ptr<Publisher>, std::string> FastParticipant::create_publisher(const DdsPolicies& policies) {
  fd::Publisher* pub = dp_->create_publisher(dp_->get_default_publisher_qos());
  if (!pub) return std::unexpected(std::string("cannot create a publisher"));
  // The policies become the publisher's default writer QoS, so every writer it creates gets them.
  fd::DataWriterQos wq = pub->get_default_datawriter_qos();
  apply(policies, wq);
  // A paced sample of many MiB takes longer than the usual 100 ms to leave; past this time Fast DDS
  // gives up on its remaining fragments when the participant's send lock is busy.
  if (!policies.reliable) wq.reliability().max_blocking_time = fr::Duration_t(60, 0);
  // The QoS is validated here. If it is inconsistent, the new DDS publisher is deleted before
  // returning the error.
  if (pub->set_default_datawriter_qos(wq) != ReturnCode_t::RETCODE_OK) {
    dp_->delete_publisher(pub);
    return std::unexpected(std::string("inconsistent writer policies"));
  }
  auto p = std::make_shared<FastPublisher>();
  p->owner_ = shared_from_this();
  p->pub_ = pub;
  p->history_ = history_of(policies);
  p->paced_ = !policies.reliable;
  return p;
}

std::expected<std::shared_ptr<Subscriber>, std::string> FastParticipant::create_subscriber(
    const DdsPolicies& policies) {
  fd::Subscriber* sub = dp_->create_subscriber(dp_->get_default_subscriber_qos());
  if (!sub) return std::unexpected(std::string("cannot create a subscriber"));
  // The policies become the subscriber's default reader QoS; as with publishers, an inconsistent
  // QoS deletes the new subscriber.
  fd::DataReaderQos rq = sub->get_default_datareader_qos();
  apply(policies, rq);
  if (sub->set_default_datareader_qos(rq) != ReturnCode_t::RETCODE_OK) {
    dp_->delete_subscriber(sub);
    return std::unexpected(std::string("inconsistent reader policies"));
  }
  auto s = std::make_shared<FastSubscriber>();
  s->owner_ = shared_from_this();
  s->sub_ = sub;
  // The same history that apply produced, later registered for every reader of this subscriber.
  s->history_ = history_of(policies);
  return s;
}

}  // namespace

std::expected<std::shared_ptr<Participant>, std::string> create_participant(uint32_t domain,
                                                                            const ParticipantDiscovery& discovery) {
  auto p = FastParticipant::open(domain, discovery);
  if (!p) return std::unexpected(p.error());
  // The FastParticipant is handed out only through the Participant interface.
  return std::shared_ptr<Participant>(std::move(*p));
}

}  // namespace vlm::ros
