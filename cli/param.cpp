// param list, get, set, describe, dump: a client of the six standard parameter services. Requests and
// responses are run-time messages of rcl_interfaces; their memory has the layout of the fixed
// structures of velmora/msgs.h, which is how they are filled and read.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "common.hpp"
#include "convert.hpp"
#include "velmora/msgs.h"

namespace vcli {
namespace {

// One instance holds the arguments of whichever param verb is parsed; timeout is in seconds and
// bounds each service call.
struct ParamOpts {
  std::string node;
  std::string name;
  std::string value;
  double timeout = 5.0;
};

// A string or sequence record pointing at memory the library does not own (capacity 0).
RosString borrowed(const std::string& s) { return RosString{const_cast<char*>(s.c_str()), s.size(), 0}; }
// Points a sequence record at the vector's storage with capacity 0, and at null when the vector is
// empty; the vector must outlive the call and must not grow while the record is in use.
template <class Seq, class T>
Seq borrowed_seq(std::vector<T>& items) {
  return Seq{items.empty() ? nullptr : items.data(), items.size(), 0};
}

// Copies exactly size bytes, so a string need not be NUL-terminated, and size 0 never reads data.
std::string text(const RosString& s) { return s.size ? std::string(s.data, s.size) : std::string(); }

// Keeps one service client per service name, created on first use and cached in clients_; the
// destructor frees every cached client along with its request and response types.
class ParamClient {
 public:
  // The time-out is truncated to whole milliseconds, e.g. 2.5 s gives 2500; a result of 0 means
  // call makes no attempt and fails at once.
  ParamClient(const std::string& node, double timeout_s)
      : node_(absolute_name(node)), timeout_ms_(static_cast<int>(timeout_s * 1000)) {}
  ~ParamClient() {
    for (auto& [name, c] : clients_) {
      vlm_client_free(c.client);
      vlm_type_free(c.req);
      vlm_type_free(c.rep);
    }
  }
  const std::string& node() const { return node_; }

  // Calls NODE/service (type rcl_interfaces/srv/TYPE); fill writes the request memory, read gets the
  // response memory. The request is sent again with growing waits until the time-out, so a server
  // matched late still answers.
  void call(const std::string& service, const std::string& type, const std::function<void(void*)>& fill,
            const std::function<void(const void*)>& read) {
    auto& c = client(service, type);
    Msg req(c.req), rep(c.rep);
    fill(vlm_msg_data(req.h));
    // Attempts wait 100, 200, 400, 800 ms and so on, with the last one cut to what is left. With
    // 5000 ms the slices are 100, 200, 400, 800, 1600, then min(3200, 1900) = 1900. r is 1 on a
    // reply, negative on a library error, and otherwise the slice simply passed.
    int waited = 0, step = 100;
    while (waited < timeout_ms_ && !interrupted()) {
      const int now = std::min(step, timeout_ms_ - waited);
      const int32_t r = vlm_call(c.client, req.h, rep.h, now);
      if (r == 1) {
        read(vlm_msg_data(rep.h));
        // The response contents are finished right after read, so read must copy out anything it
        // keeps.
        vlm_msg_fini(rep.h);
        return;
      }
      if (r < 0) fail_lib("calling " + full(service));
      waited += now;
      step *= 2;
    }
    // An interrupt reports its own message instead of the time-out one.
    if (interrupted()) fail("interrupted");
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", timeout_ms_ / 1000.0);
    fail("node '" + node_ + "' did not answer on " + full(service) + " within " + secs + " s");
  }

 private:
  struct Client {
    uint64_t client = 0, req = 0, rep = 0;
  };
  // For node "/talker" this gives "/talker/list_parameters"; the root node "/" gives
  // "/list_parameters" rather than "//list_parameters".
  std::string full(const std::string& service) const { return (node_ == "/" ? "" : node_) + "/" + service; }
  // Clients are cached by service name alone, so the type is resolved only on the first call for
  // each service. If the client cannot be created, both resolved types are freed before failing.
  Client& client(const std::string& service, const std::string& type) {
    auto it = clients_.find(service);
    if (it != clients_.end()) return it->second;
    Client c;
    const auto& roots = type_root_ptrs();
    const std::string ref = "rcl_interfaces/srv/" + type;
    if (vlm_type_resolve_srv(ref.c_str(), roots.data(), roots.size(), &c.req, &c.rep) != 0)
      fail_lib("unknown type '" + ref + "'");
    c.client = vlm_client(context(), full(service).c_str(), c.req, c.rep);
    if (!c.client) {
      vlm_type_free(c.req);
      vlm_type_free(c.rep);
      fail_lib("cannot create a client of " + full(service));
    }
    // Stores a copy and returns a reference into the map; std::map references stay valid when
    // later entries are inserted.
    return clients_[service] = c;
  }
  std::string node_;
  int timeout_ms_;
  std::map<std::string, Client> clients_;
};

// Asks list_parameters with depth 0 and keeps only the names, sorted so the output order does not
// depend on the node.
std::vector<std::string> list_names(ParamClient& pc) {
  std::vector<std::string> names;
  pc.call(
      "list_parameters", "ListParameters",
      [](void* m) {
        static_cast<rcl_interfaces__ListParameters_Request*>(m)->depth = 0;  // unlimited
      },
      [&](const void* m) {
        auto* rep = static_cast<const rcl_interfaces__ListParameters_Response*>(m);
        for (size_t i = 0; i < rep->result.names.size; ++i) names.push_back(text(rep->result.names.data[i]));
      });
  std::sort(names.begin(), names.end());
  return names;
}

// Values of the names as JSON-like documents {"type":N,"value":...} in one array.
rapidjson::Document get_values(ParamClient& pc, const std::vector<std::string>& names) {
  // Every value is built with out's allocator, so the values live exactly as long as the returned
  // document.
  rapidjson::Document out(rapidjson::kArrayType);
  auto& alloc = out.GetAllocator();
  // The records borrow the characters of names, which must not change until call returns; call is
  // synchronous, so this holds within this function.
  std::vector<RosString> records;
  for (const auto& n : names) records.push_back(borrowed(n));
  pc.call(
      "get_parameters", "GetParameters",
      [&](void* m) {
        static_cast<rcl_interfaces__GetParameters_Request*>(m)->names = borrowed_seq<RosString__Sequence>(records);
      },
      [&](const void* m) {
        auto* rep = static_cast<const rcl_interfaces__GetParameters_Response*>(m);
        for (size_t i = 0; i < rep->values.size; ++i) {
          const auto& v = rep->values.data[i];
          rapidjson::Value item(rapidjson::kObjectType), value;
          // Types 1 to 9 map to bool, int64, double, string, then byte, bool, integer, double and
          // string arrays. Type 0 and any other type leave value null, but the item is still
          // appended so that index i matches names[i].
          switch (v.type) {
            case 1: value.SetBool(v.bool_value); break;
            case 2: value.SetInt64(v.integer_value); break;
            case 3: value.SetDouble(v.double_value); break;
            case 4: value.SetString(text(v.string_value).c_str(), alloc); break;
            case 5:
              value.SetArray();
              for (size_t k = 0; k < v.byte_array_value.size; ++k) value.PushBack(v.byte_array_value.data[k], alloc);
              break;
            case 6:
              value.SetArray();
              for (size_t k = 0; k < v.bool_array_value.size; ++k) value.PushBack(v.bool_array_value.data[k], alloc);
              break;
            case 7:
              value.SetArray();
              for (size_t k = 0; k < v.integer_array_value.size; ++k)
                value.PushBack(static_cast<int64_t>(v.integer_array_value.data[k]), alloc);
              break;
            case 8:
              value.SetArray();
              for (size_t k = 0; k < v.double_array_value.size; ++k)
                value.PushBack(v.double_array_value.data[k], alloc);
              break;
            case 9:
              value.SetArray();
              for (size_t k = 0; k < v.string_array_value.size; ++k)
                value.PushBack(rapidjson::Value(text(v.string_array_value.data[k]).c_str(), alloc), alloc);
              break;
            default: break;
          }
          item.AddMember("type", v.type, alloc);
          item.AddMember("value", value, alloc);
          out.PushBack(item, alloc);
        }
      });
  return out;
}

// Renders a JSON array in Python repr style. Elements are joined by ", ", bools print as
// True/False, and strings are in single quotes when quote_strings is set. For example ["a","b"]
// gives ['a', 'b'], and [1,2] gives [1, 2].
std::string python_list(const rapidjson::Value& arr, bool quote_strings, bool bools) {
  std::string out = "[";
  for (const auto& v : arr.GetArray()) {
    // More than "[" in out means an element has already been written, so a separator is needed.
    if (out.size() > 1) out += ", ";
    if (bools)
      out += v.GetBool() ? "True" : "False";
    else if (v.IsString())
      out += quote_strings ? "'" + std::string(v.GetString()) + "'" : v.GetString();
    else
      out += scalar_text(v);
  }
  return out + "]";
}

void param_list(const ParamOpts& o) {
  ParamClient pc(o.node, o.timeout);
  for (const auto& n : list_names(pc)) std::printf("  %s\n", n.c_str());
}

void param_get(const ParamOpts& o) {
  ParamClient pc(o.node, o.timeout);
  auto values = get_values(pc, {o.name});
  // An empty reply and type 0 both mean the parameter is not set.
  if (values.Empty() || values[0]["type"].GetInt() == 0) fail("parameter '" + o.name + "' is not set on " + pc.node());
  const auto& v = values[0]["value"];
  switch (values[0]["type"].GetInt()) {
    case 1: std::printf("Boolean value is: %s\n", v.GetBool() ? "True" : "False"); break;
    case 2: std::printf("Integer value is: %s\n", scalar_text(v).c_str()); break;
    case 3: std::printf("Double value is: %s\n", scalar_text(v).c_str()); break;
    case 4: std::printf("String value is: %s\n", v.GetString()); break;
    case 5: std::printf("Byte values are: %s\n", python_list(v, false, false).c_str()); break;
    case 6: std::printf("Boolean values are: %s\n", python_list(v, false, true).c_str()); break;
    // Integer and double arrays print in the shape of a Python array repr, e.g. array('q', [1,
    // 2]).
    case 7: std::printf("Integer values are: array('q', %s)\n", python_list(v, false, false).c_str()); break;
    case 8: std::printf("Double values are: array('d', %s)\n", python_list(v, false, false).c_str()); break;
    case 9: std::printf("String values are: %s\n", python_list(v, true, false).c_str()); break;
    default: fail("parameter '" + o.name + "' has an unknown type");
  }
}

// Parses the value, builds one Parameter whose strings and sequences borrow local storage, sends
// it with set_parameters, and reports only the first result.
void param_set(const ParamOpts& o) {
  // The value typed as ros2 param set types it: YAML scalar or list.
  const std::string json = values_json(o.value);
  auto doc = parse_json(json, "value");
  // Non-string parameters still point string_value at a string; static storage outlives the call.
  static const std::string kEmpty;
  rcl_interfaces__Parameter p{};
  p.name = borrowed(o.name);
  p.value.string_value = borrowed(kEmpty);
  // These vectors own the memory that the borrowed sequences point at, and must stay untouched
  // until the call below has returned.
  std::vector<uint8_t> bools;
  std::vector<int64_t> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<RosString> string_records;
  auto& v = p.value;
  if (doc.IsBool()) {
    v.type = 1;
    v.bool_value = doc.GetBool();
  } else if (doc.IsInt64()) {
    v.type = 2;
    v.integer_value = doc.GetInt64();
  } else if (doc.IsNumber()) {
    v.type = 3;
    v.double_value = doc.GetDouble();
  } else if (doc.IsString()) {
    v.type = 4;
    strings.push_back(doc.GetString());
    v.string_value = borrowed(strings[0]);
  } else if (doc.IsArray()) {
    // Each flag stays true only while every element matches. For [1, 2.5], all_int is cleared by
    // 2.5 but all_num stays true, so it becomes a double array.
    bool all_bool = true, all_int = true, all_num = true, all_str = true;
    for (const auto& e : doc.GetArray()) {
      all_bool = all_bool && e.IsBool();
      all_int = all_int && e.IsInt64();
      all_num = all_num && e.IsNumber();
      all_str = all_str && e.IsString();
    }
    // An empty list has no element kind to go by and is sent as a string array. All strings are
    // pushed before any record is taken, so growing strings cannot move the characters the records
    // point at.
    if (doc.Empty() || all_str) {
      v.type = 9;
      for (const auto& e : doc.GetArray()) strings.push_back(e.GetString());
      for (const auto& s : strings) string_records.push_back(borrowed(s));
      v.string_array_value = borrowed_seq<RosString__Sequence>(string_records);
    } else if (all_bool) {
      v.type = 6;
      for (const auto& e : doc.GetArray()) bools.push_back(e.GetBool());
      // The bools live in a uint8_t vector because std::vector<bool> has no data(); its storage is
      // viewed as a bool pointer.
      v.bool_array_value = velmora_bool__Sequence{reinterpret_cast<bool*>(bools.data()), bools.size(), 0};
    } else if (all_int) {
      v.type = 7;
      for (const auto& e : doc.GetArray()) ints.push_back(e.GetInt64());
      v.integer_array_value = borrowed_seq<velmora_int64__Sequence>(ints);
    } else if (all_num) {
      v.type = 8;
      for (const auto& e : doc.GetArray()) doubles.push_back(e.GetDouble());
      v.double_array_value = borrowed_seq<velmora_double__Sequence>(doubles);
    } else {
      fail("a parameter list holds values of one kind: '" + o.value + "'");
    }
  } else {
    fail("a parameter value is a YAML scalar or list, not '" + o.value + "'");
  }
  // Empty sequences still need an aligned data word.
  auto fix = [](auto& seq, size_t align) {
    // An empty sequence gets the alignment value cast to a pointer as its data: non-null and
    // aligned for its element type. Non-empty sequences keep their pointers.
    if (seq.size == 0) seq.data = reinterpret_cast<decltype(seq.data)>(align);
  };
  fix(v.byte_array_value, 1);
  fix(v.bool_array_value, 1);
  fix(v.integer_array_value, 8);
  fix(v.double_array_value, 8);
  fix(v.string_array_value, 8);
  // params holds a copy of p, whose pointers still refer to the local vectors above.
  std::vector<rcl_interfaces__Parameter> params{p};
  ParamClient pc(o.node, o.timeout);
  bool ok = false;
  std::string reason;
  pc.call(
      "set_parameters", "SetParameters",
      [&](void* m) {
        static_cast<rcl_interfaces__SetParameters_Request*>(m)->parameters =
            borrowed_seq<rcl_interfaces__Parameter__Sequence>(params);
      },
      [&](const void* m) {
        auto* rep = static_cast<const rcl_interfaces__SetParameters_Response*>(m);
        // A reply with no results leaves ok false and gives the plain failure message.
        if (rep->results.size > 0) {
          ok = rep->results.data[0].successful;
          reason = text(rep->results.data[0].reason);
        }
      });
  if (!ok) fail("setting parameter failed" + (reason.empty() ? std::string() : ": " + reason));
  std::printf("Set parameter successful\n");
}

// The type number indexes the ten names 0 to 9; any larger number gives "unknown".
const char* type_name(uint8_t t) {
  static const char* const kNames[] = {"not set",       "boolean",       "integer",      "double",      "string",
                                       "byte array",    "boolean array", "integer array", "double array", "string array"};
  return t < 10 ? kNames[t] : "unknown";
}

void param_describe(const ParamOpts& o) {
  ParamClient pc(o.node, o.timeout);
  std::vector<RosString> records{borrowed(o.name)};
  bool found = false;
  pc.call(
      "describe_parameters", "DescribeParameters",
      [&](void* m) {
        static_cast<rcl_interfaces__DescribeParameters_Request*>(m)->names =
            borrowed_seq<RosString__Sequence>(records);
      },
      [&](const void* m) {
        auto* rep = static_cast<const rcl_interfaces__DescribeParameters_Response*>(m);
        // Either early return leaves found false, which is then reported as "not declared".
        if (rep->descriptors.size == 0) return;
        const auto& d = rep->descriptors.data[0];
        if (d.type == 0) return;
        found = true;
        std::printf("Parameter name: %s\n  Type: %s\n", o.name.c_str(), type_name(d.type));
        if (d.description.size) std::printf("  Description: %s\n", text(d.description).c_str());
        std::printf("  Constraints:\n");
        if (d.read_only) std::printf("    Read only: true\n");
        if (d.dynamic_typing) std::printf("    Dynamic typing: true\n");
        // Prints every range in the descriptor; integer steps print unsigned.
        for (size_t i = 0; i < d.integer_range.size; ++i) {
          const auto& r = d.integer_range.data[i];
          std::printf("    Min value: %lld\n    Max value: %lld\n    Step: %llu\n", static_cast<long long>(r.from_value),
                      static_cast<long long>(r.to_value), static_cast<unsigned long long>(r.step));
        }
        for (size_t i = 0; i < d.floating_point_range.size; ++i) {
          const auto& r = d.floating_point_range.data[i];
          std::printf("    Min value: %g\n    Max value: %g\n    Step: %g\n", r.from_value, r.to_value, r.step);
        }
        if (d.additional_constraints.size) std::printf("    %s\n", text(d.additional_constraints).c_str());
      });
  if (!found) fail("parameter '" + o.name + "' is not declared on " + pc.node());
}

// Lists the names, fetches all values in one request, nests dotted names, and prints {node:
// {ros__parameters: ...}} as YAML.
void param_dump(const ParamOpts& o) {
  ParamClient pc(o.node, o.timeout);
  const auto names = list_names(pc);
  // No names means no get_parameters request and an empty value array.
  auto values = names.empty() ? rapidjson::Document(rapidjson::kArrayType) : get_values(pc, names);
  rapidjson::Document doc(rapidjson::kObjectType);
  auto& alloc = doc.GetAllocator();
  rapidjson::Value params(rapidjson::kObjectType);
  // Pairs names[i] with values[i] and stops at the shorter of the two.
  for (size_t i = 0; i < names.size() && i < values.Size(); ++i) {
    if (values[static_cast<rapidjson::SizeType>(i)]["type"].GetInt() == 0) continue;
    // a.b.c nests as a: {b: {c: value}}.
    rapidjson::Value* at = &params;
    size_t start = 0;
    const std::string& n = names[i];
    // For "a.b.c", parts a and b are found or created as nested objects, and c is then added with
    // the value in the innermost one.
    for (size_t dot; (dot = n.find('.', start)) != std::string::npos; start = dot + 1) {
      const std::string part = n.substr(start, dot - start);
      auto it = at->FindMember(part.c_str());
      if (it == at->MemberEnd()) {
        at->AddMember(rapidjson::Value(part.c_str(), alloc), rapidjson::Value(rapidjson::kObjectType), alloc);
        it = at->FindMember(part.c_str());
      }
      // A part already holding a value, such as "a" next to "a.b", is turned into an object and
      // its value is dropped; sorted names put "a" before "a.b".
      if (!it->value.IsObject()) it->value.SetObject();
      at = &it->value;
    }
    at->AddMember(rapidjson::Value(n.substr(start).c_str(), alloc),
                  rapidjson::Value(values[static_cast<rapidjson::SizeType>(i)]["value"], alloc), alloc);
  }
  rapidjson::Value inner(rapidjson::kObjectType);
  inner.AddMember("ros__parameters", params, alloc);
  doc.AddMember(rapidjson::Value(pc.node().c_str(), alloc), inner, alloc);
  std::printf("%s\n", to_ros_yaml(doc).c_str());
}

}  // namespace

void add_param_verbs(CLI::App& app) {
  auto o = std::make_shared<ParamOpts>();
  auto* param = app.add_subcommand("param", "parameters of a node: list, get, set, describe, dump");
  param->require_subcommand(1);
  // Gives each verb the node argument and --timeout, all bound to the one shared ParamOpts.
  auto node_arg = [o](CLI::App* verb) {
    verb->add_option("node", o->node, "node name")->required();
    verb->add_option("--timeout", o->timeout, "seconds to wait for the node's answer")->capture_default_str();
  };
  auto* list = param->add_subcommand("list", "names of the node's parameters");
  node_arg(list);
  list->callback([o] { param_list(*o); });
  auto* get = param->add_subcommand("get", "value of one parameter");
  node_arg(get);
  get->add_option("name", o->name, "parameter name")->required();
  get->callback([o] { param_get(*o); });
  auto* set = param->add_subcommand("set", "set one parameter (YAML scalar or list)");
  node_arg(set);
  set->add_option("name", o->name, "parameter name")->required();
  set->add_option("value", o->value, "value, e.g. 42, 1.5, true, hello, '[1, 2]'")->required();
  set->callback([o] { param_set(*o); });
  auto* describe = param->add_subcommand("describe", "descriptor of one parameter");
  node_arg(describe);
  describe->add_option("name", o->name, "parameter name")->required();
  describe->callback([o] { param_describe(*o); });
  auto* dump = param->add_subcommand("dump", "every parameter as a YAML parameter file");
  node_arg(dump);
  dump->callback([o] { param_dump(*o); });
}

}  // namespace vcli
