// C functions of service servers and clients.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "capi/type_objects.hpp"
#include "capi/wait.hpp"
#include "ros/client.hpp"
#include "ros/qos.hpp"
#include "ros/service.hpp"
#include "ros/type_hashes.hpp"
#include "velmora/velmora.h"

namespace vlm::capi {
namespace {

// A service handle's payload: the service together with the request and response types and their
// DDS names, which the take and reply calls check messages against.
struct ServiceObject {
  static constexpr Kind kKind = Kind::service;
  ros::RawService service;
  DynamicType request_type;
  DynamicType response_type;
  std::string request_name;
  std::string response_name;
};

// A client handle's payload, laid out like ServiceObject. vlm_call checks the request and response
// names against it.
struct ClientObject {
  static constexpr Kind kKind = Kind::client;
  ros::RawClient client;
  DynamicType request_type;
  DynamicType response_type;
  std::string request_name;
  std::string response_name;
};

// A service is ready with a request waiting, a client with a reply (vlm_call takes it).
[[maybe_unused]] const bool services_registered = register_wait_kind<ServiceObject, [](const ServiceObject& s, auto& out) {
  // The service's wait source is taken from its endpoints, so vlm_wait_any wakes when a request
  // arrives.
  out.push_back(s.service.endpoints().wait_source());
}>();
[[maybe_unused]] const bool clients_registered = register_wait_kind<ClientObject, [](const ClientObject& c, auto& out) {
  out.push_back(c.client.wait_source());
}>();

// The types, their DDS names and the context for a new service or client; 0 on any failure.
template <class T, class Create>
uint64_t create_endpoint(std::string_view function, uint64_t context, const char* name, uint64_t request_type,
                         uint64_t response_type, Create&& create) {
  // The name is checked first, so a null name fails before any type is cloned.
  auto service = text_arg(name);
  if (!service) {
    set_error(function, "null name");
    return 0;
  }
  auto req = clone_type(request_type, function);
  auto rep = clone_type(response_type, function);
  // Both types are cloned before either result is checked, and each clone_type reports its own
  // failure.
  if (!req || !rep) return 0;
  std::string req_name = dds_type_name(*req);
  std::string rep_name = dds_type_name(*rep);
  // The context is looked up and then locked by hand through its mu, the same mutex vlm_shutdown
  // takes. Creation therefore cannot race with invalidating the context's children.
  auto ctx = lookup_or_report<Context>(context, function);
  if (!ctx) return 0;
  std::lock_guard lock(ctx->mu);
  // The request and response types are announced on the participant before the service or client
  // entity exists.
  vlm::ros::announce_service(*ctx->value.dds.participant, *req, *rep);
  auto entity = create(ctx->value.dds, *service, req_name, rep_name);
  if (!entity) {
    set_error(function, entity.error());
    return 0;
  }
  // The handle is parented to the context, and it takes the entity, both types and both DDS names.
  return make_handle<T>(context, std::move(*entity), std::move(*req), std::move(*rep), std::move(req_name),
                        std::move(rep_name));
}

}  // namespace
}  // namespace vlm::capi

using namespace vlm::capi;

extern "C" {

uint64_t vlm_service(uint64_t context, const char* name, uint64_t request_type, uint64_t response_type) {
  return guard([&] {
    return create_endpoint<ServiceObject>("vlm_service", context, name, request_type, response_type,
                                          [](const vlm::ros::Dds& dds, std::string_view n, std::string_view rq,
                                             std::string_view rp) { return vlm::ros::RawService::create(dds, n, rq, rp); });
  });
}

int32_t vlm_service_take_request(uint64_t service, uint64_t request, uint64_t* token) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_service_take_request";
    // The token pointer is checked before anything is taken, so a request is never consumed when
    // its token could not be handed back.
    if (!token) {
      set_error(fn, "null token pointer");
      return kFailed;
    }
    auto p = pin<ServiceObject>(service, {request}, fn);
    if (!p) return p.error();
    ServiceObject& s = p->entity();
    MessageObject& m = p->message();
    if (m.dds_name != s.request_name) {
      set_error(fn, "message type does not match request type");
      return kTypeMismatch;
    }
    auto taken = s.service.take_request();
    // No pending request gives kOk, and both the message and *token are left untouched.
    if (!taken) return kOk;
    auto decoded = m.decode(*taken->payload);
    if (!decoded) {
      // The caller never learns this token, so nobody could answer it: forget it now.
      s.service.drop_request(taken->token);
      set_error(fn, "decode failed: " + decoded.error().text());
      return kDecodeFailed;
    }
    *token = taken->token;
    return kDelivered;
  });
}

int32_t vlm_service_send_reply(uint64_t service, uint64_t token, uint64_t response) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_service_send_reply";
    auto p = pin<ServiceObject>(service, {response}, fn);
    if (!p) return p.error();
    ServiceObject& s = p->entity();
    MessageObject& m = p->message();
    if (m.dds_name != s.response_name) {
      set_error(fn, "message type does not match response type");
      return kTypeMismatch;
    }
    // The response is encoded into its own byte buffer before sending, so an encode failure sends
    // nothing.
    auto bytes = m.type.encode(m.memory);
    if (!bytes) {
      set_error(fn, "encode failed: " + bytes.error().text());
      return kEncodeFailed;
    }
    // send_reply returning false, for a token that is not pending, gives kTokenNotPending. An
    // example is a token that was already answered or was dropped after a failed decode.
    if (!s.service.send_reply(token, *bytes)) {
      set_error(fn, "unknown reply token");
      return kTokenNotPending;
    }
    return kOk;
  });
}

char* vlm_service_events(uint64_t service) {
  return guard([&]() -> char* {
    auto s = lookup_or_report<ServiceObject>(service, "vlm_service_events");
    if (!s) return nullptr;
    // The service handle's lock serialises event polling with taking requests and sending replies.
    std::lock_guard lock(s->mu);
    return return_text(vlm::ros::events_json(s->value.service.poll_events()));
  });
}

int32_t vlm_service_free(uint64_t service) {
  return guard([&] { return free_handle<ServiceObject>(service, "vlm_service_free"); });
}

uint64_t vlm_client(uint64_t context, const char* name, uint64_t request_type, uint64_t response_type) {
  return guard([&] {
    return create_endpoint<ClientObject>("vlm_client", context, name, request_type, response_type,
                                         [](const vlm::ros::Dds& dds, std::string_view n, std::string_view rq,
                                            std::string_view rp) { return vlm::ros::RawClient::create(dds, n, rq, rp); });
  });
}

int32_t vlm_call(uint64_t client, uint64_t request, uint64_t response, int32_t timeout_ms) {
  return guard([&]() -> int32_t {
    // The client, then both messages at once, so calls naming the same two messages in the
    // other order cannot deadlock; one message given as both is locked once.
    auto p = pin<ClientObject, 2>(client, {request, response}, "vlm_call", {"request", "response"});
    if (!p) return p.error();
    ClientObject& c = p->entity();
    MessageObject& rq = p->message(0);
    MessageObject& rp = p->message(1);
    // Both messages are checked before anything is encoded, so a mismatch on either one sends no
    // request.
    if (rq.dds_name != c.request_name || rp.dds_name != c.response_name) {
      set_error("vlm_call", "message type does not match client request/response type");
      return kTypeMismatch;
    }
    auto bytes = rq.type.encode(rq.memory);
    if (!bytes) {
      set_error("vlm_call", "encode failed: " + bytes.error().text());
      return kEncodeFailed;
    }
    // A zero or negative time-out becomes 0 ms. For example, -1 becomes 0 and 500 stays 500.
    const auto timeout = std::chrono::milliseconds(timeout_ms < 1 ? 0 : timeout_ms);
    auto reply = c.client.call(*bytes, timeout);
    // An empty result from call gives kOk and leaves the response message as it was.
    if (!reply) return kOk;
    // The reply is dereferenced twice: once for the result and once for the payload bytes it
    // holds.
    auto decoded = rp.decode(**reply);
    if (!decoded) {
      set_error("vlm_call", "decode failed: " + decoded.error().text());
      return kDecodeFailed;
    }
    // kDelivered means the response message now holds the decoded reply.
    return kDelivered;
  });
}

int32_t vlm_client_free(uint64_t client) {
  return guard([&] { return free_handle<ClientObject>(client, "vlm_client_free"); });
}

}  // extern "C"
