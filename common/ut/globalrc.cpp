// The process-wide return code at command, macro and run scope.
#include "common/ut/globalrc.h"

#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsseam.h"
#include "common/unx/pkmutex.h"
#include "common/unx/trseam.h"
#include "common/ut/testflags.h"

static const char trSrcFile[] = "globalrc.cpp";

// Instance() fills instanceP on first use and the destructor empties it. This unit only defines
// gRC and reads it in the message sink; nothing here assigns it afterwards.
GlobalRC* GlobalRC::instanceP = nullptr;
GlobalRC* gRC = nullptr;

namespace {

// Messages that report a skipped object or a minor condition: they raise the
// code to 4 whatever their severity letter says.
const int kLevel4Msgs[] = {326,   1086,  1115,  1136,  1147,  1154,  1159,  1228,  1242,  1243,
                           1269,  1413,  1469,  1753,  1754,  1802,  1803,  1804,  1946,  1947,
                           3008,  5154,  5279,  14005, 14007, 14008, 14017, 14018, 14025, 14037,
                           14042, 14044, 14045, 14077, 14084, 14973, 14987};

// Messages that report a lost connection and its reopen (holdConnLoss).
const int kConnLossMsgs[] = {1005, 1809};

bool isConnLossMsg(int msgNum) {
  for (int n : kConnLossMsgs)
    if (n == msgNum) return true;
  return false;
}

// Set while this thread reports a lock failure through message 9999, so the
// report does not raise the code through set() again.
thread_local bool tReporting = false;

}  // namespace

GlobalRC::GlobalRC() : rc(0), rcMacroMax(0), rcMax(0), lockP(pkCreateMutex()) {}

// instanceP is cleared only when it points at the object being destroyed, so the next Instance()
// call builds a new one instead of returning a dangling pointer.
GlobalRC::~GlobalRC() {
  pkDestroyMutex(lockP);
  lockP = nullptr;
  if (instanceP == this) instanceP = nullptr;
}

GlobalRC* GlobalRC::Instance() {
  if (instanceP == nullptr) instanceP = new GlobalRC();
  return instanceP;
}

// The order of the tests decides. The number table wins over severity, so message 1086 gives 4
// even if the catalogue marks it as an error. 2046 and 9999 are settled next, before the catalogue
// is asked.
int GlobalRC::msgLevel(int msgNum) {
  for (int n : kLevel4Msgs)
    if (n == msgNum) return 4;
  if (msgNum == 2046) {  // the audit log write failure
    // With the test flag set, a value below 1 gives 8, and a value of 1 or more becomes the level
    // itself: 4 gives 4.
    if (TEST_AUDITLOGRC.set) return TEST_AUDITLOGRC.value < 1 ? 8 : (int)TEST_AUDITLOGRC.value;
    return 12;
  }
  if (msgNum == 9999) return 12;  // an internal error
  switch (nlGetMsgSev(msgNum)) {
    case NLS_SEV_K:
    case NLS_SEV_E:
    case NLS_SEV_S: return 12;
    case NLS_SEV_W: return 8;
    // Level 0 can never raise anything, because raiseTo ignores a level that is not above rc and
    // rc starts at 0.
    default: return 0;
  }
}

// 0 when the lock is held; otherwise the failure has been reported.
int GlobalRC::lock(const char* what) {
  int lrc = pkAcquireMutex(lockP);
  if (lockP == nullptr || lrc != 0) {
    TRACE(TR_EXTRC, "%s: Unable to acquire global rc mutex\n", what);
    // The flag breaks a loop: the report is itself a message, so it would reach set(), fail on the
    // lock again and report again without end. It is per thread, so messages that other threads
    // issue meanwhile still count.
    if (!tReporting) {
      tReporting = true;
      nlprintf(9999, trSrcFile, __LINE__, "Unable to acquire global rc mutex\n");
      tReporting = false;
    }
    // A null lockP may come with an lrc of 0, which the caller would read as holding the lock, so
    // -1 stands in for it.
    return lrc != 0 ? lrc : -1;
  }
  return 0;
}

// Call it only after lock() returned 0. When the release fails, *result is zeroed, so set()
// answers 0 even if raiseTo has just changed rc. Callers without such an answer pass null.
void GlobalRC::unlock(const char* what, int* result) {
  if (pkReleaseMutex(lockP) != 0) {
    TRACE(TR_EXTRC, "%s: Unable to release global rc mutex\n", what);
    if (!tReporting) {
      tReporting = true;
      nlprintf(9999, trSrcFile, __LINE__, "Unable to release global rc mutex\n");
      tReporting = false;
    }
    if (result) *result = 0;
  }
}

// Finds the level, takes the lock, then either parks the level in an open hold or passes it to
// raiseTo. It answers 0 when rc did not change, when the level was parked and when the lock could
// not be had.
int GlobalRC::set(int msgNum) {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() entry.\n");
  TRACE(TR_EXTRC_DETAIL, "msgNum = %d.\n", msgNum);
  // Issuing the lock-failure report must not come back in here.
  if (tReporting) {
    TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() exit.\n");
    return 0;
  }
  // The level is found before the lock is taken: it reads the catalogue under
  // the message lock, and the message printers call set() without holding ours.
  int msgRC = msgLevel(msgNum);
  if (lock("GlobalrC::set()") != 0) {
    TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() exit.\n");
    return 0;
  }
  TRACE(TR_EXTRC_DETAIL, "Before processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
        rcMacroMax, rcMax);
  TRACE(TR_EXTRC_DETAIL, "msgRC = %d.\n", msgRC);
  int changed = 0;
  if (lossHeld && isConnLossMsg(msgNum)) {
    TRACE(TR_EXTRC, "msgNum = %d waits for the reopen's outcome.\n", msgNum);
    // Only the highest waiting level is kept: if 8 and then 12 arrive, settleConnLoss has a single
    // raise to 12 to apply or drop.
    if (msgRC > lossLevel) lossLevel = msgRC;
  } else {
    changed = raiseTo(msgRC, msgNum);
  }
  TRACE(TR_EXTRC_DETAIL, "After processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
        rcMacroMax, rcMax);
  unlock("GlobalrC::set()", &changed);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::set() exit.\n");
  return changed;
}

// The caller must hold lockP. Testing rc alone is enough, because rc is never above the other two,
// so a level that does not exceed rc exceeds neither maximum. After clearRC with both maxima at
// 12, a level of 8 moves rc from 0 to 8, leaves the maxima alone and returns 1.
int GlobalRC::raiseTo(int level, int msgNum) {
  if (level <= rc) return 0;
  TRACE(TR_EXTRC, "msgNum = %d changed the Global RC.\n", msgNum);
  TRACE(TR_EXTRC, "Old values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc, rcMacroMax, rcMax);
  rc = level;
  if (level > rcMacroMax) rcMacroMax = level;
  if (level > rcMax) rcMax = level;
  TRACE(TR_EXTRC, "New values: rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc, rcMacroMax, rcMax);
  return 1;
}

int GlobalRC::holdConnLoss() {
  if (lock("GlobalrC::holdConnLoss()") != 0) return 0;
  const int opened = lossHeld ? 0 : 1;
  // Only the call that opens the hold resets lossLevel. A second call while it is open must not
  // wipe a level that already waits there.
  if (opened) {
    lossHeld = 1;
    lossLevel = 0;
  }
  unlock("GlobalrC::holdConnLoss()", nullptr);
  return opened;
}

void GlobalRC::settleConnLoss(int count) {
  if (lock("GlobalrC::settleConnLoss()") != 0) return;
  TRACE(TR_EXTRC, "The held level %d is %s.\n", lossLevel, count ? "applied" : "dropped");
  // The raise comes before the two resets because it needs lossLevel. The 0 passed as message
  // number shows up in the trace, since no single message causes this raise. Without an open hold,
  // count has no effect.
  if (lossHeld && count) raiseTo(lossLevel, 0);
  lossHeld = 0;
  lossLevel = 0;
  unlock("GlobalrC::settleConnLoss()", nullptr);
}

int GlobalRC::get() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::get() entry.\n");
  // A lock failure is reported and the value read without it.
  bool locked = lock("GlobalrC::get()") == 0;
  // The value is copied while the lock is held, so the trace line and the caller see the same
  // number even if another thread raises rc right after the unlock.
  int v = rc;
  if (locked) unlock("GlobalrC::get()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "rc = %d.\n", v);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::get() exit.\n");
  return v;
}

int GlobalRC::getMacroMax() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::getMacroMax() entry.\n");
  bool locked = lock("GlobalrC::getMacroMax()") == 0;
  int v = rcMacroMax;
  if (locked) unlock("GlobalrC::getMacroMax()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "rcMacroMax = %d.\n", v);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::getMacroMax() exit.\n");
  return v;
}

int GlobalRC::getMax() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::getMax() entry.\n");
  bool locked = lock("GlobalrC::getMax()") == 0;
  int v = rcMax;
  if (locked) unlock("GlobalrC::getMax()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "rcMax = %d.\n", v);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::getMax() exit.\n");
  return v;
}

// Starts a new command. The two maxima keep what earlier commands reached, and the reset is done
// even when the lock could not be taken.
int GlobalRC::clearRC() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearRC() entry.\n");
  bool locked = lock("GlobalrC::clearRC()") == 0;
  TRACE(TR_EXTRC_DETAIL, "Before processing, rc = %d.\n", rc);
  rc = 0;
  TRACE(TR_EXTRC_DETAIL, "After processing, rc = %d.\n", rc);
  if (locked) unlock("GlobalrC::clearRC()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearRC() exit.\n");
  return 1;
}

// rc is cleared together with rcMacroMax. Clearing the macro value alone could leave rc above it,
// and raiseTo would then skip levels the macro value should record.
int GlobalRC::clearMacroRC() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearMacroRC() entry.\n");
  bool locked = lock("GlobalrC::clearMacroRC()") == 0;
  TRACE(TR_EXTRC_DETAIL, "Before processing, rc = %d, rcMacroMax = %d.\n", rc, rcMacroMax);
  rc = 0;
  rcMacroMax = 0;
  TRACE(TR_EXTRC_DETAIL, "After processing, rc = %d, rcMacroMax = %d.\n", rc, rcMacroMax);
  if (locked) unlock("GlobalrC::clearMacroRC()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearMacroRC() exit.\n");
  return 1;
}

// Resets all three scopes but not the connection-loss hold: a level waiting there can still raise
// the codes when it is settled.
int GlobalRC::clearAllRC() {
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearAllRC() entry.\n");
  bool locked = lock("GlobalrC::clearAllRC()") == 0;
  TRACE(TR_EXTRC_DETAIL, "Before processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
        rcMacroMax, rcMax);
  rc = 0;
  rcMacroMax = 0;
  rcMax = 0;
  TRACE(TR_EXTRC_DETAIL, "After processing, rc = %d, rcMacroMax = %d, rcMax = %d.\n", rc,
        rcMacroMax, rcMax);
  if (locked) unlock("GlobalrC::clearAllRC()", nullptr);
  TRACE(TR_EXTRC_DETAIL, "GlobalrC::clearAllRC() exit.\n");
  return 1;
}

namespace {
// The message units raise the return code through this unit.
const NlsRcSink kNlsRcSink = {
    [](int msgNum) {
      // The published instance is preferred, with instanceP as the fallback. Neither handler calls
      // Instance(), so a message issued before the object exists raises nothing and creates
      // nothing.
      if (GlobalRC* g = gRC != nullptr ? gRC : GlobalRC::instanceP) g->set(msgNum);
    },
    [](int msgNum) {
      if (GlobalRC::instanceP != nullptr) GlobalRC::instanceP->set(msgNum);
    },
};
// The constructor of this static object registers the sink during static initialisation, so no
// start-up code has to call it. The sink has static storage, which keeps the registered address
// valid.
struct NlsRcInstaller {
  NlsRcInstaller() { nlSetRcSink(&kNlsRcSink); }
} installNlsRc;
}  // namespace
