// rvqc: the command-line backup-archive client; see rqcmain.h.
#include "client/clc/rqcmain.h"
#include "common/unxsvc/psfsstubs.h"

int main(int argc, char** argv) {
  psInitCliCrashHandler();
  const int rc = rqcmain(argc, argv);
  psEndCliCrashHandler();
  return rc;
}
