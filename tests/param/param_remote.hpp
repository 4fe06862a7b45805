// A remote parameter client in its own context, calling the six services the way a ROS 2 tool
// does (raw service clients, rcl_interfaces codecs), and a listener on /parameter_events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capi/context.hpp"
#include "common/eventually.hpp"
#include "msgs/codec.hpp"
#include "param/parameter.hpp"
#include "param/store.hpp"
#include "ros/client.hpp"
#include "ros/qos.hpp"
#include "ros/raw.hpp"
#include "velmora/velmora.h"

namespace vlm::test_param {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
namespace rcl = msgs::rcl_interfaces;

// Polls f through vlm::test::eventually until it returns true or the limit passes; the limit
// defaults to 10 seconds.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds limit = 10s) {
  return vlm::test::eventually(std::forward<F>(f), limit);
}

// Fetches a context's DDS handle through the C interface's handle table. The handle must name a
// live context, because the lookup result is dereferenced even after the expectation fails.
inline ros::Dds context_dds(uint64_t context) {
  auto ref = capi::lookup<capi::Context>(context);
  EXPECT_TRUE(ref.has_value());
  return (*ref)->value.dds;
}

// Sizes the sequence to names.size() and stores a ROS string copy of each name. If allocation
// fails, the sequence is left as it was and nothing is written.
inline void fill_names(RosString__Sequence& seq, const Strings& names) {
  if (!msgs::seq_alloc(seq, names.size())) return;
  for (size_t i = 0; i < names.size(); ++i) seq.data[i] = msgs::ros_string_alloc(names[i]);
}

// Like fill_names, but each slot is filled by Parameter::to_gen.
inline void fill_parameters(rcl_interfaces__Parameter__Sequence& seq, const std::vector<param::Parameter>& ps) {
  if (!msgs::seq_alloc(seq, ps.size())) return;
  for (size_t i = 0; i < ps.size(); ++i) ps[i].to_gen(seq.data[i]);
}

// Copies each ROS string into a std::string, keeping the order.
inline Strings texts(const RosString__Sequence& seq) {
  Strings out;
  for (const auto& s : msgs::items(seq)) out.emplace_back(msgs::str(s));
  return out;
}

// Creation is expected to succeed; a failure is reported with the service name and error text, and
// the result is still moved out.
inline ros::RawClient make_client(const ros::Dds& dds, const std::string& service, std::string_view rq,
                                  std::string_view rs) {
  auto c = ros::RawClient::create(dds, service, rq, rs);
  EXPECT_TRUE(c.has_value()) << service << ": " << c.error();
  return std::move(*c);
}

// Keeps one raw client per service. Each public call builds a generated request, encodes it, waits
// up to timeout_ for the reply, decodes it and converts it to plain test types. A missing or
// undecodable reply gives nullopt.
class RemoteParams {
 public:
  // node: the server's full name ("/" + the name it was created with).
  RemoteParams(const ros::Dds& dds, const std::string& node)
      : get_(client<rcl_interfaces__GetParameters_Request, rcl_interfaces__GetParameters_Response>(dds, node + "/get_parameters")),
        set_(client<rcl_interfaces__SetParameters_Request, rcl_interfaces__SetParameters_Response>(dds, node + "/set_parameters")),
        set_atomically_(client<rcl_interfaces__SetParametersAtomically_Request,
                               rcl_interfaces__SetParametersAtomically_Response>(dds, node + "/set_parameters_atomically")),
        types_(client<rcl_interfaces__GetParameterTypes_Request, rcl_interfaces__GetParameterTypes_Response>(
            dds, node + "/get_parameter_types")),
        describe_(client<rcl_interfaces__DescribeParameters_Request, rcl_interfaces__DescribeParameters_Response>(
            dds, node + "/describe_parameters")),
        list_(client<rcl_interfaces__ListParameters_Request, rcl_interfaces__ListParameters_Response>(
            dds, node + "/list_parameters")) {}

  // Waits for all six services to match, then until each one has answered a harmless request (empty
  // lists change nothing and publish no event): matching is not seen at once on both sides.
  bool wait_ready() {
    // Each client's server_is_ready comes before the &&, so all six are polled in every round even
    // after one reports not ready.
    const bool matched = eventually([&] {
      bool all = true;
      for (auto* c : {&get_, &set_, &set_atomically_, &types_, &describe_, &list_}) all = c->server_is_ready() && all;
      return all;
    });
    if (!matched) return false;
    // The timeout is shortened to 500 ms so that a lost warm-up request costs only half a second
    // of the 10-second limit. The caller's value is restored afterwards.
    const auto saved = timeout_;
    timeout_ = 500ms;
    const bool answered = eventually([&] {
      // && stops at the first service that does not answer, so a round tries later services only
      // when earlier ones replied.
      return get({}) && set({}) && set_atomically({}) && types({}) && describe({}) && list({}, 0);
    });
    timeout_ = saved;
    return answered;
  }

  // Returns one value per requested name, in request order, each converted by
  // ParameterValue::from_gen.
  std::optional<std::vector<param::ParameterValue>> get(const Strings& names) {
    rcl::GetParameters_Request rq;
    fill_names(rq->names, names);
    auto rs = call<rcl::GetParameters_Response>(get_, rq.encode());
    if (!rs) return std::nullopt;
    std::vector<param::ParameterValue> out;
    for (const auto& v : msgs::items((*rs)->values)) out.push_back(param::ParameterValue::from_gen(v));
    return out;
  }
  // Gives nullopt when there is no reply or the reply does not hold exactly one value.
  std::optional<param::ParameterValue> get1(const std::string& name) {
    auto r = get({name});
    if (!r || r->size() != 1) return std::nullopt;
    return (*r)[0];
  }

  // The results as (successful, reason) pairs.
  std::optional<std::vector<std::pair<bool, std::string>>> set(const std::vector<param::Parameter>& ps) {
    rcl::SetParameters_Request rq;
    fill_parameters(rq->parameters, ps);
    return set_raw(rq);
  }
  // Takes a ready-made request, so tests can send field values that a Parameter cannot express,
  // such as a raw type number.
  std::optional<std::vector<std::pair<bool, std::string>>> set_raw(const rcl::SetParameters_Request& rq) {
    auto rs = call<rcl::SetParameters_Response>(set_, rq.encode());
    if (!rs) return std::nullopt;
    std::vector<std::pair<bool, std::string>> out;
    for (const auto& r : msgs::items((*rs)->results)) out.emplace_back(r.successful, std::string(msgs::str(r.reason)));
    return out;
  }

  // The atomic service answers with one result for the whole batch, not one per parameter.
  std::optional<std::pair<bool, std::string>> set_atomically(const std::vector<param::Parameter>& ps) {
    rcl::SetParametersAtomically_Request rq;
    fill_parameters(rq->parameters, ps);
    auto rs = call<rcl::SetParametersAtomically_Response>(set_atomically_, rq.encode());
    if (!rs) return std::nullopt;
    return std::pair{(*rs)->result.successful, std::string(msgs::str((*rs)->result.reason))};
  }

  std::optional<std::vector<uint8_t>> types(const Strings& names) {
    rcl::GetParameterTypes_Request rq;
    fill_names(rq->names, names);
    auto rs = call<rcl::GetParameterTypes_Response>(types_, rq.encode());
    if (!rs) return std::nullopt;
    auto xs = msgs::items((*rs)->types);
    return std::vector<uint8_t>(xs.begin(), xs.end());
  }

  // Copies each descriptor field by field, including both range lists as (from, to, step) triples.
  std::optional<std::vector<param::ParameterDescriptor>> describe(const Strings& names) {
    rcl::DescribeParameters_Request rq;
    fill_names(rq->names, names);
    auto rs = call<rcl::DescribeParameters_Response>(describe_, rq.encode());
    if (!rs) return std::nullopt;
    std::vector<param::ParameterDescriptor> out;
    for (const auto& d : msgs::items((*rs)->descriptors)) {
      param::ParameterDescriptor x;
      x.name = msgs::str(d.name);
      x.type = d.type;
      x.description = msgs::str(d.description);
      x.additional_constraints = msgs::str(d.additional_constraints);
      x.read_only = d.read_only;
      x.dynamic_typing = d.dynamic_typing;
      for (const auto& r : msgs::items(d.floating_point_range)) x.floating_point_range.push_back({r.from_value, r.to_value, r.step});
      for (const auto& r : msgs::items(d.integer_range)) x.integer_range.push_back({r.from_value, r.to_value, r.step});
      out.push_back(std::move(x));
    }
    return out;
  }

  // depth is sent as given; the tests pass 0 to list every name.
  std::optional<param::ListResult> list(const Strings& prefixes, uint64_t depth) {
    rcl::ListParameters_Request rq;
    fill_names(rq->prefixes, prefixes);
    rq->depth = depth;
    auto rs = call<rcl::ListParameters_Response>(list_, rq.encode());
    if (!rs) return std::nullopt;
    return param::ListResult{texts((*rs)->result.names), texts((*rs)->result.prefixes)};
  }

  // The reply time-out of each call (5 s unless changed).
  void set_timeout(std::chrono::milliseconds t) { timeout_ = t; }
  ros::RawClient& get_client() { return get_; }
  ros::RawClient& set_client() { return set_; }

 private:
  // The DDS type names come from the generated request and response types, so the topic types
  // match the server's.
  template <class Rq, class Rs>
  static ros::RawClient client(const ros::Dds& dds, const std::string& service) {
    return make_client(dds, service, msgs::dds_type_name<Rq>(), msgs::dds_type_name<Rs>());
  }

  // Both a failed or timed-out call and an undecodable reply give nullopt, so callers cannot tell
  // the two apart.
  template <class R>
  std::optional<R> call(ros::RawClient& c, const std::vector<uint8_t>& request) {
    auto reply = c.call(request, timeout_);
    if (!reply) return std::nullopt;
    auto r = R::decode(**reply);
    if (!r) return std::nullopt;
    return std::optional<R>(std::move(*r));
  }

  // The declaration order here sets the order of initialisation in the constructor.
  ros::RawClient get_, set_, set_atomically_, types_, describe_, list_;
  std::chrono::milliseconds timeout_ = 5s;
};

// Parameter events as they arrive on /parameter_events.
class EventListener {
 public:
  // Subscribes with the default QoS preset. A failed creation is recorded, and the result is still
  // moved into sub_.
  explicit EventListener(const ros::Dds& dds) {
    auto s = ros::RawDdsSubscriber::with_policies(dds.participant, "/parameter_events",
                                                  "rcl_interfaces/msg/ParameterEvent",
                                                  ros::QosProfile::default_preset().policies());
    EXPECT_TRUE(s.has_value());
    sub_.emplace(std::move(*s));
  }

  // Waits until at least one event writer is matched.
  bool wait_matched() {
    // Drains the QoS events on each poll. matched_ keeps the count from the latest
    // subscription_matched event, so it can drop back to zero.
    return eventually([&] {
      for (const auto& e : sub_->poll_events())
        if (e.kind == ros::QosEvent::Kind::subscription_matched) matched_ = e.current;
      return matched_ > 0;
    });
  }

  // The next event of the node, waiting up to `limit`; events of other nodes are skipped.
  std::optional<param::ParameterEvent> next(const std::string& node, std::chrono::milliseconds limit = 5s) {
    std::optional<param::ParameterEvent> got;
    eventually(
        [&] {
          // Takes samples until one from the node arrives. Undecodable samples and samples from
          // other nodes are dropped for good, while samples after the match stay for the next
          // call.
          while (auto m = sub_->take()) {
            auto e = rcl::ParameterEvent::decode(*m->payload);
            if (!e) continue;
            auto ev = param::ParameterEvent::from_gen(**e);
            if (ev.node != node) continue;
            got = std::move(ev);
            return true;
          }
          return false;
        },
        limit);
    return got;
  }

 private:
  std::optional<ros::RawDdsSubscriber> sub_;
  int32_t matched_ = 0;
};

// Names in the order of the list.
inline Strings names_of(const std::vector<param::Parameter>& ps) {
  Strings out;
  for (const auto& p : ps) out.push_back(p.name);
  return out;
}

// A JSON text from the C interface, released.
inline std::string take_json(char* text) {
  // A null result turns into a readable text with the last error, so a failed comparison shows the
  // reason. Otherwise the C string is copied and then freed.
  if (!text) return "(null: " + std::string(vlm_last_error()) + ")";
  std::string s(text);
  vlm_string_free(text);
  return s;
}

}  // namespace vlm::test_param
