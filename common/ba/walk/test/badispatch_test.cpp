#include "common/ba/walk/badispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/walk/baprep.h"
#include "common/ba/pipeline/txnproducer.h"
#include "common/filem/fmname.h"
#include "common/unx/rcodes.h"

namespace {

// Records every call the dispatch makes outside itself, in order, and
// answers from the fields below.
struct Recorder {
  static Recorder*& self() {
    static Recorder* r = nullptr;
    return r;
  }
  void add(const std::string& s) { calls.push_back(s); }

  std::vector<std::string> calls;
  int checkRc = 0;
  std::vector<int> pings;    // answers in turn; then 0
  std::vector<int> reopens;  // answers in turn; then -1
  int prepareRc = 0;
  int driverRc = 0;
  int jbbCount = 0;
};

int next(std::vector<int>& v, int dflt) {
  if (v.empty()) return dflt;
  int r = v.front();
  v.erase(v.begin());
  return r;
}

Recorder& R() { return *Recorder::self(); }

int recordDriver(const char* name, backupSpec* spec) {
  R().add(name);
  spec->processed = 1;
  return R().driverRc;
}

baDispatchOps fakeOps() {
  baDispatchOps o = *baDefaultDispatchOps();
  o.sessLock = [](Sess_o*, sessLockType_t t) {
    R().add(t == FREELOCK ? "unlock" : "lock");
    return 0;
  };
  o.checkSession = [](Sess_o*) { return R().checkRc; };
  o.ping = [](Sess_o*) {
    R().add("ping");
    return next(R().pings, 0);
  };
  o.reopen = [](backupPrivObject_t*) {
    R().add("reopen");
    return next(R().reopens, -1);
  };
  o.prepare = [](backupPrivObject_t*, backupSpec*) {
    R().add("prepare");
    return R().prepareRc;
  };
  o.chooseJournal = [](backupPrivObject_t*, backupSpec*) {};
  o.createFuncSpec = [](backupPrivObject_t*, backupSpec*) {
    R().add("funcspec");
    return 0;
  };
  o.incrDateUpdate = [](Sess_o*, uint32_t id, char* name, uint32_t kind) {
    R().add("incrDate " + std::to_string(id) + " " + name + " " + std::to_string(kind));
    return 0;
  };
  o.setCompress = [](backupPrivObject_t*, backupSpec*) {};
  o.startSnapshot = [](backupPrivObject_t*, backupSpec*) { return 0; };
  o.changeReturnNum = [](backupSpec*, int kind, int change, char*) {
    R().add("count " + std::to_string(kind) + " " + std::to_string(change));
    return R().jbbCount;
  };
  o.setFsUpdateTimes = [](backupPrivObject_t*, int u) { R().add("fsTimes " + std::to_string(u)); };
  o.setProdFinished = [](backupPrivObject_t*, int processed) {
    R().add("finished " + std::to_string(processed));
    return 0;
  };
  for (auto& d : o.drivers) d = nullptr;
  o.drivers[BA_DRV_INCREMENTAL] = [](backupPrivObject_t*, backupSpec* s) {
    return recordDriver("incremental", s);
  };
  o.drivers[BA_DRV_FILELIST_INCREMENTAL] = [](backupPrivObject_t*, backupSpec* s) {
    return recordDriver("filelist", s);
  };
  o.drivers[BA_DRV_SELECTIVE] = [](backupPrivObject_t*, backupSpec* s) {
    return recordDriver("selective", s);
  };
  o.drivers[BA_DRV_OBJ_ENUM] = [](backupPrivObject_t*, backupSpec* s) {
    return recordDriver("objenum", s);
  };
  return o;
}

class Dispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::self() = &rec;
    ops = fakeOps();
    baSetDispatchOps(&ops);
    fs.fsID = 7;
    fs.fs = fsName;
    bo.sess = reinterpret_cast<Sess_o*>(&sessStandIn);
    spec.fileSpec = &fs;
    spec.journaled = 0;
  }
  void TearDown() override {
    baSetDispatchOps(nullptr);
    Recorder::self() = nullptr;
  }

  Recorder rec;
  baDispatchOps ops{};
  char fsName[6] = "/home";
  fileSpec_t fs{};
  int sessStandIn = 0;  // the fakes never look at the session
  backupPrivObject_t bo{};
  backupSpec spec{};
};

using Calls = std::vector<std::string>;

// The start of a whole-file-space incremental reaches the server before its
// walk; a partial one and other kinds send none.
TEST_F(Dispatch, WholeFileSpaceIncrementalSendsItsStartBeforeTheWalk) {
  struct Case {
    dsBackType_t type;
    int entire;
    Calls want;
  };
  const Calls head = {"lock", "unlock", "prepare", "funcspec"};
  auto with = [&](Calls tail) {
    Calls c = head;
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
  };
  const Case kCases[] = {
      {BACKTYPE_INCREMENTAL, 1,
       with({"lock", "incrDate 7 /home 8", "unlock", "incremental", "finished 1"})},
      {BACKTYPE_INCREMENTAL, 0, with({"incremental", "finished 1"})},
      {BACKTYPE_SELECTIVE, 1, with({"selective", "finished 1"})},
      // A type that runs nothing returns 0 and finishes the backup specification unprocessed.
      {5, 1, with({"finished 0"})},
      {BACKTYPE_OBJ_ENUM, 0, with({"objenum", "finished 1"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    rec.calls.clear();
    spec.backType = c.type;
    spec.isEntireFilespace = c.entire;
    spec.sendStartDate = 0;
    spec.processed = 0;
    EXPECT_EQ(baRequestHandler(&bo, &spec), 0);
    EXPECT_EQ(rec.calls, c.want);
  }
}

// The transactions' shared information asks for the completion date exactly
// when the request sent the start date: a whole-file-space incremental (by
// date too), not a partial one or a selective.
TEST_F(Dispatch, OnlyAWholeFileSpaceIncrementalAsksForItsCompletionDate) {
  struct Case {
    dsBackType_t type;
    int entire;
    int want;
  };
  const Case kCases[] = {
      {BACKTYPE_INCREMENTAL, 1, 1},
      {BACKTYPE_INCR_BY_DATE, 1, 1},
      {BACKTYPE_INCREMENTAL, 0, 0},
      {BACKTYPE_SELECTIVE, 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    ops.createFuncSpec = baDefaultDispatchOps()->createFuncSpec;
    bo.producer = tlNewProducerTxn(nullptr, nullptr, 0, nullptr);
    ASSERT_NE(bo.producer, nullptr);
    spec.backType = c.type;
    spec.isEntireFilespace = c.entire;
    spec.sendStartDate = 0;
    EXPECT_EQ(baRequestHandler(&bo, &spec), 0);
    funcSpecInfo_t* info = tlGetInfoP(bo.producer);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->fsUpdateTimes, c.want);
    tlDeleteProducerTxn(bo.producer);  // frees the information with it
    bo.producer = nullptr;
  }
}

TEST_F(Dispatch, AReportedRequestCountsAsHandled) {
  DccBackupController* notUsed = reinterpret_cast<DccBackupController*>(&sessStandIn);
  struct Case {
    int prepareRc;
    int driverRc;
    DccBackupController* controller;
    int want;
    bool counted;
  };
  const Case kCases[] = {
      {RC_BA_REPORTED, 0, notUsed, 0, true},  // preparation reported it
      {0, RC_BA_REPORTED, notUsed, 0, true},  // the driver reported it
      {0, RC_BA_REPORTED, nullptr, 0, false},
      {0, RC_NO_MEMORY, notUsed, RC_NO_MEMORY, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.prepareRc << " " << c.driverRc);
    rec.calls.clear();
    rec.prepareRc = c.prepareRc;
    rec.driverRc = c.driverRc;
    spec.backType = BACKTYPE_SELECTIVE;
    spec.controller = c.controller;
    EXPECT_EQ(baRequestHandler(&bo, &spec), c.want);
    bool counted = false;
    for (const std::string& s : rec.calls) counted = counted || s == "count 6 -1";
    EXPECT_EQ(counted, c.counted);
    // A request that could not be prepared is not dispatched.
    bool dispatched = false;
    for (const std::string& s : rec.calls) dispatched = dispatched || s == "funcspec";
    EXPECT_EQ(dispatched, c.prepareRc == 0);
  }
}

// A file list is prepared entry by entry by its driver.
TEST_F(Dispatch, AFileListIsNotPreparedAsAWhole) {
  spec.backType = BACKTYPE_INCREMENTAL;
  spec.isFileList = 1;
  EXPECT_EQ(baRequestHandler(&bo, &spec), 0);
  EXPECT_EQ(rec.calls, (Calls{"lock", "unlock", "funcspec", "filelist", "finished 1"}));
}

// A session that does not answer is reopened at most four times, stopping at
// the first reopen whose ping answers; the request goes on either way.
TEST_F(Dispatch, ASilentSessionIsReopenedAtMostFourTimes) {
  struct Case {
    std::vector<int> pings;
    std::vector<int> reopens;
    int wantReopens;
  };
  const Case kCases[] = {
      {{-1}, {}, 4},           // every reopen fails
      {{-1, 0}, {0}, 1},       // the first reopen and its ping answer
      {{-1, -1, 0}, {0, 0}, 2},  // the first reopen's ping fails
      {{0}, {}, 0},            // the ping answers: no reopen
  };
  for (const Case& c : kCases) {
    rec.calls.clear();
    rec.checkRc = 1;
    rec.pings = c.pings;
    rec.reopens = c.reopens;
    spec.backType = BACKTYPE_SELECTIVE;
    EXPECT_EQ(baRequestHandler(&bo, &spec), 0);
    int reopens = 0;
    for (const std::string& s : rec.calls) reopens += s == "reopen";
    EXPECT_EQ(reopens, c.wantReopens);
    EXPECT_EQ(rec.calls.back(), "finished 1");
  }
}

}  // namespace
