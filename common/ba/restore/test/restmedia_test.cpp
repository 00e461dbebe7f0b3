/*
 * Checks what a restore asks and reports when media is not mounted, along with reboot messages,
 * the volume question and the status record. HandleMediaWaitCallBack comes in two forms: one takes
 * the code of the ended transaction and answers its caller, the other takes a MediaMount verb and
 * answers the server. In both, frontCb plays the user and logs what it is asked, while waitMsgMode
 * in the restore object carries the user's choice over to the next mount. The verb form also calls
 * three hooks, which reach the running test through gLoop and so need it set first.
 */
#include "common/ba/restore/restmedia.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restreplace.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restwrite.h"
#include "common/com/session.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/verbcodes.h"

namespace {

// Holds the prepared answers and the log of one front end. By default it waits when asked and lets
// waiting messages pass; the volume fields serve the volume question alone.
struct Front {
  int mountAnswer = RM_WAIT_PROMPT;
  int waitAnswer = RP_ANSWER_CONTINUE;
  std::vector<std::pair<int, int>> seen;  // (type, value) in order
  int volType = 0;
  const char* volName = "";
};

// Logs the call before answering, so a question that ends in an abort is seen too. Only the low 16
// bits of the type are compared. Failure and wake-up reports get the plain "continue".
int frontCb(int type, rCallBackData* rec, void* user, int value, uint64_t, double, int) {
  auto* f = static_cast<Front*>(user);
  f->seen.emplace_back(type & 0xFFFF, value);
  switch (type & 0xFFFF) {
    case RCB_MEDIA_WAIT: return f->mountAnswer;
    case RCB_WAIT_MSG: return f->waitAnswer;
    case RCB_BACKUPSET_GET_VOLUME:
      // The answer to this question travels in the record itself; the return value only says to go
      // on.
      rec->bsVolType = f->volType;
      snprintf(rec->bsVolumeName, sizeof rec->bsVolumeName, "%s", f->volName);
      return RP_ANSWER_CONTINUE;
    default: return RP_ANSWER_CONTINUE;
  }
}

using Seen = std::vector<std::pair<int, int>>;

TEST(ClassicMediaWait, TheStateDecidesWhetherToAskAndWhatToAnswer) {
  constexpr int kMount = 9;  // the code of the transaction the mount ended
  // In the rows that must not ask, the prepared answer would lead elsewhere. The quiet row holds
  // an abort and still expects a retry, so a stray question would change the result as well as the
  // log. Skipping reports RCB_FAILED in place of a waiting message. An answer that is not offered
  // here gives a retry with neither message, and the state stays as it was.
  struct Case {
    const char* what;
    int state;
    int answer;
    int want;
    int wantState;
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
    // A new restore object for each row, since the state left by one answer would decide the next.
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
  // The quiet state leaves out the mount question, so the abort can only come from the waiting
  // message.
  static_cast<RestorePrivObject_t*>(ro)->waitMsgMode = RM_WAIT_QUIET;
  EXPECT_EQ(HandleMediaWaitCallBack(ro, kMount), RP_ANSWER_ABORT);
  delete_RestoreObj(ro);
}

TEST(RebootMessage, TheStrongerMessageStaysWhateverTheOrder) {
  // Message 957 wins over 956 in either order, and 955 leaves nothing. Whether 956 counts depends
  // on the request: type 0x20 gives 0 while sysObjMsgWord is 0 and 956 once it is 1, whereas 0x80
  // and 0x10000 need no such word. For a plain file 956 is dropped, but 957 is kept.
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
    // Comes after the reboot messages on purpose: it must leave the one that was chosen, and it
    // sets no restart message for these types.
    SetRestartMsg(ro, &spec);
    EXPECT_EQ(rmGetRebootMsg(ro), c.want) << std::hex << c.objType << " " << c.msgs.size();
    EXPECT_EQ(rmGetReStartMsg(ro), 0u);
    delete_RestoreObj(ro);
  }
}

class VolumeQuestion : public cutest::CuSessionTest {};

TEST_F(VolumeQuestion, TheRecordCarriesTheOrderAndTheServerGetsTheFrontEndsVolume) {
  // The orders 1 and 3 pass unchanged, while 7 and 0 both reach the record as 2. The volume type
  // goes to the server one higher than the front end gave it: 0 becomes 1 and 1 becomes 2.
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
    // Stops the test before byte 13, where the volume type lies, is read from a verb that is too
    // short.
    ASSERT_GT(v.size(), 13u);
    EXPECT_EQ(v[13], c.wantType) << int{c.order};
    // The name is looked for anywhere in the verb, so this check does not depend on its position.
    EXPECT_NE(std::string(v.begin(), v.end()).find("VOL042"), std::string::npos);
    delete_RestoreObj(ro);
  }
}

// ---- the status record of a classic list entry ----

TEST(ClassicStatusRecord, IsFilledFromTheEntryAndTheRequest) {
  void* rObj = new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr);
  ASSERT_NE(rObj, nullptr);
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  DccRestoreGlobalData global;
  global.setReplace(RR_REPLACE_ALL);
  ro->restGlobalDataP = &global;
  fileSpec_t* src = fmNewFileSpec("/srcfs", "/d", "/f");
  fileSpec_t* dest = fmNewFileSpec("/destfs", "/e", "/g");
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dest, nullptr);
  src->driveLetter = 'C';
  RestoreSpec_t spec{};
  spec.srcFileSpec = src;
  spec.destFileSpec = dest;
  spec.jnlConnP = reinterpret_cast<Comm_p*>(&spec);  // only compared
  // Separate arrays give every name its own address. The pointer comparisons below can then show
  // that the record refers to the entry's names and holds no copies.
  char fs[] = "/srvfs", hl[] = "/srvdir", ll[] = "/name", dfs[] = "/destfs", dhl[] = "/e",
       dll[] = "/g";
  rCallBackData* cb = ro->cbDataP;
  // Stands for what an earlier object left in the record, which is used again for each one.
  // Filling it must clear the message fields and the offer to skip a volume.
  char stale[] = "left from the last object";
  struct Case {
    uint8_t tsaType;
    const char* wantSrcFs;
    const char* wantFs;
  } kCases[] = {{0, "/srvfs", "/destfs"}, {6, "/srcfs", "/srcfs"}};
  // With tsaType 0 the file spaces come from the entry's place, "/srvfs" and "/destfs". With 6
  // both are the "/srcfs" of the request's source specification, while the directory and object
  // names still come from the entry.
  for (const Case& k : kCases) {
    RestPlace_t place{};
    place.fsID = 17;
    place.fs = fs;
    place.hl = hl;
    place.destFs = dfs;
    place.destHl = dhl;
    place.tsaType = k.tsaType;
    place.hasDest = 1;
    RestEntry_t e{};
    e.place = &place;
    e.ll = ll;
    e.destLl = dll;
    e.isActive = 1;
    Attrib attr{};
    attr.size = 4242;
    attr.dep.uid = 77;
    // Room for the packed attributes, supplied by the caller. The entry is read from it later, so
    // it has to live as long as the entry does.
    uint8_t packed[RL_ATTRIB_ROOM];
    rlSetEntryAttrib(&e, &attr, packed);
    cb->msgText = stale;
    cb->msgExtra = 3;
    cb->bOfferVolumeSkip = 1;
    SetupCallback(rObj, &spec, &e);
    EXPECT_EQ(cb->fsID, 17u);
    EXPECT_STREQ(cb->srcFs, k.wantSrcFs) << int{k.tsaType};
    EXPECT_STREQ(cb->fs, k.wantFs) << int{k.tsaType};
    EXPECT_EQ(cb->srcHl, hl);
    EXPECT_EQ(cb->srcLl, ll);
    EXPECT_EQ(cb->hl, dhl);
    EXPECT_EQ(cb->ll, dll);
    // The entry holds its attributes packed, so the record must offer them unpacked.
    ASSERT_NE(cb->attrP, nullptr);
    EXPECT_EQ(cb->attrP->size, 4242u);
    EXPECT_EQ(cb->attrP->dep.uid, 77u);
    EXPECT_EQ(cb->replaceFile, static_cast<uint32_t>(RR_REPLACE_ALL));
    EXPECT_EQ(cb->bActive, 1);
    EXPECT_EQ(cb->jnlConnP, spec.jnlConnP);
    EXPECT_EQ(cb->driveLetter, static_cast<uint32_t>('C'));
    EXPECT_EQ(cb->bHasDest, 1);
    EXPECT_EQ(cb->destSpecP, dest);
    EXPECT_EQ(cb->msgText, nullptr);
    EXPECT_EQ(cb->msgExtra, 0);
    EXPECT_EQ(cb->bOfferVolumeSkip, 0);
    EXPECT_EQ(cb->bPromptMark, 1);
  }
  // The global data is a local of this test, so the restore object lets go of it before it is
  // deleted.
  ro->restGlobalDataP = nullptr;
  delete_RestoreObj(rObj);
  fmDeleteFileSpec(src);
  fmDeleteFileSpec(dest);
}

// ---- the no-query road's media wait ----

// A MediaMount verb: fixed part to 36, then the four names.
cutest::Bytes mediaMount(const std::string& devClass, const std::string& volume,
                         const std::string& hl, const std::string& ll) {
  // Four descriptors of 4 bytes start at byte 4, each with an offset and a length, high byte
  // first. Offsets count from the end of the fixed part. For "TAPECLASS", "VOL1", "/dir" and
  // "/file" they are 0, 9, 13 and 17, and the verb is 36 + 22 = 58 bytes long.
  cutest::Bytes v(36, 0);
  const std::string* texts[] = {&devClass, &volume, &hl, &ll};
  unsigned at = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned desc = 4 + 4 * i;
    v[desc] = static_cast<unsigned char>(at >> 8);
    v[desc + 1] = static_cast<unsigned char>(at);
    v[desc + 2] = static_cast<unsigned char>(texts[i]->size() >> 8);
    v[desc + 3] = static_cast<unsigned char>(texts[i]->size());
    v.insert(v.end(), texts[i]->begin(), texts[i]->end());
    at += static_cast<unsigned>(texts[i]->size());
  }
  // The total length goes in last, because it is known only after the names have been appended.
  v[0] = static_cast<unsigned char>(v.size() >> 8);
  v[1] = static_cast<unsigned char>(v.size());
  v[2] = VB_MediaMount;
  v[3] = 0xA5;
  return v;
}

// What the verb loop's hooks saw.
struct LoopSeen {
  std::vector<std::string> names;  // "hl|ll" given to setDestination; "-" for the current object
  int setups = 0;
  // 1 means that the restart object has been reached; 0 matters only when the restore data is
  // marked as a restart.
  int restartItem = 1;
  // Any value but 0 makes the destination hook fail with that code.
  int destRc = 0;
};
// The hooks get no pointer of the test's own, so they find its log here.
LoopSeen* gLoop = nullptr;

// Notes the names even when it is told to fail. A null hl stands for the object already being
// restored. On success it leaves a new specification in rd, which the wait is expected to free.
int loopSetDestination(void*, RestoreSpec_t*, RestoreData_t* rd, const char* hl, const char* ll) {
  gLoop->names.push_back(hl != nullptr ? std::string(hl) + "|" + ll : "-");
  if (gLoop->destRc != 0) return gLoop->destRc;
  rd->destSpec = fmNewFileSpec("/fs", hl != nullptr ? hl : "", ll != nullptr ? ll : "");
  return 0;
}
// Turns the offer to skip a volume on, so a test can see that the wait turns it off again.
void loopSetupCallBack(void* rObj, RestoreSpec_t*, RestoreData_t*) {
  ++gLoop->setups;
  static_cast<RestorePrivObject_t*>(rObj)->cbDataP->bOfferVolumeSkip = 1;
}
int loopIsRestartItem(void*, RestoreSpec_t*, RestoreData_t*) { return gLoop->restartItem; }
const rmNoQryMediaOps_t kLoopOps = {
    .setDestination = loopSetDestination,
    .setupCallBack = loopSetupCallBack,
    .isRestartItem = loopIsRestartItem,
};

class NoQueryMediaWait : public cutest::CuSessionTest {
 protected:
  // The base class goes first, because it provides the session that the restore object is built
  // on.
  void SetUp() override {
    cutest::CuSessionTest::SetUp();
    gLoop = &loop;
    rObj = new_RestoreObj(sess, RP_BACKUP, frontCb, &front);
    ASSERT_NE(rObj, nullptr);
    rmSetSession(rObj, sess);
    ro()->waitMsgMode = RM_WAIT_PROMPT;
    // While this flag is set the server expects an answer to each mount; "wait for all" clears it.
    sessSetBool(sess, SESS_RESTORE_ACTIVE, 1);
  }
  // Runs against the order of SetUp: restore data and destination first, then the restore object,
  // and the session last.
  void TearDown() override {
    rcDestroyRestData(&rd);
    fmDeleteFileSpec(rd.destSpec);
    delete_RestoreObj(rObj);
    gLoop = nullptr;
    cutest::CuSessionTest::TearDown();
  }
  RestorePrivObject_t* ro() { return static_cast<RestorePrivObject_t*>(rObj); }
  // One MediaMount through the wait; the response byte sent, or -1.
  int mount(const char* volume, int answer, int* rc) {
    front.mountAnswer = answer;
    // Kept in a member because rd only points to the bytes, and rd outlives this call.
    verb = mediaMount("TAPECLASS", volume, "/dir", "/file");
    rd.verbP = verb.data();
    rd.verbLen = static_cast<uint32_t>(verb.size());
    *rc = HandleMediaWaitCallBack(rObj, &spec, &rd, &kLoopOps);
    if (nothingSent()) return -1;
    cutest::Bytes v = clientSent();
    // The answer sits in byte 4 of a verb of five bytes. Anything else that was sent gives -2,
    // which no case expects.
    return v.size() == 5 && v[2] == VB_MediaMountResp ? v[4] : -2;
  }

  Front front;
  LoopSeen loop;
  // A member and not a local, so it still exists when TearDown deletes the restore object that
  // refers to it.
  DccRestoreGlobalData shared;
  void* rObj = nullptr;
  RestoreSpec_t spec{};
  RestoreData_t rd{};
  cutest::Bytes verb;
};

TEST_F(NoQueryMediaWait, TheStateDecidesWhatIsAskedAndWhatTheServerHears) {
  // The server hears 1 for wait, 2 for abort, 3 for skip and 4 for wait for all. Only the abort is
  // also returned as a result: a skipped object gives 0, so the restore goes on. An answer that is
  // not known sends nothing and leaves the state alone.
  struct Case {
    const char* what;
    int state, answer;
    int wantResp;  // -1: nothing sent
    int wantRc, wantState;
    Seen wantSeen;
  } kCases[] = {
      {"asked, wait",
       RM_WAIT_PROMPT,
       RM_WAIT_PROMPT,
       1,
       0,
       RM_WAIT_PROMPT,
       {{RCB_MEDIA_WAIT, 0}, {RCB_WAIT_MSG, 0}}},
      {"asked, wait for all",
       RM_WAIT_PROMPT,
       RM_WAIT_QUIET,
       4,
       0,
       RM_WAIT_QUIET,
       {{RCB_MEDIA_WAIT, 0}, {RCB_WAIT_MSG, 0}}},
      {"asked, skip this",
       RM_WAIT_PROMPT,
       RM_WAIT_SKIP,
       3,
       0,
       RM_WAIT_SKIP,
       {{RCB_MEDIA_WAIT, 0}, {RCB_FAILED, RM_MEDIA_NOT_MOUNTED}, {RCB_WAKEUP, 3}}},
      {"skip all: not asked",
       RM_WAIT_SKIP_ALL,
       RM_WAIT_PROMPT,
       3,
       0,
       RM_WAIT_SKIP_ALL,
       {{RCB_FAILED, RM_MEDIA_NOT_MOUNTED}, {RCB_WAKEUP, 3}}},
      {"abort",
       RM_WAIT_PROMPT,
       RP_ANSWER_ABORT,
       2,
       RP_ANSWER_ABORT,
       RP_ANSWER_ABORT,
       {{RCB_MEDIA_WAIT, 0}}},
      {"an unknown answer waits",
       RM_WAIT_PROMPT,
       4711,
       -1,
       0,
       RM_WAIT_PROMPT,
       {{RCB_MEDIA_WAIT, 0}}},
  };
  for (const Case& k : kCases) {
    front.seen.clear();
    ro()->waitMsgMode = k.state;
    // The "wait for all" row clears this flag, and without setting it again the rows after it
    // would get no answer out.
    sessSetBool(sess, SESS_RESTORE_ACTIVE, 1);
    int rc = -1;
    EXPECT_EQ(mount("VOL1", k.answer, &rc), k.wantResp) << k.what;
    EXPECT_EQ(rc, k.wantRc) << k.what;
    EXPECT_EQ(ro()->waitMsgMode, k.wantState) << k.what;
    EXPECT_EQ(front.seen, k.wantSeen) << k.what;
  }
  // The question was about the named object, and the record is as it was.
  EXPECT_EQ(loop.names.front(), "/dir|/file");
  EXPECT_EQ(ro()->cbDataP->bOfferVolumeSkip, 0);
  EXPECT_EQ(ro()->cbDataP->devClassName, nullptr);
  // The specification built by the hook has been freed and its pointer cleared, as the next mount
  // builds another.
  EXPECT_EQ(rd.destSpec, nullptr);
}

// After "wait for all" the server stops expecting answers: later mounts are
// neither answered nor asked about.
TEST_F(NoQueryMediaWait, WaitForAllEndsTheAnswers) {
  int rc = -1;
  EXPECT_EQ(mount("VOL1", RM_WAIT_QUIET, &rc), 4);
  EXPECT_EQ(sessGetBool(sess, SESS_RESTORE_ACTIVE), 0);
  front.seen.clear();
  // The prepared abort shows that nobody was asked: a question would have returned it. Only the
  // waiting message still appears.
  EXPECT_EQ(mount("VOL2", RP_ANSWER_ABORT, &rc), -1);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(front.seen, (Seen{{RCB_WAIT_MSG, 0}}));
}

// Skipping a volume holds for that volume only.
TEST_F(NoQueryMediaWait, VolumeSkipHoldsForItsVolumeOnly) {
  int rc = -1;
  EXPECT_EQ(mount("VOL1", RM_WAIT_SKIP_VOLUME, &rc), 3);
  // Volume and device class are remembered, which lets the next mount be recognised.
  EXPECT_STREQ(ro()->volumeName, "VOL1");
  EXPECT_STREQ(ro()->deviceClass, "TAPECLASS");
  front.seen.clear();
  // The same volume again is skipped and reported without a question, although an abort stands
  // ready. The other volume further down is asked about as usual.
  EXPECT_EQ(mount("VOL1", RP_ANSWER_ABORT, &rc), 3);
  EXPECT_EQ(front.seen, (Seen{{RCB_FAILED, RM_MEDIA_NOT_MOUNTED}, {RCB_WAKEUP, 3}}));
  front.seen.clear();
  EXPECT_EQ(mount("VOL2", RM_WAIT_PROMPT, &rc), 1);
  EXPECT_EQ(front.seen, (Seen{{RCB_MEDIA_WAIT, 0}, {RCB_WAIT_MSG, 0}}));
}

// A restarted restore still before its restart object skips every mount
// without a word to the user.
TEST_F(NoQueryMediaWait, BeforeTheRestartObjectEveryMountIsSkippedSilently) {
  rd.bRestart = 1;
  loop.restartItem = 0;
  int rc = -1;
  // The server still gets its 3, so it can go on, but even the failure report is left out here.
  // The user's state must not change either.
  EXPECT_EQ(mount("VOL1", RP_ANSWER_ABORT, &rc), 3);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(front.seen.empty());
  EXPECT_EQ(ro()->waitMsgMode, RM_WAIT_PROMPT);
}

// A destination that cannot be built ends the wait before the server hears
// anything.
TEST_F(NoQueryMediaWait, AFailedDestinationIsReturnedUnanswered) {
  loop.destRc = 136;
  int rc = -1;
  // The hook's code comes back unchanged. Nothing was sent and nobody was asked, since the
  // destination is needed before the question.
  EXPECT_EQ(mount("VOL1", RM_WAIT_PROMPT, &rc), -1);
  EXPECT_EQ(rc, 136);
  EXPECT_TRUE(front.seen.empty());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Skipping the object being written removes its temporary; the object it
// was to replace stays as it was.
TEST_F(NoQueryMediaWait, SkippingTheObjectBeingWrittenKeepsTheOldOne) {
  testsupport::TempDir dir;
  dir.write("f", "old contents");
  // Replacing is allowed beforehand, so opening over the existing file needs no question.
  shared.setReplace(RR_REPLACE_YES);
  rmSetRestGlobalData(rObj, &shared);
  // Prepares rd first; the destination and the attributes are filled in afterwards.
  rcSetupRestData(rObj, nullptr, &rd);
  rd.destSpec = fmNewFileSpec(dir.path().c_str(), "", "/f");
  rd.objAttrib.type = ATTRIB_KIND_FILE;
  rd.objAttrib.dep.mode = S_IFREG | 0644;
  ASSERT_EQ(rcOpenForRestore(rObj, nullptr, &rd), 0);
  // Marks the object as being written. The wait then concerns this object and not the one named in
  // the verb, which is why the hook sees "-".
  rd.bWriteData = 1;
  int rc = -1;
  EXPECT_EQ(mount("VOL1", RM_WAIT_SKIP, &rc), 3);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(loop.names, std::vector<std::string>{"-"});
  // The skip must also have closed the output, not just removed the temporary.
  EXPECT_EQ(rd.ioHandle, nullptr);
  EXPECT_EQ(rd.destSpec, nullptr);
  EXPECT_EQ(slurp(dir.file("f")), "old contents");
  std::vector<std::string> left;
  // Lists what is left in the directory. Names with a leading dot are passed over, which removes
  // the entries "." and "..".
  if (DIR* d = opendir(dir.path().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') left.push_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(left, std::vector<std::string>{"f"});
}

}  // namespace
