/*
 * Queries the server for the stored versions of one object and reduces each answer stream to one
 * result; it also updates archive copies. A query first takes its own copy of the point-in-time
 * date, then opens a transaction, sends the request and reads answers until the reader returns
 * something other than RC_OK, with RC_FINISHED as the normal end. Versions are weighed in
 * keepNewest, which fills the caller's attributes and rewrites the caller's file specification.
 * The date in force is the state shared between calls, and a mutex of its own guards it.
 */
#include "common/ba/walk/hlquery.h"

#include <cstring>
#include <mutex>

#include "common/ba/walk/bagroupcalls.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cuarch.h"
#include "common/cu/cutxn.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"

namespace {

// The point-in-time date is held by value: a caller's date may go away while
// another thread still queries, so nobody keeps a pointer to it.
std::mutex gToDateMu;
bool gToDateSet = false;  // gToDate holds a date only while set
nfDate gToDate{};

// The date a query honours, read once when it starts.
struct PitDate {
  bool set = false;
  nfDate date{};
  PitDate() { set = hlGetToDate(&date) != 0; }
  // Only a version inserted strictly later than the date is skipped: with a date of 12:00, one
  // inserted at 12:00 stays and one at 12:01 goes. Without a date nothing is skipped.
  bool skips(const nfDate& ins) const { return set && dateCmp(&ins, &date) > 0; }
};

bool isGroupDiff(dsBackType_t t) { return t == BACKTYPE_APP_CHANGED || t == BACKTYPE_GROUP_DIFF; }
bool isGroupFull(dsBackType_t t) { return t == BACKTYPE_APP_FULL || t == BACKTYPE_GROUP_FULL; }

// The response names, in the readers' full-size buffers: a reader refuses
// (136) a name longer than these, so nothing a server sends reaches past
// them.
struct RespNames {
  char hl[CU_QRY_HL_SIZE];
  char ll[CU_QRY_LL_SIZE];
};

// Keeps the version when it is newer than the one kept so far (equal keeps
// the first); the specification takes the response's path and name.
int keepNewest(const PitDate& pit, fileSpec_t* fs, const RespNames& n, const Attrib& a,
               const ServerAttrib& s, Attrib* attr, ServerAttrib* srvAttr) {
  // Leaving here keeps fs unchanged as well, so a version that is too new leaves no trace.
  if (pit.skips(s.insDate)) return RC_OK;
  const nfDate zero{};
  // A zero insert date means that nothing is kept yet, so the caller must clear srvAttr before the
  // first answer. For insert dates 3, 5, 5, 4 the first two are copied in turn and the last two
  // change nothing in the attributes.
  if (dateCmp(&srvAttr->insDate, &zero) == 0 || dateCmp(&s.insDate, &srvAttr->insDate) > 0) {
    *attr = a;
    *srvAttr = s;
    // The kept copy never carries a group array, so whoever receives srvAttr has none to free.
    srvAttr->groupEntries = nullptr;
    srvAttr->groupEntryCount = 0;
  }
  if (fmSetPathName(fs, n.hl) != 0 || fmSetFileName(fs, n.ll) != 0) return RC_NO_MEMORY;
  return RC_OK;
}

bool listsGroup(const ServerAttrib& s, uint64_t groupId) {
  for (unsigned i = 0; i < s.groupEntryCount && s.groupEntries; ++i)
    if (s.groupEntries[i].objId == groupId) return true;
  return false;
}

// Clearing pointer and count makes a repeated call do nothing. The array has to go before the next
// memset of the answer, which would lose the pointer.
void dropGroups(ServerAttrib* s) {
  if (s->groupEntries) rvqFree(s->groupEntries, __FILE__, __LINE__);
  s->groupEntries = nullptr;
  s->groupEntryCount = 0;
}

// The group object id the file space's group carries in the operation's
// group table (bagroupcalls.h); none without a table or the calls.
bool groupIdOf(groupTable_t* groups, fileSpec_t* fs, uint64_t* id) {
  const baGroupCalls* g = baGetGroupCalls();
  return groups != nullptr && g != nullptr && g->groupIdOf != nullptr && g->groupIdOf(groups, fs, id);
}

}  // namespace

// Null only clears the flag; the old value stays in gToDate but is not read again until a new date
// replaces it.
void hlSettoDate(const nfDate* d) {
  std::lock_guard<std::mutex> g(gToDateMu);
  gToDateSet = d != nullptr;
  if (d) gToDate = *d;
}

void hlResettoDate(const nfDate*) { hlSettoDate(nullptr); }

int hlGetToDate(nfDate* out) {
  // Flag and date are read under one lock, so a reader cannot pair the flag of one setting with
  // the date of another.
  std::lock_guard<std::mutex> g(gToDateMu);
  if (gToDateSet && out) *out = gToDate;
  return gToDateSet ? 1 : 0;
}

int hlQryOneObj(Sess_o* sess, uint8_t kind, fileSpec_t* fs, uint8_t state, const char* node,
                const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srvAttr,
                const char* descr, groupTable_t* groups, dsBackType_t backType) {
  const PitDate pit;
  const bool groupDiff = isGroupDiff(backType);
  const bool groupFull = isGroupFull(backType);
  // The two group cases start from opposite assumptions. A difference counts as outside the group
  // until an answer lists the group id; a full counts as inside until an answer has another object
  // id. For a full with recorded id 40, the single answer 40 gives RC_OK, while answers 40 and 52
  // give RC_SRV_NO_MATCH.
  bool notInGroup = groupDiff;
  bool inGroup = false;
  // The caller's state is overridden here, because the version that lists the group need not be in
  // the state asked for.
  if (groupDiff) state = HL_STATE_ANY;
  uint64_t groupId = 0;
  const bool haveGroup = groupDiff && groupIdOf(groups, fs, &groupId);

  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  RespNames n;
  uint32_t respFs = 0;  // the answers' file-space id, not looked at
  Attrib a;
  ServerAttrib s;
  if (kind == HL_QRY_BACKUP) {
    rc = cuBackQry(sess, node, fs, 2, 0, 0, owner, state, ordering, nullptr, 0);
    if (rc != RC_OK) return rc;
    // Must precede the first keepNewest. If no version is kept, the insert date stays zero, which
    // is how a caller tells that nothing was found.
    memset(srvAttr, 0, sizeof *srvAttr);
    const uint64_t recordedId = fs->groupObjId;
    for (;;) {
      memset(&s, 0, sizeof s);
      rc = cuGetBackQryResp(sess, &respFs, n.hl, n.ll, &a, nullptr, &s, 0, nullptr, nullptr,
                            groupDiff ? 1 : 0, 0, nullptr, 0, nullptr);
      if (rc != RC_OK) break;
      if (groupFull && s.objId != recordedId) notInGroup = true;
      if (groupDiff) {
        if (haveGroup && listsGroup(s, groupId)) {
          notInGroup = false;
          inGroup = true;
        }
        // Freed after the lookup and before keepNewest, whose failure leaves the function at once.
        dropGroups(&s);
      }
      if ((rc = keepNewest(pit, fs, n, a, s, attr, srvAttr)) != RC_OK) return rc;
    }
  } else if (kind == HL_QRY_ARCHIVE) {
    nfDate lo, hi;
    // The same open-ended pair serves as both date ranges of the request, so no copy is excluded
    // by a date.
    dateSetMinusInfinite(&lo);
    dateSetPlusInfinite(&hi);
    rc = cuArchQry(sess, node, fs, 2, 0, 0, owner, 2, lo, hi, lo, hi, descr);
    if (rc != RC_OK) return rc;
    memset(srvAttr, 0, sizeof *srvAttr);
    for (;;) {
      memset(&s, 0, sizeof s);
      rc = cuGetArchQryResp(sess, &respFs, n.hl, n.ll, &a, &s, nullptr, 0, 0);
      if (rc != RC_OK) break;
      if ((rc = keepNewest(pit, fs, n, a, s, attr, srvAttr)) != RC_OK) return rc;
    }
  } else {
    return groupDiff ? RC_SRV_NO_MATCH : RC_OK;
  }
  if (notInGroup) return RC_SRV_NO_MATCH;
  if (inGroup) return RC_HL_IN_GROUP;
  return rc == RC_FINISHED ? RC_OK : rc;
}

// Works like the backup branch of hlQryOneObj, but asks for type 0xFF and ignores groups. A stream
// without answers also ends in RC_OK, so the caller has to look at the insert date in srvAttr.
int hlQryOneBackObj(Sess_o* sess, fileSpec_t* fs, uint8_t state, const char* node,
                    const char* owner, uint8_t ordering, Attrib* attr, ServerAttrib* srvAttr) {
  const PitDate pit;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  if ((rc = cuBackQry(sess, node, fs, 0xFF, 0, 0, owner, state, ordering, nullptr, 0)) != RC_OK)
    return rc;
  memset(srvAttr, 0, sizeof *srvAttr);
  RespNames n;
  uint32_t respFs = 0;  // the answers' file-space id, not looked at
  Attrib a;
  ServerAttrib s;
  for (;;) {
    memset(&s, 0, sizeof s);
    rc = cuGetBackQryResp(sess, &respFs, n.hl, n.ll, &a, nullptr, &s, 0, nullptr, nullptr, 0, 0,
                          nullptr, 0, nullptr);
    if (rc != RC_OK) break;
    if ((rc = keepNewest(pit, fs, n, a, s, attr, srvAttr)) != RC_OK) return rc;
  }
  return rc == RC_FINISHED ? RC_OK : rc;
}

int hlQryOneGroupObj(Sess_o* sess, fileSpec_t* fs, const char* node, const char* owner,
                     uint64_t groupId, Attrib* attr, ServerAttrib* srvAttr) {
  const PitDate pit;
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  if ((rc = cuBackQry(sess, node, fs, 0xFF, 0, 0, owner, HL_STATE_ACTIVE, 1, nullptr, 0)) != RC_OK)
    return rc;
  memset(srvAttr, 0, sizeof *srvAttr);
  RespNames n;
  uint32_t respFs = 0;  // the answers' file-space id, not looked at
  Attrib a;
  ServerAttrib s;
  bool found = false;
  for (;;) {
    memset(&s, 0, sizeof s);
    rc = cuGetBackQryResp(sess, &respFs, n.hl, n.ll, &a, nullptr, &s, 0, nullptr, nullptr, 1, 0,
                          nullptr, 0, nullptr);
    if (rc != RC_OK) break;
    // The first version that lists the group and passes the date is taken; later ones are still
    // read, and their arrays freed, so that the stream reaches its end.
    const bool member = !found && listsGroup(s, groupId) && !pit.skips(s.insDate);
    dropGroups(&s);
    if (!member) continue;
    found = true;
    if ((rc = keepNewest(pit, fs, n, a, s, attr, srvAttr)) != RC_OK) return rc;
  }
  if (rc != RC_FINISHED) return rc;
  return found ? RC_OK : RC_SRV_NO_MATCH;
}

int hlArchUpdObj(Sess_o* sess, uint16_t actionVector, uint8_t, uint64_t objId, const char* owner,
                 const unsigned char* objInfo, uint16_t objInfoLen, const char* descr,
                 uint8_t csType) {
  int rc = cuBeginTxn(sess);
  if (rc != RC_OK) return rc;
  rc = cuArchUpd(sess, csType, objId, owner, objInfo, objInfoLen, descr, actionVector);
  if (rc != RC_OK) return rc;
  unsigned char vote = CU_VOTE_COMMIT, reason = 0;
  if ((rc = cuEndTxn(sess, &vote, &reason)) != RC_OK) return rc;
  // The transaction call can succeed although the server refused the update, so the vote is
  // checked separately from the return code.
  return vote == CU_VOTE_ABORT ? reason : RC_OK;
}
