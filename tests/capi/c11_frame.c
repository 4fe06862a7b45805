/* Compiled as strict C11 against the public headers and linked to the shared library. */
#include <stdio.h>
#include <string.h>

#include "velmora/velmora.h"
#include "velmora/msgs.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "failed: %s\n", what);
    ++failures;
  }
}

int main(void) {
  check(strcmp(vlm_version_string(), "0.1.0") == 0, "version string");
  check(vlm_abi_version() == 2, "abi version");
  check(vlm_last_error() != NULL && vlm_last_error()[0] == '\0', "empty error text");
  vlm_string_free(NULL);
  if (failures == 0) printf("1 passed, 0 failed\n");
  return failures == 0 ? 0 : 1;
}
