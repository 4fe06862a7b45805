// libFuzzer target: requests of the six parameter services as a client sends them, answered by a
// store holding a few values. The first input byte picks the service, the rest is complete CDR.
// Every answer must encode to bytes its own codec reads back; a set list must leave the store
// holding the last value given per name, and the event it publishes must read back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "msgs/codec.hpp"
#include "param/json.hpp"
#include "param/server.hpp"
#include "param/store.hpp"
#include "util/utf8.hpp"

namespace {

using namespace vlm;
using namespace vlm::param;

void check(bool ok) {
  if (!ok) std::abort();
}

ParameterStore filled_store() {
  ParameterStore s;
  s.set_local("rate", ParameterValue::make<kDouble>(10.0));
  s.set_local("a.b", ParameterValue::make<kString>(std::string("text")));
  s.set_local("a.b.c", ParameterValue::make<kIntegerArray>(std::vector<int64_t>{1, 2}));
  s.set_local("flags", ParameterValue::make<kBoolArray>(std::vector<uint8_t>{1, 0}));
  return s;
}

template <class Response>
void reads_back(const msgs::Msg<Response>& response) {
  auto bytes = response.encode();
  auto back = msgs::Msg<Response>::decode(bytes);
  check(back.has_value() && back->encode() == bytes);
}

void set_list(ParameterStore& store, const rcl_interfaces__Parameter__Sequence& seq) {
  std::vector<Parameter> list;
  for (const auto& p : msgs::items(seq)) list.push_back(Parameter::from_gen(p));
  auto event = make_event("/fz", 0, store.apply(list));
  auto bytes = event.encode();
  auto decoded = msgs::rcl_interfaces::ParameterEvent::decode(bytes);
  check(decoded.has_value() && ParameterEvent::from_gen(**decoded).encode() == bytes);

  std::map<std::string, const ParameterValue*> last;
  for (const auto& p : list) last[p.name] = &p.value;
  for (const auto& [name, value] : last) {
    const ParameterValue* stored = store.find(name);
    if (!value->is_set()) {
      check(stored == nullptr);
    } else {
      check(stored && value_json(*stored) == value_json(*value));
      check(util::valid_utf8(value_json(*stored)));
    }
  }
  check(util::valid_utf8(names_json(store.values())));
}

// Decodes a request and, when it decodes, checks the handler's answer reads back.
template <class Request, class Handler>
void answer(std::span<const uint8_t> bytes, Handler handler) {
  if (auto rq = msgs::Msg<Request>::decode(bytes)) reads_back(handler(**rq));
}

// A read-only service: one entry of the answer per name asked for.
template <class Request, class Response, class Entries>
void per_name(const ParameterStore& store, std::span<const uint8_t> bytes,
              msgs::Msg<Response> (ParameterStore::*ask)(const Request&) const, Entries Response::*entries) {
  answer<Request>(bytes, [&](const Request& rq) {
    auto r = (store.*ask)(rq);
    check(((*r).*entries).size == rq.names.size);
    return r;
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  ParameterStore store = filled_store();
  switch (data[0] % 6) {
    case 0: per_name(store, bytes, &ParameterStore::get, &rcl_interfaces__GetParameters_Response::values); break;
    case 1: per_name(store, bytes, &ParameterStore::types, &rcl_interfaces__GetParameterTypes_Response::types); break;
    case 2:
      per_name(store, bytes, &ParameterStore::describe, &rcl_interfaces__DescribeParameters_Response::descriptors);
      break;
    case 3:
      answer<rcl_interfaces__ListParameters_Request>(bytes, [&](const auto& rq) {
        auto r = store.list(rq);
        for (const auto& name : msgs::items(r->result.names)) check(store.find(msgs::str(name)) != nullptr);
        return r;
      });
      break;
    case 4:
      answer<rcl_interfaces__SetParameters_Request>(bytes, [&](const auto& rq) {
        set_list(store, rq.parameters);
        return set_response(rq.parameters.size);
      });
      break;
    case 5:
      answer<rcl_interfaces__SetParametersAtomically_Request>(bytes, [&](const auto& rq) {
        set_list(store, rq.parameters);
        return set_atomically_response();
      });
      break;
  }
  return 0;
}
