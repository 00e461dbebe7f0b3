#include "diagent/agent/diobjset.h"

#include <memory>
#include <new>

#include "common/ba/walk/hldescr.h"
#include "common/com/session.h"
#include "common/mem/mempool.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/agent/agentaccept.h"
#include "diagent/agent/dibstatus.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuobjset.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diobjset.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr int kPoolKind = 4;
constexpr int kServerConfirmsAccepted = 1;
// The stream ends of a query that matched nothing: the server's "no match"
// and its "no backup set".
constexpr int kNoMatch = 2;
constexpr int kNoBackupSet = 42;
constexpr int kRcSendFailed = 1;  // a failed send of an answer ends the walk with 1

unsigned char voteOf(int rc) { return rc == RC_FINISHED ? kVoteCommit : kVoteAbort; }

// The session a query goes to: the server session, or for a backup set on
// local media the connection's virtual-server session, checked. A session
// made for this request alone (no connection keeps one) is released with it.
class QuerySession {
 public:
  explicit QuerySession(Sess_o* server) : sess_(server) {}
  ~QuerySession() {
    if (owned_ != nullptr) delete_SessionObject(owned_);
  }
  QuerySession(const QuerySession&) = delete;
  QuerySession& operator=(const QuerySession&) = delete;

  // 0, 102 without a session, or the check's code.
  int takeVirtualServer(Sess_o* server) {
    Sess_o* vs = diGetVSSession(nullptr);  // the connection's own, if it keeps one
    if (vs == nullptr) owned_ = vs = diGetVSSession(server);
    if (vs == nullptr) return RC_NO_MEMORY;
    sess_ = vs;
    return CheckSession(vs, SESS_CHECK_ONLY);
  }
  Sess_o* get() const { return sess_; }

 private:
  Sess_o* sess_;
  Sess_o* owned_ = nullptr;
};

// One request's confirm timer, pool and list of entries.
struct Collection {
  void* timer = nullptr;
  int pool = -1;
  LinkedList_t* list = nullptr;

  // 0 or 102.
  int make(unsigned confirms) {
    if ((timer = dsCreateTimer()) == nullptr) return RC_NO_MEMORY;
    if ((pool = rvqpCreate(kPoolKind, trSrcFile, __LINE__)) == -1) return RC_NO_MEMORY;
    if ((list = new_LinkedList(nullptr, pool)) == nullptr) return RC_NO_MEMORY;
    dsStartTimer(timer, confirms);
    return RC_OK;
  }
  void release() {
    if (list != nullptr) delete_LinkedList(list);
    if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
    if (timer != nullptr) dsDestroyTimer(timer);
    list = nullptr;
    pool = -1;
    timer = nullptr;
  }
  ~Collection() { release(); }
};

const char* textOf(Sess_o* sess, unsigned char id) {
  const char* s = sess->sessGetString != nullptr ? sess->sessGetString(sess, id) : nullptr;
  return s != nullptr ? s : "";
}

// A query that matched nothing is a complete listing, and an empty one.
int collected(int rc) { return rc == kNoMatch || rc == kNoBackupSet ? RC_OK : rc; }

// Each entry to the browser with a confirm offered after it; what ended
// the walk.
template <typename Send>
int walk(LinkedList_t* list, Sess_o* browser, void* timer, Send send) {
  for (llNode_t* n = list->head; n != nullptr; n = list->llGetNextItem(list, n)) {
    if (send(list->llGetData(list, n)) != RC_OK) return kRcSendFailed;
    if (const int rc = dicuDoConfirm(browser, timer)) return rc;
  }
  return RC_OK;
}

// The closing answer, then the status output goes.
int finish(Sess_o* browser, int rc, DdiBStatusOutput* out) {
  dicuSendEndTxnResp(browser, voteOf(rc), rc);
  delete out;
  return 0;
}

}  // namespace

int diObjSetDescQuery(Sess_o* server, Sess_o* browser, void**) {
  auto* out = new (std::nothrow) DdiBStatusOutput(server, browser);
  auto q = std::unique_ptr<dicuObjSetDescQryReq_t>(new (std::nothrow) dicuObjSetDescQryReq_t);
  if (out == nullptr || q == nullptr) return finish(browser, RC_NO_MEMORY, out);
  int rc = dicuGetObjSetDescQryRequest(browser, q.get());
  if (rc != RC_OK) return finish(browser, rc, out);
  QuerySession sess(server);
  if (q->nodeType == DICU_OBJSET_NODE_LOCAL && (rc = sess.takeVirtualServer(server)) != RC_OK)
    return finish(browser, rc, out);
  Collection c;
  if ((rc = c.make(q->confirms)) != RC_OK) return finish(browser, rc, out);
  Sess_o* s = sess.get();
  const char* node = q->node[0] != '\0' ? q->node : textOf(s, SESS_FROM_NODE);
  // Archive descriptions are asked in every form the session's file spaces
  // may use.
  rc = collected(hlQryUniqueDescription(s, c.list, c.pool, q->descr, node,
                                        textOf(s, SESS_FROM_OWNER), kServerConfirmsAccepted,
                                        q->queryType, q->objsetLocation, q->deviceType, 0, 0, out));
  TRACE(TR_VERBINFO, "diObjSetDescQuery(): %u descriptions, rc %d\n", c.list->llGetNumItems(c.list),
        rc);
  if (rc == RC_OK)
    rc = walk(c.list, browser, c.timer, [&](void* e) {
      auto* d = static_cast<descrItem_t*>(e);
      return dicuSendObjSetDescQryResp(browser, d->fsId, d->descr, d->fsName, d->insDate,
                                       d->descrVer);
    });
  c.release();
  return finish(browser, rc, out);
}

int diObjSetQuery(Sess_o* server, Sess_o* browser, void**) {
  auto* out = new (std::nothrow) DdiBStatusOutput(server, browser);
  auto q = std::unique_ptr<dicuObjSetQryReq_t>(new (std::nothrow) dicuObjSetQryReq_t);
  if (out == nullptr || q == nullptr) return finish(browser, RC_NO_MEMORY, out);
  int rc = dicuGetObjSetQryRequest(browser, q.get());
  if (rc != RC_OK) return finish(browser, rc, out);
  QuerySession sess(server);
  if (q->nodeType == DICU_OBJSET_NODE_LOCAL && (rc = sess.takeVirtualServer(server)) != RC_OK)
    return finish(browser, rc, out);
  Collection c;
  if ((rc = c.make(q->confirms)) != RC_OK) return finish(browser, rc, out);
  Sess_o* s = sess.get();
  const char* node = q->node[0] != '\0' ? q->node : textOf(s, SESS_FROM_NODE);
  // The user may take long over a volume question: that is no silent peer.
  browser->sessSetBool(browser, SESS_NO_COMM_TIMER, 1);
  rc = collected(hlQryBackupSet(s, c.list, c.pool, node, textOf(s, SESS_FROM_OWNER),
                                q->objectSetName, q->objectSetType, q->descr, &q->insLower,
                                &q->insUpper, &q->expLower, &q->expUpper, q->objsetLocation,
                                q->deviceType, q->objectSetDataType, q->tocReqd, out));
  TRACE(TR_VERBINFO, "diObjSetQuery(): %u backup sets, rc %d\n", c.list->llGetNumItems(c.list), rc);
  if (rc == RC_OK)
    rc = walk(c.list, browser, c.timer, [&](void* e) {
      auto* b = static_cast<backupSetItem_t*>(e);
      dicuObjSetQryResp_t r{};
      r.objectSetName = b->objectSetName;
      r.objectSetType = b->objectSetType;
      r.tocExists = b->tocExists;
      r.fsNameList = b->fsNameList;
      r.command = b->command;
      r.langAttr = b->langAttr;
      r.retention = b->retention;
      r.objectSetDataType = b->dataType;
      r.generationDate = b->generationDate;
      r.objIdHi = static_cast<uint32_t>(b->objId >> 32);
      r.objIdLo = static_cast<uint32_t>(b->objId);
      r.baseObjIdHi = static_cast<uint32_t>(b->baseObjId >> 32);
      r.baseObjIdLo = static_cast<uint32_t>(b->baseObjId);
      r.nodeNmList = b->nodeNmList;
      r.baseDataType = b->baseDataType;
      r.owner = b->owner;
      r.serverName = b->serverName;
      r.descr = b->descr;
      r.protocol = b->protocol;
      return dicuSendObjSetQryResp(browser, r);
    });
  browser->sessSetBool(browser, SESS_NO_COMM_TIMER, 0);
  c.release();
  return finish(browser, rc, out);
}

// Installed at start-up, before any connection.
namespace {
const bool installed = (diSetHandler(dhObjSetDescQuery, diObjSetDescQuery),
                        diSetHandler(dhObjSetQuery, diObjSetQuery), true);
}  // namespace
