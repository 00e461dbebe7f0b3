#include "diagent/agent/diappqry.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/ba/objects/zelobj.h"
#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuapp.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diappqry.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr uint32_t kZelTypeApp = 1;
constexpr uint16_t kVssSystemWriters = 1;
// A listed object's name and its skip flag in the plug-in's record.
constexpr size_t kQObjName = 8, kQObjNameLen = 256, kQObjSkip = 1620;

int abortWith(Sess_o* browser, int rc) {
  dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return RC_OK;
}

// The listing of one opened object: 0, or the code that ended it.
int listObjects(zelObject_t* obj, Sess_o* browser, uint32_t zelType) {
  int rc = zelBeginQuery(obj, zelType == kZelTypeApp ? ZEL_KIND_APP : ZEL_KIND_ND);
  if (rc != RC_OK) return rc;
  std::vector<unsigned char> rec(ZEL_QOBJ_OUT_LEN);
  while ((rc = zelGetNextQObj(obj, rec.data())) == RC_ZEL_QOBJ_MORE) {
    uint32_t skip = 0;
    memcpy(&skip, rec.data() + kQObjSkip, sizeof skip);
    if (skip != 0) continue;
    const char* at = reinterpret_cast<const char*>(rec.data() + kQObjName);
    const std::string name(at, strnlen(at, kQObjNameLen));
    const int sent = dicuSendZelQryResp(browser, name.c_str(), zelType);
    if (sent != RC_OK) {
      rc = sent;
      break;
    }
    std::fill(rec.begin(), rec.end(), 0);
  }
  if (rc != RC_ZEL_QOBJ_END && rc != RC_ZEL_QOBJ_NONE) return rc;
  return zelEndQuery(obj);
}

// The session's from-node (its own node when it names none).
char* fromNode(Sess_o* server) {
  char* from = server->sessGetString(server, SESS_FROM_NODE);
  if (from != nullptr && *from != '\0') return from;
  return server->sessGetString(server, SESS_NODE_NAME);
}

// The platform's shadow-copy components: none on this platform.
int vssQueryComponents(LinkedList_t*, unsigned char, char*, unsigned char, unsigned char, int) {
  return RC_OK;
}

void freeVssEntry(void* p) {
  auto* e = static_cast<vssQuery_t*>(p);
  if (e == nullptr) return;
  for (char* t : {e->writerName, e->componentName, e->componentCaption, e->logicalPath, e->fullPath,
                  e->extra, e->request})
    dsFree(t);
  dsFree(e);
}

// One answer per entry in list order (their results do not end the
// listing), then the vote; the list is freed. fillRc: how the list was made.
int answerList(Sess_o* browser, LinkedList_t* list, int fillRc) {
  if (fillRc == RC_OK)
    for (llNode_t* n = list->llGetNextItem(list, nullptr); n != nullptr;
         n = list->llGetNextItem(list, n))
      dicuSendVSSQryComponentsResp(browser, static_cast<vssQuery_t*>(list->llGetData(list, n)));
  delete_LinkedList(list);
  if (fillRc != RC_OK) return abortWith(browser, fillRc);
  dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  return RC_OK;
}

}  // namespace

int diZelQry(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return abortWith(browser, rc);
  const uint32_t zelType = dicuGetZelQryRequest(browser);
  zelObject_t* obj = new_ZelObject(server, &rc, 1);
  if (obj == nullptr) return abortWith(browser, rc != RC_OK ? rc : RC_NO_MEMORY);
  rc = zelOpen(obj);
  if (rc != RC_OK) {
    delete_ZelObject(obj);
    return abortWith(browser, rc);
  }
  rc = listObjects(obj, browser, zelType);
  const int closed = zelClose(obj);
  delete_ZelObject(obj);
  if (rc == RC_OK) rc = closed;
  TRACE(TR_VERBINFO, "diZelQry(): type %u, rc %d\n", zelType, rc);
  if (rc != RC_OK) return abortWith(browser, rc);
  dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  return RC_OK;
}

int diVSSQry(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return abortWith(browser, rc);
  const uint16_t type = dicuGetVSSQryRequest(browser);
  LinkedList_t* list = new_LinkedList(freeVssEntry, 0);
  if (list == nullptr) return abortWith(browser, RC_NO_MEMORY);
  if (type == kVssSystemWriters) {
    rc = psQuerySystemWriters(list);
  } else {
    // Components of the node's file spaces: the table must load, though
    // this platform lists no writer of its own.
    corrSTable_t* t = new_CorrSTable(fromNode(server), nullptr, 0, 0, nullptr, 0);
    rc = t != nullptr ? t->ctGetTable(server, t) : RC_NO_MEMORY;
    if (t != nullptr) delete_CorrSTable(t);
  }
  return answerList(browser, list, rc);
}

int diVSSQryComponents(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return abortWith(browser, rc);
  dicuGetVSSQryComponentsRequest(browser);
  LinkedList_t* list = new_LinkedList(freeVssEntry, 0);
  if (list == nullptr) return abortWith(browser, RC_NO_MEMORY);
  rc = vssQueryComponents(list, 0, nullptr, 0, 0, 0);
  return answerList(browser, list, rc);
}

int diQueryDTNFormat(Sess_o*, Sess_o* browser, void**) {
  const unsigned char* v = browser->sessGetBufferP(browser);
  if (v == nullptr || cuVerbCode(v) != VB_diQueryDTNFormat) return RC_SESSION_FAILURE;
  clientOptions* o =
      browser->sessGetOptions != nullptr ? browser->sessGetOptions(browser) : nullptr;
  if (o == nullptr) o = optionsP;
  const unsigned date = o != nullptr ? o->opt.DATEFORMAT : 0;
  const unsigned time = o != nullptr ? o->opt.TIMEFORMAT : 0;
  const unsigned number = o != nullptr ? o->opt.NUMBERFORMAT : 0;
  return dicuSendQueryDTNFormatResp(browser, date, time, number);
}

int diBackupDb(Sess_o*, Sess_o* browser, void**) {
  char name[257];
  unsigned char backupType = 0, copyType = 0;
  int preview = 0;
  const int rc = dicuGetBackupDbRequest(browser, name, &backupType, &copyType, &preview);
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "diBackupDb(): the request is refused: %d\n", rc);
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
    return RC_OK;
  }
  TRACE(TR_VERBINFO, "diBackupDb(): '%s' type %u copy %u preview %d: nothing to move\n", name,
        backupType, copyType, preview);
  dicuSendBackupDbResp(browser, 0);
  dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  return RC_OK;
}

namespace {
// Installed at start-up, before any connection.
const bool installed =
    (diSetHandler(dhZelQry, diZelQry), diSetHandler(dhVSSQry, diVSSQry),
     diSetHandler(dhVSSQryComponents, diVSSQryComponents),
     diSetHandler(dhQueryDTNFormat, diQueryDTNFormat), diSetHandler(dhBackupDb, diBackupDb),
     true);
}  // namespace
