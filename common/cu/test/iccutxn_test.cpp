/*
 * Packs transaction, process-kill and response verbs and checks their lengths or fields, reading
 * the end-of-transaction verb back through its unpacker.
 */
#include "common/cu/iccutxn.h"

#include "common/cu/test/iccufixture.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"

namespace {

using IccuTxnTest = IccuVerbTest;

TEST_F(IccuTxnTest, TransactionVerbsRoundTrip) {
  // 300 needs more than one byte; a reason cut to eight bits would come back as 44.
  ASSERT_EQ(iccuPackEndTxn(buf(), 2, 300), 0);
  EXPECT_EQ(length(), 33u);
  unsigned char vote = 0;
  int reason = 0;
  ASSERT_EQ(iccuUnpackEndTxn(buf(), &vote, &reason), 0);
  EXPECT_EQ(vote, 2);
  EXPECT_EQ(reason, 300);
  EXPECT_EQ(iccuUnpackEndTxn(nullptr, &vote, &reason), RC_PROTOCOL_ERROR);

  ASSERT_EQ(iccuPackKillProcess(buf(), 0x1234), 0);
  EXPECT_EQ(length(), 32u);
  EXPECT_EQ(GetTwo(buf() + 14), 0x1234);
  ASSERT_EQ(iccuPackResponse(buf(), 5), 0);
  EXPECT_EQ(GetFour(buf() + 4), VB_diResponse);
  EXPECT_EQ(GetTwo(buf() + 14), 5);
}

}  // namespace
