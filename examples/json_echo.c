/* json_echo: prints every sample of a topic as one JSON line.
 *
 *   json_echo TOPIC TYPE [ROOT...]    e.g. json_echo /chatter std_msgs/msg/String /opt/ros/jazzy
 *
 * TYPE is looked up under the ROOT folders (default: the current directory). Stops after a
 * signal, or after COUNT samples when the environment variable JSON_ECHO_COUNT is set.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include "velmora/velmora.h"

static volatile sig_atomic_t stop_requested = 0;

static void on_signal(int sig) {
  (void)sig;
  stop_requested = 1;
}

static int fail(const char *what) {
  fprintf(stderr, "json_echo: %s failed: %s\n", what, vlm_last_error());
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: json_echo TOPIC TYPE [ROOT...]\n");
    return 2;
  }
  const char *here = ".";
  const char *const *roots = argc > 3 ? (const char *const *)(argv + 3) : &here;
  size_t root_count = argc > 3 ? (size_t)(argc - 3) : 1;
  const char *limit = getenv("JSON_ECHO_COUNT");
  long count = limit ? atol(limit) : -1;
  signal(SIGINT, on_signal);
  signal(SIGTERM, on_signal);

  uint64_t type = vlm_type_resolve(argv[2], roots, root_count);
  if (!type) return fail("vlm_type_resolve");
  uint64_t ctx = vlm_init(0);
  if (!ctx) return fail("vlm_init");
  uint64_t sub = vlm_subscriber(ctx, argv[1], type, NULL);
  if (!sub) return fail("vlm_subscriber");
  uint64_t msg = vlm_msg_alloc(type);
  if (!msg) return fail("vlm_msg_alloc");

  while (!stop_requested && count != 0) {
    if (vlm_wait(&sub, 1, 200) < 0) continue;
    if (vlm_take(sub, msg) != 1) continue;
    char *json = vlm_msg_to_json(msg);
    if (!json) return fail("vlm_msg_to_json");
    printf("%s\n", json);
    fflush(stdout);
    vlm_string_free(json);
    if (count > 0) --count;
  }
  vlm_msg_free(msg);
  vlm_subscriber_free(sub);
  vlm_type_free(type);
  vlm_shutdown(ctx);
  return 0;
}
