/*
 * Answers the sender's volume questions, loads a backup set's table of contents and streams an
 * object set's file spaces into a table the caller owns. Session and verb calls go through one
 * installed pointer table; the three operations copy that pointer to a local and return
 * RC_UNEXPECTED when it is null. bsLoadToc queries, picks a match, sends its id and polls for the
 * token. bsObjSetLoad holds the session lock while it reads and gives each file space to the
 * caller's add callback. A volume question inside that stream goes to bsAnswerVolumeRequest, and
 * reading then resumes.
 */
#include "common/filem/bsload.h"

#include <atomic>
#include <cstring>

#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/string/strutils.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "bsload.cpp";

namespace {

// The server's end-of-query reasons; 42 is reported as 2.
constexpr int kAbortNoMatch = 2;
// bsLoadToc folds this into kAbortNoMatch before returning it; endsStream takes both as a normal
// end.
constexpr int kAbortNoneFound = 42;

constexpr uint8_t kFuncLoadToc = 37;  // the server function map's table-of-contents load
constexpr uint8_t kSessFuncMapReason = 86;
constexpr uint8_t kSessNode = 38;
constexpr uint8_t kSessOwner = 39;

constexpr uint8_t kLoadTocFirst = 5;  // carries the id list
constexpr uint8_t kLoadTocPoll = 2;
constexpr uint8_t kTocLoaded = 2;
constexpr uint16_t kDefaultWaitSeconds = 3;

// Only the pointer is held, so the table behind it must outlive every load that may still use it.
std::atomic<const bsLoadCalls_t*> loadCalls{nullptr};

uint32_t flagValue(const TestFlag& f) { return f.set ? f.value : 0; }

// Copies text into a field of size bytes, always terminated.
void copyField(char* field, size_t size, const char* text) {
  // One byte is kept for the terminator: a 2000-character name in the 1280-byte field is cut to
  // 1279 characters. Null text gives an empty field.
  size_t n = text ? strnlen(text, size - 1) : 0;
  if (n) memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

void bsSetLoadCalls(const bsLoadCalls_t* calls) { loadCalls = calls; }

void bsBuildPvrSpecs(pvrSpecs_t* specs) {
  specs->tapeBlockSize = flagValue(TEST_PVR_BLOCKSIZET);
  specs->diskBlockSize = flagValue(TEST_PVR_BLOCKSIZED);
  specs->tapeBufferCount = flagValue(TEST_PVR_NUMBUFFST);
  specs->diskBufferCount = flagValue(TEST_PVR_NUMBUFFSD);
}

int bsAnswerVolumeRequest(Sess_o* sess, int ask, const char* objSetName, uint8_t location,
                          DccStatusOutput* out) {
  const bsLoadCalls_t* calls = loadCalls;
  if (calls == nullptr) return RC_UNEXPECTED;
  pvrSpecs_t specs;
  bsBuildPvrSpecs(&specs);

  auto* req = static_cast<bsVolumeRequest_t*>(dsCalloc(1, sizeof(bsVolumeRequest_t)));
  if (req == nullptr) return RC_NO_MEMORY;
  copyField(req->volumeName, sizeof req->volumeName, objSetName);
  req->last = 1;
  uint8_t deviceClass;
  int rc = RC_OK;
  if (ask == BS_ASK_FIRST_VOLUME) {
    req->kind = BS_VOLREQ_FIRST;
    deviceClass = location == BS_LOCATION_TAPE ? BS_LOCATION_TAPE : BS_LOCATION_FILE;
  } else {
    // Only BS_ASK_VOLUME_KIND3 is passed on as kind 3; any other further-volume question becomes
    // kind 2.
    req->kind = ask == BS_ASK_VOLUME_KIND3 ? 3 : 2;
    req->tape = location == BS_LOCATION_TAPE;
    if (out == nullptr) {
      TRACE(TR_FS, "Error: statusOutput is NULL.\n");
      dsFree(req);
      return RC_UNEXPECTED;
    }
    rc = calls->ccStatusOutput(out, req);
    // The answer comes from the user: it is used only up to the field's end.
    req->volumeName[BS_VOLNAME_SIZE - 1] = '\0';
    // Read after the status output has run, because the answer may have changed the tape flag. Any
    // value other than 1 counts as a file.
    deviceClass = req->tape == 1 ? BS_LOCATION_TAPE : BS_LOCATION_FILE;
  }
  if (rc == RC_OK)
    rc = calls->cuSendGetVolumeInfoResp(sess, deviceClass, req->volumeName, &specs,
                                        static_cast<uint16_t>(sizeof specs));
  // Freed only after the send, which is given a pointer to the name inside this block.
  dsFree(req);
  return rc;
}

namespace {

// The pool and the two lists of one table-of-contents load.
struct TocScratch {
  int pool = -1;
  LinkedList_t* sets = nullptr;
  LinkedList_t* ids = nullptr;
  ~TocScratch() {
    // Pool lists and their items go with the pool.
    if (pool != -1) rvqpDestroy(pool, __FILE__, __LINE__);
  }
};

// Returns the first match in list order, or null. Entries without data or a name are skipped.
const bsBackupSetEntry_t* findBackupSet(LinkedList_t* sets, const char* names, int caseSensitive) {
  for (llNode_t* n = sets->llGetNextItem(sets, nullptr); n != nullptr;
       n = sets->llGetNextItem(sets, n)) {
    auto* e = static_cast<const bsBackupSetEntry_t*>(sets->llGetData(sets, n));
    if (e != nullptr && e->name != nullptr &&
        strStrCmpFS(const_cast<char*>(e->name), const_cast<char*>(names), caseSensitive) == 0)
      return e;
  }
  return nullptr;
}

// Sends LoadToc verbs until the server reports the table loaded or aborts.
int pollLoadToc(const bsLoadCalls_t* calls, Sess_o* sess, LinkedList_t* ids, uint32_t* token,
                uint16_t* abortReason, int* sent) {
  // The first verb carries token 0; each later one carries the token from the response before it.
  uint32_t got = 0;
  uint16_t wait = kDefaultWaitSeconds;  // kept until the server names another
  for (;;) {
    // The count of sent verbs selects the form: at 0 the verb is kind 5 with the id list, from 1
    // on it is kind 2 with a null list.
    bool first = *sent == 0;
    int rc = calls->cuSendLoadToc(sess, first ? kLoadTocFirst : kLoadTocPoll, first ? ids : nullptr,
                                  got, 0);
    if (rc != RC_OK) return rc;
    (*sent)++;
    uint8_t state = 0, unused = 0;
    rc = calls->cuGetLoadTocResp(sess, &got, &state, abortReason, &unused, &wait);
    if (rc != RC_OK) return rc;
    // Tested before the state, so an aborted load never hands out a token, whatever state came
    // with it.
    if (*abortReason != 0) return RC_TOC_LOAD_ABORTED;
    if (state == kTocLoaded) {
      *token = got;
      return RC_OK;
    }
    // Seconds to milliseconds: the default 3 gives 3000, and the largest 16-bit wait, 65535, gives
    // 65535000, which still fits a 32-bit int.
    psThreadDelay(wait * 1000);
  }
}

}  // namespace

int bsLoadToc(Sess_o* sess, const bsTocLoad_t* load, uint32_t* token) {
  const char* names = load->backupSetNames;
  if (names == nullptr || names[0] == '\0') return RC_OK;
  const bsLoadCalls_t* calls = loadCalls;
  if (calls == nullptr) return RC_UNEXPECTED;
  if (!calls->sessTestFuncMap(sess, kFuncLoadToc))
    return calls->sessFuncMapReasonRCToRC(sess, calls->sessGetUint8(sess, kSessFuncMapReason),
                                          kFuncLoadToc);

  // Its destructor destroys the pool on every return below, and with it the lists and the id.
  TocScratch s;
  s.pool = rvqpCreate(4, __FILE__, __LINE__);
  if (s.pool == -1) return RC_NO_MEMORY;
  s.sets = new_LinkedList(nullptr, s.pool);
  s.ids = new_LinkedList(nullptr, s.pool);
  if (s.sets == nullptr || s.ids == nullptr) return RC_NO_MEMORY;

  TRACE(TR_FS, "LoadToc: Querying backupsets to match %s\n", names);
  bsBackupSetQuery_t q{};
  q.node = calls->sessGetString(sess, kSessNode);
  q.owner = calls->sessGetString(sess, kSessOwner);
  q.backupSetNames = names;
  q.objectSetType = BS_OBJSET_TYPE_TOC;
  q.description = "*";
  q.objSetName = load->objSetName;
  q.location = load->location;
  q.dataType = load->dataType;
  // The code is kept, not returned at once: without a usable match it becomes the result, and with
  // one it is tested again before any verb is sent.
  int qrc = calls->hlQryBackupSet(sess, s.sets, s.pool, &q);
  if (qrc == kAbortNoneFound) qrc = kAbortNoMatch;

  const bsBackupSetEntry_t* match = findBackupSet(s.sets, names, load->caseSensitive);
  // Only the first set with the right name is considered. If needToc is set and that set has no
  // table of contents, a later set of the same name is not tried.
  if (match == nullptr || (load->needToc && match->hasToc != 1)) return qrc;

  auto* id = static_cast<uint64_t*>(mpAlloc(s.pool, sizeof(uint64_t)));
  if (id == nullptr || s.ids->llInsertAtBottom(s.ids, id) == nullptr) return RC_NO_MEMORY;
  *id = match->objSetId;
  // The 64-bit id is traced as two 32-bit halves in decimal: 0x100000010 appears as 00000001
  // 00000016.
  TRACE(TR_FS, "LoadToc: attempting load toc for: %s id: %08lu %08lu\n", names,
        static_cast<unsigned long>(match->objSetId >> 32),
        static_cast<unsigned long>(match->objSetId & 0xFFFFFFFFu));
  if (qrc != RC_OK) return qrc;

  uint16_t abortReason = 0;
  int sent = 0;
  int rc = pollLoadToc(calls, sess, s.ids, token, &abortReason, &sent);
  if (rc == RC_OK)
    TRACE(TR_FS, "LoadToc: Load TOC went very well. Kudos\n");
  else
    TRACE(TR_FS, "LoadToc: Load TOC failed rc %dabortReasonCode %d\n", rc, abortReason);
  TRACE(TR_ENTER, "LoadToc: Exit LoadToc with rc %d. Sent %d loadToc verbs to server\n", rc, sent);
  return rc;
}

namespace {

bool endsStream(int rc) {
  return rc == RC_FINISHED || rc == kAbortNoMatch || rc == kAbortNoneFound;
}

}  // namespace

int bsObjSetLoad(Sess_o* sess, const bsObjSetLoad_t* load) {
  if (load->objSetName == nullptr || load->objSetName[0] == '\0') return RC_OK;
  const bsLoadCalls_t* calls = loadCalls;
  if (calls == nullptr) return RC_UNEXPECTED;
  // This runs before the session lock is asked for, so a refused lock returns with the table
  // already emptied.
  if (!load->refresh) load->empty(load->ctx);
  int rc = calls->sessLock(sess, BS_SESS_GETLOCK);
  if (rc != RC_OK) return rc;

  // The query gets the address of this copy, so load->location, used later for the volume answer,
  // stays as the caller set it.
  uint8_t location = load->location;
  uint8_t unicode = calls->sessIsUnicodeEnabled(sess) ? 1 : 0;
  rc =
      calls->cuFSObjSetQry(sess, const_cast<char*>(load->node), const_cast<char*>("*"),
                           const_cast<char*>(load->objSetName), &location, load->keepCase, unicode);
  if (rc != RC_OK) {
    TRACE(TR_FS, "CtGetTableObjSetLocal: cuFSQry failed rc = %d\n", rc);
    calls->sessLock(sess, BS_SESS_FREELOCK);
    return rc;
  }
  // Each pass reads one response. A file space, an accepted confirmation or an answered volume
  // question continues the loop; an end code or a failure leaves it with the final result in rc.
  for (;;) {
    rc = calls->cuGetFSObjSetQryResp(sess, load->fsInfo);
    if (rc == RC_OK) {
      int arc = load->add(load->ctx, load->fsInfo);
      if (arc != RC_OK) {
        TRACE(TR_FS, "CtGetTableObjSetLocal: AddCorrItem failed rc = %d\n", arc);
        // The callback's own code goes only to the trace; the caller sees RC_NO_MEMORY.
        rc = RC_NO_MEMORY;
        break;
      }
      continue;
    }
    if (endsStream(rc)) {
      rc = RC_OK;
      break;
    }
    if (rc == BS_ASK_CONFIRM) {
      rc = calls->cuConfirmRespNum(sess, 1, 1);
      if (rc == RC_OK) continue;
      if (endsStream(rc)) {
        rc = RC_OK;
        break;
      }
    } else if (rc == BS_ASK_FIRST_VOLUME || rc == BS_ASK_VOLUME_KIND3 ||
               rc == BS_ASK_VOLUME_OTHER) {
      rc = bsAnswerVolumeRequest(sess, rc, load->objSetName, load->location, load->out);
      if (rc == RC_OK) continue;
      // The file spaces read before the volume question stay in the table,
      // unless the question itself could not be made.
      if (rc != RC_NO_MEMORY) {
        // Returning here bypasses the emptying after the loop, so the lock has to be released on
        // this path too.
        calls->sessLock(sess, BS_SESS_FREELOCK);
        return rc;
      }
      break;
    }
    TRACE(TR_FS, "CtGetTableObjSetLocal: cuGetFSQryResp failed rc = %d\n", rc);
    break;
  }
  // The table is emptied while the session lock is still held. An end code has already been turned
  // into RC_OK, so a normal end keeps the entries.
  if (rc != RC_OK) load->empty(load->ctx);
  calls->sessLock(sess, BS_SESS_FREELOCK);
  return rc;
}
