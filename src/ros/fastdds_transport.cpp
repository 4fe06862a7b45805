// The transport interface over Fast DDS 2.9. The only file that includes Fast DDS headers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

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
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastrtps/rtps/common/WriteParams.h>

#include "ros/transport.hpp"

namespace vlm::ros {

namespace {

namespace fd = eprosima::fastdds::dds;
namespace fr = eprosima::fastrtps;
namespace rtps = eprosima::fastrtps::rtps;

// ---- conversions ----

Guid to_guid(const rtps::GUID_t& g) {
  Guid out{};
  std::memcpy(out.data(), g.guidPrefix.value, 12);
  std::memcpy(out.data() + 12, g.entityId.value, 4);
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
  out.sequence = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(s.sequence_number().high)) << 32) |
                                      s.sequence_number().low);
  return out;
}

rtps::SampleIdentity from_identity(const SampleIdentity& s) {
  rtps::SampleIdentity out;
  out.writer_guid(from_guid(s.writer));
  auto u = static_cast<uint64_t>(s.sequence);
  out.sequence_number(rtps::SequenceNumber_t(static_cast<int32_t>(static_cast<uint32_t>(u >> 32)),
                                             static_cast<uint32_t>(u)));
  return out;
}

fr::Duration_t to_duration(const DdsDuration& d) {
  fr::Duration_t out;
  out.seconds = d.seconds;
  out.fraction(d.fraction);
  return out;
}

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
    q.history().depth = std::max(p.depth, 1);
  }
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
      auto ns = static_cast<uint64_t>(lease.seconds) * 1000000000ull + lease.nanosec;
      uint64_t half = std::max<uint64_t>(ns / 2, 1);
      q.liveliness().announcement_period =
          fr::Duration_t(static_cast<int32_t>(half / 1000000000ull), static_cast<uint32_t>(half % 1000000000ull));
    }
  }
}

// ---- the raw no-key type ----

// What a writer hands to RawType::serialize: a body to copy behind the CDR_LE header, or a
// complete message of `size` bytes that `fill` writes into the payload itself.
struct OutSample {
  std::span<const uint8_t> body;
  const Writer::Fill* fill = nullptr;
  size_t size = 0;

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
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void* data, rtps::SerializedPayload_t* p) override {
    const auto* out = static_cast<OutSample*>(data);
    if (p->max_size < out->length()) return false;
    if (out->fill) {
      if (!(*out->fill)({p->data, out->size}) || out->size < 4 || p->data[0] != 0 || p->data[1] != 1) return false;
      p->length = static_cast<uint32_t>(out->size);
      p->encapsulation = CDR_LE;
      return true;
    }
    const auto& body = out->body;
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
    auto* in = static_cast<InSample*>(data);
    // Accepted and marked rather than refused, so that the reader drops it and goes on to the
    // next sample instead of reporting no data.
    in->malformed = p->length < 4 || p->data[0] != 0 || (p->data[1] != 0 && p->data[1] != 1);
    if (in->malformed) return true;
    if (in->sink) {
      (*in->sink)({p->data, p->length});
      return true;
    }
    in->payload = RawDe::from_body(p->data[1], {p->data + 4, p->length - 4u});
    return true;
  }

  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    size_t n = static_cast<OutSample*>(data)->length();
    return [n] { return static_cast<uint32_t>(n); };
  }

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
    if (q_.size() >= kCap) q_.pop_front();
    q_.push_back(e);
  }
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

int32_t as_i32(uint32_t v) { return static_cast<int32_t>(std::min<uint32_t>(v, 0x7FFFFFFF)); }

class WriterEvents : public fd::DataWriterListener {
 public:
  EventQueue queue;
  void on_publication_matched(fd::DataWriter*, const fd::PublicationMatchedStatus& s) override {
    auto e = event(QosEvent::Kind::publication_matched);
    e.current = s.current_count;
    queue.push(e);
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
};

class ReaderEvents : public fd::DataReaderListener {
 public:
  EventQueue queue;
  std::shared_ptr<DataSignal> signal;
  void on_data_available(fd::DataReader*) override {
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
  if (data) m << fd::StatusMask::data_available();
  return m;
}

// ---- discovery ----

class ParticipantEvents : public fd::DomainParticipantListener {
 public:
  void on_publisher_discovery(fd::DomainParticipant*, rtps::WriterDiscoveryInfo&& info) override {
    update(info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), false,
           info.status == rtps::WriterDiscoveryInfo::REMOVED_WRITER);
  }
  void on_subscriber_discovery(fd::DomainParticipant*, rtps::ReaderDiscoveryInfo&& info) override {
    update(info.info.guid(), info.info.topicName().to_string(), info.info.typeName().to_string(), true,
           info.status == rtps::ReaderDiscoveryInfo::REMOVED_READER);
  }

  std::vector<DiscoveredEndpoint> snapshot() const {
    std::lock_guard lock(mu_);
    std::vector<DiscoveredEndpoint> out;
    out.reserve(endpoints_.size());
    for (const auto& [_, e] : endpoints_) out.push_back(e);
    return out;
  }

 private:
  void update(const rtps::GUID_t& guid, std::string topic, std::string type, bool reader, bool removed) {
    Guid g = to_guid(guid);
    std::lock_guard lock(mu_);
    if (removed) {
      endpoints_.erase(g);
      return;
    }
    DiscoveredEndpoint e;
    e.topic_name = std::move(topic);
    e.type_name = std::move(type);
    e.is_reader = reader;
    e.endpoint = g;
    e.participant = g;
    e.participant[12] = 0;
    e.participant[13] = 0;
    e.participant[14] = 1;
    e.participant[15] = 0xc1;
    endpoints_[g] = std::move(e);
  }

  mutable std::mutex mu_;
  std::map<Guid, DiscoveredEndpoint> endpoints_;
};

// ---- entities ----

class FastParticipant;

class FastTopic final : public Topic {
 public:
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
  ~FastWriter() override {
    if (writer_) publisher_->delete_datawriter(writer_);
  }
  std::optional<SampleIdentity> write(std::span<const uint8_t> payload,
                                      const std::optional<SampleIdentity>& related) override {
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

  std::optional<SampleIdentity> send(OutSample& sample, const std::optional<SampleIdentity>& related) {
    if (sample.length() > UINT32_MAX) return std::nullopt;  // beyond what a DDS payload can carry
    rtps::WriteParams wp;  // fresh each time: write overwrites its related identity
    if (related) wp.related_sample_identity(from_identity(*related));
    if (!writer_->write(&sample, wp)) return std::nullopt;
    return to_identity(wp.sample_identity());
  }

  std::shared_ptr<void> owner_;  // the FastPublisher
  std::shared_ptr<FastTopic> topic_;
  fd::Publisher* publisher_ = nullptr;
  fd::DataWriter* writer_ = nullptr;
  WriterEvents events_;
};

class FastReader final : public Reader {
 public:
  ~FastReader() override {
    if (reader_) subscriber_->delete_datareader(reader_);
  }
  std::optional<TakenSample> take() override {
    InSample sample;
    fd::SampleInfo info;
    do {
      sample.malformed = false;
      if (reader_->take_next_sample(&sample, &info) != ReturnCode_t::RETCODE_OK) return std::nullopt;
    } while (info.valid_data && sample.malformed);
    TakenSample out;
    if (info.valid_data) out.payload = std::make_shared<const std::vector<uint8_t>>(std::move(sample.payload));
    out.identity = to_identity(info.sample_identity);
    out.related = to_identity(info.related_sample_identity);
    return out;
  }
  std::optional<SinkTaken> take_into(const Sink& sink) override {
    InSample sample;
    sample.sink = &sink;
    fd::SampleInfo info;
    do {
      sample.malformed = false;
      if (reader_->take_next_sample(&sample, &info) != ReturnCode_t::RETCODE_OK) return std::nullopt;
    } while (info.valid_data && sample.malformed);
    return SinkTaken{info.valid_data, to_identity(info.sample_identity), to_identity(info.related_sample_identity)};
  }
  std::vector<QosEvent> poll_events() override { return events_.queue.drain(); }
  Guid guid() const override { return to_guid(reader_->guid()); }

  std::shared_ptr<void> owner_;  // the FastSubscriber
  std::shared_ptr<FastTopic> topic_;
  fd::Subscriber* subscriber_ = nullptr;
  fd::DataReader* reader_ = nullptr;
  ReaderEvents events_;
};

class FastParticipant final : public Participant, public std::enable_shared_from_this<FastParticipant> {
 public:
  ~FastParticipant() override {
    if (dp_) {
      dp_->delete_contained_entities();
      fd::DomainParticipantFactory::get_instance()->delete_participant(dp_);
    }
  }

  static std::expected<std::shared_ptr<FastParticipant>, std::string> open(uint32_t domain) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { fd::Log::ClearConsumers(); });
    auto* factory = fd::DomainParticipantFactory::get_instance();
    fd::DomainParticipantQos q = factory->get_default_participant_qos();
    q.transport().use_builtin_transports = false;
    q.transport().user_transports.clear();
    q.transport().user_transports.push_back(std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>());
    // Fast DDS ends the process (exit) when a port number of the domain does not fit in 16 bits.
    const auto& port = q.wire_protocol().port;
    uint64_t highest = uint64_t{port.portBase} + uint64_t{port.domainIDGain} * domain +
                       std::max({port.offsetd0, port.offsetd1, port.offsetd2, port.offsetd3});
    if (highest > 65535)
      return std::unexpected("domain " + std::to_string(domain) + " needs port numbers above 65535");
    auto p = std::make_shared<FastParticipant>();
    p->domain_ = domain;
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
    if (dp_->find_type(t).empty()) {
      if (dp_->register_type(fd::TypeSupport(new RawType(t))) != ReturnCode_t::RETCODE_OK)
        return std::unexpected("cannot register type " + t);
    }
    fd::Topic* topic = nullptr;
    if (dp_->lookup_topicdescription(n) == nullptr) {
      fd::TopicQos tq = dp_->get_default_topic_qos();
      apply(policies, tq);
      topic = dp_->create_topic(n, t, tq);
      if (!topic) return std::unexpected("cannot create topic " + n);
    } else {
      topic = dp_->find_topic(n, fr::Duration_t(0, 0));
      if (!topic) return std::unexpected("cannot find topic " + n);
      if (topic->get_type_name() != t) {
        std::string have = topic->get_type_name();
        dp_->delete_topic(topic);
        return std::unexpected("topic " + n + " exists with type " + have);
      }
    }
    return std::make_shared<FastTopic>(shared_from_this(), topic, std::move(n), std::move(t));
  }

  std::expected<std::shared_ptr<Publisher>, std::string> create_publisher(const DdsPolicies& policies) override;
  std::expected<std::shared_ptr<Subscriber>, std::string> create_subscriber(const DdsPolicies& policies) override;

  std::vector<DiscoveredEndpoint> discovered_endpoints() const override { return events_.snapshot(); }

  void delete_topic(fd::Topic* t) {
    std::lock_guard lock(topic_mu_);
    dp_->delete_topic(t);
  }

  fd::DomainParticipant* dp_ = nullptr;

 private:
  ParticipantEvents events_;
  uint32_t domain_ = 0;
  std::mutex topic_mu_;
};

FastTopic::~FastTopic() { owner_->delete_topic(topic_); }

class FastPublisher final : public Publisher, public std::enable_shared_from_this<FastPublisher> {
 public:
  ~FastPublisher() override { owner_->dp_->delete_publisher(pub_); }
  std::expected<std::shared_ptr<Writer>, std::string> create_writer(std::shared_ptr<Topic> topic) override {
    auto t = std::dynamic_pointer_cast<FastTopic>(topic);
    if (!t) return std::unexpected(std::string("foreign topic"));
    auto w = std::make_shared<FastWriter>();
    w->owner_ = shared_from_this();
    w->topic_ = t;
    w->publisher_ = pub_;
    w->writer_ = pub_->create_datawriter(t->get(), fd::DATAWRITER_QOS_DEFAULT, &w->events_, writer_mask());
    if (!w->writer_) return std::unexpected("cannot create a writer on " + t->name());
    return w;
  }

  std::shared_ptr<FastParticipant> owner_;
  fd::Publisher* pub_ = nullptr;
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
    bool data = signal != nullptr;
    r->events_.signal = std::move(signal);
    r->reader_ = sub_->create_datareader(t->get(), fd::DATAREADER_QOS_DEFAULT, &r->events_, reader_mask(data));
    if (!r->reader_) return std::unexpected("cannot create a reader on " + t->name());
    return r;
  }

  std::shared_ptr<FastParticipant> owner_;
  fd::Subscriber* sub_ = nullptr;
};

std::expected<std::shared_ptr<Publisher>, std::string> FastParticipant::create_publisher(const DdsPolicies& policies) {
  fd::Publisher* pub = dp_->create_publisher(dp_->get_default_publisher_qos());
  if (!pub) return std::unexpected(std::string("cannot create a publisher"));
  fd::DataWriterQos wq = pub->get_default_datawriter_qos();
  apply(policies, wq);
  if (pub->set_default_datawriter_qos(wq) != ReturnCode_t::RETCODE_OK) {
    dp_->delete_publisher(pub);
    return std::unexpected(std::string("inconsistent writer policies"));
  }
  auto p = std::make_shared<FastPublisher>();
  p->owner_ = shared_from_this();
  p->pub_ = pub;
  return p;
}

std::expected<std::shared_ptr<Subscriber>, std::string> FastParticipant::create_subscriber(
    const DdsPolicies& policies) {
  fd::Subscriber* sub = dp_->create_subscriber(dp_->get_default_subscriber_qos());
  if (!sub) return std::unexpected(std::string("cannot create a subscriber"));
  fd::DataReaderQos rq = sub->get_default_datareader_qos();
  apply(policies, rq);
  if (sub->set_default_datareader_qos(rq) != ReturnCode_t::RETCODE_OK) {
    dp_->delete_subscriber(sub);
    return std::unexpected(std::string("inconsistent reader policies"));
  }
  auto s = std::make_shared<FastSubscriber>();
  s->owner_ = shared_from_this();
  s->sub_ = sub;
  return s;
}

}  // namespace

std::expected<std::shared_ptr<Participant>, std::string> create_participant(uint32_t domain) {
  auto p = FastParticipant::open(domain);
  if (!p) return std::unexpected(p.error());
  return std::shared_ptr<Participant>(std::move(*p));
}

}  // namespace vlm::ros
