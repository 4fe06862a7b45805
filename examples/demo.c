/* Velmora demo: a plain C program that joins a ROS 2 system with message types loaded at run time.
 *
 *   demo talker ROOT          publishes velmora_demo/msg/Greeting on /chatter, serves /add_ints and
 *                             the /fibonacci action, runs a parameter server for node /talker
 *   demo listener ROOT BAG    receives greetings, records them into an MCAP bag, calls /add_ints,
 *                             sends a /fibonacci goal, reads a parameter of /talker through its services
 *   demo replay ROOT BAG      plays the bag back and decodes every message
 *   demo transforms           broadcasts a static and a dynamic transform and looks one up
 *
 * ROOT is a folder holding interface packages (the repository's interfaces/).
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "velmora/velmora.h"

/* Set by the signal handler and polled by the talker loop. A volatile sig_atomic_t makes the write
   from the handler well defined. */
static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
  (void)sig;
  stop_requested = 1;
}

/* Prints the library's last error for the named call and exits with status 1. Callers therefore
   free nothing on these paths. */
static void die(const char *what) {
  fprintf(stderr, "demo: %s failed: %s\n", what, vlm_last_error());
  exit(1);
}

static void sleep_ms(long ms) {
  /* Splits milliseconds into seconds and nanoseconds, so 1500 becomes {1, 500000000}. */
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

/* Wall-clock time in nanoseconds, used as the record time of each bag entry. */
static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* The offset of a field of a message type, looked up once by name. */
static size_t field_offset(uint64_t type, const char *path) {
  /* A negative offset means the field path was not found, which is fatal. */
  int64_t offset = vlm_type_field_offset(type, path);
  if (offset < 0) die("vlm_type_field_offset");
  return (size_t)offset;
}

/* Prints one field of a message as JSON. */
static void print_field(const char *prefix, uint64_t msg, const char *path) {
  /* The returned JSON string belongs to the caller and is released with vlm_string_free after
     printing. */
  char *json = vlm_msg_get_json(msg, path);
  if (!json) die("vlm_msg_get_json");
  printf("%s %s\n", prefix, json);
  vlm_string_free(json);
}

static int32_t read_i32(uint64_t msg, size_t offset) {
  int32_t v;
  /* Copies out of the raw message buffer instead of dereferencing a cast pointer, so the field's
     alignment does not matter. */
  memcpy(&v, (char *)vlm_msg_data(msg) + offset, sizeof v);
  return v;
}

/* A resolved greeting type plus the byte offsets of its text, count and values fields, so the
   talker can write fields directly into message memory. */
typedef struct {
  uint64_t type;
  size_t text, count, values;
} Greeting;

static Greeting greeting_type(const char *root) {
  Greeting g;
  /* The root folder is passed as a search-path array holding one entry. */
  g.type = vlm_type_resolve("velmora_demo/msg/Greeting", &root, 1);
  if (!g.type) die("vlm_type_resolve");
  g.text = field_offset(g.type, "text");
  g.count = field_offset(g.type, "count");
  g.values = field_offset(g.type, "values");
  return g;
}

static void print_greeting(const char *prefix, uint64_t msg) {
  char *json = vlm_msg_to_json(msg);
  if (!json) die("vlm_msg_to_json");
  printf("%s %s\n", prefix, json);
  vlm_string_free(json);
}

/* Creates the publisher, the /add_ints service, the parameter server and the /fibonacci action
   server, then loops. Each pass publishes one greeting, answers every queued request, handles at
   most one goal, spins the action server and waits up to 50 ms. All of the messages are allocated
   once and reused on every pass. */
static int talker(const char *root) {
  uint64_t ctx = vlm_init(0);
  if (!ctx) die("vlm_init");
  if (vlm_node(ctx, "talker", "/demo") != 0) die("vlm_node");
  Greeting g = greeting_type(root);
  uint64_t pub = vlm_publisher(ctx, "/chatter", g.type, NULL);
  if (!pub) die("vlm_publisher");

  uint64_t req_type, resp_type;
  if (vlm_type_resolve_srv("velmora_demo/srv/AddInts", &root, 1, &req_type, &resp_type) != 0)
    die("vlm_type_resolve_srv");
  size_t off_a = field_offset(req_type, "a");
  size_t off_b = field_offset(req_type, "b");
  size_t off_sum = field_offset(resp_type, "sum");
  uint64_t service = vlm_service(ctx, "/add_ints", req_type, resp_type);
  if (!service) die("vlm_service");

  uint64_t msg = vlm_msg_alloc(g.type);
  uint64_t request = vlm_msg_alloc(req_type);
  uint64_t response = vlm_msg_alloc(resp_type);
  if (!msg || !request || !response) die("vlm_msg_alloc");

  uint64_t params = vlm_param_server(ctx, "talker");
  if (!params) die("vlm_param_server");
  /* The type code 3 and the value 20.0 set here are exactly what read_parameter in the listener
     checks for. */
  VlmParamValue rate = {3, 0, 0, 20.0, NULL};
  VlmParamValue greeting = {4, 0, 0, 0.0, "hello from C"};
  if (vlm_param_set(params, "rate_hz", &rate) != 0 || vlm_param_set(params, "greeting", &greeting) != 0)
    die("vlm_param_set");
  char *json = vlm_param_get_json(params, "rate_hz");
  printf("talker: parameter rate_hz = %s\n", json ? json : "?");
  vlm_string_free(json);

  uint64_t action = vlm_action_server(ctx, "/fibonacci", "velmora_demo/action/Fibonacci", &root, 1);
  if (!action) die("vlm_action_server");
  uint64_t goal_type = vlm_action_server_goal_type(action);
  uint64_t result_type = vlm_action_server_result_type(action);
  uint64_t feedback_type = vlm_action_server_feedback_type(action);
  size_t off_order = field_offset(goal_type, "order");
  size_t off_result = field_offset(result_type, "sequence");
  size_t off_feedback = field_offset(feedback_type, "sequence");
  uint64_t goal = vlm_msg_alloc(goal_type);
  uint64_t result = vlm_msg_alloc(result_type);
  uint64_t feedback = vlm_msg_alloc(feedback_type);
  if (!goal || !result || !feedback) die("vlm_msg_alloc");

  /* Runs until stopped by a signal, at most 60 seconds. */
  for (int32_t i = 0; !stop_requested && i < 1200; ++i) {
    char text[64];
    /* n is the length snprintf wrote, which always fits the 64-byte buffer for any int32 counter. */
    int n = snprintf(text, sizeof text, "hello from C #%d", (int)i);
    vlm_str_assign(msg, g.text, text, (size_t)n);
    /* The loop counter is stored as the int32 count field at its looked-up offset. */
    memcpy((char *)vlm_msg_data(msg) + g.count, &i, sizeof i);
    /* For example, i = 2 gives values {1.0, 3.0, 5.0}. */
    double values[3] = {i * 0.5, i * 1.5, i * 2.5};
    vlm_seq_assign(msg, g.values, sizeof(double), _Alignof(double), values, 3);
    if (vlm_publish(pub, msg) != 0) die("vlm_publish");

    uint64_t token;
    /* Drains every pending request. The token pairs each reply with its request, and the same
       response message is reused for each reply. */
    while (vlm_service_take_request(service, request, &token) == 1) {
      int64_t a, b, sum;
      memcpy(&a, (char *)vlm_msg_data(request) + off_a, sizeof a);
      memcpy(&b, (char *)vlm_msg_data(request) + off_b, sizeof b);
      sum = a + b;
      memcpy((char *)vlm_msg_data(response) + off_sum, &sum, sizeof sum);
      if (vlm_service_send_reply(service, token, response) != 0) die("vlm_service_send_reply");
      printf("talker: answered %lld + %lld = %lld\n", (long long)a, (long long)b, (long long)sum);
    }

    uint8_t goal_id[16];
    if (vlm_action_server_take_goal(action, goal, goal_id) == 1) {
      int32_t order = read_i32(goal, off_order);
      printf("talker: fibonacci goal of order %d accepted\n", (int)order);
      /* seq starts as 0, 1 and each later element is the sum of the two before it. The order is
         capped at 46 so no write goes past the array. For order 5 the feedback grows from [0] to
         [0,1,1,2,3], and the result is [0,1,1,2,3]. */
      int32_t seq[46] = {0, 1};
      if (order > 46) order = 46;
      for (int32_t n = 1; n <= order; ++n) {
        if (n >= 3) seq[n - 1] = seq[n - 2] + seq[n - 3];
        vlm_seq_assign(feedback, off_feedback, sizeof(int32_t), _Alignof(int32_t), seq, (size_t)n);
        vlm_action_server_publish_feedback(action, goal_id, feedback);
        sleep_ms(20);
      }
      /* An order of 0 or less sends no feedback and finishes with an empty sequence. */
      vlm_seq_assign(result, off_result, sizeof(int32_t), _Alignof(int32_t), seq, (size_t)(order > 0 ? order : 0));
      /* Status code 4 is the one fibonacci_client treats as the finished state. */
      if (vlm_action_server_finish(action, goal_id, 4, result) != 0) die("vlm_action_server_finish");
    }
    vlm_action_server_spin(action);
    /* Until the next greeting is due, or sooner when a request for the service or the action comes. */
    uint64_t waitables[2] = {service, action};
    /* Wakes early when either the service or the action has work, otherwise after 50 ms. */
    vlm_wait_any(waitables, 2, 50);
  }
  vlm_msg_free(msg);
  vlm_msg_free(request);
  vlm_msg_free(response);
  vlm_msg_free(goal);
  vlm_msg_free(result);
  vlm_msg_free(feedback);
  vlm_type_free(goal_type);
  vlm_type_free(result_type);
  vlm_type_free(feedback_type);
  vlm_param_server_free(params);
  vlm_shutdown(ctx);
  return 0;
}

/* Reads the talker's rate_hz parameter through its get_parameters service, as ROS 2 tools do. */
static int read_parameter(uint64_t ctx, const char *root) {
  uint64_t req_type, resp_type;
  if (vlm_type_resolve_srv("rcl_interfaces/srv/GetParameters", &root, 1, &req_type, &resp_type) != 0)
    die("vlm_type_resolve_srv");
  uint64_t client = vlm_client(ctx, "/talker/get_parameters", req_type, resp_type);
  if (!client) die("vlm_client");
  uint64_t request = vlm_msg_alloc(req_type);
  uint64_t response = vlm_msg_alloc(resp_type);
  if (!request || !response) die("vlm_msg_alloc");

  /* The request asks for the single name rate_hz. */
  if (vlm_msg_set_json(request, "names", "[\"rate_hz\"]") != 0) die("vlm_msg_set_json");

  int32_t rc = 0;
  /* Up to 10 calls of 1000 ms each. A negative result is fatal, and any other result other than 1
     is retried. */
  for (int attempt = 0; attempt < 10 && rc != 1; ++attempt) {
    rc = vlm_call(client, request, response, 1000);
    if (rc < 0) die("vlm_call");
  }
  if (rc != 1) {
    fprintf(stderr, "demo: /talker/get_parameters did not answer\n");
    return 1;
  }
  double rate = 0;
  uint8_t type = 0;
  /* Both values are read from the first returned entry. If either read fails, type and rate stay 0
     and the final check fails. */
  char *type_json = vlm_msg_get_json(response, "values[0].type");
  char *rate_json = vlm_msg_get_json(response, "values[0].double_value");
  if (type_json && rate_json) {
    type = (uint8_t)atoi(type_json);
    rate = strtod(rate_json, NULL);
  }
  vlm_string_free(type_json);
  vlm_string_free(rate_json);
  printf("listener: /talker parameter rate_hz read through get_parameters: type %d, value %g\n", (int)type, rate);
  vlm_msg_free(request);
  vlm_msg_free(response);
  vlm_client_free(client);
  /* Succeeds only when the type code and the exact value match what the talker set. */
  return type == 3 && rate == 20.0 ? 0 : 1;
}

/* Sends a goal to the talker's /fibonacci action, follows its feedback and fetches the result. */
static int fibonacci_client(uint64_t ctx, const char *root) {
  uint64_t action = vlm_action_client(ctx, "/fibonacci", "velmora_demo/action/Fibonacci", &root, 1);
  if (!action) die("vlm_action_client");
  /* Waits up to 100 × 50 ms for the server and continues even if it is not ready, because sending
     the goal is retried below. */
  for (int i = 0; i < 100 && vlm_action_server_ready(action) != 1; ++i) sleep_ms(50);
  uint64_t goal_type = vlm_action_goal_type(action);
  uint64_t result_type = vlm_action_result_type(action);
  uint64_t feedback_type = vlm_action_feedback_type(action);
  uint64_t goal = vlm_msg_alloc(goal_type);
  uint64_t result = vlm_msg_alloc(result_type);
  uint64_t feedback = vlm_msg_alloc(feedback_type);
  if (!goal || !result || !feedback) die("vlm_msg_alloc");
  /* Kept only for printing, and it must match the order written in the JSON on the next line. */
  int32_t order = 10;
  if (vlm_msg_from_json(goal, "{\"order\": 10}") != 0) die("vlm_msg_from_json");

  uint8_t goal_id[16];
  uint8_t accepted = 0;
  int32_t rc = 0;
  /* Up to 5 attempts, each waiting 2000 ms. Success needs both a result of 1 and acceptance. */
  for (int attempt = 0; attempt < 5 && rc != 1; ++attempt) {
    rc = vlm_action_send_goal(action, goal, 2000, goal_id, &accepted);
    if (rc < 0) die("vlm_action_send_goal");
  }
  if (rc != 1 || !accepted) {
    fprintf(stderr, "demo: the fibonacci goal was not accepted\n");
    return 1;
  }
  printf("listener: fibonacci goal of order %d accepted\n", (int)order);
  int8_t status = 0;
  int feedbacks = 0;
  /* Up to 100 rounds, each draining feedback and then waiting 100 ms for the result. A result of 1
     with status 4 is turned into 2, which ends the loop. A result with any other status keeps
     polling. */
  for (int i = 0; i < 100 && rc != 2; ++i) {
    while (vlm_action_poll_feedback(action, feedback, NULL) == 1) {
      ++feedbacks;
      print_field("listener: feedback", feedback, "sequence");
    }
    rc = vlm_action_get_result(action, goal_id, result, 100, &status);
    if (rc < 0) die("vlm_action_get_result");
    if (rc == 1 && status == 4) rc = 2;
  }
  if (rc != 2) {
    fprintf(stderr, "demo: no fibonacci result\n");
    return 1;
  }
  print_field("listener: fibonacci result", result, "sequence");
  printf("listener: %d feedback messages, status %d\n", feedbacks, (int)status);
  vlm_msg_free(goal);
  vlm_msg_free(result);
  vlm_msg_free(feedback);
  vlm_type_free(goal_type);
  vlm_type_free(result_type);
  vlm_type_free(feedback_type);
  vlm_action_client_free(action);
  return 0;
}

/* Records five greetings into an lz4 bag, then calls /add_ints with 2 and 3, and then runs the
   fibonacci and parameter checks against the talker. */
static int listener(const char *root, const char *bag_path) {
  uint64_t ctx = vlm_init(0);
  if (!ctx) die("vlm_init");
  if (vlm_node(ctx, "listener", "/demo") != 0) die("vlm_node");
  Greeting g = greeting_type(root);
  uint64_t sub = vlm_subscriber(ctx, "/chatter", g.type, NULL);
  if (!sub) die("vlm_subscriber");
  uint64_t bag = vlm_bag_open_write(bag_path, "lz4");
  if (!bag) die("vlm_bag_open_write");

  uint64_t msg = vlm_msg_alloc(g.type);
  int received = 0;
  while (received < 5) {
    /* Each wait may take up to 10 s, and a negative result ends the listener. A wait after which
       the take finds nothing just loops again. */
    if (vlm_wait(&sub, 1, 10000) < 0) {
      fprintf(stderr, "demo: no greeting within 10 s\n");
      return 1;
    }
    if (vlm_take(sub, msg) == 1) {
      print_greeting("listener: got", msg);
      if (vlm_bag_write(bag, "/chatter", now_ns(), msg) != 0) die("vlm_bag_write");
      ++received;
    }
  }
  /* Closing the writer is a checked step that runs before the listener reports the greetings as
     recorded. */
  if (vlm_bag_writer_close(bag) != 0) die("vlm_bag_writer_close");
  printf("listener: recorded %d greetings into %s\n", received, bag_path);

  uint64_t req_type, resp_type;
  if (vlm_type_resolve_srv("velmora_demo/srv/AddInts", &root, 1, &req_type, &resp_type) != 0)
    die("vlm_type_resolve_srv");
  uint64_t client = vlm_client(ctx, "/add_ints", req_type, resp_type);
  if (!client) die("vlm_client");
  uint64_t request = vlm_msg_alloc(req_type);
  uint64_t response = vlm_msg_alloc(resp_type);
  int64_t a = 2, b = 3;
  if (vlm_msg_from_json(request, "{\"a\": 2, \"b\": 3}") != 0) die("vlm_msg_from_json");
  int32_t rc = 0;
  for (int attempt = 0; attempt < 10 && rc != 1; ++attempt) {
    rc = vlm_call(client, request, response, 1000);
    if (rc < 0) die("vlm_call");
  }
  if (rc != 1) {
    fprintf(stderr, "demo: /add_ints did not answer\n");
    return 1;
  }
  int64_t sum;
  memcpy(&sum, (char *)vlm_msg_data(response) + field_offset(resp_type, "sum"), sizeof sum);
  printf("listener: /add_ints answered %lld + %lld = %lld\n", (long long)a, (long long)b, (long long)sum);
  vlm_msg_free(msg);
  vlm_msg_free(request);
  vlm_msg_free(response);
  /* The && chain short-circuits: the fibonacci check runs only after a correct sum, and the
     parameter read only after the fibonacci check succeeds. */
  int ok = sum == a + b && fibonacci_client(ctx, root) == 0 && read_parameter(ctx, root) == 0;
  vlm_shutdown(ctx);
  return ok ? 0 : 1;
}

/* Needs no context or node, only the greeting type to decode the bag records into. */
static int replay(const char *root, const char *bag_path) {
  Greeting g = greeting_type(root);
  uint64_t reader = vlm_bag_open_read(bag_path);
  if (!reader) die("vlm_bag_open_read");
  uint64_t msg = vlm_msg_alloc(g.type);
  int played = 0;
  int32_t rc;
  /* Continues while the reader returns 1. A negative value left in rc after the loop is fatal. */
  while ((rc = vlm_bag_next(reader)) == 1) {
    char *info = vlm_bag_info_json(reader);
    printf("replay: %s\n", info ? info : "?");
    vlm_string_free(info);
    if (vlm_bag_decode(reader, msg) != 1) die("vlm_bag_decode");
    print_greeting("replay: decoded", msg);
    ++played;
  }
  if (rc < 0) die("vlm_bag_next");
  vlm_msg_free(msg);
  vlm_bag_reader_free(reader);
  printf("replay: %d messages\n", played);
  /* Five is the number of greetings the listener records. */
  return played == 5 ? 0 : 1;
}

/* Broadcasts map -> odom (static) and odom -> base at two times, then looks base up in map. */
static int transforms(void) {
  uint64_t ctx = vlm_init(0);
  if (!ctx) die("vlm_init");
  uint64_t tf = vlm_tf_buffer(ctx);
  if (!tf) die("vlm_tf_buffer");
  /* Each array holds a translation x, y, z followed by a rotation quaternion x, y, z, w. The last
     pose has z and w both 0.7071067811865476, a quarter turn about z. */
  const double map_odom[7] = {1, 0, 0, 0, 0, 0, 1};
  const double odom_base_0[7] = {0, 0, 0, 0, 0, 0, 1};
  const double odom_base_1[7] = {2, 0, 0, 0, 0, 0.7071067811865476, 0.7071067811865476};
  const int64_t t0 = 1000000000, t1 = 2000000000;
  /* The fifth argument is 1 for the static map to odom transform and 0 for the two timed odom to
     base samples. */
  if (vlm_tf_broadcast(tf, "map", "odom", 0, 1, map_odom) != 0) die("vlm_tf_broadcast");
  if (vlm_tf_broadcast(tf, "odom", "base", t0, 0, odom_base_0) != 0) die("vlm_tf_broadcast");
  if (vlm_tf_broadcast(tf, "odom", "base", t1, 0, odom_base_1) != 0) die("vlm_tf_broadcast");
  double out[7];
  int32_t rc = 0;
  for (int i = 0; i < 100 && rc != 1; ++i) {
    /* Looks up at t = 1.5 s, midway between the two samples. A result of 0 is retried every 50 ms
       up to 100 times, and a negative result is fatal. */
    rc = vlm_tf_lookup(tf, "map", "base", (t0 + t1) / 2, out);
    if (rc < 0) die("vlm_tf_lookup");
    if (rc == 0) sleep_ms(50);
  }
  if (rc != 1) {
    fprintf(stderr, "demo: transform lookup failed: %s\n", vlm_last_error());
    return 1;
  }
  printf("transforms: base in map at t=1.5 s: translation (%.3f, %.3f, %.3f) rotation (%.3f, %.3f, %.3f, %.3f)\n",
         out[0], out[1], out[2], out[3], out[4], out[5], out[6]);
  vlm_tf_free(tf);
  vlm_shutdown(ctx);
  return 0;
}

int main(int argc, char **argv) {
  /* Line buffering makes each output line appear as soon as it is complete, even when stdout is a
     pipe. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  signal(SIGTERM, on_signal);
  signal(SIGINT, on_signal);
  printf("velmora %s (abi %d)\n", vlm_version_string(), (int)vlm_abi_version());
  /* Each mode is chosen only when argv[1] matches and enough arguments follow. Anything else
     prints the usage and returns 2. */
  if (argc >= 3 && strcmp(argv[1], "talker") == 0) return talker(argv[2]);
  if (argc >= 4 && strcmp(argv[1], "listener") == 0) return listener(argv[2], argv[3]);
  if (argc >= 4 && strcmp(argv[1], "replay") == 0) return replay(argv[2], argv[3]);
  if (argc >= 2 && strcmp(argv[1], "transforms") == 0) return transforms();
  fprintf(stderr, "usage: demo talker ROOT | demo listener ROOT BAG | demo replay ROOT BAG | demo transforms\n");
  return 2;
}
