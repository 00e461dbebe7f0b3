/*
 * Checks how a restore object turns front-end answers into results. Front plays a scripted user: a
 * test fills in its answers, passes it with frontCb to new_RestoreObj, calls a handler and
 * compares both the result and the callbacks recorded. The wait state lives in waitMsgMode of the
 * restore object and steers the next media wait, so the cases set it by hand instead of making
 * earlier calls. The volume test also reads the bytes sent to the server.
 */
#include "common/ba/restmedia.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restobj.h"
#include "common/ba/restprompt.h"
#include "common/ba/restspec.h"
#include "common/cu/test/cusessfixture.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

struct Front {
  int mountAnswer = RM_WAIT_PROMPT;
  int waitAnswer = RP_ANSWER_CONTINUE;
  std::vector<std::pair<int, int>> seen;  // (type, value) in order
  int volType = 0;
  const char* volName = "";
};

int frontCb(int type, rCallBackData* rec, void* user, int value, uint64_t, double, int) {
  auto* f = static_cast<Front*>(user);
  // Only the low 16 bits of type select the callback, so the record keeps the masked value and the
  // expected lists can name the RCB codes directly.
  f->seen.emplace_back(type & 0xFFFF, value);
  switch (type & 0xFFFF) {
    case RCB_MEDIA_WAIT: return f->mountAnswer;
    case RCB_WAIT_MSG: return f->waitAnswer;
    case RCB_BACKUPSET_GET_VOLUME:
      rec->bsVolType = f->volType;
      snprintf(rec->bsVolumeName, sizeof rec->bsVolumeName, "%s", f->volName);
      return RP_ANSWER_CONTINUE;
    default: return RP_ANSWER_CONTINUE;
  }
}

using Seen = std::vector<std::pair<int, int>>;

TEST(ClassicMediaWait, TheStateDecidesWhetherToAskAndWhatToAnswer) {
  constexpr int kMount = 9;  // the code of the transaction the mount ended
  struct Case {
    const char* what;
    int state;
    int answer;
    int want;
    int wantState;
    // Where the answer is none of those the handler knows, as in the last case, it returns
    // RM_MEDIA_RETRY with the state unchanged and without sending RCB_WAIT_MSG; a real wait answer
    // sends that message before the retry.
    Seen wantSeen;
  } kCases[] = {
      {"asked, wait", RM_WAIT_PROMPT, RM_WAIT_PROMPT, RM_MEDIA_RETRY, RM_WAIT_PROMPT,
       {{RCB_MEDIA_WAIT, kMount}, {RCB_WAIT_MSG, kMount}}},
      {"asked, wait for all", RM_WAIT_PROMPT, RM_WAIT_QUIET, RM_MEDIA_RETRY, RM_WAIT_QUIET,
       {{RCB_MEDIA_WAIT, kMount}, {RCB_WAIT_MSG, kMount}}},
      {"quiet: never asked", RM_WAIT_QUIET, RP_ANSWER_ABORT, RM_MEDIA_RETRY, RM_WAIT_QUIET,
       {{RCB_WAIT_MSG, kMount}}},
      {"asked, skip this", RM_WAIT_PROMPT, RM_WAIT_SKIP, RM_MEDIA_SKIPPED, RM_WAIT_SKIP,
       {{RCB_MEDIA_WAIT, kMount}, {RCB_FAILED, RM_MEDIA_NOT_MOUNTED}}},
      {"after skip this: asked again", RM_WAIT_SKIP, RM_WAIT_PROMPT, RM_MEDIA_RETRY,
       RM_WAIT_PROMPT, {{RCB_MEDIA_WAIT, kMount}, {RCB_WAIT_MSG, kMount}}},
      {"skip all: not asked, failed", RM_WAIT_SKIP_ALL, RM_WAIT_PROMPT, RM_MEDIA_SKIPPED,
       RM_WAIT_SKIP_ALL, {{RCB_FAILED, RM_MEDIA_NOT_MOUNTED}}},
      {"abort", RM_WAIT_PROMPT, RP_ANSWER_ABORT, RP_ANSWER_ABORT, RP_ANSWER_ABORT,
       {{RCB_MEDIA_WAIT, kMount}}},
      {"volume skip is not offered here", RM_WAIT_PROMPT, RM_WAIT_SKIP_VOLUME, RM_MEDIA_RETRY,
       RM_WAIT_PROMPT, {{RCB_MEDIA_WAIT, kMount}}},
  };
  for (const Case& c : kCases) {
    Front f;
    f.mountAnswer = c.answer;
    void* ro = new_RestoreObj(nullptr, RP_BACKUP, frontCb, &f);
    ASSERT_NE(ro, nullptr);
    static_cast<RestorePrivObject_t*>(ro)->waitMsgMode = c.state;
    EXPECT_EQ(HandleMediaWaitCallBack(ro, kMount), c.want) << c.what;
    EXPECT_EQ(static_cast<RestorePrivObject_t*>(ro)->waitMsgMode, c.wantState) << c.what;
    EXPECT_EQ(f.seen, c.wantSeen) << c.what;
    delete_RestoreObj(ro);
  }
  // A waiting message the user cancels is the answer.
  Front f;
  f.waitAnswer = RP_ANSWER_ABORT;
  void* ro = new_RestoreObj(nullptr, RP_BACKUP, frontCb, &f);
  // RM_WAIT_QUIET passes over the mount question, so waitAnswer alone can bring about the abort.
  static_cast<RestorePrivObject_t*>(ro)->waitMsgMode = RM_WAIT_QUIET;
  EXPECT_EQ(HandleMediaWaitCallBack(ro, kMount), RP_ANSWER_ABORT);
  delete_RestoreObj(ro);
}

TEST(RebootMessage, TheStrongerMessageStaysWhateverTheOrder) {
  struct Case {
    uint32_t objType;
    int32_t activate;
    std::vector<int> msgs;
    int want;
  } kCases[] = {
      {0x80, 0, {956, 957}, 957},  {0x80, 0, {957, 956}, 957},  {0x80, 0, {956}, 956},
      {0x10000, 0, {956}, 956},    {0x20, 0, {956}, 0},         {0x20, 1, {956}, 956},
      {0x20000, 1, {956}, 956},    {RS_OBJ_FILE, 0, {956}, 0},  {RS_OBJ_FILE, 0, {957}, 957},
      {0x80, 0, {955}, 0},
  };
  for (const Case& c : kCases) {
    void* ro = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
    RestoreSpec_t spec{};
    spec.objType = c.objType;
    spec.sysObjMsgWord = c.activate;
    for (int m : c.msgs) SetRebootMsg(ro, &spec, m);
    // The restart message is kept apart from the reboot message: this call leaves it at 0 for each
    // of these specs, even where a reboot message was stored.
    SetRestartMsg(ro, &spec);
    EXPECT_EQ(rmGetRebootMsg(ro), c.want) << std::hex << c.objType << " " << c.msgs.size();
    EXPECT_EQ(rmGetReStartMsg(ro), 0u);
    delete_RestoreObj(ro);
  }
}

class VolumeQuestion : public cutest::CuSessionTest {};

TEST_F(VolumeQuestion, TheRecordCarriesTheOrderAndTheServerGetsTheFrontEndsVolume) {
  struct Case {
    uint8_t order;
    uint32_t wantOrder;
    int volType;
    uint8_t wantType;
  } kCases[] = {{1, 1, 1, 2}, {3, 3, 0, 1}, {7, 2, 0, 1}, {0, 2, 1, 2}};
  for (const Case& c : kCases) {
    Front f;
    f.volType = c.volType;
    f.volName = "VOL042";
    void* ro = new_RestoreObj(sess, RP_BACKUP, frontCb, &f);
    ASSERT_NE(ro, nullptr);
    rmSetSession(ro, sess);
    ASSERT_EQ(HandleGetVolumeCallBack(ro, nullptr, nullptr, c.order, 5), 0);
    rCallBackData* cb = static_cast<RestorePrivObject_t*>(ro)->cbDataP;
    EXPECT_EQ(cb->bsVolOrder, c.wantOrder) << int{c.order};
    EXPECT_EQ(cb->bsVolNumber, 5u);
    cutest::Bytes v = clientSent();
    // The type is read at offset 13 of the sent bytes, so the length must be proved first.
    ASSERT_GT(v.size(), 13u);
    EXPECT_EQ(v[13], c.wantType) << int{c.order};
    EXPECT_NE(std::string(v.begin(), v.end()).find("VOL042"), std::string::npos);
    delete_RestoreObj(ro);
  }
}

}  // namespace
