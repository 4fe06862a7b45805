// A node's parameter server: the store, the six rcl_interfaces parameter services under
// "/{name}/..." and the event publisher on /parameter_events.
//
//   auto server = ParameterServer::create(dds, "talker");   // services /talker/get_parameters, ...
//   server->set_local("rate", ParameterValue::make<kDouble>(10.0));
//   every 10 ms or so: server->serve_pending();
//
// Not locked: every call needs exclusive access.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "msgs/codec.hpp"
#include "param/parameter.hpp"
#include "param/store.hpp"
#include "ros/dds.hpp"
#include "ros/service.hpp"

namespace vlm::param {

inline constexpr std::string_view kEventTopic = "/parameter_events";

class ParameterServer {
 public:
  // Full name "/" + name; creates the event publisher, then the services get_parameters,
  // set_parameters, set_parameters_atomically, get_parameter_types, describe_parameters,
  // list_parameters. Errors name what failed: "event publisher: ..." or "{service}: ...".
  static std::expected<ParameterServer, std::string> create(const ros::Dds& dds, std::string_view name);

  // One pass over the services: get, types, describe, list, then set and set atomically, whose
  // replies go out first and whose lists are applied afterwards in arrival order. Returns the number
  // of requests answered; undecodable requests get no reply and are not counted.
  size_t serve_pending();

  // A local set: stores the value and publishes its event.
  void set_local(std::string_view name, ParameterValue value);
  // Applies one remote set list and publishes one event for it.
  void apply_parameters(const std::vector<Parameter>& parameters);
  // Publishes one event stamped now, unless all three lists are empty. Write failures are ignored.
  void publish_event(EventLists lists);

  // The six request readers: anything for serve_pending.
  std::vector<ros::WaitSource> wait_sources() const {
    return {services_.get.endpoints().wait_source(),      services_.set.endpoints().wait_source(),
            services_.set_atomically.endpoints().wait_source(), services_.types.endpoints().wait_source(),
            services_.describe.endpoints().wait_source(), services_.list.endpoints().wait_source()};
  }

  const ParameterStore& store() const { return store_; }
  const std::string& full_name() const { return full_name_; }

 private:
  template <class Rq, class Rs>
  using Svc = ros::Service<msgs::Msg<Rq>, msgs::Msg<Rs>>;

  struct Services {
    Svc<rcl_interfaces__GetParameters_Request, rcl_interfaces__GetParameters_Response> get;
    Svc<rcl_interfaces__SetParameters_Request, rcl_interfaces__SetParameters_Response> set;
    Svc<rcl_interfaces__SetParametersAtomically_Request, rcl_interfaces__SetParametersAtomically_Response> set_atomically;
    Svc<rcl_interfaces__GetParameterTypes_Request, rcl_interfaces__GetParameterTypes_Response> types;
    Svc<rcl_interfaces__DescribeParameters_Request, rcl_interfaces__DescribeParameters_Response> describe;
    Svc<rcl_interfaces__ListParameters_Request, rcl_interfaces__ListParameters_Response> list;
  };

  ParameterServer(ros::DdsPub events, Services services, std::string full_name)
      : events_(std::move(events)), services_(std::move(services)), full_name_(std::move(full_name)) {}

  ros::DdsPub events_;
  Services services_;
  std::string full_name_;
  ParameterStore store_;
};

// The event of one change: node name, stamp and lists.
ParameterEvent make_event(std::string node, int64_t stamp_ns, EventLists lists);

}  // namespace vlm::param
