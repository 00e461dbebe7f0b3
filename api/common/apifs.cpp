// File spaces of a calling program: registering, updating and deleting
// them, and the file-space query (the starter and the reader of query type
// 3). The information the program keeps with a file space travels behind a
// 12-byte header of the library's own, which the query removes again.
#include <cstring>

#include "api/common/apianchor.h"
#include "api/common/apicall.h"
#include "api/common/apiget.h"
#include "api/common/apiquery.h"
#include "api/common/apisend.h"
#include "api/common/apisess.h"
#include "api/common/apistruct.h"
#include "common/com/session.h"
#include "common/cu/cufs.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/nfdate.h"

// Registers, changes, deletes and lists file spaces, using the handle's table d->fsTable to get
// from a name to the server's ID. The public entries wrap workers in apiCall; a worker finds the
// handle, runs the state machine, checks session and arguments, sends the request, and calls
// anFinishStateMachine when it succeeded. Registering and deleting reload the table afterwards.
// The rvq forms copy the caller's fields into kvr blocks and call the kvr entries. beginQueryFS
// starts a query, and getNextFS takes one answer from the session per call.
static const char trSrcFile[] = "apifs.cpp";

namespace {

constexpr int RC_API_FS_EMPTY_NAME = 2027;
constexpr int RC_API_FS_NO_ACTION = 2012;
constexpr int RC_API_BAD_REPOSITORY = 2015;
constexpr int RC_API_FS_NOT_FOUND = 2060;
constexpr int RC_API_FS_REGISTERED = 2062;
constexpr int RC_API_FS_INFO_TOO_LONG = 2106;

constexpr char kApplNas[] = "KVRNAS";
constexpr char kApplSql[] = "PZL MSSQL";
constexpr char kTypePrefix[] = "API:";
constexpr unsigned kTypePrefixLen = sizeof kTypePrefix - 1;
constexpr unsigned kFuncMapObjectSets37 = 37, kFuncMapObjectSets36 = 36, kFuncMapObjectSets39 = 39;

// The information header (bytes): 0-6 each 0x33, 7 zero, 8 the header's
// version (3 registering, 4 updating), 9-11 the platform triple (12, 255, 2;
// for the "KVRNAS" application 24, 45, 3). A header of eight zero bytes is
// the older form.
constexpr unsigned kInfoHdrLen = 12;
constexpr unsigned kInfoHdrOldLen = 8;
constexpr unsigned char kInfoMark = 0x33;
constexpr unsigned kInfoMarkLen = 7;
constexpr unsigned char kInfoHdrRegister = 3;
constexpr unsigned char kInfoHdrUpdate = 4;
// With the 12-byte header in front, these limits give 492 bytes for registering and 512 for
// updating, the sizes of the buffers in which the two requests are built.
constexpr unsigned kMaxRegisterInfo = 480;
constexpr unsigned kMaxUpdateInfo = 500;
constexpr unsigned kMaxRespInfo = 500;
// 0x17E is the bits 0x02 to 0x40 plus 0x100. A mask of 0x81 holds none of them and is refused;
// 0x83 passes, and its other bits are sent along.
constexpr uint16_t kUpdateActions = 0x17E;

// Fills exactly kInfoHdrLen bytes. Registering for an ordinary application gives 33 33 33 33 33 33
// 33 00 03 0C FF 02 in hex; getNextFS recognizes the header by the first seven.
void infoHeader(unsigned char* out, unsigned char version, const char* applType) {
  const bool nas = strcmp(applType, kApplNas) == 0;
  memset(out, kInfoMark, kInfoMarkLen);
  out[7] = 0;
  out[8] = version;
  out[9] = nas ? 24 : 12;
  out[10] = nas ? 45 : 255;
  out[11] = nas ? 3 : 2;
}

uint64_t u64(const dsStruct64_t& v) { return (static_cast<uint64_t>(v.hi) << 32) | v.lo; }
void put64(dsStruct64_t* out, uint64_t v) {
  out->hi = static_cast<uint32_t>(v >> 32);
  out->lo = static_cast<uint32_t>(v);
}

int unicodeKind(DSDATA* d) {
  Sess_o* sess = d->session;
  return d->useUnicode == 1 && sess->sessIsUnicodeEnabled(sess) ? 1 : 0;
}

// Builds the handle's table afresh from the server.
int reloadTable(DSDATA* d) {
  if (d->fsTable != nullptr) delete_CorrSTable(d->fsTable);
  // Cleared before loading, so that GetMyFSTable does not meet a pointer to the deleted table.
  // findFs treats a missing table as nothing found.
  d->fsTable = nullptr;
  return GetMyFSTable(d);
}

_CorrSInfo* findFs(DSDATA* d, char* name) {
  return d->fsTable != nullptr ? d->fsTable->ctFindItem(d->fsTable, 0, name) : nullptr;
}

// The object-set capability that a database application's backups need.
bool objectSets(Sess_o* sess) {
  return sess->sessTestFuncMap(sess, kFuncMapObjectSets37) &&
         (sess->sessTestFuncMap(sess, kFuncMapObjectSets36) ||
          sess->sessTestFuncMap(sess, kFuncMapObjectSets39));
}

int registerFs(S_DSANCHOR* a, kvrRegFSData* data) {
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  int rc = GetMyFSTable(d);
  if (rc != 0) return rc;
  if (findFs(d, data->fsName) != nullptr) {
    TRACE(TR_API, "rvqRegisterFS: file space %s is registered already\n", data->fsName);
    // A file space that exists already ends the state machine normally but returns its own code,
    // which kvrRegisterFSWork treats like success when it sets sqlInBackup.
    rc = anFinishStateMachine(a);
    return rc != 0 ? rc : RC_API_FS_REGISTERED;
  }
  if (data->fsInfoLen > kMaxRegisterInfo) return RC_API_FS_INFO_TOO_LONG;
  unsigned char info[kInfoHdrLen + kMaxRegisterInfo];
  infoHeader(info, kInfoHdrRegister, d->applType);
  memcpy(info + kInfoHdrLen, data->fsInfo, data->fsInfoLen);
  char type[KVR_MAX_NAME + kTypePrefixLen + 1];
  const char* given = data->fsType != nullptr ? data->fsType : "";
  // Type "NTFS" is sent as "API:NTFS", except for the KVRNAS application, whose type goes
  // unchanged. A type too long for the buffer is cut.
  snprintf(type, sizeof type, "%s%s", strcmp(d->applType, kApplNas) == 0 ? "" : kTypePrefix, given);
  const int unicode = unicodeKind(d);
  rc = cuFSAdd(sess, data->fsName, type, info, static_cast<uint16_t>(kInfoHdrLen + data->fsInfoLen),
               d->dirDelimiter, unicode ? CU_FS_CODEPAGE_UCS2 : 0, u64(data->capacity),
               u64(data->occupancy));
  if (rc != 0) return rc;
  // The file space as the server now keeps it: one answer, then the end.
  rc = cuFSQry(sess, sess->sessGetString(sess, SESS_NODE_NAME), data->fsName, unicode);
  // The first reply has to be the file space, with 0; the second has to be the end, RC_FINISHED,
  // which is turned into 0. A second file space becomes RC_SESSION_FAILURE. The values are
  // dropped: the replies are read so that the next request does not meet unread answers.
  for (int reply = 0; rc == 0 && reply < 2; ++reply) {
    char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
    unsigned char back[CU_FS_INFO_RESULT];
    uint16_t backLen = 0;
    uint32_t fsID = 0;
    uint64_t occupancy = 0, capacity = 0;
    nfDate start{}, complete{}, image{}, deleted{};
    uint8_t rename = 0;
    int uc = 0;
    rc = apicuGetFSQryResp(sess, name, &fsID, type, back, &backLen, &occupancy, &capacity, &start,
                           &complete, &image, &rename, &uc, &deleted);
    if (reply == 1) rc = rc == RC_FINISHED ? 0 : rc == 0 ? RC_SESSION_FAILURE : rc;
  }
  if (rc != 0) return rc;
  // The new file space has an ID from the server, so the table is fetched again before later calls
  // look it up.
  rc = reloadTable(d);
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

}  // namespace

int beginQueryFS(S_DSANCHOR* anchor, kvrQryFSData* data) {
  DSDATA* d = anchor->data;
  Sess_o* sess = d->session;
  const char* name = data->fsName != nullptr ? data->fsName : "";
  int unicode = 0;
  // The pattern "*" names no single table entry, so handle and session decide the code page; a
  // given name uses the one in its entry. A name that is not in the table is asked for as
  // multi-byte.
  if (strcmp(name, "*") == 0) {
    unicode = unicodeKind(d);
  } else {
    _CorrSInfo* e = findFs(d, const_cast<char*>(name));
    unicode = e != nullptr && d->fsTable->ctGetFsCsType(d->fsTable, e) == DS_FS_CS_UCS2;
  }
  TRACE(TR_API, "beginQueryFS: %s\n", unicode ? "DS_FS_CS_UCS2" : "DS_FS_CS_MB");
  const char* node = sess->sessGetString(sess, SESS_NODE_NAME);
  const char* fromNode = d->options != nullptr ? d->options->ctl.fromNode : nullptr;
  // With a from-node option the query runs on that node's file spaces. The name is read back from
  // the session, so the request carries what the session keeps.
  if (fromNode != nullptr && fromNode[0] != '\0') {
    sess->sessSetString(sess, SESS_FROM_NODE, const_cast<char*>(fromNode));
    node = sess->sessGetString(sess, SESS_FROM_NODE);
  }
  return cuFSQry(sess, node, name, unicode);
}

int getNextFS(S_DSANCHOR* anchor, DataBlk* blk, size_t* size) {
  DSDATA* d = anchor->data;
  auto* out = reinterpret_cast<kvrQryRespFSData*>(blk->bufferPtr);
  if (out == nullptr) return RC_API_NULL_BUFPTR;
  // stVersion is input, set by the caller in the same buffer, and selects how much of the
  // structure may be written.
  const uint16_t v = out->stVersion;
  if (v == 0) return RC_API_BAD_VERSION;
  *size = v == 1   ? offsetof(kvrQryRespFSData, backStartDate)
          : v == 2 ? offsetof(kvrQryRespFSData, incrImageDate)
          : v == 3 ? offsetof(kvrQryRespFSData, isUnicode)
                   : sizeof(kvrQryRespFSData);
  // *size is already set here, so the needed length is known even when the buffer is too small.
  if (blk->bufferLen < *size) return RC_API_BUFFER_TOO_SMALL;
  char name[CU_FS_NAME_RESULT], type[CU_FS_TYPE_RESULT];
  unsigned char info[CU_FS_INFO_RESULT];
  uint16_t infoLen = 0;
  uint32_t fsID = 0;
  uint64_t occupancy = 0, capacity = 0;
  nfDate start{}, complete{}, image{};
  uint8_t rename = 0;
  int unicode = 0;
  const int rc = apicuGetFSQryResp(d->session, name, &fsID, type, info, &infoLen, &occupancy,
                                   &capacity, &start, &complete, &image, &rename, &unicode,
                                   nullptr);
  if (rc != 0) return rc == CU_REASON_NO_MATCH ? RC_FINISHED : rc;
  // Starts at offset 2 to keep the caller's stVersion and stops before fsInfo, of which fsInfoLen
  // bytes are filled further down.
  memset(reinterpret_cast<char*>(out) + 2, 0, offsetof(kvrQryRespFSData, fsInfo) - 2);
  snprintf(out->fsName, sizeof out->fsName, "%s", name);
  // The library's header in front of the caller's information is removed;
  // version 1 sees the type the caller registered, later versions the
  // type as the server keeps it.
  const unsigned char* payload = info;
  unsigned n = infoLen;
  const char* shownType = type;
  // An infoLen of 20 leaves n = 8 bytes of the caller's own behind the 12 removed. The length is
  // tested first, because the unsigned n would wrap on a shorter one.
  if (n >= kInfoHdrLen && memcmp(info, "\x33\x33\x33\x33\x33\x33\x33", kInfoMarkLen) == 0) {
    payload += kInfoHdrLen;
    n -= kInfoHdrLen;
    // Takes "API:NTFS" back to "NTFS"; a type shorter than the prefix is shown as empty.
    if (v == 1) shownType = strlen(type) >= kTypePrefixLen ? type + kTypePrefixLen : "";
  } else if (n >= kInfoHdrOldLen && memcmp(info, "\0\0\0\0\0\0\0", kInfoMarkLen) == 0) {
    payload += kInfoHdrOldLen;
    n -= kInfoHdrOldLen;
  } else if (v == 1) {
    shownType = "";
  }
  if (n > kMaxRespInfo) n = kMaxRespInfo;
  snprintf(out->fsType, sizeof out->fsType, "%s", shownType);
  put64(&out->occupancy, occupancy);
  put64(&out->capacity, capacity);
  out->fsInfoLen = static_cast<uint16_t>(n);
  memcpy(out->fsInfo, payload, n);
  // Fields of later versions lie beyond *size of an older structure, so writing them without this
  // test could run past the caller's buffer.
  if (v >= 2) {
    Date2RvqDate(&out->backStartDate, &start);
    Date2RvqDate(&out->backCompleteDate, &complete);
  }
  if (v >= 3) Date2RvqDate(&out->incrImageDate, &image);
  if (v >= 4) {
    out->isUnicode = unicode == 1;
    out->fsID = fsID;
  }
  return 0;
}

extern "C" {

static int kvrRegisterFSWork(uint32_t handle, kvrRegFSData* data) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_REGISTER_FS);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  rc = CheckSession(d->session, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (data == nullptr) return RC_INVALID_PARM;
  if (data->stVersion != 1) return RC_API_BAD_VERSION;
  if (data->fsName == nullptr || data->fsName[0] == '\0') return RC_API_FS_EMPTY_NAME;
  if (data->fsName[0] != d->dirDelimiter) return RC_API_BAD_FS_NAME;
  // The scan stops after KVR_MAX_FSNAME + 1 characters: a name of exactly the limit passes, one
  // more is refused, and the rest of an overlong text is not read.
  if (strnlen(data->fsName, KVR_MAX_FSNAME + 1) > KVR_MAX_FSNAME) return RC_API_FS_TOO_LONG;
  TRACE(TR_API, "rvqRegisterFS ENTRY: rvqHandle=%d fsName=%s\n", static_cast<int>(handle),
        data->fsName);
  rc = registerFs(a, data);
  Sess_o* sess = d->session;
  // The application type is compared by its first nine characters, so types that continue after
  // "PZL MSSQL" match too. A file space registered earlier sets the mark as well.
  if ((rc == 0 || rc == RC_API_FS_REGISTERED) && objectSets(sess) &&
      strncmp(d->applType, kApplSql, strlen(kApplSql)) == 0)
    d->sqlInBackup = 1;
  return rc;
}

kvrRC kvrRegisterFS(uint32_t handle, kvrRegFSData* data) {
  return apiCall("rvqRegisterFS", [&] { return kvrRegisterFSWork(handle, data); });
}

static int kvrUpdateFSWork(uint32_t handle, char* fsName, kvrFSUpd* data, uint32_t act) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_UPDATE_FS);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  Sess_o* sess = d->session;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (data == nullptr || fsName == nullptr) return RC_INVALID_PARM;
  if (data->stVersion != 1) return RC_API_BAD_VERSION;
  if ((act & kUpdateActions) == 0) return RC_API_FS_NO_ACTION;
  rc = GetMyFSTable(d);
  if (rc != 0) return rc;
  _CorrSInfo* e = findFs(d, fsName);
  if (e == nullptr) return RC_API_FS_NOT_REGISTERED;
  unsigned char info[kInfoHdrLen + kMaxUpdateInfo];
  uint16_t infoLen = 0;
  // Without this action infoLen stays 0 and a null pointer is sent for the information. With it
  // the header goes out even when the caller's part is empty, as infoLen is then 12.
  if (act & KVR_FSUPD_FSINFO) {
    if (data->fsInfoLen > kMaxUpdateInfo) return RC_API_FS_INFO_TOO_LONG;
    infoHeader(info, kInfoHdrUpdate, d->applType);
    memcpy(info + kInfoHdrLen, data->fsInfo, data->fsInfoLen);
    infoLen = static_cast<uint16_t>(kInfoHdrLen + data->fsInfoLen);
  }
  const uint64_t occupancy = u64(data->occupancy), capacity = u64(data->capacity);
  rc = cuFSUpd(sess, d->fsTable->ctGetfsID(d->fsTable, e), static_cast<uint16_t>(act), nullptr,
               data->fsType != nullptr ? data->fsType : "", infoLen != 0 ? info : nullptr, infoLen,
               &capacity, &occupancy, nullptr, d->fsTable->ctGetFsCsType(d->fsTable, e));
  if (rc != 0) return rc;
  return anFinishStateMachine(a);
}

kvrRC kvrUpdateFS(uint32_t handle, char* fsName, kvrFSUpd* data, uint32_t fsUpdAct) {
  return apiCall("rvqUpdateFS", [&] { return kvrUpdateFSWork(handle, fsName, data, fsUpdAct); });
}

static int kvrDeleteFSWork(uint32_t handle, char* fsName, uint8_t repository) {
  S_DSANCHOR* a = nullptr;
  int rc = anFindAnchor(handle, &a);
  if (rc != 0) return rc;
  rc = anRunStateMachine(a, AN_EV_DELETE_FS);
  if (rc != 0) return rc;
  DSDATA* d = a->data;
  // Both must hold for the refusal: no authority from psGetpswdA and a node name set in the
  // options.
  if (!psGetpswdA() && d->options->ctl.nodeNameSet) return RC_API_NO_PSWD_AUTHORITY;
  Sess_o* sess = d->session;
  rc = CheckSession(sess, SESS_CHECK_ONLY);
  if (rc != 0) return rc;
  if (repository != KVR_REPOS_ALL && repository != KVR_REPOS_ARCHIVE &&
      repository != KVR_REPOS_BACKUP)
    return RC_API_BAD_REPOSITORY;
  // The table is not loaded here, so it has to be in place already. A null name, an unknown name
  // and a missing table end as ID 0, and no delete request is sent for that ID.
  _CorrSInfo* e = fsName != nullptr ? findFs(d, fsName) : nullptr;
  const uint32_t fsID = e != nullptr ? d->fsTable->ctGetfsID(d->fsTable, e) : 0;
  if (fsID == 0) return RC_API_FS_NOT_FOUND;
  rc = cuFSDel(sess, fsID, repository);
  if (rc != 0) return rc;
  // The table still lists the deleted file space, so it is fetched anew. An error returned from
  // here does not mean that the delete failed.
  rc = reloadTable(d);
  if (rc != 0) {
    TRACE(TR_API, "rvqDeleteFS: fsGetTable rc = %d\n", rc);
    return rc;
  }
  return anFinishStateMachine(a);
}

kvrRC kvrDeleteFS(uint32_t handle, char* fsName, uint8_t repository) {
  return apiCall("rvqDeleteFS", [&] { return kvrDeleteFSWork(handle, fsName, repository); });
}

// The classic forms: copies of the caller's texts and fields in blocks of
// the newer family.
kvrRC rvqRegisterFS(uint32_t handle, rvqRegFSData* data) {
  return apiCall("rvqRegisterFS", [&]() -> int {
    if (data == nullptr) return RC_INVALID_PARM;
    // Tested here as well as in registerFs, because the copy into k.fsInfo comes first.
    if (data->fsInfoLen > kMaxRegisterInfo) return RC_API_FS_INFO_TOO_LONG;
    kvrRegFSData k{};
    k.stVersion = 1;
    // Room for one character more than the limit: an overlong name is still too long after
    // copying, and kvrRegisterFS refuses it instead of registering a shortened one.
    char name[KVR_MAX_FSNAME + 2] = "", type[KVR_MAX_NAME + 2] = "";
    snprintf(name, sizeof name, "%s", data->fsName != nullptr ? data->fsName : "");
    snprintf(type, sizeof type, "%s", data->fsType != nullptr ? data->fsType : "");
    k.fsName = name;
    k.fsType = type;
    k.occupancy = data->occupancy;
    k.capacity = data->capacity;
    k.fsInfoLen = data->fsInfoLen;
    memcpy(k.fsInfo, data->fsInfo, data->fsInfoLen);
    return kvrRegisterFS(handle, &k);
  });
}

kvrRC rvqUpdateFS(uint32_t handle, char* fsName, rvqFSUpd* data, uint32_t fsUpdAct) {
  return apiCall("rvqUpdateFS", [&]() -> int {
    if (data == nullptr) return RC_INVALID_PARM;
    kvrFSUpd k{};
    k.stVersion = 1;
    char name[KVR_MAX_FSNAME + 2] = "", type[KVR_MAX_NAME + 2] = "";
    // A null name becomes an empty text here and is judged by the table lookup, not by the
    // worker's null test.
    snprintf(name, sizeof name, "%s", fsName != nullptr ? fsName : "");
    snprintf(type, sizeof type, "%s", data->fsType != nullptr ? data->fsType : "");
    k.fsType = type;
    k.occupancy = data->occupancy;
    k.capacity = data->capacity;
    // fsInfoLen is read when the action asks for it; otherwise the caller may leave it unset and k
    // keeps 0.
    if (fsUpdAct & KVR_FSUPD_FSINFO) {
      if (data->fsInfoLen > kMaxUpdateInfo) return RC_API_FS_INFO_TOO_LONG;
      k.fsInfoLen = data->fsInfoLen;
      memcpy(k.fsInfo, data->fsInfo, data->fsInfoLen);
    }
    return kvrUpdateFS(handle, name, &k, fsUpdAct);
  });
}

kvrRC rvqDeleteFS(uint32_t handle, char* fsName, uint8_t repository) {
  return apiCall("rvqDeleteFS", [&]() -> int {
    char name[KVR_MAX_FSNAME + 2] = "";
    snprintf(name, sizeof name, "%s", fsName != nullptr ? fsName : "");
    return kvrDeleteFS(handle, name, repository);
  });
}

}  // extern "C"
