/* Velmora: a ROS 2 client library with a plain C interface and run-time message types.
 *
 * Conventions of every function below:
 * - Handles are 64-bit values; 0 is never a handle.
 * - Status results: 1 item delivered, 0 success / nothing available / timed out, -1 bad argument or
 *   other failure, -2 null handle, -3 stale handle, -4 wrong handle kind, -5 message type mismatch,
 *   -6 encode failed, -7 decode failed, -8 reply token not pending.
 * - Creating functions return 0 on failure; text functions return NULL on failure.
 * - A failure stores a text in the calling thread's error slot, read with vlm_last_error().
 * - Text arguments are NUL-terminated UTF-8; a NULL pointer and invalid UTF-8 are treated alike.
 * - Returned texts belong to the caller and are released with vlm_string_free().
 * - Time-outs are milliseconds; values below 1 mean 0.
 */
#ifndef VELMORA_VELMORA_H
#define VELMORA_VELMORA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VLM_API __attribute__((visibility("default")))
#else
#define VLM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Errors, texts and version ---- */

/* The calling thread's most recent error text; never NULL, "" before any failure. Owned by the library. */
VLM_API const char *vlm_last_error(void);
/* Releases a text returned by this library; NULL is ignored. */
VLM_API void vlm_string_free(char *text);
/* The static version text "0.1.0"; do not release it. */
VLM_API const char *vlm_version_string(void);
/* The ABI version, 2. */
VLM_API int32_t vlm_abi_version(void);

/* ---- Contexts, nodes and waiting ---- */
/* @section context */
/* Creates a context: one DDS participant on the domain (ids of 65536 and above mean domain 0), discovering
 * its peers as a ROS 2 node in the same environment would (ROS_LOCALHOST_ONLY, ROS_AUTOMATIC_DISCOVERY_RANGE,
 * ROS_STATIC_PEERS; see vlm_init_with). Returns the context handle (end it with vlm_shutdown); 0 with a
 * "vlm_init: ..." text if DDS refuses or a static peer cannot be resolved. */
VLM_API uint64_t vlm_init(uint32_t domain_id);
/* As vlm_init, with options as a JSON object: "domain_id" (0 .. 232), "discovery_range" ("localhost",
 * "subnet", "off" or "system_default") and "static_peers" (a list of host names or IPv4 addresses, used
 * with localhost and subnet). A key left out, or options_json NULL, is taken from the environment as rcl
 * does: ROS_LOCALHOST_ONLY=1 means localhost without static peers; else ROS_AUTOMATIC_DISCOVERY_RANGE
 * (unset or empty: SUBNET; OFF, LOCALHOST, SUBNET, SYSTEM_DEFAULT; any other value: LOCALHOST);
 * ROS_STATIC_PEERS (';'-separated); ROS_DOMAIN_ID (default 0). ROS_DISCOVERY_SERVER is honoured by the
 * DDS implementation itself. Returns the context handle, or 0 with a "vlm_init_with: ..." text naming
 * the key or variable whose value is invalid. */
VLM_API uint64_t vlm_init_with(const char *options_json);
/* Ends a context: its publishers, subscribers and other children become stale at once. Types and
 * messages are unaffected. An invalid handle is ignored without an error text. */
VLM_API void vlm_shutdown(uint64_t context);
/* Announces the node node_namespace/name on ros_discovery_info (once per pair). Returns 0, or -1 with
 * an error text for null/invalid texts or a bad context handle. */
VLM_API int32_t vlm_node(uint64_t context, const char *name, const char *node_namespace);
/* Waits until one of the subscribers has a sample for vlm_take. Returns the 0-based index of the
 * first ready subscriber (it stays ready until its samples are taken), or -1 on time-out, a NULL
 * array or count 0 (no error text). Handles that are not live subscribers are skipped; a subscriber
 * released (or its context shut down) during the wait ends it with its index. A time-out below 1
 * makes one non-blocking pass. Only the watched subscribers wake the call; it never wakes idly.
 * When several threads take from one subscriber, another may take the sample first: vlm_take then
 * returns 0. */
VLM_API int32_t vlm_wait(const uint64_t *subscribers, size_t count, int32_t timeout_ms);
/* vlm_wait over any mix of handles: a subscriber with a sample (vlm_take), a service with a request
 * (vlm_service_take_request), a client with a reply (vlm_call takes it), an action server with a goal,
 * cancel or result request (vlm_action_server_take_goal, vlm_action_server_spin), an action client
 * with feedback (vlm_action_poll_feedback), a transform buffer with received transforms (vlm_tf_lookup
 * takes them in). Parameter servers serve themselves and, like other kinds, are skipped. Returns the
 * index of the first ready handle, -1 as vlm_wait does. */
VLM_API int32_t vlm_wait_any(const uint64_t *handles, size_t count, int32_t timeout_ms);
/* @end context */

/* ---- Types and message memory ---- */
/* @section types */
/* Message memory: primitives, fixed arrays and nested messages in place; strings and sequences as
 * 24-byte records {data, size, capacity} (capacity 0: buffer not owned by the library); an empty
 * sequence has the element alignment as its data word. Offsets come from vlm_type_layout_json().
 * All buffers are from the C heap (malloc/free). Decoding into a message (vlm_take, vlm_bag_decode, ...)
 * reuses the owned buffers that are large enough and releases the others. Path arrays: NULL or count 0 means empty; NULL or
 * non-UTF-8 entries are skipped. */

/* Loads the message defined by the file at path (further definitions in includes); new type handle, 0 on failure. */
VLM_API uint64_t vlm_type_load(const char *path, const char *const *includes, size_t include_count);
/* Loads the service file at path; writes the request and response type handles; 0, or -1 on failure (nothing written). */
VLM_API int32_t vlm_type_load_srv(const char *path, const char *const *includes, size_t include_count,
                                  uint64_t *out_request, uint64_t *out_response);
/* Finds and loads a message such as "geometry_msgs/msg/Twist" under the roots; new type handle, 0 on failure. */
VLM_API uint64_t vlm_type_resolve(const char *reference, const char *const *roots, size_t root_count);
/* Finds and loads a service such as "std_srvs/srv/Trigger"; writes both type handles; 0, or -1 on failure. */
VLM_API int32_t vlm_type_resolve_srv(const char *reference, const char *const *roots, size_t root_count,
                                     uint64_t *out_request, uint64_t *out_response);
/* Releases a type handle (messages and entities made with it keep their copy); 0, or -2/-3/-4. */
VLM_API int32_t vlm_type_free(uint64_t type);
/* The DDS type name, e.g. "geometry_msgs::msg::dds_::Twist_"; release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_type_dds_name(uint64_t type);
/* The layout of every message of the type as JSON; release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_type_layout_json(uint64_t type);
/* The ROS 2 type hash of the type's root message, "RIHS01_" and 64 lower-case hex digits (REP-2011: SHA-256
 * of the type description of the message and every message it refers to); release with vlm_string_free;
 * NULL on failure. */
VLM_API char *vlm_type_hash(uint64_t type);
/* A new message of the type, initialised with its defaults; message handle, 0 on failure. */
VLM_API uint64_t vlm_msg_alloc(uint64_t type);
/* The message memory (valid until vlm_msg_free, owned by the message); NULL on failure. */
VLM_API void *vlm_msg_data(uint64_t msg);
/* Releases every owned string and sequence buffer (texts empty, sequences empty); 0, or -1 on failure. */
VLM_API int32_t vlm_msg_fini(uint64_t msg);
/* Finalises and releases the message; 0, or -2/-3/-4. */
VLM_API int32_t vlm_msg_free(uint64_t msg);
/* Replaces the sequence record at offset with a library-owned copy of count plain elements; 0, or -1. */
VLM_API int32_t vlm_seq_assign(uint64_t msg, size_t offset, size_t elem_size, size_t elem_align, const void *src,
                               size_t count);
/* Replaces the string record at offset with a copy of the bytes (empty if NULL or not UTF-8); 0, or -1. */
VLM_API int32_t vlm_str_assign(uint64_t msg, size_t offset, const char *bytes, size_t count);
/* @end types */

/* ---- Message values ---- */
/* @section values */
/* Complete definitions: the root's definition text, then for every message it uses (each once, in
 * first-use order, depth first) a line of 80 '=' characters, a line "MSG: pkg/msg/Name" (format
 * "ros2msg") or "IDL: pkg/msg/Name" ("ros2idl") and that message's text, as rosbag2 stores them in
 * MCAP schemas. Types keep the texts they were loaded from, comments included. */

/* The complete definition of the type in format "ros2msg" (types loaded from .msg, .srv and .action
 * texts) or "ros2idl" (types loaded from .idl files); release with vlm_string_free. NULL with an
 * error text for an unknown format or a message without a text in that format. */
VLM_API char *vlm_type_definition(uint64_t type, const char *format);
/* A type built from a complete definition ("ros2msg" or "ros2idl") without search roots; type_name
 * and the names in the text may be written "pkg/Name" or "pkg/msg/Name". New type handle, 0 on failure. */
VLM_API uint64_t vlm_type_parse_definition(const char *type_name, const char *text, const char *format);

/* Field paths: "name", "a.b.c", with "[i]" after an array or sequence field
 * ("transforms[3].header.frame_id", "position[2]"). */

/* The byte offset of the field (of the element, for an index into a fixed array) from the start of
 * the message memory; meant to be looked up once, then used with plain memory access. -1 with an
 * error text for an unknown name (naming the type and the first part of the path that does not
 * exist), an index on a sequence (its elements live in a separate buffer) or out of an array's range. */
VLM_API int64_t vlm_type_field_offset(uint64_t type, const char *path);
/* One field's description as JSON, in the words of vlm_type_layout_json(): {"name","offset","size",
 * "align","multiplicity", "array_len" (array) or "bound" (bounded sequence),"element":{"size","align",
 * "kind", then "prim", or "wide" and "bound", or "message"}}; release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_type_field_json(uint64_t type, const char *path);

/* JSON: an object per message with the fields in definition order; integers exact (all of int64 and
 * uint64); floats as the shortest text that reads back to the same value, non-finite ones as "nan",
 * "inf", "-inf"; bool as true/false; byte, char and uint8 as numbers; strings escaped; arrays and
 * sequences as arrays; the placeholder member of an empty message left out. Reading works like
 * `ros2 topic pub`: the fields present are set, the others keep their values; an array or sequence
 * given is replaced whole (message elements start from their defaults). Reading is atomic: on any
 * failure the message is unchanged and the error text names the path ("`linear.x`: expected a
 * number, got a string"), or the byte position of malformed JSON. */

/* The message as JSON; release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_msg_to_json(uint64_t msg);
/* Sets the fields present in the JSON object; 0, or -1 (message unchanged) or -2/-3/-4. */
VLM_API int32_t vlm_msg_from_json(uint64_t msg, const char *json);
/* The value at the path as JSON (indexes may point into sequences; "" is the whole message);
 * release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_msg_get_json(uint64_t msg, const char *path);
/* Sets the value at the path (as vlm_msg_get_json) from JSON; 0, or -1 (message unchanged) or -2/-3/-4. */
VLM_API int32_t vlm_msg_set_json(uint64_t msg, const char *path, const char *json);

/* CDR bytes: the 4-byte encapsulation header (CDR little-endian) and the body. Writes them to out and
 * their count to *needed (when not NULL); 0 on success. With out NULL or cap too small nothing is
 * written but *needed, and -1 is returned. -2/-3/-4 for a bad handle. */
VLM_API int32_t vlm_msg_encode(uint64_t msg, void *out, size_t cap, size_t *needed);
/* Replaces the message with the decoded bytes (any of the four CDR encapsulations); 0, -7 for bad
 * bytes (message unchanged), -1 or -2/-3/-4. */
VLM_API int32_t vlm_msg_decode(uint64_t msg, const void *bytes, size_t len);
/* @end values */

/* ---- QoS, publishers and subscribers ---- */
/* @section pubsub */
/* QoS of a publisher or subscriber (24 bytes). */
typedef struct VlmQos {
  uint8_t reliable;        /* nonzero: reliable; zero: best effort */
  uint8_t transient_local; /* nonzero: transient local durability; zero: volatile */
  uint8_t keep_all;        /* nonzero: keep all history; zero: keep last `depth` */
  uint8_t reserved;
  uint32_t depth;          /* history depth */
  int64_t deadline_ms;     /* 0 or negative: no deadline */
  int64_t lifespan_ms;     /* 0 or negative: no lifespan */
} VlmQos;

/* The preset "sensor_data" (best effort, depth 5), "latched" (transient local, depth 1) or, for any
 * other name or NULL, the default (reliable, volatile, depth 10); never fails. */
VLM_API VlmQos vlm_qos_preset(const char *name);
/* Creates a publisher on the ROS topic (DDS topic "rt" + topic) for the type; qos NULL means the default.
 * Returns its handle (release with vlm_publisher_free), 0 on failure with an error text. */
VLM_API uint64_t vlm_publisher(uint64_t context, const char *topic, uint64_t type, const VlmQos *qos);
/* Encodes and writes the message. Returns 0, -2..-4 for a bad handle, -5 if the message type differs. */
VLM_API int32_t vlm_publish(uint64_t publisher, uint64_t message);
/* The QoS events since the last call as a JSON array (release with vlm_string_free); NULL on failure. */
VLM_API char *vlm_publisher_events(uint64_t publisher);
/* Releases a publisher. Returns 0, or -2..-4 for a bad handle. */
VLM_API int32_t vlm_publisher_free(uint64_t publisher);
/* Creates a subscriber on the ROS topic for the type; qos NULL means the default.
 * Returns its handle (release with vlm_subscriber_free), 0 on failure with an error text. */
VLM_API uint64_t vlm_subscriber(uint64_t context, const char *topic, uint64_t type, const VlmQos *qos);
/* Decodes the next sample straight from the DDS buffer into the message. Returns 1 if one was
 * taken, 0 if none is available (message untouched), -2..-4 bad handle, -5 type mismatch, -7 decode failed. */
VLM_API int32_t vlm_take(uint64_t subscriber, uint64_t message);
/* The QoS events since the last call as a JSON array (release with vlm_string_free); NULL on failure. */
VLM_API char *vlm_subscriber_events(uint64_t subscriber);
/* Releases a subscriber. Returns 0, or -2..-4 for a bad handle. */
VLM_API int32_t vlm_subscriber_free(uint64_t subscriber);
/* @end pubsub */

/* ---- Services, clients and the graph ---- */
/* @section services */
/* A service server on `name` (request topic rq/NAMERequest, reply topic rr/NAMEReply) with copies of
 * the two types; a child of the context. Returns the handle, 0 on failure (error text set). */
VLM_API uint64_t vlm_service(uint64_t context, const char *name, uint64_t request_type, uint64_t response_type);
/* Takes one waiting request into `request` (finalised first) and writes its reply token to *token.
 * Returns 1 taken, 0 none waiting, -1 null token pointer, -2..-4 bad handle, -5 wrong message type,
 * -7 decode failed (no token is written). Never blocks. */
VLM_API int32_t vlm_service_take_request(uint64_t service, uint64_t request, uint64_t *token);
/* Sends `response` as the reply for a pending token; each token is answered once. Returns 0, -2..-4
 * bad handle, -5 wrong message type, -6 encode failed, -8 token not pending. */
VLM_API int32_t vlm_service_send_reply(uint64_t service, uint64_t token, uint64_t response);
/* At most 4096 tokens stay pending: taking one more forgets the oldest unanswered request. The events
 * since the last call as a JSON array (release with vlm_string_free), e.g.
 * [{"event":"request_dropped","count":3}]; NULL on failure. */
VLM_API char *vlm_service_events(uint64_t service);
/* Releases a service; unanswered requests stay unanswered. Returns 0 or -2..-4. */
VLM_API int32_t vlm_service_free(uint64_t service);
/* A service client on `name` with copies of the two types; a child of the context. Returns the
 * handle, 0 on failure (error text set). */
VLM_API uint64_t vlm_client(uint64_t context, const char *name, uint64_t request_type, uint64_t response_type);
/* Sends `request` and waits up to timeout_ms for its reply, decoded into `response` (finalised
 * first). Returns 1 answered, 0 no reply in time (a time-out below 1 sends and returns 0 at once; no
 * error text), -2..-4 bad handle, -5 wrong message type, -6 encode failed, -7 decode failed. Holds the
 * client and both messages for the whole wait. */
VLM_API int32_t vlm_call(uint64_t client, uint64_t request, uint64_t response, int32_t timeout_ms);
/* Releases a client. Returns 0 or -2..-4. */
VLM_API int32_t vlm_client_free(uint64_t client);
/* The ROS graph seen from the context, after gathering node announcements for timeout_ms (at least
 * that long; below 1 means one non-blocking look): {"topics":[{"name","type"}],"services":[{"name",
 * "request_type","response_type"}],"actions":[{"name","channels"}],"nodes":["/ns/name"]} without white
 * space. Release with vlm_string_free; NULL on failure (error text set). */
VLM_API char *vlm_graph_json(uint64_t context, int32_t timeout_ms);
/* Every discovered writer and reader of the ROS topic (a name without a leading "/" gets one), what
 * `ros2 topic info -v` shows, after gathering node announcements for timeout_ms (as vlm_graph_json):
 * {"topic":T,"publishers":[E],"subscriptions":[E]}, each E {"node_name","node_namespace" (from
 * ros_discovery_info; "_NODE_NAME_UNKNOWN_"/"_NODE_NAMESPACE_UNKNOWN_" when no node lists it),
 * "topic_type","dds_type","type_hash" ("" when not announced),"gid" ("01.0f.....", 16 bytes),"qos":
 * {"reliability","durability","history" ("KEEP_LAST"/"KEEP_ALL" for the context's own endpoints, else
 * "UNKNOWN"),"depth" (0 when unknown),"deadline","lifespan","liveliness","liveliness_lease_duration"}};
 * durations are {"sec","nsec"}, null when infinite. Release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_graph_endpoints_json(uint64_t context, const char *topic, int32_t timeout_ms);
/* Every discovered endpoint with the node it belongs to, what `ros2 node info` shows, after gathering
 * node announcements for timeout_ms (as vlm_graph_json): a JSON array of {"name","type","kind","node",
 * "gid"} sorted by name, kind, node and gid, without white space. kind is "publisher", "subscriber", "service_server", "service_client", "action_server" or "action_client"
 * (services and actions by their request side; the action's other channels are left out); node is the
 * announced node listing the endpoint or else the only node of its participant ("" when unknown); gid
 * is 16 dotted hex bytes. Release with vlm_string_free; NULL on failure (error text set). */
VLM_API char *vlm_graph_node_endpoints_json(uint64_t context, int32_t timeout_ms);
/* @end services */

/* ---- Actions ---- */
/* @section actions */
/* An action NAME uses the services NAME/_action/send_goal, .../get_result, .../cancel_goal and the
 * topics NAME/_action/feedback, .../status. Goal identifiers are 16 bytes. Type references and
 * search roots are those of vlm_type_resolve() (e.g. "example_interfaces/action/Fibonacci"). */

/* Loads an action and writes 8 new type handles (goal, result, feedback, SendGoal_Request,
 * SendGoal_Response, GetResult_Request, GetResult_Response, FeedbackMessage) to out_types[0..7],
 * each released with vlm_type_free. Returns 0, or -1 on failure (nothing written). */
VLM_API int32_t vlm_action_load(const char *reference, const char *const *roots, size_t root_count,
                                uint64_t *out_types);
/* An action client for the action `name` of the type `reference`; a child of the context. Returns
 * the handle (release with vlm_action_client_free), 0 on failure (error text set). */
VLM_API uint64_t vlm_action_client(uint64_t context, const char *name, const char *reference,
                                   const char *const *roots, size_t root_count);
/* Releases an action client. Returns 0 or -2..-4. */
VLM_API int32_t vlm_action_client_free(uint64_t client);
/* A new type handle (no parent, release with vlm_type_free) with a copy of the client's goal type; 0 on failure. */
VLM_API uint64_t vlm_action_goal_type(uint64_t client);
/* A new type handle with a copy of the client's result type; 0 on failure. */
VLM_API uint64_t vlm_action_result_type(uint64_t client);
/* A new type handle with a copy of the client's feedback type; 0 on failure. */
VLM_API uint64_t vlm_action_feedback_type(uint64_t client);
/* Sends the goal under a new identifier and waits up to timeout_ms for the answer; on an answer writes
 * the identifier to goal_id[16] and 1 (accepted) or 0 to *accepted. Returns 1 answered, 0 no answer
 * (nothing written; the goal may still reach the server), -1 null pointer, -2..-4 bad handle, -5 the
 * message is not of the goal type, -6 encode failed. */
VLM_API int32_t vlm_action_send_goal(uint64_t client, uint64_t goal, int32_t timeout_ms, uint8_t *goal_id,
                                     uint8_t *accepted);
/* Asks for the result of goal_id[16] and waits up to timeout_ms; on an answer the result replaces the
 * contents of `result` and the status goes to *status. Returns 1, 0 no answer yet, -1 null pointer,
 * -2..-4 bad handle, -5 not the result type, -7 decode failed; on failure `result` is unchanged. */
VLM_API int32_t vlm_action_get_result(uint64_t client, const uint8_t *goal_id, uint64_t result, int32_t timeout_ms,
                                      int8_t *status);
/* Takes the next feedback of any goal of the action into `feedback` and, when goal_id is not NULL,
 * its goal identifier into goal_id[16]. Returns 1, 0 none waiting (message untouched), -2..-4 bad
 * handle, -5 not the feedback type, -7 decode failed (the sample is consumed). Never blocks. */
VLM_API int32_t vlm_action_poll_feedback(uint64_t client, uint64_t feedback, uint8_t *goal_id);
/* Requests cancellation of goal_id[16] (all 16 bytes zero: every goal) and waits up to timeout_ms;
 * writes the server's return code (0 accepted, 1 rejected, 2 unknown goal, 3 terminated) to
 * *return_code. Returns 1, 0 no answer, -1 null pointer or bad handle, -7 undecodable answer. */
VLM_API int32_t vlm_action_cancel_goal(uint64_t client, const uint8_t *goal_id, int32_t timeout_ms,
                                       int8_t *return_code);
/* 1 when all three action services have a matched server, 0 when not, -1 on failure. */
VLM_API int32_t vlm_action_server_ready(uint64_t client);

/* An action server for the action `name` of the type `reference`; a child of the context. Nothing
 * runs in the background: call vlm_action_server_take_goal and vlm_action_server_spin. Returns the
 * handle (release with vlm_action_server_free), 0 on failure (error text set). */
VLM_API uint64_t vlm_action_server(uint64_t context, const char *name, const char *reference,
                                   const char *const *roots, size_t root_count);
/* Releases an action server; waiting result requests are never answered. Returns 0 or -2..-4. */
VLM_API int32_t vlm_action_server_free(uint64_t server);
/* A new type handle (no parent, release with vlm_type_free) with a copy of the server's goal type; 0 on failure. */
VLM_API uint64_t vlm_action_server_goal_type(uint64_t server);
/* A new type handle with a copy of the server's result type; 0 on failure. */
VLM_API uint64_t vlm_action_server_result_type(uint64_t server);
/* A new type handle with a copy of the server's feedback type; 0 on failure. */
VLM_API uint64_t vlm_action_server_feedback_type(uint64_t server);
/* Takes and accepts one waiting goal: the goal replaces the contents of `goal`, its identifier goes to
 * goal_id[16], its status becomes 2 (executing) and the status is published. Returns 1, 0 none waiting
 * (message untouched), -1 null pointer, -2..-4 bad handle, -5 not the goal type, -6/-7 the request
 * could not be answered/decoded (it is consumed). Never blocks. */
VLM_API int32_t vlm_action_server_take_goal(uint64_t server, uint64_t goal, uint8_t *goal_id);
/* Forgets goals that ended 15 minutes ago (they leave the status array), answers waiting cancel
 * requests and result requests: at once with status 0 (unknown) for a goal not known, else when the
 * goal is finished (vlm_action_server_finish). At most 4096 result requests wait; beyond that the
 * oldest is dropped unanswered. Returns 0, or -1 on failure. Never blocks. */
VLM_API int32_t vlm_action_server_spin(uint64_t server);
/* The events since the last call as a JSON array (release with vlm_string_free), e.g.
 * [{"event":"request_dropped","count":3}] for requests dropped unanswered; NULL on failure. */
VLM_API char *vlm_action_server_events(uint64_t server);
/* Answers waiting cancel requests, then returns 1 if cancellation of goal_id[16] was requested, 0 if
 * not, -1 for an unknown goal, a null pointer or a bad handle. */
VLM_API int32_t vlm_action_server_cancel_requested(uint64_t server, const uint8_t *goal_id);
/* Publishes `feedback` (copied; the caller keeps it) for goal_id[16]. Returns 0, -1 null pointer,
 * -2..-4 bad handle, -5 not the feedback type, -6 encode failed, -7 copy failed. */
VLM_API int32_t vlm_action_server_publish_feedback(uint64_t server, const uint8_t *goal_id, uint64_t feedback);
/* Finishes goal_id[16] with the status (low 8 bits; 4 succeeded, 5 canceled, 6 aborted) and a copy of
 * `result`, answers its waiting result requests and publishes the status. Finishing again replaces
 * both. Returns 0, -1 null pointer or unknown goal, -2..-4 bad handle, -5 not the result type,
 * -6 encode failed, -7 copy failed. */
VLM_API int32_t vlm_action_server_finish(uint64_t server, const uint8_t *goal_id, int32_t status, uint64_t result);
/* @end actions */

/* ---- Parameters ---- */
/* @section params */
/* A scalar parameter value: kind 1 bool, 2 integer, 3 double, 4 string; only the member of the kind is read.
 * Byte offsets 0, 1, 8, 16, 24; 32 bytes. */
typedef struct VlmParamValue {
  uint8_t kind;
  uint8_t bool_value;
  int64_t integer_value;
  double double_value;
  const char *string_value;
} VlmParamValue;

/* A parameter server for node "/" + name with the six parameter services, events on /parameter_events
 * and a serving thread; a child of the context. Returns the handle, 0 on failure. */
VLM_API uint64_t vlm_param_server(uint64_t context, const char *name);
/* Frees the server; its thread stops and its services go once no call uses it. 0, or -2/-3/-4. */
VLM_API int32_t vlm_param_server_free(uint64_t server);
/* Sets a scalar parameter (kinds 1..4; a NULL or invalid string sets "") and publishes its event. 0, or -1. */
VLM_API int32_t vlm_param_set(uint64_t server, const char *name, const VlmParamValue *value);
/* Sets an array parameter of kind 5 bytes, 6 bools (one byte each), 7 int64_t or 8 double from count
 * elements (data may be NULL when count is 0). 0, or -1. */
VLM_API int32_t vlm_param_set_array(uint64_t server, const char *name, uint8_t kind, const void *data, size_t count);
/* Sets a string array parameter (a NULL or invalid item becomes ""; items may be NULL when count is 0). 0, or -1. */
VLM_API int32_t vlm_param_set_string_array(uint64_t server, const char *name, const char *const *items, size_t count);
/* {"type":KIND,"value":VALUE} of a stored parameter; the caller releases it with vlm_string_free. NULL on failure
 * (also when the name is not stored). */
VLM_API char *vlm_param_get_json(uint64_t server, const char *name);
/* The stored names as a JSON array in byte-wise order; the caller releases it with vlm_string_free. NULL on failure. */
VLM_API char *vlm_param_list_json(uint64_t server);
/* @end params */

/* ---- Transforms ---- */
/* @section tf */
/* Transform values are 7 doubles: translation x, y, z, then rotation quaternion x, y, z, w.
 * Times are signed nanoseconds since the Unix epoch. */

/* A transform listener and broadcaster on /tf and /tf_static, a child of the context. Returns its
 * handle (release with vlm_tf_free), 0 on failure with an error text. */
VLM_API uint64_t vlm_tf_buffer(uint64_t context);
/* As vlm_tf_buffer, keeping dynamic transforms for cache_ms milliseconds behind the newest of each
 * frame pair (vlm_tf_buffer keeps 10 s); static transforms are kept for ever. A lookup at a time
 * older than that fails with an Extrapolation text. cache_ms must be positive (0 with an error
 * text otherwise). */
VLM_API uint64_t vlm_tf_buffer_with(uint64_t context, int64_t cache_ms);
/* Publishes one transform of child in parent, on /tf_static when is_static is nonzero, else on /tf;
 * the values are sent unchanged. A static broadcast sends every static transform broadcast through
 * the context so far (the latest per child frame) in one message, as tf2's static broadcaster does. It reaches this object's own lookups only through the topic.
 * Returns 0, or -1 with an error text (null or non-UTF-8 frame, null values, bad handle). */
VLM_API int32_t vlm_tf_broadcast(uint64_t tf, const char *parent, const char *child, int64_t stamp_ns,
                                 uint8_t is_static, const double *values);
/* Takes in the transforms received so far, then writes the pose of target expressed in source to
 * out[0..6]: at time_ns, or from the newest transforms when time_ns is negative (0 is a time).
 * Returns 1 found, 0 not found (error text says why; out untouched), -1 bad argument or handle. */
VLM_API int32_t vlm_tf_lookup(uint64_t tf, const char *source, const char *target, int64_t time_ns,
                              double *out);
/* Releases the object. Returns 0, or -2..-4 for a bad handle. */
VLM_API int32_t vlm_tf_free(uint64_t tf);
/* @end tf */

/* ---- Bags ---- */
/* @section bags */
/* MCAP bags. Samples carry the type name package/kind/Name and the message's CDR bytes. */

/* Creates (truncates) an MCAP file; compression "lz4" (also for NULL) or "none"; writer handle, 0 on failure. */
VLM_API uint64_t vlm_bag_open_write(const char *path, const char *compression);
/* Appends the message to topic at time_ns (>= 0); 0, or -1, -6 or -2/-3/-4 on failure. */
VLM_API int32_t vlm_bag_write(uint64_t writer, const char *topic, int64_t time_ns, uint64_t msg);
/* Writes the closing records and closes the file; the handle is gone afterwards; 0, or -1 or -2/-3/-4. */
VLM_API int32_t vlm_bag_writer_close(uint64_t writer);
/* Opens an MCAP file for reading, before its first sample; reader handle, 0 on failure. */
VLM_API uint64_t vlm_bag_open_read(const char *path);
/* Advances to the next CDR sample: 1 read, 0 at the end, -7 on a read error (then 0), -1 on a bad handle. */
VLM_API int32_t vlm_bag_next(uint64_t reader);
/* Copies up to size bytes of the current sample's CDR data to out; the count copied, or -1 on failure. */
VLM_API int32_t vlm_bag_data(uint64_t reader, void *out, size_t size);
/* Decodes the current sample into a message of the same type; 1, or -1, -5, -7 or -2/-3/-4 on failure. */
VLM_API int32_t vlm_bag_decode(uint64_t reader, uint64_t msg);
/* The current sample as JSON {topic,type,log_time,publish_time,size}; before the first vlm_bag_next the
 * whole bag as JSON {summary,message_count,start_ns,end_ns,chunk_count,compression:[...],
 * topics:[{topic,type,encoding,count}]}, from the file's summary when it has one (summary true), else
 * from a scan of every record. Release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_bag_info_json(uint64_t reader);
/* The schema text of a type already passed by vlm_bag_next; release with vlm_string_free; NULL on failure. */
VLM_API char *vlm_bag_schema(uint64_t reader, const char *type_name);
/* Releases a reader handle; 0, or -2/-3/-4. */
VLM_API int32_t vlm_bag_reader_free(uint64_t reader);
/* Creates (truncates) an MCAP file with schema texts, message and chunk indexes, CRCs and a summary.
 * options_json (NULL for defaults): {"compression": "zstd" (default) | "lz4" | "none", "zstd_level": 1..22
 * (1), "chunk_size": bytes (1048576), "index": true, "crc": true}. A writer handle for vlm_bag_write and
 * vlm_bag_writer_close; 0 on failure. */
VLM_API uint64_t vlm_bag_open_write_with(const char *path, const char *options_json);
/* Opens an MCAP file for reading a selection; options_json (NULL for all): {"topics": [...], "start_ns",
 * "end_ns" (inclusive), "order": "file" (default) | "log_time"}. With a summary, chunks outside the
 * selection are not read. A reader handle for every vlm_bag_ reader function; 0 on failure. */
VLM_API uint64_t vlm_bag_open_read_with(const char *path, const char *options_json);
/* Writes every message of a damaged (for example cut short) MCAP file up to its first damaged record
 * into a new fully indexed file; options_json as for vlm_bag_open_write_with. The count of messages
 * kept, or -1 on failure. */
VLM_API int32_t vlm_bag_recover(const char *damaged_path, const char *out_path, const char *options_json);
/* A type for the current sample built from its schema's complete definition (vlm_type_parse_definition),
 * without search roots; new type handle, 0 on failure (no current sample, an empty schema, another
 * schema encoding than ros2msg or ros2idl, or a definition that does not parse). */
VLM_API uint64_t vlm_bag_type(uint64_t reader);
/* @end bags */

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VELMORA_H */
