/*
 * Exercises the fixed table of working sets, then the option lists and values kept in them. A new
 * slot yields an index as handle and the address of its list head; later calls must name the same
 * owner to reach it. Slots taken without an owner are remembered by the fixture and freed in
 * TearDown, while tests that use owners release them through opt_releaseOwnerCWS. The value test
 * needs no slot and follows an optionValue from its first part to its release.
 */
#include "common/cw/cwoptset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every test leaves the table as it found it: all slots free.
struct WorkingSets : ::testing::Test {
  std::vector<int> taken;
  void TearDown() override {
    for (int h : taken) opt_deleteCWS(h);
  }
  int take(int cwID = 0, cwOwner owner = nullptr) {
    // Neither a valid index nor the -1 of a refused call, so an untouched handle would show.
    int handle = -2;
    optionEntryCW** cws = nullptr;
    EXPECT_EQ(opt_getNewCWS(cwID, handle, &cws, owner), 0);
    EXPECT_NE(cws, nullptr);
    // TearDown deletes without naming an owner, so only unowned slots are recorded here.
    if (handle >= 0 && !owner) taken.push_back(handle);
    return handle;
  }
};

TEST_F(WorkingSets, TableFillsAndReusesTheFreedSlot) {
  for (int i = 0; i < CWS_TABLE_SIZE; ++i) EXPECT_EQ(take(), i);
  int handle = 7;
  // A non-null pointer that is only compared, never followed; it shows that a refused call sets
  // cws to null.
  optionEntryCW** cws = reinterpret_cast<optionEntryCW**>(1);
  EXPECT_EQ(opt_getNewCWS(0, handle, &cws), 66);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(cws, nullptr);
  // With the table full, 100 is the only free slot, so the next handle must be 100.
  EXPECT_EQ(opt_deleteCWS(100), 0);
  EXPECT_EQ(opt_getNewCWS(0, handle, &cws), 0);
  EXPECT_EQ(handle, 100);
  // A slot that is free again is nothing to release.
  EXPECT_EQ(opt_deleteCWS(100), 0);
  EXPECT_EQ(opt_deleteCWS(100), 0);
}

TEST_F(WorkingSets, FindsOnlySlotsInUseWithinRange) {
  int h = take(5);
  int cwID = -9;
  optionEntryCW** cws = nullptr;
  EXPECT_EQ(opt_getCWS(h, cwID, &cws), 0);
  EXPECT_EQ(cwID, 5);
  // In turn: below the range, just past it, in range but free, and a good handle with nowhere to
  // put the result.
  struct {
    int handle;
    optionEntryCW*** out;
  } refused[] = {{-1, &cws}, {CWS_TABLE_SIZE, &cws}, {h + 1, &cws}, {h, nullptr}};
  for (auto& c : refused) EXPECT_EQ(opt_getCWS(c.handle, cwID, c.out), 66) << c.handle;
  EXPECT_EQ(opt_deleteCWS(-1), 66);
  EXPECT_EQ(opt_deleteCWS(CWS_TABLE_SIZE), 66);
  EXPECT_EQ(opt_getNewCWS(0, h, nullptr), 66);
}

TEST_F(WorkingSets, ASlotBelongsToItsSession) {
  int mine = 0, theirs = 0;
  // Two distinct addresses stand for two sessions; the characters are not compared.
  const char a = 'a', b = 'b';
  int h = take(0, &a);
  int cwID;
  optionEntryCW** cws;
  EXPECT_EQ(opt_getCWS(h, cwID, &cws, &a), 0);
  EXPECT_EQ(opt_getCWS(h, cwID, &cws, &b), 66);
  // Naming no owner does not open an owned slot either.
  EXPECT_EQ(opt_getCWS(h, cwID, &cws), 66);
  EXPECT_EQ(opt_deleteCWS(h, &b), 66);
  EXPECT_EQ(opt_getCWS(h, cwID, &cws, &a), 0);
  // The session's end frees what it still holds, and nothing of others.
  int other = take(0, &b);
  take(0, &a);
  // Counts h and the slot taken just above, hence 2; the slot of b must survive.
  mine = opt_releaseOwnerCWS(&a);
  EXPECT_EQ(mine, 2);
  EXPECT_EQ(opt_getCWS(h, cwID, &cws, &a), 66);
  EXPECT_EQ(opt_getCWS(other, cwID, &cws, &b), 0);
  theirs = opt_releaseOwnerCWS(&b);
  EXPECT_EQ(theirs, 1);
}

TEST_F(WorkingSets, LoadsRowsInFrontInReverseOrder) {
  int h = take();
  int cwID;
  optionEntryCW** cws;
  ASSERT_EQ(opt_getCWS(h, cwID, &cws), 0);
  optionEntryCW rows[3] = {};
  const char* names[] = {"A", "B", "C"};
  for (int i = 0; i < 3; ++i) {
    rows[i].optionName = const_cast<char*>(names[i]);
    rows[i].optionType = static_cast<uint16_t>(i + 1);
    rows[i].hookData1 = 40u + i;
    rows[i].errorNumber = static_cast<int16_t>(-i);
    // Set to show that the load does not copy it: labelText is null in the loaded entry.
    rows[i].labelText = const_cast<char*>("not taken");
  }
  EXPECT_EQ(opt_loadDefaultOptionsTableIntoCWS(rows, 3, cws), 0);
  std::vector<std::string> order;
  for (optionEntryCW* e = *cws; e; e = e->next) order.push_back(e->optionName);
  // Each row is put in front of the list: A, then B A, then C B A.
  EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
  // The front entry is row 2, so hookData1 is 40 + 2, the type 2 + 1 and the error number -2.
  EXPECT_EQ((*cws)->hookData1, 42u);
  EXPECT_EQ((*cws)->optionType, 3);
  EXPECT_EQ((*cws)->errorNumber, -2);
  EXPECT_EQ((*cws)->labelText, nullptr);
  // Compares pointers on purpose: the entry has its own copy of the name, so the caller's rows may
  // go away.
  EXPECT_NE((*cws)->optionName, names[2]);

  optionEntryCW* found = reinterpret_cast<optionEntryCW*>(1);
  EXPECT_EQ(opt_locateOptionInfoInCWS("B", *cws, &found), 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->optionName, "B");
  // Names are matched with regard to case, and a miss clears the result pointer.
  EXPECT_EQ(opt_locateOptionInfoInCWS("b", *cws, &found), 66);
  EXPECT_EQ(found, nullptr);

  struct {
    const optionEntryCW* table;
    uint16_t rows;
    optionEntryCW** set;
  } refused[] = {{nullptr, 1, cws}, {rows, 1, nullptr}, {rows, 0, cws}};
  for (auto& c : refused) EXPECT_EQ(opt_loadDefaultOptionsTableIntoCWS(c.table, c.rows, c.set), 66);
}

TEST_F(WorkingSets, SessionsTakeSlotsAtOnce) {
  constexpr int kSessions = 8;
  char owners[kSessions];
  std::vector<int> handles[kSessions];
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes an equal share, so together they just fill the table. A thread appends
      // only to its own handles[t], which needs no lock.
      for (int i = 0; i < CWS_TABLE_SIZE / kSessions; ++i) {
        int h;
        optionEntryCW** cws;
        if (opt_getNewCWS(t, h, &cws, &owners[t]) == 0) handles[t].push_back(h);
      }
    });
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (int t = 0; t < kSessions; ++t) all.insert(handles[t].begin(), handles[t].end());
  // A slot handed out twice would collapse in the set and make it smaller than the table.
  EXPECT_EQ(all.size(), static_cast<size_t>(CWS_TABLE_SIZE));
  // The joined thread objects are dropped so that the second round does not join them again.
  threads.clear();
  int freed[kSessions] = {};
  for (int t = 0; t < kSessions; ++t)
    threads.emplace_back([&, t] { freed[t] = opt_releaseOwnerCWS(&owners[t]); });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kSessions; ++t) EXPECT_EQ(freed[t], CWS_TABLE_SIZE / kSessions);
}

TEST(OptionValues, PartsUpToTheLimit) {
  optionValue* v = nullptr;
  // A null text without a message number is refused before any value is allocated.
  EXPECT_EQ(opt_addOptionValue(&v, nullptr, 0, 0), 66);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(opt_addOptionValue(nullptr, "x", 0, 0), 66);
  for (int i = 0; i < MAX_OPTION_PARTS; ++i)
    ASSERT_EQ(opt_addOptionValue(&v, std::to_string(i).c_str(), 0, static_cast<uint16_t>(i)), 0);
  EXPECT_EQ(opt_addOptionValue(&v, "one too many", 0, 0), 66);
  EXPECT_EQ(v->numParts, MAX_OPTION_PARTS);
  EXPECT_STREQ(v->valueString[255], "255");
  EXPECT_EQ(v->valueOrder[17], 17);
  // A catalogue number takes the place of the text given.
  optionValue* m = nullptr;
  EXPECT_EQ(opt_addOptionValue(&m, "given", 5, 1), 0);
  EXPECT_STRNE(m->valueString[0], "given");
  EXPECT_EQ(m->valueMsgID[0], 5u);

  // v takes over m itself, not a copy. Both now name one object, which is released once, through
  // v.
  EXPECT_EQ(opt_replaceValueInOptionsEntry(&v, m), 0);
  EXPECT_EQ(v, m);
  EXPECT_EQ(opt_replaceValueInOptionsEntry(&v, nullptr), 66);
  EXPECT_EQ(opt_replaceValueInOptionsEntry(nullptr, m), 66);
  EXPECT_EQ(opt_releaseAllOptionValueStorage(&v), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(opt_releaseAllOptionValueStorage(nullptr), 0);
}

}  // namespace
