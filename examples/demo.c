/* Velmora demo: a plain C program that joins a ROS 2 system with types loaded at run time. */
#include <stdio.h>

#include "velmora/velmora.h"

int main(void) {
  printf("velmora %s (abi %d)\n", vlm_version_string(), (int)vlm_abi_version());
  return 0;
}
