/*
 * Answers three browser queries, about management classes, the node's policy set and one object's
 * attributes. A handler first checks the server session, then reads the request, sends what it
 * found and closes with a vote and a reason code; the failure paths close the same way. The two
 * policy queries read from the policy object that the server session hands out, while the object
 * query decodes bytes the browser sent. The class listing alone sends a series of answers, with a
 * confirm offered after each.
 */
#include "diagent/agent/dipolicy.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cuqrepos.h"
#include "common/fio/attribdep.h"
#include "common/fio/fioattrib.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicupol.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dipolicy.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;

// Null if the session has no policy hook or the hook yields nothing; callers test the result
// before using it.
policyObject_t* policyOf(Sess_o* server) {
  return server->sessGetPolicy != nullptr ? server->sessGetPolicy(server) : nullptr;
}

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

int diMCQry(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  // The comma drops the send's own result, so the handler returns 0 even if the closing answer
  // fails.
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  uint16_t confirms = 0;
  rc = dicuGetMCQryRequest(browser, &confirms);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  policyObject_t* pol = policyOf(server);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqOtherSet) : nullptr;
  const char** names = pol != nullptr ? pol->psqGetMCList(pol, psqOtherSet) : nullptr;
  // The classes in the locale's collation order.
  std::vector<std::string> sorted;
  // The list ends at a null pointer, and a null list simply leaves sorted empty. Sorting copies
  // keeps the policy object's own array in its order.
  for (const char** n = names; n != nullptr && *n != nullptr; ++n) sorted.emplace_back(*n);
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    return strcoll(a.c_str(), b.c_str()) < 0;
  });
  void* timer = dsCreateTimer();
  // A missing header, class list or timer all reach the browser as RC_NO_MEMORY, so that reason
  // does not prove a failed allocation.
  if (hdr == nullptr || names == nullptr || timer == nullptr) {
    if (timer != nullptr) dsDestroyTimer(timer);
    return dicuSendEndTxnResp(browser, kVoteAbort, RC_NO_MEMORY), 0;
  }
  dsStartTimer(timer, confirms);
  // With no classes the loop sends nothing and rc is still RC_OK from reading the request, so the
  // stream closes with a commit.
  for (const std::string& name : sorted) {
    const S_mclass* mc = pol->psqGetMC(pol, name.c_str(), psqOtherSet);
    // A listed name without a class behind it is passed over and does not change rc.
    if (mc == nullptr) continue;
    if ((rc = dicuSendMCQryResp(browser, mc, hdr->defaultMCName)) != RC_OK) break;
    if ((rc = dicuDoConfirm(browser, timer)) != RC_OK) break;
  }
  dsDestroyTimer(timer);
  dicuSendEndTxnResp(browser, rc == RC_OK ? kVoteCommit : kVoteAbort, rc);
  return 0;
}

int diPolicyInfoQuery(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) {
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
    return rc;
  }
  rc = dicuGetPolicyInfoQryRequest(browser);
  policyObject_t* pol = policyOf(server);
  pmPolicyHdr* hdr = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  // An error from reading the request takes precedence; a missing header is reported only after a
  // good read.
  if (rc == RC_OK && hdr == nullptr) rc = RC_NO_MEMORY;
  if (rc == RC_OK)
    rc = dicuSendPolicyInfoQryResp(browser, orEmpty(hdr->domainName), orEmpty(hdr->psName),
                                   hdr->actDate, orEmpty(hdr->defaultMCName));
  // A sent answer closes with vote 2 and reason 0, as the browser expects.
  dicuSendEndTxnResp(browser, rc == RC_FINISHED ? kVoteCommit : kVoteAbort, rc);
  return rc;
}

int diObjInfoQry(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  auto info = std::make_unique<PSObjInfo>();
  auto attr = std::make_unique<Attrib>();
  // The reader is given no buffer size, so this one must hold the largest object information it
  // can deliver.
  std::vector<unsigned char> objInfo(DICU_OBJINFO_QRY_MAX);
  uint16_t confirms = 0;
  unsigned len = 0;
  rc = dicuGetObjInfoQryRequest(browser, &confirms, objInfo.data(), &len);
  if (rc == RC_OK) {
    // What an unknown attribute format leaves unfilled shows as it stands.
    NetToAttrib(attr.get(), objInfo.data(), len);
    psGetObjAttributes(&attr->dep, info.get());
    rc = dicuSendObjInfoQryResp(browser, *info);
  }
  dicuSendEndTxnResp(browser, rc == RC_OK ? kVoteCommit : kVoteAbort, rc);
  return 0;
}

// Installed at start-up, before any connection.
namespace {
// The comma expression makes the three registrations in order; the closing true only gives the
// constant a value.
const bool installed = (diSetHandler(dhMCQry, diMCQry),
                        diSetHandler(dhPolicyInfoQuery, diPolicyInfoQuery),
                        diSetHandler(dhObjInfoQry, diObjInfoQry), true);
}  // namespace
