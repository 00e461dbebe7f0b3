/* apisample NODE PASSWORD [FILESPACE]: the interface library as a C99
 * caller uses it. Prints the library's level, signs on as NODE with
 * PASSWORD, prints the session information and a return-code message; with
 * FILESPACE (a file space of the node the server knows) it backs up a
 * 100-byte object FILESPACE/apisample/object in one transaction and deletes
 * it in a second; then it ends the session. Prints the code of each call and
 * exits 1 on the first failure. The server and the options come from the
 * options files (RVQI_DIR, RVQI_CONFIG, RVQI_LOG). */
#include <stdio.h>
#include <string.h>

#include "api/common/rvqapi.h"

static int report(const char* call, kvrRC rc) {
  printf("%s: rc = %d\n", call, rc);
  return rc != 0;
}

/* Bind, send, end of send and commit of one 100-byte object; then its
 * deletion in a transaction of its own. */
static int backUpAndDelete(uint32_t handle, const char* fs) {
  kvrObjName name;
  kvrBindMCOut_t bound;
  kvrObjAttr attr;
  DataBlk data;
  kvrDelObjInfo del;
  char bytes[100];
  uint16_t reason = 0;

  memset(&name, 0, sizeof name);
  snprintf(name.fs, sizeof name.fs, "%s", fs);
  strcpy(name.hl, "/apisample");
  strcpy(name.ll, "/object");
  name.objType = KVR_OBJ_FILE;
  memset(&bound, 0, sizeof bound);
  bound.stVersion = kvrBindMCOutVersion;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = kvrObjAttrVersion;
  attr.sizeEstimate.lo = sizeof bytes;
  memset(bytes, 'a', sizeof bytes);
  memset(&data, 0, sizeof data);
  data.stVersion = DataBlkVersion;
  data.bufferPtr = bytes;
  data.bufferLen = sizeof bytes;

  if (report("kvrBeginTxn", kvrBeginTxn(handle))) return 1;
  if (report("kvrBindMC", kvrBindMC(handle, &name, stBackup, &bound))) return 1;
  printf("management class: %s\n", bound.mcName);
  if (report("kvrSendObj", kvrSendObj(handle, stBackup, NULL, &name, &attr, &data))) return 1;
  printf("bytes taken: %u\n", data.numBytes);
  if (report("kvrEndSendObj", kvrEndSendObj(handle))) return 1;
  if (report("kvrEndTxn", kvrEndTxn(handle, KVR_VOTE_COMMIT, &reason))) return 1;

  /* Copy group 1: the backup copy group of the server's default class. */
  memset(&del, 0, sizeof del);
  del.name.stVersion = 1;
  del.name.objNameP = &name;
  del.name.copyGroup = 1;
  if (report("kvrBeginTxn", kvrBeginTxn(handle))) return 1;
  if (report("kvrDeleteObj", kvrDeleteObj(handle, dtBackup, del))) return 1;
  return report("kvrEndTxn", kvrEndTxn(handle, KVR_VOTE_COMMIT, &reason));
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

  if (argc != 3 && argc != 4) {
    fprintf(stderr, "usage: apisample NODE PASSWORD [FILESPACE]\n");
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

  if (argc == 4 && backUpAndDelete(handle, argv[3]) != 0) {
    kvrTerminate(handle);
    return 1;
  }

  rc = kvrTerminate(handle);
  return report("kvrTerminate", rc);
}
