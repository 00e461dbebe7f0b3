/*
 * Sends messages by id through ccStatusOutput and checks which operation each id reaches, what
 * comes back and what is left in the status block and the abort flag. A recording output notes the
 * operation names and can answer in place of the default. Each test builds its own output and
 * block, so no state passes between them. The last test covers the base output class, which
 * answers and keeps flags without routing.
 */
#include "common/ba/status/bstatusoutput.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/testsupport/recordingoutput.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"

namespace {

// Ids that have no output operation.
bool hasNoOperation(unsigned id) { return id == 0 || id == 49 || id == 54 || id == 55 || id > 57; }

// The range runs to 60, past the last id with an operation, so the refusal is checked on both ends
// as well as in the gaps. The id is stored in the block even when the answer is -1, and neither
// answer raises the abort flag.
TEST(BStatusOutput, DefaultsAnswerContinueAndIdsWithoutOperationMinusOne) {
  DccBStatusOutput out;
  DccStatusBlock block(0, nullptr);
  for (unsigned id = 0; id <= 60; ++id) {
    DccTaskletMsg msg(nullptr, static_cast<uint16_t>(id));
    // The counter goes on over all calls, so each one is compared with the value just before it
    // and must add exactly one.
    long yields = testhooks::switchProcessCount();
    int want = hasNoOperation(id) ? -1 : RC_CONTINUE;
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), want) << id;
    EXPECT_EQ(block.lastMsgID, id) << id;
    EXPECT_EQ(testhooks::switchProcessCount(), yields + 1) << "yields also without operation, id "
                                                           << id;
  }
  EXPECT_EQ(out.ccGetAbortFlag(), 0);
}

// lastMsgID is narrower than the message id: 0x1FF is 511, and its low byte 0xFF, 255, is what
// remains.
TEST(BStatusOutput, LastMsgIdKeepsTheLowByte) {
  DccBStatusOutput out;
  DccStatusBlock block(0, nullptr);
  DccTaskletMsg msg(nullptr, 0x1FF);
  EXPECT_EQ(out.ccStatusOutput(&block, &msg), -1);
  EXPECT_EQ(block.lastMsgID, 0xFF);
}

// The ids that share an operation, and a sample of the one-to-one routes.
TEST(BStatusOutput, RoutesEachIdToItsOperation) {
  struct Case {
    uint16_t id;
    const char* op;
  };
  const Case kCases[] = {
      {1, "ccMsgStart"},      {10, "ccMsgStart"},        {2, "ccMsgSent"},
      {3, "ccMsgStatus"},     {48, "ccMsgStatus"},       {4, "ccMsgCommitted"},
      {5, "ccMsgFailed"},     {15, "ccMsgFailed"},       {6, "ccMsgWait"},
      {21, "ccMsgWait"},      {7, "ccMsgReopen"},        {33, "ccMsgReopen"},
      {8, "ccMsgKey"},        {29, "ccMsgKey"},          {9, "ccMsgFsRenamePrompt"},
      {16, "ccMsgObjFailed"}, {18, "ccMsgFileExists"},   {20, "ccMsgAccessDenied"},
      {32, "ccMsgBackupSetGetVolume"},                   {57, "ccMsgQueryBackupSetGetVolume"},
      {44, "ccMsgRemoteOperation"},                      {45, "ccMsgArchiveDeleteConfirm"},
      {46, "ccMsgEncNotAuthorized"},                     {47, "ccMsgEncSkipChecksum"},
      {50, "ccMsgDeleteGroup"},                          {51, "ccMsgRetentionEvent"},
      {52, "ccMsgBackupDeleteConfirm"},                  {53, "ccMsgBackupDelete"},
      {56, "ccMsgYesNoPrompt"},
  };
  testsupport::RecordingOutput out;
  DccStatusBlock block(0, nullptr);
  for (const Case& c : kCases) {
    // The plain base message is enough here because the id alone picks the operation.
    DccTaskletMsg msg(nullptr, c.id);
    EXPECT_EQ(out.ccStatusOutput(&block, &msg), RC_CONTINUE) << c.id;
    // Stops the test on an empty record, since back() on an empty vector is undefined.
    ASSERT_FALSE(out.seen().empty());
    EXPECT_EQ(out.seen().back().op, c.op) << c.id;
    EXPECT_EQ(out.seen().back().msgID, c.id);
  }
}

// Every operation of the class is reached by some id: no slot is dead.
TEST(BStatusOutput, EveryOperationIsReachable) {
  testsupport::RecordingOutput out;
  DccStatusBlock block(0, nullptr);
  for (unsigned id = 1; id <= TM_LAST_ID; ++id) {
    DccTaskletMsg msg(nullptr, static_cast<uint16_t>(id));
    // An id without an operation answers -1 and records nothing, so the gaps need no special case
    // here.
    out.ccStatusOutput(&block, &msg);
  }
  std::set<std::string> ops;
  for (const auto& s : out.seen()) ops.insert(s.op);
  std::set<std::string> all;
// The list file expands this macro once per operation, and each use puts the operation's name into
// the set as a string. An operation added to the list without an id that leads to it makes the two
// sets differ.
#define BSO_OP(name) all.insert(#name);
#include "common/ba/status/bstatusoutput.def"
#undef BSO_OP
  EXPECT_EQ(ops, all);
}

// The flag follows from the answer of an operation: RC_ABORT is passed on to the caller and also
// remembered. A later RC_CONTINUE does not clear it.
TEST(BStatusOutput, AbortFromAnOperationSetsTheAbortFlag) {
  testsupport::RecordingOutput out;
  out.setAnswer([](const std::string& op, DccStatusBlock*, DccTaskletMsg*) {
    return op == "ccMsgWait" ? RC_ABORT : RC_CONTINUE;
  });
  DccStatusBlock block(0, nullptr);
  // Built from the wait class but with the id of a sent message. The route goes by the id, so this
  // does not reach ccMsgWait and is answered with RC_CONTINUE.
  DccTaskletMsgWait sent(nullptr, TM_SENT);
  out.ccStatusOutput(&block, &sent);
  EXPECT_EQ(out.ccGetAbortFlag(), 0);
  DccTaskletMsgWait wait(nullptr, TM_BACKUP_WAIT);
  EXPECT_EQ(out.ccStatusOutput(&block, &wait), RC_ABORT);
  EXPECT_EQ(out.ccGetAbortFlag(), 1);
  out.ccStatusOutput(&block, &sent);
  EXPECT_EQ(out.ccGetAbortFlag(), 1) << "the flag stays set";
}

// Message 48 arrives at ccMsgStatus with another class than message 3: an
// override tells them apart by the id.
TEST(BStatusOutput, LanFreeStatsReachStatusOperationWithTheirOwnClass) {
  testsupport::RecordingOutput out;
  uint64_t sentBytes = 0;
  out.setAnswer([&](const std::string& op, DccStatusBlock*, DccTaskletMsg* m) {
    // The id is tested before the cast, because static_cast checks nothing: on a message of
    // another class it would read a field that is not there.
    if (op == "ccMsgStatus" && m->msgID == TM_LANFREE_STATS)
      sentBytes = static_cast<DccTaskletMsgLanFreeStats*>(m)->bytesSent;
    return RC_CONTINUE;
  });
  DccStatusBlock block(0, nullptr);
  DccTaskletMsgLanFreeStats lf(nullptr, TM_LANFREE_STATS);
  lf.bytesSent = 4096;
  EXPECT_EQ(out.ccStatusOutput(&block, &lf), RC_CONTINUE);
  EXPECT_EQ(sentBytes, 4096u);
}

// The base class answers every call here with RC_CONTINUE. Both flags start at 0 and keep what is
// set; ccEraseProgressInd is the setter that belongs to ccGetEraseProgressInd.
TEST(StatusOutput, BaseAnswersContinueAndKeepsFlags) {
  DccStatusOutput out;
  DccStatusBlock block(0, nullptr);
  DccTaskletMsg msg(nullptr, TM_SENT);
  EXPECT_EQ(out.ccStatusOutput(&block, &msg), RC_CONTINUE);
  EXPECT_EQ(out.ccPeriodicUpdate(&block), RC_CONTINUE);
  EXPECT_EQ(out.ccGetQuietMode(), 0);
  out.ccSetQuietMode(1);
  EXPECT_EQ(out.ccGetQuietMode(), 1);
  EXPECT_EQ(out.ccGetEraseProgressInd(), 0);
  out.ccEraseProgressInd(1);
  EXPECT_EQ(out.ccGetEraseProgressInd(), 1);
}

}  // namespace
