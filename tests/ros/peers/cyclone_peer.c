/* A Cyclone DDS participant standing in for a ROS 2 node we did not write: std_msgs String on
 * rt/chatter (DDS type std_msgs::msg::dds_::String_).
 *   cyclone_peer listen TEXT   exits 0 once a sample with data TEXT arrives (30 s limit: exit 3)
 *   cyclone_peer talk          writes "hello from cyclone N" every 50 ms until killed */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "String.h"
#include "dds/dds.h"

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  dds_entity_t pp = dds_create_participant(0, NULL, NULL);
  if (pp < 0) return 1;
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_durability(qos, DDS_DURABILITY_VOLATILE);
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  dds_entity_t topic = dds_create_topic(pp, &std_msgs_msg_dds__String__desc, "rt/chatter", qos, NULL);
  if (topic < 0) return 1;
  int rc = 3;
  if (strcmp(argv[1], "listen") == 0 && argc >= 3) {
    dds_entity_t reader = dds_create_reader(pp, topic, qos, NULL);
    if (reader < 0) return 1;
    for (int i = 0; i < 3000 && rc != 0; ++i) {
      void *samples[1] = {NULL};
      dds_sample_info_t info[1];
      int n = dds_take(reader, samples, info, 1, 1);
      if (n > 0 && info[0].valid_data) {
        const std_msgs_msg_dds__String_ *s = samples[0];
        printf("got: %s\n", s->data);
        fflush(stdout);
        if (strcmp(s->data, argv[2]) == 0) rc = 0;
      }
      if (n > 0) dds_return_loan(reader, samples, n);
      if (n <= 0) dds_sleepfor(DDS_MSECS(10));
    }
  } else if (strcmp(argv[1], "talk") == 0) {
    dds_entity_t writer = dds_create_writer(pp, topic, qos, NULL);
    if (writer < 0) return 1;
    for (int i = 0; i < 1200; ++i) {
      char text[64];
      snprintf(text, sizeof text, "hello from cyclone %d", i);
      std_msgs_msg_dds__String_ s = {.data = text};
      dds_write(writer, &s);
      dds_sleepfor(DDS_MSECS(50));
    }
    rc = 0;
  }
  dds_delete_qos(qos);
  dds_delete(pp);
  return rc;
}
