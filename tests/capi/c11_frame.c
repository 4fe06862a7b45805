/* Compiled as strict C11 against the public headers and linked to the shared library. */
#include <stdio.h>
#include <string.h>

#include "velmora/msgs.h"
#include "velmora/velmora.h"

/* Number of failed checks; main returns 1 when it is nonzero, and the summary line is printed only
   when it is zero. */
static int failures = 0;

/* Reports a failed check together with the thread's last error text, then carries on, so one run
   shows every failing check. */
static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s (last error: %s)\n", what, vlm_last_error());
    ++failures;
  }
}

/* The shared tail of every stale-handle message; the full text is the failing function's name, ":
   ", then this. */
static const char *stale =
    "stale handle (freed, double-freed, or invalidated by vlm_shutdown)";

int main(void) {
  check(strcmp(vlm_version_string(), "0.1.0") == 0, "version string");
  check(vlm_abi_version() == 2, "abi version");
  /* Before any call has failed, the error text is an empty string and not NULL. */
  check(vlm_last_error() != NULL && vlm_last_error()[0] == '\0', "empty error text");
  /* Freeing NULL must be accepted and do nothing. */
  vlm_string_free(NULL);

  /* Handles through the real functions: the first handle of the process, reuse, the three errors. */
  const char *root = VLM_INTERFACES;
  /* The first handle this process creates, so its slot and generation are known in advance. */
  uint64_t type = vlm_type_resolve("velmora_demo/msg/Greeting", &root, 1);
  check(type == 0x0000000100000000ull, "first handle is generation 1, slot 0");
  uint64_t msg = vlm_msg_alloc(type);
  check(msg != 0, "message allocated");
  /* A type handle given to the message free function is rejected by kind, and the type stays
     alive. */
  check(vlm_msg_free(type) == -4, "wrong kind gives -4");
  check(strcmp(vlm_last_error(), "vlm_msg_free: handle is of the wrong kind") == 0, "wrong kind text");
  check(vlm_msg_free(msg) == 0, "message freed");
  check(vlm_msg_free(msg) == -3, "double free gives -3");
  char expected[160];
  snprintf(expected, sizeof expected, "vlm_msg_free: %s", stale);
  check(strcmp(vlm_last_error(), expected) == 0, "stale text");
  uint64_t again = vlm_msg_alloc(type);
  /* The low 32 bits hold the slot and the high 32 bits the generation; the freed message's slot
     comes back one generation higher, for example generation 1 becomes 2. */
  check((uint32_t)again == (uint32_t)msg && (again >> 32) == (msg >> 32) + 1, "slot reused with the next generation");
  check(vlm_type_free(0) == -2, "null handle gives -2");
  check(strcmp(vlm_last_error(), "vlm_type_free: null handle") == 0, "null handle text");
  /* The && short-circuits, so the type is freed only if freeing the message succeeded. */
  check(vlm_msg_free(again) == 0 && vlm_type_free(type) == 0, "released");

  if (failures == 0) printf("1 passed, 0 failed\n");
  return failures == 0 ? 0 : 1;
}
