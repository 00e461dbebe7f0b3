#include "common/ba/status/taskletmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/mem/rvqmem.h"

namespace {

bool isMinusInfinite(const nfDate& d) {
  static const nfDate zero{};
  return std::memcmp(&d, &zero, sizeof d) == 0;
}

TEST(TaskletMsg, SetStringCopiesOnceAndKeepsNullForNull) {
  char* field = nullptr;
  EXPECT_EQ(ccSetString(nullptr, &field), 0);
  EXPECT_EQ(field, nullptr);
  char src[] = "/home";
  EXPECT_EQ(ccSetString(src, &field), 0);
  ASSERT_NE(field, nullptr);
  EXPECT_NE(field, src);
  EXPECT_STREQ(field, "/home");
  dsFree(field);
}

TEST(TaskletMsg, SetFullNameWithNullHighLevelName) {
  DccTaskletMsgName msg(nullptr, TM_ENC_WRONG_KEY);
  EXPECT_EQ(msg.ccSetFullName("/fs", nullptr, "/file"), 0);
  EXPECT_STREQ(msg.fsName, "/fs");
  EXPECT_EQ(msg.hlName, nullptr);
  EXPECT_STREQ(msg.llName, "/file");
}

TEST(TaskletMsg, RestoredKeepsSourceAndDestinationApart) {
  DccTaskletMsgRestored msg(nullptr, TM_RESTORED);
  ASSERT_EQ(msg.ccSetFullName("/dst", "/d", "/f"), 0);
  ASSERT_EQ(msg.ccSetSrcFullName("/src", "/s", "/g"), 0);
  EXPECT_STREQ(msg.fsName, "/dst");
  EXPECT_STREQ(msg.srcFsName, "/src");
  EXPECT_STREQ(msg.srcLlName, "/g");
}

// The names share one block with the message, yet each field stays its own:
// a field given another text after them, or names set a second time, are
// freed once with the message (the sanitizer build sees a leak or a double
// free), and the names read as they were copied.
TEST(TaskletMsg, NamesSetTogetherAndFieldsChangedAfterAreEachFreedOnce) {
  struct Case {
    const char* fs;
    const char* hl;
    const char* ll;
    bool replaceHl;  // hlName given a copy of its own afterwards
    bool setTwice;   // ccSetFullName once more on the set fields
  };
  const Case cases[] = {
      {"/fs", "/dir", "/file", false, false},
      {"/fs", nullptr, "/file", true, false},
      {nullptr, nullptr, nullptr, false, true},
      {"/fs", "/dir", "/file", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fs ? c.fs : "-") + (c.hl ? c.hl : "-") + (c.ll ? c.ll : "-"));
    auto msg = std::make_unique<DccTaskletMsgRestored>(nullptr, TM_RESTORED);
    ASSERT_EQ(msg->ccSetFullName(c.fs, c.hl, c.ll), 0);
    ASSERT_EQ(msg->ccSetSrcFullName("/src", c.hl, "/g"), 0);
    if (c.replaceHl) {
      char* old = msg->hlName;
      ASSERT_EQ(ccSetString("/other", &msg->hlName), 0);
      EXPECT_NE(msg->hlName, old);
    }
    if (c.setTwice) {
      ASSERT_EQ(msg->ccSetFullName("/again", nullptr, nullptr), 0);
      EXPECT_STREQ(msg->fsName, "/again");
    } else if (c.fs) {
      EXPECT_STREQ(msg->fsName, c.fs);
    } else {
      EXPECT_EQ(msg->fsName, nullptr);
    }
    if (c.replaceHl) EXPECT_STREQ(msg->hlName, "/other");
    else if (c.hl) EXPECT_STREQ(msg->hlName, c.hl);
    else EXPECT_EQ(msg->hlName, nullptr);
    if (c.ll) EXPECT_STREQ(msg->llName, c.ll);
    EXPECT_STREQ(msg->srcFsName, "/src");
    EXPECT_STREQ(msg->srcLlName, "/g");
  }
}

// Start values: the ids pass through, the dates are minus infinite, a sent
// message is marked as sent, a failed prompt is counted unless told otherwise.
TEST(TaskletMsg, ConstructorsSetStartValues) {
  auto* tasklet = reinterpret_cast<DccTaskletStatus*>(0x10);
  DccTaskletMsgFileError fe(tasklet, TM_FILE_EXISTS);
  EXPECT_EQ(fe.taskletP, tasklet);
  EXPECT_EQ(fe.msgID, TM_FILE_EXISTS);
  EXPECT_EQ(fe.waitForReply, 0);
  EXPECT_TRUE(isMinusInfinite(fe.srvDate));
  EXPECT_TRUE(isMinusInfinite(fe.localDate));
  EXPECT_EQ(fe.replaceMode, 0);

  DccTaskletMsgSent sent(tasklet, TM_SENT);
  EXPECT_EQ(sent.sentMark, TM_SENT_MARK_SENT);
  EXPECT_EQ(sent.retryCount, 0);

  DccTaskletMsgFailedPrompt fp(tasklet, TM_DISK_FULL);
  EXPECT_EQ(fp.notCounted, 0);
  EXPECT_EQ(fp.reply, 0);

  DccTaskletMsgRemoteOperation ro(tasklet, TM_REMOTE_OPERATION);
  EXPECT_TRUE(isMinusInfinite(ro.opStart));
  EXPECT_EQ(ro.opIdBlock, nullptr);

  DccTaskletMsgBackupset bs(nullptr, TM_QUERY_BACKUPSET_VOLUME);
  ASSERT_NE(bs.volRequest, nullptr);
  EXPECT_EQ(bs.volRequest->kind, 0u);
  EXPECT_EQ(bs.volRequest->volumeName[0], '\0');
}

// Destroying through the base pointer releases the texts of every class in
// the chain (the sanitizer's leak check fails the test otherwise).
TEST(TaskletMsg, DestroyingFailedPromptReleasesAllTexts) {
  std::unique_ptr<DccTaskletMsg> msg;
  {
    auto* fp = new DccTaskletMsgFailedPrompt(nullptr, TM_DISK_FULL);
    ASSERT_EQ(fp->ccSetFullName("/fs", "/dir", "/file"), 0);
    ASSERT_EQ(ccSetString("name", &fp->failName), 0);
    ASSERT_EQ(ccSetString("text", &fp->failText), 0);
    msg.reset(fp);
  }
  msg.reset();

  auto* ro = new DccTaskletMsgRemoteOperation(nullptr, TM_REMOTE_OPERATION);
  const uint8_t id[TM_OP_ID_BLOCK_SIZE] = {1, 2, 3};
  ASSERT_EQ(ro->ccSetIdBlock(id), 0);
  EXPECT_EQ(ro->opIdBlock[2], 3);
  ASSERT_EQ(ccSetString("a", &ro->dstLlName), 0);
  ASSERT_EQ(ccSetString("b", &ro->opText2), 0);
  delete static_cast<DccTaskletMsg*>(ro);
}

}  // namespace
