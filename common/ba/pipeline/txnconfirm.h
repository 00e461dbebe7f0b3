// Confirm timers of a sending session: when a consumer streaming object data
// sends a Confirm exchange, so that the server's communication time-out does
// not end the session and a server that wants to abort is heard early. One
// record per consumer transaction object, used by its thread alone; no lock.
#pragma once

#include <cstdint>

struct Comm_p;

struct dsConfirmSet {
  uint32_t objConfirmInterval;   // seconds; no caller sets it, so it stays 0
  uint32_t txnConfirmInterval;   // seconds between confirms within a transaction
  uint32_t initialConfirmDelay;  // seconds before the first confirm of the record's life
  void* objConfirmTimer;         // never created
  void* txnConfirmTimer;         // dstimer.h timer, or null
  uint32_t objTimerRunning;
  uint32_t txnTimerRunning;
  int32_t compressionMode;     // shown in the trace only
  int32_t extendedVerbs;       // shown in the trace only
  uint32_t initialConfirmDone;  // false until the first pop; then true for good
  uint32_t confirmsThisTxn;
  uint32_t confirmsTotal;
  uint32_t serverCommTimeout;  // seconds; 0 unknown
  Comm_p* journalConn;         // pinged at every confirm; may be null
};

// Zero-filled record; null when memory is short, and every call below takes
// null as "no confirms".
dsConfirmSet* dsCreateConfirmSettings(int compressionMode, unsigned serverCommTimeout,
                                      int extendedVerbs, Comm_p* journalConn);
// The interval from test flags CONFIRMINIT and CONFIRMTXNTIME, else from the
// server's time-out (45 s, or time-out - 10 but at least 1 s below 55 s);
// creates the transaction timer.
void dsSetupConfirmThresholds(dsConfirmSet* cs);
// Arms the transaction timer: the initial delay until the first pop, then the
// interval.
void dsStartTxnConfirmTimer(dsConfirmSet* cs);
// 1 once the armed timer's period has run (and re-arms it), else 0.
int dsHasTxnConfirmTimerPopped(dsConfirmSet* cs);
void dsStartObjConfirmTimer(dsConfirmSet* cs);
int dsHasObjConfirmTimerPopped(dsConfirmSet* cs);
void dsIncrNumberOfConfirmsDone(dsConfirmSet* cs);
void dsInitNumberOfConfirmsDone(dsConfirmSet* cs);
unsigned dsGetNumberOfConfirmsDone(dsConfirmSet* cs);
unsigned dsGetTotalConfirmsDone(dsConfirmSet* cs);
void dsDestroyConfirmSettings(dsConfirmSet* cs);

// The interval the server's time-out allows when no test flag decides it.
unsigned dsConfirmIntervalFor(unsigned serverCommTimeout);

// The confirm check the data senders make once per block: when the timer has
// popped, ping the journal connection, count the confirm, run the Confirm
// exchange on sess and re-arm the timer. 0, or the exchange's code (157 when
// the server will abort the transaction).
struct Sess_o;
int dsConfirmIfDue(Sess_o* sess, dsConfirmSet* cs);
