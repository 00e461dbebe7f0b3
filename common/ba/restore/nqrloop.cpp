// The no-query verb loop: object headers, data, end of object data and the
// end of the stream.
#include "common/ba/restore/nqrloop.h"

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ba/restore/nqrwriter.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restdest.h"
#include "common/ba/restore/restdirs.h"
#include "common/ba/restore/restlink.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restmedia.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restthreads.h"
#include "common/ba/restore/resttransform.h"
#include "common/ba/restore/restwrite.h"
#include "common/ba/pipeline/sessstream.h"
#include "common/com/commopt.h"
#include "common/com/session.h"
#include "common/cu/cubackup.h"
#include "common/cu/cucvt.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/dc/dclist.h"
#include "common/enc/crypto.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/hlopen.h"
#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/byteorder.h"
#include "common/ut/fifo.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr int RC_CONTINUE = 140;
constexpr int RC_USER_ABORT = 101;
constexpr int RC_OUT_OF_SEQUENCE = 131;
constexpr int RC_END_OF_LIST = 121;
constexpr int RC_NOT_NEWER = 144;
constexpr int RC_ENC_WRONG_KEY = 4580;
constexpr int RC_ENC_SKIP_DATA = 4582;
constexpr int RC_ENC_SKIP_CHECKSUM = 4583;
constexpr int RC_ENC_NOT_USABLE = 4584;
constexpr int RC_DATA_SKIPPED = 40;
constexpr int RC_DISK_FULL_A = 111;
constexpr int RC_DISK_FULL_B = 166;
constexpr int RC_QUOTA = 431;
constexpr int RC_CLOSE_NOT_RESTORED = 165;
// A backup set written at a protocol level above the one this client reads.
constexpr int RC_UPLEVEL_SET = 4218;
constexpr unsigned OBJSET_MAX_PROTOCOL = 5;

constexpr unsigned char NQR_CONFIRM_SKIP = 3;
constexpr unsigned NQR_REASON_NO_DATA = 5;
constexpr unsigned NQR_REASON_DATA_SKIPPED = 40;

// What the session password's cipher may add to the key field.
constexpr unsigned NQR_KEY_CIPHER_GROWTH = 64;

constexpr size_t HL_SIZE = 1024;
constexpr size_t OBJ_FS_SIZE = 1025;
constexpr size_t FS_TYPE_SIZE = 256;
// Text fields of an object-set header travel in UCS-2 from version 2 on.
constexpr unsigned OBJSET_UNICODE_VERSION = 2;
constexpr unsigned OBJSET_CODEPAGE_UCS2 = 0x7000;
// objType of an object-set header.
constexpr unsigned OBJSET_SYSTEM_OBJECT = 8;
constexpr unsigned OBJSET_GROUP_LEADER = 20;
constexpr unsigned OBJSET_GROUP_LEADER_NESTED = 21;
constexpr unsigned OBJSET_VSS_COMPONENT = 22;
// objType of a backup header: the two components of a sub-file backup.
constexpr unsigned NQR_OBJ_DELTA = 9;
constexpr unsigned NQR_OBJ_BASE = 10;
// objState 2: the object was deleted on the client by then.
constexpr unsigned OBJSET_STATE_DELETED = 2;
// groupInfo entries: a type byte and a big-endian object id.
constexpr unsigned GROUP_INFO_ENTRY = 9;
constexpr int RC_NO_SYSTEM_STATE = 4221;
constexpr int RC_GROUP_NOT_FOUND = -1;
constexpr size_t LL_SIZE = 257;
// Longest link text the writer takes; a text beyond it is refused.
constexpr size_t LINK_TEXT_MAX = 4096;
// A leading byte the backup puts in front of a link text that starts with
// 0x01, so that the text does not read as an old-form data header.
constexpr unsigned char LINK_ESCAPE = 0x00;
constexpr unsigned char LINK_ESCAPE_TRIGGER = 0x01;
std::atomic<bool> gUseWriter{true};

// A fixed field's offset in a verb, looked up in the catalogue once per
// thread for each code and name the loop reads (every object header reads
// several), not by name for every verb.
unsigned fieldOff(unsigned code, const char* field) {
  struct Known {
    unsigned code;
    const char* field;
    unsigned off;
  };
  constexpr unsigned kKnownMax = 48;
  thread_local Known known[kKnownMax];
  thread_local unsigned knownCount = 0;
  for (unsigned i = 0; i < knownCount; ++i)
    if (known[i].field == field && known[i].code == code) return known[i].off;
  const unsigned off = cuFieldOff(code, field);
  if (knownCount < kKnownMax) known[knownCount++] = Known{code, field, off};
  return off;
}

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;
SpecPtr specPtr(fileSpec_t* s) { return SpecPtr(s, fmDeleteFileSpec); }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// One record of an object set's group: the leader's (its file space, first
// in its list) or a nested member's (its file name).
struct GroupRecord {
  std::string name;
  uint64_t id;
  bool leader;
};

}  // namespace

struct NqrLinkTable {
  std::map<uint32_t, SpecPtr> firstMembers;
};

namespace {

// A file handed to the writer threads, with what its reports need and what
// writing it the present way after all needs: a copy of its own, apart from
// the object being received by the time its outcome is in.
struct HandedFile : NqwJob {
  // Its restore data as its header left it, owning nothing.
  RestoreData_t header{};
  // The status record as it named the file; the names point into dest,
  // attr and the names here.
  rCallBackData cb{};
  std::string srcHl, srcLl;
  char objFull[NQR_RESTART_NAME_SIZE] = {};
  std::vector<NqwVerb> verbs;  // its data verbs
  NqwVerb end;                 // its end verb
};

// The state of one stream.
struct NqrStream {
  RestorePrivObject_t* ro = nullptr;
  RestoreSpec_t* spec = nullptr;
  RestoreData_t rd{};
  char objHl[HL_SIZE] = {};
  char objLl[LL_SIZE] = {};
  char objFull[NQR_RESTART_NAME_SIZE] = {};
  char lastObjName[NQR_RESTART_NAME_SIZE] = {};
  bool bSkipData = false;
  bool bRestartPending = false;  // the restart point has not come yet
  // The object of lastObjName was seen to its end (written or passed by
  // decision): a restart goes on after it instead of restoring it again.
  bool lastObjDone = false;
  bool bIncomplete = true;
  bool bLink = false;           // the current object is a symbolic link
  unsigned deltaPart = 0;       // NQR_OBJ_DELTA or NQR_OBJ_BASE: a sub-file component
  uint64_t deltaGroup = 0;      // the id that pairs the component with its partner
  bool subFilePathSet = false;  // the component's working path replaced its destination
  SpecPtr subFileFinal = specPtr(nullptr);  // the destination it replaced: the file's name
  std::string linkText;         // its text as the data verbs bring it
  fileSpec_t* firstAlias = nullptr;  // the current member's first member (owned by links)
  NqrLinkTable* links = nullptr;      // the request's, or ownLinks
  NqrLinkTable ownLinks;
  // The directories the stream restored: their recorded attributes and
  // lists go on once every object below them is written.
  std::unique_ptr<RestDirList, void (*)(RestDirList*)> dirs{rcNewDirList(), rcDeleteDirList};
  // A restart: the path of the first object the stream restores (its
  // restart point), whose directories the stream does not send again.
  bool restart = false;
  bool haveRestartPath = false;
  std::string restartPath;
  // Object sets: the current object's file space, file-system type and id,
  // and the groups whose leaders the stream has shown.
  char objFs[OBJ_FS_SIZE] = {};
  char fsType[FS_TYPE_SIZE] = {};
  uint64_t objId = 0;
  bool groupMember = false;  // the current object lies in a group seen
  std::vector<std::vector<GroupRecord>> groups;
  // Small new files go to the writer threads (nqrwriter.h) whole; each is
  // reported here, in order, when its outcome is in, and before anything of
  // a later object is reported or done. Every other object waits for the
  // writer's files first.
  bool useWriter = false;
  std::unique_ptr<NqrWriter> writer;
  bool mayHand = false;                    // the current object may yet be handed
  std::unique_ptr<HandedFile> gathering;  // its data so far, while it may
  std::string handedFs, handedHl;          // the directory of the files last handed
  std::shared_ptr<const NqwDir> handedDir;
  // A handed file's outcome (or an object written the present way after
  // all) ended the stream with haltRc, already passed through the stream's
  // map: nothing more is done.
  bool halted = false;
  int haltRc = 0;
};

// Reports the writer's files, waiting for each; drainAll then writes the
// object being gathered the present way.
void drain(NqrStream& s);
void drainAll(NqrStream& s);
// The current object's data gathered for the writer (nqrwriter.h).
bool startGathering(NqrStream& s);
int gatherVerb(NqrStream& s);
bool handGathered(NqrStream& s);
void writeGathered(NqrStream& s);

int report(NqrStream& s, int type, int value) {
  if (s.ro->callback == nullptr) return RC_CONTINUE;
  return s.ro->callback(type, s.ro->cbDataP, s.ro->cbUserDataP, value, 0, 0.0, 0);
}

// 140 counts as 0.
int answerOf(int answer) { return answer == RC_CONTINUE ? 0 : answer; }

// The callback's record names the current object through the stream's own
// buffers: once the destination (or the whole stream) goes, it must not
// point there, or a later report (a reopen's question) reads freed memory.
void forgetDest(NqrStream& s) {
  if (rCallBackData* cb = s.ro->cbDataP) {
    cb->fs = cb->hl = cb->ll = nullptr;
    cb->destSpecP = nullptr;
  }
}

void freeDest(NqrStream& s) {
  forgetDest(s);
  fmDeleteFileSpec(s.rd.destSpec);
  s.rd.destSpec = nullptr;
}

void forgetObject(NqrStream& s) {
  if (rCallBackData* cb = s.ro->cbDataP) {
    cb->srcHl = cb->srcLl = nullptr;
    cb->attrP = nullptr;
  }
}

// ---- Destinations ----

size_t lastDelimiter(const char* path, char delim) {
  const char* p = strrchr(path, delim);
  return p != nullptr ? static_cast<size_t>(p - path) : 0;
}

}  // namespace

fileSpec_t* nqrSetDestination(RestoreSpec_t* spec, const char* hl, const char* ll, int* rc) {
  hl = orEmpty(hl);
  ll = orEmpty(ll);
  fileSpec_t* src = spec->srcFileSpec;
  fileSpec_t* dest = spec->destFileSpec;
  const char delim = src != nullptr && src->dirDelimiter ? src->dirDelimiter : '/';
  *rc = 0;
  if (dest == nullptr) {
    // Back where it came from: the server's names must not climb.
    if (src == nullptr || !rpNamesArePlain(hl, ll, delim)) {
      TRACE(TR_RESTORE, "SetDestination(): refused destination '%s%s%s'\n",
            src != nullptr ? orEmpty(src->fs) : "", hl, ll);
      *rc = RC_SESSION_FAILURE;
      return nullptr;
    }
    fileSpec_t* out = fmFileSpecDup(src);
    if (out == nullptr || fmSetPathName(out, hl) != 0 || fmSetFileName(out, ll) != 0) {
      fmDeleteFileSpec(out);
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    return out;
  }

  const char* srcPath = src != nullptr ? orEmpty(src->hl) : "";
  size_t cut = 0;
  const char* app = "";
  switch (spec->preservePath) {
    case RL_PRESERVE_COMPLETE: app = hl; break;
    case RL_PRESERVE_PARTIAL: cut = lastDelimiter(srcPath, delim); break;
    case RL_PRESERVE_NOBASE: cut = strlen(srcPath); break;
    default: break;
  }
  if (spec->preservePath == RL_PRESERVE_PARTIAL || spec->preservePath == RL_PRESERVE_NOBASE) {
    // The cut removes the source path's own characters: an object the
    // server names outside that path has nothing to cut.
    if (strncmp(hl, srcPath, cut) != 0) {
      TRACE(TR_RESTORE, "SetDestination(): '%s%s' does not lie below '%s'\n", hl, ll, srcPath);
      *rc = RC_SESSION_FAILURE;
      return nullptr;
    }
    app = hl + cut;
  }
  // A destination file name of the delimiter alone or the match-all below it
  // (a parsed "DEST/") means each object keeps its own name.
  const std::string destLl = orEmpty(dest->ll);
  const bool destNamed = !destLl.empty() && destLl != std::string(1, delim) &&
                         destLl != std::string(1, delim) + "*";
  const char* name = destNamed ? dest->ll : ll;
  if (!rpNamesArePlain(app, destNamed ? "" : ll, delim)) {
    TRACE(TR_RESTORE, "SetDestination(): refused destination part '%s%s'\n", app, ll);
    *rc = RC_SESSION_FAILURE;
    return nullptr;
  }
  std::string path = orEmpty(dest->hl);
  // A cut that leaves the appended part without its delimiter must not
  // join two names into one.
  if (app[0] != '\0' && app[0] != delim && !path.empty() && path.back() != delim) path += delim;
  path += app;
  if (strlen(orEmpty(dest->fs)) + path.size() + strlen(name) > NQR_MAX_DEST_LEN) {
    TRACE(TR_FILEOPS,
          "SetDestination(): If restored to the designated destination, the object '%s%s%s' "
          "would exceed a maximum allowed length. Skipping object ...\n",
          src != nullptr ? orEmpty(src->fs) : "", hl, ll);
    *rc = RC_OPERAND_TOO_LONG;
    return nullptr;
  }
  fileSpec_t* out = fmFileSpecDup(dest);
  if (out == nullptr || fmSetPathName(out, path.c_str()) != 0 || fmSetFileName(out, name) != 0) {
    fmDeleteFileSpec(out);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  return out;
}

int nqrTakeTransparentKey(Sess_o* sess, RestoreData_t* rd, const unsigned char* field,
                          unsigned len) {
  if (field == nullptr || len > NQR_KEY_FIELD_MAX) return RC_ENC_WRONG_KEY;
  // buf[0, plainLen) holds the key field as the backup built it: marker, key.
  unsigned char buf[NQR_KEY_FIELD_MAX + NQR_KEY_CIPHER_GROWTH];
  unsigned plainLen = len;
  int rc = 0;
  if (sess->sessGetUint8(sess, SESS_AUTHENTICATED) == 1) {
    plainLen = sizeof buf;
    rc = sess->sessPswdDecrypt(sess, const_cast<unsigned char*>(field), len, buf, &plainLen, 0,
                               nullptr);
    if (rc != 0) TRACE(TR_ENCRYPT, "Decrypt err %d\n", rc);
    if (rc == 0 && plainLen > sizeof buf) rc = RC_ENC_WRONG_KEY;
  } else {
    memcpy(buf, field, len);
  }
  if (rc == 0) {
    if (plainLen < CU_ENCR_KEY_MARKER_LEN ||
        memcmp(buf, CU_ENCR_KEY_MARKER, CU_ENCR_KEY_MARKER_LEN) != 0) {
      TRACE(TR_ENCRYPT, "CRC fail on key\n");
      rc = RC_ENC_WRONG_KEY;
    } else {
      rc = rcSetTransparentKey(rd, buf + CU_ENCR_KEY_MARKER_LEN, plainLen - CU_ENCR_KEY_MARKER_LEN);
    }
  }
  explicit_bzero(buf, sizeof buf);
  return rc;
}

namespace {

// ---- Object header ----

void setupCallBack(NqrStream& s) {
  rCallBackData* cb = s.ro->cbDataP;
  if (cb == nullptr) return;
  fileSpec_t* src = s.spec->srcFileSpec;
  cb->fsID = src != nullptr ? src->fsID : 0;
  cb->srcFs = src != nullptr ? src->fs : nullptr;
  cb->srcHl = s.objHl;
  cb->srcLl = s.objLl;
  cb->attrP = &s.rd.objAttrib;
  cb->fs = s.rd.destSpec->fs;
  cb->hl = s.rd.destSpec->hl;
  cb->ll = s.rd.destSpec->ll;
  cb->bHasDest = s.spec->destFileSpec != nullptr ? 1 : 0;
  cb->destSpecP = s.rd.destSpec;
  cb->replaceFile = static_cast<uint32_t>(rcGetReplaceFile(s.ro, nullptr));
  cb->jnlConnP = s.spec->jnlConnP;
}

// 1 when the current object is the restart point or none is known: from
// then on every object is restored.
int IsThisTheRestartItem(NqrStream& s) {
  if (s.lastObjName[0] == '\0' || strcmp(s.lastObjName, s.objFull) == 0) {
    s.rd.bRestart = 0;
    s.bRestartPending = false;
    // Only an object the cut caught half-way is restored again, whole: one
    // the earlier pass finished is this restore's own and stays as it is.
    return s.lastObjName[0] != '\0' && s.lastObjDone ? 0 : 1;
  }
  return 0;
}

bool isSymlink(const Attrib& a) { return (a.type & ATTRIB_SUBTYPE_MASK) == ATTRIB_SUB_SYMLINK; }

bool isHardLinkFile(const Attrib& a) {
  return (a.type & ATTRIB_TYPE_MULTILINK) != 0 && (a.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR &&
         !isSymlink(a);
}

// A hard-link member kept by the if-newer check heads its group when the
// local file is the server's version (same size and modification time, as
// an interrupted run of this restore left it): later members are linked to
// it instead of being written apart. A local copy of its own stays alone.
int keepAsFirstMember(NqrStream& s) {
  Attrib own{};
  if (fioGetAttrib(s.rd.destSpec, &own, 0) != 0 || isSymlink(own) ||
      (own.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR || own.size != s.rd.objAttrib.size ||
      own.dep.mtime != s.rd.objAttrib.dep.mtime)
    return 0;
  std::map<uint32_t, SpecPtr>& members = s.links->firstMembers;
  if (members.find(s.rd.objAttrib.dep.inode) != members.end()) return 0;
  fileSpec_t* first = fmFileSpecDup(s.rd.destSpec);
  if (first == nullptr) return RC_NO_MEMORY;
  members.emplace(s.rd.objAttrib.dep.inode, specPtr(first));
  return 0;
}

// If-newer: the local object is kept when the server's is not newer.
int checkIfNewer(NqrStream& s) {
  Attrib local{};
  if (fioGetAttrib(s.rd.destSpec, &local, s.spec->func != 0 ? 1 : 0) != 0) return 0;
  if (fioCmpforNewer(&s.rd.objAttrib, &local) != 0) return 0;
  if (isHardLinkFile(s.rd.objAttrib)) {
    const int rc = keepAsFirstMember(s);
    if (rc != 0) return rc;
  }
  s.rd.bWriteData = 0;
  s.rd.bSkipped = 1;
  if (s.ro->cbDataP != nullptr) s.ro->cbDataP->replaceFile = 3;
  return report(s, RCB_FILE_EXISTS, RC_NOT_NEWER) == RC_USER_ABORT ? RC_USER_ABORT : 0;
}

// A later member of a hard-link group is linked at its end verb; its data is
// dropped. A member whose first one went to another file system is written.
int hardLinkMember(NqrStream& s) {
  const uint32_t inode = s.rd.objAttrib.dep.inode;
  std::map<uint32_t, SpecPtr>& members = s.links->firstMembers;
  auto it = members.find(inode);
  if (it == members.end()) {
    fileSpec_t* first = fmFileSpecDup(s.rd.destSpec);
    if (first == nullptr) return RC_NO_MEMORY;
    members.emplace(inode, specPtr(first));
    return 0;
  }
  fileSpec_t* first = it->second.get();
  // The first member itself again, as the restart point after a cut: it is
  // written whole once more, never linked to itself.
  const char* firstName = fmGetFullName(first);
  const char* thisName = fmGetFullName(s.rd.destSpec);
  if (firstName == nullptr || thisName == nullptr) return RC_NO_MEMORY;
  if (strcmp(firstName, thisName) == 0) return 0;
  if (strcmp(orEmpty(first->fs), orEmpty(s.rd.destSpec->fs)) == 0) {
    s.firstAlias = first;
    s.rd.bWriteData = 0;
    return 0;
  }
  char text[2 * NQR_RESTART_NAME_SIZE + 160];
  snprintf(text, sizeof text,
           "RestoreFiles: Can't restore cross filesystem hardlinks. Links will be broken.\n"
           "First alias: %s\nRestoring alias: %s\n",
           orEmpty(fmGetFullName(first)), orEmpty(fmGetFullName(s.rd.destSpec)));
  TRACE(TR_RESTORE, "%s", text);
  LogMsg(text);
  return 0;
}

int readNames(NqrStream& s, unsigned code) {
  Sess_o* sess = s.ro->sessP;
  unsigned char* verb = s.rd.verbP;
  int rc = cuGetText(sess, verb, fieldOff(code, "hl"), 1, s.objHl, sizeof s.objHl);
  if (rc == 0) rc = cuGetText(sess, verb, fieldOff(code, "ll"), 2, s.objLl, sizeof s.objLl);
  if (rc != 0) return rc;
  const char delim = s.spec->srcFileSpec != nullptr && s.spec->srcFileSpec->dirDelimiter
                         ? s.spec->srcFileSpec->dirDelimiter
                         : '/';
  cuExtractSlashHack(s.objHl, s.objLl, delim, CU_SESSION_CLIENT_TYPE);
  snprintf(s.objFull, sizeof s.objFull, "%s%s", s.objHl, s.objLl);
  TRACE(TR_RESTORE, "ProcessInsNormVerb: '%s'\n", s.objFull);
  return 0;
}

int restoreHeader(NqrStream& s, bool keyTooLong);

// The destination of the current object: below the object set's file
// space when it names one and the request has no destination.
fileSpec_t* buildDestination(NqrStream& s, int* rc) {
  fileSpec_t* d = nqrSetDestination(s.spec, s.objHl, s.objLl, rc);
  if (d == nullptr || s.objFs[0] == '\0' || s.spec->destFileSpec != nullptr) return d;
  // The file space is a name of the server's too: absolute and plain.
  if (s.objFs[0] != '/' || !rpNamesArePlain(s.objFs, "", '/')) {
    TRACE(TR_RESTORE, "SetDestination(): refused file space '%s'\n", s.objFs);
    fmDeleteFileSpec(d);
    *rc = RC_SESSION_FAILURE;
    return nullptr;
  }
  if (fmSetFileSpace(d, s.objFs) != 0) {
    fmDeleteFileSpec(d);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  return d;
}

// An object the client had deleted by the time of the object set: nothing
// is written, and with DELETEFILES the local object goes (never through a
// link, never outside the destination, never the file space's root).
int deletedObject(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  rd.bWriteData = 0;
  const char* delim = s.rd.destSpec->dirDelimiterStr;
  if (!s.spec->bDeleteFiles || strcmp(s.objFull, delim != nullptr ? delim : "/") == 0) return 0;
  // A directory stays: what it held comes as objects of its own.
  if ((rd.objAttrib.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) return 0;
  const int rc = rlUnlinkDest(rd.destSpec);
  TRACE(TR_RESTORE, "ProcessInsNormVerb: deleted '%s': %d\n", s.objFull, rc);
  // A refused or failed delete is this object's failure, not the stream's.
  return rc == 0 ? 0 : answerOf(report(s, RCB_FAILED, rc));
}

int objSetText(NqrStream& s, const char* field, unsigned char kind, char* dest, size_t size,
               int unicode) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  int rc = cuGetField(s.rd.verbP, fieldOff(VB_ObjectInsNorm, field), &p, &n);
  if (rc != 0) return rc;
  if (n >= size) return RC_SESSION_FAILURE;
  return cuExtractVerb(kind, dest, p, n, s.ro->sessP, unicode);
}

// The ids of the header's groupInfo entries.
std::vector<uint64_t> groupIds(NqrStream& s) {
  unsigned char* p = nullptr;
  unsigned short n = 0;
  std::vector<uint64_t> ids;
  if (cuGetField(s.rd.verbP, fieldOff(VB_ObjectInsNorm, "groupInfo"), &p, &n) != 0) return ids;
  for (unsigned i = 0; i + GROUP_INFO_ENTRY <= n; i += GROUP_INFO_ENTRY) {
    const uint64_t id = (static_cast<uint64_t>(GetFour(p + i + 1)) << 32) | GetFour(p + i + 5);
    TRACE(TR_RESTORE, " i = %u group Type %u ID %lu %lu\n", i / GROUP_INFO_ENTRY, p[i],
          static_cast<unsigned long>(id >> 32), static_cast<unsigned long>(id & 0xFFFFFFFFu));
    ids.push_back(id);
  }
  return ids;
}

uint64_t headerObjId(NqrStream& s) {
  const uint8_t* v = s.rd.verbP;
  return (static_cast<uint64_t>(cuGetU32(v, fieldOff(VB_ObjectInsNorm, "objIdHi"))) << 32) |
         cuGetU32(v, fieldOff(VB_ObjectInsNorm, "objIdLo"));
}

bool sameNoCase(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// System objects and group leaders of an object set: never written here.
// true when the header is settled by them, with *rc its result.
bool systemOrLeader(NqrStream& s, unsigned objType, int* rc) {
  RestoreData_t& rd = s.rd;
  *rc = 0;
  if (objType == OBJSET_SYSTEM_OBJECT) {
    rd.bWriteData = 0;
    const char* fsName = orEmpty(s.spec->fsName);
    if (sameNoCase(s.fsType, "SYSTEM") &&
        (fsName[0] == '\0' || strstr(fsName, "\\SystemState\\NULL\\") != nullptr)) {
      if (rCallBackData* cb = s.ro->cbDataP) {
        cb->fs = s.objFs;
        cb->hl = cb->ll = const_cast<char*>("");
      }
      *rc = RC_NO_SYSTEM_STATE;
    }
    return true;
  }
  if (sameNoCase(s.fsType, "SYSTEM")) {
    rd.bWriteData = 0;
    return true;
  }
  const std::vector<uint64_t> ids = groupIds(s);
  s.objId = ids.empty() ? 0 : ids.front();
  if (objType == OBJSET_GROUP_LEADER || objType == OBJSET_GROUP_LEADER_NESTED) {
    rd.bWriteData = 0;
    // Shadow-copy components have no place on this platform.
    if (sameNoCase(s.fsType, "VSS")) return true;
    s.groups.push_back({GroupRecord{s.objFs, headerObjId(s), true}});
    return true;
  }
  return false;
}

// A member of a group whose leader the stream showed: its nested groups are
// recorded, and the member itself is the leader's to restore, not this
// loop's. true when the header is settled, with *rc its result.
bool groupMemberOf(NqrStream& s, unsigned objType, int* rc) {
  RestoreData_t& rd = s.rd;
  *rc = 0;
  const std::vector<uint64_t> ids = groupIds(s);
  if (cuGetU8(rd.verbP, fieldOff(VB_ObjectInsNorm, "isGroupLeader")) == 1) {
    rd.bWriteData = 0;
    for (std::vector<GroupRecord>& g : s.groups) {
      if (!ids.empty() && g.front().id == ids.front()) {
        const uint64_t id = headerObjId(s);
        TRACE(TR_RESTORE, "Insert group member entry %s, ID %lld\n", s.objLl,
              static_cast<long long>(id));
        g.push_back(GroupRecord{s.objLl, id, false});
        return true;
      }
    }
    TRACE(TR_RESTORE, "Unable to find a list for %s\n", s.objLl);
    *rc = RC_GROUP_NOT_FOUND;
    return true;
  }
  if (objType == OBJSET_VSS_COMPONENT) {
    rd.bWriteData = 0;
    return true;
  }
  for (const std::vector<GroupRecord>& g : s.groups)
    for (const GroupRecord& r : g)
      for (uint64_t id : ids)
        if (r.id == id) {
          rd.bWriteData = 0;
          return true;
        }
  return false;
}

// What every object header does once its names are known: an object before
// the restart point is passed over (*passed set, 0), else its name is kept
// as the last one and its attributes are read from the header (0, or the
// failing code).
int takeHeaderAttrib(NqrStream& s, unsigned code, bool* passed) {
  RestoreData_t& rd = s.rd;
  // The request matched something: the consumer reports a stream without
  // a single object as matching nothing.
  s.spec->numListEntries = 1;
  *passed = rd.bRestart && !IsThisTheRestartItem(s);
  if (*passed) {
    rd.bWriteData = 0;
    return 0;
  }
  snprintf(s.lastObjName, sizeof s.lastObjName, "%s", s.objFull);
  s.lastObjDone = false;
  if (s.restart && !s.haveRestartPath && code != VB_ObjectInsNorm) {
    s.restartPath = s.objHl;
    s.haveRestartPath = true;
  }
  unsigned char* info = nullptr;
  unsigned short infoLen = 0;
  int rc = cuGetField(rd.verbP, fieldOff(code, "objInfo"), &info, &infoLen);
  if (rc == 0) rc = NetToAttrib(&rd.objAttrib, info, infoLen);
  if (rc != 0) {
    TRACE(TR_RESTORE,
          "ProcessInsNormVerb(): Unknown objInfo header format: fsID = %ld, hl = '%s', ll = '%s'\n",
          static_cast<long>(s.spec->srcFileSpec != nullptr ? s.spec->srcFileSpec->fsID : 0),
          s.objHl, s.objLl);
    rd.bWriteData = 0;
  }
  return rc;
}

// An object of an object set (ObjectInsNorm).
int processObjectInsNorm(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  uint8_t* verb = rd.verbP;
  constexpr unsigned C = VB_ObjectInsNorm;
  TRACE(TR_RESTORE, "ProcessInsNormVerb: received a VB_ObjectInsNorm\n");
  const int unicode = cuGetU8(verb, fieldOff(C, "version")) >= OBJSET_UNICODE_VERSION &&
                              cuGetU16(verb, fieldOff(C, "codepage")) == OBJSET_CODEPAGE_UCS2
                          ? 1
                          : 0;
  int rc = objSetText(s, "fsType", CU_KIND_OBJSET_FS, s.fsType, sizeof s.fsType, unicode);
  if (rc == 0) rc = objSetText(s, "fsName", CU_KIND_OBJSET_FS, s.objFs, sizeof s.objFs, unicode);
  if (rc != 0) {
    rd.bWriteData = 0;
    return rc;
  }
  const unsigned objType = cuGetU8(verb, fieldOff(C, "objType"));
  if (systemOrLeader(s, objType, &rc)) return rc;

  rc = objSetText(s, "hl", CU_KIND_HL, s.objHl, sizeof s.objHl, unicode);
  if (rc == 0) rc = objSetText(s, "ll", CU_KIND_LL, s.objLl, sizeof s.objLl, unicode);
  if (rc != 0) {
    rd.bWriteData = 0;
    return rc;
  }
  const char delim = s.spec->srcFileSpec != nullptr && s.spec->srcFileSpec->dirDelimiter
                         ? s.spec->srcFileSpec->dirDelimiter
                         : '/';
  cuExtractSlashHack(s.objHl, s.objLl, delim, CU_SESSION_CLIENT_TYPE);
  snprintf(s.objFull, sizeof s.objFull, "%s%s", s.objHl, s.objLl);
  for (const std::vector<GroupRecord>& g : s.groups)
    if (g.front().name == s.objFs) s.groupMember = true;
  TRACE(TR_RESTORE, "ProcessInsNormVerb: '%s%s'\n", s.objFs, s.objFull);

  bool passed = false;
  rc = takeHeaderAttrib(s, C, &passed);
  if (rc != 0 || passed) return rc;
  if (s.groupMember && groupMemberOf(s, objType, &rc)) return rc;
  return restoreHeader(s, false);
}

// Whether the header may lead to a handed file, as far as its kind of verb
// tells; every other header waits for the writer's files first.
bool handShaped(NqrStream& s, unsigned code) {
  if (!s.useWriter || s.gathering != nullptr || s.bRestartPending || s.spec->restoreIfNewer)
    return false;
  if (code != VB_BackInsNorm && code != VB_BackInsNormEnhanced) return false;
  const unsigned objType = cuGetU8(s.rd.verbP, fieldOff(code, "objType"));
  return objType != NQR_OBJ_DELTA && objType != NQR_OBJ_BASE;
}

// A new regular file, small, of no link group, its data stored as it is
// and without a key of its own: the writer may take it.
bool handable(const NqrStream& s, bool keyTooLong) {
  const Attrib& a = s.rd.objAttrib;
  return !keyTooLong && s.rd.keyMode != RW_KEY_TRANSPARENT &&
         (a.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_FILE && !isSymlink(a) &&
         (a.type & ATTRIB_TYPE_MULTILINK) == 0 &&
         fioApproxSize(const_cast<Attrib*>(&a)) < NQW_HAND_MAX;
}

int ProcessInsNormVerb(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  const unsigned code = rd.verbCode;
  s.mayHand = false;
  const bool shaped = handShaped(s, code);
  if (!shaped) {
    drainAll(s);
    if (s.halted) return 0;
  }
  // A new object: what the previous one left goes.
  freeDest(s);
  uint8_t* verb = rd.verbP;
  const uint32_t verbLen = rd.verbLen;
  rcSetupRestData(s.ro, s.spec, &rd);
  rd.verbCode = code;
  rd.verbP = verb;
  rd.verbLen = verbLen;
  rd.bNoQuery = 1;
  rd.bRestart = s.bRestartPending ? 1 : 0;
  rd.bNeedOpen = 0;
  s.bLink = false;
  s.linkText.clear();
  s.firstAlias = nullptr;

  s.groupMember = false;
  s.objFs[0] = s.fsType[0] = '\0';
  s.objId = 0;
  s.deltaPart = 0;
  s.deltaGroup = 0;
  s.subFilePathSet = false;
  s.subFileFinal.reset();
  if (code == VB_ObjectInsNorm) return processObjectInsNorm(s);
  const unsigned objType = cuGetU8(verb, fieldOff(code, "objType"));
  if (objType == NQR_OBJ_DELTA || objType == NQR_OBJ_BASE) {
    s.deltaPart = objType;
    // Only the enhanced header carries the pairing id.
    if (code == VB_BackInsNormEnhanced)
      s.deltaGroup =
          (static_cast<uint64_t>(cuGetU32(verb, fieldOff(code, "groupObjIdHi"))) << 32) |
          cuGetU32(verb, fieldOff(code, "groupObjIdLo"));
  }
  TRACE(TR_RESTORE, code == VB_BackInsNorm ? "ProcessInsNormVerb: received a VB_BackInsNorm\n"
                                           : "ProcessInsNormVerb: received a VB_BackInsNormEnhanced\n");
  int rc = readNames(s, code);
  if (rc != 0) {
    rd.bWriteData = 0;
    return rc;
  }
  bool keyTooLong = false;
  if (code == VB_BackInsNormEnhanced) {
    if (s.ro->cbDataP != nullptr)
      s.ro->cbDataP->bActive = cuGetU8(verb, fieldOff(code, "objBackState")) == 1 ? 1 : 0;
    unsigned char* key = nullptr;
    unsigned short keyLen = 0;
    if (cuGetField(verb, fieldOff(code, "clientEncrKey"), &key, &keyLen) == 0 && keyLen != 0) {
      rd.keyMode = RW_KEY_TRANSPARENT;
      if (keyLen > NQR_KEY_FIELD_MAX) {
        // Nothing is copied; the object fails at the end of its header.
        TRACE(TR_SESSION, "ProcessInsNormVerb: received invalid encryptrion key from the server!\n");
        keyTooLong = true;
      } else {
        TRACE(TR_ENCRYPT, "Processing transparent encrypt key\n");
        // A key that is not ours fails the object before anything is
        // built, opened or deleted for it.
        rc = nqrTakeTransparentKey(s.ro->sessP, &rd, key, keyLen);
        if (rc != 0) {
          rd.bWriteData = 0;
          return rc;
        }
      }
    }
  }

  bool passed = false;
  rc = takeHeaderAttrib(s, code, &passed);
  if (rc != 0 || passed) return rc;
  s.mayHand = shaped && handable(s, keyTooLong);
  if (shaped && !s.mayHand) {
    drain(s);
    if (s.halted) return 0;
  }
  return restoreHeader(s, keyTooLong);
}

// A component of a sub-file pair: its entry in the delta list, found by the
// pairing id or added. The file is rebuilt from both components once the
// second has arrived, so neither is written at the destination itself.
// Without a list entry the component cannot become the file: nothing is
// written for it (its bytes are a delta or a stale base), and the pair is
// reported failed once, by its delta.
int subFileComponent(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  const bool decides = s.deltaPart == NQR_OBJ_DELTA;
  dcListObj_t* list = s.ro->dcListP;
  dcListItem_t* entry = nullptr;
  if (list != nullptr && list->itemList != nullptr && s.deltaGroup != 0) {
    dcListSearch_t key = {s.deltaGroup, decides ? 1 : 0};
    entry = list->findListItemByBase(list, &key);
    if (entry == nullptr) entry = list->addListItemNqr(list, s.deltaGroup);
  }
  if (entry == nullptr) {
    rd.bWriteData = 0;
    rd.bSkipped = 1;
    if (!decides) return 0;
    TRACE(TR_RESTORE, "RestoreFiles: '%s' is a sub-file delta without its pair; not restored\n",
          s.lastObjName);
    return answerOf(report(s, RCB_FAILED, RC_NOT_SUPPORTED));
  }
  rd.bSubFile = 1;
  rd.bSubFileDecides = decides ? 1 : 0;
  rd.subFileEntry = entry;
  if (fioIsEncrypted(rd.destSpec) == 1) entry->encrypted = 1;
  // A pair already in place (a restart sends both components again), or
  // one whose final name the deciding component found not to be written.
  if (entry->restored) rd.bWriteData = 0;
  if (entry->finalChecked && entry->finalFailed) {
    rd.bWriteData = 0;
    rd.bSkipped = 1;
  }
  return 0;
}

// The components of a pair are written to working files, so the writer
// never meets the final name: whether an object already there may be
// replaced is asked here, as the writer asks for any other object (the
// first component of the pair to arrive follows the one that decides).
int subFileFinalName(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  if (rd.replaceMode != RR_MODE_ASK || !rcDestinationExists(rd.destSpec)) return 0;
  const int rc = rcHandleFileExistsCallBack(s.ro, s.spec, &rd);
  if (rd.bWriteData) return rc;
  // Kept: the answer has been reported (type 5), and the pair is not rebuilt.
  rd.bSkipped = 1;
  return rc == RC_REST_OBJ_SKIPPED || rc == RP_ANSWER_SKIP ? 0 : rc;
}

// The part of a header shared by every kind: destination, checks, links.
int restoreHeader(NqrStream& s, bool keyTooLong) {
  RestoreData_t& rd = s.rd;
  int rc = 0;
  rd.destSpec = buildDestination(s, &rc);
  if (rd.destSpec == nullptr) {
    rd.bWriteData = 0;
    if (rc != RC_SESSION_FAILURE) return rc;
    drain(s);
    if (s.halted) return 0;
    // A name the server should never have sent: this object is refused and
    // reported, the rest of the stream goes on.
    return answerOf(report(s, RCB_FAILED, rc));
  }
  // The directory left gets its times back below: the writer's files in it
  // come first.
  if (s.mayHand && s.writer != nullptr &&
      (strcmp(orEmpty(rd.destSpec->fs), s.handedFs.c_str()) != 0 ||
       strcmp(orEmpty(rd.destSpec->hl), s.handedHl.c_str()) != 0)) {
    drain(s);
    if (s.halted) return 0;
  }
  setupCallBack(s);
  if (rd.verbCode == VB_ObjectInsNorm &&
      cuGetU8(rd.verbP, fieldOff(VB_ObjectInsNorm, "objState")) == OBJSET_STATE_DELETED)
    return deletedObject(s);

  if (SetRestInclExclStat(s.ro->sessP, rd.destSpec, s.objHl, s.objLl, &rd.objAttrib) == 0 &&
      pbGetState(&rd.objAttrib) == RD_IE_EXCLUDED) {
    rd.bWriteData = 0;
    return 0;
  }
  if (s.deltaPart != 0) {
    rc = subFileComponent(s);
    if (rc == 0 && rd.bWriteData) rc = subFileFinalName(s);
    if (rc != 0 || !rd.bWriteData) return rc;
  }

  const unsigned kind = rd.objAttrib.type & ATTRIB_KIND_MASK;
  const bool hardLink = (rd.objAttrib.type & ATTRIB_TYPE_MULTILINK) != 0;
  if (!isSymlink(rd.objAttrib) && (kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_SPECIAL || hardLink)) {
    if (s.spec->restoreIfNewer) {
      rc = checkIfNewer(s);
      if (rc != 0 || !rd.bWriteData) return rc;
    }
  }

  rc = s.ro->parentAttrListP != nullptr ? rcSetupParentFileSpecNoqry(&rd, s.ro, 0)
                                        : rcSetupParentFileSpec(&rd);
  if (rc != 0) return rc;
  if (isSymlink(rd.objAttrib)) {
    s.bLink = true;
  } else if (hardLink && kind != ATTRIB_KIND_DIR) {
    rc = hardLinkMember(s);
    if (rc != 0 || !rd.bWriteData) return rc;
  }
  rd.bNeedOpen = 1;
  if (keyTooLong) {
    rd.bNeedOpen = 0;
    return RC_ENC_WRONG_KEY;
  }
  return 0;
}

// ---- Data ----

// A sub-file component is written to its working file, never to its
// destination: the entry keeps the destination as the final name. false
// when no working path can be made (nothing is written then).
bool subFileWorkPath(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  if (!rd.bSubFile || rd.subFileEntry == nullptr || s.subFilePathSet) return true;
  dcListObj_t* list = s.ro->dcListP;
  s.subFileFinal = specPtr(fmFileSpecDup(rd.destSpec));
  const int rc = s.subFileFinal == nullptr
                     ? RC_NO_MEMORY
                     : list->calculatePath(list, rd.subFileEntry, rd.destSpec,
                                           rd.bSubFileDecides ? dcDelta : dcBase);
  if (rc != 0) {
    TRACE(TR_DELTA, "RestoreFiles: no working path for '%s': %d\n", s.lastObjName, rc);
    rd.bWriteData = 0;
    return false;
  }
  s.subFilePathSet = true;
  if (rCallBackData* cb = s.ro->cbDataP) cb->msgExtra = 1;
  return true;
}

int processData(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  TRACE(TR_VERBDETAIL, "RestoreFiles: received a Data verb\n");
  if (s.bSkipData || rd.destSpec == nullptr) return 0;
  if (s.bLink) {
    rcLocateVerbData(&rd);
    if (s.linkText.size() + rd.dataLen > LINK_TEXT_MAX) return RC_OPERAND_TOO_LONG;
    s.linkText.append(reinterpret_cast<const char*>(rd.dataP), rd.dataLen);
    return 0;
  }
  if (!rd.bWriteData) return 0;
  if (s.gathering != nullptr) return gatherVerb(s);
  if (s.mayHand) {
    s.mayHand = false;
    if (rd.bNeedOpen && startGathering(s)) return gatherVerb(s);
    drain(s);
    if (s.halted) return 0;
  }
  if (rd.bNeedOpen) {
    int rc = rcInitDataTransformer(&rd, s.ro, s.ro->keyRingP);
    if (rc == RC_ENC_SKIP_DATA) {
      s.bSkipData = true;
      return 0;
    }
    if (rc == RC_ENC_NOT_USABLE) s.bSkipData = true;
    if (rc != 0) {
      TRACE(TR_ENCRYPT, "error %d From rcInitDataTransformer.\n", rc);
      return rc;
    }
    if (rd.bFdbPending) return 0;
    if (rd.bSubFile && rd.subFileEntry != nullptr && rd.bSubFileDecides && !s.subFilePathSet) {
      // The file the pair becomes must be writable at its final name.
      rc = rcCheckSubFileFinalPath(s.ro, s.spec, &rd, rd.destSpec);
      if (rc != 0) {
        rd.bWriteData = 0;
        return rc;
      }
    }
    if (!subFileWorkPath(s)) return answerOf(report(s, RCB_FAILED, RC_DELTA_PAIR_FAILED));
  }
  const int rc = rcWriteFile(s.ro, s.spec, &rd, rd.cipher, s.ro->keyRingP);
  if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED) {
    // The writer's question (the object exists, access, space) has reported
    // the object and its answer left it: the rest of its data is dropped.
    s.bSkipData = true;
    rd.bWriteData = 0;
    return 0;
  }
  return rc;
}

// ---- End of object data ----

// The object's attributes on the closed destination; a directory's, with
// its lists, once the stream has written below it.
int finishObject(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  const unsigned kind = rd.objAttrib.type & ATTRIB_KIND_MASK;
  if (kind == ATTRIB_KIND_DIR) return rcKeepRestoredDir(s.dirs.get(), &rd);
  return rcChgRestoredAttrib(&rd);
}

int diskFull(NqrStream& s, int rc) {
  if (rc == RC_DISK_FULL_A || rc == RC_DISK_FULL_B)
    return rcHandleDiskFullCallBack(s.ro, s.spec, &s.rd, RC_DISK_FULL_A);
  if (rc == RC_QUOTA) return rcHandleDiskFullCallBack(s.ro, s.spec, &s.rd, RC_QUOTA);
  return rc;
}

bool isSubFileComponent(const NqrStream& s) {
  return s.rd.bSubFile && s.rd.subFileEntry != nullptr && s.subFilePathSet;
}

// A component of a sub-file pair has been written whole: once both are
// there the file is rebuilt into the delta's working file and moved to its
// final name. The pair is reported once, when the second component closes:
// restored (type 3) under its final name, or failed (type 4), nothing being
// left there then; the component that arrived first reports nothing.
int finishSubFile(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  dcListObj_t* list = s.ro->dcListP;
  dcListItem_t* entry = rd.subFileEntry;
  if (!rd.bSubFile || entry == nullptr || list == nullptr || !s.subFilePathSet) return 0;
  list->updListItemStatus(list, entry, rd.bSubFileDecides ? dcDelta : dcBase, 1);
  if (!entry->bothReceived) return 0;
  int rc = list->reconstructDeltaBase(list, entry);
  if (rc == 0) rc = list->renameToFinalLocation(list, entry);
  if (rc == 0) return answerOf(rcReportSubFile(s.ro, &rd, s.subFileFinal.get(), RCB_RESTORED, 0));
  TRACE(TR_DELTA, "RestoreFiles: '%s' not rebuilt from its base and delta: %d\n",
        orEmpty(entry->finalPath), rc);
  return answerOf(rcReportSubFile(s.ro, &rd, s.subFileFinal.get(), RCB_FAILED, rc));
}

int closeComplete(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  // The data gathered for one write goes first, answered as a data verb's
  // write would be.
  int rc = rcFlushRestoreData(s.ro, s.spec, &rd);
  rd.bWriteData = 0;
  if (rc != 0) return rc;
  rc = rcCloseFileHandle(s.ro, &rd);
  // Another writer took the name while the data arrived: its object stays,
  // and this one failed.
  if (rc == RC_FILE_EXISTS) return answerOf(report(s, RCB_FAILED, rc));
  if (rc == 0) rc = finishObject(s);
  if (rc == RC_CLOSE_NOT_RESTORED) return rc;
  if (rc != 0) return diskFull(s, rc);
  s.spec->numListEntries = 1;
  if (isSubFileComponent(s)) return finishSubFile(s);
  const unsigned kind = rd.objAttrib.type & ATTRIB_KIND_MASK;
  if (kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_DIR || kind == ATTRIB_KIND_SPECIAL)
    return answerOf(report(s, RCB_RESTORED, 0));
  return 0;
}

// The link text as stored: a leading escape byte in front of 0x01 dropped.
std::string linkTextOf(const std::string& raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == LINK_ESCAPE &&
      static_cast<unsigned char>(raw[1]) == LINK_ESCAPE_TRIGGER)
    return raw.substr(1);
  return raw;
}

int ProcessEndObjDataVerb(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  const unsigned code = rd.verbCode;
  if (code != VB_EndObjData && code != VB_EndFramedData) {
    TRACE(TR_GENERAL, "Internal system error: verb %u not expected.\n", code);
    return RC_OUT_OF_SEQUENCE;
  }
  const unsigned reason = cuGetU8(rd.verbP, fieldOff(code, "abortReasonCode"));
  if (s.gathering != nullptr) {
    // Whole: the writer takes it. Else it is written the present way, and
    // ends as that does.
    if ((reason == 0 || reason == NQR_REASON_NO_DATA) && handGathered(s)) return 0;
    writeGathered(s);
  } else {
    drain(s);
  }
  if (s.halted) return 0;
  int rc = 0;
  if (s.bLink) {
    s.bLink = false;
    // An empty text comes without data; the link call reports its refusal.
    if (!rd.bWriteData || reason == NQR_REASON_DATA_SKIPPED) return 0;
    if (reason != 0 && reason != NQR_REASON_NO_DATA) return static_cast<int>(reason);
    rd.bWriteData = 0;
    const std::string text = linkTextOf(s.linkText);
    if (text.find('\0') != std::string::npos) return RC_SESSION_FAILURE;
    rc = rlMakeSymlink(s.ro, rd.destSpec, text.c_str(), &rd.objAttrib);
    if (rc == 0) s.spec->numListEntries = 1;
    return rc;
  }
  if (!rd.bWriteData) {
    if (!rd.bSkipped && (rd.objAttrib.type & ATTRIB_TYPE_MULTILINK) && s.firstAlias != nullptr) {
      rc = HandleHardLink(s.ro, s.spec, &rd, s.firstAlias);
      if (rc == 0) s.spec->numListEntries = 1;
    }
    s.firstAlias = nullptr;
    return rc;
  }
  if (!rd.bNeedOpen && (rd.bCompressed || rd.cipher != nullptr)) {
    // The expander and the cipher give up what they still hold.
    rd.bExpandPending = 1;
    rc = rcWriteFile(s.ro, s.spec, &rd, rd.cipher, s.ro->keyRingP);
    if (rc == RC_END_OF_LIST) rc = 0;
    if (rc != 0) {
      TRACE(TR_GENERAL, "ProcessEndObjDataVerb: rcWriteFile() returned: %d\n", rc);
      if (reason == 0) {
        rd.bWriteData = 0;
        rcAbandonRestoreFile(&rd);
        return diskFull(s, rc);
      }
    }
  }
  if (reason == 0) return closeComplete(s);
  if (reason == NQR_REASON_NO_DATA) {
    TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", reason);
    if (rcObjectOpen(&rd)) return closeComplete(s);
    // Data was expected and none came: nothing is created in its place.
    if (fioApproxSize(&rd.objAttrib) != 0) return 0;
    if (!subFileWorkPath(s)) return answerOf(report(s, RCB_FAILED, RC_DELTA_PAIR_FAILED));
    rc = rcCreateZeroLengthFile(s.ro, s.spec, &rd);
    rd.bWriteData = 0;
    if (rc == 0 || rc == RC_CONTINUE) {
      rc = finishObject(s);
      if (rc != 0) return rc;
      s.spec->numListEntries = 1;
      if (isSubFileComponent(s)) return finishSubFile(s);
      return answerOf(report(s, RCB_RESTORED, 0));
    }
    if (rc == RC_USER_ABORT || rc == RC_SYMLINK) return rc;
    // Left by the writer's question, which has reported it.
    if (rc == RP_ANSWER_SKIP || rc == RC_REST_OBJ_SKIPPED) return 0;
    const int answer = report(s, RCB_FAILED, rc);
    if (rc == 207) return answerOf(answer);
    return rc;
  }
  if (reason == NQR_REASON_DATA_SKIPPED) {
    TRACE(TR_RESTORE, "ProcessEndObjDataVerb: Data Skipped '%s'\n", s.lastObjName);
    if (!rd.bSkipRest) {
      rd.bWriteData = 0;
      rcAbandonRestoreFile(&rd);
    }
    report(s, RCB_DATA_SKIPPED, RC_DATA_SKIPPED);
    return 0;
  }
  TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", reason);
  return static_cast<int>(reason);
}

// ---- The rest of the stream ----

int ProcessRestObjInfoVerb(NqrStream& s) {
  unsigned char* verb = s.rd.verbP;
  const unsigned code = VB_RestoreObjectInfo;
  const unsigned lanFree = cuGetU16(verb, fieldOff(code, "lanFreePath"));
  const unsigned lan = cuGetU16(verb, fieldOff(code, "lanPath"));
  memcpy(&s.spec->restoreObjInfoDate, verb + fieldOff(code, "timeStamp"),
         sizeof s.spec->restoreObjInfoDate);
  TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: lanFreePath  = %u\n", lanFree);
  TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: lanPath      = %u\n", lan);
  if (s.ro->restMonQueueP == nullptr) {
    TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: Restore Error: rObjP->restMonQueueP == NULL.\n");
    return 0;
  }
  // This stream goes on changing its request while other consumers take
  // up the sub-request: they copy a snapshot made here, on the request's own
  // thread, which the controller keeps until the restore ends.
  RestoreSpec_t* snapshot = nullptr;
  if (s.ro->rCP != nullptr) {
    snapshot = new_RestoreSpec(-1);
    if (snapshot == nullptr || DccRestoreConsumer::CopyRestSpec(snapshot, s.spec) != 0 ||
        s.ro->rCP->keepSubRequest(snapshot) != 0) {
      if (snapshot != nullptr) delete_RestoreSpec(snapshot);
      return RC_NO_MEMORY;
    }
  }
  // The monitor frees the entry with dsFree.
  auto* e = static_cast<restMonQData_t*>(dsMalloc(sizeof(restMonQData_t)));
  if (e == nullptr) return RC_NO_MEMORY;
  *e = restMonQData_t{};
  e->spec = snapshot != nullptr ? snapshot : s.spec;
  e->rObjP = s.ro;
  e->rpType = s.ro->rpType;
  e->lanFreePath = static_cast<uint16_t>(lanFree);
  e->lanPath = static_cast<uint16_t>(lan);
  e->bVirtServSess = sessGetUint8(s.ro->sessP, SESS_DESTINATION) == 1 ? 1 : 0;
  if (s.ro->restMonQueueP->fifoQinsert(s.ro->restMonQueueP, e) != 0) {
    dsFree(e);
    return RC_NO_MEMORY;
  }
  TRACE(TR_RESTORE, "ProcessRestObjInfoVerb: Added SubRequest to MonQueue\n");
  // The further sessions start on the monitor's next pass: now, not after
  // its pause.
  if (s.ro->rCP != nullptr) s.ro->rCP->wakeMonitor();
  return 0;
}

// Drops the object this header began: its partial file goes.
int dropObject(NqrStream& s, int type, int value) {
  RestoreData_t& rd = s.rd;
  if (rd.bWriteData && !rd.bSkipRest) rd.bWriteData = 0;
  if (!rd.bNeedOpen) rcAbandonRestoreFile(&rd);
  report(s, type, value);
  return 0;
}

int HandleMapRestoreRC(NqrStream& s, int rc) {
  switch (rc) {
    case -250: case 104: case 105: case 106: case 107: case 108: case 109: case 110: case 116:
    case 117: case 118: case 119: case 128: case 129: case 130: case 137: case 150: case 164:
    case 165: case 166: case 167: case 172: case 176: case 207: case 274: case 440: case 935:
      return 0;
    case 122: case 287:
      s.rd.bWriteData = 0;
      report(s, RCB_FAILED, rc);
      return 0;
    case 197: case 204: case 209: case 288: case 435: case 933: case 4221: case 5751:
      report(s, RCB_FAILED, rc);
      return 0;
    case 285:
      s.rd.bWriteData = 0;
      return 0;
    case RC_SYMLINK:
      // A link on the object's way: reported where it was met; the object
      // alone fails, the stream goes on.
      s.rd.bWriteData = 0;
      return 0;
    case 144: case 159: case 236: case RC_ENC_SKIP_DATA:
      return dropObject(s, RCB_FAILED, rc);
    case RC_ENC_WRONG_KEY:
      report(s, RCB_ENC_WRONG_KEY, rc);
      return dropObject(s, RCB_FAILED, 0);
    case 4581:
      return answerOf(report(s, RCB_FAILED, rc));
    case RC_ENC_SKIP_CHECKSUM:
      return dropObject(s, RCB_ENC_SKIP_CHECKSUM, rc);
    case RC_ENC_NOT_USABLE:
      s.rd.bWriteData = 0;
      return answerOf(report(s, RCB_FAILED, rc));
    default:
      return rc;
  }
}

// ---- The writer threads' files ----

bool startGathering(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  rcLocateVerbData(&rd);
  RestoreData_t header{};
  if (!nqwStartGathering(rd, s.ro, &s.handedDir, &header)) return false;
  s.gathering = std::make_unique<HandedFile>();
  s.gathering->header = header;
  return true;
}

int gatherVerb(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  HandedFile& f = *s.gathering;
  rcLocateVerbData(&rd);
  const uint32_t skip = rd.dataHdrLen;
  const uint32_t n = rd.dataLen > skip ? rd.dataLen - skip : 0;
  if (f.data.size() + n >= NQW_HAND_MAX) {
    // More than its attributes said: written the present way.
    writeGathered(s);
    return s.halted ? 0 : processData(s);
  }
  f.verbs.push_back(nqwKeepVerb(rd, rcDataElapsedUsec(&rd)));
  if (n > 0) f.data.insert(f.data.end(), rd.dataP + skip, rd.dataP + skip + n);
  rd.dataHdrLen = 0;
  return 0;
}

// The status record of a handed file stands in for the record of the
// object being received while the file is reported; that one is put back
// after.
class HandedStatus {
 public:
  HandedStatus(NqrStream& s, const HandedFile& f) : cb_(s.ro->cbDataP) {
    if (cb_ == nullptr) return;
    live_ = *cb_;
    *cb_ = f.cb;
  }
  ~HandedStatus() {
    if (cb_ != nullptr) *cb_ = live_;
  }
  HandedStatus(const HandedStatus&) = delete;
  HandedStatus& operator=(const HandedStatus&) = delete;

 private:
  rCallBackData* cb_;
  rCallBackData live_{};
};

// A stream of a handed file alone, for the stream's own code to finish it
// the present way: the file's restore data, names and status record.
struct HandedStream {
  NqrStream js;
  HandedStream(NqrStream& s, const HandedFile& f) {
    js.ro = s.ro;
    js.spec = s.spec;
    js.links = s.links;
    js.rd = f.header;
    js.rd.destSpec = fmFileSpecDup(f.dest);
    snprintf(js.objHl, sizeof js.objHl, "%s", f.srcHl.c_str());
    snprintf(js.objLl, sizeof js.objLl, "%s", f.srcLl.c_str());
    snprintf(js.objFull, sizeof js.objFull, "%s", f.objFull);
    snprintf(js.lastObjName, sizeof js.lastObjName, "%s", f.objFull);
    if (js.rd.destSpec != nullptr) setupCallBack(js);
  }
  ~HandedStream() {
    RestoreData_t& rd = js.rd;
    rcAbandonRestoreFile(&rd);
    delete rd.cipher;
    free(rd.pendBuf);
    free(rd.sweptDir);
    fmDeleteFileSpec(rd.destSpec);
    explicit_bzero(rd.transparentKey, sizeof rd.transparentKey);
  }
  HandedStream(const HandedStream&) = delete;
  HandedStream& operator=(const HandedStream&) = delete;
};

// A handed file that failed with nothing made under its name is written
// the present way from its verbs, which asks, reports and fails as ever:
// the stream's code after it (0 to go on).
int rewriteHanded(NqrStream& s, HandedFile& f) {
  HandedStatus status(s, f);
  HandedStream h(s, f);
  NqrStream& js = h.js;
  if (js.rd.destSpec == nullptr) return RC_NO_MEMORY;
  for (NqwVerb& v : f.verbs) {
    nqwTakeVerb(js.rd, v);
    const int hrc = processData(js);
    const int rc = hrc != 0 ? HandleMapRestoreRC(js, hrc) : 0;
    if (rc != 0) return rc;
  }
  nqwTakeVerb(js.rd, f.end);
  const int hrc = ProcessEndObjDataVerb(js);
  return hrc != 0 ? HandleMapRestoreRC(js, hrc) : 0;
}

// A handed file's outcome, reported as the stream reports a file it wrote
// itself: the stream's code after it (0 to go on).
int settleHanded(NqrStream& s, HandedFile& f) {
  if (f.rc != 0 && f.stage != RC_WHOLE_ATTRIB) return rewriteHanded(s, f);
  HandedStatus status(s, f);
  std::optional<HandedStream> h;
  int rc = nqwReportWritten(s.ro, f.verbs);
  if (f.rc == 0) {
    // The file is whole under its name already: it is reported restored
    // even when an answer before ends the restore, so that nothing the
    // restore made goes unreported.
    s.spec->numListEntries = 1;
    const int restored = answerOf(report(s, RCB_RESTORED, 0));
    if (rc == RC_CONTINUE) rc = restored;
  } else if (rc == RC_CONTINUE) {
    // Named, its attributes failed: as a close whose attributes fail.
    h.emplace(s, f);
    rc = f.rc == RC_CLOSE_NOT_RESTORED ? f.rc : diskFull(h->js, f.rc);
  }
  if (rc == 0) return 0;
  if (!h) h.emplace(s, f);
  return HandleMapRestoreRC(h->js, rc);
}

// After the stream ended at a handed file, the files the writer named
// behind it: each is whole, so it is reported restored (or, named with
// attributes that failed, as failed), and the answers change nothing.
void settleNamedBehind(NqrStream& s) {
  while (std::unique_ptr<NqwJob> job = s.writer->next()) {
    HandedFile& f = static_cast<HandedFile&>(*job);
    // The writer holds back after a failure: nothing behind it is named.
    if (f.rc != 0 && f.stage != RC_WHOLE_ATTRIB) break;
    HandedStatus status(s, f);
    nqwReportWritten(s.ro, f.verbs);
    if (f.rc == 0) {
      s.spec->numListEntries = 1;
      report(s, RCB_RESTORED, 0);
    } else {
      report(s, RCB_FAILED, f.rc);
    }
    snprintf(s.lastObjName, sizeof s.lastObjName, "%s", f.objFull);
    s.lastObjDone = f.rc == 0;
    if (f.rc != 0) break;
  }
}

// Takes back the oldest handed file the writer is done with and reports
// it: false when there was none. An outcome that ends the stream drops the
// files queued behind it and not named (nothing of them is left), reports those
// the writer named, and halts the stream there.
bool reapOne(NqrStream& s) {
  std::unique_ptr<NqwJob> job = s.writer->next();
  if (job == nullptr) return false;
  HandedFile& f = static_cast<HandedFile&>(*job);
  const int rc = settleHanded(s, f);
  if (rc != 0) {
    s.writer->discard();
    s.halted = true;
    s.haltRc = rc;
    snprintf(s.lastObjName, sizeof s.lastObjName, "%s", f.objFull);
    s.lastObjDone = false;
    settleNamedBehind(s);
  } else if (f.rc != 0) {
    s.writer->resume();
  }
  return true;
}

// Reports the handed files done, in order; false when there was none.
bool reapDone(NqrStream& s) {
  bool any = false;
  while (!s.halted && reapOne(s)) any = true;
  return any;
}

void drain(NqrStream& s) {
  if (s.writer == nullptr) return;
  while (!s.halted && s.writer->pending() != 0) {
    s.writer->waitDone(s.writer->pending());
    if (!reapDone(s)) break;
  }
}

void drainAll(NqrStream& s) {
  drain(s);
  if (!s.halted && s.gathering != nullptr) writeGathered(s);
}

bool handGathered(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  HandedFile& f = *s.gathering;
  f.dest = fmFileSpecDup(rd.destSpec);
  if (f.dest == nullptr) return false;
  f.attr = rd.objAttrib;
  f.replaceMode = rd.replaceMode;
  f.dir = s.handedDir;
  f.end = nqwKeepVerb(rd, 0.0);
  f.srcHl = s.objHl;
  f.srcLl = s.objLl;
  snprintf(f.objFull, sizeof f.objFull, "%s", s.lastObjName);
  if (const rCallBackData* cb = s.ro->cbDataP) {
    f.cb = *cb;
    f.cb.fs = f.dest->fs;
    f.cb.hl = f.dest->hl;
    f.cb.ll = f.dest->ll;
    f.cb.destSpecP = f.dest;
    f.cb.srcHl = f.srcHl.data();
    f.cb.srcLl = f.srcLl.data();
    f.cb.attrP = &f.attr;
  }
  if (s.writer == nullptr) s.writer = std::make_unique<NqrWriter>(rd.restoreStartNsec);
  // A full queue is let run down to half, so that the two threads do not
  // wake each other for every file.
  while (!s.halted && s.writer->full(f.data.size())) {
    s.writer->waitDone(s.writer->pending() / 2);
    if (!reapDone(s)) break;
  }
  if (s.halted) {
    s.gathering.reset();
    return true;
  }
  std::unique_ptr<NqwJob> job = std::move(s.gathering);
  if (s.writer->hand(job) != 0) {
    s.gathering.reset(static_cast<HandedFile*>(job.release()));
    return false;
  }
  s.handedFs = orEmpty(rd.destSpec->fs);
  s.handedHl = orEmpty(rd.destSpec->hl);
  rd.bWriteData = 0;
  rd.bNeedOpen = 0;
  // The outcomes in by now are reported now.
  reapDone(s);
  return true;
}

void writeGathered(NqrStream& s) {
  std::unique_ptr<HandedFile> f = std::move(s.gathering);
  s.mayHand = false;
  drain(s);
  if (s.halted) return;
  RestoreData_t& rd = s.rd;
  nqwRestartTransformer(rd, f->header);
  const NqwVerbKeep keep(rd);
  for (NqwVerb& v : f->verbs) {
    nqwTakeVerb(rd, v);
    const int hrc = processData(s);
    const int rc = hrc != 0 ? HandleMapRestoreRC(s, hrc) : 0;
    if (rc != 0) {
      s.halted = true;
      s.haltRc = rc;
      break;
    }
  }
}

// One verb: 0 to go on, 1 when the stream ended, else the handler's code
// in *rc.
// The stream a MediaMount is being answered for; the media wait's steps
// reach it through this, on the verb loop's own thread.
thread_local NqrStream* tMediaStream = nullptr;

int mediaDestination(void*, RestoreSpec_t* spec, RestoreData_t* rd, const char* hl,
                     const char* ll) {
  NqrStream& s = *tMediaStream;
  int rc = 0;
  // No names: the question is about the object being written.
  rd->destSpec = nqrSetDestination(spec, hl != nullptr ? hl : s.objHl,
                                   ll != nullptr ? ll : s.objLl, &rc);
  if (rd->destSpec == nullptr) return rc != 0 ? rc : RC_NO_MEMORY;
  return 0;
}

void mediaCallBack(void*, RestoreSpec_t*, RestoreData_t* rd) {
  if (rd->destSpec != nullptr) setupCallBack(*tMediaStream);
}

// Asks about the volume a MediaMount names with the object's own
// destination and status record, and answers the server.
int mediaWait(NqrStream& s) {
  static const rmNoQryMediaOps_t kOps = {
      .setDestination = mediaDestination, .setupCallBack = mediaCallBack, .isRestartItem = nullptr};
  NqrStream* outer = tMediaStream;
  tMediaStream = &s;
  fileSpec_t* before = s.rd.destSpec;
  int rc = HandleMediaWaitCallBack(s.ro, s.spec, &s.rd, &kOps);
  tMediaStream = outer;
  // A skipped or abandoned object lost its destination: the status record
  // put back must not point into it.
  if (before != nullptr && s.rd.destSpec == nullptr) forgetDest(s);
  return rc == RC_CONTINUE ? 0 : rc;
}

int handleVerb(NqrStream& s, int* rc) {
  Sess_o* sess = s.ro->sessP;
  RestoreData_t& rd = s.rd;
  switch (rd.verbCode) {
    // The object verbs wait for the writer where they must; the answers to
    // the server and the stream's end (the loop's end waits) need not.
    case VB_Data: case VB_ExtData: case VB_FramedData: case VB_Confirm: case VB_BeginTxn:
    case VB_EndTxn: case VB_EndObjData: case VB_EndFramedData: case VB_BackInsNorm:
    case VB_BackInsNormEnhanced: case VB_ObjectInsNorm: case VB_EndNoQueryRestore:
    case VB_EndObjectNoQueryRestore:
      break;
    default:
      drainAll(s);
      if (s.halted) return 0;
  }
  switch (rd.verbCode) {
    case VB_Data:
    case VB_ExtData:
    case VB_FramedData:
      *rc = processData(s);
      return 0;
    case VB_Confirm: {
      const unsigned char answer = rd.bWriteData ? CU_CONFIRM_YES : NQR_CONFIRM_SKIP;
      TRACE(TR_RESTORE, "RestoreFiles: sending %s\n", rd.bWriteData ? "CONFIRM_YES" : "CONFIRM_SKIP");
      *rc = cuConfirmRespNum(sess, answer, 0);
      if (*rc != 0) TRACE(TR_RESTORE, "RestoreFiles: cuConfirmRespNum failed. RC = %d\n", *rc);
      return 0;
    }
    case VB_BeginTxn:
      return 0;
    case VB_EndTxn:
      *rc = cuEndTxnResp(sess, 1, 0);
      return 0;
    case VB_EndObjData:
    case VB_EndFramedData:
      if (rd.destSpec != nullptr || s.bLink) *rc = ProcessEndObjDataVerb(s);
      // An object passed over before the restart point leaves the point's
      // own state alone.
      if (*rc == 0 && !rd.bRestart) s.lastObjDone = true;
      delete rd.cipher;
      rd.cipher = nullptr;
      return 0;
    case VB_EndNoQueryRestore:
    case VB_EndObjectNoQueryRestore:
      *rc = cuGetU8(rd.verbP, fieldOff(rd.verbCode, "abortReasonCode"));
      if (*rc != 0) TRACE(TR_RESTORE, "RestoreFiles: Server aborted sub-transaction. Reason code: %d\n", *rc);
      s.bIncomplete = false;
      return 1;
    case VB_MediaMount:
      *rc = mediaWait(s);
      return 0;
    case VB_BackInsNorm:
    case VB_BackInsNormEnhanced:
    case VB_ObjectInsNorm:
      *rc = ProcessInsNormVerb(s);
      s.bSkipData = false;
      return 0;
    case VB_ObjectSetInsNorm:
      if (cuGetU8(rd.verbP, fieldOff(VB_ObjectSetInsNorm, "protocol")) > OBJSET_MAX_PROTOCOL) {
        TRACE(TR_RESTORE, "RestoreFiles: cannot process backupset generated by an uplevel server\n");
        *rc = RC_UPLEVEL_SET;
      }
      return 0;
    case VB_ObjectSetTOC:
    case VB_ObjectSetTOCIndex:
      return 0;
    case VB_GetVolumeInfo:
      // The volume reader waits for the answer: it is sent whatever the
      // front end says, an empty name when it gave none.
      TRACE(TR_RESTORE, "RestoreFiles: received VB_GetVolumeInfo\n");
      *rc = HandleGetVolumeCallBack(s.ro, s.spec, &rd,
                                    cuGetU8(rd.verbP, fieldOff(VB_GetVolumeInfo, "volumeOrder")),
                                    cuGetU8(rd.verbP, fieldOff(VB_GetVolumeInfo, "volumeNumber")));
      return 0;
    case VB_RestoreObjectInfo:
      *rc = ProcessRestObjInfoVerb(s);
      return 0;
    default:
      TRACE(TR_RESTORE, "RestoreFiles: Out of sequence verb: verb:\n");
      trLogVerb(trSrcFile, __LINE__, TR_RESTORE, rd.verbP);
      *rc = RC_OUT_OF_SEQUENCE;
      return 0;
  }
}

// ---- Directories above a restart point ----

// The newest stored version of the directory hl+ll, as the request selects
// versions: 0 with *attr and *found, else the query's failure.
int queryDirAttrib(NqrStream& s, const char* hl, const char* ll, Attrib* attr, bool* found) {
  *found = false;
  SpecPtr dir = specPtr(fmFileSpecDup(s.spec->srcFileSpec));
  if (!dir || fmSetPathName(dir.get(), hl) != 0 || fmSetFileName(dir.get(), ll) != 0)
    return RC_NO_MEMORY;
  int rc = rpQueryDirectory(s.ro, s.spec, dir.get(), FUNC_RESTORE);
  if (rc != 0) return rc;
  std::vector<char> respHl(CU_QRY_HL_SIZE), respLl(CU_QRY_LL_SIZE);
  nfDate newest{};
  // Bounded by what the server sends: each answer is one stored version.
  for (;;) {
    uint32_t fsID = 0;
    Attrib a{};
    ServerAttrib srv{};
    rc = cuGetBackQryResp(s.ro->sessP, &fsID, respHl.data(), respLl.data(), &a, nullptr, &srv, 0,
                          nullptr, nullptr, 0, 0, nullptr, 0, nullptr);
    if (rc != 0) break;
    if ((a.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR) continue;
    if (!*found || dateCmp(&srv.insDate, &newest) > 0) {
      *attr = a;
      newest = srv.insDate;
      *found = true;
    }
  }
  return rc == RC_END_OF_LIST ? 0 : rc;
}

// A resumed stream starts at its restart point: the directories above it
// came in the interrupted stream, whose client may not have set their
// attributes once it had written below them. They get their stored
// attributes with the stream's own directories, each from a query of its
// own; one the server does not hold, or whose destination is refused, is
// left as it is. 0, or RC_NO_MEMORY.
int takeDirsAboveRestart(NqrStream& s) {
  if (!s.haveRestartPath || s.spec->func != FUNC_RESTORE || s.spec->srcFileSpec == nullptr)
    return 0;
  const char delim = s.spec->srcFileSpec->dirDelimiter ? s.spec->srcFileSpec->dirDelimiter : '/';
  const std::string top = orEmpty(s.spec->srcFileSpec->hl);
  std::string path = s.restartPath;
  // Each round drops one component, so the path's delimiters bound it.
  while (path.size() > top.size() && path.compare(0, top.size(), top) == 0) {
    const size_t cut = path.rfind(delim);
    if (cut == std::string::npos) break;
    const std::string hl = path.substr(0, cut), ll = path.substr(cut);
    path = hl;
    int rc = 0;
    SpecPtr dest = specPtr(nqrSetDestination(s.spec, hl.c_str(), ll.c_str(), &rc));
    if (!dest) {
      if (rc == RC_NO_MEMORY) return rc;
      continue;
    }
    Attrib attr{};
    bool found = false;
    rc = queryDirAttrib(s, hl.c_str(), ll.c_str(), &attr, &found);
    if (rc != 0) {
      // The objects are all written: a failed query costs only the
      // attributes of the directories above this one.
      TRACE(TR_RESTORE, "RestoreFiles: query of directory '%s%s' failed, rc=%d\n", hl.c_str(),
            ll.c_str(), rc);
      break;
    }
    TRACE(TR_RESTORE, "RestoreFiles: directory '%s%s' above the restart point %s\n", hl.c_str(),
          ll.c_str(), found ? "found" : "not stored");
    // The query gives no lists: these get the recorded attributes alone.
    if (found && rcKeepDir(s.dirs.get(), dest.get(), &attr, nullptr, 0) == RC_NO_MEMORY)
      return RC_NO_MEMORY;
  }
  return 0;
}

void windDown(NqrStream& s) {
  RestoreData_t& rd = s.rd;
  // Whatever the writer still holds is never begun.
  s.writer.reset();
  s.gathering.reset();
  delete rd.cipher;
  rd.cipher = nullptr;
  rcAbandonRestoreFile(&rd);
  freeDest(s);
  forgetObject(s);
  // Leaving the last directory written into puts back the times read when
  // the stream entered it; the stored attributes below go on after that.
  rcDestroyRestData(&rd);
  const int rc = rcPutBackDirs(s.dirs.get());
  if (rc != 0)
    TRACE(TR_RESTORE, "RestoreFiles: directory attributes not all put back, rc %d\n", rc);
}

}  // namespace

void nqrSetWriter(bool on) { gUseWriter.store(on, std::memory_order_relaxed); }
bool nqrWriterOn() { return gUseWriter.load(std::memory_order_relaxed); }

NqrLinkTable* nqrNewLinkTable() { return new (std::nothrow) NqrLinkTable; }

void nqrDeleteLinkTable(NqrLinkTable* links) { delete links; }

int RestoreFiles(void* rObj, RestoreSpec_t* spec, char* restartName, NqrLinkTable* links,
                 bool* restartDone) {
  TRACE(TR_RESTORE, "Entering --> RestoreFiles\n");
  auto s = std::make_unique<NqrStream>();
  s->ro = static_cast<RestorePrivObject_t*>(rObj);
  s->spec = spec;
  s->links = links != nullptr ? links : &s->ownLinks;
  rcSetupRestData(rObj, spec, &s->rd);
  s->rd.bWriteData = 0;
  if (restartName != nullptr && restartName[0] != '\0') {
    snprintf(s->lastObjName, sizeof s->lastObjName, "%s", restartName);
    s->lastObjDone = restartDone != nullptr && *restartDone;
    s->bRestartPending = true;
  }
  s->restart = spec->bRestartSpec == 1;
  s->useWriter = nqrWriterOn();
  int rc = 0;
  bool recvFailed = false;
  // Up to the stream's end: the queries after it wait for each answer.
  std::optional<SessStream> receiving(std::in_place, s->ro->sessP, TCP_OPT_STREAM_RECEIVE);
  // The stream's objects are opened and closed under the same ids: asked once.
  psEffectiveIdsHold ids;
  for (;;) {
    unsigned char* verb = nullptr;
    unsigned code = 0;
    rc = cuRecvVerb(s->ro->sessP, &verb, &code);
    if (rc != 0) {
      TRACE(TR_RESTORE, "RestoreFiles: SessRecvVerb received rc: %d\n", rc);
      recvFailed = true;
      break;
    }
    s->rd.verbP = verb;
    s->rd.verbCode = code;
    s->rd.verbLen = cuVerbLen(verb);
    s->rd.bExtVerb = cuHdrLen(code) == CU_EXTENDED_HDR_LEN ? 1 : 0;
    s->rd.verbHdrLen = s->rd.bExtVerb ? CU_EXTENDED_HDR_LEN : CU_SHORT_HDR_LEN;
    int hrc = 0;
    const int ended = handleVerb(*s, &hrc);
    if (s->halted) break;
    if ((hrc == RC_ENC_WRONG_KEY || hrc == RC_ENC_SKIP_CHECKSUM) && s->rd.cipher != nullptr) {
      delete s->rd.cipher;
      s->rd.cipher = nullptr;
    }
    // What the code reports or stops comes after the writer's files.
    if (hrc != 0) drainAll(*s);
    if (s->halted) break;
    rc = hrc != 0 ? HandleMapRestoreRC(*s, hrc) : 0;
    if (rc != 0 || ended) break;
  }
  if (!s->halted) drainAll(*s);
  if (s->halted) rc = s->haltRc;
  if (rc != 0 && restartName != nullptr) {
    snprintf(restartName, NQR_RESTART_NAME_SIZE, "%s", s->lastObjName);
    if (restartDone != nullptr) *restartDone = s->lastObjDone;
  }
  if (!recvFailed && s->bIncomplete) cuFlushServer(s->ro->sessP);
  receiving.reset();
  // Only a stream that ended leaves the session free for the queries.
  if (rc == 0 && !s->bIncomplete) rc = takeDirsAboveRestart(*s);
  // The shared delta list says whether the opening request's stream ended.
  if (dcListObj_t* list = s->ro->dcListP;
      list != nullptr && !s->spec->bSubRequest && list->itemList != nullptr)
    list->streamIncomplete = s->bIncomplete ? 1 : 0;
  windDown(*s);
  return rc;
}
