/*
 * Answers two browser queries from the server's archive data: the copies under a path, and the
 * distinct archive descriptions. Each handler checks the server session, reads the request,
 * prepares a confirm timer, asks the server, and relays the results one verb at a time with a
 * confirm offered after each. The copies are streamed straight from server to browser, while the
 * descriptions are first gathered in a pool-backed list. Failures are normally reported in the
 * closing end-of-transaction verb, so the handlers return 0 for them; a server transaction that
 * cannot be begun is returned to the caller instead.
 */
#include "diagent/agent/diarchqry.h"

#include <cstring>
#include <vector>

#include "common/ba/walk/hldescr.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/netattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"
#include "diagent/agent/dibackqry.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicuarch.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diarchqry.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr uint16_t kUnicodeCodePage = 0x7000;
constexpr uint8_t kNoInclExclTest = 3;
constexpr int kRcSendFailed = 1;  // a failed send of an answer ends the walk with 1
constexpr char kAllDescriptions[] = "*";

unsigned char voteOf(int rc) { return rc == RC_FINISHED ? kVoteCommit : kVoteAbort; }

// Lays the attributes out in network form: the fixed header first, then the dependent part at out
// + NAH_LEN. A negative length from AttribDepToNetDep counts as no dependent part, so the result
// is then just NAH_LEN. The caller's buffer must hold both parts.
uint16_t netForm(Attrib* attr, unsigned char* out) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, attr);
  memcpy(out, &hdr, NAH_LEN);
  const int dep = AttribDepToNetDep(out + NAH_LEN, &attr->dep);
  return static_cast<uint16_t>(NAH_LEN + (dep > 0 ? dep : 0));
}

// The answers of the archive query already sent: each one to the browser,
// a confirm offered after it. 121 at the server's end, else what ended it.
int walkArchives(Sess_o* server, Sess_o* browser, const dicuArchQryReq_t& q, void* timer) {
  // The three buffers are allocated once and overwritten by each answer; r below only points into
  // them, so it is valid just until the next pass.
  std::vector<char> hl(CU_QRY_HL_SIZE), ll(CU_QRY_LL_SIZE), descr(CU_QRY_DESCR_SIZE);
  const int unicode = q.codePage == kUnicodeCodePage ? 1 : 0;
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    int rc = cuGetArchQryResp(server, &fsID, hl.data(), ll.data(), &attr, &srv, descr.data(),
                              unicode, q.bIsMacHfsFS);
    // Freed before rc is looked at, so that the answer that ends the loop does not leak its
    // entries either.
    if (srv.groupEntries != nullptr) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    // A server that found nothing closes the stream with "no match": the
    // listing is complete, and empty.
    if (rc == RC_SRV_NO_MATCH) return RC_FINISHED;
    if (rc != RC_OK) return rc;
    unsigned char objInfo[NAH_MAX_OBJINFO];
    dicuArchQryResp_t r{};
    r.fsID = fsID;
    r.type = srv.objType;
    r.hl = hl.data();
    r.ll = ll.data();
    r.copyGroup = attr.cgNum;
    r.mgmtClass = attr.mcNum;
    r.objId = srv.objId;
    r.restoreOrder = srv.restoreOrder;
    r.insDate = srv.insDate;
    r.expDate = srv.expDate;
    r.descr = descr.data();
    r.objInfoLen = netForm(&attr, objInfo);
    r.objInfo = objInfo;
    r.size = attr.size;
    r.inexstat = kNoInclExclTest;
    dateSetMinusInfinite(&r.createDate);
    fioAttrToNfdate(&attr, &r.lastAccessDate, FIO_DATE_ATIME, 0);
    fioAttrToNfdate(&attr, &r.lastModifiedDate, FIO_DATE_MTIME, 0);
    r.retentionInitiated = srv.retentionInitiated;
    r.objHeld = srv.objHeld;
    // A failed send is folded into one code, which tells the caller that server answers may still
    // be waiting.
    if (dicuSendArchQryResp(browser, r) != RC_OK) return kRcSendFailed;
    if ((rc = dicuDoConfirm(browser, timer)) != RC_OK) return rc;
  }
}

}  // namespace

int diArchQuery(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  // The comma expression sends the closing verb and yields 0: the failure goes to the browser, so
  // the caller gets none.
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  dicuArchQryReq_t q;
  rc = dicuGetArchQryRequest(browser, &q);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  void* timer = dsCreateTimer();
  if (timer == nullptr) return dicuSendEndTxnResp(browser, kVoteAbort, RC_NO_MEMORY), 0;
  dsStartTimer(timer, q.confirms);

  fileSpec_t* spec = fmNewFileSpec("", q.hl, q.ll);
  rc = spec == nullptr ? RC_NO_MEMORY : RC_OK;
  if (rc == RC_OK) {
    // The delimiter is taken from the path itself: "\docs" gives a backslash, "/docs" a slash, and
    // an empty path falls back to a slash.
    fmSetDirDelimiter(spec, q.hl[0] != '\0' ? q.hl[0] : '/');
    spec->fsID = q.fsID;
    spec->bIsMacHfsFS = q.bIsMacHfsFS;
    spec->bIsFSCaseSensitive = q.bIsFSCaseSensitive;
    rc = setLocalNameSpace(server, spec, q.fsID, q.node, 0);
  }
  if (rc != RC_OK) {
    fmDeleteFileSpec(spec);
    dsDestroyTimer(timer);
    return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  }
  rc = cuBeginTxn(server);
  if (rc != RC_OK) {
    fmDeleteFileSpec(spec);
    dsDestroyTimer(timer);
    return rc;
  }
  if (q.codePage == kUnicodeCodePage) spec->fsCsType = DS_FS_CS_UCS2;
  rc = cuArchQry(server, q.node, spec, q.objType, q.mgmtClass, q.copyGroup, q.owner, q.ordering,
                 q.insLower, q.insUpper, q.expLower, q.expUpper, q.descr);
  // The specification serves only to build the query, so it can go before the answers are read.
  fmDeleteFileSpec(spec);
  if (rc == RC_OK) {
    rc = walkArchives(server, browser, q, timer);
    // A walk the browser or a send ended leaves the rest of the stream unread.
    if (rc == RC_OK || rc == kRcSendFailed || rc == RC_ABORT || rc == DICU_RESP_CANCEL)
      cuFlushServerStream(server);
  }
  dsDestroyTimer(timer);
  dicuSendEndTxnResp(browser, voteOf(rc), rc);
  return 0;
}

int diArchDescQuery(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  dicuArchDescQryReq_t q;
  rc = dicuGetArchDescQryRequest(browser, &q);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  const int pool = rvqpCreate(0, trSrcFile, __LINE__);
  LinkedList_t* list = pool != -1 ? new_LinkedList(nullptr, pool) : nullptr;
  void* timer = dsCreateTimer();
  if (pool == -1 || list == nullptr || timer == nullptr) {
    if (timer != nullptr) dsDestroyTimer(timer);
    if (pool != -1) rvqpDestroy(pool, trSrcFile, __LINE__);
    return dicuSendEndTxnResp(browser, kVoteAbort, RC_NO_MEMORY), 0;
  }
  dsStartTimer(timer, q.confirms);

  const bool one = strcmp(q.descr, kAllDescriptions) != 0;
  const bool sessUnicode =
      server->sessIsUnicodeEnabled != nullptr && server->sessIsUnicodeEnabled(server) != 0;
  // A single description is asked for in the form the browser used, all of them in the form the
  // server session can deliver. With code page 0x7000 and "payroll" the form is 1; with "*" it is
  // 1 only if the session is Unicode-enabled, whatever the code page.
  const uint8_t form = one ? (q.codePage == kUnicodeCodePage ? 1 : 0) : (sessUnicode ? 1 : 0);
  rc = hlQryUniqueArchDescr(server, list, pool, q.descr, q.node, q.owner, 0, 1, form);
  if (rc == RC_ARCHDESC_REFUSED) {
    // The server asked to confirm a long answer: the browser decides now,
    // whatever its interval, and the listing is read again in full.
    rc = dicuDoConfirmForce(browser);
    if (rc == RC_OK) {
      // What the cut answer held comes again: the list starts over, so that
      // no description is listed twice.
      list->llDeleteAllItems(list);
      // The 1 after the owner is the one change from the first query, which passed 0 there and was
      // refused.
      rc = hlQryUniqueArchDescr(server, list, pool, q.descr, q.node, q.owner, 1, 1, form);
    }
  }
  for (llNode_t* n = rc == RC_OK ? list->head : nullptr; n != nullptr;
       n = list->llGetNextItem(list, n)) {
    auto* d = static_cast<descrItem_t*>(list->llGetData(list, n));
    if (dicuSendArchDescQryResp(browser, d->fsId, d->descr, d->fsName, d->insDate, d->descrVer,
                                d->ucs2 != 0 ? kUnicodeCodePage : 0, d->owner) != RC_OK) {
      rc = kRcSendFailed;
      break;
    }
    if ((rc = dicuDoConfirm(browser, timer)) != RC_OK) break;
  }
  // The list was created on the pool, so it is taken down first.
  delete_LinkedList(list);
  rvqpDestroy(pool, trSrcFile, __LINE__);
  dsDestroyTimer(timer);
  dicuSendEndTxnResp(browser, voteOf(rc), rc);
  return 0;
}

// Installed at start-up, before any connection.
namespace {
const bool installed = (diSetHandler(dhArchQuery, diArchQuery),
                        diSetHandler(dhArchDescQuery, diArchDescQuery), true);
}  // namespace
