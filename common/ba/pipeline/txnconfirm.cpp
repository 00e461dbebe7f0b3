/*
 * Decides when a sending thread owes the server a Confirm exchange, and runs it.
 * dsCreateConfirmSettings makes the record, dsSetupConfirmThresholds picks the periods and creates
 * the transaction timer, and dsStartTxnConfirmTimer arms it; after that dsConfirmIfDue polls the
 * timer and does the rest. Without the set-up step there is no timer, so the start and poll calls
 * do nothing. The state lives in the dsConfirmSet record, which dsDestroyConfirmSettings frees
 * together with its timers.
 */
#include "common/ba/pipeline/txnconfirm.h"

#include <cstdlib>

#include "common/ba/pipeline/jnlclient.h"
#include "common/cu/cutxn.h"
#include "common/unx/testflagrec.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {
constexpr unsigned kDefaultTxnInterval = 45;
constexpr unsigned kShortTimeoutLimit = 55;  // time-outs below this shorten the interval
constexpr unsigned kTimeoutMargin = 10;
constexpr unsigned kInitialDelay = 1;
}  // namespace

// A time-out of 54 gives 44, 12 gives 2, and 1 to 11 give 1; 0 and anything from 55 up give 45.
unsigned dsConfirmIntervalFor(unsigned serverCommTimeout) {
  if (serverCommTimeout == 0 || serverCommTimeout >= kShortTimeoutLimit) return kDefaultTxnInterval;
  // The floor comes first: time-out - 10 on an unsigned time-out below 10
  // would wrap to an interval of days.
  return serverCommTimeout > kTimeoutMargin + 1 ? serverCommTimeout - kTimeoutMargin : 1;
}

dsConfirmSet* dsCreateConfirmSettings(int compressionMode, unsigned serverCommTimeout,
                                      int extendedVerbs, Comm_p* journalConn) {
  auto* cs = static_cast<dsConfirmSet*>(std::calloc(1, sizeof(dsConfirmSet)));
  if (!cs) return nullptr;
  cs->compressionMode = compressionMode;
  cs->serverCommTimeout = serverCommTimeout;
  cs->extendedVerbs = extendedVerbs;
  // The connection is borrowed: dsDestroyConfirmSettings does not close it.
  cs->journalConn = journalConn;
  return cs;
}

void dsSetupConfirmThresholds(dsConfirmSet* cs) {
  if (!cs) return;
  cs->confirmsThisTxn = 0;
  cs->txnTimerRunning = 1;
  cs->initialConfirmDone = 0;
  // A second set-up on the same record keeps the timer it has, so none is leaked.
  if (!cs->txnConfirmTimer) cs->txnConfirmTimer = dsCreateTimer();
  cs->initialConfirmDelay = TEST_CNFRM_INIT.set ? TEST_CNFRM_INIT.value : kInitialDelay;
  if (TEST_CNFRM_TXNTIME.set) {
    // A flag value of 0 means the default, because an interval of 0 would make
    // dsStartTxnConfirmTimer return without arming.
    cs->txnConfirmInterval = TEST_CNFRM_TXNTIME.value ? TEST_CNFRM_TXNTIME.value : kDefaultTxnInterval;
    TRACE(TR_CONFIRM, "Time betwen Txn cuConfirms = %d Seconds.\n", cs->txnConfirmInterval);
    return;
  }
  cs->txnConfirmInterval = dsConfirmIntervalFor(cs->serverCommTimeout);
  TRACE(TR_CONFIRM,
        "Confirm parameters: calculation method: Total Txn Time, compression: %s, extended verbs: "
        "%s, server time-out: %u, Time Before Initial cuConfirm: %u, Maximum cuConfirm/cuEndtxn "
        "Time: %u\n",
        cs->compressionMode ? "On" : "Off", cs->extendedVerbs ? "Yes" : "No", cs->serverCommTimeout,
        cs->initialConfirmDelay, cs->txnConfirmInterval);
}

void dsStartTxnConfirmTimer(dsConfirmSet* cs) {
  if (!cs || !cs->txnConfirmTimer || cs->txnConfirmInterval == 0) return;
  dsStartTimer(cs->txnConfirmTimer,
               cs->initialConfirmDone ? cs->txnConfirmInterval : cs->initialConfirmDelay);
  cs->txnTimerRunning = 1;
}

int dsHasTxnConfirmTimerPopped(dsConfirmSet* cs) {
  if (!cs || !cs->txnConfirmTimer || !cs->txnTimerRunning) return 0;
  const int popped = dsHasTimerPopped(cs->txnConfirmTimer);
  // From here on dsStartTxnConfirmTimer arms with the interval, 45 s by default, instead of the
  // first delay of 1 s.
  if (popped) cs->initialConfirmDone = 1;
  return popped;
}

void dsStartObjConfirmTimer(dsConfirmSet* cs) {
  if (!cs || !cs->objConfirmTimer || cs->objConfirmInterval == 0) return;
  dsStartTimer(cs->objConfirmTimer, cs->objConfirmInterval);
  cs->objTimerRunning = 1;
}

int dsHasObjConfirmTimerPopped(dsConfirmSet* cs) {
  if (!cs || !cs->objConfirmTimer || !cs->objTimerRunning) return 0;
  return dsHasTimerPopped(cs->objConfirmTimer);
}

void dsIncrNumberOfConfirmsDone(dsConfirmSet* cs) {
  if (!cs) return;
  ++cs->confirmsThisTxn;
  // dsInitNumberOfConfirmsDone leaves this count alone, so it runs over all transactions of the
  // record.
  ++cs->confirmsTotal;
}

void dsInitNumberOfConfirmsDone(dsConfirmSet* cs) {
  if (cs) cs->confirmsThisTxn = 0;
}

unsigned dsGetNumberOfConfirmsDone(dsConfirmSet* cs) { return cs ? cs->confirmsThisTxn : 0; }

unsigned dsGetTotalConfirmsDone(dsConfirmSet* cs) { return cs ? cs->confirmsTotal : 0; }

void dsDestroyConfirmSettings(dsConfirmSet* cs) {
  if (!cs) return;
  if (cs->objConfirmTimer) dsDestroyTimer(cs->objConfirmTimer);
  if (cs->txnConfirmTimer) dsDestroyTimer(cs->txnConfirmTimer);
  TRACE(TR_CONFIRM, "dsDestroyConfirmSettings(): Total cuConfirms issued: %d .\n",
        static_cast<int>(cs->confirmsTotal));
  std::free(cs);
}

int dsConfirmIfDue(Sess_o* sess, dsConfirmSet* cs) {
  if (!dsHasTxnConfirmTimerPopped(cs)) return 0;
  if (cs->journalConn) jnlShortPing(cs->journalConn);
  // Counted before the exchange, so a confirm that fails is in both counts too.
  dsIncrNumberOfConfirmsDone(cs);
  const int rc = cuConfirm(sess);
  if (rc != 0) return rc;
  dsStartTxnConfirmTimer(cs);
  return 0;
}
