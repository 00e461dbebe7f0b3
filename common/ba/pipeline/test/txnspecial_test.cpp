/*
 * Runs the senders that take a whole backup request (image, NAS, mail server, monitor) against
 * scripted subsystems. The fixture installs a table of fake subsystem calls and replaces the
 * completion call in the pipeline's table; these fakes are lambdas without captures, so they find
 * the running test through the global rec. Each test writes the answers it wants into the record
 * or the options, hands a sender the fixture's transaction, and compares what was sent, reported
 * through the status callback and posted as completion. rec has to be set before a sender runs,
 * and teardown resets both tables.
 */
#include "common/ba/pipeline/txnspecial.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/ba/pipeline/txnconsumer.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// Holds both directions of a test: imageRcs, imgCreateRc and mvxFailAt script the fakes' answers,
// and the other fields collect what the fakes and callbacks saw.
struct Record {
  // The first number is a constant 1 written by the fake; only the second, the completion code,
  // differs between cases.
  std::vector<std::pair<int, int>> posted;     // completion codes, by txn order
  std::vector<std::pair<int, int>> callbacks;  // status code, carried code
  struct Send {
    std::string name;
    int last;
    uint32_t value;
    int32_t option;
  };
  std::vector<Send> sends;
  std::vector<int> imageRcs;  // answers of successive imgSelective calls
  std::vector<int> lanFreeArgs;
  int imgCreateRc = 0;
  // The default -1 matches no send, since indexes start at 0.
  int mvxFailAt = -1;  // index of the send that fails with 12
  int nasClosed = 0;
  // What the mail-server object was given, and how many sends came before.
  struct Handed {
    void* obj;
    TxnBlock* item;
    txnStatusCallback_t cb;
    void* data;
    size_t sendsBefore;
  };
  std::vector<Handed> mvxHanded;
};
Record* rec = nullptr;

// Only the addresses are used, as distinct non-null handles; the fakes never read through them.
int fakeImage = 1, fakeMvx = 2, fakeNas = 3;

const txnSubsysCalls_t kFakes = {
    .imgNew = [](Sess_o*, int* rc) -> void* {
      *rc = rec->imgCreateRc;
      return rec->imgCreateRc == 0 ? &fakeImage : nullptr;
    },
    .imgDelete = [](void*) {},
    .imgSelective = [](void*, fileSpec_t*, TxnBlock*, funcSpecInfo_t*, int lanFree) {
      rec->lanFreeArgs.push_back(lanFree);
      // An empty script answers 0. Otherwise the front code is used up, so {143, 0} refuses the
      // first call and accepts the second.
      const int rc = rec->imageRcs.empty() ? 0 : rec->imageRcs.front();
      if (!rec->imageRcs.empty()) rec->imageRcs.erase(rec->imageRcs.begin());
      return rc;
    },
    .nasSetFileSpec = [](void*, const char*, const char*, const char*) { return 0; },
    .nasSetCallbacks = [](void*, txnStatusCallback_t, void*) {},
    .nasSelective = [](void*, TxnBlock*, funcSpecInfo_t*) { return 0; },
    .nasClose = [](void*) { ++rec->nasClosed; },
    .mvxSetCallbacks = [](void* mvx, TxnBlock* item, txnStatusCallback_t cb, void* data) {
      // The number of sends is taken at this moment, so a recorded 0 proves that the hand-over
      // came before the first send.
      rec->mvxHanded.push_back({mvx, item, cb, data, rec->sends.size()});
    },
    .mvxSend = [](void*, uint32_t value, const char* name, int32_t option, unsigned len,
                  char* msg, int last) {
      EXPECT_EQ(len, TXN_MVX_MSG_BYTES);
      msg[0] = '\0';
      rec->sends.push_back({name, last, value, option});
      // The send was just added, so its index is the size minus one: with mvxFailAt 1 the second
      // send returns 12 and the others 0.
      return static_cast<int>(rec->sends.size()) - 1 == rec->mvxFailAt ? 12 : 0;
    },
    .monitorProcess = [](Sess_o*, TxnBlock*, funcSpecInfo_t*, txnStatusCallback_t, void*) {
      return 0;
    },
};

class TxnSpecial : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &r;
    txnSetSubsysCalls(&kFakes);
    // Starts from a copy of the current table so that only the completion call is replaced and the
    // other entries keep working.
    txnPipelineCalls_t c = *txnGetPipelineCalls();
    c.tlPostProcessTxnSpec = [](txnConsumerObject_t*, txnSpec_t*, int rc, DccBackupController*) {
      rec->posted.push_back({1, rc});
    };
    txnSetPipelineCalls(&c);
    priv.statusCallback = [](int code, TxnBlock* item, void*) {
      int carried = 0;
      // With this code the item pointer really addresses a txnErrReport_t, so it must be cast
      // before its rc is read. With other codes it is an item or null, and null is recorded as 0.
      if (code == TXN_CB_PRODUCER_FAILED)
        carried = reinterpret_cast<txnErrReport_t*>(item)->rc;
      else if (item != nullptr)
        carried = item->itemRc;
      rec->callbacks.push_back({code, carried});
      return RC_CONTINUE;
    };
    ctxn.priv = &priv;
    info.fileSpec = fmNewFileSpec("/mail", "", "");
    ASSERT_NE(info.fileSpec, nullptr);
    txn.funcSpec = &info;
    txn.txnList = new_LinkedList(nullptr, info.fileSpec->memPool);
    ASSERT_NE(txn.txnList, nullptr);
    txn.txnList->llInsertAtBottom(txn.txnList, &item);
    txn.txnListCount = 1;
  }
  void TearDown() override {
    // The list was made in the file specification's memory pool, so it has to go before the
    // specification does.
    delete_LinkedList(txn.txnList);
    fmDeleteFileSpec(info.fileSpec);
    txnSetPipelineCalls(nullptr);
    txnSetSubsysCalls(nullptr);
    rec = nullptr;
  }
  // The const is cast away only to fit the list's interface. Callers pass string literals, which
  // must not be written to.
  void setNames(std::vector<const char*> names) {
    info.fileSpec->nameList = new_LinkedList(nullptr, info.fileSpec->memPool);
    for (const char* n : names)
      info.fileSpec->nameList->llInsertAtBottom(info.fileSpec->nameList, const_cast<char*>(n));
  }

  Record r;
  txnPrivConsumer_t priv{};
  txnConsumerObject_t ctxn{};
  funcSpecInfo_t info{};
  TxnBlock item{};
  txnSpec_t txn{};
};

TEST_F(TxnSpecial, MailServerSendsEveryNameOnlyTheLastWithTheLastFlag) {
  setNames({"db1", "db2", "db3"});
  info.specValue = 7;
  info.specWord4 = 9;
  int mvx = 0;
  txn.pluginObj = &mvx;
  priv.callbackData = &r;
  EXPECT_EQ(tlMvxSend(&ctxn, &txn), 0);
  ASSERT_EQ(r.sends.size(), 3u);
  const char* want[] = {"db1", "db2", "db3"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(r.sends[i].name, want[i]);
    EXPECT_EQ(r.sends[i].last, i == 2 ? 1 : 0) << i;
    EXPECT_EQ(r.sends[i].value, 7u);
    EXPECT_EQ(r.sends[i].option, 9);
  }
  EXPECT_EQ(item.itemKind, static_cast<uint32_t>(TXN_ITEM_MAIL));
  // The object reports its databases' progress through the consumer's
  // callback, on the transaction's item: both are handed over before the
  // first send.
  ASSERT_EQ(r.mvxHanded.size(), 1u);
  EXPECT_EQ(r.mvxHanded[0].obj, &mvx);
  EXPECT_EQ(r.mvxHanded[0].item, &item);
  EXPECT_EQ(r.mvxHanded[0].cb, priv.statusCallback);
  EXPECT_EQ(r.mvxHanded[0].data, &r);
  EXPECT_EQ(r.mvxHanded[0].sendsBefore, 0u);
  // The sender drops the plugin pointer when it is done, so a second run would need a new one.
  EXPECT_EQ(txn.pluginObj, nullptr);
  EXPECT_EQ(r.posted, (std::vector<std::pair<int, int>>{{1, 0}}));
  EXPECT_TRUE(r.callbacks.empty());
}

// db2 is refused with 12, yet db3 still goes out and the sender returns 0. The refusal therefore
// shows only in the callback, not in the return value or the completion code.
TEST_F(TxnSpecial, MailServerFailureIsReportedAndTheLoopGoesOn) {
  setNames({"db1", "db2", "db3"});
  r.mvxFailAt = 1;
  txn.pluginObj = &fakeMvx;
  EXPECT_EQ(tlMvxSend(&ctxn, &txn), 0);
  EXPECT_EQ(r.sends.size(), 3u);
  EXPECT_EQ(r.callbacks, (std::vector<std::pair<int, int>>{{TXN_CB_PRODUCER_FAILED, 12}}));
  EXPECT_EQ(r.posted, (std::vector<std::pair<int, int>>{{1, 0}}));  // the last name's result
}

TEST_F(TxnSpecial, MissingPluginObjectIsReportedAndTheSpecNotCompleted) {
  using Sender = int (*)(txnConsumerObject_t*, txnSpec_t*);
  for (Sender s : {Sender{tlMvxSend}, Sender{tlNasSend}}) {
    // Only the callbacks are cleared for each sender; posted has to stay empty across both runs.
    r.callbacks.clear();
    txn.pluginObj = nullptr;
    EXPECT_EQ(s(&ctxn, &txn), 0);
    EXPECT_EQ(r.callbacks,
              (std::vector<std::pair<int, int>>{{TXN_CB_PRODUCER_FAILED, RC_UNEXPECTED}}));
    EXPECT_TRUE(r.posted.empty());
  }
}

TEST_F(TxnSpecial, ImageResults) {
  struct Case {
    const char* what;
    std::vector<int> rcs;
    int lanFree;
    int wantRc;
    std::vector<int> wantLanFreeArgs;
    std::vector<std::pair<int, int>> wantCallbacks;
    std::vector<std::pair<int, int>> wantPosted;
  };
  // A refusal with 143 is retried only when the option is on, and the flag passed goes from 0 to 1
  // on that second call. Without a retry, 143 is reported and posted while the sender still
  // returns RC_CONTINUE. Storage full is neither reported nor posted, because the caller still has
  // to deal with the transaction.
  const Case cases[] = {
      {"ok", {0}, 0, RC_CONTINUE, {0}, {}, {{1, 0}}},
      {"lan-free refused, option off", {143}, 0, RC_CONTINUE, {0},
       {{TXN_CB_PRODUCER_FAILED, 143}}, {{1, 143}}},
      {"lan-free refused, retried over the LAN", {143, 0}, 1, RC_CONTINUE, {0, 1}, {}, {{1, 0}}},
      {"storage full is left to the caller", {RC_SRV_STORAGE_FULL}, 0, RC_SRV_STORAGE_FULL, {0},
       {}, {}},
      {"user abort", {RC_ABORT}, 0, RC_ABORT, {0}, {{TXN_CB_PRODUCER_FAILED, RC_ABORT}},
       {{1, RC_ABORT}}},
  };
  // The process's options object stands in for the session's.
  auto opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                              optSharedOptionTable);
  // The pointer is shared by the whole process, so the old value is kept to be put back.
  clientOptions* const savedP = optionsP;
  optionsP = opts.get();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    r.posted.clear();
    r.callbacks.clear();
    r.lanFreeArgs.clear();
    r.imageRcs = c.rcs;
    // The storage-full case leaves its code here; without the reset the user-abort case after it
    // would fail its check for 0.
    txn.rc = 0;
    opts->opt.ENABLELANFREE = c.lanFree;
    EXPECT_EQ(tlImageSend(&ctxn, &txn), c.wantRc);
    EXPECT_EQ(r.lanFreeArgs, c.wantLanFreeArgs);
    EXPECT_EQ(r.callbacks, c.wantCallbacks);
    EXPECT_EQ(r.posted, c.wantPosted);
    EXPECT_EQ(item.itemKind, static_cast<uint32_t>(TXN_ITEM_IMAGE));
    // Only storage full leaves its result in the transaction for the caller.
    EXPECT_EQ(txn.rc, c.wantRc == RC_SRV_STORAGE_FULL ? RC_SRV_STORAGE_FULL : 0);
  }
  // Must run before opts is destroyed, or the global would point to freed options. The loop uses
  // only EXPECT checks, which go on after a failure; an ASSERT there could skip this line.
  optionsP = savedP;
}

// Here the callback gets TXN_CB_FAILED with the real item, not an error report, so 55 is read from
// itemRc. The item starts without a file specification, and the sender has to fill in the
// request's own before reporting.
TEST_F(TxnSpecial, ImageObjectThatCannotBeMadeFailsItsFirstItem) {
  r.imgCreateRc = 55;
  EXPECT_EQ(tlImageSend(&ctxn, &txn), 55);
  EXPECT_EQ(r.callbacks, (std::vector<std::pair<int, int>>{{TXN_CB_FAILED, 55}}));
  EXPECT_EQ(item.fileSpec, info.fileSpec);
  EXPECT_TRUE(r.posted.empty());
}

TEST_F(TxnSpecial, EmptyTransactionOnlyCompletes) {
  // The list still holds the item from the set-up, so the senders must go by the count and not by
  // the list.
  txn.txnListCount = 0;
  // A non-null object rules out the missing-object report as the cause of an early end.
  txn.pluginObj = &fakeNas;
  using Sender = int (*)(txnConsumerObject_t*, txnSpec_t*);
  for (Sender s : {Sender{tlImageSend}, Sender{tlNasSend}, Sender{tlMvxSend},
                   Sender{tlMonProcSend}}) {
    r.posted.clear();
    EXPECT_EQ(s(&ctxn, &txn), RC_CONTINUE);
    EXPECT_EQ(r.posted, (std::vector<std::pair<int, int>>{{1, 0}}));
  }
  EXPECT_TRUE(r.sends.empty());
  // The NAS sender ran with an object set, so a count of 0 shows that it does not close the object
  // for an empty transaction.
  EXPECT_EQ(r.nasClosed, 0);
}

}  // namespace
