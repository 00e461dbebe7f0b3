/*
 * Tests the mail-server object against a fake plug-in inside the same process. A test fills
 * gScript and calls mvxSend, mvxRecv or mvxClose; the object reaches the fake entries through the
 * global plug-in table, and the transfer entries replay the scripted reports into its hook, which
 * turns them into status callbacks. backupCb and restoreCb record those callbacks in globals that
 * the test then compares. The fake must be installed before new_MvxObject runs, and since script
 * and records are global, leftovers of an earlier test must be cleared before comparing.
 */
#include "common/ba/objects/mvxobj.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/picommon.h"

namespace {

// A scripted mail-server plug-in: its send and receive entries replay the
// reports of the script through the host's callback.
struct Script {
  std::vector<piMvxCallBackIn> reports;
  std::vector<uint32_t> decisions;
  // Filled by the init entry and stamped on each replayed report, because the reports are written
  // without knowing the object.
  void* obj = nullptr;
  int transferRc = 0;
  uint32_t received = 0;
  int closeRc = 0;
  int32_t closeResult = 0;
  std::string failText;
} gScript;

extern "C" {
int16_t fakeMvxInit(void* in, void* out) {
  gScript.obj = static_cast<piMvxInitIn_t*>(in)->mvxObj;
  static_cast<piMvxInitOut_t*>(out)->context = 99;
  return 0;
}
int16_t fakeMvxClose(void* in, void* out) {
  EXPECT_EQ(static_cast<piMvxCtxIn_t*>(in)->context, 99u);
  static_cast<piMvxResultOut_t*>(out)->result = gScript.closeResult;
  return static_cast<int16_t>(gScript.closeRc);
}
// Replays a copy of each report, so the script stays as written and a second transfer can run it
// again. The answer block starts zeroed, so a stVersion of 1 shows that the callback filled it in.
// Decisions are only appended here; a test that compares them must empty the list first.
int16_t mvxReplay(char* text, MvxCallback_t cb) {
  for (piMvxCallBackIn r : gScript.reports) {
    r.mvxObj = gScript.obj;
    piMvxCallBackOut out{};
    cb(&r, &out);
    EXPECT_EQ(out.stVersion, 1);
    gScript.decisions.push_back(out.decision);
  }
  snprintf(text, MVX_TEXT_LEN, "%s", gScript.failText.c_str());
  return static_cast<int16_t>(gScript.transferRc);
}
int16_t fakeMvxSend(void* in, void*, MvxCallback_t cb) {
  return mvxReplay(static_cast<piMvxSendIn_t*>(in)->text, cb);
}
int16_t fakeMvxRecv(void* in, void* out, MvxCallback_t cb) {
  static_cast<piMvxRecvOut_t*>(out)->received = gScript.received;
  return mvxReplay(static_cast<piMvxRecvIn_t*>(in)->text, cb);
}
int16_t fakeMvxTerm(void*, void*) { return 0; }
}

class FakeMvxPlugin {
 public:
  // Wires a table with one entry whose pointers lead to members of this object, so the object must
  // stay in place until its destructor restores the former table. Resetting the script here gives
  // each fixture a blank one.
  FakeMvxPlugin() {
    gScript = Script{};
    funcs.slot[MVX_SLOT_INIT] = reinterpret_cast<void*>(fakeMvxInit);
    funcs.slot[MVX_SLOT_CLOSE] = reinterpret_cast<void*>(fakeMvxClose);
    funcs.slot[MVX_SLOT_SEND] = reinterpret_cast<void*>(fakeMvxSend);
    funcs.slot[MVX_SLOT_RECV] = reinterpret_cast<void*>(fakeMvxRecv);
    funcs.slot[MVX_SLOT_TERM] = reinterpret_cast<void*>(fakeMvxTerm);
    info.type = PI_TYPE_MORVEX;
    entry.handle = PI_FIRST_HANDLE;
    entry.info = &info;
    entry.funcs = &funcs;
    table.magic = PI_TABLE_MAGIC;
    table.state = 1;
    table.first = &entry;
    saved = piReplaceGlobalTable(&table);
  }
  ~FakeMvxPlugin() { piReplaceGlobalTable(saved); }

 private:
  piInfoBlock info{};
  piFunctions_t funcs{};
  piTableEntry entry{};
  piTable table{};
  piTable* saved = nullptr;
};

// The fixed total of 500 and size of 300 differ, so an expected value shows which field reached
// the callback: 300 when an object begins, 500 when it ends.
piMvxCallBackIn report(uint32_t direction, uint32_t kind, uint64_t processed = 0,
                       uint32_t result = 0, const char* text = nullptr, const char* name = nullptr) {
  piMvxCallBackIn r{};
  r.direction = direction;
  r.kind = kind;
  r.processedHi = static_cast<uint32_t>(processed >> 32);
  r.processedLo = static_cast<uint32_t>(processed);
  r.totalLo = 500;
  r.sizeLo = 300;
  r.result = result;
  r.text = const_cast<char*>(text);
  r.name = const_cast<char*>(name != nullptr ? name : "/db/mailbox1");
  return r;
}

// What the backup status callback saw.
struct BackupCall {
  int code;
  uint32_t itemKind;
  uint64_t bytes;  // code 67's, or the item's size
  std::string name;
  bool operator==(const BackupCall&) const = default;
};
std::vector<BackupCall> gBackup;
std::vector<double> gElapsedUsec;  // code 67's transfer times
int gBackupAnswer = 140;

// The item pointer changes meaning with the code: for 67 it points to a TxnTimerRec, and for 83 it
// isn't read at all. The name is copied, so the record keeps what the item named during this call.
int backupCb(int code, TxnBlock* item, void*) {
  BackupCall c{code, 0, 0, ""};
  if (code == 67) {
    c.bytes = reinterpret_cast<TxnTimerRec*>(item)->bytes;
    gElapsedUsec.push_back(reinterpret_cast<TxnTimerRec*>(item)->elapsedUsec);
  } else if (code != 83) {
    c.itemKind = item->itemKind;
    c.bytes = item->attr.size;
    if (item->fileSpec != nullptr && item->fileSpec->ll != nullptr) c.name = item->fileSpec->ll;
  }
  gBackup.push_back(c);
  return gBackupAnswer;
}

class MvxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gBackup.clear();
    gBackupAnswer = 140;
    int rc = -1;
    // The member pi has installed the fake table by now, so creation finds the plug-in and its
    // init entry supplies context 99.
    mvx = new_MvxObject(nullptr, nullptr, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_NE(mvx, nullptr);
    EXPECT_EQ(mvx->context, 99u);
    mvxSetCallback(mvx, backupCb);
    item.fileSpec = spec;
    mvx->backItem = &item;
  }
  void TearDown() override {
    // The object goes first, since its backItem still leads to spec. The fake table stays
    // installed meanwhile, as pi is destroyed only after TearDown.
    delete_MvxObject(mvx);
    fmDeleteFileSpec(spec);
  }
  int send() {
    char text[64] = "left over";
    char db[] = "DB1";
    return mvxSend(mvx, 1, db, nullptr, sizeof text, text, 1);
  }
  FakeMvxPlugin pi;
  mvxObject_t* mvx = nullptr;
  fileSpec_t* spec = fmNewFileSpec("/mvx", "/db", "");
  TxnBlock item{};
};

// Progress is counted from the last report; a report of 0 bytes is no
// progress and starts the count again.
TEST_F(MvxTest, ProgressIsTheDeltaOfTheProcessedBytes) {
  // The third report needs its own handling: 0 - 250 in unsigned arithmetic would wrap to a huge
  // delta. With the count restarted at 0, the last report gives 40 - 0 = 40.
  for (uint64_t p : {100ull, 250ull, 0ull, 40ull})
    gScript.reports.push_back(report(MVX_DIRECTION_BACKUP, MVX_CB_PROGRESS, p));
  ASSERT_EQ(send(), 0);
  std::vector<uint64_t> deltas;
  for (const BackupCall& c : gBackup) deltas.push_back(c.bytes);
  EXPECT_EQ(deltas, (std::vector<uint64_t>{100, 150, 0, 40}));
  EXPECT_EQ(mvx->lastBytes, 40u);
}

// A progress report's transfer time is the time measured since the one
// before it, the first since the send began.
long gTodUsec = 0;
// Each reading moves the clock on by 250000 microseconds, so the expected times hold only if the
// send reads it once at the start and once per report; a further reading in between would add
// another 250000.
void steppingClock(timeval* now) {
  gTodUsec += 250000;
  now->tv_sec = 1000 + gTodUsec / 1000000;
  now->tv_usec = gTodUsec % 1000000;
}

TEST_F(MvxTest, ProgressTimeIsMeasuredFromTheLastReport) {
  for (uint64_t p : {100ull, 250ull})
    gScript.reports.push_back(report(MVX_DIRECTION_BACKUP, MVX_CB_PROGRESS, p));
  gElapsedUsec.clear();
  dsTimerSetTodClock(steppingClock);
  const int rc = send();
  // Put back before the first assertion, because a failing ASSERT leaves the test at once and the
  // stepping clock would stay on for later tests.
  dsTimerSetTodClock(nullptr);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(gElapsedUsec, (std::vector<double>{250000.0, 250000.0}));
}

// Each report kind of a backup becomes its status callbacks; an object
// ending with 1319 is committed, not failed; a failure without text shows
// nothing. The callback's answer decides only where the plug-in asks.
TEST_F(MvxTest, BackupReportsBecomeStatusCallbacks) {
  struct Case {
    piMvxCallBackIn in;
    std::vector<BackupCall> want;
  } const kCases[] = {
      {report(1, MVX_CB_PROGRESS, 10), {{67, 0, 10, ""}}},
      {report(1, MVX_CB_FINISHED), {{65, TXN_ITEM_EXAMINED, 0, ""}}},
      {report(1, MVX_CB_TEXT, 0, 0, "hello"), {{83, 0, 0, ""}}},
      {report(1, MVX_CB_OBJ_BEGIN), {{64, 0, 300, "/mailbox1"}}},
      {report(1, MVX_CB_STARTING), {}},
      {report(1, MVX_CB_OBJ_END, 0, 0, nullptr, "plain"),
       {{68, 40, 500, "plain"}, {69, 40, 500, "plain"}, {65, 40, 500, "plain"}}},
      {report(1, MVX_CB_OBJ_END, 0, MVX_RESULT_COMMITTED), {{65, 5, 500, "/mailbox1"}}},
      {report(1, MVX_CB_OBJ_END, 0, 7, "broken"), {{66, 40, 500, "/mailbox1"}, {83, 0, 0, ""}}},
      {report(1, MVX_CB_OBJ_END, 0, 7), {}},
      {report(1, 5), {}},
  };
  for (const Case& c : kCases) {
    gBackup.clear();
    gScript.reports = {c.in};
    ASSERT_EQ(send(), 0);
    EXPECT_EQ(gBackup, c.want) << "kind " << c.in.kind << " result " << c.in.result;
  }
  // With 101 as the answer, progress and a normal object end return decision 1, while an object's
  // begin and a committed end (1319) still return 0.
  gBackupAnswer = 101;
  gScript.reports = {report(1, MVX_CB_PROGRESS, 5), report(1, MVX_CB_OBJ_BEGIN),
                     report(1, MVX_CB_OBJ_END, 0, 0), report(1, MVX_CB_OBJ_END, 0, 1319)};
  gScript.decisions.clear();
  ASSERT_EQ(send(), 0);
  EXPECT_EQ(gScript.decisions, (std::vector<uint32_t>{1, 0, 1, 0}));
}

// What the restore status callback saw.
std::vector<int> gRestore;
int gAnswerTo88 = 140;
int restoreCb(int code, rCallBackData*, void*, int, uint64_t, double, int) {
  gRestore.push_back(code);
  return code == 88 ? gAnswerTo88 : 140;
}

// A restore (mode 4) starts with code 1; success reports each received
// object; a failure answers with the callback's answer to 88.
TEST_F(MvxTest, AFailedRestoreAnswersWithTheCallbacksAnswerTo88) {
  rCallBackData rec{};
  mvxSetRCallback(mvx, restoreCb, nullptr, &rec);
  char db[] = "DB1";
  char text[64] = "";
  const nfDate date{};
  auto recv = [&] {
    return mvxRecv(mvx, 4, db, nullptr, nullptr, sizeof text, text, 0, 0, 0, 0, date, 0, nullptr,
                   nullptr, nullptr, nullptr, 0, 0, 1);
  };
  gScript.received = 2;
  ASSERT_EQ(recv(), 0);
  // With no reports scripted, the received count alone yields a 2, 3 pair per object, between the
  // opening 1 and the closing 9.
  EXPECT_EQ(gRestore, (std::vector<int>{1, 2, 3, 2, 3, 9}));
  gRestore.clear();
  gScript.transferRc = 5;
  gScript.failText = "database offline";
  gAnswerTo88 = 4711;
  // Here 4711 replaces the plug-in's 5, and the closing 9 is left out.
  EXPECT_EQ(recv(), 4711);
  EXPECT_EQ(gRestore, (std::vector<int>{1, 88}));
  EXPECT_STREQ(text, "database offline");
  EXPECT_EQ(rec.msgText, nullptr) << "the record keeps no pointer to the caller's buffer";
  gRestore.clear();
  EXPECT_EQ(mvxRecv(mvx, 2, db, nullptr, nullptr, sizeof text, text, 0, 0, 0, 0, date, 0, nullptr,
                    nullptr, nullptr, nullptr, 0, 0, 1),
            5)
      << "outside a restore the plug-in's code";
  EXPECT_TRUE(gRestore.empty());

  // An object that fails in a restore: its end with the result, then 88.
  gScript.transferRc = 0;
  // The transfer itself succeeds, so the call returns 0 although 88 is still answered with 4711. A
  // received count of 0 keeps success pairs out of the record.
  gScript.reports = {report(2, MVX_CB_OBJ_BEGIN), report(2, MVX_CB_OBJ_END, 0, 9, "bad")};
  gRestore.clear();
  gScript.received = 0;
  ASSERT_EQ(recv(), 0);
  EXPECT_EQ(gRestore, (std::vector<int>{1, 2, 4, 88, 9}));
  EXPECT_EQ(rec.ll, nullptr) << "the record's names are the callback's only while it runs";
}

TEST_F(MvxTest, CloseAnswersItsResultWhenTheEntrySucceeds) {
  struct Case {
    int entryRc;
    int32_t result;
    int want;
  } const kCases[] = {{0, 0, 0}, {0, 42, 42}, {3, 42, 3}};
  // A failing entry wins over the result: 3 with 42 gives 3, while 0 with 42 gives 42. The open
  // mark is set by hand for each round and must be gone afterwards even when the entry fails.
  for (const Case& c : kCases) {
    gScript.closeRc = c.entryRc;
    gScript.closeResult = c.result;
    mvx->open = 1;
    EXPECT_EQ(mvxClose(mvx), c.want) << c.entryRc << " " << c.result;
    EXPECT_EQ(mvx->open, 0);
  }
}

TEST(MvxObject, NoMailServerPluginIs4004) {
  piTable* saved = piReplaceGlobalTable(nullptr);
  int rc = 0;
  EXPECT_EQ(new_MvxObject(nullptr, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, RC_PI_NO_ENTRY);
  piReplaceGlobalTable(saved);
}

}  // namespace
