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
/* Creates a context: one DDS participant on the domain (ids of 65536 and above mean domain 0).
 * Returns the context handle (end it with vlm_shutdown); 0 with a "vlm_init: ..." text if DDS refuses. */
VLM_API uint64_t vlm_init(uint32_t domain_id);
/* Ends a context: its publishers, subscribers and other children become stale at once. Types and
 * messages are unaffected. An invalid handle is ignored without an error text. */
VLM_API void vlm_shutdown(uint64_t context);
/* Announces the node node_namespace/name on ros_discovery_info (once per pair). Returns 0, or -1 with
 * an error text for null/invalid texts or a bad context handle. */
VLM_API int32_t vlm_node(uint64_t context, const char *name, const char *node_namespace);
/* Waits until one of the subscribers has a sample and parks it for the next vlm_take. Returns the
 * 0-based index of the ready subscriber, or -1 on time-out, a NULL array or count 0 (no error text).
 * Invalid handles are skipped; a time-out below 1 makes one non-blocking pass. */
VLM_API int32_t vlm_wait(const uint64_t *subscribers, size_t count, int32_t timeout_ms);
/* @end context */

/* ---- Types and message memory ---- */
/* @section types */
/* Message memory: primitives, fixed arrays and nested messages in place; strings and sequences as
 * 24-byte records {data, size, capacity} (capacity 0: buffer not owned by the library); an empty
 * sequence has the element alignment as its data word. Offsets come from vlm_type_layout_json().
 * All buffers are from the C heap (malloc/free). Path arrays: NULL or count 0 means empty; NULL or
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

/* ---- QoS, publishers and subscribers ---- */
/* @section pubsub */
/* QoS of a publisher or subscriber (24 bytes). */
typedef struct VlmQos {
  uint8_t reliable;        /* nonzero: reliable; zero: best effort */
  uint8_t transient_local; /* nonzero: transient local durability; zero: volatile */
  uint8_t keep_all;        /* nonzero: keep all history; zero: keep last `depth` */
  uint8_t reserved;
  uint32_t depth;          /* history depth */
  int64_t deadline_ms;     /* negative: no deadline */
  int64_t lifespan_ms;     /* negative: no lifespan */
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
/* Decodes the next sample (the one parked by vlm_wait first) into the message. Returns 1 if one was
 * taken, 0 if none is available (message untouched), -2..-4 bad handle, -5 type mismatch, -7 decode failed. */
VLM_API int32_t vlm_take(uint64_t subscriber, uint64_t message);
/* The QoS events since the last call as a JSON array (release with vlm_string_free); NULL on failure. */
VLM_API char *vlm_subscriber_events(uint64_t subscriber);
/* Releases a subscriber (a parked sample is dropped). Returns 0, or -2..-4 for a bad handle. */
VLM_API int32_t vlm_subscriber_free(uint64_t subscriber);
/* @end pubsub */

/* ---- Services, clients and the graph ---- */
/* @section services */
/* @end services */

/* ---- Actions ---- */
/* @section actions */
/* @end actions */

/* ---- Parameters ---- */
/* @section params */
/* @end params */

/* ---- Transforms ---- */
/* @section tf */
/* @end tf */

/* ---- Bags ---- */
/* @section bags */
/* @end bags */

#ifdef __cplusplus
}
#endif

#endif /* VELMORA_VELMORA_H */
