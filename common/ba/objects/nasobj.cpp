/*
 * Runs NAS image backups, restores and queries through a loadable plug-in whose entries are called
 * by slot with versioned in and out blocks. An object is created over a session and opened, which
 * stores the plug-in's handle that later blocks carry; it is then used, closed and deleted, in
 * that order. A backup or restore first lists the file systems with the query entries, overwriting
 * the object's query type, and then starts a process described by the answer block. Its details go
 * to the status callback kept in the object, and a command-line client may stay to monitor the
 * process. The last functions offer the backup path to the backup consumer as a table of calls.
 */
#include "common/ba/objects/nasobj.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/ba/objects/remmon.h"
#include "common/ba/pipeline/txnspecial.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/linklist.h"
#include "common/ut/picommon.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Backup status callback codes.
constexpr int kBackStart = 64;
constexpr int kBackFailed = 66;
// The item passed with this code is a TxnTimerRec cast to TxnBlock*, so a receiver must look at
// the code before it touches the item.
constexpr int kBackTimer = 67;
// The item passed with this code is a TxnRemoteOpRec cast to TxnBlock*, not a real transaction
// block.
constexpr int kBackRemoteOp = 87;
// Restore status callback codes.
constexpr int kRestStart = 1;
constexpr int kRestRestoring = 2;
constexpr int kRestRestored = 3;
constexpr int kRestFailed = 4;
// Carries the bytes done so far, while the restored report carries the object's byte count.
constexpr int kRestWakeup = 10;
// The details travel in the record's remoteOp, which must be filled before the report.
constexpr int kRestRemoteOp = 47;

// 256 KiB (256 * 1024), handed to the plug-in in the get block.
constexpr uint32_t kGetBufferSize = 262144;
constexpr piVersion_t kCallerVersion = {5, 5, 4};

// The array size is deduced, so a copy cannot run past its destination: longer text is cut and
// still terminated. With N = 4, "abcdef" becomes "abc"; a null source gives an empty string.
template <size_t N>
void copyText(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src != nullptr ? src : "");
}

// The volatile writes keep the compiler from dropping the clearing of memory that is freed or goes
// out of scope right afterwards, which it may do with a plain memset.
void wipe(void* p, size_t n) {
  volatile unsigned char* b = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *b++ = 0;
}

// The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. hi = 1
// and lo = 5 give 4294967301.
uint64_t join(uint32_t hi, uint32_t lo) { return (uint64_t{hi} << 32) | lo; }

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// Either infinity counts as "no point in time given". The comparison covers the whole struct, so
// both patterns start out zero-filled.
bool isInfinite(const nfDate& d) {
  nfDate plus{}, minus{};
  dateSetPlusInfinite(&plus);
  dateSetMinusInfinite(&minus);
  return memcmp(&d, &plus, sizeof d) == 0 || memcmp(&d, &minus, sizeof d) == 0;
}

// Falls back to the thread's options when the session is null or has none. The result can still be
// null, so callers test it.
clientOptions* optionsOf(Sess_o* sess) {
  clientOptions* o = sess != nullptr ? sess->sessGetOptions(sess) : nullptr;
  return o != nullptr ? o : optGetThreadOptionP();
}

// Backup and restore ask this before they stay to monitor a started process; without options the
// answer is no.
bool commandLineClient(Sess_o* sess) {
  clientOptions* o = optionsOf(sess);
  return o != nullptr && o->ctl.clientType == ctCLBackup;
}

// One entry of the plug-in: its 16-bit code widened with its sign, 906 for
// a slot the plug-in does not fill.
int call(nasObject_t* nas, piNasSlot_t slot, void* in, void* out) {
  if (nas == nullptr || nas->plugin == nullptr || nas->plugin->funcs.slot[slot] == nullptr)
    return RC_NOT_SUPPORTED;
  // The table holds untyped entries, so the slot decides the signature. The send and get entries
  // take a third argument and must go through callWithHook instead.
  auto entry = reinterpret_cast<piNasEntry_t>(nas->plugin->funcs.slot[slot]);
  return static_cast<int>(entry(in, out));
}

// Same rules as call, for the entries that also take a callback; cb may be null, as the send
// passes it.
int callWithHook(nasObject_t* nas, piNasSlot_t slot, void* in, void* out, piNasCallback_t cb) {
  if (nas == nullptr || nas->plugin == nullptr || nas->plugin->funcs.slot[slot] == nullptr)
    return RC_NOT_SUPPORTED;
  auto entry = reinterpret_cast<piNasGetEntry_t>(nas->plugin->funcs.slot[slot]);
  return static_cast<int>(entry(in, out, cb));
}

// Serves the entries that need nothing but the handle, which are close and end query. Their answer
// block is dropped and the code alone comes back.
int callHandle(nasObject_t* nas, piNasSlot_t slot) {
  piNasHandleBlk_t in{};
  in.stVersion = 1;
  in.handle = nas->handle;
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  return call(nas, slot, &in, &out);
}

// Declared early because the table below needs its address, while the body stands with the restore
// code.
int plugRestorePick(nasObject_t* nas);
int plugClose(nasObject_t* nas) { return callHandle(nas, PI_NAS_CLOSE); }

// The behaviour new objects start with. nasRestorePick and nasClose go through this table, so an
// object given another one is answered by that. The null destroy entry means deletion has no extra
// step.
const nasObjectOps_t kPluginOps = {
    .restorePick = plugRestorePick,
    .close = plugClose,
    .destroy = nullptr,
};

void fillInit(nasObject_t* nas, piNasInitIn_t* in) {
  clientOptions* o = optionsOf(nas->sessP);
  // The values are kept in the object first and copied to the block from there. Without options
  // the object's fields stay as they are, which is empty for a new object.
  if (o != nullptr) {
    copyText(nas->instDir, o->ctl.dsDir);
    copyText(nas->optFileName, o->ctl.optFileName);
    copyText(nas->logDir, o->ctl.logDir);
    copyText(nas->errorLogName, o->opt.ERRORLOGNAME);
  }
  in->stVersion = 1;
  in->callerVer = kCallerVersion;
  copyText(in->instDir, nas->instDir);
  copyText(in->configFile, nas->optFileName);
  copyText(in->logDir, nas->logDir);
  copyText(in->logName, nas->errorLogName);
  osSystemInfo_t* si = dsGetSystemInfo();
  // The argument vector is borrowed from the system information, not copied.
  in->argv = si != nullptr ? si->argv : nullptr;
}

// The names of the source specification, empty where there is none.
void sourceNames(nasObject_t* nas, char* fs, char* hl, char* ll) {
  // The three buffers must hold at least PI_NAS_NAME_LEN, PI_NAS_NAME_LEN and PI_NAS_LL_LEN bytes,
  // since the sizes are not passed in.
  fileSpec_t* s = nas->srcFileSpec;
  snprintf(fs, PI_NAS_NAME_LEN, "%s", s != nullptr ? orEmpty(s->fs) : "");
  snprintf(hl, PI_NAS_NAME_LEN, "%s", s != nullptr ? orEmpty(s->hl) : "");
  snprintf(ll, PI_NAS_LL_LEN, "%s", s != nullptr ? orEmpty(s->ll) : "");
}

// The block must arrive zero-filled: objTypeValue is written just when a selector applies, and
// would otherwise hold stray bytes.
void fillQuery(nasObject_t* nas, piNasBeginQueryIn_t* q, uint8_t state, bool withSelector) {
  q->stVersion = 1;
  q->handle = nas->handle;
  q->queryType = nas->queryType;
  copyText(q->queryString, nas->queryString);
  copyText(q->nodeName, nas->nodeName);
  sourceNames(nas, q->fsName, q->hlName, q->llName);
  // The object information comes from the response kept in curResp and is all zeros until one has
  // been stored there.
  memcpy(q->objInfo, nas->curResp.objInfo, sizeof q->objInfo);
  q->objType = PI_NAS_OBJTYPE_ANY;
  // A zero selector means no restriction, so the type stays "any" even when the caller allows a
  // selector.
  if (withSelector && nas->objTypeSel != 0) {
    q->objType = nas->objTypeByte;
    q->objTypeValue = nas->objTypeSel;
  }
  q->objState = state;
  q->zero = 0;
  dateNfdateToDsdate(&nas->pitDate, &q->pitDate);
}

int reportBackup(nasObject_t* nas, int code, TxnBlock* item) {
  // A missing callback counts as an answer to go on, so callers need no test of their own.
  if (nas->backCallback == nullptr) return RC_CONTINUE;
  return nas->backCallback(code, item, nas->backCbData);
}

int reportRestore(nasObject_t* nas, int code, int rc, uint64_t bytes) {
  if (nas->callback == nullptr) return RC_CONTINUE;
  // The elapsed time is passed as 0.0 here; progress is expressed through the code and the byte
  // count alone.
  return nas->callback(code, nas->cbDataP, nas->cbUserData, rc, bytes, 0.0, 1);
}

void failBackup(nasObject_t* nas, int rc) {
  if (TxnBlock* item = nas->txnItem) {
    item->itemRc = rc;
    // In a failure report this field holds the address of the backup specification as an integer,
    // not a byte count. The receiver has to cast it back and must not add it to a total.
    item->postCompressBytes = reinterpret_cast<uintptr_t>(nas->bkupSpec);
  }
  // The report goes out even without a transaction item, so the callback can receive a null item
  // with code 66.
  reportBackup(nas, kBackFailed, nas->txnItem);
}

nfDate toNf(const dsDate_t& d) {
  nfDate n{};
  dateDsdateToNfdate(&d, &n);
  return n;
}

}  // namespace

// ---- Creation and release ----

nasObject_t* new_NasObject(Sess_o* sess, int* rc) {
  int dummy = 0;
  // Lets the rest of the function set a code without asking whether the caller passed rc.
  int& out = rc != nullptr ? *rc : dummy;
  TRACE(TR_NAS, "new_NasObject: enter\n");
  // The server's support is tested before anything is allocated or loaded, so this exit has
  // nothing to release.
  if (sess == nullptr || !sess->sessTestFuncMap(sess, NAS_FUNC_SUPPORT)) {
    out = RC_NAS_NO_SERVER_SUPPORT;
    return nullptr;
  }
  // The zero fill matters: deletion takes null pointers as "not owned", and the text fields start
  // out empty.
  auto* nas = static_cast<nasObject_t*>(dsCalloc(1, sizeof(nasObject_t)));
  if (nas == nullptr) {
    out = RC_NO_MEMORY;
    return nullptr;
  }
  nas->sessP = sess;
  nas->ops = &kPluginOps;
  copyText(nas->nodeName, sessGetString(sess, SESS_APP_NODE));
  piNasInitIn_t in{};
  fillInit(nas, &in);
  piNasInitOut_t initOut{};
  initOut.stVersion = 1;
  piTable* table = getPiGlobalTableHandle();
  unsigned short handle = 0;
  // Room for one handle is offered, so a single plug-in of this type is used even if the table
  // knows several.
  if (piGetPluginEntries(table, 0, PI_TYPE_NAS, &handle, 1) == 0) {
    TRLOG(TR_NAS, "new_NasObject: plugin could not be loaded. Plugin Library not found.\n");
    // A plain free is enough here and in the next failure, because the object owns nothing else
    // yet.
    dsFree(nas);
    out = RC_NAS_NO_PLUGIN;
    return nullptr;
  }
  int piRc = 0;
  nas->plugin = new_PiObj(table, handle, reinterpret_cast<piInitIn_t*>(&in),
                          reinterpret_cast<piInitOut_t*>(&initOut), &piRc);
  if (nas->plugin == nullptr) {
    TRLOG(TR_NAS, "new_NasObject: plugin could not be initialized rc %d\n", piRc);
    dsFree(nas);
    // A null object without a code must not look like success, so it is reported as out of memory.
    out = piRc != 0 ? piRc : RC_NO_MEMORY;
    return nullptr;
  }
  nas->srcFileSpec = fmNewFileSpec("", "", "");
  nas->destFileSpec = fmNewFileSpec("", "", "");
  if (nas->srcFileSpec == nullptr || nas->destFileSpec == nullptr) {
    // From here on the full deletion is needed, as the plug-in object and perhaps one of the
    // specifications must be released too.
    delete_NasObject(nas);
    out = RC_NO_MEMORY;
    return nullptr;
  }
  nas->tocValue = 2;
  // Plus infinity stands for "no point in time". A zero date would count as a real one in
  // isInfinite and widen each query's state to "any".
  dateSetPlusInfinite(&nas->pitDate);
  out = 0;
  return nas;
}

// Releases what the object owns and accepts null. It does not call the plug-in's close entry, so
// an opened object has to go through nasClose first.
void delete_NasObject(nasObject_t* nas) {
  if (nas == nullptr) return;
  // The hook runs first, while the fields it may want to read are still valid.
  if (nas->ops != nullptr && nas->ops->destroy != nullptr) nas->ops->destroy(nas);
  if (nas->exch != nullptr) {
    // The exchange block holds sign-on tokens and verifiers, so it is cleared before the memory
    // goes back. The session it points to is not freed here.
    wipe(nas->exch, sizeof *nas->exch);
    dsFree(nas->exch);
  }
  if (nas->plugin != nullptr) destroy_PiObj(nas->plugin);
  if (nas->srcFileSpec != nullptr) fmDeleteFileSpec(nas->srcFileSpec);
  if (nas->destFileSpec != nullptr) fmDeleteFileSpec(nas->destFileSpec);
  nasFreeImageList(nas);
  nasFreeFileList(nas);
  wipe(nas->adminPassword, sizeof nas->adminPassword);
  dsFree(nas);
}

void nasFreeFileList(nasObject_t* nas) {
  if (nas == nullptr) return;
  for (auto* e = static_cast<nasFileListEntry_t*>(nas->fileList); e != nullptr;) {
    // The successor is read before the entry is freed, since the link lies inside the entry.
    nasFileListEntry_t* next = e->next;
    dsFree(e);
    e = next;
  }
  nas->fileList = nullptr;
}

void nasFreeImageList(nasObject_t* nas) {
  if (nas == nullptr || nas->imageList == nullptr) return;
  // Each image is an allocation of its own, and the array of pointers is another. Pointer and
  // count are reset below, so a second call finds nothing to do.
  for (uint32_t i = 0; i < nas->imageCount; ++i) dsFree(nas->imageList[i]);
  dsFree(nas->imageList);
  nas->imageList = nullptr;
  nas->imageCount = 0;
}

// ---- Open and close ----

void nasBuildOptions(char** argv, char* out, unsigned size) {
  if (out == nullptr || size == 0) return;
  // The arguments {"prog", "backup", "-toc=yes", "-password=x", "-desc=a b"} give "-IGNOREFAIL=YES
  // -toc=yes -TAPEPROMPT=NO": the word without a dash, the password and the value with a blank are
  // left out.
  std::string s = "-IGNOREFAIL=YES ";
  // Starts at 1 to pass over the program name and stops at the null that ends the vector.
  for (int i = 1; argv != nullptr && argv[i] != nullptr; ++i) {
    const char* a = argv[i];
    const char* eq = strchr(a, '=');
    if (a[0] != '-' || eq == nullptr) continue;
    // Three letters compared without regard to case catch abbreviated spellings too. Any other
    // option beginning with them is also left out.
    if (StrniCmp(a + 1, "PAS", 3) == 0) {
      TRACE(TR_NAS, "nasOpen: a password argument stays out of the plug-in's options\n");
      continue;
    }
    // Options are separated by blanks in one string, so a value with a blank would be split into
    // two, and a quote could upset the division.
    if (strpbrk(eq + 1, " \"") != nullptr) {
      // Prints just the part before the equals sign, which keeps the value out of the trace.
      TRACE(TR_NAS, "nasOpen: argument %.*s left out: its value holds a blank or a quote\n",
            static_cast<int>(eq - a), a);
      continue;
    }
    s += " ";
    s += a;
  }
  s += " -TAPEPROMPT=NO";
  snprintf(out, size, "%s", s.c_str());
}

// The block belongs to the caller, whose earlier contents are discarded. After the call it can
// still be read, except for the two password fields, which come back cleared.
int nasOpenWith(nasObject_t* nas, piNasOpenIn_t* blk) {
  if (nas == nullptr || blk == nullptr) return RC_INVALID_PARM;
  memset(blk, 0, sizeof *blk);
  blk->stVersion = 1;
  copyText(blk->nodeName, nas->nodeName);
  // Without an administrator name both the name and the password stay empty in the block.
  if (nas->adminUser[0] != '\0') {
    copyText(blk->userName, nas->adminUser);
    copyText(blk->userPassword, nas->adminPassword);
  }
  copyText(blk->applType, NAS_APPL_TYPE);
  osSystemInfo_t* si = dsGetSystemInfo();
  nasBuildOptions(si != nullptr ? si->argv : nullptr, blk->options, sizeof blk->options);
  piNasHandleBlk_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_OPEN, blk, &out);
  // A failed open leaves the earlier handle in place.
  if (rc == 0) nas->handle = out.handle;
  // Done whatever the return code, so no password outlives the call in the caller's block.
  wipe(blk->password, sizeof blk->password);
  wipe(blk->userPassword, sizeof blk->userPassword);
  TRACE(TR_NAS, "nasOpen: rc %d handle %u\n", rc, nas->handle);
  return rc;
}

int nasOpen(nasObject_t* nas) {
  piNasOpenIn_t blk;
  return nasOpenWith(nas, &blk);
}

int nasClose(nasObject_t* nas) {
  if (nas == nullptr || nas->ops == nullptr || nas->ops->close == nullptr) return RC_NOT_SUPPORTED;
  return nas->ops->close(nas);
}

// ---- Queries ----

int nasBeginQuery(nasObject_t* nas) {
  if (nas == nullptr) return RC_INVALID_PARM;
  auto* q = static_cast<piNasBeginQueryIn_t*>(dsCalloc(1, sizeof(piNasBeginQueryIn_t)));
  if (q == nullptr) return RC_NO_MEMORY;
  // Objects that are inactive are included when the flag is set. A finite point in time also asks
  // for any state, because what was active then may be inactive today.
  uint8_t state = nas->inactive == 0 ? PI_NAS_STATE_ACTIVE : PI_NAS_STATE_ANY;
  if (!isInfinite(nas->pitDate)) state = PI_NAS_STATE_ANY;
  fillQuery(nas, q, state, true);
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_BEGIN_QUERY, q, &out);
  dsFree(q);
  TRACE(TR_NAS, "nasBeginQuery: type %u rc %d\n", nas->queryType, rc);
  return rc;
}

// Fetches one response of the query begun before. The callers read RC_PI_NAS_MORE as "a response
// was delivered, ask again" and RC_PI_NAS_END as the regular end.
int nasGetNextResp(nasObject_t* nas, piNasGetQueryRespOut* out) {
  if (nas == nullptr || out == nullptr) return RC_INVALID_PARM;
  piNasHandleBlk_t in{};
  in.stVersion = 1;
  in.handle = nas->handle;
  // The response block is requested in version 2, unlike the version 1 blocks of the other
  // entries.
  out->stVersion = 2;
  return call(nas, PI_NAS_GET_QUERY_RESP, &in, out);
}

int nasEndQuery(nasObject_t* nas) {
  if (nas == nullptr) return RC_INVALID_PARM;
  return callHandle(nas, PI_NAS_END_QUERY);
}

// The list is made with a freeing destructor, so deleting it also releases the elements appended
// to it.
LinkedList_t* nasNewList() { return new_LinkedList(StandardFreeDestructor, 0); }

int nasDeleteListItem(nasListData* item) {
  if (item != nullptr) dsFree(item);
  return 0;
}

int nasMakeNasList(nasObject_t* nas, LinkedList_t** list) {
  if (nas == nullptr || list == nullptr) return RC_INVALID_PARM;
  // A list passed in is extended; a null one is created. Either way it belongs to the caller, who
  // must delete it even when this function fails.
  if (*list == nullptr && (*list = nasNewList()) == nullptr) return RC_NO_MEMORY;
  int rc = nasBeginQuery(nas);
  if (rc != 0) return rc;
  piNasGetQueryRespOut resp;
  while ((rc = nasGetNextResp(nas, &resp)) == RC_PI_NAS_MORE) {
    auto* item = static_cast<nasListData*>(dsCalloc(1, sizeof(nasListData)));
    if (item == nullptr) continue;  // the element is lost, the listing goes on
    item->resp = resp;
    if ((*list)->llInsertAtBottom(*list, item) == nullptr) {
      TRACE(TR_NAS, "nasMakeNasList: an element could not be appended\n");
      dsFree(item);
    }
  }
  // The query is ended even if fetching stopped with an error, so that the plug-in is not left
  // with it open.
  const int endRc = nasEndQuery(nas);
  // After a regular end the code of the end entry counts; otherwise the fetch error is returned
  // and the end code is dropped.
  return rc == RC_PI_NAS_END ? endRc : rc;
}

int nasGetNasInfo(nasObject_t* nas) {
  if (nas == nullptr) return RC_INVALID_PARM;
  auto* q = static_cast<piNasBeginQueryIn_t*>(dsCalloc(1, sizeof(piNasBeginQueryIn_t)));
  if (q == nullptr) return RC_NO_MEMORY;
  // Differs from nasBeginQuery: here the flag asks for inactive objects alone, not for both
  // states. A finite point in time again widens the state to "any".
  uint8_t state = nas->inactive == 1 ? PI_NAS_STATE_INACTIVE : PI_NAS_STATE_ACTIVE;
  if (!isInfinite(nas->pitDate)) state = PI_NAS_STATE_ANY;
  fillQuery(nas, q, state, false);
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  int rc = call(nas, PI_NAS_BEGIN_QUERY, q, &out);
  dsFree(q);
  if (rc != 0) return rc;
  // Each response replaces the one before it, so curResp ends up with the last. If none arrives,
  // curResp keeps its old contents.
  piNasGetQueryRespOut resp;
  while ((rc = nasGetNextResp(nas, &resp)) == RC_PI_NAS_MORE) nas->curResp = resp;
  if (rc == RC_PI_NAS_END) return nasEndQuery(nas);
  return rc;
}

// Lists with the query type already set in the object, so callers set PI_NAS_QRY_FILESYSTEMS
// first. The name must match exactly, including case.
int nasIsFileSystemValid(nasObject_t* nas, const char* fsName, piNasGetQueryRespOut* out) {
  LinkedList_t* list = nullptr;
  int rc = nasMakeNasList(nas, &list);
  if (rc == 0) {
    // Assumed until a match is found, so an empty list also answers "unknown file system".
    rc = RC_NAS_UNKNOWN_FS;
    for (llNode_t* n = list->head; n != nullptr; n = n->next) {
      auto* item = static_cast<nasListData*>(n->data);
      // Filled before the comparison: after a match it holds the matching entry, without one the
      // last entry listed. Callers should read it on return code 0.
      if (out != nullptr) *out = item->resp;
      if (StrCmp(item->resp.fsName, orEmpty(fsName)) == 0) {
        rc = 0;
        break;
      }
    }
  }
  if (list != nullptr) delete_LinkedList(list);
  TRACE(TR_NAS, "nasIsFileSystemValid: %s rc %d\n", orEmpty(fsName), rc);
  return rc;
}

namespace {

// Runs a whole object life for a single listing: create, sign-on data, open, query, close, delete.
// The list stays with the caller, including on failure.
int listOnOwnObject(Sess_o* sess, LinkedList_t** list, uint32_t type, const char* optionName) {
  int rc = 0;
  nasObject_t* nas = new_NasObject(sess, &rc);
  if (nas == nullptr) return rc;
  const char* user = sessGetString(sess, SESS_USER_ID);
  if (user != nullptr && user[0] != '\0') {
    copyText(nas->adminUser, user);
    // The copy of the session's password lives in the object and is cleared when the object is
    // deleted.
    copyText(nas->adminPassword, sess->sessGetPasswordAddr(sess));
  }
  rc = nasOpen(nas);
  if (rc == 0) {
    nas->queryType = type;
    copyText(nas->queryString, optionName);
    rc = nasMakeNasList(nas, list);
    // The end entry may itself answer with the end code, which is a success for this caller.
    if (rc == RC_PI_NAS_END) rc = 0;
    // The result of the close is ignored, so the listing's code is what the caller sees.
    nasClose(nas);
  }
  delete_NasObject(nas);
  return rc;
}

}  // namespace

int nasGetOptionValue(Sess_o* sess, LinkedList_t** list, const char* optionName) {
  return listOnOwnObject(sess, list, PI_NAS_QRY_OPTIONS, optionName);
}

int nasGetAllLocal(Sess_o* sess, LinkedList_t** list) {
  return listOnOwnObject(sess, list, PI_NAS_QRY_FILESYSTEMS, "");
}

namespace {

// The text of an element a search or the iterator uses.
const char* elementText(void* data, nasListSearchEnum_t kind) {
  if (data == nullptr) return nullptr;
  auto* item = static_cast<nasListData*>(data);
  switch (kind) {
    case NAS_SEARCH_FSNAME: return item->resp.fsName;
    case NAS_SEARCH_OPTION: return item->resp.optionValue;
    // For the remaining kinds the element is itself the text, not a nasListData.
    default: return static_cast<const char*>(data);
  }
}

// Gives null when the list has no such node, which the callers treat as a missing element.
void* elementAt(LinkedList_t* list, unsigned i) {
  llNode_t* n = list->llGetItemAt(list, i);
  return n != nullptr ? list->llGetData(list, n) : nullptr;
}

}  // namespace

int SearchFSInList(LinkedList_t* list, const char* name, int ignoreCase, nasListSearchEnum_t kind) {
  if (list == nullptr || name == nullptr || name[0] == '\0') return 0;
  const unsigned count = list->llGetNumItems(list);
  for (unsigned i = 0; i < count; ++i) {
    const char* text = elementText(elementAt(list, i), kind);
    // A missing element ends the search as "not found" rather than being skipped.
    if (text == nullptr) return 0;
    if ((ignoreCase ? StriCmp(name, text) : StrCmp(name, text)) == 0) return 1;
  }
  return 0;
}

// With node "filer1", "/vol/a" comes back unchanged, "filer1/vol/a" gives "/vol/a" and
// "other/vol/a" gives null. The result points into value and lives as long as it does.
const char* getNasFSName(const char* value, const char* nasNode) {
  if (value == nullptr || nasNode == nullptr) return nullptr;
  if (value[0] == '/') return value;
  const size_t n = strlen(nasNode);
  // An empty node name would match every value.
  if (n == 0 || StrniCmp(value, nasNode, n) != 0) return nullptr;
  // A value with the node name but no slash has no file system part, so the answer is null.
  return strchr(value, '/');
}

namespace {

// Reads the list towards its head from it->remaining: 0 with the result,
// 121 when no element is left, -1 for a missing element.
int nextFromList(nasDomainIterator_t* it) {
  while (it->remaining > 0) {
    // The counter is both the number of unread elements and, once lowered, the index to read: a
    // list of three is read at 2, 1, 0.
    --it->remaining;
    void* data = elementAt(it->list, it->remaining);
    if (data == nullptr) return -1;
    const char* name = getNasFSName(elementText(data, it->kind), it->nasNode);
    // An element of another node is passed over, and the loop tries the next one.
    if (name == nullptr) continue;
    copyText(it->result, name);
    return 0;
  }
  return NAS_ITER_END;
}

int takeOperand(nasDomainIterator_t* it) {
  // An index past the end and a null operand both become an empty text, which is answered with
  // RC_NAS_EMPTY_OPERAND.
  const char* op = it->operands != nullptr && it->index < it->count ? it->operands[it->index] : "";
  copyText(it->result, orEmpty(op));
  return it->result[0] == '\0' ? RC_NAS_EMPTY_OPERAND : 0;
}

}  // namespace

// Sets the iterator up and delivers the first result in the same call. Node and file space names
// are copied, but the operands and the list are borrowed and must outlive the iterator.
int StartNasDomainIterator(nasDomainIterator_t* it, unsigned count, int clientType,
                           char** operands, const char* nasNode, const char* fileSpace,
                           LinkedList_t* list, nasListSearchEnum_t kind) {
  if (it == nullptr) return -1;
  const bool named = fileSpace != nullptr && fileSpace[0] != '\0';
  if (list == nullptr && count == 0 && !named) return -1;
  // Also sets the index to 0, so the first operand is the one taken below.
  memset(it, 0, sizeof *it);
  it->count = count;
  it->operands = operands;
  it->clientType = clientType;
  copyText(it->nasNode, nasNode);
  it->list = list;
  it->kind = kind;
  it->remaining = list != nullptr ? list->llGetNumItems(list) : 0;
  if (named) {
    copyText(it->fileSpace, fileSpace);
    // For these client types the given file space is the first result itself; for the others it
    // merely selects the operands as the source.
    if (clientType == ctDIWebClient || clientType == 12) {
      copyText(it->result, fileSpace);
      return 0;
    }
    return takeOperand(it);
  }
  if (list == nullptr) return -1;
  const int rc = nextFromList(it);
  // A list without a usable element is an error at the start, while GetNextNasDomain reports the
  // same state as a normal end.
  return rc == NAS_ITER_END ? -1 : rc;
}

int GetNextNasDomain(nasDomainIterator_t* it) {
  if (it == nullptr) return -1;
  if (it->count > 0 && it->clientType == ctCLBackup) {
    // Advances first, because the start already delivered operand 0. With two operands, the first
    // call gives operand 1 and the second the end code.
    ++it->index;
    if (it->index >= it->count) return NAS_ITER_END;
    return takeOperand(it);
  }
  if (it->list == nullptr) return NAS_ITER_END;
  return nextFromList(it);
}

// ---- Delete and table of contents ----

int nasDelete(nasObject_t* nas) {
  if (nas == nullptr) return RC_INVALID_PARM;
  auto* d = static_cast<piNasDeleteIn_t*>(dsCalloc(1, sizeof(piNasDeleteIn_t)));
  if (d == nullptr) return RC_NO_MEMORY;
  d->stVersion = 1;
  d->handle = nas->handle;
  // The file system is all that is taken from the source specification. What to delete is further
  // set by deleteType and repository, which the caller must fill beforehand.
  copyText(d->fsName, nas->srcFileSpec != nullptr ? nas->srcFileSpec->fs : "");
  d->deleteType = nas->deleteType;
  d->repository = nas->repository;
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_DELETE, d, &out);
  dsFree(d);
  TRACE(TR_NAS, "nasDelete: rc %d\n", rc);
  return rc;
}

int nasLoadToc(nasObject_t* nas, uint8_t action, LinkedList_t* list, uint32_t* tocSetToken,
               uint8_t* status, uint16_t* abortReasonCode, uint8_t* percentComplete,
               uint16_t* statusQryDelay, int value) {
  if (nas == nullptr) return RC_INVALID_PARM;
  piNasLoadTocIn_t in{};
  in.stVersion = 1;
  in.handle = nas->handle;
  in.action = action;
  in.list = list;
  // The token goes in and comes back through the same variable, so a caller that repeats the call
  // passes on the token of the previous answer.
  in.tocSetToken = tocSetToken != nullptr ? *tocSetToken : 0;
  in.value = value;
  piNasLoadTocOut_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_LOAD_TOC, &in, &out);
  // The outputs are written whatever the return code. If the plug-in does not fill the slot, they
  // become 0, the token included.
  if (status != nullptr) *status = out.status;
  if (abortReasonCode != nullptr) *abortReasonCode = out.abortReasonCode;
  if (percentComplete != nullptr) *percentComplete = out.percentComplete;
  if (statusQryDelay != nullptr) *statusQryDelay = out.statusQryDelay;
  if (tocSetToken != nullptr) *tocSetToken = out.tocSetToken;
  return rc;
}

// ---- The administrator relay ----

int nasSignOnAsAdmin(nasObject_t* nas) {
  // The relay functions work on the exchange block, which the caller must have attached to the
  // object before.
  if (nas == nullptr || nas->exch == nullptr) return RC_INVALID_PARM;
  auto* in = static_cast<piNasSignOnAsAdminIn_t*>(dsCalloc(1, sizeof(piNasSignOnAsAdminIn_t)));
  if (in == nullptr) return RC_NO_MEMORY;
  in->stVersion = 1;
  clientOptions* o = optionsOf(nas->sessP);
  // The node name is sent just with this password access setting; otherwise it stays empty in the
  // block.
  if (o != nullptr && o->opt.PASSWORDACCESS == 1) copyText(in->nodeName, nas->nodeName);
  if (nas->adminUser[0] != '\0') {
    copyText(in->userName, nas->adminUser);
    copyText(in->userPassword, nas->adminPassword);
  }
  copyText(in->applType, NAS_APPL_TYPE);
  osSystemInfo_t* si = dsGetSystemInfo();
  nasBuildOptions(si != nullptr ? si->argv : nullptr, in->options, sizeof in->options);
  piNasSignOnAsAdminOut_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_SIGNON_AS_ADMIN, in, &out);
  wipe(in->userPassword, sizeof in->userPassword);
  dsFree(in);
  // Code 52 also brings a valid authority and handle. It is still returned, so the caller can tell
  // it from 0.
  if (rc == 0 || rc == 52) {
    if (nas->exch->exchSess != nullptr)
      sessSetUint16(nas->exch->exchSess, SESS_USER_AUTHORITY, out.authority);
    // The authority goes to the object's own session as well as to the exchange session, so both
    // agree about it.
    sessSetUint16(nas->sessP, SESS_USER_AUTHORITY, out.authority);
    nas->handle = out.handle;
  }
  return rc;
}

namespace {

// Expects a zero-filled block: with a single token the second token and its length are not written
// and have to read as empty.
void fillAuthIn(nasObject_t* nas, piNasAuthExIn_t* in) {
  nasSignOnExch_t* x = nas->exch;
  in->stVersion = 1;
  in->handle = nas->handle;
  memcpy(in->token1, x->token1, sizeof in->token1);
  in->token1Len = x->token1Len;
  if (x->singleToken == 0) {
    memcpy(in->token2, x->token2, sizeof in->token2);
    in->token2Len = x->token2Len;
  }
  in->singleToken = x->singleToken;
}

}  // namespace

int nasSignOnAuthEx(nasObject_t* nas) {
  if (nas == nullptr || nas->exch == nullptr) return RC_INVALID_PARM;
  piNasAuthExIn_t in{};
  fillAuthIn(nas, &in);
  piNasAuthExOut_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_SIGNON_AUTH_EX, &in, &out);
  if (rc == 0) {
    nasSignOnExch_t* x = nas->exch;
    // The answer tokens are taken over on success alone, so a failed step leaves the previous ones
    // in the exchange block.
    memcpy(x->rtoken1, out.token1, sizeof x->rtoken1);
    x->rtoken1Len = out.token1Len;
    if (x->singleToken == 0) {
      memcpy(x->rtoken2, out.token2, sizeof x->rtoken2);
      x->rtoken2Len = out.token2Len;
    }
  }
  // The block holds copies of the tokens on the stack, which are cleared before returning.
  wipe(&in, sizeof in);
  return rc;
}

int nasSoAuthResult(nasObject_t* nas) {
  if (nas == nullptr || nas->exch == nullptr) return RC_INVALID_PARM;
  piNasAuthExIn_t in{};
  fillAuthIn(nas, &in);
  piNasAuthResultOut_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_SO_AUTH_RESULT, &in, &out);
  nasSignOnExch_t* x = nas->exch;
  // Unlike the tokens above, the results are stored without looking at the return code; they are 0
  // when the plug-in does not fill the slot.
  x->result1 = out.result1;
  x->result2 = out.result2;
  x->date1 = out.date1;
  if (x->singleToken == 0) x->date2 = out.date2;
  wipe(&in, sizeof in);
  return rc;
}

int nasBeginVerifierUpdate(nasObject_t* nas) {
  if (nas == nullptr || nas->exch == nullptr) return RC_INVALID_PARM;
  piNasBeginVerUpdIn_t in{};
  in.stVersion = 1;
  in.handle = nas->handle;
  // Without an exchange session the state is sent as 0.
  in.authState = nas->exch->exchSess != nullptr ? sessGetUint8(nas->exch->exchSess, SESS_AUTH_STATE)
                                                : 0;
  copyText(in.adminName, nas->adminUser);
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  return call(nas, PI_NAS_BEGIN_VERIFIER_UPDATE, &in, &out);
}

int nasVerifierUpdate(nasObject_t* nas) {
  if (nas == nullptr || nas->exch == nullptr) return RC_INVALID_PARM;
  piNasVerUpdIn_t in{};
  in.stVersion = 1;
  in.handle = nas->handle;
  // Both verifiers are sent as full arrays with their lengths beside them. The stack copy is
  // cleared after the call.
  memcpy(in.verifier1, nas->exch->verifier1, sizeof in.verifier1);
  in.verifier1Len = nas->exch->verifier1Len;
  memcpy(in.verifier2, nas->exch->verifier2, sizeof in.verifier2);
  in.verifier2Len = nas->exch->verifier2Len;
  piNasVersionBlk_t out{};
  out.stVersion = 1;
  const int rc = call(nas, PI_NAS_VERIFIER_UPDATE, &in, &out);
  wipe(&in, sizeof in);
  return rc;
}

// ---- Backup and restore ----

void nasSetCallback(nasObject_t* nas, nasBackCallback_t cb) {
  if (nas != nullptr) nas->backCallback = cb;
}

void nasSetCBData(nasObject_t* nas, void* data) {
  if (nas != nullptr) nas->backCbData = data;
}

// The record stays the caller's and must outlive the restore, which writes names and process
// details into it before reporting.
int nasSetRCallback(nasObject_t* nas, rmCallback_t callback, void* userData, rCallBackData* rec) {
  if (nas == nullptr) return RC_NOT_SUPPORTED;
  nas->callback = callback;
  nas->cbUserData = userData;
  nas->cbDataP = rec;
  return 0;
}

int nasSelective(nasObject_t* nas) {
  if (nas == nullptr || nas->srcFileSpec == nullptr) return RC_INVALID_PARM;
  const char* fs = orEmpty(nas->srcFileSpec->fs);
  // The check below lists by the object's query type, so this overwrites whatever type the caller
  // had set.
  nas->queryType = PI_NAS_QRY_FILESYSTEMS;
  piNasGetQueryRespOut fsInfo{};
  // Any failure of the listing, not just a missing name, ends as "unknown file system". A success
  // also supplies the type, occupancy and capacity sent below.
  if (nasIsFileSystemValid(nas, fs, &fsInfo) != 0) {
    failBackup(nas, RC_NAS_UNKNOWN_FS);
    return RC_NAS_UNKNOWN_FS;
  }
  auto* in = static_cast<piNasSendIn_t*>(dsCalloc(1, sizeof(piNasSendIn_t)));
  auto* out = static_cast<piNasSendOut_t*>(dsCalloc(1, sizeof(piNasSendOut_t)));
  if (in == nullptr || out == nullptr) {
    dsFree(in);
    dsFree(out);
    failBackup(nas, RC_NO_MEMORY);
    return RC_NO_MEMORY;
  }
  in->stVersion = 1;
  in->handle = nas->handle;
  copyText(in->fsName, fs);
  copyText(in->hlName, NAS_IMAGE_HL);
  copyText(in->llName, NAS_IMAGE_LL);
  copyText(in->fsType, fsInfo.fsType);
  // Operation type 1 asks for a full image; any other value, or no specification at all, gives a
  // differential one.
  const bool full = nas->bkupSpec != nullptr && nas->bkupSpec->nasOpType == 1;
  in->operation = full ? PI_NAS_OP_FULL : PI_NAS_OP_DIFFERENTIAL;
  in->occupancyHi = fsInfo.occupancyHi;
  in->occupancyLo = fsInfo.occupancyLo;
  in->capacityHi = fsInfo.capacityHi;
  in->capacityLo = fsInfo.capacityLo;
  copyText(in->nodeName, nas->nodeName);
  in->toc = nas->tocValue;
  in->tocGiven = nas->tocGiven;
  out->stVersion = 1;
  // No callback is handed to the send entry, so NasCallback is not involved in a backup started
  // here.
  int rc = callWithHook(nas, PI_NAS_SEND, in, out, nullptr);
  dsFree(in);
  if (rc != 0) {
    TRACE(TR_NAS, "nasSelective: send of %s rc %d\n", fs, rc);
    dsFree(out);
    failBackup(nas, rc);
    return rc;
  }
  // Kept in the object because the answer block is freed before monitoring, which needs the
  // handle.
  memcpy(nas->remoteHandle, out->handle, sizeof nas->remoteHandle);
  TxnRemoteOpRec op{};
  op.opNumber = out->processId;
  op.opStart = toNf(out->startTime);
  op.opKind = out->moverType;
  op.opState = out->operationType;
  memcpy(op.opIdBlock, out->handle, sizeof op.opIdBlock);
  // The record borrows its texts from the answer block, so that block must stay allocated until
  // the report below has returned. A callback that wants the texts later has to copy them.
  op.srcFsName = out->fsName;
  op.srcHlName = out->hlName;
  op.srcLlName = out->llName;
  char empty[1] = "";
  // A backup has no destination names, so they point to an empty text instead of null.
  op.dstFsName = op.dstHlName = op.dstLlName = empty;
  op.opBytes = join(out->totalHi, out->totalLo);
  op.opText1 = out->nodeName;
  op.opText2 = out->adminName;
  op.opFlag1 = out->status1;
  op.opFlag2 = out->status2;
  op.opFlags = out->status3;
  reportBackup(nas, kBackRemoteOp, reinterpret_cast<TxnBlock*>(&op));
  const uint8_t mover = out->moverType;
  dsFree(out);
  // Here 0 means that the process was started, not that it has finished.
  if (!commandLineClient(nas->sessP) || nas->monitor == 0) return 0;
  reportBackup(nas, kBackStart, nas->txnItem);
  if (nas->bkupSpec == nullptr) return 0;
  // The monitor gets the process through the specification: its handle and the kind of mover.
  memcpy(nas->bkupSpec->specBlock, nas->remoteHandle, PI_NAS_HANDLE_LEN);
  nas->bkupSpec->specByte = mover;
  monProcSpec_t mon{};
  mon.sess = nas->sessP;
  mon.cbData = nas->backCbData;
  mon.restRec = nas->cbDataP;
  mon.backCallback = nas->backCallback;
  mon.restCallback = nullptr;
  mon.procRec = nas->bkupSpec;
  mon.txnItem = nas->txnItem;
  rc = monitorProcess(&mon);
  TRACE(TR_NAS, "nasSelective: %s monitored, rc %d\n", fs, rc);
  return rc;
}

int nasRestorePick(nasObject_t* nas) {
  if (nas == nullptr || nas->ops == nullptr || nas->ops->restorePick == nullptr)
    return RC_NOT_SUPPORTED;
  return nas->ops->restorePick(nas);
}

namespace {

int plugRestorePick(nasObject_t* nas) {
  // The caller must have put the chosen image into curResp. This is a reference, not a copy.
  const piNasGetQueryRespOut& img = nas->curResp;
  auto* in = static_cast<piNasGetIn_t*>(dsCalloc(1, sizeof(piNasGetIn_t)));
  auto* out = static_cast<piNasGetOut_t*>(dsCalloc(1, sizeof(piNasGetOut_t)));
  if (in == nullptr || out == nullptr) {
    dsFree(in);
    dsFree(out);
    reportRestore(nas, kRestFailed, RC_NO_MEMORY, 0);
    return RC_NO_MEMORY;
  }
  const uint64_t size = join(img.sizeEstHi, img.sizeEstLo);
  in->stVersion = 1;
  in->handle = nas->handle;
  copyText(in->srcFsName, img.fsName);
  in->objIdHi = img.objIdHi;
  in->objIdLo = img.objIdLo;
  // The length is limited to the array's size, so a larger reported length cannot lead a reader
  // past the end.
  in->objInfoLen = img.objInfoLen <= PI_NAS_OBJINFO_LEN ? img.objInfoLen : PI_NAS_OBJINFO_LEN;
  memcpy(in->objInfo, img.objInfo, sizeof in->objInfo);
  in->sizeEstHi = img.sizeEstHi;
  in->sizeEstLo = img.sizeEstLo;
  copyText(in->nodeName, nas->nodeName);
  in->cbData = nas->cbUserData;
  in->one = 1;
  in->one16 = 1;
  // NasCallback finds its object through the nasObj field of its own block.
  in->nasObj = nas;
  in->bufferSize = kGetBufferSize;
  in->fileList = nas->fileList;
  // Without a destination the image goes back to the file system it came from.
  const char* dest = nas->destFileSpec != nullptr && nas->destFileSpec->fs != nullptr &&
                             nas->destFileSpec->fs[0] != '\0'
                         ? nas->destFileSpec->fs
                         : img.fsName;
  copyText(in->destFsName, dest);

  nas->queryType = PI_NAS_QRY_FILESYSTEMS;
  piNasGetQueryRespOut destInfo{};
  // img refers to curResp and is read again after the listing, so the contents are saved and put
  // back around it.
  const piNasGetQueryRespOut keep = nas->curResp;
  int rc = nasIsFileSystemValid(nas, in->destFsName, &destInfo);
  nas->curResp = keep;
  if (rc != 0) {
    if (rCallBackData* rec = nas->cbDataP) {
      dsFree(rec->fs);
      // The record owns its names, so the old one is freed and replaced by a copy; the failure
      // report then names the destination.
      rec->fs = StrDup(dest);
    }
    // The callback receives the code of the check itself, while the caller gets RC_NAS_UNKNOWN_FS.
    reportRestore(nas, kRestFailed, rc, 0);
    dsFree(in);
    dsFree(out);
    return RC_NAS_UNKNOWN_FS;
  }
  // Compares total capacity, not free space, with the image's estimated size. A 10 GiB destination
  // refuses a 12 GiB image, and an equal size passes.
  if (join(destInfo.capacityHi, destInfo.capacityLo) < size) {
    TRACE(TR_NAS, "nasRestorePick: %s holds %llu bytes, the image %llu\n", dest,
          static_cast<unsigned long long>(join(destInfo.capacityHi, destInfo.capacityLo)),
          static_cast<unsigned long long>(size));
    reportRestore(nas, kRestFailed, RC_NAS_DEST_TOO_SMALL, 0);
    dsFree(in);
    dsFree(out);
    return RC_NAS_DEST_TOO_SMALL;
  }
  out->stVersion = 1;
  rc = callWithHook(nas, PI_NAS_GET, in, out, NasCallback);
  // dest remains usable after this: it points into the destination specification or curResp, not
  // into the block.
  dsFree(in);
  if (rc != 0) {
    reportRestore(nas, kRestFailed, rc, 0);
    dsFree(out);
    return rc;
  }
  memcpy(nas->remoteHandle, out->handle, sizeof nas->remoteHandle);
  const uint8_t mover = out->moverType;
  if (rCallBackData* rec = nas->cbDataP) {
    // The report names the image's file system and the one it goes to.
    if (rec->srcFs == nullptr) rec->srcFs = StrDup(img.fsName);
    dsFree(rec->fs);
    rec->fs = StrDup(dest);
    rcbRemoteOp& op = rec->remoteOp;
    op.opNumber = out->processId;
    // Points to the object's own copy of the handle, which outlives the answer block.
    op.opIdBlock = nas->remoteHandle;
    op.opKind = out->moverType;
    op.opState = out->operationType;
    op.opStart = toNf(out->startTime);
    op.opBytes = join(out->totalHi, out->totalLo);
    // The texts are duplicated because the answer block is freed before the report goes out.
    op.opText1 = StrDup(out->nodeName);
    op.opText2 = StrDup(out->adminName);
    op.opFlag1 = out->status1;
    op.opFlag2 = out->status2;
    op.opFlags = out->status3;
  }
  dsFree(out);
  reportRestore(nas, kRestRemoteOp, 0, 0);
  if (rCallBackData* rec = nas->cbDataP) {
    dsFree(rec->remoteOp.opText1);
    dsFree(rec->remoteOp.opText2);
    // Cleared so that the record keeps no pointers to freed texts. The callback must copy them if
    // it needs them longer.
    rec->remoteOp.opText1 = rec->remoteOp.opText2 = nullptr;
  }
  if (!commandLineClient(nas->sessP) || nas->monitor == 0) return 0;
  reportRestore(nas, kRestStart, 0, 0);
  reportRestore(nas, kRestRestoring, 0, 0);
  // A restore has no backup specification, so a temporary one carries the handle and mover to the
  // monitor.
  auto* proc = static_cast<funcSpecInfo_t*>(dsCalloc(1, sizeof(funcSpecInfo_t)));
  if (proc == nullptr) return RC_NO_MEMORY;
  // Borrowed from the object; freeing the temporary block leaves the specification itself alone.
  proc->fileSpec = nas->srcFileSpec;
  memcpy(proc->specBlock, nas->remoteHandle, PI_NAS_HANDLE_LEN);
  proc->specByte = mover;
  monProcSpec_t mon{};
  mon.sess = nas->sessP;
  mon.cbData = nas->cbUserData;
  mon.restRec = nas->cbDataP;
  mon.backCallback = nullptr;
  mon.restCallback = nas->callback;
  mon.procRec = proc;
  // Without a restore callback there is nobody to report to, so monitoring is skipped and the
  // result is 0.
  rc = mon.restCallback != nullptr ? monitorProcess(&mon) : 0;
  dsFree(proc);
  return rc;
}

}  // namespace

extern "C" void NasCallback(piNasCallBackIn* in, piNasCallBackOut* out) {
  if (in == nullptr || out == nullptr) return;
  nasObject_t* nas = in->nasObj;
  // Set before the object is looked at, so a call without an object lets the plug-in go on.
  out->abort = 0;
  if (nas == nullptr) return;
  const uint64_t done = join(in->bytesDoneHi, in->bytesDoneLo);
  const uint64_t count = join(in->byteCountHi, in->byteCountLo);
  int rc = 0;
  // Operation 0 is a backup, anything else a restore.
  if (in->operation == 0) {
    if (in->cbType == 3) {
      // The size is put into the item before the start report, so the callback finds it there.
      if (nas->txnItem != nullptr) nas->txnItem->attr.size = count;
      rc = reportBackup(nas, kBackStart, nas->txnItem);
    } else {
      TxnTimerRec t{};
      t.timerKind = TXN_TIMER_DATA;
      t.bytes = done;
      t.elapsedUsec = 3.0;
      t.currentObject = 1;
      rc = reportBackup(nas, kBackTimer, reinterpret_cast<TxnBlock*>(&t));
    }
  } else if (in->cbType == 1) {
    // The name of the finished object replaces the record's ll before the report that refers to
    // it.
    if (rCallBackData* rec = nas->cbDataP; rec != nullptr && in->objName != nullptr) {
      dsFree(rec->ll);
      rec->ll = StrDup(in->objName);
    }
    rc = reportRestore(nas, kRestRestored, 0, count);
  } else if (in->cbType == 0) {
    rc = reportRestore(nas, kRestWakeup, 0, done);
  }
  // 0 and RC_CONTINUE let the transfer go on; any other answer of the status callback stops it.
  // Restore reports of other types leave rc at 0 and so go on too.
  if (rc != 0 && rc != RC_CONTINUE) out->abort = 1;
}

// ---- The backup consumer's calls ----

namespace {

// The other two names are ignored, since nasSelective uses its fixed image names.
int pipeSetFileSpec(void* obj, const char* fsName, const char*, const char*) {
  auto* nas = static_cast<nasObject_t*>(obj);
  if (nas->srcFileSpec == nullptr) {
    nas->srcFileSpec = fmNewFileSpec(fsName, "", "");
    return nas->srcFileSpec != nullptr ? 0 : RC_NO_MEMORY;
  }
  return fmSetFileSpace(nas->srcFileSpec, fsName);
}

void pipeSetCallbacks(void* obj, txnStatusCallback_t cb, void* data) {
  auto* nas = static_cast<nasObject_t*>(obj);
  nasSetCallback(nas, cb);
  nasSetCBData(nas, data);
}

int pipeSelective(void* obj, TxnBlock* first, funcSpecInfo_t* info) {
  auto* nas = static_cast<nasObject_t*>(obj);
  // Both are set before the backup starts, because the failure report and the monitoring read them
  // from the object.
  nas->txnItem = first;
  nas->bkupSpec = info;
  return nasSelective(nas);
}

void pipeClose(void* obj) {
  auto* nas = static_cast<nasObject_t*>(obj);
  // The close needs the handle and the plug-in, so it comes before the deletion. Afterwards the
  // consumer's pointer is no longer valid.
  nasClose(nas);
  delete_NasObject(nas);
}

int pipeMonitor(Sess_o* sess, TxnBlock* first, funcSpecInfo_t* info, txnStatusCallback_t cb,
                void* data) {
  // Zero-filled, so the restore record and restore callback stay null and the monitor reports to
  // the backup side.
  monProcSpec_t mon{};
  mon.sess = sess;
  mon.cbData = data;
  mon.backCallback = cb;
  mon.procRec = info;
  mon.txnItem = first;
  return monitorProcess(&mon);
}

}  // namespace

void nasInstallPipelineCalls() {
  // Starts from a copy of the current table, so calls installed by other subsystems survive when
  // the changed table is set.
  txnSubsysCalls_t calls = *txnGetSubsysCalls();
  calls.nasSetFileSpec = pipeSetFileSpec;
  calls.nasSetCallbacks = pipeSetCallbacks;
  calls.nasSelective = pipeSelective;
  calls.nasClose = pipeClose;
  calls.monitorProcess = pipeMonitor;
  txnSetSubsysCalls(&calls);
}
