/* A Cyclone DDS participant shaped like a ROS 2 node on rmw_cyclonedds (an add_two_ints server that
 * also talks and listens on rt/chatter): a reader and a writer on each of rq/add_two_intsRequest,
 * rr/add_two_intsReply, rt/chatter and ros_discovery_info. Like those nodes it takes a participant
 * index, so discovery and data use separate unicast ports, and all its participants share the default
 * multicast locator. Writes chatter every 100 ms and its ros_discovery_info once; never answers
 * requests (rmw_cyclonedds carries the request identity in the payload). Runs until killed, 60 s at
 * most.
 *   cyclone_node NAME */
#include <stdio.h>
#include <string.h>

#include "Node.h"
#include "String.h"
#include "dds/dds.h"

static dds_entity_t pair(dds_entity_t pp, const dds_topic_descriptor_t *desc, const char *name, const dds_qos_t *qos,
                         dds_entity_t *writer) {
  dds_entity_t topic = dds_create_topic(pp, desc, name, qos, NULL);
  if (topic < 0) return topic;
  *writer = dds_create_writer(pp, topic, qos, NULL);
  return dds_create_reader(pp, topic, qos, NULL);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *config =
      "<CycloneDDS><Domain><Discovery><ParticipantIndex>auto</ParticipantIndex></Discovery></Domain></CycloneDDS>";
  if (dds_create_domain(0, config) < 0) return 1;
  dds_entity_t pp = dds_create_participant(0, NULL, NULL);
  if (pp < 0) return 1;
  dds_qos_t *qos = dds_create_qos();
  dds_qset_reliability(qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_history(qos, DDS_HISTORY_KEEP_LAST, 10);
  dds_qos_t *info_qos = dds_create_qos();
  dds_qset_reliability(info_qos, DDS_RELIABILITY_RELIABLE, DDS_MSECS(100));
  dds_qset_durability(info_qos, DDS_DURABILITY_TRANSIENT_LOCAL);
  dds_qset_history(info_qos, DDS_HISTORY_KEEP_LAST, 1);

  dds_entity_t w_req, w_rep, w_chat, w_info;
  dds_entity_t readers[4] = {
      pair(pp, &example_interfaces_srv_dds__AddTwoInts_Request__desc, "rq/add_two_intsRequest", qos, &w_req),
      pair(pp, &example_interfaces_srv_dds__AddTwoInts_Response__desc, "rr/add_two_intsReply", qos, &w_rep),
      pair(pp, &std_msgs_msg_dds__String__desc, "rt/chatter", qos, &w_chat),
      pair(pp, &rmw_dds_common_msg_dds__ParticipantEntitiesInfo__desc, "ros_discovery_info", info_qos, &w_info),
  };
  for (int i = 0; i < 4; ++i)
    if (readers[i] < 0) return 1;
  if (w_req < 0 || w_rep < 0 || w_chat < 0 || w_info < 0) return 1;

  rmw_dds_common_msg_dds__NodeEntitiesInfo_ node = {.node_namespace = "/", .node_name = argv[1]};
  rmw_dds_common_msg_dds__ParticipantEntitiesInfo_ info = {0};
  info.node_entities_info_seq._length = info.node_entities_info_seq._maximum = 1;
  info.node_entities_info_seq._buffer = &node;
  dds_write(w_info, &info);

  for (int i = 0; i < 600; ++i) {
    char text[64];
    snprintf(text, sizeof text, "%s %d", argv[1], i);
    std_msgs_msg_dds__String_ s = {.data = text};
    dds_write(w_chat, &s);
    for (int r = 0; r < 4; ++r) {  // drain what arrives
      void *samples[8] = {NULL};
      dds_sample_info_t si[8];
      int n = dds_take(readers[r], samples, si, 8, 8);
      if (n > 0) dds_return_loan(readers[r], samples, n);
    }
    dds_sleepfor(DDS_MSECS(100));
  }
  dds_delete_qos(info_qos);
  dds_delete_qos(qos);
  dds_delete(pp);
  return 0;
}
