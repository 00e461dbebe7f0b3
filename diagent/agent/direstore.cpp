/*
 * Runs a browser's list of restore, delete or retention requests. Each restore verb reaches
 * diRestore, which decodes it into a RestoreSpec_t, sets it up by kind, checks its names and
 * destination and queues it; the request marked finished then runs the controller and sends the
 * one diEndTxn. Between verbs the PrivDiRestData_t behind *dataP holds the pool, controller,
 * status output, file-space table and specs, and diCleanUpRestObjects frees them together. A
 * request that fails has the rest of the list drained before the answer. RestartRestore drives the
 * same objects for one saved entry and leaves the answer to its caller.
 */
#include "diagent/agent/direstore.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/objects/nasobj.h"
#include "common/ba/restore/restartlist.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/attribdep.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"
#include "common/ut/nfdate.h"
#include "common/ut/piimgblk.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentaccept.h"
#include "diagent/agent/diapprest.h"
#include "diagent/agent/dibstatus.h"
#include "diagent/agent/dinasrest.h"
#include "diagent/agent/distate.h"
#include "diagent/common/diinit.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "direstore.cpp";

// One request of the operation, kept so that its names are freed with it.
struct diRestSpecLink_t {
  RestoreSpec_t* spec;
  // Newest first: each request is pushed at the head, so a null next at ctx->specs means only one
  // request has arrived.
  diRestSpecLink_t* next;
};

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned kRestoreVerb = 0x11900;
constexpr unsigned char kExtendedType = 8;
constexpr int kFollowYes = 1, kFollowNo = 2;
constexpr unsigned char kStatusDetailAttr = 51;
constexpr cliFuncState_t kFuncStateRestore = 5;
constexpr uint32_t kObjSetBackupSet = 7;
constexpr uint32_t kRvqObjBackupSet = 8;
constexpr int kReplaceAll = 4;
constexpr uint8_t kVolumeFile = 1;
char kNoSetName[] = "";

// The restore kinds of restoreType that need a case of their own.
enum : uint8_t {
  kKindRestore = 1,
  kKindNoQuery = 2,
  kKindRetrieve = 3,
  kKindAllSysObj = 4,
  kKindSysObjDest = 5,
  kKindArchDelete = 6,
  kKindImage = 7,
  kKindBackupSet = 9,
  kKindSysObjTranslated = 10,
  kKindNasImage = 20,
  kKindNasToc = 22,
  kKindAppObjId = 23,
  kKindDefaults = 24,
  kKindMvx1 = 26,
  kKindMvx2 = 27,
  kKindBackDelete = 28,
  kKindImageDelete = 30,
  kKindRetention = 31,
  kKindVss = 32,
};

// The kinds without a case of their own in setUpKind that still restore a system object. Kinds 4
// and 5 are absent because setUpKind handles them before its default branch asks here.
bool isSysObjKind(uint8_t k) {
  switch (k) {
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 18:
    case 19:
    case 21: return true;
    default: return false;
  }
}

bool empty(const char* s) { return s == nullptr || s[0] == '\0'; }

Thread_o* threadManager() {
  return GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR)) : nullptr;
}

void registerContext(void* ctx) {
  if (Thread_o* thrd = threadManager(); thrd != nullptr && thrd->setTSD != nullptr)
    thrd->setTSD(thrd, ctx, DI_KEY_REST_OBJ);
}

clientOptions* optionsOf(Sess_o* s) {
  clientOptions* o = s != nullptr && s->sessGetOptions != nullptr ? s->sessGetOptions(s) : nullptr;
  return o != nullptr ? o : optionsP;
}

bool followSymbolic(Sess_o* s) {
  clientOptions* o = optionsOf(s);
  return o != nullptr && o->opt.FOLLOWSYMBOLIC == kFollowYes;
}

// CheckSession of the server session, else of the connection's
// virtual-server session, under the server session's lock.
int checkEither(Sess_o* server, sessLoadPolicy_t policy) {
  // One hold of the lock covers both checks. policy applies to the server session alone, and when
  // that check fails the virtual-server session's code, if there is such a session, replaces its
  // result.
  sessLock(server, GETLOCK);
  int rc = CheckSession(server, policy);
  if (rc != RC_OK) {
    Sess_o* vs = diGetVSSession(server);
    rc = vs != nullptr ? CheckSession(vs, SESS_CHECK_ONLY) : rc;
  }
  sessLock(server, FREELOCK);
  return rc;
}

// The virtual-server session of a local backup-set request, checked: the
// connection's own, else one made for the operation and kept with its
// context. A browser may restore from a set it never listed on this
// connection, so the session may not be signed on yet: the file-space table
// and the engine read the set through it.
int takeVirtualServer(Sess_o* server, PrivDiRestData_t* ctx, Sess_o** out) {
  Sess_o* vs = diGetVSSession(nullptr);
  if (vs == nullptr) {
    // Kept in the context, so later requests of the same list reuse this session instead of making
    // one each; diCleanUpRestObjects deletes it.
    if (ctx->ownVSSess == nullptr) ctx->ownVSSess = diGetVSSession(server);
    vs = ctx->ownVSSess;
  }
  if (vs == nullptr) return RC_NO_MEMORY;
  sessLock(vs, GETLOCK);
  const int rc = CheckSession(vs, SESS_CHECK_ONLY);
  sessLock(vs, FREELOCK);
  if (rc == RC_OK) *out = vs;
  return rc;
}

// Zeroed because the code relies on null pointers and zero counts in these blocks. Nothing from
// here is freed singly: the memory goes when the pool is destroyed.
void* poolZeroed(int pool, size_t size) {
  void* p = mpAlloc(pool, static_cast<unsigned>(size));
  if (p != nullptr) memset(p, 0, size);
  return p;
}

// Byte 2 is the code itself unless it holds 8, which means that a four-byte code stands at offset
// 4; the restore verb 0x11900 does not fit in one byte and comes that way.
unsigned verbCode(const unsigned char* v) {
  return v[2] == kExtendedType ? GetFour(v + 4) : v[2];
}

// diEndTxn, then the flushes that end every exchange.
void answer(Sess_o* sess, Sess_o* browser, int rc, int rebootMsg) {
  // The reason field has two uses: on success it carries the reboot message, on failure the code
  // cut to 16 bits, so 0x10071 would go out as 0x71.
  if (rc == RC_OK)
    dicuSendEndTxnResp(browser, kVoteCommit, rebootMsg);
  else
    dicuSendEndTxnResp(browser, kVoteAbort, rc & 0xFFFF);
  if (browser->sessFlushVerb != nullptr) browser->sessFlushVerb(browser);
  if (sess != nullptr && sess->sessFlushEvent != nullptr) sess->sessFlushEvent(sess);
}

// The image information of an image request, from the context's latest request.
int fillImageInfo(RestoreSpec_t* spec, PrivDiRestData_t* ctx, const ServerAttrib* sa) {
  auto* img = static_cast<piImgGetQueryRespOut*>(poolZeroed(ctx->pool, sizeof(piImgGetQueryRespOut)));
  if (img == nullptr) return RC_NO_MEMORY;
  img->stVersion = 1;
  snprintf(img->fsName, sizeof img->fsName, "%s", ctx->hl);
  // The length is capped before the copy: 300 bytes of object information become 255.
  img->objInfoLen = std::min<uint16_t>(ctx->objInfoLen, 255);
  memcpy(img->objInfo, ctx->objInfo, img->objInfoLen);
  // 64-bit values are stored as two halves: object id 0x500000007 gives hi 5 and lo 7. The size
  // estimate splits the same way.
  img->objId.hi = static_cast<uint32_t>(sa->objId >> 32);
  img->objId.lo = static_cast<uint32_t>(sa->objId);
  img->sizeEstimate.hi = static_cast<uint32_t>(ctx->imageSize >> 32);
  img->sizeEstimate.lo = static_cast<uint32_t>(ctx->imageSize);
  // The year is two big-endian bytes: 0x07 and 0xE8 give 2024.
  img->insDate.year = static_cast<uint16_t>(spec->fromDate.year[0] << 8 | spec->fromDate.year[1]);
  img->insDate.month = spec->fromDate.mon;
  img->insDate.day = spec->fromDate.day;
  img->insDate.hour = spec->fromDate.hour;
  img->insDate.minute = spec->fromDate.min;
  img->insDate.second = spec->fromDate.sec;
  spec->imageInfoP = img;
  // An image is named by its file space alone. The request brings that name in hl, so it moves to
  // the file-space field, and path and file name are emptied.
  if (spec->srcFileSpec != nullptr) {
    fmSetFileSpace(spec->srcFileSpec, ctx->hl);
    fmSetPathName(spec->srcFileSpec, "");
    fmSetFileName(spec->srcFileSpec, "");
  }
  return RC_OK;
}

}  // namespace

Sess_o* cgGetCurrentSession(Sess_o* preferred, Sess_o* fallback) {
  return preferred != nullptr ? preferred : fallback;
}

// Gives a complete block or null: a failed timer frees the block again, so callers never hold one
// without a timer. The detail level stays 0 when there is no browser session to ask.
diRestCallBackData_t* cgCreateRCBData(Sess_o* serverSess, Sess_o* browserSess) {
  auto* d = static_cast<diRestCallBackData_t*>(dsMalloc(sizeof(diRestCallBackData_t)));
  if (d == nullptr) return nullptr;
  memset(d, 0, sizeof *d);
  d->serverSess = serverSess;
  d->browserSess = browserSess;
  if (browserSess != nullptr && browserSess->sessGetUint8 != nullptr)
    d->detailLevel = browserSess->sessGetUint8(browserSess, kStatusDetailAttr);
  timeval now{};
  gettimeofday(&now, nullptr);
  d->createdSec = now.tv_sec;
  d->createdUsec = now.tv_usec;
  d->timer = dsCreateTimer();
  if (d->timer == nullptr) {
    dsFree(d);
    return nullptr;
  }
  return d;
}

void cgDestroyRCBData(diRestCallBackData_t* data) {
  if (data == nullptr) return;
  dsDestroyTimer(data->timer);
  dsFree(data);
}

// Takes apart a context at whatever stage its construction stopped, since members not yet made are
// still null. The context itself lies in its own pool, so destroying the pool is the last step and
// ctx is invalid afterwards; callers must drop their pointer.
void diCleanUpRestObjects(void* p) {
  auto* ctx = static_cast<PrivDiRestData_t*>(p);
  if (ctx == nullptr) return;
  registerContext(nullptr);
  cgDestroyRCBData(ctx->callBackData);
  ctx->callBackData = nullptr;
  // The controller first: its destructor ends the threads that may still
  // hold the queued requests and the table.
  delete ctx->controller;
  ctx->controller = nullptr;
  delete ctx->statusOutput;
  ctx->statusOutput = nullptr;
  // No thread of the operation is left to use it.
  if (ctx->ownVSSess != nullptr) delete_SessionObject(ctx->ownVSSess);
  ctx->ownVSSess = nullptr;
  diZelDrop(ctx);
  diMvxFree(ctx);
  diVssFree(ctx);
  if (ctx->fsTable != nullptr) delete_CorrSTable(ctx->fsTable);
  ctx->fsTable = nullptr;
  // The links lie in the pool, so this walk must run while the pool still exists.
  // rmDestroyRestSpec comes before the delete because it needs the specification it empties.
  for (diRestSpecLink_t* l = ctx->specs; l != nullptr; l = l->next) {
    rmDestroyRestSpec(l->spec);
    delete_RestoreSpec(l->spec);
  }
  ctx->specs = nullptr;
  rvqpDestroy(ctx->pool, trSrcFile, __LINE__);
}

// Makes the operation's context on the first request and returns the same one on later requests,
// without checking the session again. ctxP is only read; the caller stores the result. Null covers
// a failed session check as well as a failed allocation.
PrivDiRestData_t* Initialize(Sess_o* serverSess, Sess_o* browserSess, PrivDiRestData_t** ctxP,
                             DccRestoreController** controller, DdiBStatusOutput** statusOutput,
                             int* stopFlag, int mode) {
  if (ctxP != nullptr && *ctxP != nullptr) {
    if (controller != nullptr) *controller = (*ctxP)->controller;
    if (statusOutput != nullptr) *statusOutput = (*ctxP)->statusOutput;
    return *ctxP;
  }
  if (checkEither(serverSess, SESS_CHECK_ONLY) != RC_OK) return nullptr;
  const int pool = rvqpCreate(0, trSrcFile, __LINE__);
  if (pool == -1) return nullptr;
  auto* ctx = static_cast<PrivDiRestData_t*>(poolZeroed(pool, sizeof(PrivDiRestData_t)));
  if (ctx == nullptr) {
    rvqpDestroy(pool, trSrcFile, __LINE__);
    return nullptr;
  }
  registerContext(ctx);
  ctx->pool = pool;
  // Each step runs only if the ones before it succeeded, and the first failure leaves the later
  // members null for diCleanUpRestObjects. fsTable must exist before init, which hands it to the
  // controller.
  bool made = (ctx->callBackData = cgCreateRCBData(serverSess, browserSess)) != nullptr;
  made = made && (ctx->fsTable = new_CorrSTable(sessGetString(serverSess, SESS_NODE_NAME), nullptr,
                                                0, 0, nullptr, 0)) != nullptr;
  made = made && (ctx->statusOutput = new (std::nothrow)
                      DdiBStatusOutput(serverSess, browserSess)) != nullptr;
  made = made && (ctx->controller = new (std::nothrow) DccRestoreController()) != nullptr;
  // Without a caller's flag the controller watches the one in the context, which outlives it
  // because the pool is destroyed after the controller.
  int* finished = stopFlag != nullptr ? stopFlag : &ctx->stopFlag;
  if (made && ctx->controller->init(serverSess, serverSess, threadManager(), mode, finished,
                                    kFuncStateRestore, RP_BACKUP, ctx->fsTable) != RC_OK)
    made = false;
  if (!made) {
    TRACE(TR_GENERAL, "Initialize(): the restore objects could not be made\n");
    diCleanUpRestObjects(ctx);
    return nullptr;
  }
  ctx->controller->setOutputObject(ctx->statusOutput, 0, 0, 0);
  if (controller != nullptr) *controller = ctx->controller;
  if (statusOutput != nullptr) *statusOutput = ctx->statusOutput;
  return ctx;
}

// Reads the rest of a refused list into throwaway objects, so that requests still on the way are
// not taken for a new operation. The loop starts with the verb already in the buffer: a failed
// request not marked finished is decoded a second time before the next one is received. With the
// mark already set nothing is read.
void FlushRestoreRequests(Sess_o*, Sess_o* browserSess, DccRestoreController* controller,
                          int* finished) {
  RestoreSpec_t* scratch = new_RestoreSpec(-1);
  if (scratch == nullptr) return;
  auto ctx = std::make_unique<PrivDiRestData_t>();
  auto req = std::make_unique<dicuRestoreReq_t>();
  auto global = std::make_unique<DccRestoreGlobalData>();
  ServerAttrib sa{};
  while (*finished != 1) {
    unsigned char* v = browserSess->sessGetBufferP(browserSess);
    // Anything but a request of the list ends the drain: the state machine
    // takes it from here.
    if (v == nullptr || verbCode(v) != kRestoreVerb) break;
    DccRestoreGlobalData* g =
        controller != nullptr ? controller->getRestGlobalDataObject() : global.get();
    if (dicuGetRestoreRequest(g, scratch, browserSess, ctx.get(), &sa, req.get()) != RC_OK) break;
    *finished = req->finished;
    // Leave before receiving again: the last request has no successor in the list, and another
    // receive would wait for one.
    if (*finished == 1) break;
    unsigned char* next = nullptr;
    if (browserSess->sessRecvVerb(browserSess, &next) != RC_OK) break;
  }
  delete_RestoreSpec(scratch);
}

// A destination passes when it is a UNC name, the file space "/", or has a path or a file name,
// and its file system can be queried. "/" with both names empty passes; another file space with
// both empty does not. As a side effect, a file name that is just "/" is cleared in dest.
int isValidRestDest(fileSpec_t* dest) {
  if (dest == nullptr) return DI_RC_BAD_DESTINATION;
  const bool acceptable = dest->fsIsUncName || (dest->fs != nullptr && strcmp(dest->fs, "/") == 0) ||
                          !empty(dest->hl) || !empty(dest->ll);
  if (!acceptable) return DI_RC_BAD_DESTINATION;
  if (dest->ll != nullptr && strcmp(dest->ll, "/") == 0) fmSetFileName(dest, "");
  fioStatFSInfo info{};
  return fioStatFS(dest, &info) == RC_OK ? RC_OK : DI_RC_BAD_DESTINATION;
}

// Parses the request's names into source and destination specifications, checks the source against
// the file-space id and hands both to spec. When a check fails, the ones made here are freed and
// spec keeps those it had.
int CheckSetRestSpec(RestoreSpec_t* spec, Sess_o* sess, PrivDiRestData_t* ctx,
                     ServerAttrib* srvAttr, Attrib* attr, Attrib* baseAttr, unsigned fsID,
                     int isGroupLeader, int bsLocal, int keepNames) {
  if (fsID == 0) return RC_REMOTE_OBJECT;
  // The table holds one source at a time: load type 1 is a local backup set, 2 the server. A new
  // context has 0, so its first request loads the table; a second one from the same source does
  // not.
  const bool reload = bsLocal == 1 ? ctx->fsTableLoadType != 1 : ctx->fsTableLoadType != 2;
  fileSpec_t* named = fmNewFileSpec(ctx->fsName, ctx->hl, ctx->ll);
  if (named == nullptr) return RC_NO_MEMORY;
  std::string full = fmGetFullName(named) != nullptr ? fmGetFullName(named) : "";
  std::vector<char> fsOut(std::max<size_t>(DSP_REST_FS_NAME_SIZE, full.size() + 1));
  std::vector<char> operand(full.begin(), full.end());
  operand.push_back('\0');
  fileSpec_t* src = parseRestOperand(operand.data(), spec->nodeName, fsOut.data(), ctx->fsTable,
                                     sess, -1, reload ? 1 : 0);
  const bool checkId = spec->func == FUNC_RESTORE || spec->func == FUNC_RETRIEVE ||
                       spec->func == FUNC_ARCH_DELETE || spec->func == FUNC_BACKUP_DELETE;
  int rc = src == nullptr ? RC_NO_MEMORY : RC_OK;
  // Plain parsing has to work out where the file space ends: /a/b/c could lie in /a or in /a/b.
  // The id the browser sent decides, and a mismatch that survives the second parse is
  // RC_REMOTE_OBJECT.
  if (rc == RC_OK && checkId && src->fsID != fsID) {
    // The file space in braces names it whole, whatever the table matched.
    fmDeleteFileSpec(src);
    src = nullptr;
    const char* braced = fmGetFullBracedName(named);
    std::string b = braced != nullptr ? braced : "";
    std::vector<char> op2(b.begin(), b.end());
    op2.push_back('\0');
    std::vector<char> fsOut2(std::max<size_t>(DSP_REST_FS_NAME_SIZE, b.size() + 1));
    src = parseRestOperand(op2.data(), spec->nodeName, fsOut2.data(), ctx->fsTable, sess, -1, 0);
    if (src == nullptr)
      rc = RC_NO_MEMORY;
    else if (src->fsID != fsID)
      rc = RC_REMOTE_OBJECT;
  }
  // Recorded only after a good parse, so after a failed one the table still counts as not loaded
  // from this source.
  if (rc == RC_OK && reload) ctx->fsTableLoadType = bsLocal == 1 ? 1 : 2;
  if (rc == RC_OK) {
    // The source of a backup set loses the fields that tie it to a server file space. With
    // keepNames 1 the file-space name survives in spec->fsName, and path and file stay; with 0 all
    // of them are emptied.
    if (spec->func == FUNC_BACKUPSET) {
      spec->fsName = mpStrDup(spec->memPool, keepNames == 1 ? ctx->fsName : "");
      if (keepNames == 0) {
        fmSetPathName(src, "");
        fmSetFileName(src, "");
      }
      src->fsID = 0;
      fmSetFileSpace(src, "");
      fmSetNTWServer(src, "");
      fmSetVolume(src, "");
      src->driveLetter = 0;
      src->fsIsUncName = 0;
      src->fsIsLocal = 0;
      src->fsCsType = 0;
    } else {
      spec->fsName = mpStrDup(spec->memPool, ctx->fsName);
      src->fsID = fsID;
    }
    // The value for patterns, which have no single object to decode; it ends as objType 2 below.
    // For one object NetToAttrib fills attr from the object information.
    attr->type = 2;
    if (!spec->bWildcard && !spec->bMatchAll) {
      rc = NetToAttrib(attr, ctx->objInfo, ctx->objInfoLen);
      if (rc == RC_OK && isGroupLeader == 1 && srvAttr->groupType == 1)
        rc = NetToAttrib(baseAttr, ctx->baseObjInfo, ctx->baseObjInfoLen);
    }
  }
  fileSpec_t* dest = nullptr;
  if (rc == RC_OK) {
    // No destination means the original place: destFileSpec stays null, and an empty source file
    // space is filled from the request's name, except for a backup set, where it was emptied
    // above.
    if (empty(ctx->destination)) {
      if (empty(src->fs) && spec->func != FUNC_BACKUPSET) fmSetFileSpace(src, named->fs);
    } else if (spec->func == FUNC_IMAGE_RESTORE) {
      dest = psCreateImgRestDestFileSpec(ctx->destination, src, 0);
      if (dest == nullptr || empty(dest->fs)) rc = DI_RC_BAD_DESTINATION;
    } else {
      // A destination names a directory: "DIR" is checked as "DIR/".
      const size_t n = strlen(ctx->destination);
      // Both the slash and the terminator must fit: "/home/x" of length 7 becomes "/home/x/" with
      // the terminator at index 8. A name with no room left stays as it is, and the missing slash
      // then leads to DI_RC_BAD_DESTINATION.
      if (ctx->destination[n - 1] != '/' && n + 1 < sizeof ctx->destination) {
        ctx->destination[n] = '/';
        ctx->destination[n + 1] = '\0';
      }
      dest = ctx->destination[strlen(ctx->destination) - 1] == '/'
                 ? parseDestOperand(src, ctx->destination)
                 : nullptr;
      if (dest == nullptr || empty(dest->fs))
        rc = DI_RC_BAD_DESTINATION;
      else
        rc = isValidRestDest(dest);
    }
  }
  if (rc == RC_OK) {
    // The low three bits of the type decide: 1 gives object type 1, other values give 2. A group
    // leader becomes 9 in either case.
    srvAttr->objType = (attr->type & 7) == 1 ? 1 : 2;
    if (isGroupLeader == 1) srvAttr->objType = 9;
    // The specifications a kind's set-up made give way to the checked ones.
    if (spec->srcFileSpec != nullptr && spec->srcFileSpec != src)
      fmDeleteFileSpec(spec->srcFileSpec);
    if (spec->destFileSpec != nullptr && spec->destFileSpec != dest)
      fmDeleteFileSpec(spec->destFileSpec);
    spec->srcFileSpec = src;
    spec->destFileSpec = dest;
    // Ownership has passed to spec, so the nulls keep the deletes below from freeing both. Before
    // this point those deletes are what releases them after a failure.
    src = dest = nullptr;
    spec->singleAttrP = attr;
    spec->singleAttr2P = baseAttr;
    spec->singleSrvAttrP = srvAttr;
    spec->fsTableP = ctx->fsTable;
    if (spec->func == FUNC_IMAGE_RESTORE) rc = fillImageInfo(spec, ctx, srvAttr);
  }
  fmDeleteFileSpec(src);
  fmDeleteFileSpec(dest);
  fmDeleteFileSpec(named);
  return rc;
}

// Loads the policy as well as checking the session, ahead of the restore verbs. On failure the
// code is returned and no response is sent from here.
int diBeginRestore(Sess_o* serverSess, Sess_o* browserSess, void** dataP) {
  const int rc = checkEither(serverSess, SESS_LOAD_POLICY);
  if (rc != RC_OK) return rc;
  return dicuSendBeginRestoreResp(serverSess, browserSess, dataP);
}

namespace {

// The per-kind set-up of step 6: the function code, or 113 for a kind this
// agent does not restore.
struct KindSetUp {
  func_t func = FUNC_RESTORE;
  bool backupSetForm = false;  // kind 2 of a backup set: names kept
  int rc = RC_OK;
};

// Chooses the engine function for the kind and prepares what that kind alone needs. An unknown
// kind keeps FUNC_RESTORE and fails through rc. The kinds that skip CheckSetRestSpec must get
// their source specification at this point.
KindSetUp setUpKind(const dicuRestoreReq_t& req, RestoreSpec_t* spec, PrivDiRestData_t* ctx,
                    DccRestoreController* ctl, ServerAttrib* sa, Attrib* attr, Attrib* baseAttr,
                    Sess_o* server, Sess_o* browser) {
  KindSetUp k;
  const uint8_t kind = req.restoreType;
  switch (kind) {
    case kKindRestore:
    case kKindDefaults: k.func = FUNC_RESTORE; break;
    case kKindNoQuery:
      k.func = FUNC_RESTORE;
      // The same kind number serves two restores; the object type tells a backup set apart. It
      // keeps the names from the request, unlike kind 9, where CheckSetRestSpec empties them.
      if (spec->objType == kRvqObjBackupSet) {
        k.func = FUNC_BACKUPSET;
        spec->objClass = kObjSetBackupSet;
        spec->noQryRestore = 1;
        k.backupSetForm = true;
      }
      break;
    case kKindRetrieve: k.func = FUNC_RETRIEVE; break;
    case kKindArchDelete: k.func = FUNC_ARCH_DELETE; break;
    case kKindImage: k.func = FUNC_IMAGE_RESTORE; break;
    case kKindBackupSet:
      k.func = FUNC_BACKUPSET;
      spec->objClass = kObjSetBackupSet;
      spec->noQryRestore = 1;
      break;
    case kKindBackDelete:
      k.func = FUNC_BACKUP_DELETE;
      spec->deleteVersions = static_cast<int32_t>(req.backDelType);
      break;
    case kKindImageDelete:
      k.func = FUNC_IMAGE_DELETE;
      spec->deleteVersions = static_cast<int32_t>(req.backDelType);
      break;
    case kKindRetention:
      k.func = FUNC_RETENTION_EVENT;
      spec->retentionEventType = req.eventType;
      break;
    case kKindAllSysObj:
    case kKindSysObjDest: {
      k.func = FUNC_SYSTEM_OBJECT;
      spec->srcFileSpec = fmNewFileSpec("", "", "");
      if (spec->srcFileSpec == nullptr) k.rc = RC_NO_MEMORY;
      if (k.rc == RC_OK && kind == kKindSysObjDest && !empty(ctx->destination)) {
        fileSpec_t* d = parseDestOperand(spec->srcFileSpec, ctx->destination);
        if (d == nullptr) {
          k.rc = DI_RC_BAD_DESTINATION;
        } else {
          // The path starts at the first slash, slash included: "x:/tmp/" gives "/tmp/", and a
          // destination without a slash gives an empty path.
          const char* slash = strchr(ctx->destination, '/');
          fmSetPathName(d, slash != nullptr ? slash : "");
          fmSetFileName(d, "");
          spec->destFileSpec = d;
        }
      }
      spec->fsTableP = ctx->fsTable;
      break;
    }
    case kKindNasImage:
    case kKindNasToc: {
      k.func = kind == kKindNasImage ? FUNC_NAS_RESTORE : FUNC_NAS_RESTORE2;
      void* nas =
          browser->sessGetPluginObjP != nullptr ? browser->sessGetPluginObjP(browser) : nullptr;
      // A NAS restore needs the NAS sign-on of this connection.
      if (nas == nullptr) {
        k.rc = RC_PROTOCOL_ERROR;
        break;
      }
      // A new list starts the object's file list afresh.
      if (ctx->specs != nullptr && ctx->specs->next == nullptr)
        nasFreeFileList(static_cast<nasObject_t*>(nas));
      spec->appObjectP = nas;
      spec->srcFileSpec = fmNewFileSpec("", "", "");
      spec->destFileSpec = fmNewFileSpec("", "", "");
      if (spec->srcFileSpec == nullptr || spec->destFileSpec == nullptr) k.rc = RC_NO_MEMORY;
      break;
    }
    case kKindAppObjId:
      k.func = FUNC_RESTORE;
      k.rc = diZelBeginRestore(server, ctx, req);
      if (k.rc == RC_OK) k.rc = diZelGroupSetUp(spec, ctx, req, server, attr, sa->objId);
      break;
    case kKindMvx1:
    case kKindMvx2: {
      k.func = FUNC_MAILSERVER;
      int replace = RR_REPLACE_PROMPT, mode = 0;
      if (DccRestoreGlobalData* g = ctl->getRestGlobalDataObject()) g->getReplace(&replace, &mode);
      k.rc = diMvxSetUp(spec, ctx, req, server, replace);
      break;
    }
    case kKindVss:
      k.func = FUNC_RESTORE;
      k.rc = diVssSetUp(spec, ctx, req, server);
      break;
    default:
      if (!isSysObjKind(kind)) {
        k.rc = RC_PROTOCOL_ERROR;
        break;
      }
      k.func = FUNC_SYSTEM_OBJECT;
      spec->srcFileSpec = fmNewFileSpec("", "", "");
      if (spec->srcFileSpec == nullptr) {
        k.rc = RC_NO_MEMORY;
        break;
      }
      // CheckSetRestSpec is skipped for system objects, so the file-space id, the table and the
      // attribute pointers it would otherwise set are filled in here.
      spec->srcFileSpec->fsID = req.fsID;
      if (ctx->fsTable->ctGetTable != nullptr) ctx->fsTable->ctGetTable(server, ctx->fsTable);
      spec->fsTableP = ctx->fsTable;
      spec->singleAttrP = attr;
      spec->singleAttr2P = baseAttr;
      spec->singleSrvAttrP = sa;
      spec->objId[0] = static_cast<uint32_t>(sa->objId >> 32);
      spec->objId[1] = static_cast<uint32_t>(sa->objId);
      if (DccRestoreGlobalData* g = ctl->getRestGlobalDataObject()) g->setReplace(kReplaceAll);
      break;
  }
  if (k.rc == RC_OK && (kind == kKindRestore || kind == kKindNoQuery) && sa->groupType == 1) {
    attr->insDate = sa->insDate;
    dateSetMinusInfinite(&baseAttr->insDate);
  }
  return k;
}

// Whether step 12's destination checks apply to the kind.
bool destinationChecked(uint8_t kind, const dicuRestoreReq_t& req) {
  // The delete kinds restore nothing, an image's destination was already parsed by
  // psCreateImgRestDestFileSpec, and the NAS, mail-server and application kinds have set-up
  // helpers of their own. Kinds 1, 2, 3 and 9 are among those checked, unless the request is
  // marked bIsZelFile.
  switch (kind) {
    case kKindArchDelete:
    case kKindBackDelete:
    case kKindImageDelete:
    case kKindAppObjId:
    case kKindMvx1:
    case kKindMvx2:
    case kKindNasImage:
    case kKindNasToc:
    case kKindImage: return false;
    default: return req.bIsZelFile != 1;
  }
}

// The destination directory behind a followed link, parsed again as the
// browser would have named it.
int resolveDestination(RestoreSpec_t* spec, const std::string& link) {
  char* real = realpath(link.c_str(), nullptr);
  if (real == nullptr) return DI_RC_BAD_DESTINATION;
  // The slash makes the operand a directory: a link to /vol1/x is parsed as "/vol1/x/". realpath
  // allocated its result, so it is freed once copied.
  std::string named = std::string(real) + "/";
  free(real);
  std::vector<char> operand(named.begin(), named.end());
  operand.push_back('\0');
  fileSpec_t* dest = parseDestOperand(spec->srcFileSpec, operand.data());
  const int rc = dest == nullptr ? DI_RC_BAD_DESTINATION : isValidRestDest(dest);
  if (rc != RC_OK) {
    fmDeleteFileSpec(dest);
    return rc;
  }
  // The old destination is freed only now that the new one has passed, so a failure above leaves
  // spec with its earlier specification.
  fmDeleteFileSpec(spec->destFileSpec);
  spec->destFileSpec = dest;
  return RC_OK;
}

int checkDestinations(DccRestoreController* ctl, RestoreSpec_t* spec, uint8_t kind, Sess_o* sess) {
  const bool follow = followSymbolic(sess);
  if (spec->destFileSpec != nullptr) {
    int rc = ctl->checkDestinationFS(spec->destFileSpec, follow ? 1 : 0);
    if (rc != RC_OK) return rc;
    // The destination itself, not what a trailing "/" reaches through it.
    const char* full = fmGetFullName(spec->destFileSpec);
    std::string path = full != nullptr ? full : "";
    // "DIR/" parses as every object by its own name in DIR.
    if (path.size() > 2 && path.compare(path.size() - 2, 2, "/*") == 0) path.resize(path.size() - 2);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      struct stat target;
      // A link is refused when FOLLOWSYMBOLIC is not set to yes, and also when its target cannot
      // be reached.
      if (!follow || stat(path.c_str(), &target) != 0) return DI_RC_BAD_DESTINATION;
      // The link the option lets through is followed here, once: the engine
      // then writes below its target and follows no link on the way.
      if (S_ISDIR(target.st_mode)) return resolveDestination(spec, path);
    }
    return RC_OK;
  }
  // Without a destination the objects go back where they came from, so the source's file system is
  // checked instead. A backup set's source had its file space emptied and offers nothing to check.
  if (kind == kKindBackupSet || spec->srcFileSpec == nullptr) return RC_OK;
  return ctl->checkDestinationFS(spec->srcFileSpec, follow ? 1 : 0);
}

bool collectsOwnRequests(uint8_t kind) { return kind == kKindVss; }

// The kinds whose requests are processed each on its own (image, NAS
// image) or carry the whole list on the finished one: no end mark.
bool queuedOnItsOwn(uint8_t kind) {
  switch (kind) {
    case kKindImage:
    case kKindNasImage:
    case kKindNasToc:
    case kKindMvx1:
    case kKindMvx2:
    case kKindVss: return true;
    default: return false;
  }
}

// The second argument of addRequest is 1 for a request that stands alone or closes the list, and 0
// for one of several; diRestore ends those with addRequest(nullptr, 1). A kind 22 or mail-server
// request that is not the finished one returns success without being queued.
int queueRequest(DccRestoreController* ctl, RestoreSpec_t* spec, uint8_t kind, bool finished) {
  switch (kind) {
    case kKindImage:
    case kKindNasImage: return ctl->addRequest(spec, 1);
    case kKindNasToc:
    case kKindMvx1:
    case kKindMvx2: return finished ? ctl->addRequest(spec, 1) : RC_OK;
    case kKindVss: return RC_OK;  // queued with the others on the finished one
    default: return ctl->addRequest(spec, 0);
  }
}

// A failed request: the rest of the list read and dropped, the answer, the
// context freed.
int failList(Sess_o* sess, Sess_o* server, Sess_o* browser, PrivDiRestData_t* ctx, void** dataP,
             int finished, int rc) {
  // A copy, because the drain updates it. The answer follows the drain, so it goes out after the
  // list has been read, and before the context is freed.
  int fin = finished;
  FlushRestoreRequests(server, browser, ctx != nullptr ? ctx->controller : nullptr, &fin);
  answer(sess, browser, rc, 0);
  diCleanUpRestObjects(ctx);
  *dataP = nullptr;
  return RC_OK;
}

}  // namespace

int diRestore(Sess_o* serverSess, Sess_o* browserSess, void** dataP) {
  auto* existing = static_cast<PrivDiRestData_t*>(*dataP);
  DccRestoreController* ctl = nullptr;
  DdiBStatusOutput* out = nullptr;
  PrivDiRestData_t* ctx = Initialize(serverSess, browserSess, &existing, &ctl, &out, nullptr, 1);
  *dataP = ctx;
  if (ctx == nullptr) return failList(nullptr, serverSess, browserSess, nullptr, dataP, 0, RC_NO_MEMORY);

  RestoreSpec_t* spec = new_RestoreSpec(ctx->pool);
  auto* sa = static_cast<ServerAttrib*>(poolZeroed(ctx->pool, sizeof(ServerAttrib)));
  auto* attr = static_cast<Attrib*>(poolZeroed(ctx->pool, sizeof(Attrib)));
  auto* baseAttr = static_cast<Attrib*>(poolZeroed(ctx->pool, sizeof(Attrib)));
  auto* link = static_cast<diRestSpecLink_t*>(poolZeroed(ctx->pool, sizeof(diRestSpecLink_t)));
  if (spec == nullptr || sa == nullptr || attr == nullptr || baseAttr == nullptr || link == nullptr)
    return failList(nullptr, serverSess, browserSess, ctx, dataP, 0, RC_NO_MEMORY);
  // Linked before it is filled, so that an error from here on still has the names released by
  // diCleanUpRestObjects.
  link->spec = spec;
  link->next = ctx->specs;
  ctx->specs = link;
  int rc = spec->initDefaultSpec(spec, serverSess, nullptr, nullptr, FUNC_RESTORE, 1);
  ctx->spec = spec;

  auto req = std::make_unique<dicuRestoreReq_t>();
  if (rc == RC_OK)
    rc = dicuGetRestoreRequest(ctl->getRestGlobalDataObject(), spec, browserSess, ctx, sa,
                               req.get());
  // A request that could not be read gives no finished mark: the drain
  // decodes it again and stops there.
  if (rc != RC_OK) return failList(serverSess, serverSess, browserSess, ctx, dataP, 0, rc);
  const uint8_t kind = req->restoreType;
  if (ctx->fsTable->ctSetTocSetToken != nullptr)
    ctx->fsTable->ctSetTocSetToken(ctx->fsTable, req->tocSetToken);

  // An application-server file restore prepares its object first.
  KindSetUp k;
  if (req->bIsZelFile == 1 && (kind == kKindRestore || kind == kKindNoQuery))
    k.rc = diZelBeginRestore(serverSess, ctx, *req);
  // Skipped when the object's preparation failed, as the assignment would replace k and lose that
  // code.
  if (k.rc == RC_OK)
    k = setUpKind(*req, spec, ctx, ctl, sa, attr, baseAttr, serverSess, browserSess);
  rc = k.rc;
  spec->func = k.func;
  Sess_o* vs = nullptr;
  if (rc == RC_OK) {
    ctl->updateType(static_cast<unsigned char>(k.func));
    // CheckSetRestSpec refuses id 0, so an image request without an id gets 1; kind 9 is given 1
    // in every case.
    if (k.func == FUNC_IMAGE_RESTORE && req->fsID == 0) req->fsID = 1;
    if (kind == kKindBackupSet) {
      req->fsID = 1;
      if (req->bsIsLocal == 1 && (rc = takeVirtualServer(serverSess, ctx, &vs)) == RC_OK) {
        ctl->setVSSessP(vs);
        // A local set is named by its first volume: the table and the
        // engine read it from there, and the browser is asked for the next.
        corrSTable_t* t = ctx->fsTable;
        if (t->ctSetObjSetInfo != nullptr)
          t->ctSetObjSetInfo(t, CT_TYPE_LOCAL_BACKUPSET, kVolumeFile,
                             spec->objectSetName != nullptr ? spec->objectSetName : kNoSetName);
        if (t->ctSetBackupSetStatusOutput != nullptr) t->ctSetBackupSetStatusOutput(t, out);
      }
    }
  }
  // vs is set only for a local backup set; that session, when present, then does the parsing and
  // the later checks in place of the server session.
  Sess_o* sess = cgGetCurrentSession(vs, serverSess);
  if (rc == RC_OK && k.func != FUNC_SYSTEM_OBJECT && k.func != FUNC_NAS_RESTORE &&
      k.func != FUNC_NAS_RESTORE2 && k.func != FUNC_MAILSERVER && k.func != FUNC_LIST_RESTORE)
    rc = CheckSetRestSpec(spec, sess, ctx, sa, attr, baseAttr, req->fsID, req->bIsGroupLeader,
                          k.func == FUNC_BACKUPSET ? req->bsIsLocal : 0, k.backupSetForm ? 1 : 0);
  if (rc == RC_OK && kind == kKindImage) {
    // For an image the destination path names the target: hl "/dev/x" moves to the file-space
    // field and the path is emptied. The string is a copy, needed because d is changed while it is
    // read.
    if (fileSpec_t* d = spec->destFileSpec; d != nullptr && !empty(d->hl)) {
      std::string path = d->hl;
      fmSetFileSpace(d, path.c_str());
      fmSetPathName(d, "");
    }
    if (!empty(req->virtualFS)) fmSetVirtualFSName(spec->srcFileSpec, req->virtualFS);
    if (!empty(req->virtualHL)) fmSetVirtualHLName(spec->srcFileSpec, req->virtualHL);
  }
  if (rc == RC_OK && destinationChecked(kind, *req)) rc = checkDestinations(ctl, spec, kind, sess);
  // The header must be complete before bytes 2 to 4 are read: an offset, then a big-endian length.
  // Offset 16 with length bytes 0x00 0x20 needs 48 bytes of object information; if fewer came, the
  // attributes are left untranslated.
  if (rc == RC_OK && kind == kKindSysObjTranslated && ctx->objInfoLen >= NAH_LEN) {
    const unsigned depOff = ctx->objInfo[2];
    const unsigned depLen = static_cast<unsigned>(ctx->objInfo[3]) << 8 | ctx->objInfo[4];
    if (depOff + depLen <= ctx->objInfoLen)
      transSrvAttribDep(reinterpret_cast<NetAttribHdr*>(ctx->objInfo), attr,
                        ctx->objInfo + depOff, static_cast<int>(depLen));
  }
  if (rc == RC_OK) rmSetSpecByObjType(spec, spec->objType);
  // The engine restores one request of an operation without a query (the
  // one in hand when the list ends); a list of several is restored from the
  // server's query of each, in one operation, as the command line does a
  // file list.
  if (rc == RC_OK && spec->noQryRestore && k.func == FUNC_RESTORE &&
      (req->finished != 1 || ctx->specs->next != nullptr))
    spec->noQryRestore = 0;
  // A whole tree restored without a query names its directory, not the
  // objects in it; the destination follows the browser's preserve-path value.
  if (rc == RC_OK && spec->noQryRestore && spec->bMatchAll && k.func == FUNC_RESTORE)
    rc = rmShapeAllObjects(spec);
  if (rc == RC_OK && (kind == kKindNasImage || kind == kKindNasToc))
    rc = PrepareForNasRestore(browserSess, spec->nodeName, sa->objId, ctx->fsName, ctx->destination,
                              ctx, req->tocSetToken, kind, req->fsID, sa->objState);
  if (rc == RC_OK) rc = queueRequest(ctl, spec, kind, req->finished == 1);
  // A queued NAS request takes the session's NAS object with it: the engine
  // closes and frees it when the restore is done.
  if (rc == RC_OK && (kind == kKindNasImage || (kind == kKindNasToc && req->finished == 1)) &&
      browserSess->sessSetPluginObjP != nullptr)
    browserSess->sessSetPluginObjP(browserSess, nullptr);
  if (rc != RC_OK) return failList(sess, serverSess, browserSess, ctx, dataP, req->finished, rc);
  // The context stays behind *dataP, and the next restore verb continues this list.
  if (req->finished != 1) return DI_RC_ALTERNATIVE;

  // The last request of the list: the operation runs here.
  if (sessLock(sess, TRYLOCK) == 0) {
    // Reached only when the lock was free; a lock held elsewhere skips the check instead of making
    // the operation wait.
    const int check = CheckSession(sess, SESS_CHECK_ONLY);
    sessLock(sess, FREELOCK);
    if (check != RC_OK) return check;
  }
  out->initBStatusOutput(req->confirms);
  dsStartTimer(ctx->callBackData->timer, 1);
  if (collectsOwnRequests(kind)) {
    rc = diVssRun(ctx, ctl);
  } else {
    // The null request ends a list whose members were queued with 0. The kinds left out have
    // closed theirs in queueRequest.
    if (!queuedOnItsOwn(kind)) ctl->addRequest(nullptr, 1);
    // Must precede the wait: it tells the controller that nothing more will be queued.
    ctl->boolRequest(RC_SET_ALL_QUEUED);
    rc = ctl->waitTillComplete();
  }
  // The application-server restores end on the plug-in; a file restore of
  // kind 2 only closes its object.
  if (kind == kKindAppObjId || (req->bIsZelFile == 1 && kind == kKindRestore))
    rc = diZelEndRestore(ctx, rc, true);
  else
    diZelDrop(ctx);
  // Sent before the context is freed, because the reboot message comes from its controller.
  answer(sess, browserSess, rc, ctl->getRebootMsg());
  diCleanUpRestObjects(ctx);
  *dataP = nullptr;
  return RC_OK;
}

// Runs one saved restore through a context of its own. Unlike diRestore it sends no answer,
// because diProcessRestart may still cancel before it reports, and once made the context is freed
// on every path.
int RestartRestore(Sess_o* serverSess, Sess_o* browserSess, RestartEntry_t* entry,
                   unsigned short confirms) {
  PrivDiRestData_t* none = nullptr;
  DccRestoreController* ctl = nullptr;
  DdiBStatusOutput* out = nullptr;
  PrivDiRestData_t* ctx = Initialize(serverSess, browserSess, &none, &ctl, &out, nullptr, 1);
  if (ctx == nullptr) return RC_NO_MEMORY;
  RestoreSpec_t* spec = new_RestoreSpec(ctx->pool);
  auto* link = static_cast<diRestSpecLink_t*>(poolZeroed(ctx->pool, sizeof(diRestSpecLink_t)));
  if (spec == nullptr || link == nullptr) {
    diCleanUpRestObjects(ctx);
    return RC_NO_MEMORY;
  }
  link->spec = spec;
  link->next = ctx->specs;
  ctx->specs = link;
  spec->initDefaultSpec(spec, serverSess, nullptr, nullptr, FUNC_RESTORE, 1);
  ctx->spec = spec;
  // The entry fills the request through a restore object that shares the
  // operation's replace setting.
  int rc = RC_NO_MEMORY;
  // rc stays RC_NO_MEMORY when the object cannot be made. It is needed only while
  // rmInitRestartObjs fills spec and is deleted before the restore runs.
  if (void* carrier = new_RestoreObj(serverSess, RP_BACKUP, nullptr, nullptr)) {
    static_cast<RestorePrivObject_t*>(carrier)->restGlobalDataP = ctl->getRestGlobalDataObject();
    spec->noQryRestore = 1;
    rc = rmInitRestartObjs(carrier, spec, entry, ctx->fsTable);
    delete_RestoreObj(carrier);
  }
  if (rc == RC_OK) {
    out->initBStatusOutput(confirms);
    dsStartTimer(ctx->callBackData->timer, 1);
    rc = ctl->addRequest(spec, 1);
    if (rc == RC_OK) {
      ctl->boolRequest(RC_SET_ALL_QUEUED);
      rc = ctl->waitTillComplete();
    }
  }
  diCleanUpRestObjects(ctx);
  return rc;
}

// Installed at start-up, before any connection.
namespace {
// The comma expression makes both registrations run while the constant is initialised; its value
// carries no meaning.
const bool installed =
    (diSetHandler(dhBeginRestore, diBeginRestore), diSetHandler(dhRestore, diRestore), true);
}  // namespace
