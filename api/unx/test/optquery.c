/* optquery NODE PASSWORD OPTION...: a C99 caller of the installed library.
 * Signs on as NODE and queries the values of each OPTION, printing
 * "OPTION: begin rc = N", a line "OPTION: value TEXT" for each value and
 * "OPTION: next rc = N" for the code that ends the values. Exits 1 when the
 * session cannot start, else 0. */
#include <stdio.h>
#include <string.h>

#include "rvqapi.h"

#define RC_MORE_DATA 2200

static void query(uint32_t handle, const char* option) {
  kvrQryOptionData q;
  kvrQryRespOptionData r;
  DataBlk blk;
  kvrRC rc;
  int guard;
  memset(&q, 0, sizeof q);
  q.stVersion = 1;
  snprintf(q.optName, sizeof q.optName, "%s", option);
  rc = kvrBeginQuery(handle, qtKvrOption, &q);
  printf("%s: begin rc = %d\n", option, rc);
  if (rc != 0) return;
  memset(&blk, 0, sizeof blk);
  blk.stVersion = 1;
  blk.bufferPtr = (char*)&r;
  blk.bufferLen = sizeof r;
  /* A query that never ends stops here after ten values. */
  for (guard = 0; guard < 10; ++guard) {
    memset(&r, 0, sizeof r);
    r.stVersion = 1;
    rc = kvrGetNextQObj(handle, &blk);
    if (rc != RC_MORE_DATA) break;
    printf("%s: value %s\n", option, r.optValue);
  }
  printf("%s: next rc = %d\n", option, rc);
  kvrEndQuery(handle);
}

int main(int argc, char** argv) {
  kvrApiVersionEx level;
  kvrInitExIn_t in;
  kvrInitExOut_t out;
  uint32_t handle = 0;
  char applType[] = "OPTQUERY";
  kvrRC rc;
  int i;

  if (argc < 3) {
    fprintf(stderr, "usage: optquery NODE PASSWORD OPTION...\n");
    return 2;
  }
  memset(&level, 0, sizeof level);
  level.stVersion = kvrApiVersionExVersion;
  kvrQueryApiVersionEx(&level);
  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = kvrInitExInVersion;
  in.apiVersion = &level;
  in.nodeName = argv[1];
  in.nodePassword = argv[2];
  in.applType = applType;
  out.stVersion = kvrInitExOutVersion;
  rc = kvrInitEx(&handle, &in, &out);
  printf("kvrInitEx: rc = %d\n", rc);
  if (rc != 0) {
    if (handle != 0) kvrTerminate(handle);
    return 1;
  }
  for (i = 3; i < argc; ++i) query(handle, argv[i]);
  printf("kvrTerminate: rc = %d\n", kvrTerminate(handle));
  return 0;
}
