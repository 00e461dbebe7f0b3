/*
 * Exercises the entry table of the cache: lookup by name, filling and marking entries, the usage
 * stack, and the eviction and deletion that take entries off it. An entry is first allocated in a
 * slot and then filled, and filling is what pushes it on the stack, so the two states differ in
 * lookup and deletion. Slot numbers serve as links: nextIndex leads down from the top, prevIndex
 * up from the bottom, and -1 ends either walk.
 */
#include "common/dc/ccentry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/dc/test/dcfixture.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

struct CcEntry : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    obj = open();
    ASSERT_NE(obj, nullptr);
  }
  // The probes of name in this table.
  std::pair<int, int> probes(const std::string& name) {
    // Computes the two slots independently, in 32-bit unsigned arithmetic. With k1 = 10, a name of
    // 14 characters and 1024 slots, the second is 10 + 11 * 14 = 164. The two can coincide, so a
    // test that needs separate slots has to check.
    int n = header()->numEntries;
    uint32_t k1 = ccHashName(name.c_str(), n);
    uint32_t k2 = (k1 + (k1 + 1) * static_cast<uint32_t>(name.size())) % static_cast<uint32_t>(n);
    return {static_cast<int>(k1), static_cast<int>(k2)};
  }
  // Keys from top to bottom, following nextIndex.
  std::vector<int> stack() {
    std::vector<int> keys;
    // The limit of 100 keys ends the walk when the links form a loop, so a broken stack fails a
    // comparison instead of hanging the test.
    for (int k = header()->lruTop; k != -1 && keys.size() < 100;
         k = ccGetHashEntry(obj, k)->nextIndex)
      keys.push_back(k);
    return keys;
  }
  // The same walk backwards, from the bottom along prevIndex.
  std::vector<int> stackUp() {
    // Keys are inserted at the front, so the result reads from top to bottom and can be compared
    // with stack() directly.
    std::vector<int> keys;
    for (int k = header()->lruBottom; k != -1 && keys.size() < 100;
         k = ccGetHashEntry(obj, k)->prevIndex)
      keys.insert(keys.begin(), k);
    return keys;
  }
  // Bypasses the lookup, so a name can be placed in a slot it does not hash to. With a null name
  // the entry stays allocated but unfilled, which ccFindKey treats as a state of its own.
  void put(int key, const char* name) {  // an entry for name at key, whatever its hash
    ASSERT_EQ(ccAllocateHashEntry(obj, key), 0);
    if (name) {
      ASSERT_EQ(ccNewEntry(obj, name, 10, 1, key), 0);
    }
  }
};

TEST_F(CcEntry, HashCountsHighBytesAsNegative) {
  int n = header()->numEntries;
  ASSERT_EQ(n, 1024);
  // -23 is 0xFFFFFFE9: its top nibble folds back in (0x0F0FFFE9); counted as
  // 233 the byte would give 233.
  EXPECT_EQ(ccHashName("\xE9", n), 0x0F0FFFE9u % 1023u);
  // 97 * 16 + 98 is 1650, and 1650 % 1023 is 627.
  EXPECT_EQ(ccHashName("ab", n), ('a' * 16u + 'b') % 1023u);
  for (const char* s : {"/a", "/home/user/some/long/file/name.txt", "\xFF\xFE"})
    EXPECT_LT(ccHashName(s, n), 1023u) << s;
}

// A match in the second slot wins over a free first slot, so both must be probed before a free key
// is given; otherwise a name could get a second entry once its first slot was freed. An allocated
// but unfilled entry counts as taken. With neither a match nor a free slot the answer is
// RC_DC_NO_KEY.
TEST_F(CcEntry, FindKeyProbesTwoSlots) {
  // What stands in the two slots of the name looked up, and the answer.
  enum Slot { kFree, kEmpty, kOther, kSelf };
  struct Case {
    Slot first, second;
    int want;
    int wantSlot;  // 1 or 2: the key given, 0: none
  } const kCases[] = {
      {kFree, kFree, RC_DC_KEY_FREE, 1},  {kFree, kOther, RC_DC_KEY_FREE, 1},
      {kFree, kEmpty, RC_DC_KEY_FREE, 1}, {kFree, kSelf, RC_DC_KEY_FOUND, 2},
      {kSelf, kFree, RC_DC_KEY_FOUND, 1}, {kOther, kFree, RC_DC_KEY_FREE, 2},
      {kEmpty, kFree, RC_DC_KEY_FREE, 2}, {kOther, kSelf, RC_DC_KEY_FOUND, 2},
      {kOther, kOther, RC_DC_NO_KEY, 0},  {kEmpty, kEmpty, RC_DC_NO_KEY, 0},
  };
  const std::string name = "/data/file.bin";
  auto [k1, k2] = probes(name);
  ASSERT_NE(k1, k2);
  int round = 0;
  for (const Case& c : kCases) {
    ASSERT_EQ(ccDeleteEntries(obj, CC_DELETE_ALL), 0);
    std::string other = "/other" + std::to_string(round++);
    auto fill = [&](int key, Slot s) {
      if (s == kFree) return;
      put(key, s == kEmpty ? nullptr : s == kOther ? other.c_str() : name.c_str());
    };
    fill(k1, c.first);
    fill(k2, c.second);
    int key = -7;
    EXPECT_EQ(ccFindKey(obj, name.c_str(), &key), c.want) << c.first << "," << c.second;
    if (c.wantSlot) {
      EXPECT_EQ(key, c.wantSlot == 1 ? k1 : k2) << c.first << "," << c.second;
    }
  }
}

TEST_F(CcEntry, NewEntryFillsAndPushesOnTop) {
  header()->epoch = 7;
  int key = add("/f", 1234, 42);
  ccHashEntry* e = ccGetHashEntry(obj, key);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->hashIndex, key);
  EXPECT_EQ(e->dirty, 1);
  EXPECT_EQ(e->busy, 1);
  EXPECT_EQ(e->baseEpoch, 7);
  EXPECT_EQ(e->baseSize, 1234u);
  EXPECT_EQ(e->fileBytes, 1234u);
  EXPECT_EQ(e->fsID, 42u);
  EXPECT_EQ(e->nameLen, 2);
  EXPECT_EQ(header()->lruTop, key);
  EXPECT_EQ(header()->lruBottom, key);
  EXPECT_TRUE(ccVerifyHashEntry(obj, key, "/f", e));
  EXPECT_FALSE(ccVerifyHashEntry(obj, key, "/g", e));
  // A filled entry is not filled again, and a slot is not allocated twice.
  EXPECT_EQ(ccNewEntry(obj, "/g", 1, 1, key), RC_INVALID_PARM);
  EXPECT_EQ(ccAllocateHashEntry(obj, key), RC_INVALID_PARM);
  // The remainder keeps the neighbour inside the table, so the refusal is due to the missing entry
  // and not to the range.
  EXPECT_EQ(ccNewEntry(obj, "/g", 1, 1, (key + 1) % 1024), RC_INVALID_PARM);  // no entry there
  EXPECT_EQ(ccGetHashEntry(obj, 1024), nullptr);
  EXPECT_EQ(ccGetHashEntry(obj, -1), nullptr);
  EXPECT_EQ(ccGetFileType(obj, -1), -1);
}

// The cases share one entry and build on each other, starting from dirty and busy. Each valid mark
// changes one flag; 0 and 5 are refused and leave both at 1.
TEST_F(CcEntry, MarksChangeDirtyAndBusy) {
  int key = add("/m");
  ccHashEntry* e = ccGetHashEntry(obj, key);
  struct Case {
    unsigned char mark;
    int dirty, busy, rc;
  } const kCases[] = {
      {CC_MARK_CLEAN, 0, 1, 0}, {CC_MARK_NOT_BUSY, 0, 0, 0}, {CC_MARK_DIRTY, 1, 0, 0},
      {CC_MARK_BUSY, 1, 1, 0},  {0, 1, 1, RC_INVALID_PARM},  {5, 1, 1, RC_INVALID_PARM},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ccMarkEntry(obj, key, c.mark), c.rc) << int(c.mark);
    EXPECT_EQ(e->dirty, c.dirty) << int(c.mark);
    EXPECT_EQ(e->busy, c.busy) << int(c.mark);
  }
  EXPECT_EQ(ccMarkEntry(obj, (key + 1) % 1024, CC_MARK_CLEAN), RC_INVALID_PARM);
}

TEST_F(CcEntry, LruMovesAndRemovesKeepBothDirectionsLinked) {
  int a = add("/a"), b = add("/b"), c = add("/c");
  EXPECT_EQ(stack(), (std::vector<int>{c, b, a}));
  // Moving the bottom entry has to give the stack a new bottom, here b. The backward walk would
  // show a stale lruBottom or prevIndex.
  EXPECT_EQ(ccLruMoveToTop(obj, a), 0);  // the bottom
  EXPECT_EQ(stack(), (std::vector<int>{a, c, b}));
  EXPECT_EQ(stackUp(), stack());
  EXPECT_EQ(ccLruMoveToTop(obj, c), 0);  // the middle
  EXPECT_EQ(stack(), (std::vector<int>{c, a, b}));
  EXPECT_EQ(ccLruMoveToTop(obj, c), 0);  // already the top
  EXPECT_EQ(stackUp(), stack());
  EXPECT_TRUE(ccLruStackIsValid(obj));

  EXPECT_EQ(ccLruRemove(obj, a), 0);  // the middle
  EXPECT_EQ(stack(), (std::vector<int>{c, b}));
  EXPECT_EQ(stackUp(), stack());
  EXPECT_EQ(ccLruRemove(obj, c), 0);  // the top
  EXPECT_EQ(stack(), (std::vector<int>{b}));
  EXPECT_EQ(ccLruRemove(obj, b), 0);  // the only one
  EXPECT_EQ(header()->lruTop, -1);
  EXPECT_EQ(header()->lruBottom, -1);
  EXPECT_EQ(ccLruRemove(obj, -1), RC_INVALID_PARM);
}

TEST_F(CcEntry, StackCheckFindsHolesAndLoops) {
  int a = add("/a"), b = add("/b"), c = add("/c");
  EXPECT_TRUE(ccLruStackIsValid(obj));
  ccGetHashEntry(obj, b)->nextIndex = c;  // c -> b -> c ... never reaches a
  EXPECT_FALSE(ccLruStackIsValid(obj));
  ccGetHashEntry(obj, b)->nextIndex = a;
  ccHashEntry* saved = ccGetHashEntry(obj, b);
  ccSetHashEntry(obj, b, nullptr);  // a hole in the middle
  EXPECT_FALSE(ccLruStackIsValid(obj));
  ccSetHashEntry(obj, b, saved);
  EXPECT_TRUE(ccLruStackIsValid(obj));
}

// 10485760 less a hundredth, 104857 when rounded down, leaves 10380903 usable bytes. The answer is
// the excess over that: 10380000 + 1000 gives 97, while 10380000 + 903 just fits and gives 0.
TEST_F(CcEntry, SpaceNeededAboveNinetyNinePercent) {
  ASSERT_EQ(ccSetCacheField(obj, CC_FIELD_CACHE_SIZE, 10485760ull), 0);
  struct Case {
    unsigned long long used, request, want;
  } const kCases[] = {
      {0, 10380903, 0}, {0, 10380904, 1}, {10380000, 903, 0}, {10380000, 1000, 97}, {0, 0, 0},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(ccSetCacheField(obj, CC_FIELD_BYTES_USED, c.used), 0);
    EXPECT_EQ(ccLruSpaceNeeded(obj, c.request), c.want) << c.used << "+" << c.request;
  }
}

// Eviction lowers the byte count by the sizes of the files it removed.
TEST_F(CcEntry, EvictionFreesTheFilesAndLowersTheByteCount) {
  int a = add("/a"), b = add("/b"), c = add("/c");
  for (int k : {a, b, c}) {
    writeFile(localName(k, CC_NAME_BASE), 3000);
    writeFile(localName(k, CC_NAME_META), 60);
  }
  // A round figure unrelated to the files makes the reduction visible: 100000 - (3000 + 60) leaves
  // 96940.
  ccSetCacheField(obj, CC_FIELD_BYTES_USED, 100000ull);
  ccMarkEntry(obj, a, CC_MARK_NOT_BUSY);  // a is the bottom, b stays busy
  ccMarkEntry(obj, c, CC_MARK_NOT_BUSY);

  // One byte is asked for and the first victim frees 3060, so reclaiming stops there although c
  // could be evicted too.
  EXPECT_EQ(ccReclaim(obj, 1), 0);  // exactly one victim: the least recently used
  EXPECT_EQ(ccGetHashEntry(obj, a), nullptr);
  EXPECT_FALSE(exists(localName(a, CC_NAME_BASE)));
  EXPECT_FALSE(exists(localName(a, CC_NAME_META)));
  EXPECT_EQ(header()->bytesUsed, 100000u - 3060u);
  EXPECT_EQ(stack(), (std::vector<int>{c, b}));

  // b is busy: the next victim is c, above it.
  unsigned long long freed = 0;
  EXPECT_EQ(CcLruVictim(obj, &freed), 0);
  EXPECT_EQ(freed, 3060u);
  EXPECT_NE(ccGetHashEntry(obj, b), nullptr);
  EXPECT_EQ(stack(), (std::vector<int>{b}));
}

TEST_F(CcEntry, EvictionWithEveryEntryBusyFailsAndKeepsTheFiles) {
  int a = add("/a"), b = add("/b");
  for (int k : {a, b}) writeFile(localName(k, CC_NAME_BASE), 10);
  unsigned long long freed = 99;
  EXPECT_EQ(CcLruVictim(obj, &freed), RC_DC_NO_VICTIM);
  EXPECT_EQ(freed, 0u);
  EXPECT_EQ(ccReclaim(obj, 5), RC_DC_NO_VICTIM);
  for (int k : {a, b}) {
    EXPECT_NE(ccGetHashEntry(obj, k), nullptr);
    EXPECT_TRUE(exists(localName(k, CC_NAME_BASE)));
  }
  // Unlike eviction, deleting all entries takes the busy ones too.
  ccDeleteEntries(obj, CC_DELETE_ALL);
  EXPECT_EQ(CcLruVictim(obj, &freed), RC_DC_NO_VICTIM);  // empty stack
}

TEST_F(CcEntry, DeleteByFileSpaceKeyOrAllKeepsTheStackSound) {
  // An allocated, unfilled entry is on no stack and its zeroed links name
  // key 0: deleting it must not unlink the entry there.
  int spare = -1;
  ASSERT_EQ(ccFindKey(obj, "/spare", &spare), RC_DC_KEY_FREE);
  ASSERT_NE(spare, 0);
  put(0, "/zero");
  ccGetHashEntry(obj, 0)->fsID = 2;
  int a = add("/a", 10, 1), b = add("/b", 10, 2), c = add("/c", 10, 1), d = add("/d", 10, 3);
  ASSERT_EQ(ccAllocateHashEntry(obj, spare), 0);

  // The stack stands at d, c, b, a, 0. File space 1 owns c and a, so d, b, 0 remain.
  EXPECT_EQ(ccDeleteEntries(obj, CC_DELETE_FSID, 1u), 0);
  EXPECT_EQ(ccGetHashEntry(obj, a), nullptr);
  EXPECT_EQ(ccGetHashEntry(obj, c), nullptr);
  EXPECT_EQ(stack(), (std::vector<int>{d, b, 0}));
  EXPECT_EQ(ccDeleteEntries(obj, CC_DELETE_KEY, spare), 0);
  EXPECT_EQ(stack(), (std::vector<int>{d, b, 0}));
  EXPECT_EQ(stackUp(), stack());
  EXPECT_EQ(ccDeleteEntries(obj, CC_DELETE_KEY, d), 0);
  EXPECT_EQ(stack(), (std::vector<int>{b, 0}));
  // The unfilled entry is put back so that deleting all has to reach an entry that a walk along
  // the stack would miss.
  ASSERT_EQ(ccAllocateHashEntry(obj, spare), 0);
  EXPECT_EQ(ccDeleteEntries(obj, CC_DELETE_ALL), 0);
  EXPECT_EQ(header()->lruTop, -1);
  EXPECT_EQ(header()->lruBottom, -1);
  EXPECT_EQ(ccGetHashEntry(obj, spare), nullptr);
  EXPECT_EQ(ccDeleteEntries(obj, 26), RC_INVALID_PARM);
}

TEST_F(CcEntry, LocalNamesAndTheCacheMutex) {
  char digits[9];
  // The key becomes eight uppercase hex digits padded with zeros, and the ninth character is the
  // terminator. No entry exists at this key, so the local names below come from the key alone.
  ccKey2String(obj, 0x2AF, digits);
  EXPECT_STREQ(digits, "000002AF");
  EXPECT_EQ(localName(0x2AF, CC_NAME_BASE), cache + "/000002AF.base");
  EXPECT_EQ(localName(0x2AF, CC_NAME_META), cache + "/000002AF.meta");
  char out[CC_PATH_SIZE];
  EXPECT_EQ(ccGetLocalName(obj, -1, CC_NAME_BASE, out), RC_INVALID_PARM);
  EXPECT_EQ(ccGetLocalName(obj, 1, 3, out), RC_INVALID_PARM);

  EXPECT_EQ(ccMutexLock(obj, 1), 0);
  EXPECT_EQ(ccMutexLock(obj, 0), 0);
  EXPECT_EQ(ccMutexLock(nullptr, 1), RC_INVALID_PARM);
}

}  // namespace
