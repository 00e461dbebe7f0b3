/*
 * Prints the active policy set of the session's node and its management classes to a stream.
 * QueryMC makes sure the session is good and the policy loaded, prints the header values, then
 * walks the list of class names and passes each class to DisplayMC. DisplayMC prints name and
 * description, and the migration settings and copy groups only when the command asked for detail.
 * The wording comes from the message catalogue, and small helpers turn stored values into message
 * numbers. The session and the detail switch are read from the shared command block.
 */
#include "client/clc/rqcpolicy.h"

#include <string>

#include "client/clc/clcsupport.h"
#include "client/clc/rvqccb.h"
#include "common/com/session.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "rqcpolicy.cpp";

namespace {

constexpr int kMsgNoClass = 1103;
constexpr int kMsgYes = 11088, kMsgNo = 11089;
constexpr int kMsgClassName = 11175, kMsgClassDescription = 11176, kMsgCopyGroups = 11177;
constexpr int kMsgGroupName = 11178, kMsgBackupGroup = 11179, kMsgGroupNumber = 11180;
constexpr int kMsgVersionsExist = 11181, kMsgVersionsExistNoLimit = 11182;
constexpr int kMsgVersionsDeleted = 11183, kMsgVersionsDeletedNoLimit = 11184;
constexpr int kMsgRetainExtra = 11185, kMsgRetainExtraNoLimit = 11186;
constexpr int kMsgRetainOnly = 11187, kMsgRetainOnlyNoLimit = 11188;
constexpr int kMsgFirstCopyMode = 11189;  // modes 1 to 4
constexpr int kMsgFirstSerial = 11193;    // serializations 1 and 2
constexpr int kMsgDestination = 11195;
constexpr int kMsgArchiveGroup = 11196, kMsgArchiveNumber = 11197;
constexpr int kMsgRetainVersion = 11198, kMsgRetainVersionNoLimit = 11199;
constexpr int kMsgDomain = 11200, kMsgSet = 11201, kMsgActivated = 11202, kMsgDefault = 11203;
constexpr int kMsgGraceBackup = 11204, kMsgGraceArchive = 11205;
constexpr int kMsgNoLimit = 11206;
constexpr int kMsgTechnique = 11207, kMsgMigrationDays = 11208, kMsgBackupFirst = 11209;
constexpr int kMsgMigrationDest = 11210, kMsgFirstTechnique = 11211;  // 1 to 3, then other
constexpr int kMsgRetInitCreation = 11220, kMsgRetInitEvent = 11274, kMsgRetainMin = 11275;
// The value a copy group holds in place of a real count when there is no limit. count compares
// against it exactly, so 9999 would still print as a number.
constexpr unsigned kNoLimit = 10000;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = orEmpty(text);
  if (text != nullptr) dsFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A count of a copy group: its value, or the unlimited form with the text
// of message 11206.
void count(FILE* out, unsigned value, int msg, int noLimitMsg) {
  // For the existing versions, a value of 3 prints message 11181 with the 3, and 10000 prints
  // message 11182 with the text of 11206.
  if (value == kNoLimit)
    nlfprintf(out, noLimitMsg, messageText(kMsgNoLimit).c_str());
  else
    nlfprintf(out, msg, value);
}

void modeAndSerial(FILE* out, unsigned mode, unsigned serial) {
  // The message number is calculated, so the catalogue entries must stay consecutive: mode 3 gives
  // 11191 and serialization 2 gives 11194. Values outside the ranges print nothing, which keeps
  // unrelated messages from appearing.
  if (mode >= 1 && mode <= 4) nlfprintf(out, kMsgFirstCopyMode + static_cast<int>(mode) - 1);
  if (serial == 1 || serial == 2) nlfprintf(out, kMsgFirstSerial + static_cast<int>(serial) - 1);
}

}  // namespace

int DisplayMC(S_mclass* mc, FILE* out) {
  // QueryMC passes the result of its lookup on unchecked, so a class that was not found ends up
  // here. The message goes to stderr, not into the listing, and the -1 ends the caller's loop.
  if (mc == nullptr) {
    nlfprintf(stderr, kMsgNoClass);
    return -1;
  }
  nlfprintf(out, kMsgClassName, orEmpty(mc->name));
  nlfprintf(out, kMsgClassDescription, orEmpty(mc->description));
  if (!cb()->detail) return 0;
  // Values outside 1 to 3 are mapped to 4, the entry for other techniques. So 2 prints message
  // 11212, while 0 and 7 both print 11214.
  const unsigned tech = mc->spaceMgTech >= 1 && mc->spaceMgTech <= 3 ? mc->spaceMgTech : 4;
  nlfprintf(out, kMsgTechnique, messageText(kMsgFirstTechnique + static_cast<int>(tech) - 1).c_str());
  nlfprintf(out, kMsgMigrationDays, static_cast<unsigned>(mc->autoMigNonUse));
  nlfprintf(out, kMsgBackupFirst, messageText(mc->migReqBackup != 0 ? kMsgYes : kMsgNo).c_str());
  nlfprintf(out, kMsgMigrationDest, mc->migDestination != nullptr ? mc->migDestination : "<NULL>");
  nlfprintf(out, kMsgCopyGroups);
  for (S_bcopygroup* g = mc->bcg; g != nullptr; g = g->next) {
    nlfprintf(out, kMsgGroupName, orEmpty(g->name));
    nlfprintf(out, kMsgBackupGroup);
    nlfprintf(out, kMsgGroupNumber, g->number);
    count(out, g->verDataExists, kMsgVersionsExist, kMsgVersionsExistNoLimit);
    count(out, g->verDataDeleted, kMsgVersionsDeleted, kMsgVersionsDeletedNoLimit);
    count(out, g->retainExtraVers, kMsgRetainExtra, kMsgRetainExtraNoLimit);
    count(out, g->retainOnlyVers, kMsgRetainOnly, kMsgRetainOnlyNoLimit);
    modeAndSerial(out, g->copyMode, g->copySerial);
    nlfprintf(out, kMsgDestination, orEmpty(g->destination));
  }
  for (S_acopygroup* g = mc->acg; g != nullptr; g = g->next) {
    nlfprintf(out, kMsgGroupName, orEmpty(g->name));
    nlfprintf(out, kMsgArchiveGroup);
    nlfprintf(out, kMsgArchiveNumber, g->number);
    count(out, g->retainVers, kMsgRetainVersion, kMsgRetainVersionNoLimit);
    modeAndSerial(out, g->copyMode, g->copySerial);
    // 0 and 1 select the two known forms of retention start, and any other value prints no line.
    if (g->byte4140 == 0) nlfprintf(out, kMsgRetInitCreation);
    if (g->byte4140 == 1) nlfprintf(out, kMsgRetInitEvent);
    nlfprintf(out, kMsgRetainMin, static_cast<unsigned>(g->value4150));
    nlfprintf(out, kMsgDestination, orEmpty(g->destination));
  }
  return 0;
}

int QueryMC(FILE* out) {
  Sess_o* sess = cb()->session;
  // SESS_LOAD_POLICY asks for the policy to be loaded, so this has to come before sessGetPolicy.
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
    return rc;
  }
  policyObject_t* pol = sessGetPolicy(sess);
  const pmPolicyHdr* h = pol != nullptr ? pol->psqGetPolHdr(pol, psqNodeSet) : nullptr;
  // A missing policy object and a missing header end the same way, with the memory code and no
  // output yet.
  if (h == nullptr) return RC_NO_MEMORY;
  char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
  dateFmt(&h->actDate, date, time);
  nlfprintf(out, kMsgDomain, orEmpty(h->domainName));
  nlfprintf(out, kMsgSet, orEmpty(h->psName));
  nlfprintf(out, kMsgActivated, date, time);
  nlfprintf(out, kMsgDefault, orEmpty(h->defaultMCName));
  nlfprintf(out, kMsgGraceBackup, static_cast<unsigned>(h->graceBackRet));
  nlfprintf(out, kMsgGraceArchive, static_cast<unsigned>(h->graceArchRet));
  const char** names = pol->psqGetMCList(pol, psqNodeSet);
  if (names == nullptr) return RC_NO_MEMORY;
  int rc = 0;
  // The name array ends with a null pointer. The first class that fails stops the loop, but the
  // array is still freed below and the code returned.
  for (const char** n = names; *n != nullptr && rc == 0; ++n)
    rc = DisplayMC(pol->psqGetMC(pol, *n, psqNodeSet), out);
  // Frees the array alone; the names it points to are not released here.
  dsFree(names);
  return rc;
}
