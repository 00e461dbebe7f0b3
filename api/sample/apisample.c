/* apisample NODE PASSWORD: the interface library as a C99 caller uses it.
 * Prints the library's level, signs on as NODE with PASSWORD, prints the
 * session information and a return-code message, and ends the session;
 * prints the code of each call and exits 1 on the first failure. The
 * server and the options come from the options files (RVQI_DIR,
 * RVQI_CONFIG, RVQI_LOG). */
#include <stdio.h>
#include <string.h>

#include "api/common/rvqapi.h"

static int report(const char* call, kvrRC rc) {
  printf("%s: rc = %d\n", call, rc);
  return rc != 0;
}

int main(int argc, char** argv) {
  kvrApiVersionEx level;
  kvrInitExIn_t in;
  kvrInitExOut_t out;
  kvrSessInfo info;
  uint32_t handle = 0;
  char msg[1100];
  char applType[] = "APISAMPLE";
  kvrRC rc;

  if (argc != 3) {
    fprintf(stderr, "usage: apisample NODE PASSWORD\n");
    return 2;
  }
  memset(&level, 0, sizeof level);
  level.stVersion = kvrApiVersionExVersion;
  kvrQueryApiVersionEx(&level);
  printf("API level: %u.%u.%u.%u\n", level.version, level.release, level.level, level.subLevel);

  memset(&in, 0, sizeof in);
  memset(&out, 0, sizeof out);
  in.stVersion = kvrInitExInVersion;
  in.apiVersion = &level;
  in.nodeName = argv[1];
  in.nodePassword = argv[2];
  in.applType = applType;
  out.stVersion = kvrInitExOutVersion;
  rc = kvrInitEx(&handle, &in, &out);
  printf("kvrInitEx: rc = %d, handle = %u\n", rc, handle);
  if (rc != 0) {
    if (kvrRCMsg(handle, rc, msg) == 0) printf("%s\n", msg);
    if (handle != 0) kvrTerminate(handle);
    return 1;
  }
  printf("server: %s, level %u.%u.%u.%u\n", out.serverName, out.serverVer, out.serverRel,
         out.serverLev, out.serverSubLev);

  memset(&info, 0, sizeof info);
  info.stVersion = kvrSessInfoVersion;
  rc = kvrQuerySessInfo(handle, &info);
  if (report("kvrQuerySessInfo", rc)) return 1;
  printf("node: %s, application type: %s, server host: %s, port %u\n", info.nodeName,
         info.applType, info.serverHost, info.serverPort);
  printf("policy domain: %s, policy set: %s, default class: %s\n", info.policyDomain,
         info.policySet, info.defaultMC);

  rc = kvrRCMsg(handle, 2014, msg);
  if (report("kvrRCMsg", rc)) return 1;
  printf("%s\n", msg);

  rc = kvrTerminate(handle);
  return report("kvrTerminate", rc);
}
