/* apisample NODE PASSWORD [FILESPACE]: the interface library as a C99
 * caller uses it, the whole road of one object. Prints the library's level,
 * signs on as NODE with PASSWORD, prints the session information and a
 * return-code message, registers the file space FILESPACE (default
 * /apisample; one the server knows already is taken as it is), backs up a
 * 100-byte object FILESPACE/apisample/object, queries it, restores it and
 * compares the bytes, deletes it, queries again (no active version is
 * left), and ends the session. Prints the code of each call and exits 1 on
 * the first failure, 0 only when every step succeeded. The server and the
 * options come from the options files (RVQI_DIR, RVQI_CONFIG, RVQI_LOG). */
#include <stdio.h>
#include <string.h>

#include "rvqapi.h"

#define OBJECT_SIZE 100
#define RC_MORE_DATA 2200
#define RC_FINISHED 121
#define RC_FS_REGISTERED 2062

static int report(const char* call, kvrRC rc) {
  printf("%s: rc = %d\n", call, rc);
  return rc != 0;
}

static void objectName(kvrObjName* name, const char* fs) {
  memset(name, 0, sizeof *name);
  snprintf(name->fs, sizeof name->fs, "%s", fs);
  strcpy(name->hl, "/apisample");
  strcpy(name->ll, "/object");
  name->objType = KVR_OBJ_FILE;
}

static void fill(char* bytes) {
  int i;
  for (i = 0; i < OBJECT_SIZE; ++i) bytes[i] = (char)('a' + i % 26);
}

static int registerFileSpace(uint32_t handle, const char* fs) {
  kvrRegFSData reg;
  char name[KVR_MAX_FSNAME + 1];
  char type[] = "SAMPLE";
  kvrRC rc;
  memset(&reg, 0, sizeof reg);
  snprintf(name, sizeof name, "%s", fs);
  reg.stVersion = 1;
  reg.fsName = name;
  reg.fsType = type;
  reg.capacity.lo = 1024 * 1024;
  reg.occupancy.lo = OBJECT_SIZE;
  rc = kvrRegisterFS(handle, &reg);
  printf("kvrRegisterFS: rc = %d\n", rc);
  return rc != 0 && rc != RC_FS_REGISTERED;
}

/* Bind, send, end of send and commit of the object. */
static int backUp(uint32_t handle, const char* fs) {
  kvrObjName name;
  kvrBindMCOut_t bound;
  kvrObjAttr attr;
  DataBlk data;
  char bytes[OBJECT_SIZE];
  uint16_t reason = 0;

  objectName(&name, fs);
  memset(&bound, 0, sizeof bound);
  bound.stVersion = kvrBindMCOutVersion;
  memset(&attr, 0, sizeof attr);
  attr.stVersion = kvrObjAttrVersion;
  attr.sizeEstimate.lo = sizeof bytes;
  fill(bytes);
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
  return report("kvrEndTxn", kvrEndTxn(handle, KVR_VOTE_COMMIT, &reason));
}

/* The active backup versions of the object: their number, and the id of
 * the last one. */
static int query(uint32_t handle, const char* fs, int* found, dsStruct64_t* id) {
  kvrObjName name;
  kvrQryBackupData q;
  kvrQryRespBackupData resp;
  DataBlk data;
  kvrRC rc;

  objectName(&name, fs);
  memset(&q, 0, sizeof q);
  q.stVersion = 3;
  q.objName = &name;
  q.objState = KVR_ACTIVE_STATE;
  *found = 0;
  if (report("kvrBeginQuery", kvrBeginQuery(handle, qtKvrBackup, &q))) return 1;
  memset(&data, 0, sizeof data);
  data.stVersion = DataBlkVersion;
  data.bufferPtr = (char*)&resp;
  data.bufferLen = sizeof resp;
  for (;;) {
    memset(&resp, 0, sizeof resp);
    resp.stVersion = 6;
    rc = kvrGetNextQObj(handle, &data);
    printf("kvrGetNextQObj: rc = %d\n", rc);
    if (rc != RC_MORE_DATA) break;
    ++*found;
    *id = resp.objId;
    printf("object: %s%s%s, id %u %u, %u bytes, class %s\n", resp.objName.fs,
           resp.objName.hl, resp.objName.ll, resp.objId.hi, resp.objId.lo,
           resp.sizeEstimate.lo, resp.mcName);
  }
  if (rc != RC_FINISHED) return 1;
  return report("kvrEndQuery", kvrEndQuery(handle));
}

/* Restores the object by its id and compares its bytes with the sent ones. */
static int restore(uint32_t handle, dsStruct64_t id) {
  rvqGetList list;
  DataBlk data;
  char got[OBJECT_SIZE * 2], want[OBJECT_SIZE];
  unsigned total = 0;
  kvrRC rc;

  memset(&list, 0, sizeof list);
  list.stVersion = 1;
  list.numObjId = 1;
  list.objId = &id;
  if (report("kvrBeginGetData", kvrBeginGetData(handle, 0, gtBackup, &list))) return 1;
  memset(&data, 0, sizeof data);
  data.stVersion = DataBlkVersion;
  data.bufferPtr = got;
  data.bufferLen = 64;
  rc = kvrGetObj(handle, &id, &data);
  printf("kvrGetObj: rc = %d\n", rc);
  total = data.numBytes;
  while (rc == RC_MORE_DATA && total + 64 <= sizeof got) {
    data.bufferPtr = got + total;
    rc = kvrGetData(handle, &data);
    printf("kvrGetData: rc = %d\n", rc);
    total += data.numBytes;
  }
  if (rc != RC_FINISHED) return 1;
  if (report("kvrEndGetObj", kvrEndGetObj(handle))) return 1;
  if (report("kvrEndGetData", kvrEndGetData(handle))) return 1;
  fill(want);
  printf("bytes restored: %u\n", total);
  if (total != OBJECT_SIZE || memcmp(got, want, OBJECT_SIZE) != 0) {
    printf("the restored bytes differ from the sent ones\n");
    return 1;
  }
  printf("the restored bytes equal the sent ones\n");
  return 0;
}

/* Deletes the object's active version in a transaction of its own; copy
 * group 1 is the backup copy group of the server's default class. */
static int deleteObject(uint32_t handle, const char* fs) {
  kvrObjName name;
  kvrDelObjInfo del;
  uint16_t reason = 0;
  objectName(&name, fs);
  memset(&del, 0, sizeof del);
  del.name.stVersion = 1;
  del.name.objNameP = &name;
  del.name.copyGroup = 1;
  if (report("kvrBeginTxn", kvrBeginTxn(handle))) return 1;
  if (report("kvrDeleteObj", kvrDeleteObj(handle, dtBackup, del))) return 1;
  return report("kvrEndTxn", kvrEndTxn(handle, KVR_VOTE_COMMIT, &reason));
}

static int road(uint32_t handle, const char* fs) {
  int found = 0;
  dsStruct64_t id;
  memset(&id, 0, sizeof id);
  if (registerFileSpace(handle, fs)) return 1;
  if (backUp(handle, fs)) return 1;
  if (query(handle, fs, &found, &id)) return 1;
  if (found != 1) {
    printf("the query found %d objects, not one\n", found);
    return 1;
  }
  if (restore(handle, id)) return 1;
  if (deleteObject(handle, fs)) return 1;
  if (query(handle, fs, &found, &id)) return 1;
  if (found != 0) {
    printf("the deleted object is still active\n");
    return 1;
  }
  return 0;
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

  if (road(handle, argc == 4 ? argv[3] : "/apisample") != 0) {
    kvrTerminate(handle);
    return 1;
  }

  rc = kvrTerminate(handle);
  return report("kvrTerminate", rc);
}
