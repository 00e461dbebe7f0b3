/*
 * Drives the table of server file spaces without a server: one global script holds the answers to
 * hand out and records the calls that arrive. Two sets of session calls read that script, one for
 * the table's own load and one for the registration of a new file space. The fixture installs both
 * before it creates the table and takes them out after deleting it. A test fills in the script,
 * loads the table through its function pointers and reads the entries back the same way. Script
 * settings outlast a load, so a test that loads again under other conditions must set or reset
 * them itself.
 */
#include "common/filem/corrstable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "common/filem/dsparse.h"
#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/pol/policy.h"
#include "common/testsupport/policyfake.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"

namespace {

// The year is split into a high and a low byte: 2025 becomes 7 and 233 (7 * 256 + 233). Fields
// without an argument stay zero, and date(0, 0, 0) gives the all-zero date that the integrity
// cases use for a missing one.
nfDate date(int y, int mo, int d, int h = 0) {
  nfDate n{};
  n.year[0] = static_cast<uint8_t>(y >> 8);
  n.year[1] = static_cast<uint8_t>(y & 0xFF);
  n.mon = static_cast<uint8_t>(mo);
  n.day = static_cast<uint8_t>(d);
  n.hour = static_cast<uint8_t>(h);
  return n;
}

// One file space as the scripted server answers it.
struct Space {
  // Tests fill this by position, as in {"SYS:", 9, "NWDIRECT"}, so name, id, type and delimiter
  // must stay the first four members in this order.
  std::string name;
  uint32_t id;
  std::string type = "EXT4";
  char delim = '/';
  uint16_t cs = 0;
  // By default the backup completes one hour after it starts and the deletion date is all zero.
  nfDate start = date(2025, 1, 2), done = date(2025, 1, 2, 1), del{};
  uint8_t drive = 0;
  uint8_t rename = 0;
  uint32_t maxPath = 0, objects = 0;
};

// The scripted session and verb layer: the queries sent, the locks taken and
// the responses handed back in order, then endRc.
struct Script {
  std::vector<Space> spaces;
  // Index of the next space to hand out; load() rewinds it to 0.
  size_t next = 0;
  int sendRc = 0;
  int endRc = RC_FINISHED;
  int failAt = -1;  // answer endRc at this response instead of a file space
  std::string platform = "Linux";
  int unicode = 0;
  int sessLocks = 0, sessFrees = 0;
  std::vector<std::string> plainQueries;  // node of each cuFSQry
  std::vector<uint32_t> tokenQueries;     // token of each cuFSQryEnhanced
  policyObject_t* policy = nullptr;       // the session's
  // The registration's exchanges: each file-space answer (a code, or 0 with
  // the fsID), then the end; and the add's answer.
  std::deque<std::pair<int, uint32_t>> regAnswers;
  int addRc = 0;
  int adds = 0;
};
Script gScript;

// Plays one response. The end and the planned failure are tested before anything is taken, and
// next does not move then, so asking again gives endRc again. With failAt = 1 the first call
// delivers spaces[0] and the second returns endRc.
int fillResponse(Sess_o*, fileSpaceInfo_t* info) {
  Script& s = gScript;
  // The cast lets failAt = -1 mean no planned failure, since next as an int is never negative
  // here.
  if (static_cast<int>(s.next) == s.failAt || s.next >= s.spaces.size()) return s.endRc;
  const Space& sp = s.spaces[s.next++];
  snprintf(info->name, CT_FS_NAME_MAX + 1, "%s", sp.name.c_str());
  snprintf(info->type, CT_FS_TYPE_MAX + 1, "%s", sp.type.c_str());
  info->fsID = sp.id;
  info->delimiter = sp.delim;
  info->codeSetType = sp.cs;
  info->backStartDate = sp.start;
  info->backCompleteDate = sp.done;
  info->deleteDate = sp.del;
  info->fsInfo[CT_FS_INFO_DRIVE_OFF] = sp.drive;
  info->renameState = sp.rename;
  info->maxPathLength = sp.maxPath;
  info->objectCount = sp.objects;
  return RC_OK;
}

// The members are plain function pointers, so the lambdas cannot capture anything; that is why the
// script is a global.
const ctSessionCalls kCalls = {
    .sessLock =
        [](Sess_o*, int kind) {
          (kind == CT_SESS_GETLOCK ? gScript.sessLocks : gScript.sessFrees)++;
          return 0;
        },
    .sessGetString = [](Sess_o*, uint8_t id) -> char* {
      // The result is a writable char*, hence data() on the script's own string. Other string ids
      // get null.
      return id == CT_SESS_CLIENT_PLATFORM ? gScript.platform.data() : nullptr;
    },
    .sessIsUnicodeEnabled = [](Sess_o*) { return gScript.unicode; },
    .sessGetClientType = [](Sess_o*) { return 1; },
    .cuFSQry =
        [](Sess_o*, char* node, char* pattern, uint8_t) {
          // The load must ask for the node's file spaces with the pattern "*", leaving the choice
          // by type to the table.
          EXPECT_STREQ(pattern, "*");
          // A null node is recorded as an empty string, because a std::string must not be built
          // from a null pointer.
          gScript.plainQueries.emplace_back(node ? node : "");
          return gScript.sendRc;
        },
    .cuFSQryEnhanced =
        [](Sess_o*, char*, char*, uint8_t, uint32_t token) {
          gScript.tokenQueries.push_back(token);
          return gScript.sendRc;
        },
    .cuGetFSQryResp = fillResponse,
    .sessGetPolicy = [](Sess_o*) { return gScript.policy; },
    .loadToc = nullptr,
    .objSetLoad = nullptr,
};

// The verb layer of the registration the table calls.
const filespacSessionCalls kRegCalls = {
    .sessIsUnicodeEnabled = nullptr,
    .sessGetString = nullptr,
    .sessGetUint8 = nullptr,
    .sessGetClientType = nullptr,
    .sessGetOptions = nullptr,
    .sessTestFuncMap = nullptr,
    .cuFSQry = [](Sess_o*, char*, char*, uint8_t) { return 0; },
    .cuGetFSQryResp =
        [](Sess_o*, char* name, uint32_t* fsID, char* type, uint8_t* info, uint16_t* infoLength,
           char* delimiter, uint8_t* cs, nfDate*, nfDate*, nfDate*, uint8_t*, nfDate*, uint32_t*,
           uint64_t*) {
          // An empty queue reads as the normal end of the query, so a registration without
          // scripted answers finds no file space.
          if (gScript.regAnswers.empty()) return RC_FINISHED;
          // The pair is copied, not referenced, because pop_front destroys the element.
          const auto [rc, id] = gScript.regAnswers.front();
          gScript.regAnswers.pop_front();
          if (rc != RC_OK) return rc;
          // The name is "/new" whatever was asked for; the answers differ only in code and id.
          strcpy(name, "/new");
          *fsID = id;
          strcpy(type, "KVRVFS");
          memset(info, 0, 8);
          *infoLength = 8;
          *delimiter = '/';
          *cs = 0;
          return RC_OK;
        },
    .cuFSAdd = [](Sess_o*, char*, char*, uint8_t*, uint16_t, char, uint16_t, uint64_t,
                  uint64_t) { return ++gScript.adds, gScript.addRc; },
    .cuFSUpd = [](Sess_o*, uint32_t, uint32_t, char*, char*, uint8_t*, uint16_t, uint64_t, uint64_t,
                  char, uint8_t) { return 0; },
};

struct Table : ::testing::Test {
  corrSTable_t* t = nullptr;
  Sess_o* sess = reinterpret_cast<Sess_o*>(0x1);  // only passed through
  void SetUp() override {
    // The reset comes first, so no count, policy pointer or return code of an earlier test reaches
    // the new table.
    gScript = Script{};
    ctSetSessionCalls(&kCalls);
    filespacSetSessionCalls(&kRegCalls);
    char node[] = "NODEA";
    t = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(t, nullptr);
  }
  // The table goes while the scripted calls are still installed; after that neither layer points
  // at this file's functions.
  void TearDown() override {
    delete_CorrSTable(t);
    ctSetSessionCalls(nullptr);
    filespacSetSessionCalls(nullptr);
  }
  // A file space known to the table by name alone: its system information
  // needs no file system.
  struct VirtualSpec {
    fileSpec_t* s = fmNewFileSpec("/new", "", "");
    // The virtual name shares the buffer of fs. The destructor clears it first, so that
    // fmDeleteFileSpec sees that buffer through one member only.
    VirtualSpec() { s->virtualFSName = s->fs; }
    ~VirtualSpec() {
      s->virtualFSName = nullptr;
      fmDeleteFileSpec(s);
    }
  };
  // Replaces the spaces and rewinds, but keeps sendRc, failAt, endRc, platform and policy as the
  // test left them.
  int load(std::vector<Space> spaces) {
    gScript.spaces = std::move(spaces);
    gScript.next = 0;
    return t->ctGetTable(sess, t);
  }
  // Walks from the null start item to the null end. The names are copied, so the result stays
  // usable after the next load replaces the entries.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (_CorrSInfo* e = t->ctGetNextItem(t, nullptr); e; e = t->ctGetNextItem(t, e))
      out.emplace_back(t->ctGetFilespaceName(t, e));
    return out;
  }
  // Id 0 makes the search go by name; with any other id the name would not count.
  _CorrSInfo* byName(const char* name) { return t->ctFindItem(t, 0, const_cast<char*>(name)); }
};

TEST_F(Table, LoadKeepsTheServersFieldsInLoadOrderAndSkipsForeignTypes) {
  Space data{"/data", 7};
  data.cs = CT_CODESET_UNICODE;
  data.rename = 3;
  data.maxPath = 812;
  data.objects = 99;
  data.del = date(2024, 6, 1);
  Space foreign{"SYS:", 9, "NWDIRECT"};
  ASSERT_EQ(load({{"/home", 3}, data, foreign, {"/", 1}}), RC_OK);
  // Load order, not sorted: "/" came last and stays last. The foreign type in third place leaves
  // no gap, so four answers give three entries.
  EXPECT_EQ(names(), (std::vector<std::string>{"/home", "/data", "/"}));
  EXPECT_EQ(t->ctGetNumEntries(t), 3u);
  EXPECT_EQ(gScript.plainQueries, std::vector<std::string>{"NODEA"});
  EXPECT_EQ(gScript.sessLocks, 1);
  EXPECT_EQ(gScript.sessFrees, 1);

  _CorrSInfo* e = byName("/data");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(t->ctGetfsID(t, e), 7u);
  EXPECT_EQ(t->ctGetFsCsType(t, e), 1);
  EXPECT_EQ(t->ctGetFsCsType(t, byName("/home")), 0);
  EXPECT_EQ(t->ctGetFsRenameState(t, e), 3);
  EXPECT_EQ(t->ctGetMaxPathLength(e), 812u);
  EXPECT_EQ(t->ctGetObjectCount(e), 99u);
  EXPECT_STREQ(t->ctGetFilespaceType(t, e), "EXT4");
  // Both results are pointers and EXPECT_EQ compares addresses: the access path is the very string
  // of the name, not a copy.
  EXPECT_EQ(t->ctGetFsAccess(t, e), t->ctGetFilespaceName(t, e));
  nfDate del = t->ctGetDeleteDate(t, e);
  EXPECT_EQ(memcmp(&del, &data.del, sizeof del), 0);
  EXPECT_EQ(t->ctGetMacHfsFsName(t, e), nullptr);
  EXPECT_EQ(t->ctGetBIsMacHfsFS(t, e), 0);
  // Filled with "xx" so that a call which wrote nothing would be noticed. Drive byte 0 gives '@',
  // the character just before 'A'.
  char drive[3] = "xx";
  t->ctGetDriveLetter(t, e, drive);
  EXPECT_STREQ(drive, "@:");  // a Unix file space has no drive

  // A second load replaces the entries rather than adding to them.
  ASSERT_EQ(load({{"/only", 5}}), RC_OK);
  EXPECT_EQ(names(), std::vector<std::string>{"/only"});
}

// A load either replaces the table completely or leaves it empty. In the third row "/a" has
// already arrived when the second response fails, and still no entry may remain.
TEST_F(Table, LoadEndsAndFailuresLeaveNoHalfTable) {
  const struct {
    int sendRc, failAt, endRc, want;
    size_t entries;
  } kCases[] = {
      {0, -1, RC_FINISHED, RC_OK, 2},                     // end of the response stream
      {0, -1, 2, RC_OK, 2},                               // the server's "nothing more" abort
      {0, 1, RC_SESSION_FAILURE, RC_SESSION_FAILURE, 0},  // unexpected verb mid-stream
      {0, 1, 42, 42, 0},                                  // another abort reason
      {-72, -1, RC_FINISHED, -72, 0},                     // the query could not be sent
  };
  for (const auto& c : kCases) {
    // Each row starts from a table with one old entry, so a wanted count of 0 also proves that a
    // failed load drops what was there before.
    ASSERT_EQ(load({{"/old", 1}}), RC_OK);
    gScript.sendRc = c.sendRc;
    gScript.failAt = c.failAt;
    gScript.endRc = c.endRc;
    // Clears the counts of the preparing load, so the comparison below covers the tested load
    // alone.
    gScript.sessLocks = gScript.sessFrees = 0;
    EXPECT_EQ(load({{"/a", 2}, {"/b", 3}}), c.want) << c.endRc;
    EXPECT_EQ(t->ctGetNumEntries(t), c.entries) << c.endRc;
    // The session lock has to be given back on the failing paths too, including the one where the
    // query was never sent.
    EXPECT_EQ(gScript.sessLocks, gScript.sessFrees) << c.endRc;
    // Without this reset the failure scripted for one row would hit the preparing load of the
    // next.
    gScript = Script{};
  }
}

// The same file space, with a backslash as its delimiter, is dropped for platform "Linux" and kept
// for "KVRNAS". Dropping is not an error: both loads return RC_OK. The platform is read anew on a
// load, since the table object stays the same.
TEST_F(Table, NasSessionsIgnoreTheDelimiterInTheTypeTest) {
  Space nas{"/vol/vol0", 4, "WAFL", '\\'};
  ASSERT_EQ(load({nas}), RC_OK);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  gScript.platform = "KVRNAS";
  ASSERT_EQ(load({nas}), RC_OK);
  EXPECT_EQ(names(), std::vector<std::string>{"/vol/vol0"});
}

TEST_F(Table, TokenAsksForTheEnhancedQuery) {
  // Set directly because load() would call ctGetTable; the index is still 0 from SetUp.
  gScript.spaces = {{"/data", 7}};
  ASSERT_EQ(t->ctGetTableForToken(sess, t, 55), RC_OK);
  EXPECT_EQ(gScript.tokenQueries, std::vector<uint32_t>{55});
  EXPECT_TRUE(gScript.plainQueries.empty());
  EXPECT_EQ(t->ctGetTocSetToken(t), 55u);
}

TEST_F(Table, WithoutAVerbLayerTheLoadFails) {
  ctSetSessionCalls(nullptr);
  EXPECT_EQ(t->ctGetTable(sess, t), RC_SESSION_FAILURE);
  EXPECT_EQ(t->ctGetNumEntries(t), 0u);
  // Load and registration have separate call tables, so each is removed on its own.
  filespacSetSessionCalls(nullptr);
  char name[] = "/new";
  // A start value other than 0 shows that the failing call itself sets the id to 0.
  uint32_t id = 77;
  VirtualSpec spec;
  EXPECT_EQ(t->ctCheckAddFileSpace(sess, t, name, 0, &id, spec.s), RC_SESSION_FAILURE);
  EXPECT_EQ(id, 0u);
  // A null specification is reported as a bad parameter even with the verb layer gone, so that
  // check outranks the missing session calls.
  EXPECT_EQ(t->ctCheckAddFileSpace(sess, t, name, 0, &id, nullptr), RC_INVALID_PARM);
}

TEST_F(Table, Lookups) {
  ASSERT_EQ(load({{"/data", 7}, {"/home", 8}}), RC_OK);
  testsupport::TraceCapture cap;
  // The message checked below is a trace line, so tracing has to be on while the lookups run; the
  // flag is global and is cleared again afterwards.
  TR_FS = 1;
  // Server file spaces are case-sensitive on this platform.
  EXPECT_EQ(byName("/DATA"), nullptr);
  EXPECT_EQ(t->ctGetBIsFSCaseSensitive(t, byName("/data")), 1);
  EXPECT_EQ(t->ctGetBIsFSCaseSensitive(t, nullptr), 1);
  // The id wins over the name.
  char home[] = "/home";
  // Id 7 belongs to "/data" although the name says "/home". With the unknown id 99 below, the
  // lookup fails rather than falling back to the name.
  EXPECT_EQ(t->ctGetfsID(t, t->ctFindItem(t, 7, home)), 7u);
  EXPECT_EQ(t->ctFindItem(t, 99, home), nullptr);
  EXPECT_EQ(t->ctFindItem(t, 0, nullptr), nullptr);
  EXPECT_TRUE(cap.traced("fsFindDrive: No valid search criteria given."));
  TR_FS = 0;
  EXPECT_EQ(t->ctGetfsID(t, nullptr), 0u);
  EXPECT_EQ(t->ctGetFilespaceName(t, nullptr), nullptr);
}

// Capitals sort before small letters: 'A' (0x41), 'B' (0x42), 'a' (0x61), 'z' (0x7A). A comparison
// without regard to case would put "/alpha" before "/Beta".
TEST_F(Table, IndexArrayInByteOrderOfTheNames) {
  ASSERT_EQ(load({{"/zeta", 1}, {"/alpha", 2}, {"/Alpha", 3}, {"/Beta", 4}}), RC_OK);
  _CorrSInfo** a = t->ctMakeIndexArray(t);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> got;
  for (uint32_t i = 0; i < t->ctGetNumEntries(t); ++i) got.emplace_back(a[i]->name);
  EXPECT_EQ(got, (std::vector<std::string>{"/Alpha", "/Beta", "/alpha", "/zeta"}));
  // The array belongs to the caller, who frees it with dsFree. An empty table gives an array as
  // well, not null, so that one is freed too.
  dsFree(a);
  ASSERT_EQ(t->ctRemTable(t), RC_OK);
  a = t->ctMakeIndexArray(t);
  EXPECT_NE(a, nullptr);
  dsFree(a);
}

// The rows fix the order of the answers. A zero start or completion date comes first, then the
// policy, then the deletion. In the last row policy (April) and deletion (May) both follow the
// backup of March, and the policy wins. A policy dated exactly at the start counts as changed.
TEST_F(Table, IntegrityOfTheLastIncrementalBackup) {
  const struct {
    nfDate start, done, del, policy;
    int want;
  } kCases[] = {
      {date(0, 0, 0), date(2025, 1, 1), {}, {}, CT_NO_INCR_DATE},
      {date(2025, 1, 1), date(0, 0, 0), {}, {}, CT_NO_INCR_DATE},
      {date(2025, 3, 1), date(2025, 3, 2), date(2025, 1, 1), date(2025, 2, 1), CT_INTEGRAL},
      {date(2025, 3, 1), date(2025, 3, 2), {}, date(2025, 3, 1), CT_POLICY_CHANGED},
      {date(2025, 3, 1), date(2025, 3, 2), {}, date(2025, 4, 1), CT_POLICY_CHANGED},
      {date(2025, 3, 1), date(2025, 3, 2), date(2025, 5, 1), date(2025, 2, 1), CT_DELETED_SINCE},
      {date(2025, 3, 1), date(2025, 3, 2), date(2025, 5, 1), date(2025, 4, 1), CT_POLICY_CHANGED},
  };
  // The policy date is the session's policy set's, loaded from the server.
  testsupport::PolicyResponder r;
  policyObject_t* pol = new_PolicyObject(nullptr);
  ASSERT_NE(pol, nullptr);
  int row = 0;
  for (const auto& c : kCases) {
    Space s{"/data", 7};
    s.start = c.start;
    s.done = c.done;
    s.del = c.del;
    ASSERT_EQ(load({s}), RC_OK);
    using namespace testsupport;
    // The date goes into the scripted policy answer as raw bytes, in the same layout the table
    // later compares.
    const auto* d = reinterpret_cast<const unsigned char*>(&c.policy);
    r.areas = {psCat({psHeader("STD", 1), psItem(PS_ACT_DATE, Bytes(d, d + sizeof(nfDate))),
                      psClass("STD", 1, {psBcg(11, 30)})})};
    // The query is repeated for each row, because the policy object takes its date from the answer
    // just scripted.
    ASSERT_EQ(pol->psqSendQuery(pol, r.session(), nullptr), 0);
    gScript.policy = pol;
    char name[] = "/data";
    EXPECT_EQ(t->ctCheckFSIntegrity(sess, t, name), c.want) << "row " << row;
    ++row;
  }
  char other[] = "/other";
  EXPECT_EQ(t->ctCheckFSIntegrity(sess, t, other), CT_NO_FS);
  // Without a policy object the date is the lowest: the policy never counts
  // as changed (the last row gave 4 with its policy date).
  gScript.policy = nullptr;
  // The table still holds the last row's space, deleted in May after the backup of March; with the
  // policy out of the way the deletion decides.
  char data[] = "/data";
  EXPECT_EQ(t->ctCheckFSIntegrity(sess, t, data), CT_DELETED_SINCE);
  delete_PolicyObject(pol);
}

// The table's registration is the file-space registration's: a new file
// space replaces an entry of its id, a known one keeps or adds its entry.
TEST_F(Table, RegistrationAddsOrReplacesByTheIdItGets) {
  ASSERT_EQ(load({{"/old", 7}, {"/keep", 8}}), RC_OK);
  // The rows build on one another: the names wanted in one are the table the next starts from. In
  // the second, the first query finds nothing, the add is made and the second query brings id 7,
  // so "/old" goes and "/new" is appended. In the last, the add is made but the space is still not
  // found, so the table stays as it was.
  const struct {
    std::deque<std::pair<int, uint32_t>> answers;
    uint32_t id;
    int adds, want;
    std::vector<std::string> names;
  } kCases[] = {
      {{{0, 8}}, 8, 0, RC_OK, {"/old", "/keep"}},                    // existed: kept
      {{{RC_FINISHED, 0}, {0, 7}}, 7, 1, RC_OK, {"/keep", "/new"}},  // added: same id replaced
      {{{0, 12}}, 12, 0, RC_OK, {"/keep", "/new", "/new"}},          // an id not in the table
      {{{RC_FINISHED, 0}, {RC_FINISHED, 0}}, 0, 1, RC_FS_NOT_AVAILABLE, {"/keep", "/new", "/new"}},
  };
  for (const auto& c : kCases) {
    gScript.regAnswers = c.answers;
    gScript.adds = 0;
    char name[] = "/new";
    // Neither a valid result nor 0, so the check on id shows that the call wrote it.
    uint32_t id = 999;
    VirtualSpec spec;
    EXPECT_EQ(t->ctCheckAddFileSpace(sess, t, name, 0, &id, spec.s), c.want) << c.id;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(gScript.adds, c.adds) << c.id;
    EXPECT_EQ(names(), c.names) << c.id;
  }
}

TEST_F(Table, SettersAndTheLockAreReentrant) {
  EXPECT_EQ(t->ctLockTable(t), 0u);
  // With a lock that one thread cannot take twice, this call would hang. The value 9 is not taken
  // over: the type is still CT_TYPE_NORMAL.
  t->ctSetTableType(t, 9);  // takes the lock again on the same thread
  EXPECT_EQ(ctGetTableType(t), CT_TYPE_NORMAL);
  char set[] = "SET1";
  t->ctSetObjSetInfo(t, CT_TYPE_BACKUPSET, 1, set);
  EXPECT_EQ(ctGetTableType(t), CT_TYPE_BACKUPSET);
  EXPECT_EQ(t->ctUnlockTable(t), 0u);
  // A backup-set table loads through the backup-set loading, here without its verb calls.
  EXPECT_EQ(t->ctGetTable(sess, t), RC_UNEXPECTED);
  EXPECT_EQ(t->ctSetBackupSetNames(t, nullptr), RC_NO_MEMORY);
  char names[] = "WEEKLY*";
  EXPECT_EQ(t->ctSetBackupSetNames(t, names), RC_OK);
  EXPECT_STREQ(ctGetBackupSetNames(t), "WEEKLY*");
  char other[] = "NODEB";
  ctTempSetFromNode(t, other);
  EXPECT_STREQ(ctGetNodeName(t), "NODEB");
}

// The operand parser resolves a file space through this table, filled by the
// scripted server.
TEST_F(Table, RestoreOperandFindsTheFileSpaceThroughTheTable) {
  ctInstallFsTableHooks();
  Space data{"/data", 7};
  data.cs = CT_CODESET_UNICODE;
  // Both spaces are a prefix of the operand; the longer one, "/data", has to win over "/".
  gScript.spaces = {{"/", 1}, data};
  char operand[] = "/data/dir/f";
  // Differs from the table's own "NODEA", so the recorded query proves that the parser loads the
  // table for the node it was given.
  char node[] = "NODEC";
  char fsName[DSP_REST_FS_NAME_SIZE];
  fileSpec_t* s = parseRestOperand(operand, node, fsName, t, sess, -1, 1);
  // The hooks are global, so they are removed before the first assertion that can leave the test
  // early.
  dsSetFsTableHooks(nullptr);
  psSetServerFSTableHooks(nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(fsName, "/data");
  EXPECT_STREQ(s->fs, "/data");
  EXPECT_STREQ(s->hl, "/dir");
  EXPECT_STREQ(s->ll, "/f");
  EXPECT_EQ(s->fsID, 7u);
  EXPECT_EQ(s->fsCsType, 1);
  EXPECT_EQ(gScript.plainQueries, std::vector<std::string>{"NODEC"});
  fmDeleteFileSpec(s);
}

}  // namespace
