// diStatsNew over a stand-in browser session: the fixed fields, the
// mini-statistics slots and the texts as the browser reads them.
#include "diagent/dicu/dicustats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ba/status/ministat.h"
#include "common/testsupport/localescope.h"
#include "common/unx/unicode.h"
#include "common/ut/dfcglist.h"
#include "diagent/test/difakesess.h"

namespace {

using ditest::FakeSess;
using ditest::Received;

// Holds the values that the tests vary. send supplies the others as fixed numbers, and the checks
// on offsets such as 14 and 119 depend on those.
struct Figures {
  unsigned long long rate = 0, total = 0;
  nfDate elap{};
  const char* lastErr = "";
  const char* status = "";
  const char* journaled = "";
  DFcgLinkedList* minis = nullptr;
};

int send(FakeSess& f, const Figures& g) {
  return dicuSendStatsNewVerb(&f.sess, 4, 1, 2, 3, 4, g.elap, g.rate, 9, 10, 11, g.total,
                              const_cast<char*>(g.lastErr), const_cast<char*>(g.status), 1, 0, 5, 6,
                              7, 8, 0, 0, -999, -999, 0, const_cast<char*>(g.journaled), 0, 0, 0, 0,
                              0, 0, 0, g.minis, 1, 0, 0, dsTriBoth, dsTriBoth);
}

class StatsNew : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psNlsInit(); }
  // n entries with worker numbers 1..n.
  void fill(unsigned n, const std::string& name = "/name") {
    // Numbers start at 1, so a slot left at zero cannot pass for a filled one. objSize has 1 in
    // its high word and i in its low word, which shows whether the two halves are sent in the
    // right order.
    for (unsigned i = 1; i <= n; ++i) {
      auto* ms = new DccMiniStat();
      ms->taskletID = i;
      ms->objSize = (1ull << 32) + i;
      snprintf(ms->fsName, sizeof ms->fsName, "/");
      snprintf(ms->hlName, sizeof ms->hlName, "%s", name.c_str());
      snprintf(ms->llName, sizeof ms->llName, "/f%u", i);
      ms->percent = 40 + i;
      ms->lastCode = static_cast<uint8_t>(i);
      list.InsertAtBottom(ms);
    }
  }
  FakeSess fake;
  // The list owns its entries: fill allocates them and this callback frees them.
  DFcgLinkedList list{[](void* p) { delete static_cast<DccMiniStat*>(p); }};
};

TEST_F(StatsNew, AllTextsEmptyAndNoList) {
  Figures g;
  g.elap = {{0x07, 0xC9}, 12, 4, 30, 5, 6};  // 1993-12-04, 30 hours
  g.rate = 812;
  g.total = 5ull << 32 | 7;
  ASSERT_EQ(send(fake, g), 0);
  EXPECT_EQ(fake.flushes, 1);
  const Received r = fake.last();
  EXPECT_EQ(r.code, 0x13a00u);
  // 185 fixed bytes and 8 slots of 34 bytes make 457. The slots are present, as zeros, even
  // without a list, and texts start right behind them.
  ASSERT_EQ(r.bytes.size(), 457u);
  EXPECT_EQ(r.u16(12), 1u);
  EXPECT_EQ(r.u8(14), 4u);
  EXPECT_EQ(r.bytes.substr(31, 7), std::string("\x07\xC9\x0C\x04\x1E\x05\x06", 7));
  EXPECT_EQ(r.u32(38), 0u);
  EXPECT_EQ(r.u32(42), 812u);
  EXPECT_EQ(r.u32(62), 5u);
  EXPECT_EQ(r.u32(66), 7u);
  EXPECT_EQ(r.u32(83), 0u);            // numMiniStat
  // The negative argument goes out as a 32-bit two's complement number: 2^32 - 999 is 0xFFFFFC19.
  EXPECT_EQ(r.u32(119), 0xFFFFFC19u);  // -999
  EXPECT_EQ(r.u8(182), 1u);
  EXPECT_EQ(r.u8(184), 1u);  // tsType
  EXPECT_EQ(r.bytes.substr(185, 272), std::string(272, '\0'));
}

TEST_F(StatsNew, OnlyTheFirstEightEntriesGoOut) {
  fill(12);
  Figures g;
  g.lastErr = "err";
  g.minis = &list;
  ASSERT_EQ(send(fake, g), 0);
  const Received r = fake.last();
  EXPECT_EQ(r.u32(83), 8u);
  for (unsigned i = 0; i < 8; ++i) {
    // Slot i starts at 185 + 34 * i, so the eighth starts at 423 and ends just before the text
    // area at 457.
    const unsigned slot = 185 + 34 * i;
    EXPECT_EQ(r.u32(slot), i + 1);
    EXPECT_EQ(r.u32(slot + 4), 1u);
    EXPECT_EQ(r.u32(slot + 8), i + 1);
    EXPECT_EQ(r.ucs(slot + 12, 457), "");  // the root file space before "/name"
    EXPECT_EQ(r.ucs(slot + 16, 457), "/name");
    EXPECT_EQ(r.ucs(slot + 20, 457), "/f" + std::to_string(i + 1));
    EXPECT_EQ(r.u32(slot + 28), 41 + i);
    EXPECT_EQ(r.u8(slot + 33), i + 1);
  }
  EXPECT_EQ(r.ucs(70, 457), "err");
}

// Long names in every slot: the verb stays within 32,768 bytes and each
// slot keeps its share.
TEST_F(StatsNew, LongNamesAreCutToFit) {
  fill(8, "/" + std::string(1022, 'h'));
  // Both texts must arrive whole. At two bytes a character they take 4604 + 9726 = 14330 bytes,
  // which leaves 32768 - 457 - 14330 = 17981 bytes for the names of all eight slots.
  std::string status(2302, 's'), journal(4863, 'j');
  Figures g;
  g.status = status.c_str();
  g.journaled = journal.c_str();
  g.minis = &list;
  ASSERT_EQ(send(fake, g), 0);
  const Received r = fake.last();
  EXPECT_LE(r.bytes.size(), 32768u);
  EXPECT_EQ(r.ucs(74, 457), status);
  EXPECT_EQ(r.ucs(128, 457), journal);
  // Offset 18 in a slot is the length half of the descriptor at 16, the long directory name: no
  // slot may lose it entirely to the slots before it.
  for (unsigned i = 0; i < 8; ++i) EXPECT_GT(r.u16(185 + 34 * i + 18), 0u) << "slot " << i;
  // Descriptors stay inside the verb.
  for (unsigned i = 0; i < 8; ++i)
    for (unsigned t = 0; t < 4; ++t) {
      const unsigned d = 185 + 34 * i + 12 + 4 * t;
      EXPECT_LE(457u + r.u16(d) + r.u16(d + 2), r.bytes.size());
    }
}

TEST_F(StatsNew, CharactersBeyond16BitsKeepTheirLowBits) {
  testsupport::LocaleScope utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no UTF-8 locale";
  // CodePage is global and psNlsInit otherwise runs once for the whole suite. The old name must
  // therefore be put back and the conversion started again at the end, or later tests would run
  // with UTF-8.
  const std::string saved = CodePage;
  snprintf(CodePage, sizeof CodePage, "UTF-8");
  psNlsTerm();
  psNlsInit();
  Figures g;
  g.status = "a\xF0\x9F\x98\x80";  // U+1F600
  ASSERT_EQ(send(fake, g), 0);
  const Received r = fake.last();
  // Two units of two bytes: 0x0061 for the letter, then 0xF600, which is 0x1F600 without its bits
  // above the sixteenth. No surrogate pair is made, as that would give 6 bytes.
  EXPECT_EQ(r.u16(76), 4u);
  EXPECT_EQ(r.bytes.substr(457 + r.u16(74), 4), std::string("\x00\x61\xF6\x00", 4));
  snprintf(CodePage, sizeof CodePage, "%s", saved.c_str());
  psNlsTerm();
  psNlsInit();
}

TEST_F(StatsNew, SendAndFlushFailures) {
  Figures g;
  // The send succeeds here, so the flush's own result is returned and the flush is counted. The
  // failed send that follows returns before flushing, which keeps the count at 1.
  fake.flushRc = -3;
  EXPECT_EQ(send(fake, g), -3);
  fake.sendRc = -50;
  EXPECT_EQ(send(fake, g), -50);
  EXPECT_EQ(fake.flushes, 1);
}

}  // namespace
