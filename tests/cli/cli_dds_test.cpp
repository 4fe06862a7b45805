// The velmora command run as a child process against peers made with the library in the same
// network namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.hpp"
#include "velmora/velmora.h"

// Runs the velmora command-line tool as a child process and checks its stdout, stderr and exit
// status against peers the test creates in-process through the library. Cli spawns one run with
// output redirected to files in a per-run scratch folder, and kills and reaps any child still
// running when it is destroyed. run and run_until wrap Cli for one-shot calls, run_until repeating
// the whole command until discovery has filled in the expected text. Peer owns a library context
// plus the Greeting type resolved from kRoots, the same root the child receives through
// VELMORA_INTERFACES. Where the tool needs steady traffic, tests start background threads that
// publish or serve until an atomic stop flag is set and the thread is joined.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vlm::test::eventually;

// The one interface root, passed to library calls with a count of 1 and, through
// VELMORA_INTERFACES, to every spawned command.
const char* const kRoots[] = {VLM_SOURCE_DIR "/interfaces"};

// Reads the whole file into a string; a file that cannot be opened yields an empty string rather
// than an exception.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One run of the command; stdout and stderr go to files in a scratch folder.
class Cli {
 public:
  // The folder name joins the test process id with a counter shared by all Cli objects, so runs in
  // one process, and concurrent test processes, do not share out and err files; e.g. the third Cli
  // in process 812 writes to vlm_cli_812_2.
  explicit Cli(std::vector<std::string> args) {
    static std::atomic<int> serial{0};
    dir_ = fs::temp_directory_path() / ("vlm_cli_" + std::to_string(getpid()) + "_" + std::to_string(serial++));
    fs::create_directories(dir_);
    // argv points into the strings of full, which must therefore outlive the posix_spawn call
    // below; the list ends with the null pointer exec requires.
    std::vector<std::string> full = {VLM_CLI_BIN};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : full) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child opens the files on descriptors 1 and 2 before exec, truncating old contents, so
    // out() and err() can read the output even while the process is still running.
    posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sets the variable in the test process itself; the child inherits it because environ is
    // passed to posix_spawn.
    setenv("VELMORA_INTERFACES", kRoots[0], 1);
    EXPECT_EQ(posix_spawn(&pid_, VLM_CLI_BIN, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  // pid_ stays positive only until a wait has reaped the child, so an unfinished command is killed
  // and reaped here and a finished one is not signalled again.
  ~Cli() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string out() const { return slurp(dir_ / "out"); }
  std::string err() const { return slurp(dir_ / "err"); }
  // Waits for the exit (killing the process after the limit); the exit status, or -1 when killed.
  int wait(std::chrono::milliseconds limit = 20s) {
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 5 ms instead of blocking so the limit can be enforced; waitpid returns 0 while
    // the child is still running.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
    // A child ended by a signal, including an uncaught SIGINT from interrupt(), also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ctrl-C, then the exit status.
  int interrupt() {
    // SIGINT lets the command finish on its own terms, such as printing a final report or closing
    // a bag, and the tests expect status 0 from that.
    kill(pid_, SIGINT);
    return wait();
  }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

struct Result {
  int status;
  std::string out, err;
};

Result run(std::vector<std::string> args) {
  // The outputs are read before c goes out of scope, because its destructor deletes the scratch
  // folder holding them.
  Cli c(std::move(args));
  const int status = c.wait();
  return {status, c.out(), c.err()};
}

// Runs the command until its output holds `want` (discovery takes a moment); the last result.
// Runs the tool until its output holds every one of `wants` (discovery fills in over time).
Result run_until(const std::vector<std::string>& args, std::initializer_list<std::string> wants) {
  Result r;
  // Each attempt starts a fresh process, so a run that came before discovery finished is simply
  // repeated; r keeps the last attempt even when 10 s pass without a match, so the caller's checks
  // print what was seen.
  eventually([&] {
    r = run(args);
    return std::all_of(wants.begin(), wants.end(), [&](const auto& w) { return r.out.find(w) != std::string::npos; });
  }, 10s);
  return r;
}

// One expected substring, wrapped as a one-element list.
Result run_until(const std::vector<std::string>& args, const std::string& want) { return run_until(args, {want}); }

// Waits until the publisher reports a matched subscription (its events queue since creation).
bool wait_matched(uint64_t publisher) {
  // Polls the publisher's event text for a publication_matched entry for up to 10 s, freeing each
  // returned string after the search.
  return eventually([&] {
    char* t = vlm_publisher_events(publisher);
    const bool matched = t && std::string(t).find("\"publication_matched\"") != std::string::npos;
    vlm_string_free(t);
    return matched;
  }, 10s);
}

struct Peer {
  // Members initialise in declaration order, so the context and type exist before the constructor
  // checks them.
  uint64_t ctx = vlm_init(0);
  uint64_t type = vlm_type_resolve("velmora_demo/msg/Greeting", kRoots, 1);
  Peer() {
    EXPECT_NE(ctx, 0u);
    EXPECT_NE(type, 0u) << vlm_last_error();
  }
  ~Peer() {
    // Shuts the context down before freeing the type its endpoints were created with.
    vlm_shutdown(ctx);
    vlm_type_free(type);
  }
};

TEST(CliDds, TopicListInfoTypeNodeAndGraph) {
  // Two Peers give the graph a talker with a publisher, a service and an action server, plus a
  // listener subscribing to /chatter, so topic info can expect exactly one publisher and one
  // subscription.
  Peer p;
  ASSERT_EQ(vlm_node(p.ctx, "talker", "/"), 0);
  ASSERT_NE(vlm_publisher(p.ctx, "/chatter", p.type, nullptr), 0u);
  uint64_t req = 0, rep = 0;
  ASSERT_EQ(vlm_type_resolve_srv("velmora_demo/srv/AddInts", kRoots, 1, &req, &rep), 0);
  ASSERT_NE(vlm_service(p.ctx, "/add", req, rep), 0u);
  ASSERT_NE(vlm_action_server(p.ctx, "/fib", "velmora_demo/action/Fibonacci", kRoots, 1), 0u) << vlm_last_error();
  Peer listener;
  ASSERT_EQ(vlm_node(listener.ctx, "listener", "/"), 0);
  ASSERT_NE(vlm_subscriber(listener.ctx, "/chatter", listener.type, nullptr), 0u);

  // Every query goes through run_until because each fresh process must first discover both peers.
  auto r = run_until({"topic", "list", "-t"}, "/chatter [velmora_demo/msg/Greeting]\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("/chatter [velmora_demo/msg/Greeting]\n"), std::string::npos) << r.out;
  r = run_until({"topic", "type", "chatter"}, "velmora_demo/msg/Greeting");
  EXPECT_EQ(r.out, "velmora_demo/msg/Greeting\n");
  r = run_until({"topic", "info", "/chatter"}, "Publisher count: 1\nSubscription count: 1");
  EXPECT_EQ(r.out, "Type: velmora_demo/msg/Greeting\nPublisher count: 1\nSubscription count: 1\n");
  r = run_until({"topic", "info", "-v", "/chatter"}, {"Publisher count: 1\n", "Subscription count: 1\n"});
  EXPECT_NE(r.out.find("\nTopic type: velmora_demo/msg/Greeting\nTopic type hash: RIHS01_"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Endpoint type: PUBLISHER\nGID: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QoS profile:\n  Reliability: RELIABLE\n  History (Depth): UNKNOWN\n  Durability: VOLATILE\n"
                       "  Lifespan: Infinite\n  Deadline: Infinite\n  Liveliness: AUTOMATIC\n"
                       "  Liveliness lease duration: Infinite\n\nSubscription count: 1\n"),
            std::string::npos)
      << r.out;

  r = run_until({"node", "list"}, {"/listener\n", "/talker\n"});
  // The node list is expected sorted by name, with listener before talker.
  EXPECT_NE(r.out.find("/listener\n/talker\n"), std::string::npos) << r.out;
  r = run_until({"node", "info", "/talker"}, {"/chatter", "/add", "/fib"});
  EXPECT_NE(r.out.find("  Publishers:\n    /chatter: velmora_demo/msg/Greeting\n"), std::string::npos) << r.out;
  // The service server line names the request type, not the service type that service list prints.
  EXPECT_NE(r.out.find("  Service Servers:\n    /add: velmora_demo/srv/AddInts_Request\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  Action Servers:\n    /fib: velmora_demo/action/Fibonacci\n"), std::string::npos) << r.out;

  r = run_until({"service", "list", "-t"}, "/add [velmora_demo/srv/AddInts]");
  EXPECT_EQ(r.status, 0);
  r = run_until({"action", "list", "-t"}, "/fib [velmora_demo/action/Fibonacci]");
  EXPECT_EQ(r.status, 0);

  r = run_until({"graph", "--dot"}, {"\"n:/talker\" -> \"t:/chatter\"", "\"t:/chatter\" -> \"n:/listener\""});
  EXPECT_NE(r.out.find("\"t:/chatter\" -> \"n:/listener\""), std::string::npos) << r.out;
  // The DOT text is written to a file and rendered with the Graphviz dot program, which must be on
  // PATH; exit status 0 means dot accepted it.
  const fs::path dot = fs::temp_directory_path() / ("vlm_cli_graph_" + std::to_string(getpid()) + ".dot");
  std::ofstream(dot) << r.out;
  const std::string cmd = "dot -Tsvg " + dot.string() + " -o /dev/null";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << r.out;
  fs::remove(dot);
  vlm_type_free(req);
  vlm_type_free(rep);
}

TEST(CliDds, EchoAndPub) {
  Peer p;
  const uint64_t pub = vlm_publisher(p.ctx, "/greet", p.type, nullptr);
  const uint64_t msg = vlm_msg_alloc(p.type);
  ASSERT_EQ(vlm_msg_from_json(msg, R"({"text":"Hello World: 4","count":7,"values":[1.5]})"), 0) << vlm_last_error();
  std::atomic<bool> stop{false};
  // The thread repeats the same message every 20 ms so that each separately started echo, whatever
  // its discovery delay, still receives messages.
  std::thread publisher([&] {
    while (!stop) {
      vlm_publish(pub, msg);
      std::this_thread::sleep_for(20ms);
    }
  });
  // --spin-time is a global option placed before the verb; this run leaves out the type argument,
  // unlike the runs below.
  auto r = run({"--spin-time", "3", "topic", "echo", "/greet", "--once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "text: 'Hello World: 4'\ncount: 7\nvalues:\n- 1.5\n---\n");
  // --count 2 with --json expects two identical compact JSON lines and no --- separators.
  r = run({"topic", "echo", "/greet", "velmora_demo/msg/Greeting", "--count", "2", "--json"});
  EXPECT_EQ(r.out, std::string(R"({"text":"Hello World: 4","count":7,"values":[1.5]})") + "\n" +
                       R"({"text":"Hello World: 4","count":7,"values":[1.5]})" "\n");
  r = run({"topic", "echo", "/greet", "velmora_demo/msg/Greeting", "--once", "--field", "count"});
  EXPECT_EQ(r.out, "7\n---\n");
  // An unknown --field is rejected with status 1 and nothing on stdout, even though messages are
  // flowing.
  r = run({"topic", "echo", "/greet", "velmora_demo/msg/Greeting", "--once", "--field", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("field 'nope' does not exist in velmora_demo/msg/Greeting"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // msg is freed only at the end of the test, after the thread that publishes it has been joined.
  stop = true;
  publisher.join();

  const uint64_t sub = vlm_subscriber(p.ctx, "/cmd", p.type, nullptr);
  // Started as a Cli rather than through run, so the test can take the message while the command
  // is still alive; the subscriber already exists for it to match.
  Cli c({"topic", "pub", "/cmd", "velmora_demo/msg/Greeting", "{text: hi, count: 3}", "--once"});
  const uint64_t got = vlm_msg_alloc(p.type);
  // Each attempt waits up to 10 ms for the subscriber and then takes one message.
  EXPECT_TRUE(eventually([&] { return vlm_wait(&sub, 1, 10) == 0 && vlm_take(sub, got) == 1; }, 10s));
  EXPECT_EQ(c.wait(), 0) << c.err();
  char* json = vlm_msg_to_json(got);
  // The flow-style YAML sets two fields; values, which was not given, comes back as an empty
  // array.
  EXPECT_STREQ(json, R"({"text":"hi","count":3,"values":[]})");
  vlm_string_free(json);
  // The first input breaks YAML syntax; the other two parse but give an unknown field or a
  // non-number, and must produce the other message.
  for (const char* bad : {"{text: [", "{nope: 1}", "{count: many}"}) {
    r = run({"topic", "pub", "/cmd", "velmora_demo/msg/Greeting", bad, "--once"});
    EXPECT_EQ(r.status, 1) << bad;
    EXPECT_NE(r.err.find(std::string(bad) == "{text: [" ? "malformed YAML values" : "invalid values for"), std::string::npos)
        << r.err;
  }
  vlm_msg_free(msg);
  vlm_msg_free(got);
}

TEST(CliDds, ServiceCallAndTimeout) {
  Peer p;
  uint64_t req = 0, rep = 0;
  ASSERT_EQ(vlm_type_resolve_srv("velmora_demo/srv/AddInts", kRoots, 1, &req, &rep), 0) << vlm_last_error();
  const uint64_t service = vlm_service(p.ctx, "/add", req, rep);
  ASSERT_NE(service, 0u) << vlm_last_error();
  std::atomic<bool> stop{false};
  // The server polls for requests every 5 ms and answers each one with a+b until stop is set.
  std::thread server([&] {
    const uint64_t in = vlm_msg_alloc(req), out = vlm_msg_alloc(rep);
    while (!stop) {
      uint64_t token = 0;
      if (vlm_service_take_request(service, in, &token) != 1) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      char* json = vlm_msg_to_json(in);
      long long a = 0, b = 0;
      // Reads a and b straight from the JSON text, which relies on the library writing a before b
      // with no spaces; with a=2 and b=3 the reply is {"sum":5}.
      std::sscanf(json, R"({"a":%lld,"b":%lld})", &a, &b);
      vlm_string_free(json);
      vlm_msg_from_json(out, ("{\"sum\":" + std::to_string(a + b) + "}").c_str());
      vlm_service_send_reply(service, token, out);
    }
    vlm_msg_free(in);
    vlm_msg_free(out);
  });
  auto r = run({"service", "call", "/add", "velmora_demo/srv/AddInts", "{a: 2, b: 3}"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "waiting for service to become available...\n"
            "requester: making request: velmora_demo.srv.AddInts_Request(a=2, b=3)\n\n"
            "response:\nvelmora_demo.srv.AddInts_Response(sum=5)\n\n");
  stop = true;
  server.join();

  // No server answers /nobody, so --timeout 1 ends the wait after one second with status 1.
  r = run({"service", "call", "/nobody", "velmora_demo/srv/AddInts", "{a: 1}", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("service '/nobody' not available after 1 s"), std::string::npos) << r.err;
  r = run({"service", "call", "/add", "velmora_demo/srv/AddInts", "{c: 1}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid values for velmora_demo/srv/AddInts"), std::string::npos) << r.err;
  vlm_type_free(req);
  vlm_type_free(rep);
}

TEST(CliDds, ActionSendGoalWithFeedback) {
  Peer p;
  const uint64_t server = vlm_action_server(p.ctx, "/fib", "velmora_demo/action/Fibonacci", kRoots, 1);
  ASSERT_NE(server, 0u) << vlm_last_error();
  const uint64_t goal_t = vlm_action_server_goal_type(server), result_t = vlm_action_server_result_type(server),
                 feedback_t = vlm_action_server_feedback_type(server);
  std::atomic<bool> stop{false};
  // Spins the server on each pass and, for every goal, sends feedback [0], then [0,1] 50 ms later,
  // then finishes with the fixed result [0,1,1] whatever order the goal asked for.
  std::thread worker([&] {
    const uint64_t goal = vlm_msg_alloc(goal_t), result = vlm_msg_alloc(result_t), fb = vlm_msg_alloc(feedback_t);
    uint8_t id[16];
    while (!stop) {
      vlm_action_server_spin(server);
      if (vlm_action_server_take_goal(server, goal, id) != 1) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      std::string seq = "0";
      vlm_msg_from_json(fb, "{\"sequence\":[0]}");
      vlm_action_server_publish_feedback(server, id, fb);
      seq += ",1";
      std::this_thread::sleep_for(50ms);
      vlm_msg_from_json(fb, ("{\"sequence\":[" + seq + "]}").c_str());
      vlm_action_server_publish_feedback(server, id, fb);
      vlm_msg_from_json(result, "{\"sequence\":[0,1,1]}");
      vlm_action_server_finish(server, id, 4, result);
    }
    vlm_msg_free(goal);
    vlm_msg_free(result);
    vlm_msg_free(fb);
  });
  auto r = run({"action", "send_goal", "/fib", "velmora_demo/action/Fibonacci", "{order: 3}", "--feedback"});
  // run blocks until send_goal has finished, so the worker is stopped only after the whole
  // exchange.
  stop = true;
  worker.join();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string head = "Waiting for an action server to become available...\nSending goal:\n     order: 3\n\n"
                           "Goal accepted with ID: ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  // Skips the 32 characters of the goal ID, which differs on each run, before comparing the rest.
  const std::string rest = r.out.substr(head.size() + 32);
  EXPECT_EQ(rest,
            "\n\nFeedback:\n    sequence:\n- 0\n\nFeedback:\n    sequence:\n- 0\n- 1\n\n"
            "Result:\n    sequence:\n- 0\n- 1\n- 1\n\nGoal finished with status: SUCCEEDED\n")
      << r.out;
  r = run({"action", "send_goal", "/none", "velmora_demo/action/Fibonacci", "{order: 3}", "--timeout", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("action server '/none' not available"), std::string::npos) << r.err;
  vlm_type_free(goal_t);
  vlm_type_free(result_t);
  vlm_type_free(feedback_t);
}

TEST(CliDds, HzWithinTenPercent) {
  Peer p;
  const uint64_t pub = vlm_publisher(p.ctx, "/rate", p.type, nullptr);
  ASSERT_NE(pub, 0u);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    const uint64_t msg = vlm_msg_alloc(p.type);
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      vlm_publish(pub, msg);
      // Advancing an absolute deadline keeps the average at 50 Hz even when publish takes time,
      // which a plain 20 ms sleep would not.
      next += 20ms;  // 50 Hz
      std::this_thread::sleep_until(next);
    }
    vlm_msg_free(msg);
  });
  Cli hz({"topic", "hz", "/rate"});
  // Two reports after the first one: a settled window.
  const auto reports = [&] {
    const std::string out = hz.out();
    size_t n = 0;
    // Counts every occurrence, searching again one character past each match.
    for (size_t at = out.find("average rate: "); at != std::string::npos; at = out.find("average rate: ", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return reports() >= 3; }, 10s)) << hz.out() << hz.err();
  EXPECT_EQ(hz.interrupt(), 0);
  stop = true;
  publisher.join();
  const std::string out = hz.out();
  // 14 is the length of "average rate: "; stod parses the number in the last report, which must
  // lie within 10 % of 50 Hz.
  const double rate = std::stod(out.substr(out.rfind("average rate: ") + 14));
  EXPECT_NEAR(rate, 50.0, 5.0) << out;
}

TEST(CliDds, BwReportsSizesAndRate) {
  Peer p;
  const uint64_t pub = vlm_publisher(p.ctx, "/bw", p.type, nullptr);
  ASSERT_NE(pub, 0u);
  const uint64_t msg = vlm_msg_alloc(p.type);
  ASSERT_EQ(vlm_msg_from_json(msg, R"({"text":"bandwidth","values":[1.5,2.5,3.5]})"), 0);
  size_t size = 0;
  // Called with no buffer, the encode fills size, which then serves as the expected message size
  // in every report.
  vlm_msg_encode(msg, nullptr, 0, &size);
  std::atomic<bool> stop{false};
  std::thread publisher([&] {
    auto next = std::chrono::steady_clock::now();
    while (!stop) {
      vlm_publish(pub, msg);
      next += 20ms;  // 50 Hz
      std::this_thread::sleep_until(next);
    }
  });
  // --window 20 makes each report cover 20 messages, matching the "from 20 messages" text checked
  // below.
  Cli bw({"topic", "bw", "/bw", "velmora_demo/msg/Greeting", "--window", "20"});
  const auto reports = [&] {
    const std::string out = bw.out();
    size_t n = 0;
    for (size_t at = out.find(" messages\n"); at != std::string::npos; at = out.find(" messages\n", at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return reports() >= 2; }, 10s)) << bw.out() << bw.err();
  EXPECT_EQ(bw.interrupt(), 0);
  stop = true;
  publisher.join();
  vlm_msg_free(msg);
  const std::string out = bw.out();
  // rfind starting from position 0 can only match at the start, so this checks that the output
  // begins with the subscription line.
  EXPECT_EQ(out.rfind("Subscribed to [/bw]\n", 0), 0u) << out;
  const std::string last = out.substr(out.rfind("/s from "));
  // Every message is identical, so mean, min and max all equal size, printed with two decimals.
  char sizes[96];
  std::snprintf(sizes, sizeof sizes, "/s from 20 messages\n\tMessage size mean: %.2f B min: %.2f B max: %.2f B\n",
                double(size), double(size), double(size));
  EXPECT_EQ(last, sizes) << out;
  // The start of the line holding the last rate is one past the newline that comes before the last
  // "/s from ".
  const size_t line = out.rfind('\n', out.rfind("/s from ") - 1) + 1;
  size_t unit = 0;
  // stod stops after the number and puts the count of characters read in unit; the two characters
  // after the following space give the scale, e.g. "7.50 KB" becomes 7500 bytes per second.
  double bytes_per_s = std::stod(out.substr(line), &unit);
  const std::string scale = out.substr(line + unit + 1, 2);
  bytes_per_s *= scale == "KB" ? 1e3 : scale == "MB" ? 1e6 : 1.0;
  // The expected bandwidth is 50 messages per second times size, with a tolerance of 15 %.
  EXPECT_NEAR(bytes_per_s, 50.0 * double(size), 7.5 * double(size)) << out;
}

TEST(CliDds, ParamListGetSetDescribeDump) {
  Peer p;
  ASSERT_EQ(vlm_node(p.ctx, "blackboard", "/"), 0);
  const uint64_t server = vlm_param_server(p.ctx, "blackboard");
  ASSERT_NE(server, 0u) << vlm_last_error();
  // The same value struct is reused: kind and the matching value field are set again before each
  // call.
  VlmParamValue v{};
  v.kind = 2;
  v.integer_value = 42;
  ASSERT_EQ(vlm_param_set(server, "foo", &v), 0);
  v.kind = 4;
  v.string_value = "robot one";
  ASSERT_EQ(vlm_param_set(server, "qos.name", &v), 0);

  auto r = run({"param", "list", "/blackboard"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Names are listed in sorted order, each indented by two spaces.
  EXPECT_EQ(r.out, "  foo\n  qos.name\n");
  // The node name is given here without a leading slash.
  r = run({"param", "get", "blackboard", "foo"});
  EXPECT_EQ(r.out, "Integer value is: 42\n") << r.err;

  const std::pair<const char*, const char*> sets[] = {{"1.5", "Double value is: 1.5\n"},
                                                      {"true", "Boolean value is: True\n"},
                                                      {"hello", "String value is: hello\n"},
                                                      {"[1, 2, 3]", "Integer values are: array('q', [1, 2, 3])\n"},
                                                      {"[a, 'b c']", "String values are: ['a', 'b c']\n"}};
  // Each set overwrites bar, so its type follows the YAML text of the latest value; the last one
  // leaves a string array.
  for (const auto& [value, printed] : sets) {
    r = run({"param", "set", "/blackboard", "bar", value});
    EXPECT_EQ(r.status, 0) << value << r.err;
    EXPECT_EQ(r.out, "Set parameter successful\n");
    r = run({"param", "get", "/blackboard", "bar"});
    EXPECT_EQ(r.out, printed) << value << r.err;
  }
  char* stored = vlm_param_get_json(server, "bar");
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, R"({"type":"string_array","value":["a","b c"]})");
  vlm_string_free(stored);

  r = run({"param", "describe", "/blackboard", "foo"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The 44 characters cover the name line (20), the type line (16) and the start of the
  // constraints line (8).
  EXPECT_EQ(r.out.substr(0, 44), "Parameter name: foo\n  Type: integer\n  Constr") << r.out;
  r = run({"param", "dump", "/blackboard"});
  // The dotted name qos.name is nested under qos, and the keys come out sorted: bar, foo, qos.
  EXPECT_EQ(r.out,
            "/blackboard:\n  ros__parameters:\n    bar:\n    - a\n    - b c\n    foo: 42\n    qos:\n"
            "      name: robot one\n\n")
      << r.err;
  vlm_param_server_free(server);
}

TEST(CliDds, BagRecordInfoPlayKeepsSpacing) {
  Peer p;
  const uint64_t a = vlm_publisher(p.ctx, "/a", p.type, nullptr);
  const uint64_t b = vlm_publisher(p.ctx, "/b", p.type, nullptr);
  const fs::path out = fs::temp_directory_path() / ("vlm_cli_bag_" + std::to_string(getpid()));
  // Clears output left by an earlier run with the same process id, since record refuses a path
  // that already exists.
  fs::remove_all(out);
  Cli rec({"bag", "record", "-o", out.string(), "/a", "/b"});
  ASSERT_TRUE(eventually([&] { return rec.err().find("recording /b") != std::string::npos &&
                                      rec.err().find("recording /a") != std::string::npos; }, 10s))
      << rec.err();
  // Readers are matched once the publishers see them.
  Peer viewer;
  ASSERT_TRUE(eventually([&] {
    // A separate viewer context checks that the recorder's subscriptions are visible in the graph.
    char* t = vlm_graph_node_endpoints_json(viewer.ctx, 0);
    const std::string doc = t ? t : "";
    vlm_string_free(t);
    return doc.find(R"({"name":"/b","type":"velmora_demo/msg/Greeting","kind":"subscriber")") != std::string::npos &&
           doc.find(R"({"name":"/a","type":"velmora_demo/msg/Greeting","kind":"subscriber")") != std::string::npos;
  }));
  ASSERT_TRUE(wait_matched(a));
  ASSERT_TRUE(wait_matched(b));
  const uint64_t msg = vlm_msg_alloc(p.type);
  // The sleep before each publish, in ms; the first message goes out at once.
  const int32_t gaps_ms[] = {0, 100, 250, 100};
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gaps_ms[i]));
    // Writes i into the int32 at byte 24 of the message data; the playback check reads the same
    // offset back.
    auto* count = reinterpret_cast<int32_t*>(static_cast<char*>(vlm_msg_data(msg)) + 24);
    *count = i;
    // Odd i go to /b and even i to /a, giving two messages per topic.
    ASSERT_EQ(vlm_publish(i % 2 ? b : a, msg), 0);
  }
  EXPECT_EQ(rec.interrupt(), 0) << rec.err();
  EXPECT_NE(rec.err().find("recorded 4 messages"), std::string::npos) << rec.err();

  auto r = run({"bag", "info", out.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Here -o names a folder, and info must list one file named after it with the suffix _0.mcap.
  const std::string file = out.filename().string() + "_0.mcap";
  EXPECT_NE(r.out.find("\nFiles:             " + file + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Messages:          4\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Topic information: Topic: /a | Type: velmora_demo/msg/Greeting | Count: 2 | "
                       "Serialization Format: cdr\n                   Topic: /b | Type: velmora_demo/msg/Greeting | "
                       "Count: 2 | Serialization Format: cdr\n"),
            std::string::npos)
      << r.out;

  // Play to a subscriber of both topics: the same order and the recorded spacing.
  Peer sink;
  // Both subscribers are created before the player starts.
  const uint64_t subs[] = {vlm_subscriber(sink.ctx, "/a", sink.type, nullptr),
                           vlm_subscriber(sink.ctx, "/b", sink.type, nullptr)};
  Cli play({"--spin-time", "1", "bag", "play", out.string()});
  std::vector<std::chrono::steady_clock::time_point> at;
  std::vector<int32_t> counts;
  const uint64_t got = vlm_msg_alloc(sink.type);
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (at.size() < 4 && std::chrono::steady_clock::now() < end) {
    // vlm_wait returns the index of a ready subscriber, or a negative value after 100 ms; each
    // ready one is drained and every arrival is timed.
    const int32_t i = vlm_wait(subs, 2, 100);
    if (i < 0) continue;
    while (vlm_take(subs[i], got) == 1) {
      at.push_back(std::chrono::steady_clock::now());
      counts.push_back(*reinterpret_cast<int32_t*>(static_cast<char*>(vlm_msg_data(got)) + 24));
    }
  }
  EXPECT_EQ(play.wait(), 0) << play.err();
  ASSERT_EQ(at.size(), 4u);
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 2, 3}));
  for (int i = 1; i < 4; ++i) {
    const double gap = std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count();
    // Playback must reproduce each recorded gap within 20 ms, e.g. 250 ms between messages 1 and
    // 2.
    EXPECT_NEAR(gap, gaps_ms[i], 20.0) << i;
  }
  vlm_msg_free(msg);
  vlm_msg_free(got);
  fs::remove_all(out);
}

// -a takes topics that appear after the start; a type the tool cannot find is skipped with one warning.
TEST(CliDds, RecordAllAddsLateTopicsAndSkipsUnknownTypes) {
  const fs::path root = fs::temp_directory_path() / ("vlm_cli_hidden_" + std::to_string(getpid()));
  // Writes a one-field message type under a temporary root that only this test's library call
  // searches; the command sees only kRoots, so it cannot resolve the type.
  fs::create_directories(root / "hidden_msgs" / "msg");
  std::ofstream(root / "hidden_msgs" / "msg" / "Secret.msg") << "int32 x\n";
  const char* hidden_roots[] = {root.c_str()};
  const uint64_t secret = vlm_type_resolve("hidden_msgs/msg/Secret", hidden_roots, 1);
  ASSERT_NE(secret, 0u) << vlm_last_error();
  const fs::path out = root / "all.mcap";
  // Started before any publisher exists, so /hidden and /late can only be picked up as topics that
  // appear after the start.
  Cli rec({"bag", "record", "-a", "-o", out.string()});
  Peer p;
  ASSERT_NE(vlm_publisher(p.ctx, "/hidden", secret, nullptr), 0u);
  const uint64_t late = vlm_publisher(p.ctx, "/late", p.type, nullptr);
  ASSERT_TRUE(eventually([&] { return rec.err().find("recording /late") != std::string::npos; }, 10s)) << rec.err();
  Peer viewer;
  ASSERT_TRUE(eventually([&] {
    char* t = vlm_graph_node_endpoints_json(viewer.ctx, 0);
    const bool seen = t && std::string(t).find(R"({"name":"/late","type":"velmora_demo/msg/Greeting","kind":"subscriber")") !=
                               std::string::npos;
    vlm_string_free(t);
    return seen;
  }));
  ASSERT_TRUE(wait_matched(late));
  const uint64_t msg = vlm_msg_alloc(p.type);
  ASSERT_EQ(vlm_publish(late, msg), 0);
  // Gives the message time to reach the recorder before the interrupt.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(rec.interrupt(), 0);
  const std::string err = rec.err();
  const std::string warning = "skipping /hidden: unknown type 'hidden_msgs/msg/Secret'";
  EXPECT_NE(err.find(warning), std::string::npos) << err;
  // When the first and last occurrences are at the same place, the warning was printed exactly
  // once.
  EXPECT_EQ(err.find(warning), err.rfind(warning)) << err;
  const uint64_t reader = vlm_bag_open_read(out.c_str());
  ASSERT_NE(reader, 0u) << vlm_last_error();
  // One successful next holding /late, followed by 0, shows the bag holds only that message and
  // nothing from /hidden.
  ASSERT_EQ(vlm_bag_next(reader), 1);
  char* info = vlm_bag_info_json(reader);
  EXPECT_NE(std::string(info).find(R"("topic":"/late")"), std::string::npos) << info;
  vlm_string_free(info);
  EXPECT_EQ(vlm_bag_next(reader), 0);
  vlm_bag_reader_free(reader);
  vlm_msg_free(msg);
  vlm_type_free(secret);
  fs::remove_all(root);
}

TEST(CliDds, TfEchoAndFrames) {
  Peer p;
  const uint64_t tf = vlm_tf_buffer(p.ctx);
  // A translation of 1, 2, 3 followed by a quaternion in x, y, z, w order with w=1, as the echo
  // output below shows.
  const double values[7] = {1, 2, 3, 0, 0, 0, 1};
  ASSERT_EQ(vlm_tf_broadcast(tf, "world", "robot", 1, 1, values), 0);
  auto r = run({"tf", "echo", "world", "robot", "--once"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("- Translation: [1.000, 2.000, 3.000]\n- Rotation: in Quaternion (xyzw) [0.000, 0.000, "
                       "0.000, 1.000]\n"),
            std::string::npos)
      << r.out;
  const double moving[7] = {0, 0, 1, 0, 0, 0, 1};
  std::atomic<bool> stop{false};
  std::thread broadcaster([&] {
    for (int64_t i = 1; !stop; ++i) {
      // The stamps advance 50 ms each round, which the frames output is expected to report as a
      // rate of 20.000.
      vlm_tf_broadcast(tf, "robot", "camera", i * 50000000, 0, moving);  // stamps 50 ms apart
      std::this_thread::sleep_for(50ms);
    }
  });
  // The window includes the discovery of the broadcasters (slow under the sanitizers): listen again
  // until one window holds both frames.
  const std::string camera = "camera:\n  parent: 'robot'\n  static: false\n  rate: 20.000\n";
  const std::string robot = "robot:\n  parent: 'world'\n  static: true\n  rate: 10000.000\n  most_recent_transform: 0.000000\n";
  r = run_until({"tf", "frames", "--duration", "1"}, {camera, robot});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(camera), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(robot), std::string::npos) << r.out;
  // A fresh participant may match /tf_static after the listening time: retry until the latched frame shows.
  r = run_until({"tf", "frames", "--duration", "0.5", "--dot"}, "\"world\" -> \"robot\"");
  stop = true;
  broadcaster.join();
  const fs::path dot = fs::temp_directory_path() / ("vlm_cli_frames_" + std::to_string(getpid()) + ".dot");
  std::ofstream(dot) << r.out;
  // As in the graph test, the output must render with Graphviz dot.
  EXPECT_EQ(std::system(("dot -Tsvg " + dot.string() + " -o /dev/null").c_str()), 0) << r.out;
  EXPECT_NE(r.out.find("\"world\" -> \"robot\""), std::string::npos) << r.out;
  fs::remove(dot);
  vlm_tf_free(tf);
}

TEST(CliDds, InterfaceShowExpandsNestedTypes) {
  const std::string share = VLM_SHARED_DIR "/ros2-interfaces/share";
  // Skips rather than fails when the external interface tree is absent.
  if (!fs::is_directory(share)) GTEST_SKIP() << "ros2-interfaces not found beside the repository";
  // --roots points the command at that tree; nested types are expected expanded inline, one tab
  // deeper per level, with default values kept.
  auto r = run({"--roots", share, "interface", "show", "geometry_msgs/msg/PoseStamped"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "# A Pose with reference coordinate frame and timestamp\n\nstd_msgs/Header header\n"
            "\tbuiltin_interfaces/Time stamp\n\t\tint32 sec\n\t\tuint32 nanosec\n\tstring frame_id\nPose pose\n"
            "\tPoint position\n\t\tfloat64 x\n\t\tfloat64 y\n\t\tfloat64 z\n\tQuaternion orientation\n"
            "\t\tfloat64 x 0\n\t\tfloat64 y 0\n\t\tfloat64 z 0\n\t\tfloat64 w 1\n");
  // Without --roots, the command uses the VELMORA_INTERFACES root; request and response are
  // separated by ---.
  r = run({"interface", "show", "velmora_demo/srv/AddInts"});
  EXPECT_EQ(r.out, "int64 a\nint64 b\n---\nint64 sum\n") << r.err;
  r = run({"interface", "show", "velmora_demo/msg/Nothing"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unknown type 'velmora_demo/msg/Nothing'"), std::string::npos) << r.err;
}

// Bad input: a clear message on stderr, the exit status, nothing written.
TEST(CliDds, BadInput) {
  const fs::path scratch = fs::temp_directory_path() / ("vlm_cli_bad_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  std::ofstream(scratch / "text.mcap") << "not a bag at all\n";
  fs::create_directories(scratch / "taken");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Usage errors, such as an unknown verb, option or compression choice, are expected to exit with
  // 2, and failures while running with 1.
  const Case cases[] = {
      {{"frobnicate"}, 2, "unknown verb 'frobnicate'"},
      {{"topic", "frobnicate"}, 2, "unknown verb 'frobnicate' of 'topic'"},
      {{"topic", "list", "--frobnicate"}, 2, "--frobnicate"},
      {{"topic", "hz", "/x", "nope_msgs/msg/Nothing"}, 1, "unknown type 'nope_msgs/msg/Nothing'"},
      {{"param", "set", "/n", "x", "{a: [1"}, 1, "malformed YAML values"},
      {{"param", "list", "/nobody", "--timeout", "0.3"}, 1,
       "node '/nobody' did not answer on /nobody/list_parameters within 0.3 s"},
      {{"bag", "info", (scratch / "text.mcap").string()}, 1, "cannot read bag"},
      {{"bag", "play", (scratch / "text.mcap").string()}, 1, "cannot read bag"},
      {{"bag", "record", "-o", (scratch / "taken").string(), "/a"}, 1, "already exists"},
      {{"bag", "record", "-o", (scratch / "new").string(), "/a", "--compression", "brotli"}, 2, "brotli"},
      {{"--spin-time", "0.1", "topic", "type", "/missing"}, 1, "topic '/missing' not found"},
  };
  for (const auto& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Neither failed record may leave files behind: the new folder is never created and the existing
  // one stays empty.
  EXPECT_FALSE(fs::exists(scratch / "new"));
  EXPECT_TRUE(fs::is_empty(scratch / "taken"));
  fs::remove_all(scratch);
}

}  // namespace
