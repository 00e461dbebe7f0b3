// The consumer's senders of whole specs that another subsystem carries: a
// volume image, a NAS file system, mail-server databases, the database item
// and a remote-operation monitor. Installed with txnSetSpecialSenders
// (txnSpecialSenders() is the table); they run on the consumer thread over
// its transaction object and take no lock. The subsystem objects behind them
// are reached through txnSubsysCalls_t.
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnthreads.h"

struct TxnBlock;
struct fileSpec_t;

// Item types the senders give the first item of a transaction.
constexpr uint32_t TXN_ITEM_IMAGE = 33;
constexpr uint32_t TXN_ITEM_NAS = 34;
constexpr uint32_t TXN_ITEM_MAIL = 40;

// Image results: retry over the LAN; the subsystem refused a LAN-free path.
constexpr int RC_IMAGE_LANFREE_FAILED = 143;
// Message buffer bytes the mail-server object may fill per name.
constexpr unsigned TXN_MVX_MSG_BYTES = 2302;

// The subsystem objects. No subsystem of this platform carries these; the
// built-in calls answer 906 (the image object cannot be made, the NAS names
// cannot be set, every send and monitor run fails) so the senders report
// and complete as they would for a failing subsystem.
struct txnSubsysCalls_t {
  // Makes the image object for sess; 0 or the creation code into *rc.
  void* (*imgNew)(Sess_o* sess, int* rc);
  void (*imgDelete)(void* img);
  // Backs the image of fs up; first is the transaction's first item.
  int (*imgSelective)(void* img, fileSpec_t* fs, TxnBlock* first, funcSpecInfo_t* info,
                      int lanFreeFallback);
  int (*nasSetFileSpec)(void* nas, const char* fsName, const char* path, const char* name);
  // The consumer's status callback and its data, set before the send.
  void (*nasSetCallbacks)(void* nas, txnStatusCallback_t cb, void* data);
  int (*nasSelective)(void* nas, TxnBlock* first, funcSpecInfo_t* info);
  void (*nasClose)(void* nas);  // closes and deletes
  // The mail-server object's transaction item (whose file specification
  // gets each reported object's name) and the consumer's status callback and
  // data, set before the first database is sent.
  void (*mvxSetCallbacks)(void* mvx, TxnBlock* item, txnStatusCallback_t cb, void* data);
  // One database of the mail server; msg (msgLen bytes) may get a message.
  int (*mvxSend)(void* mvx, uint32_t value, const char* name, int32_t option, unsigned msgLen,
                 char* msg, int last);
  int (*monitorProcess)(Sess_o* sess, TxnBlock* first, funcSpecInfo_t* info,
                        txnStatusCallback_t cb, void* data);
  // The consumer's status callback and its data for the image object's
  // reports; null: the object reports nowhere.
  void (*imgSetStatus)(void* img, int (*callback)(int code, TxnBlock* item, void* data),
                       void* data);
};
// Copied; null restores the built-in ones. A subsystem puts its own slots in
// place over the calls in effect (txnGetSubsysCalls).
void txnSetSubsysCalls(const txnSubsysCalls_t* calls);
// The calls in use, for a subsystem that fills only its own slots.
const txnSubsysCalls_t* txnGetSubsysCalls();

// Every sender answers 140 for an empty transaction, after completing its
// spec with 0. Otherwise: image 41 (the transaction is left to the caller,
// not completed), 101, 140, or the image object's creation code; NAS 102
// when the names cannot be set, else 0; the others 0. A missing NAS or
// mail-server object is reported (71 with 131) and the backup request not completed.
int tlImageSend(txnConsumerObject_t* ctxn, txnSpec_t* txn);
int tlNasSend(txnConsumerObject_t* ctxn, txnSpec_t* txn);
// Sends every name of the backup request's name list in order, the final one with
// the last flag; the mail server's value is specValue, its option specWord4.
int tlMvxSend(txnConsumerObject_t* ctxn, txnSpec_t* txn);
int tlQd9Send(txnConsumerObject_t* ctxn, txnSpec_t* txn, DccBackupController* baCP);
int tlMonProcSend(txnConsumerObject_t* ctxn, txnSpec_t* txn);

// The five senders as one table for txnSetSpecialSenders.
const txnSpecialSenders_t* txnSpecialSenders();
