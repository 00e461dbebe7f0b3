#include "diagent/agent/ditoc.h"

#include <cstdint>

#include "common/ba/objects/nasobj.h"
#include "common/com/session.h"
#include "common/cu/curemote.h"
#include "common/mem/rvqmem.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicutoc.h"

static const char trSrcFile[] = "ditoc.cpp";

namespace {

constexpr uint8_t kActionBeginNas = 1;
constexpr uint8_t kActionEnd = 4;
constexpr uint8_t kStatusFailed = 6;
constexpr uint16_t kReasonFailed = 1;

// The mark of a connection whose load goes through the NAS object: the
// connection's private word points to it. It has the form a kill request
// expects there and lives as long as the session thread, so that a
// transaction that empties the word loses nothing.
thread_local diAbortRecord tNasLoad{0, nullptr};

void freeId(void* p) { dsFree(p); }

// The ids as the plug-in takes them: a list of 64-bit values; null without
// memory.
LinkedList_t* idList(const dicuLoadTocReq_t& q) {
  LinkedList_t* list = new_LinkedList(freeId, 0);
  if (list == nullptr) return nullptr;
  for (uint64_t id : q.ids) {
    auto* e = static_cast<uint64_t*>(dsMalloc(sizeof(uint64_t)));
    if (e == nullptr || list->llInsertAtBottom(list, e) == nullptr) {
      if (e != nullptr) dsFree(e);
      delete_LinkedList(list);
      return nullptr;
    }
    *e = id;
  }
  return list;
}

int failed(Sess_o* browser, uint32_t token) {
  return dicuSendLoadTocResp(browser, token, kStatusFailed, kReasonFailed, 0, 0);
}

}  // namespace

int diLoadToc(Sess_o* server, Sess_o* browser, void** privateWord) {
  const bool nasMode = *privateWord == &tNasLoad;
  dicuLoadTocReq_t q;
  if (dicuGetLoadTocRequest(browser, &q) != RC_OK) {
    if (nasMode) *privateWord = nullptr;
    return q.action == kActionEnd ? RC_OK : failed(browser, q.tocSetToken);
  }
  auto* nas = browser->sessGetPluginObjP != nullptr
                  ? static_cast<nasObject_t*>(browser->sessGetPluginObjP(browser))
                  : nullptr;
  if (q.action == kActionBeginNas || nasMode) {
    if (q.action == kActionEnd) {
      if (nas != nullptr) {
        nasClose(nas);
        delete_NasObject(nas);
        browser->sessSetPluginObjP(browser, nullptr);
      }
      *privateWord = nullptr;
      return RC_OK;
    }
    *privateWord = &tNasLoad;
    // A load asked of a connection without the NAS sign-on fails.
    if (nas == nullptr) return failed(browser, q.tocSetToken);
    LinkedList_t* ids = idList(q);
    if (ids == nullptr) return failed(browser, q.tocSetToken);
    uint32_t token = q.tocSetToken;
    uint8_t status = 0, percent = 0;
    uint16_t reason = 0, delay = 0;
    const int rc =
        nasLoadToc(nas, q.action, ids, &token, &status, &reason, &percent, &delay, q.mergeActive);
    delete_LinkedList(ids);
    TRACE(TR_VERBINFO, "diLoadToc(): NAS load action %u: %d, status %u\n", q.action, rc, status);
    if (rc != RC_OK) return failed(browser, token);
    return dicuSendLoadTocResp(browser, token, status, reason, percent, delay);
  }
  if (q.action == kActionEnd) return RC_OK;
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc == RC_OK)
    rc = cuSendLoadToc(server, q.action, q.ids.data(), q.ids.size(), q.tocSetToken, q.mergeActive);
  uint32_t token = 0;
  uint8_t status = 0;
  uint16_t reason = 0, delay = 0;
  uint8_t percent = 0;
  if (rc == RC_OK) rc = cuGetLoadTocResp(server, &token, &status, &reason, &percent, &delay);
  TRACE(TR_VERBINFO, "diLoadToc(): server load action %u: %d, status %u\n", q.action, rc, status);
  if (rc != RC_OK) return failed(browser, q.tocSetToken);
  return dicuSendLoadTocResp(browser, token, status, reason, percent, delay);
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhLoadToc, diLoadToc), true);
}  // namespace
