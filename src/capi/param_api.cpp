// The parameter server of the C interface: a ParameterServer behind its own mutex, served by one
// background thread that sleeps until a request comes, plus local setters and JSON readers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "capi/context.hpp"
#include "capi/error.hpp"
#include "capi/handles.hpp"
#include "param/json.hpp"
#include "param/server.hpp"
#include "velmora/velmora.h"

// These pin the C struct's layout, 32 bytes with kind first and each value at a fixed offset, so a
// mismatch with the public header fails the build.
static_assert(sizeof(VlmParamValue) == 32);
static_assert(offsetof(VlmParamValue, kind) == 0);
static_assert(offsetof(VlmParamValue, bool_value) == 1);
static_assert(offsetof(VlmParamValue, integer_value) == 8);
static_assert(offsetof(VlmParamValue, double_value) == 16);
static_assert(offsetof(VlmParamValue, string_value) == 24);

namespace vlm::capi {

namespace {

using param::ParameterValue;

// What the serving thread shares with the handle's payload. The thread holds this, never the payload.
struct Shared {
  explicit Shared(param::ParameterServer s) : server(std::move(s)) {}
  std::mutex mu;
  param::ParameterServer server;
  // The destructor sets this flag before waking the waiter, and the loop tests it before each
  // serving pass.
  std::atomic<bool> stop{false};
  // Woken by a request on any of the services, and to stop.
  std::shared_ptr<ros::Waiter> waiter = std::make_shared<ros::Waiter>();
};

// `attached` links every service's signal to the shared waiter for the whole loop. Each pass
// serves all pending requests under the server mutex, then sleeps only if no reader has unread
// data. The one-hour deadline only bounds a sleep: after it the loop tests stop and serves again.
void serve(const std::shared_ptr<Shared>& shared) {
  const auto sources = shared->server.wait_sources();
  std::vector<ros::Attachment> attached;
  for (const auto& source : sources) attached.emplace_back(source.signal, shared->waiter);
  // Readers are held weakly, and one already gone counts as having nothing unread.
  auto unread = [&] {
    return std::any_of(sources.begin(), sources.end(), [](const ros::WaitSource& s) {
      auto reader = s.reader.lock();
      return reader && reader->has_unread();
    });
  };
  while (!shared->stop.load(std::memory_order_relaxed)) {
    {
      std::lock_guard lock(shared->mu);
      shared->server.serve_pending();
    }
    // A request arriving since the pass above has already woken the waiter.
    if (!unread()) (void)shared->waiter->wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  }
}

// Payload of a param_server handle. It owns the thread, while the thread holds only Shared, so the
// payload's destruction is what stops and joins the thread.
struct VlmParamServer {
  static constexpr Kind kKind = Kind::param_server;

  VlmParamServer(std::shared_ptr<Shared> s, std::thread t) : shared(std::move(s)), thread(std::move(t)) {}
  VlmParamServer(const VlmParamServer&) = delete;
  VlmParamServer& operator=(const VlmParamServer&) = delete;
  // Stops and joins the thread; the server (and its DDS entities) goes with the last reference.
  ~VlmParamServer() {
    shared->stop.store(true, std::memory_order_relaxed);
    shared->waiter->wake();
    if (thread.joinable()) thread.join();
  }

  std::shared_ptr<Shared> shared;
  std::thread thread;
};

// Stores "{function}: {detail}" and returns the given failure value, so each early exit takes one
// line.
template <class R>
R fail(std::string_view function, std::string_view detail, R result) {
  set_error(function, detail);
  return result;
}

// Looks the handle up, locks payload then server, and sets the value.
int32_t set_value(uint64_t handle, std::string_view function, std::string_view name, ParameterValue value) {
  auto ref = lookup_or_report<VlmParamServer>(handle, function);
  if (!ref) return kFailed;
  // Locks go in this order: payload mutex, then server mutex, as in the JSON readers. The serving
  // thread takes only the server mutex, so it never waits on a payload lock.
  std::lock_guard outer(ref->mu);
  Shared& shared = *ref->value.shared;
  std::lock_guard inner(shared.mu);
  shared.server.set_local(name, std::move(value));
  return kOk;
}

// Copies count elements of X out of caller memory with memcpy, which assumes no alignment of data.
// A zero count skips the copy, so a null data is never read. For example, 3 int64_t elements copy
// 24 bytes.
template <class X>
std::vector<X> read_elements(const void* data, size_t count) {
  std::vector<X> out(count);
  if (count != 0) std::memcpy(out.data(), data, count * sizeof(X));
  return out;
}

}  // namespace

}  // namespace vlm::capi

using namespace vlm;
using namespace vlm::capi;

extern "C" {

// The name is checked before the context lock is taken. The context then stays locked through
// server creation, thread start and handle insertion, so the new handle is always a child of a
// context not yet shut down. If the thread cannot start, 0 is returned and the shared state is
// released on return.
VLM_API uint64_t vlm_param_server(uint64_t context, const char* name) {
  return guard([&]() -> uint64_t {
    constexpr std::string_view fn = "vlm_param_server";
    auto node = text_arg(name);
    if (!node) return fail(fn, "null name", uint64_t{0});
    auto ctx = lock_context(context, fn);
    if (!ctx) return 0;
    auto server = param::ParameterServer::create((*ctx)->dds, *node);
    if (!server) return fail(fn, server.error(), uint64_t{0});
    auto shared = std::make_shared<Shared>(std::move(*server));
    std::thread thread;
    try {
      // The thread gets its own reference to the shared state, which keeps the server alive until
      // serve returns.
      thread = std::thread(serve, shared);
    } catch (const std::system_error& e) {
      return fail(fn, std::string("cannot start the serving thread: ") + e.what(), uint64_t{0});
    }
    return make_handle<VlmParamServer>(context, std::move(shared), std::move(thread));
  });
}

VLM_API int32_t vlm_param_server_free(uint64_t server) {
  // This drops the table's reference. When no other caller holds the payload, its destructor stops
  // and joins the serving thread here.
  return guard([&] { return free_handle<VlmParamServer>(server, "vlm_param_server_free"); });
}

VLM_API int32_t vlm_param_set(uint64_t server, const char* name, const VlmParamValue* value) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_param_set";
    auto key = text_arg(name);
    if (!key) return fail(fn, "null name", kFailed);
    if (value == nullptr) return fail(fn, "null value", kFailed);
    ParameterValue v;
    // Only the four scalar kinds are accepted, and any other kind is refused with its number in
    // the message. A bool is stored as true for any nonzero byte.
    switch (value->kind) {
      case param::kBool: v = ParameterValue::make<param::kBool>(value->bool_value != 0); break;
      case param::kInteger: v = ParameterValue::make<param::kInteger>(value->integer_value); break;
      case param::kDouble: v = ParameterValue::make<param::kDouble>(value->double_value); break;
      case param::kString:
        // A null or invalid UTF-8 string_value is stored as an empty string rather than refused.
        v = ParameterValue::make<param::kString>(std::string(text_arg(value->string_value).value_or("")));
        break;
      default:
        return fail(fn,
                    "unsupported parameter kind " + std::to_string(value->kind) +
                        " (scalar bool/int/double/string only)",
                    kFailed);
    }
    return set_value(server, fn, *key, std::move(v));
  });
}

VLM_API int32_t vlm_param_set_array(uint64_t server, const char* name, uint8_t kind, const void* data, size_t count) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_param_set_array";
    auto key = text_arg(name);
    if (!key) return fail(fn, "null name", kFailed);
    // A null data is accepted only with count 0, which sets an empty array.
    if (data == nullptr && count > 0) return fail(fn, "null data", kFailed);
    ParameterValue v;
    switch (kind) {
      case param::kByteArray: v = ParameterValue::make<param::kByteArray>(read_elements<uint8_t>(data, count)); break;
      case param::kBoolArray: {
        auto bytes = read_elements<uint8_t>(data, count);
        // Each nonzero byte of a bool array is stored as 1: {0, 2, 255} becomes {0, 1, 1}.
        for (auto& b : bytes) b = b != 0 ? 1 : 0;
        v = ParameterValue::make<param::kBoolArray>(std::move(bytes));
        break;
      }
      case param::kIntegerArray:
        v = ParameterValue::make<param::kIntegerArray>(read_elements<int64_t>(data, count));
        break;
      case param::kDoubleArray:
        v = ParameterValue::make<param::kDoubleArray>(read_elements<double>(data, count));
        break;
      default:
        return fail(fn, "kind " + std::to_string(kind) + " is not a packed array kind (5..=8)", kFailed);
    }
    return set_value(server, fn, *key, std::move(v));
  });
}

VLM_API int32_t vlm_param_set_string_array(uint64_t server, const char* name, const char* const* items,
                                           size_t count) {
  return guard([&]() -> int32_t {
    constexpr std::string_view fn = "vlm_param_set_string_array";
    auto key = text_arg(name);
    if (!key) return fail(fn, "null name", kFailed);
    if (items == nullptr && count > 0) return fail(fn, "null items", kFailed);
    std::vector<std::string> texts;
    texts.reserve(count);
    // Each null or invalid UTF-8 item becomes an empty string, so the stored array always has
    // count elements.
    for (size_t i = 0; i < count; ++i) texts.emplace_back(text_arg(items[i]).value_or(""));
    return set_value(server, fn, *key, ParameterValue::make<param::kStringArray>(std::move(texts)));
  });
}

VLM_API char* vlm_param_get_json(uint64_t server, const char* name) {
  return guard([&]() -> char* {
    constexpr std::string_view fn = "vlm_param_get_json";
    auto key = text_arg(name);
    if (!key) return fail(fn, "null name", static_cast<char*>(nullptr));
    auto ref = lookup_or_report<VlmParamServer>(server, fn);
    if (!ref) return nullptr;
    std::lock_guard outer(ref->mu);
    Shared& shared = *ref->value.shared;
    std::lock_guard inner(shared.mu);
    // find gives null for a name the store does not hold, which is reported as undeclared.
    const ParameterValue* v = shared.server.store().find(*key);
    if (!v) return fail(fn, "undeclared parameter '" + std::string(*key) + "'", static_cast<char*>(nullptr));
    // The JSON is built and copied while both locks are held, and the caller frees the copy with
    // vlm_string_free.
    return return_text(param::value_json(*v));
  });
}

VLM_API char* vlm_param_list_json(uint64_t server) {
  return guard([&]() -> char* {
    auto ref = lookup_or_report<VlmParamServer>(server, "vlm_param_list_json");
    if (!ref) return nullptr;
    std::lock_guard outer(ref->mu);
    Shared& shared = *ref->value.shared;
    std::lock_guard inner(shared.mu);
    // Lists the names of the store's values as JSON, under the same two locks as
    // vlm_param_get_json.
    return return_text(param::names_json(shared.server.store().values()));
  });
}

}  // extern "C"
