/* The publish -> take loop of bench/python_pubsub_bench.py in plain C through the library, for
 * comparison in the same run. Run inside scripts/netns-run.
 *
 *   pubsub_loop ROOT TYPE OFFSET KIND BYTES BATCH SECONDS
 *
 * Two contexts; a message of TYPE whose field at OFFSET (KIND "string" or "bytes", a uint8 sequence)
 * holds BYTES bytes; rounds of BATCH publishes then BATCH takes for about SECONDS. Prints
 * "MESSAGES SECONDS RATE" (messages per second of wall-clock time). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <velmora/velmora.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
  if (argc != 8) {
    fprintf(stderr, "usage: %s ROOT TYPE OFFSET KIND BYTES BATCH SECONDS\n", argv[0]);
    return 2;
  }
  const char *root = argv[1];
  size_t offset = strtoull(argv[3], NULL, 10), bytes = strtoull(argv[5], NULL, 10);
  int batch = atoi(argv[6]);
  double seconds = atof(argv[7]);
  uint64_t type = vlm_type_resolve(argv[2], &root, 1);
  uint64_t a = vlm_init(0), b = vlm_init(0);
  uint64_t pub = vlm_publisher(a, "/pubsub_loop_c", type, NULL);
  uint64_t sub = vlm_subscriber(b, "/pubsub_loop_c", type, NULL);
  uint64_t out = vlm_msg_alloc(type), in = vlm_msg_alloc(type);
  if (!type || !pub || !sub || !out || !in) {
    fprintf(stderr, "setup: %s\n", vlm_last_error());
    return 1;
  }
  char *payload = malloc(bytes ? bytes : 1);
  memset(payload, 'x', bytes);
  int32_t rc = strcmp(argv[4], "string") == 0 ? vlm_str_assign(out, offset, payload, bytes)
                                              : vlm_seq_assign(out, offset, 1, 1, payload, bytes);
  free(payload);
  if (rc != 0) {
    fprintf(stderr, "fill: %s\n", vlm_last_error());
    return 1;
  }
  /* until a sample gets through, then drain */
  double give_up = now() + 10.0;
  while (vlm_wait(&sub, 1, 20) < 0) {
    if (now() > give_up) {
      fprintf(stderr, "no delivery\n");
      return 1;
    }
    vlm_publish(pub, out);
  }
  while (vlm_wait(&sub, 1, 100) == 0) vlm_take(sub, in);

  long messages = 0;
  double start = now(), end = start + seconds;
  while (now() < end) {
    for (int i = 0; i < batch; ++i) vlm_publish(pub, out);
    for (int got = 0; got < batch;)
      if (vlm_take(sub, in) == 1) ++got;
    messages += batch;
  }
  double took = now() - start;
  printf("%ld %.3f %.1f\n", messages, took, (double)messages / took);
  vlm_msg_free(out);
  vlm_msg_free(in);
  vlm_shutdown(a);
  vlm_shutdown(b);
  vlm_type_free(type);
  return 0;
}
