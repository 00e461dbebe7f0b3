// The command-line client's own program hook for the step between the two
// options files; its login hook is in clclogin.cpp and its pick hook in
// pkrestore.cpp. Every other hook (clhooks.cpp) is shared with the
// administrative client, which supplies these three itself.
#include <cstdio>

#include "common/unx/clhooks.h"

int clBetweenFiles(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}
