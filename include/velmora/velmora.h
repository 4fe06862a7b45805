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
/* @end context */

/* ---- Types and message memory ---- */
/* @section types */
/* @end types */

/* ---- QoS, publishers and subscribers ---- */
/* @section pubsub */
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
