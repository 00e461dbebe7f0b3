/*
 * Runs the volume-answer, table-of-contents and object-set load functions, and then a real table's
 * ctGetTable, against a scripted server. A test fills a Script with the sets, responses and return
 * codes the fake is to give, calls the function, and then reads back from the same Script what was
 * asked, sent and locked. The fake reaches that Script through the shared pointer sc, so a fixture
 * must set the pointer and install the call tables before a load, and take both away afterwards.
 * Tests that loop over cases assign a new Script for each case, since the recorded lists would
 * otherwise carry over.
 */
#include "common/filem/bsload.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/filem/test/bsfake.h"
#include "common/filem/corrstable.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"

namespace {

using namespace bsfake;

// GoogleTest builds a new fixture object for each test, so script starts fresh in each one; only
// the pointer sc and the installed calls outlive a test, and TearDown clears both.
class BsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    sc = &script;
    bsSetLoadCalls(&kFake);
  }
  void TearDown() override {
    bsSetLoadCalls(nullptr);
    sc = nullptr;
  }
  Script script;
};

// A marker address with no object behind it. It only makes the status output non-null and must not
// be dereferenced, so it suits just those paths where the fake answers the question.
DccStatusOutput* const kOut = reinterpret_cast<DccStatusOutput*>(0x70);

// ---- Reading sizes ----

TEST_F(BsLoad, ReadingSizesComeFromTheTestFlags) {
  // The order fixes the indexes used below: 0 is the tape block size, 1 the disk block size, 2 the
  // tape buffer count and 3 the disk buffer count.
  TestFlag* flags[] = {&TEST_PVR_BLOCKSIZET, &TEST_PVR_BLOCKSIZED, &TEST_PVR_NUMBUFFST,
                       &TEST_PVR_NUMBUFFSD};
  // The flags are globals shared with the rest of the test program, so their values are kept here
  // and put back at the end. The checks in between are EXPECT, not ASSERT, because an ASSERT that
  // fails would return before the restore.
  TestFlag saved[4];
  for (int i = 0; i < 4; i++) saved[i] = *flags[i];
  *flags[0] = {1, 65536, nullptr};
  *flags[1] = {0, 4096, nullptr};  // a value without the flag on is not sent
  *flags[2] = {0, 0, nullptr};
  *flags[3] = {1, 5, nullptr};
  pvrSpecs_t s;
  bsBuildPvrSpecs(&s);
  EXPECT_EQ(s.tapeBlockSize, 65536u);
  EXPECT_EQ(s.diskBlockSize, 0u);
  EXPECT_EQ(s.tapeBufferCount, 0u);
  EXPECT_EQ(s.diskBufferCount, 5u);
  for (int i = 0; i < 4; i++) *flags[i] = saved[i];
}

// ---- Volume answers ----

TEST_F(BsLoad, VolumeAnswers) {
  // The longest name that still leaves room for a terminator in a field of BS_VOLNAME_SIZE bytes.
  // It is the expected result when the user's answer fills the field without a terminator.
  const std::string longName(BS_VOLNAME_SIZE - 1, 'v');
  struct Case {
    const char* what;
    int ask;
    uint8_t location;
    bool haveOut;
    // 0 selects a file, 1 a tape, and 2 leaves the preset from location in force. With location 2,
    // an answer of 0 sends class 1 (file), while an answer of 2 sends class 2 (tape).
    uint32_t answerTape;
    std::string answerName;
    bool unterminated;
    int askRc, sendRc;
    int want;
    int wantAsked;         // -1: nobody asked; else the kind asked
    // Follows location: 2 presets the flag to 1, and 1 presets it to 0.
    uint32_t wantPreTape;  // the preset tape flag when asked
    int wantClass;         // 0: nothing sent
    std::string wantName;
  };
  const Case cases[] = {
      {"first volume on tape", 4200, 2, true, 2, "", false, 0, 0, 0, -1, 0, 2, "BSET.OBJ"},
      {"first volume in a file", 4200, 1, false, 2, "", false, 0, 0, 0, -1, 0, 1, "BSET.OBJ"},
      {"further volume, user names a tape", 4201, 1, true, 1, "/dev/nst0", false, 0, 0, 0, 3, 0, 2,
       "/dev/nst0"},
      {"further volume kept as preset", 4202, 2, true, 2, "", false, 0, 0, 0, 2, 1, 2, "BSET.OBJ"},
      {"user switches to a file", 4202, 2, true, 0, "/vol/b2", false, 0, 0, 0, 2, 1, 1, "/vol/b2"},
      {"no status output", 4201, 1, false, 2, "", false, 0, 0, RC_UNEXPECTED, -1, 0, 0, ""},
      {"user abort", 4201, 1, true, 2, "", false, RC_ABORT, 0, RC_ABORT, 3, 0, 0, ""},
      {"answer fills the whole field", 4201, 1, true, 2, "", true, 0, 0, 0, 3, 0, 1, longName},
      {"send failure", 4200, 1, true, 2, "", false, 0, -50, -50, -1, 0, 1, "BSET.OBJ"},
  };
  for (const Case& c : cases) {
    script = Script();
    script.answerTape = c.answerTape;
    script.answerName = c.answerName;
    script.answerUnterminated = c.unterminated;
    script.askRc = c.askRc;
    script.volSendRc = c.sendRc;
    EXPECT_EQ(
        bsAnswerVolumeRequest(kSess, c.ask, "BSET.OBJ", c.location, c.haveOut ? kOut : nullptr),
        c.want)
        << c.what;
    // The first-volume request (4200) is answered from the arguments alone, so nobody is asked.
    // Requests 4201 and 4202 need the status output, and without one they fail before anything is
    // asked or sent.
    if (c.wantAsked < 0) {
      EXPECT_TRUE(script.asked.empty()) << c.what;
    } else {
      // Must be an ASSERT, because the next lines index element 0 and would read past an empty
      // vector.
      ASSERT_EQ(script.asked.size(), 1u) << c.what;
      EXPECT_EQ(script.asked[0].kind, static_cast<uint32_t>(c.wantAsked)) << c.what;
      EXPECT_EQ(script.asked[0].tape, c.wantPreTape) << c.what;
      EXPECT_STREQ(script.asked[0].volumeName, "BSET.OBJ") << c.what;
      EXPECT_EQ(script.asked[0].last, 1u) << c.what;
    }
    if (c.wantClass == 0) {
      EXPECT_TRUE(script.volumes.empty()) << c.what;
    } else {
      // The send-failure case expects one volume here too: the answer is recorded even though the
      // send returns -50.
      ASSERT_EQ(script.volumes.size(), 1u) << c.what;
      EXPECT_EQ(script.volumes[0].cls, c.wantClass) << c.what;
      EXPECT_TRUE(script.volumes[0].name == c.wantName) << c.what;
      EXPECT_EQ(script.volumes[0].len, 16u) << c.what;
    }
  }
}

// ---- Table-of-contents load ----

TEST_F(BsLoad, TocLoadPollsUntilLoaded) {
  // The matching id has bits set above the low 32, so an id cut to 32 bits would arrive as 9 and
  // fail the comparison below.
  script.sets = {{"other", 1, 0x11}, {"bset1", 1, 0x0000000500000009ull}, {"BSET1", 1, 0x22}};
  // Each response holds a return code, a token, a state and a reason. State 1 means still loading
  // and 2 means loaded, so the states 1, 1, 2 call for the first request and two polls.
  script.resps = {{0, 77, 1, 0}, {0, 78, 1, 0}, {0, 79, 2, 0}};
  bsTocLoad_t l{"BSET1", "objset", 1, 3, 0, 1};
  uint32_t token = 0;
  EXPECT_EQ(bsLoadToc(kSess, &l, &token), RC_OK);
  EXPECT_EQ(token, 79u);
  EXPECT_EQ(script.queryNode, "NODE1");
  EXPECT_EQ(script.queryOwner, "owner1");
  // The query is not narrowed to the wanted name. The server lists every set, and the names are
  // compared on this side, which is why "other" is in the list and has to be passed over.
  EXPECT_EQ(script.queryDesc, "*");
  EXPECT_EQ(script.query.objectSetType, 7);
  EXPECT_EQ(script.query.location, 1);
  EXPECT_EQ(script.query.dataType, 3);
  ASSERT_EQ(script.sent.size(), 3u);
  // The first match in list order, compared without regard to case.
  EXPECT_EQ(script.sent[0].kind, 5);
  EXPECT_EQ(script.sent[0].ids, std::vector<uint64_t>{0x0000000500000009ull});
  EXPECT_EQ(script.sent[0].token, 0u);
  // A poll carries no ids and identifies the load by the token of the response just before it: 77
  // from the first, then 78 from the second. The token handed to the caller is the last one, 79.
  EXPECT_EQ(script.sent[1].kind, 2);
  EXPECT_TRUE(script.sent[1].ids.empty());
  EXPECT_EQ(script.sent[1].token, 77u);
  EXPECT_EQ(script.sent[2].token, 78u);
}

TEST_F(BsLoad, TocLoadOutcomes) {
  struct Case {
    const char* what;
    const char* names;
    int caseSensitive, needToc;
    std::vector<SetEntry> sets;
    int queryRc;
    std::vector<TocResp> resps;
    int sendRc;
    int want;
    // Stays 0 unless the load completes, even if the server has already named a token: the abort
    // case answers with token 5 and still yields 0. A return code of 0 does not prove a load
    // either, since a match without a table of contents also returns 0, so callers have to look at
    // the token.
    uint32_t wantToken;
    size_t wantVerbs;
    int wantQueries;
  };
  const std::vector<SetEntry> one = {{"BSET1", 1, 9}};
  // The query's return code outranks a match: with queryRc 2 the set is found, yet no verb is sent
  // and 2 is returned. In the abort case the first response is state 1, so a second verb goes out
  // before state 0 with reason 17 ends the load.
  const Case cases[] = {
      {"loaded at once", "BSET1", 0, 1, one, 0, {{0, 5, 2, 0}}, 0, 0, 5, 1, 1},
      {"no names", "", 0, 1, one, 0, {}, 0, 0, 0, 0, 0},
      {"null names", nullptr, 0, 1, one, 0, {}, 0, 0, 0, 0, 0},
      {"no match, query ended well", "BSETX", 0, 1, one, 0, {}, 0, 0, 0, 0, 1},
      {"no match, nothing matched", "BSETX", 0, 1, {}, 2, {}, 0, 2, 0, 0, 1},
      {"no match, 42 becomes 2", "BSETX", 0, 1, {}, 42, {}, 0, 2, 0, 0, 1},
      {"match without a table of contents", "BSET1", 0, 1, {{"BSET1", 0, 9}}, 0, {}, 0, 0, 0, 0, 1},
      {"the pool's load does not test the flag",
       "BSET1",
       1,
       0,
       {{"BSET1", 0, 9}},
       0,
       {{0, 6, 2, 0}},
       0,
       0,
       6,
       1,
       1},
      {"case-sensitive names", "bset1", 1, 0, one, 0, {}, 0, 0, 0, 0, 1},
      {"match but the query failed", "BSET1", 0, 1, one, 2, {}, 0, 2, 0, 0, 1},
      {"server aborts",
       "BSET1",
       0,
       1,
       one,
       0,
       {{0, 5, 1, 0}, {0, 5, 0, 17}},
       0,
       RC_TOC_LOAD_ABORTED,
       0,
       2,
       1},
      {"receive failure", "BSET1", 0, 1, one, 0, {{-50, 0, 0, 0}}, 0, -50, 0, 1, 1},
      {"send failure", "BSET1", 0, 1, one, 0, {}, -51, -51, 0, 1, 1},
  };
  for (const Case& c : cases) {
    script = Script();
    script.sets = c.sets;
    script.queryRc = c.queryRc;
    script.resps = c.resps;
    script.sendRc = c.sendRc;
    bsTocLoad_t l{c.names, "objset", 1, 0, c.caseSensitive, c.needToc};
    uint32_t token = 0;
    EXPECT_EQ(bsLoadToc(kSess, &l, &token), c.want) << c.what;
    EXPECT_EQ(token, c.wantToken) << c.what;
    EXPECT_EQ(script.sent.size(), c.wantVerbs) << c.what;
    EXPECT_EQ(script.queries, c.wantQueries) << c.what;
  }
}

TEST_F(BsLoad, TocLoadWithoutServerFunction) {
  script.hasLoadToc = 0;
  script.funcMapReason = 3;
  bsTocLoad_t l{"BSET1", "objset", 1, 0, 0, 1};
  uint32_t token = 0;
  // The reason from the function map is carried in the return code: reason 3 gives 990 + 3 + 37 =
  // 1030. The check comes before the set query, so no query is made.
  EXPECT_EQ(bsLoadToc(kSess, &l, &token), 990 + 3 + 37);
  EXPECT_EQ(script.queries, 0);
}

// ---- Object-set load ----

// The table side of an object-set load: the record is the response's number.
struct Table {
  std::vector<size_t> entries;
  int empties = 0;
  int addRc = 0;
  size_t record = 0;
  static int add(void* ctx, void* fsInfo) {
    auto* t = static_cast<Table*>(ctx);
    // The load does not pass this code on: the case with addRc 7 expects RC_NO_MEMORY.
    if (t->addRc != 0) return t->addRc;
    t->entries.push_back(*static_cast<size_t*>(fsInfo));
    return 0;
  }
  static void empty(void* ctx) {
    auto* t = static_cast<Table*>(ctx);
    t->entries.clear();
    t->empties++;
  }
};

TEST_F(BsLoad, ObjSetLoadSendsTheQueryAndReadsToTheEnd) {
  Table t;
  script.osResps = {0, BS_ASK_FIRST_VOLUME, 0, BS_ASK_CONFIRM, 0, RC_FINISHED};
  bsObjSetLoad_t l{"NODE1", "BSET.OBJ", 2, 1, nullptr, &t.record, &t, Table::add, Table::empty, 0};
  EXPECT_EQ(bsObjSetLoad(kSess, &l), RC_OK);
  EXPECT_EQ(script.osQuery, "NODE1|*|BSET.OBJ|2|1|1");
  // Responses are numbered from 1, and the volume and confirmation requests take numbers 2 and 4,
  // so the file-space records are 1, 3 and 5.
  EXPECT_EQ(t.entries, (std::vector<size_t>{1, 3, 5}));
  ASSERT_EQ(script.volumes.size(), 1u);  // the first volume on tape, nobody asked
  EXPECT_EQ(script.volumes[0].cls, 2);
  EXPECT_EQ(script.volumes[0].name, "BSET.OBJ");
  EXPECT_TRUE(script.asked.empty());
  EXPECT_EQ(script.confirms, std::vector<int>{1001});
  EXPECT_EQ(script.locks, 1);
  EXPECT_EQ(script.unlocks, 1);
}

TEST_F(BsLoad, ObjSetLoadOutcomes) {
  struct Case {
    const char* what;
    const char* objSet;
    std::vector<int> resps;
    int queryRc, lockRc, confirmRc, addRc;
    bool haveOut;
    int want;
    size_t wantEntries;  // left in the table
    // A count of 2 means the load also emptied the table after failing. A failed lock or query
    // leaves it at 1, so the old entries are gone by then even though nothing was read.
    int wantEmpties;     // the first one empties the table before the load
  };
  // Failures differ in what they leave. A failed confirmation, an unexpected verb or a failed add
  // throws away the records read so far, while a missing status output keeps them. End reasons 2
  // and 42 both count as success here, unlike in the table-of-contents load, where they come back
  // as 2.
  const Case cases[] = {
      {"no object-set name", "", {0}, 0, 0, 0, 0, true, 0, 0, 0},
      {"end reason 2", "B", {0, 2}, 0, 0, 0, 0, true, 0, 1, 1},
      {"end reason 42", "B", {0, 0, 42}, 0, 0, 0, 0, true, 0, 2, 1},
      {"confirmation ends the stream",
       "B",
       {0, BS_ASK_CONFIRM},
       0,
       0,
       RC_FINISHED,
       0,
       true,
       0,
       1,
       1},
      {"confirmation fails", "B", {0, BS_ASK_CONFIRM}, 0, 0, -50, 0, true, -50, 0, 2},
      {"further volume without status output",
       "B",
       {0, BS_ASK_VOLUME_KIND3},
       0,
       0,
       0,
       0,
       false,
       RC_UNEXPECTED,
       1,
       1},
      {"unexpected verb", "B", {0, 136}, 0, 0, 0, 0, true, 136, 0, 2},
      {"add fails", "B", {0}, 0, 0, 0, 7, true, RC_NO_MEMORY, 0, 2},
      {"query cannot be sent", "B", {0}, -51, 0, 0, 0, true, -51, 0, 1},
      {"session lock fails", "B", {0}, 0, RC_NO_MEMORY, 0, 0, true, RC_NO_MEMORY, 0, 1},
  };
  for (const Case& c : cases) {
    script = Script();
    script.osResps = c.resps;
    script.osQueryRc = c.queryRc;
    script.lockRc = c.lockRc;
    script.confirmRc = c.confirmRc;
    Table t;
    t.addRc = c.addRc;
    bsObjSetLoad_t l{"N",        c.objSet,     1, 0, c.haveOut ? kOut : nullptr, &t.record, &t,
                     Table::add, Table::empty, 0};
    EXPECT_EQ(bsObjSetLoad(kSess, &l), c.want) << c.what;
    EXPECT_EQ(t.entries.size(), c.wantEntries) << c.what;
    EXPECT_EQ(t.empties, c.wantEmpties) << c.what;
    // Checked on the failure paths too, since an early return that kept the session locked would
    // block later users of it.
    EXPECT_EQ(script.locks, script.unlocks) << c.what;
  }
}

// ---- Loads of a real server file-space table ----

class BsTable : public BsLoad {
 protected:
  void SetUp() override {
    BsLoad::SetUp();
    ctSetSessionCalls(&kTableCalls);
    char node[] = "NODE1", objSet[] = "BSET.OBJ";
    t = new_CorrSTable(node, nullptr, 0, 0, objSet, 2);
    ASSERT_NE(t, nullptr);
  }
  // Undoes SetUp in reverse: the table goes while the session calls are still installed, and the
  // base fixture clears sc last.
  void TearDown() override {
    delete_CorrSTable(t);
    ctSetSessionCalls(nullptr);
    BsLoad::TearDown();
  }
  // Collects the names in list order, so comparing the result checks the order of the entries as
  // well as their presence. A null item starts the walk and a null result ends it.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e; e = t->ctGetNextItem(t, e))
      out.emplace_back(e->name);
    return out;
  }
  corrSTable_t* t = nullptr;
};

TEST_F(BsTable, ObjSetLoadFillsTheTable) {
  struct Case {
    uint8_t type;
    const char* wantQuery;  // the keep-case flag follows the table type
  };
  const Case cases[] = {{CT_TYPE_BACKUPSET, "NODE1|*|BSET.OBJ|2|0|1"},
                        {CT_TYPE_LOCAL_BACKUPSET, "NODE1|*|BSET.OBJ|2|1|1"}};
  for (const Case& c : cases) {
    script = Script();
    char objSet[] = "BSET.OBJ";
    t->ctSetObjSetInfo(t, c.type, 2, objSet);
    // A delimiter left in the record does not count: the type test runs with none.
    script.spaces = {{"/home", 3, "EXT4", '\\'}, {"SYS:", 4, "NWDIRECT"}, {"/data", 7}};
    // Three records arrive but two entries are expected: the NWDIRECT space is left out without
    // ending the load.
    script.osResps = {0, BS_ASK_FIRST_VOLUME, 0, 0, RC_FINISHED};
    ASSERT_EQ(t->ctGetTable(kSess, t), RC_OK) << int(c.type);
    EXPECT_EQ(script.osQuery, c.wantQuery);
    EXPECT_EQ(names(), (std::vector<std::string>{"/home", "/data"})) << int(c.type);
    _CorrSInfo* home = t->ctFindItem(t, 3, nullptr);
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(home->delimiter, 0);
    ASSERT_EQ(script.volumes.size(), 1u);
    EXPECT_EQ(script.volumes[0].cls, BS_LOCATION_TAPE);
    EXPECT_EQ(script.locks, script.unlocks);
  }
  // The next load replaces the entries.
  script = Script();
  script.spaces = {{"/only", 9}};
  script.osResps = {0, 2};
  ASSERT_EQ(t->ctGetTable(kSess, t), RC_OK);
  EXPECT_EQ(names(), std::vector<std::string>{"/only"});
  // Without an object-set name nothing is asked and the table stays.
  t->ctSetObjSetInfo(t, CT_TYPE_BACKUPSET, 2, nullptr);
  script = Script();
  EXPECT_EQ(t->ctGetTable(kSess, t), RC_OK);
  EXPECT_EQ(script.osQueries, 0);
  EXPECT_EQ(names(), std::vector<std::string>{"/only"});
}

TEST_F(BsTable, ObjSetLoadFailures) {
  struct Case {
    const char* what;
    std::vector<int> resps;
    bool haveOut;
    int want;
    std::vector<std::string> wantNames;
  };
  const Case cases[] = {
      {"unexpected verb empties the table", {0, 136}, true, 136, {}},
      {"no status output for a further volume keeps what was read",
       {0, BS_ASK_VOLUME_KIND3},
       false,
       RC_UNEXPECTED,
       {"/a"}},
      {"a further volume asked of the status output",
       {0, BS_ASK_VOLUME_OTHER, 0, 121},
       true,
       0,
       {"/a", "/b"}},
  };
  for (const Case& c : cases) {
    script = Script();
    char objSet[] = "BSET.OBJ";
    t->ctSetObjSetInfo(t, CT_TYPE_LOCAL_BACKUPSET, 1, objSet);
    // The same table serves all the cases, so the status output is set again each time, to null as
    // well, or the previous case's setting would remain.
    t->ctSetBackupSetStatusOutput(t, c.haveOut ? kOut : nullptr);
    // Each 0 in the responses delivers the next space, so a case with a single 0 never gets to
    // "/b".
    script.spaces = {{"/a", 1}, {"/b", 2}};
    script.osResps = c.resps;
    EXPECT_EQ(t->ctGetTable(kSess, t), c.want) << c.what;
    EXPECT_EQ(names(), c.wantNames) << c.what;
    EXPECT_EQ(script.asked.size(), c.haveOut && c.want == 0 ? 1u : 0u) << c.what;
    EXPECT_EQ(script.locks, script.unlocks) << c.what;
  }
}

TEST_F(BsTable, NormalLoadAsksForTheTableOfContentsFirst) {
  struct Case {
    const char* what;
    std::vector<SetEntry> sets;
    int queryRc;
    int want;
    std::vector<std::string> wantQueries;
    uint32_t wantToken;
    size_t wantVerbs;
  };
  const Case cases[] = {
      {"loaded at once: one verb", {{"bset1", 1, 9}}, 0, 0, {"NODE1@44"}, 44, 1},
      {"no table of contents: the node's file spaces", {{"BSET1", 0, 9}}, 0, 0, {"NODE1"}, 0, 0},
      {"no match, query ended well", {{"OTHER", 1, 9}}, 0, 0, {"NODE1"}, 0, 0},
      {"no match, query ended with 2", {}, 2, 2, {}, 0, 0},
  };
  for (const Case& c : cases) {
    // A new table for each case keeps the token and entries of the last one from showing up in the
    // checks. Assigning it to t leaves TearDown to free the final one.
    delete_CorrSTable(t);
    char node[] = "NODE1", names[] = "BSET1";
    t = new_CorrSTable(node, names, 0, 3, nullptr, 1);
    ASSERT_NE(t, nullptr);
    script = Script();
    script.sets = c.sets;
    script.queryRc = c.queryRc;
    script.resps = {{0, 44, 2, 0}};
    script.fsSpaces = {{"/data", 7}};
    EXPECT_EQ(t->ctGetTable(kSess, t), c.want) << c.what;
    EXPECT_EQ(script.queries, 1) << c.what;
    EXPECT_EQ(script.query.dataType, 3) << c.what;
    // The recorded query is the node name, followed by "@" and the token when one was obtained. If
    // the set query fails, the file spaces are not asked for at all and the table stays empty.
    EXPECT_EQ(script.fsQueries, c.wantQueries) << c.what;
    EXPECT_EQ(t->ctGetTocSetToken(t), c.wantToken) << c.what;
    EXPECT_EQ(script.sent.size(), c.wantVerbs) << c.what;
    EXPECT_EQ(t->ctGetNumEntries(t), c.want == 0 ? 1u : 0u) << c.what;
  }
}

}  // namespace
