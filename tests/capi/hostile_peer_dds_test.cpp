// A hostile peer: a plain Fast DDS participant writes malformed and random samples (truncated,
// wrong encapsulation, huge counts, invalid UTF-8, another type's bytes) on every topic Velmora
// reads, while a well-formed Velmora peer talks to the same objects. Nothing crashes (the
// sanitizer builds check memory), and the well-formed traffic still gets through.
#include <gtest/gtest.h>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>

#include <atomic>
#include <cstring>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"
#include "param/param_remote.hpp"
#include "util/tsan.hpp"
#include "util/utf8.hpp"
#include "velmora/velmora.h"

namespace {

namespace dds = eprosima::fastdds::dds;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Interface search root taken from the build-time source directory.
const char* const kRoots[] = {VLM_SOURCE_DIR "/interfaces"};

// A type whose samples are the exact bytes to send, encapsulation header included.
class RawBytesType : public dds::TopicDataType {
 public:
  // The name must equal the victim's DDS type name for the writers to match its readers; 8192
  // bounds the payload buffer, and samples have no key.
  explicit RawBytesType(const std::string& name) {
    setName(name.c_str());
    m_typeSize = 8192;
    m_isGetKeyDefined = false;
  }
  // Copies the sample as-is, header included, and fails instead of overrunning a smaller payload
  // buffer.
  bool serialize(void* data, eprosima::fastrtps::rtps::SerializedPayload_t* payload) override {
    const auto& b = *static_cast<Bytes*>(data);
    if (b.size() > payload->max_size) return false;
    const vlm::util::TsanHeld held(payload->data);
    std::memcpy(payload->data, b.data(), b.size());
    payload->length = static_cast<uint32_t>(b.size());
    return true;
  }
  // The type is only ever written, so reading a sample always fails.
  bool deserialize(eprosima::fastrtps::rtps::SerializedPayload_t*, void*) override { return false; }
  // Reports the exact byte count, so the payload reserved matches what serialize copies.
  std::function<uint32_t()> getSerializedSizeProvider(void* data) override {
    return [data] { return static_cast<uint32_t>(static_cast<Bytes*>(data)->size()); };
  }
  void* createData() override { return new Bytes(); }
  void deleteData(void* data) override { delete static_cast<Bytes*>(data); }
  bool getKey(void*, eprosima::fastrtps::rtps::InstanceHandle_t*, bool) override { return false; }
};

// Malformed samples of every kind the readers must survive, varied by the generator.
Bytes hostile_sample(std::mt19937& rng, size_t round) {
  // rng() yields 32-bit values; the cast keeps the low byte.
  auto byte = [&] { return static_cast<uint8_t>(rng()); };
  Bytes b;
  // round % 8 picks the kind of damage, and the generator varies its contents.
  switch (round % 8) {
    case 0:  // random bytes with a random header
      // Between 1 and 64 random bytes.
      for (size_t i = 0, n = 1 + rng() % 64; i < n; ++i) b.push_back(byte());
      break;
    case 1:  // a well-formed header, random body
      b = {0, 1, 0, 0};
      // 0 to 95 random body bytes follow the header.
      for (size_t i = 0, n = rng() % 96; i < n; ++i) b.push_back(byte());
      break;
    case 2:  // wrong encapsulation kinds
      // The second byte ranges over 2 to 251.
      b = {byte(), static_cast<uint8_t>(2 + rng() % 250), 0, 0, 1, 0, 0, 0};
      break;
    case 3:  // huge counts and lengths everywhere
      b = {0, 1, 0, 0};
      // Twelve 32-bit words with every bit set follow the header.
      for (int i = 0; i < 12; ++i) b.insert(b.end(), {0xff, 0xff, 0xff, 0xff});
      break;
    case 4:  // big-endian huge counts
      b = {0, 0, 0, 0, 0x7f, 0xff, 0xff, 0xff, 0, 0, 0, 1};
      break;
    case 5:  // strings of invalid UTF-8 in every position a string may sit
      b = {0, 1, 0, 0};
      // The same string record is repeated six times.
      for (int i = 0; i < 6; ++i) b.insert(b.end(), {6, 0, 0, 0, 0xff, 0xfe, 0xc0, 0x80, 0xed, 0});
      break;
    case 6:  // truncated: a count of one, then nothing
      b = {0, 1, 0, 0, 1, 0, 0, 0};
      // Keeps 4 to 8 of the 8 bytes, cutting the record short.
      b.resize(4 + rng() % 5);
      break;
    case 7:  // another type's bytes: a TFMessage with one empty transform record
      b = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
      break;
  }
  return b;
}

// The hostile participant with one writer per (topic, type).
class HostilePeer {
 public:
  // EXPECT rather than ASSERT, since a constructor cannot return early from the test.
  HostilePeer() {
    participant_ = dds::DomainParticipantFactory::get_instance()->create_participant(0, dds::PARTICIPANT_QOS_DEFAULT);
    EXPECT_NE(participant_, nullptr);
    publisher_ = participant_->create_publisher(dds::PUBLISHER_QOS_DEFAULT);
  }
  // Contained entities are deleted first, because Fast DDS will not delete a participant that
  // still owns entities.
  ~HostilePeer() {
    participant_->delete_contained_entities();
    dds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }
  // Registers a raw-bytes type under the victim's type name. The reliable, transient-local writer
  // keeps its last 16 samples, so readers that match later still receive malformed data.
  void add(const std::string& topic, const std::string& type) {
    dds::TypeSupport support(new RawBytesType(type));
    support.register_type(participant_);
    auto* t = participant_->create_topic(topic, type, dds::TOPIC_QOS_DEFAULT);
    ASSERT_NE(t, nullptr) << topic;
    dds::DataWriterQos q = dds::DATAWRITER_QOS_DEFAULT;
    q.reliability().kind = dds::RELIABLE_RELIABILITY_QOS;
    q.durability().kind = dds::TRANSIENT_LOCAL_DURABILITY_QOS;
    q.history().kind = dds::KEEP_LAST_HISTORY_QOS;
    q.history().depth = 16;
    auto* w = publisher_->create_datawriter(t, q);
    ASSERT_NE(w, nullptr) << topic;
    writers_.push_back(w);
  }
  // One malformed sample on every writer.
  void flood_once(std::mt19937& rng, size_t round) {
    for (auto* w : writers_) {
      // Adding the writer's address / 64 gives different writers different kinds of sample in the
      // same round.
      Bytes b = hostile_sample(rng, round + reinterpret_cast<uintptr_t>(w) / 64);
      w->write(&b);
    }
  }

 private:
  dds::DomainParticipant* participant_ = nullptr;
  dds::Publisher* publisher_ = nullptr;
  std::vector<dds::DataWriter*> writers_;
};

// Copies a returned C string and frees it; null becomes "".
std::string take_text(char* s) {
  std::string out = s ? s : "";
  vlm_string_free(s);
  return out;
}

// The message field of Trigger_Response: bool success @0, string message @8.
constexpr size_t kMessage = 8;
// The string record holds the data pointer at offset 8 and its size at offset 16; a null pointer
// reads as "".
std::string message_text(uint64_t msg) {
  auto* rec = reinterpret_cast<const char* const*>(static_cast<char*>(vlm_msg_data(msg)) + kMessage);
  auto size = *reinterpret_cast<const size_t*>(static_cast<char*>(vlm_msg_data(msg)) + kMessage + 8);
  return *rec ? std::string(*rec, size) : std::string();
}

TEST(HostilePeer, MalformedSamplesOnEveryTopicWhileWellFormedTrafficFlows) {
  uint64_t req = 0, rep = 0;
  // The DDS names of the request and reply types let the hostile writers pose as the victim's
  // service and topic traffic.
  ASSERT_EQ(vlm_type_resolve_srv("velmora_test_msgs/srv/Trigger", kRoots, 1, &req, &rep), 0) << vlm_last_error();
  const std::string rep_name = take_text(vlm_type_dds_name(rep));
  const std::string req_name = take_text(vlm_type_dds_name(req));
  uint64_t action_types[8] = {};
  // Fills eight type handles; entries 3 to 7 name the action's wire types that the hostile writers
  // imitate below.
  ASSERT_EQ(vlm_action_load("velmora_test_actions/action/Fibonacci", kRoots, 1, action_types), 0);
  std::vector<std::string> act;
  for (uint64_t t : action_types) act.push_back(take_text(vlm_type_dds_name(t)));

  // The library under attack.
  const uint64_t me = vlm_init(0);
  ASSERT_EQ(vlm_node(me, "victim_node", "/"), 0);
  const uint64_t sub = vlm_subscriber(me, "/chatter", rep, nullptr);
  const uint64_t svc = vlm_service(me, "/svc", req, rep);
  const uint64_t server = vlm_action_server(me, "/act", "velmora_test_actions/action/Fibonacci", kRoots, 1);
  const uint64_t params = vlm_param_server(me, "victim");
  const uint64_t tf = vlm_tf_buffer(me);
  for (uint64_t h : {sub, svc, server, params, tf}) ASSERT_NE(h, 0u) << vlm_last_error();
  // Stores the parameter "answer" as 42, which the remote peer must later read back as an integer.
  const VlmParamValue answer{2, 0, 42, 0, nullptr};
  ASSERT_EQ(vlm_param_set(params, "answer", &answer), 0);

  // The well-formed peer.
  const uint64_t good = vlm_init(0);
  ASSERT_EQ(vlm_node(good, "good_node", "/"), 0);
  const uint64_t pub = vlm_publisher(good, "/chatter", rep, nullptr);
  const uint64_t cli = vlm_client(good, "/svc", req, rep);
  const uint64_t client = vlm_action_client(good, "/act", "velmora_test_actions/action/Fibonacci", kRoots, 1);
  const uint64_t good_tf = vlm_tf_buffer(good);
  for (uint64_t h : {pub, cli, client, good_tf}) ASSERT_NE(h, 0u) << vlm_last_error();

  HostilePeer hostile;
  const std::string tf_type = "tf2_msgs::msg::dds_::TFMessage_";
  // The discovery topic is flooded too, which puts the graph check below to the test.
  hostile.add("ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_");
  hostile.add("rt/chatter", rep_name);
  hostile.add("rq/svcRequest", req_name);
  hostile.add("rr/svcReply", rep_name);
  hostile.add("rq/act/_action/send_goalRequest", act[3]);
  hostile.add("rq/act/_action/get_resultRequest", act[5]);
  hostile.add("rq/act/_action/cancel_goalRequest", "action_msgs::srv::dds_::CancelGoal_Request_");
  hostile.add("rr/act/_action/send_goalReply", act[4]);
  hostile.add("rr/act/_action/get_resultReply", act[6]);
  hostile.add("rr/act/_action/cancel_goalReply", "action_msgs::srv::dds_::CancelGoal_Response_");
  hostile.add("rt/act/_action/feedback", act[7]);
  hostile.add("rt/act/_action/status", "action_msgs::msg::dds_::GoalStatusArray_");
  // Parameter services: the snake_case name becomes CamelCase in the type name, so get_parameters
  // gives rcl_interfaces::srv::dds_::GetParameters_Request_.
  for (const char* s : {"get_parameters", "set_parameters", "set_parameters_atomically", "get_parameter_types",
                        "describe_parameters", "list_parameters"}) {
    std::string type(s);
    std::string camel;
    bool up = true;
    for (char ch : type) {
      if (ch == '_') {
        up = true;
        continue;
      }
      // Subtracting 'a' and adding 'A' upper-cases lowercase letters only, which is all these
      // names hold at the point of conversion.
      camel += up ? static_cast<char>(ch - 'a' + 'A') : ch;
      up = false;
    }
    hostile.add(std::string("rq/victim/") + s + "Request", "rcl_interfaces::srv::dds_::" + camel + "_Request_");
  }
  hostile.add("rt/tf", tf_type);
  hostile.add("rt/tf_static", tf_type);

  std::atomic<bool> stop{false};
  // Writes one sample per writer about every millisecond until stop is set; the generator is
  // seeded with a fixed value.
  std::thread flood([&] {
    std::mt19937 rng(1234);
    for (size_t round = 0; !stop; ++round) {
      hostile.flood_once(rng, round);
      std::this_thread::sleep_for(1ms);
    }
  });

  // The well-formed side keeps sending; this side keeps serving and checks what arrives.
  const uint64_t out = vlm_msg_alloc(rep);
  const uint64_t in = vlm_msg_alloc(rep);
  const uint64_t request = vlm_msg_alloc(req);
  const uint64_t reply = vlm_msg_alloc(rep);
  const uint64_t call_req = vlm_msg_alloc(req);
  const uint64_t call_rep = vlm_msg_alloc(rep);
  const uint64_t goal = vlm_msg_alloc(action_types[0]);
  const uint64_t served_goal = vlm_msg_alloc(action_types[0]);
  const uint64_t result = vlm_msg_alloc(action_types[1]);
  const uint64_t served_result = vlm_msg_alloc(action_types[1]);
  // The victim's subscriber looks for "hello", and the client looks for "served" in the replies.
  ASSERT_EQ(vlm_str_assign(out, kMessage, "hello", 5), 0);
  ASSERT_EQ(vlm_str_assign(reply, kMessage, "served", 6), 0);

  // Blocking calls of the well-formed peer run beside the serving loop, which must keep polling
  // often: a node's discovery record is sent once and a flood beyond the reader's depth between
  // two polls would push it out (as with any keep-last reader).
  vlm::test_param::RemoteParams remote(vlm::test_param::context_dds(good), "/victim");
  std::atomic<bool> call_done{false}, action_done{false}, got_param{false};
  // Runs in order: read the parameter, complete one service call, send one goal, then fetch its
  // result. Each loop retries on timeout and gives up when stop is set.
  auto calls = std::async(std::launch::async, [&] {
    while (!stop && !got_param) got_param = remote.get1("answer") == vlm::param::ParameterValue::make<vlm::param::kInteger>(int64_t{42});
    while (!stop && vlm_call(cli, call_req, call_rep, 200) != 1) {
    }
    call_done = message_text(call_rep) == "served";
    uint8_t id[16], accepted = 0;
    while (!stop && vlm_action_send_goal(client, goal, 200, id, &accepted) != 1) {
    }
    int8_t status = -1;
    while (!stop && vlm_action_get_result(client, id, result, 200, &status) != 1) {
    }
    // Succeeds only if the goal was accepted and finished with status 4, the status the serving
    // loop below finishes goals with.
    action_done = accepted == 1 && status == 4;
  });

  bool got_topic = false, got_tf = false, got_graph = false;
  const double transform[7] = {1, 2, 3, 0, 0, 0, 1};
  // Each poll publishes, drains the subscriber, answers requests (only rc 1 means one was taken),
  // finishes goals, spins the server, broadcasts and looks up a transform, and reads the graph. It
  // gives up after 30 s.
  const bool all = vlm::test::eventually(
      [&] {
        vlm_publish(pub, out);
        while (vlm_take(sub, in) != 0)
          if (message_text(in) == "hello") got_topic = true;
        uint64_t token = 0;
        int32_t rc;
        while ((rc = vlm_service_take_request(svc, request, &token)) != 0)
          if (rc == 1) vlm_service_send_reply(svc, token, reply);
        uint8_t id[16];
        while ((rc = vlm_action_server_take_goal(server, served_goal, id)) != 0)
          if (rc == 1) vlm_action_server_finish(server, id, 4, served_result);
        vlm_action_server_spin(server);
        vlm_tf_broadcast(good_tf, "world", "robot", -1, 1, transform);
        double got[7];
        // got[2] is the third value of transform, 3, so a lookup that returns it shows the
        // broadcast arrived.
        if (vlm_tf_lookup(tf, "world", "robot", -1, got) == 1 && got[2] == 3) got_tf = true;
        const std::string graph = take_text(vlm_graph_json(me, 0));
        // Hostile discovery data must never make the graph JSON invalid UTF-8.
        EXPECT_TRUE(vlm::util::valid_utf8(graph));
        if (graph.find("\"/good_node\"") != std::string::npos) got_graph = true;
        return got_topic && got_tf && got_graph && got_param && call_done && action_done;
      },
      30s);
  // stop also ends the flood thread and the retry loops in calls, so the joins below return even
  // after a timeout.
  stop = true;
  flood.join();
  calls.get();
  EXPECT_TRUE(all);
  EXPECT_TRUE(got_topic);
  EXPECT_TRUE(got_tf);
  EXPECT_TRUE(got_graph) << take_text(vlm_graph_json(me, 0));
  EXPECT_TRUE(got_param);
  EXPECT_TRUE(call_done);
  EXPECT_TRUE(action_done);

  for (uint64_t m : {out, in, request, reply, call_req, call_rep, goal, served_goal, result, served_result})
    vlm_msg_free(m);
  // Both contexts are shut down before the types they used are freed.
  vlm_shutdown(good);
  vlm_shutdown(me);
  for (uint64_t t : action_types) vlm_type_free(t);
  vlm_type_free(req);
  vlm_type_free(rep);
}

}  // namespace
