/*
 * Takes pairs of a base and a delta through the list object, with real files in a temporary
 * directory. A test adds a pair, receives its components through the fixture, then rebuilds and
 * renames it or lets cleanUp deal with what is left. Receiving has a fixed order: findListItem
 * tells which component an id is, calculatePath turns the final name into a working name, the data
 * is written there, and updListItemStatus marks it. The list reaches its surroundings through
 * three seam functions, faked here, whose records are globals that SetUp clears.
 */
#include "common/dc/dclist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

// What the verb layer hands the list; only the fields it reads.
struct ServerAttrib {
  // The id of the delta object; baseId is that of the base it applies to. The list finds a pair
  // under either one.
  unsigned long long objId;
  unsigned long long baseId;
  // The sort key. The add helper puts the object id in the last word and leaves the others zero.
  uint32_t order[5];
};

namespace {

struct Notice {
  int code;
  int value;
  std::string path;
};
std::vector<Notice> gNotices;
int gBuilt = 0;

int fakeRead(ServerAttrib* a, unsigned long long* id, unsigned long long* base, uint32_t order[5]) {
  *id = a->objId;
  *base = a->baseId;
  // The size has to come from the struct member: the parameter named order is a pointer here, and
  // its sizeof would be that of a pointer, not of 20 bytes.
  memcpy(order, a->order, sizeof a->order);
  return 0;
}
// A fixed name, so a test can prepare the working directory.
int fakeBuild(char* out, const char*, const char* letter) {
  // Tells a test how often the list asked for a directory name: once when the name was free,
  // several times when it was taken.
  ++gBuilt;
  snprintf(out, DC_SUBPATH_SIZE, "/~kvrtemp/W%s", letter);
  return 0;
}
void fakeNotify(void*, int code, int value, const char* path) {
  gNotices.push_back({code, value, path});
}

// Applied to this base, the delta below gives "xy" and then the bytes at offsets 2 to 4.
const std::string kBase = "0123456789";
// ADD "xy", COPY 3 bytes from offset 2: "xy234".
const std::string kDelta = std::string("\xC5\x01\x02xy\x83\x00\x02\x00", 9);

void writeFile(const std::string& path, const std::string& data) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  fwrite(data.data(), 1, data.size(), f);
  fclose(f);
}

bool exists(const std::string& p) {
  // lstat does not follow links, so a dangling link left behind would still count as existing.
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

class DcListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNotices.clear();
    gBuilt = 0;
    dcListSeam_t s = {fakeRead, fakeBuild, fakeNotify};
    dcListSetSeam(&s);
    list_ = new_dcListObj();
    ASSERT_NE(list_, nullptr);
    // The kind picks the letter in the working directory's name: WC for this one, WN for
    // DC_RESTORE_NQR.
    list_->restoreKind = DC_RESTORE_CLASSIC;
  }
  void TearDown() override {
    delete_dcListObj(list_);
    dcListSetSeam(nullptr);
    // The fixture owns the specs that spec() hands out. They are freed after the list that worked
    // with them is gone.
    for (fileSpec_t* s : specs_) fmDeleteFileSpec(s);
  }

  dcListItem_t* add(unsigned long long id, unsigned long long base, uint16_t flags = 0) {
    // The id also becomes the last word of the sort key, so FindersAndOrder can steer the order
    // through the ids it chooses.
    ServerAttrib sa = {id, base, {0, 0, 0, 0, static_cast<uint32_t>(id)}};
    Attrib attr{};
    attr.flags = flags;
    EXPECT_EQ(list_->addListItem(list_, &sa, &attr, 0, 0), 0);
    pairType_t kind;
    // addListItem gives back a return code, not the item, so the item is looked up again by its
    // delta id.
    return list_->findListItem(list_, id, &kind);
  }

  // The final place fs/out/name in file space fs (a directory of the tempdir).
  fileSpec_t* spec(const std::string& name, const std::string& fs = "fs") {
    std::string root = dir_.path() + "/" + fs;
    // The result is ignored because later calls for the same file space find the directory already
    // there.
    mkdir(root.c_str(), 0700);
    fileSpec_t* s = fmNewFileSpec(root.c_str(), "/out", ("/" + name).c_str());
    specs_.push_back(s);
    return s;
  }

  // Receives one component as the restore engine does: find, name, write, mark.
  pairType_t receive(unsigned long long id, const std::string& name, const std::string& data,
                     const std::string& fs = "fs") {
    pairType_t kind = dcNoPair;
    dcListItem_t* it = list_->findListItem(list_, id, &kind);
    EXPECT_NE(it, nullptr);
    // ASSERT cannot be used in a function that returns a value, so a missing item is reported
    // above and left here before it is dereferenced.
    if (!it) return kind;
    fileSpec_t* s = spec(name, fs);
    EXPECT_EQ(list_->calculatePath(list_, it, s, kind), 0);
    // calculatePath has changed the spec by now: its full name is the component's working file,
    // not the final place.
    writeFile(fmGetFullName(s), data);
    list_->updListItemStatus(list_, it, kind, 1);
    return kind;
  }

  testsupport::TempDir dir_;
  dcListObj_t* list_ = nullptr;
  std::vector<fileSpec_t*> specs_;
};

TEST_F(DcListTest, EitherOrderGivesOneRebuildAndOneRename) {
  for (bool baseFirst : {true, false}) {
    SCOPED_TRACE(baseFirst ? "base first" : "delta first");
    // The halves of the base id name the working files: 0x100000002 gives "1.2" and 0x300000004
    // gives "3.4", each followed by B, D or R.
    const unsigned long long base = baseFirst ? 0x100000002ull : 0x300000004ull;
    const unsigned long long delta = base + 1;
    const std::string name = baseFirst ? "a" : "b";
    dcListItem_t* it = add(delta, base);
    ASSERT_NE(it, nullptr);
    if (baseFirst) {
      EXPECT_EQ(receive(base, name, kBase), dcBase);
      EXPECT_FALSE(it->bothReceived);
      EXPECT_EQ(receive(delta, name, kDelta), dcDelta);
    } else {
      EXPECT_EQ(receive(delta, name, kDelta), dcDelta);
      EXPECT_FALSE(it->bothReceived);
      EXPECT_EQ(receive(base, name, kBase), dcBase);
    }
    ASSERT_TRUE(it->bothReceived);
    const std::string work = dir_.path() + "/fs/~kvrtemp/WC";
    const std::string comp = baseFirst ? work + "/1.2" : work + "/3.4";
    EXPECT_EQ(std::string(it->basePath), comp + "B");
    EXPECT_EQ(std::string(it->deltaPath), comp + "D");
    // The rebuild writes the result to the R file, and the rename then moves it to its final name.
    // The order cannot be swapped.
    EXPECT_EQ(list_->reconstructDeltaBase(list_, it), 0);
    EXPECT_EQ(list_->renameToFinalLocation(list_, it), 0);
    EXPECT_TRUE(it->restored);
    EXPECT_EQ(testsupport::readFile(dir_.path() + "/fs/out/" + name), "xy234");
    for (const char* l : {"B", "D", "R"}) EXPECT_FALSE(exists(comp + l)) << l;
    // A restored pair is no longer found under either id.
    pairType_t kind;
    EXPECT_EQ(list_->findListItem(list_, delta, &kind), nullptr);
    EXPECT_EQ(kind, dcNoPair);
  }
  EXPECT_EQ(gBuilt, 1) << "one working directory for the whole restore";
  testsupport::TraceCapture cap;
  // Both pairs were restored, so cleanUp has nothing to log or notify and just removes the working
  // directory with its parent.
  EXPECT_EQ(list_->cleanUp(nullptr, list_), 0);
  EXPECT_TRUE(gNotices.empty());
  EXPECT_EQ(cap.logCount(), 0u);
  EXPECT_FALSE(exists(dir_.path() + "/fs/~kvrtemp"));
}

TEST_F(DcListTest, RestartTakesTheDeltaAlreadyInTheWorkingDirectory) {
  list_->restoreKind = DC_RESTORE_NQR;
  list_->restartFlag = 1;
  const std::string work = dir_.path() + "/fs/~kvrtemp/WN";
  // The first run made the working directory, the delta and the final directory.
  ASSERT_EQ(system(("mkdir -p '" + work + "' '" + dir_.path() + "/fs/out'").c_str()), 0);
  // Base id 7 has the halves 0 and 7, so this is the name under which the list looks for the delta
  // of that pair.
  writeFile(work + "/0.7D", kDelta);
  // The restarted restore names the working directory of its first run.
  ASSERT_EQ(list_->setListObjReconDir(list_, "/~kvrtemp/WN"), 0);
  dcListItem_t* it = list_->addListItemNqr(list_, 7);
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(receive(7, "r", kBase), dcBase);
  // No delta is received in this run. The flag can come just from the file left in the working
  // directory, and the base alone then completes the pair.
  ASSERT_TRUE(it->deltaReceived);
  ASSERT_TRUE(it->bothReceived);
  EXPECT_EQ(list_->reconstructDeltaBase(list_, it), 0);
  EXPECT_EQ(list_->renameToFinalLocation(list_, it), 0);
  EXPECT_EQ(testsupport::readFile(dir_.path() + "/fs/out/r"), "xy234");
}

TEST_F(DcListTest, CleanUpReportsAndRemovesIncompletePairs) {
  struct Case {
    const char* what;
    bool sendDelta;  // else the base
    bool skipped;
    const char* line;  // the second log line; null: none logged, no notice
  };
  const Case kCases[] = {
      {"delta without base", true, false,
       "deleteListItem: Delta component was received, but not base file.\n"},
      {"base without delta", false, false,
       "deleteListItem: Base component was received, but not delta file.\n"},
      {"skipped object", true, true, nullptr},
  };
  // The pairs get the ids 10 and 11, 12 and 13, 14 and 15, the even one being the base.
  unsigned long long id = 10;
  std::vector<std::string> files;
  for (const Case& c : kCases) {
    dcListItem_t* it = add(id + 1, id);
    receive(c.sendDelta ? id + 1 : id, c.what, c.sendDelta ? kDelta : kBase);
    it->skipped = c.skipped;
    // The path is copied now because the item may not be used after cleanUp.
    files.push_back(c.sendDelta ? it->deltaPath : it->basePath);
    id += 2;
  }
  testsupport::TraceCapture cap;
  EXPECT_EQ(list_->cleanUp(nullptr, list_), 0);
  ASSERT_EQ(gNotices.size(), 2u);
  for (size_t i = 0; i < 3; ++i) {
    // Notices are matched to cases by index. That works because the skipped case, which sends
    // none, is the last one.
    const Case& c = kCases[i];
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(exists(files[i]));
    const std::string first = std::string("deleteListItem: File '") + dir_.path() + "/fs/out/" +
                              c.what + "' was not restored\n";
    EXPECT_EQ(cap.logged(first), c.line != nullptr);
    if (c.line) {
      EXPECT_TRUE(cap.logged(c.line));
      EXPECT_EQ(gNotices[i].code, 41);
      EXPECT_EQ(gNotices[i].value, 646);
      EXPECT_EQ(gNotices[i].path, dir_.path() + "/fs/out/" + c.what);
    }
  }
  // Two reported pairs with two lines each. The skipped pair loses its file without a word.
  EXPECT_EQ(cap.logCount(), 4u);
  EXPECT_FALSE(exists(dir_.path() + "/fs/~kvrtemp"));
}

TEST_F(DcListTest, WorkingDirectoriesOfEveryFileSpaceAreRemoved) {
  add(2, 1);
  add(4, 3);
  receive(1, "x", kBase, "fs1");
  receive(3, "y", kBase, "fs2");
  EXPECT_TRUE(exists(dir_.path() + "/fs1/~kvrtemp/WC"));
  EXPECT_TRUE(exists(dir_.path() + "/fs2/~kvrtemp/WC"));
  EXPECT_EQ(list_->cleanUp(nullptr, list_), 0);
  for (const char* fs : {"fs1", "fs2"}) {
    EXPECT_FALSE(exists(dir_.path() + "/" + fs + "/~kvrtemp")) << fs;
    // Just the working directory goes; the file space itself has to survive.
    EXPECT_TRUE(exists(dir_.path() + "/" + fs)) << fs;
  }
}

TEST_F(DcListTest, FailedPairRemovesItsWorkingFiles) {
  struct Case {
    const char* what;
    std::string delta;
    uint16_t flags;
    // Chooses the call that has to fail: the rebuild for a bad delta, the rename for the encrypted
    // file, which is never rebuilt here.
    bool rebuild;
  };
  // Lengths are given because the deltas contain zero bytes. In the second, 82 00 09 copies 2
  // bytes from offset 9 and would need 11 bytes of a 10 byte base.
  const Case kCases[] = {
      {"not a delta", std::string("\xC6\x01\x00", 3), 0, true},
      {"copy past the base's end", std::string("\xC5\x01\x82\x00\x09\x00", 6), 0, true},
      {"encrypted file", kDelta, ATTRIB_FLAG_ENCRYPTED, false},
  };
  unsigned long long id = 100;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dcListItem_t* it = add(id + 1, id, c.flags);
    ASSERT_NE(it, nullptr);
    receive(id, c.what, kBase);
    receive(id + 1, c.what, c.delta);
    // Copied before the call that fails, so the checks do not depend on what it does to the item.
    const std::string b = it->basePath, d = it->deltaPath, r = it->reconPath;
    int rc = c.rebuild ? list_->reconstructDeltaBase(list_, it)
                       : list_->renameToFinalLocation(list_, it);
    EXPECT_EQ(rc, RC_DELTA_PAIR_FAILED);
    EXPECT_FALSE(exists(d));
    if (c.rebuild) {
      EXPECT_FALSE(exists(b));
      EXPECT_FALSE(exists(r));
    }
    EXPECT_FALSE(it->restored);
    EXPECT_FALSE(exists(dir_.path() + "/fs/out/" + c.what));
    id += 2;
  }
}

TEST_F(DcListTest, FindersAndOrder) {
  dcListItem_t* a = add(0x80000000ull, 5);
  dcListItem_t* b = add(2, 6);
  pairType_t kind;
  EXPECT_EQ(list_->findListItem(list_, 5, &kind), a);
  EXPECT_EQ(kind, dcBase);
  EXPECT_EQ(list_->findListItem(list_, 2, &kind), b);
  EXPECT_EQ(kind, dcDelta);
  EXPECT_EQ(list_->findListItem(list_, 99, &kind), nullptr);
  EXPECT_EQ(kind, dcNoPair);

  dcListSearch_t s = {6, 0};
  EXPECT_EQ(list_->findListItemByBase(list_, &s), b);
  // synchEntry answers 1 for an id it finds and 0 for an unknown one. After it, neither finder
  // returns the pair for base 6.
  EXPECT_EQ(list_->synchEntry(list_, 2, 1), 1);
  EXPECT_EQ(list_->findListItemByBase(list_, &s), nullptr);
  EXPECT_EQ(list_->findListItem(list_, 6, &kind), nullptr);
  EXPECT_EQ(list_->synchEntry(list_, 99, 1), 0);

  // The key's words compare unsigned: 0x80000000 sorts after 2.
  llNode_t na = {nullptr, a}, nb = {nullptr, b};
  EXPECT_EQ(list_->sortCompare(&na, &nb, nullptr), 1);
  EXPECT_EQ(list_->sortCompare(&nb, &na, nullptr), -1);
  EXPECT_EQ(list_->sortCompare(&na, &na, nullptr), 0);
}

TEST_F(DcListTest, ComponentNamesUseSignedHalvesOfTheBaseId) {
  // The halves are 0xFFFFFFFF and 0x80000000, which print as -1 and -2147483648 when taken as
  // signed 32-bit numbers.
  dcListItem_t* it = add(1, 0xFFFFFFFF80000000ull);
  fileSpec_t* s = spec("n");
  ASSERT_EQ(list_->calculatePath(list_, it, s, dcBase), 0);
  EXPECT_EQ(std::string(it->basePath), dir_.path() + "/fs/~kvrtemp/WC/-1.-2147483648B");
  EXPECT_EQ(std::string(it->reconPath), dir_.path() + "/fs/~kvrtemp/WC/-1.-2147483648R");
  EXPECT_EQ(std::string(fmGetFullName(s)), std::string(it->basePath));
}

TEST_F(DcListTest, MissingPartsAndSeamGiveSoundAnswers) {
  ServerAttrib sa = {2, 1, {}};
  Attrib attr{};
  // Starts as dcBase so that the check below proves the finder resets it even without a list.
  pairType_t kind = dcBase;
  EXPECT_EQ(list_->addListItem(nullptr, &sa, &attr, 0, 0), RC_NO_MEMORY);
  EXPECT_EQ(list_->findListItem(nullptr, 1, &kind), nullptr);
  EXPECT_EQ(kind, dcNoPair);
  EXPECT_EQ(list_->calculatePath(list_, nullptr, spec("m"), dcBase), RC_NO_MEMORY);
  EXPECT_EQ(list_->setListObjReconDir(nullptr, "/x"), RC_NO_MEMORY);

  dcListItem_t* it = add(2, 1);
  dcListSetSeam(nullptr);
  EXPECT_EQ(list_->addListItem(list_, &sa, &attr, 0, 0), RC_NO_MEMORY);
  EXPECT_EQ(list_->calculatePath(list_, it, spec("m"), dcBase), RC_NO_MEMORY);
  // The kind is checked before the seam: with the seam still missing, a bad kind gives
  // RC_INVALID_PARM and not RC_NO_MEMORY.
  EXPECT_EQ(list_->calculatePath(list_, it, spec("m"), dcNoPair), RC_INVALID_PARM);
}

TEST_F(DcListTest, EndsWhenEveryWorkingDirectoryNameIsTaken) {
  // fakeBuild offers the same name each time, so no retry can succeed. The list has to try more
  // than once and still give up.
  ASSERT_EQ(system(("mkdir -p '" + dir_.path() + "/fs/~kvrtemp/WC'").c_str()), 0);
  dcListItem_t* it = add(2, 1);
  EXPECT_NE(list_->calculatePath(list_, it, spec("t"), dcBase), 0);
  EXPECT_GT(gBuilt, 1);
}

TEST_F(DcListTest, ListStaysUsableAfterItsPoolIsDestroyed) {
  add(2, 1);
  receive(1, "p", kBase);
  EXPECT_EQ(list_->cleanUp(nullptr, list_), 0);
  EXPECT_EQ(list_->destroyMemPool(list_), 0);
  // -1 marks a list without a pool. Finding and cleaning up must cope with it, and adding an item
  // makes a new pool.
  EXPECT_EQ(list_->memPool, -1);
  pairType_t kind;
  EXPECT_EQ(list_->findListItem(list_, 1, &kind), nullptr);
  EXPECT_EQ(list_->cleanUp(nullptr, list_), 0);
  // The pool comes back for the next item.
  EXPECT_NE(add(4, 3), nullptr);
}

}  // namespace

namespace {

// Two restore threads receive the two components of the same pairs at once.
TEST_F(DcListTest, ComponentsOfOnePairFromTwoThreads) {
  // Real locks for this test; the process starts in single-thread mode.
  struct ThreadMode {
    // The destructor puts the old mode back on whatever way the test ends, so later tests are not
    // affected.
    unsigned saved = bIsSingleThread.load();
    ThreadMode() { bIsSingleThread.store(0); }
    ~ThreadMode() { bIsSingleThread.store(saved); }
  } mode;
  constexpr unsigned long long kPairs = 40;
  std::vector<dcListItem_t*> items;
  for (unsigned long long i = 0; i < kPairs; ++i)
    items.push_back(add(1000 + 2 * i + 1, 1000 + 2 * i));
  auto mark = [this](unsigned long long offset) {
    for (unsigned long long i = 0; i < kPairs; ++i) {
      pairType_t kind;
      dcListItem_t* it = list_->findListItem(list_, 1000 + 2 * i + offset, &kind);
      if (it) list_->updListItemStatus(list_, it, kind, 1);
    }
  };
  // One thread marks the even base ids 1000 to 1078, the other the odd delta ids 1001 to 1079.
  // Whichever marks a pair second must see the first mark, or bothReceived stays false.
  std::thread base(mark, 0), delta(mark, 1);
  base.join();
  delta.join();
  for (dcListItem_t* it : items) EXPECT_TRUE(it->bothReceived) << it->baseObjId;
}

}  // namespace
