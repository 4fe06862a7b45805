/*
 * Builds a node's parameter server from DDS endpoints and answers the parameter services by
 * handing each request to the ParameterStore. create makes the event publisher and then the six
 * services under the full name, and stops at the first failure. serve_pending answers the
 * read-only services from the store first, then the two set services. Set replies are built only
 * from the size of the request, and their parameter lists are applied after that service's pass.
 * Local and remote changes both end in publish_event, which drops empty changes and stamps the
 * rest with the system clock.
 */
#include "param/server.hpp"

#include "ros/qos.hpp"
#include "ros/time.hpp"

namespace vlm::param {

namespace {

// Prefixes a creation failure with the service's name, e.g. "/talker/get_parameters: {detail}",
// and create passes that text on unchanged.
template <class S>
std::expected<S, std::string> make_service(const ros::Dds& dds, const std::string& name) {
  auto s = S::create(dds, name);
  if (!s) return std::unexpected(name + ": " + s.error());
  return std::move(*s);
}

// Keeps the request's order, which apply relies on when one list names the same parameter more
// than once.
std::vector<Parameter> parameters(const rcl_interfaces__Parameter__Sequence& s) {
  std::vector<Parameter> out;
  for (const auto& p : msgs::items(s)) out.push_back(Parameter::from_gen(p));
  return out;
}

}  // namespace

ParameterEvent make_event(std::string node, int64_t stamp_ns, EventLists lists) {
  ParameterEvent e;
  // ros::Time::to_msg splits the nanosecond stamp into the message's sec and nanosec fields.
  std::tie(e.sec, e.nanosec) = ros::Time{stamp_ns}.to_msg();
  e.node = std::move(node);
  e.new_parameters = std::move(lists.new_parameters);
  e.changed_parameters = std::move(lists.changed_parameters);
  e.deleted_parameters = std::move(lists.deleted_parameters);
  return e;
}

std::expected<ParameterServer, std::string> ParameterServer::create(const ros::Dds& dds, std::string_view name) {
  // The full name, e.g. "/talker" for "talker", prefixes every service name and is also the node
  // name in each event.
  std::string full = "/" + std::string(name);
  auto events = dds.publisher(kEventTopic, ParameterEvent::dds_type_name(), ros::QosProfile::default_preset());
  if (!events) return std::unexpected("event publisher: " + events.error());
  auto get = make_service<decltype(Services::get)>(dds, full + "/get_parameters");
  if (!get) return std::unexpected(get.error());
  auto set = make_service<decltype(Services::set)>(dds, full + "/set_parameters");
  if (!set) return std::unexpected(set.error());
  auto set_atomically = make_service<decltype(Services::set_atomically)>(dds, full + "/set_parameters_atomically");
  if (!set_atomically) return std::unexpected(set_atomically.error());
  auto types = make_service<decltype(Services::types)>(dds, full + "/get_parameter_types");
  if (!types) return std::unexpected(types.error());
  auto describe = make_service<decltype(Services::describe)>(dds, full + "/describe_parameters");
  if (!describe) return std::unexpected(describe.error());
  auto list = make_service<decltype(Services::list)>(dds, full + "/list_parameters");
  if (!list) return std::unexpected(list.error());
  // Reached only when all seven endpoints exist; store_ is not passed in, so every server starts
  // with an empty store.
  return ParameterServer(std::move(*events),
                         Services{std::move(*get), std::move(*set), std::move(*set_atomically), std::move(*types),
                                  std::move(*describe), std::move(*list)},
                         std::move(full));
}

size_t ParameterServer::serve_pending() {
  size_t n = 0;
  // Read-only replies see the store as it stands, so they miss set requests that arrive in this
  // same pass.
  n += services_.get.serve_pending([&](const auto& rq) { return store_.get(*rq); });
  n += services_.types.serve_pending([&](const auto& rq) { return store_.types(*rq); });
  n += services_.describe.serve_pending([&](const auto& rq) { return store_.describe(*rq); });
  n += services_.list.serve_pending([&](const auto& rq) { return store_.list(*rq); });

  std::vector<std::vector<Parameter>> deferred;
  // The reply reports one success per parameter before anything is applied, e.g. three successes
  // for three parameters, and the list is kept to be applied after the pass.
  n += services_.set.serve_pending([&](const auto& rq) {
    deferred.push_back(parameters(rq->parameters));
    return set_response(deferred.back().size());
  });
  // Lists are applied in arrival order, and each one publishes at most one event.
  for (const auto& list : deferred) apply_parameters(list);

  // Without this clear, the set_parameters lists would be applied a second time after the atomic
  // pass.
  deferred.clear();
  n += services_.set_atomically.serve_pending([&](const auto& rq) {
    deferred.push_back(parameters(rq->parameters));
    return set_atomically_response();
  });
  for (const auto& list : deferred) apply_parameters(list);
  return n;
}

void ParameterServer::set_local(std::string_view name, ParameterValue value) {
  publish_event(store_.set_local(name, std::move(value)));
}

void ParameterServer::apply_parameters(const std::vector<Parameter>& parameters) {
  publish_event(store_.apply(parameters));
}

void ParameterServer::publish_event(EventLists lists) {
  // A set request with no parameters yields empty lists and publishes nothing.
  if (lists.empty()) return;
  // The stamp is taken when the event is published, not when the request arrived.
  const ParameterEvent e = make_event(full_name_, ros::Time::now_system().nanoseconds, std::move(lists));
  events_.publish(e.encode());
}

}  // namespace vlm::param
