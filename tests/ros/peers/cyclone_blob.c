/* A Cyclone DDS best-effort reader of large samples on rt/blobs (test_blobs/msg/Blob: uint8[] data,
 * the first four bytes a little-endian sample index). Counts the distinct indices below COUNT it
 * receives and prints "received N" when it has index COUNT - 1, two seconds after the last new
 * sample, or after SECONDS. Prints "matched" first, once the reader has matched a writer.
 *   cyclone_blob COUNT SECONDS */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Blob.h"
#include "dds/dds.h"

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  int count = atoi(argv[1]);
  int seconds = atoi(argv[2]);
  if (count <= 0 || count > 100000 || seconds <= 0) return 2;
  dds_entity_t pp = dds_create_participant(0, NULL, NULL);
  if (pp < 0) return 1;
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_BEST_EFFORT, 0);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 5);
  dds_entity_t topic = dds_create_topic(pp, &test_blobs_msg_dds__Blob__desc, "rt/blobs", qos, NULL);
  dds_entity_t reader = topic < 0 ? topic : dds_create_reader(pp, topic, qos, NULL);
  if (reader < 0) return 1;
  char *seen = calloc((size_t)count, 1);
  int received = 0, last = 0;
  const dds_time_t limit = dds_time() + DDS_SECS(seconds);
  dds_subscription_matched_status_t matched = {0};
  while (dds_get_subscription_matched_status(reader, &matched) == 0 && matched.current_count == 0 &&
         dds_time() < limit)
    dds_sleepfor(DDS_MSECS(5));
  printf("matched\n");
  fflush(stdout);
  dds_time_t end = limit;
  while (!last && dds_time() < end) {
    void *samples[1] = {NULL};
    dds_sample_info_t info[1];
    int n = dds_take(reader, samples, info, 1, 1);
    if (n > 0 && info[0].valid_data) {
      const test_blobs_msg_dds__Blob_ *b = samples[0];
      if (b->data._length >= 4) {
        unsigned idx = b->data._buffer[0] | b->data._buffer[1] << 8 | b->data._buffer[2] << 16 |
                       (unsigned)b->data._buffer[3] << 24;
        if (idx < (unsigned)count && !seen[idx]) {
          seen[idx] = 1;
          ++received;
          end = dds_time() + DDS_SECS(2) < limit ? dds_time() + DDS_SECS(2) : limit;
          last = idx == (unsigned)count - 1;
        }
      }
    }
    if (n > 0) dds_return_loan(reader, samples, n);
    if (n <= 0) dds_sleepfor(DDS_MSECS(1));
  }
  printf("received %d\n", received);
  fflush(stdout);
  free(seen);
  dds_delete_qos(qos);
  dds_delete(pp);
  return 0;
}
