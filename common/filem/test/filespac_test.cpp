/*
 * Exercises the registration, update, rename and lookup of file spaces against a scripted server.
 * A test fills a Script with answers, passes its address as the session, calls the function under
 * test and then compares the queries, adds and updates the Script recorded. Two call tables lead
 * back to the Script: kCalls serves direct queries from the answer queue, while kTableCalls serves
 * loads of the server table from a map of names. FileSpaceTest installs both tables around each
 * test, and PrepareTest adds a temporary directory that the faked mounts present as a file system.
 */
#include "common/filem/filespac.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/filem/corrtabc.h"
#include "common/filem/fmname.h"
#include "common/filem/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/fakemounts.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"

namespace {

// Ties release to fmDeleteFileSpec, so a specification is also freed when a failed ASSERT leaves
// the test early.
struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using Spec = std::unique_ptr<fileSpec_t, SpecDeleter>;

// One scripted answer of cuGetFSQryResp.
struct Answer {
  // With a code other than RC_OK the remaining fields are ignored, which is why {2} is a complete
  // answer. After a 2 the callers go on to the next name form, or to adding the file space.
  int rc;
  uint32_t fsID = 0;
  std::string type = "";
  std::vector<uint8_t> info = {};
  uint8_t codeSetType = 0;
  uint8_t day = 0;  // the backup-start date's day; completion gets day + 1
};

// A file space the server's table query answers.
struct ServerFs {
  uint32_t fsID;
  uint8_t csType;  // FS_CS_UCS2: the Unicode code set
  uint8_t renameState;
  uint8_t doneDay = 0;  // the day of the last backup's completion
};

// One recorded cuFSUpd call. A null name or type is stored as "<null>", so a test can tell it from
// an empty string: the information update passes a null name, the type update an empty one.
struct Update {
  uint32_t fsID, action;
  std::string name, type;
  std::vector<uint8_t> info;
  uint64_t capacity, occupancy;
  char delimiter;
  uint8_t unicode;
};

// One recorded cuFSAdd call, copied out of the caller's buffers so that it can be compared after
// the call has returned.
struct Add {
  std::string name, type;
  std::vector<uint8_t> info;
  char delimiter;
  uint16_t codePage;
  uint64_t capacity, occupancy;
};

// The session, verb layer and server table as a scripted responder: it
// records what it is sent and answers from its script.
struct Script {
  // The defaults describe a Unicode session whose adds and updates succeed and which has the
  // functions asked about; a test changes just what its case is about.
  int unicode = 1;
  int clientType = 1;
  // Answers of sessGetUint8 by field id. An id that no test has set reads as 0, because the map
  // creates the missing entry.
  std::map<uint8_t, uint8_t> bytes;
  clientOptions* options = nullptr;
  // One queue for the whole session, used up from the front whichever query is being answered. A
  // test that sends several queries must therefore list their answers in the order the code asks.
  std::deque<Answer> answers;
  int addRc = RC_OK;
  int updRc = RC_OK;
  std::vector<std::pair<std::string, uint8_t>> queries;
  std::vector<Add> adds;
  std::vector<Update> updates;
  std::map<std::string, ServerFs> table;  // what a load of the server table gets
  // Counts the queries made through kTableCalls, which is how a test sees whether the server was
  // asked again or a loaded table was reused.
  int loads = 0;
  std::vector<std::string> loadOrder;  // the names the current load still hands out
  int hasFunc = 1;
};
// The session pointer that the tests pass is really the address of a Script. It must reach nothing
// but the callbacks below, since there is no real session object behind it.
Script* of(Sess_o* s) { return reinterpret_cast<Script*>(s); }

// The lambdas capture nothing, as they have to convert to plain function pointers; their state
// comes in through the session argument. Designated initializers must keep the order in which the
// struct declares its members.
const filespacSessionCalls kCalls = {
    .sessIsUnicodeEnabled = [](Sess_o* s) { return of(s)->unicode; },
    .sessGetString = [](Sess_o*, uint8_t id) -> char* {
      // Static, because the pointer is handed to the caller and has to outlive the call.
      static char node[] = "NODE1";
      return id == FS_SESS_NODE_NAME ? node : nullptr;
    },
    .sessGetUint8 = [](Sess_o* s, uint8_t id) -> uint8_t { return of(s)->bytes[id]; },
    .sessGetClientType = [](Sess_o* s) { return of(s)->clientType; },
    .sessGetOptions = [](Sess_o* s) { return of(s)->options; },
    .sessTestFuncMap = [](Sess_o* s, uint8_t) { return of(s)->hasFunc; },
    .cuFSQry =
        [](Sess_o* s, char* node, char* name, uint8_t unicode) {
          EXPECT_STREQ(node, "NODE1");
          // The query is only noted here. What comes back depends on the answer queue, not on the
          // name or form asked for.
          of(s)->queries.emplace_back(name, unicode);
          return RC_OK;
        },
    .cuGetFSQryResp =
        [](Sess_o* s, char* name, uint32_t* fsID, char* type, uint8_t* info, uint16_t* infoLength,
           char* delimiter, uint8_t* cs, nfDate* start, nfDate* complete, nfDate*, uint8_t*,
           nfDate*, uint32_t*, uint64_t*) {
          Script* sc = of(s);
          // An empty queue ends the reply, so a script that has run out does not hang a caller
          // that reads until RC_FINISHED.
          if (sc->answers.empty()) return RC_FINISHED;
          Answer a = sc->answers.front();
          sc->answers.pop_front();
          // The output arguments stay untouched here, as there is no record to describe.
          if (a.rc != RC_OK) return a.rc;
          // The reply repeats the name of the latest query, so a caller that compares names finds
          // the one it asked for.
          strcpy(name, sc->queries.empty() ? "" : sc->queries.back().first.c_str());
          *fsID = a.fsID;
          strcpy(type, a.type.c_str());
          if (!a.info.empty()) memcpy(info, a.info.data(), a.info.size());
          *infoLength = static_cast<uint16_t>(a.info.size());
          *delimiter = '/';
          *cs = a.codeSetType;
          // Everything but the day is zero. A scripted day of 4 thus gives a backup start on day 4
          // and a completion on day 5, which lets a test tell the two dates apart.
          memset(start, 0, sizeof *start);
          memset(complete, 0, sizeof *complete);
          start->day = a.day;
          complete->day = static_cast<uint8_t>(a.day + 1);
          return RC_OK;
        },
    .cuFSAdd =
        [](Sess_o* s, char* name, char* type, uint8_t* info, uint16_t len, char delim,
           uint16_t codePage, uint64_t cap, uint64_t occ) {
          of(s)->adds.push_back({name, type, {info, info + len}, delim, codePage, cap, occ});
          return of(s)->addRc;
        },
    .cuFSUpd =
        [](Sess_o* s, uint32_t fsID, uint32_t action, char* name, char* type, uint8_t* info,
           uint16_t len, uint64_t cap, uint64_t occ, char delim, uint8_t unicode) {
          // A null information block is recorded as an empty vector, and len is then not looked
          // at.
          of(s)->updates.push_back(
              {fsID, action, name ? name : "<null>", type ? type : "<null>",
               info ? std::vector<uint8_t>(info, info + len) : std::vector<uint8_t>{}, cap, occ,
               delim, unicode});
          return of(s)->updRc;
        },
};

// The server table's load of the node's file spaces, answered from the
// script's table.
const ctSessionCalls kTableCalls = {
    .sessLock = nullptr,
    .sessGetString = nullptr,
    .sessIsUnicodeEnabled = nullptr,
    .sessGetClientType = nullptr,
    .cuFSQry =
        [](Sess_o* s, char*, char*, uint8_t) {
          Script* sc = of(s);
          ++sc->loads;
          // A new query starts the listing over, dropping names that an unfinished earlier load
          // had left.
          sc->loadOrder.clear();
          // The names are fixed at query time in the map's byte order, where upper case sorts
          // before lower case: "/VMP", "/Vmp", "/vmp".
          for (const auto& [name, fs] : sc->table) sc->loadOrder.push_back(name);
          return RC_OK;
        },
    .cuFSQryEnhanced = nullptr,
    .cuGetFSQryResp =
        [](Sess_o* s, fileSpaceInfo_t* info) {
          Script* sc = of(s);
          // One name is handed out per call until the list is empty; this RC_FINISHED is what ends
          // a load.
          if (sc->loadOrder.empty()) return RC_FINISHED;
          const std::string name = sc->loadOrder.front();
          sc->loadOrder.erase(sc->loadOrder.begin());
          const ServerFs& fs = sc->table[name];
          snprintf(info->name, CT_FS_NAME_MAX + 1, "%s", name.c_str());
          snprintf(info->type, CT_FS_TYPE_MAX + 1, "EXT4");
          info->fsID = fs.fsID;
          info->delimiter = '/';
          // Only FS_CS_UCS2 sets the Unicode flag. FS_CS_MB and the plain 0 used in some tables
          // both come out as 0.
          info->codeSetType = fs.csType == FS_CS_UCS2 ? CT_CODESET_UNICODE : 0;
          info->renameState = fs.renameState;
          // The year is the same in every record, so doneDay is what sets one backup apart from
          // another.
          info->backCompleteDate.year[1] = 1;
          info->backCompleteDate.day = fs.doneDay;
          return RC_OK;
        },
    .sessGetPolicy = nullptr,
    .loadToc = nullptr,
    .objSetLoad = nullptr,
};

// Gives each test a new Script and a server table that has not been loaded. Tests that depend on
// names in that table call loadTable after filling sc_.table, and again after changing it.
class FileSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both call tables are in place before the server table is created, and TearDown removes them
    // after the table is deleted, so the table never exists without them.
    filespacSetSessionCalls(&kCalls);
    ctSetSessionCalls(&kTableCalls);
    char node[] = "NODE1";
    table_ = new_CorrSTable(node, nullptr, 0, 0, nullptr, 0);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    delete_CorrSTable(table_);
    ctSetSessionCalls(nullptr);
    filespacSetSessionCalls(nullptr);
  }
  Sess_o* sess() { return reinterpret_cast<Sess_o*>(&sc_); }
  corrSTable_t* stable() { return table_; }
  // The server table loaded with the script's file spaces.
  void loadTable() { ASSERT_EQ(table_->ctGetTable(sess(), table_), RC_OK); }
  // virtualFSName borrows the buffer of fs instead of owning a copy. Tests set it back to null
  // before the specification is destroyed, so that fmDeleteFileSpec meets the buffer through one
  // member only.
  Spec virtualSpec(const char* name) {
    Spec s{fmNewFileSpec(name, "", "")};
    s->virtualFSName = s->fs;
    return s;
  }

  Script sc_;
  corrSTable_t* table_ = nullptr;
};

// The information block expected to be sent for a driveOrdinal of 3, and also the one that the
// scripted server usually returns.
const std::vector<uint8_t> kBlock3 = {0, 0, 0, 0, 0, 0, 0, 3};

// A new file space in a Unicode session: both forms are asked, it is added
// with the Unicode code page, asked again in the Unicode form.
TEST_F(FileSpaceTest, NewFileSpaceIsAddedAsUnicode) {
  Spec spec = virtualSpec("/grp");
  fsRegInfo_t info{};
  strcpy(info.name, "/grp");
  info.driveOrdinal = 3;
  // The first 2 answers the multibyte query and the second the Unicode one, so the file space is
  // unknown and gets added. The RC_OK record then answers the repeated query and supplies fsID 42,
  // and RC_FINISHED closes that reply.
  sc_.answers = {{2}, {2}, {RC_OK, 42, "KVRVFS", kBlock3}, {RC_FINISHED}};
  ASSERT_EQ(fsCheckAdd(sess(), &info, spec.get()), RC_OK);
  ASSERT_EQ(sc_.queries.size(), 3u);
  EXPECT_EQ(sc_.queries[0], std::make_pair(std::string("/grp"), uint8_t{0}));
  EXPECT_EQ(sc_.queries[1], std::make_pair(std::string("/grp"), uint8_t{1}));
  EXPECT_EQ(sc_.queries[2], std::make_pair(std::string("/grp"), uint8_t{1}));
  ASSERT_EQ(sc_.adds.size(), 1u);
  const Add& a = sc_.adds[0];
  EXPECT_EQ(a.name, "/grp");
  EXPECT_EQ(a.type, "KVRVFS");
  EXPECT_EQ(a.info, kBlock3);
  EXPECT_EQ(a.delimiter, '/');
  EXPECT_EQ(a.codePage, FS_CODEPAGE_UNICODE);
  EXPECT_EQ(a.capacity, 0u);
  EXPECT_EQ(a.occupancy, 0u);
  EXPECT_TRUE(sc_.updates.empty());
  EXPECT_EQ(info.fsID, 42u);
  EXPECT_EQ(info.added, 1);
  EXPECT_EQ(info.codePage, FS_CODEPAGE_UNICODE);
  // The specification has to receive the same id, code set and server name as the registration
  // record, since later calls work from the specification.
  EXPECT_EQ(spec->fsID, 42u);
  EXPECT_EQ(spec->fsCsType, FS_CS_UCS2);
  EXPECT_STREQ(spec->fsServerCorr, "/grp");
  spec->virtualFSName = nullptr;
}

// In a multibyte session the first query already finds the file space, so its information is
// refreshed instead of a new one being added.
TEST_F(FileSpaceTest, ExistingFileSpaceIsUpdated) {
  Spec spec = virtualSpec("/grp");
  fsRegInfo_t info{};
  strcpy(info.name, "/grp");
  info.driveOrdinal = 3;
  sc_.unicode = 0;
  sc_.answers = {{RC_OK, 9, "KVRVFS", kBlock3, 0, 4}, {RC_FINISHED}};
  ASSERT_EQ(fsCheckAdd(sess(), &info, spec.get()), RC_OK);
  EXPECT_TRUE(sc_.adds.empty());
  ASSERT_EQ(sc_.updates.size(), 1u);
  const Update& u = sc_.updates[0];
  EXPECT_EQ(u.fsID, 9u);
  EXPECT_EQ(u.action, FS_UPD_INFO);
  // An information update sends no name; the fsID picks the record.
  EXPECT_EQ(u.name, "<null>");
  EXPECT_EQ(u.type, "KVRVFS");
  EXPECT_EQ(u.info, kBlock3);
  EXPECT_EQ(u.delimiter, '/');
  EXPECT_EQ(u.unicode, 0);
  EXPECT_EQ(info.added, 0);
  // The scripted day 4 comes through as the backup start, so the dates of an existing file space
  // reach the caller.
  EXPECT_EQ(info.backupStart.day, 4);
  EXPECT_EQ(spec->fsID, 9u);
  EXPECT_EQ(spec->fsCsType, FS_CS_MB);
  spec->virtualFSName = nullptr;
}

// Covers the ways a registration can end early, plus the one refused add that still counts as
// success.
TEST_F(FileSpaceTest, RegistrationFailures) {
  struct Case {
    const char* what;
    std::deque<Answer> answers;
    int addRc;
    int want;
  };
  const std::vector<uint8_t> six(6, 0);
  // In "reply does not end" a second RC_OK stands where RC_FINISHED is required, and the call
  // fails instead of picking one of the two records. In "added already elsewhere" the add returns
  // RC_FS_EXISTS, but the repeated query finds fsID 5, so the result is RC_OK.
  const Case kCases[] = {
      {"information block of 6 bytes",
       {{RC_OK, 9, "KVRVFS", six}, {RC_FINISHED}},
       0,
       RC_FS_INFO_SIZE},
      {"the same, API type", {{RC_OK, 9, "API:X", six}, {RC_FINISHED}}, 0, RC_FS_API_INFO_SIZE},
      {"reply does not end",
       {{RC_OK, 9, "KVRVFS", kBlock3}, {RC_OK, 10, "KVRVFS", kBlock3}},
       0,
       RC_SESSION_FAILURE},
      {"add refused", {{2}, {2}}, 55, 55},
      {"added already elsewhere",
       {{2}, {2}, {RC_OK, 5, "KVRVFS", kBlock3}, {RC_FINISHED}},
       RC_FS_EXISTS,
       RC_OK},
      {"query fails", {{RC_SESSION_FAILURE}}, 0, RC_SESSION_FAILURE},
  };
  for (const Case& c : kCases) {
    // A Script per case keeps answers left over from a failing case out of the next one.
    Script s;
    s.answers = c.answers;
    s.addRc = c.addRc;
    Spec spec = virtualSpec("/grp");
    fsRegInfo_t info{};
    strcpy(info.name, "/grp");
    EXPECT_EQ(fsCheckAdd(reinterpret_cast<Sess_o*>(&s), &info, spec.get()), c.want) << c.what;
    spec->virtualFSName = nullptr;
  }
  // With no call table installed there is no way to reach a server, and the call must report that
  // instead of going through a null pointer.
  filespacSetSessionCalls(nullptr);
  Spec spec = virtualSpec("/grp");
  fsRegInfo_t info{};
  EXPECT_EQ(fsCheckAdd(sess(), &info, spec.get()), RC_SESSION_FAILURE);
  spec->virtualFSName = nullptr;
}

// The type follows from the name's prefix, the system object flag or the object type. "/ZEL_ND_db"
// also begins with "/ZEL_", so the longer prefix has to win; otherwise it would come out as ZEL
// with 49 instead of ZELND with 50.
TEST_F(FileSpaceTest, VirtualFileSystemTypes) {
  struct Case {
    const char* name;
    int systemObject;
    uint32_t objType;
    const char* type;
    uint32_t basic;
  };
  const Case kCases[] = {
      {"/grp", 0, 0, "KVRVFS", 48},       {"/ZEL_ND_db", 0, 0, "ZELND", 50},
      {"/ZEL_db", 0, 0, "ZEL", 49},       {"/so", 1, 0, "SYSTEM", 48},
      {"/vss", 0, 0x4000000u, "VSS", 56},
  };
  for (const Case& c : kCases) {
    Spec spec = virtualSpec(c.name);
    spec->isSystemObject = c.systemObject;
    spec->systemObjectType = c.objType;
    fioStatFSInfo info;
    // Filled with a nonzero pattern so that a field which virtualStatFS forgets to set shows up,
    // above all those expected to be 0.
    memset(&info, 0x5a, sizeof info);
    virtualStatFS(spec.get(), &info);
    EXPECT_STREQ(info.fsTypeName, c.type) << c.name;
    EXPECT_EQ(info.basicType, c.basic) << c.name;
    EXPECT_STREQ(info.fsName, c.name);
    EXPECT_EQ(info.blockSize, 1024u);
    EXPECT_EQ(info.fsCapacity, 0u);
    EXPECT_EQ(info.isNamed, 0u);
    EXPECT_EQ(info.isAccessible, 1u);
    EXPECT_EQ(info.isRemote, 0u);
    spec->virtualFSName = nullptr;
  }
}

TEST_F(FileSpaceTest, DateAndTypeUpdates) {
  char name[] = "/grp";
  nfDate d{};
  // This action has no date to look up: the caller's date becomes minus infinity and a single
  // update goes out.
  EXPECT_EQ(fsIncrDateUpdate(sess(), 9, name, FS_UPD_DATE_NONE, &d), RC_OK);
  nfDate minus{};
  dateSetMinusInfinite(&minus);
  EXPECT_EQ(memcmp(&d, &minus, sizeof d), 0);
  EXPECT_TRUE(sc_.queries.empty());  // no date to read
  ASSERT_EQ(sc_.updates.size(), 1u);
  EXPECT_EQ(sc_.updates[0].action, FS_UPD_DATE_NONE);

  // Day 6 is the backup start, so the completion is day 7. Reading 7 below shows that the action
  // selects the matching date of the reply.
  sc_.answers = {{RC_OK, 9, "KVRVFS", kBlock3, 0, 6}, {RC_FINISHED}};
  EXPECT_EQ(fsIncrDateUpdate(sess(), 9, name, FS_UPD_BACKUP_COMPLETE, &d), RC_OK);
  EXPECT_EQ(d.day, 7);
  EXPECT_EQ(fsIncrDateUpdate(sess(), 9, name, 5, &d), RC_FS_BAD_DATE_KIND);
  sc_.updRc = 42;
  // A null date pointer is accepted, and the code of the failed update is passed back unchanged.
  EXPECT_EQ(fsIncrDateUpdate(sess(), 9, name, FS_UPD_BACKUP_START, nullptr), 42);
  sc_.updRc = RC_OK;

  char type[] = "NEW";
  // Unknown in both name forms. A type update does not register the file space; it reports that
  // the server does not know it.
  sc_.answers = {{2}, {2}};
  EXPECT_EQ(fsTypeUpdate(sess(), name, type, nullptr), RC_FS_UNKNOWN_TO_SERVER);
  sc_.updates.clear();
  sc_.answers = {{RC_OK, 11, "OLD", kBlock3}, {RC_FINISHED}};
  EXPECT_EQ(fsTypeUpdate(sess(), name, type, nullptr), RC_OK);
  ASSERT_EQ(sc_.updates.size(), 1u);
  EXPECT_EQ(sc_.updates[0].fsID, 11u);
  EXPECT_EQ(sc_.updates[0].action, FS_UPD_TYPE);
  EXPECT_EQ(sc_.updates[0].name, "");
  EXPECT_EQ(sc_.updates[0].type, "NEW");
}

// ---- Unicode rename ----

TEST_F(FileSpaceTest, RenameStateDecision) {
  clientOptions opts{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  struct Case {
    int unicode;
    int clientType;
    uint8_t server;
    unsigned option;
    uint8_t runMode;
    fsRenameState_t want;
  };
  const Case kCases[] = {
      {0, 1, 1, 1, 0, FSRS_NO_DECISION},                   // not a Unicode session
      {1, FS_CLIENT_TYPE_API, 1, 1, 0, FSRS_NO_DECISION},  // interface session
      {1, 1, 1, 0, 0, FSRS_RENAME_ALL_SRV},                // the server's rename all wins
      {1, 1, 2, 1, 0, FSRS_NO_RENAME_NOW},
      {1, 1, 7, 1, 0, FSRS_NO_DECISION},
      {1, 1, 3, 0, 0, FSRS_NO_RENAME},
      {1, 1, 3, 1, 0, FSRS_RENAME_ALL},
      {1, 1, 3, 2, 0, FSRS_PROMPT},
      {1, 1, 3, 2, FS_RUN_MODE_NO_USER, FSRS_NO_DECISION},  // nobody to ask
      {1, 1, 3, 9, 0, FSRS_NO_RENAME},
  };
  for (const Case& c : kCases) {
    Script s;
    s.unicode = c.unicode;
    s.clientType = c.clientType;
    s.bytes[FS_SESS_RENAME_SETTING] = c.server;
    s.bytes[FS_SESS_RUN_MODE] = c.runMode;
    opts.opt.AUTOFSRENAME = c.option;
    s.options = &opts;
    // Preset to a state that no row expects, so a call that returns RC_OK without setting it is
    // caught.
    fsRenameState_t st = FSRS_STOP;
    EXPECT_EQ(fsGetFsRenameState(reinterpret_cast<Sess_o*>(&s), &st), RC_OK);
    EXPECT_EQ(st, c.want) << c.unicode << " " << c.clientType << " " << int{c.server} << " "
                          << c.option << " " << int{c.runMode};
  }
  Script s;
  // When the server leaves the choice to the client, the options are needed. This Script has none,
  // which gives the same code as a missing session.
  s.bytes[FS_SESS_RENAME_SETTING] = FS_SRV_CLIENT_DECIDES;
  fsRenameState_t st;
  EXPECT_EQ(fsGetFsRenameState(reinterpret_cast<Sess_o*>(&s), &st), RC_NO_MEMORY);  // no options
  EXPECT_EQ(fsGetFsRenameState(nullptr, &st), RC_NO_MEMORY);
}

TEST_F(FileSpaceTest, RenameIdFromTheServerTable) {
  Spec spec{fmNewFileSpec("/data", "", "")};
  // The id and the found flag start out nonzero, so the checks for 0 prove that the function
  // clears them itself.
  uint32_t id = 1;
  int found = 1;
  fsRenameState_t st = FSRS_STOP;
  sc_.unicode = 0;
  ASSERT_EQ(fsGetFsRenameId(sess(), spec.get(), &id, stable(), &found, &st), RC_OK);
  EXPECT_EQ(sc_.loads, 0);  // not loaded for a multibyte session
  EXPECT_EQ(found, 0);
  EXPECT_EQ(id, 0u);

  sc_.unicode = 1;
  struct Case {
    uint8_t cs, rename;
    fsRenameState_t want;
  };
  const Case kCases[] = {
      {FS_CS_UCS2, 0, FSRS_UCS2},
      {FS_CS_MB, 1, FSRS_MB_CHECK},
      {FS_CS_MB, 0, FSRS_MB_NO_RENAME},
  };
  for (const Case& c : kCases) {
    // The map is changed without a call to loadTable. The new code set and rename state are seen
    // because fsGetFsRenameId loads the table itself.
    sc_.table["/data"] = {31, c.cs, c.rename};
    ASSERT_EQ(fsGetFsRenameId(sess(), spec.get(), &id, stable(), &found, &st), RC_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(id, 31u);
    EXPECT_EQ(st, c.want) << int{c.cs};
  }
  EXPECT_EQ(sc_.loads, 3);  // each asks the server afresh
  // The previous load still had "/data"; found must nevertheless drop to 0, as the fresh load
  // replaces the old content.
  sc_.table.clear();
  ASSERT_EQ(fsGetFsRenameId(sess(), spec.get(), &id, stable(), &found, &st), RC_OK);
  EXPECT_EQ(found, 0);
}

// Maps the prompt's return codes to rename states. An rc of 0 gives FSRS_STOP just like an abort,
// so nothing is renamed without an explicit answer.
TEST_F(FileSpaceTest, PromptAnswersBecomeStates) {
  struct Case {
    int rc;
    fsRenameState_t want;
  };
  const Case kCases[] = {
      {FS_PROMPT_USER_ABORT, FSRS_STOP},       {FS_PROMPT_RENAME_THIS, FSRS_RENAME_THIS},
      {FS_PROMPT_RENAME_ALL, FSRS_RENAME_ALL}, {FS_PROMPT_KEEP_THIS, FSRS_NO_RENAME_THIS},
      {FS_PROMPT_KEEP_ALL, FSRS_NO_RENAME},    {0, FSRS_STOP}};
  for (const Case& c : kCases) EXPECT_EQ(fsSwitchRcToFsrs(c.rc), c.want) << c.rc;
}

// "/data" is renamed to "/data_OLD", and once that is taken to "/data_OLD0".
TEST_F(FileSpaceTest, RenameToTheFirstFreeOldName) {
  Spec spec{fmNewFileSpec("/data", "", "")};
  // The script only records updates and does not apply them, so "/data" keeps its name here and
  // the second rename can start from the same record.
  sc_.table["/data"] = {31, FS_CS_MB, 1};
  loadTable();
  ASSERT_EQ(fsUpdFilespace(sess(), spec.get(), 31, stable(), FSRS_RENAME_THIS), RC_OK);
  sc_.table["/data_OLD"] = {32, FS_CS_MB, 0};
  loadTable();
  // A rename ordered by the server picks its name and sends its update in the same way as one for
  // this file space alone.
  ASSERT_EQ(fsUpdFilespace(sess(), spec.get(), 31, stable(), FSRS_RENAME_ALL_SRV), RC_OK);
  ASSERT_EQ(sc_.updates.size(), 2u);
  for (const Update& u : sc_.updates) {
    EXPECT_EQ(u.fsID, 31u);
    EXPECT_EQ(u.action, FS_UPD_RENAME_RECORD);
    EXPECT_EQ(u.unicode, 1);
  }
  EXPECT_EQ(sc_.updates[0].name, "/data_OLD");
  EXPECT_EQ(sc_.updates[1].name, "/data_OLD0");

  // Keeping it: recorded as never to be prompted, under its own name.
  sc_.updates.clear();
  ASSERT_EQ(fsUpdFilespace(sess(), spec.get(), 31, stable(), FSRS_NO_RENAME), RC_OK);
  ASSERT_EQ(sc_.updates.size(), 1u);
  EXPECT_EQ(sc_.updates[0].action, FS_UPD_NEVER_PROMPT);
  EXPECT_EQ(sc_.updates[0].name, "/data");
  // Other states send nothing; a multibyte session or no fsID neither.
  sc_.updates.clear();
  EXPECT_EQ(fsUpdFilespace(sess(), spec.get(), 31, stable(), FSRS_PROMPT), RC_OK);
  EXPECT_EQ(fsUpdFilespace(sess(), spec.get(), 0, stable(), FSRS_RENAME_THIS), RC_OK);
  sc_.unicode = 0;
  EXPECT_EQ(fsUpdFilespace(sess(), spec.get(), 31, stable(), FSRS_RENAME_THIS), RC_OK);
  EXPECT_TRUE(sc_.updates.empty());
  // A missing session is an error, unlike the cases above, which succeed without sending anything.
  EXPECT_EQ(fsUpdFilespace(nullptr, spec.get(), 31, stable(), FSRS_RENAME_THIS), RC_NO_MEMORY);
}

// "_OLD" goes in front of a trailing delimiter, and a counter starting at 0 follows it while the
// name is taken: with "/data_OLD" and "/data_OLD0" present, the result is "/data_OLD1".
TEST_F(FileSpaceTest, NewNameCandidates) {
  const std::string longName = "/" + std::string(1022, 'n');  // 1,023 characters
  struct Case {
    std::string old;
    std::vector<std::string> taken;
    std::string want;
  };
  // For the long name, 1,019 kept characters and "_OLD" make 1,023 again, and the counter digit
  // brings it to 1,024. Without the cut the suffix alone would give 1,027.
  const Case kCases[] = {
      {"/data", {}, "/data_OLD"},
      {"/data", {"/data_OLD"}, "/data_OLD0"},
      {"/data", {"/data_OLD", "/data_OLD0"}, "/data_OLD1"},
      {"/data/", {}, "/data_OLD/"},
      {"/data/", {"/data_OLD/"}, "/data_OLD0/"},
      // 1,021 characters or more: the last 4 go, and the counter still fits.
      {longName, {}, longName.substr(0, 1019) + "_OLD"},
      {longName, {longName.substr(0, 1019) + "_OLD"}, longName.substr(0, 1019) + "_OLD0"},
  };
  for (const Case& c : kCases) {
    sc_.table.clear();
    // The entries share one fsID because only their names matter for finding a free one.
    for (const std::string& t : c.taken) sc_.table[t] = {1, 0, 0};
    // fsPrepareNewFsName is given no session, so the taken names have to reach it through the
    // loaded table.
    loadTable();
    char out[FS_NAME_MAX + 1];
    ASSERT_EQ(fsPrepareNewFsName(out, c.old.c_str(), stable()), RC_OK);
    EXPECT_EQ(std::string(out), c.want) << c.old.substr(0, 20);
    EXPECT_LE(strlen(out), static_cast<size_t>(FS_NAME_MAX));
  }
  char out[FS_NAME_MAX + 1];
  EXPECT_EQ(fsPrepareNewFsName(out, "/x", nullptr), RC_NO_MEMORY);
}

// The lookup goes by the given entry first, then by the fsID in the specification, then by its
// file space name.
TEST_F(FileSpaceTest, RestoreLookup) {
  sc_.table["SRV_A"] = {77, FS_CS_UCS2, 0};
  sc_.table["/data"] = {31, FS_CS_UCS2, 0};
  sc_.table["/given"] = {9, FS_CS_MB, 0};
  loadTable();
  char given[] = "/given";
  // ctFindItem searches by name when the fsID is 0; elsewhere it is given an fsID and a null name.
  // The entry belongs to the table, so the test does not free it.
  const _CorrSInfo* entry = stable()->ctFindItem(stable(), 0, given);
  ASSERT_NE(entry, nullptr);
  struct Case {
    const char* what;
    const void* item;
    uint32_t specId;
    const char* fs;
    int rc;
    uint32_t wantId;
    uint8_t wantCs;
    const char* wantName;
  };
  // The "unknown fsID" row uses "/data", which does exist in the table. Getting 2 shows that a
  // failed search by fsID does not fall back to the name.
  const Case kCases[] = {
      {"by the entry", entry, 0, "/x", RC_OK, 9, FS_CS_MB, "/given"},
      {"by fsID", nullptr, 77, "/x", RC_OK, 77, FS_CS_UCS2, "SRV_A"},
      {"unknown fsID", nullptr, 78, "/data", 2, 78, 7, ""},
      {"by name", nullptr, 0, "/data", RC_OK, 31, FS_CS_UCS2, "/data"},
      {"unknown name", nullptr, 0, "/none", 2, 0, 7, ""},
  };
  for (const Case& c : kCases) {
    Spec spec{fmNewFileSpec(c.fs, "", "")};
    spec->fsID = c.specId;
    // A marker value: where the lookup fails, finding 7 again proves that the code set was left
    // alone.
    spec->fsCsType = 7;
    char out[FS_NAME_MAX + 1] = {};
    EXPECT_EQ(fsPrepareFilespaceForRestore(sess(), stable(), c.item, spec.get(), out), c.rc)
        << c.what;
    EXPECT_EQ(spec->fsID, c.wantId) << c.what;
    EXPECT_EQ(spec->fsCsType, c.wantCs) << c.what;
    EXPECT_STREQ(out, c.wantName) << c.what;
  }
  Spec spec{fmNewFileSpec("/data", "", "")};
  char out[FS_NAME_MAX + 1] = {};
  // Without a server table there is nothing to look up; the call succeeds and leaves the fsID at
  // 0.
  EXPECT_EQ(fsPrepareFilespaceForRestore(sess(), nullptr, nullptr, spec.get(), out), RC_OK);
  EXPECT_EQ(spec->fsID, 0u);
}

// A local file system over a directory of the temporary directory.
class PrepareTest : public FileSpaceTest {
 protected:
  void SetUp() override {
    FileSpaceTest::SetUp();
    // Writing the file also brings the directory "a" into being, which the mount line below then
    // presents as an ext4 file system.
    dir_.write("a/x", "");
    a_ = dir_.file("a");
    fake_.setMounts("/dev/a " + a_ + " ext4 rw 0 0\n");
    ASSERT_NE(ct_, nullptr);
  }
  void TearDown() override {
    // The client table goes first, while the session calls and the server table of the base class
    // still exist.
    delete_CorrCTable(ct_);
    FileSpaceTest::TearDown();
  }
  // Must be declared before fake_, which is constructed from it; members are built in declaration
  // order and destroyed in reverse.
  testsupport::TempDir dir_;
  testsupport::FakeMounts fake_{dir_};
  std::string a_;
  corrCTable_t* ct_ = new_CorrCTable();
};

// A new file system is registered through the server table: the table asks
// the server, adds the file space and keeps its entry, from which the
// specification takes its server name.
TEST_F(PrepareTest, RegistersOnceThroughTheServerTable) {
  Spec spec{fmNewFileSpec(a_.c_str(), "/dir", "/f")};
  // Unknown in both name forms, then added, then found as fsID 77 by the repeated query.
  sc_.answers = {{2}, {2}, {RC_OK, 77, "EXT4", {0, 0, 0, 0, 0, 0, 0, 0}}, {RC_FINISHED}};
  char out[FS_NAME_MAX + 1] = {};
  ASSERT_EQ(fsPrepareFilespace(sess(), ct_, stable(), spec.get(), out, "label"), RC_OK);
  EXPECT_EQ(std::string(out), a_);
  ASSERT_EQ(sc_.adds.size(), 1u);
  EXPECT_EQ(sc_.adds[0].name, a_);
  EXPECT_EQ(sc_.adds[0].codePage, FS_CODEPAGE_UNICODE);
  EXPECT_EQ(spec->fsID, 77u);
  EXPECT_EQ(spec->fsCsType, FS_CS_UCS2);
  EXPECT_EQ(std::string(spec->fsServerCorr), a_);
  // The entry belongs to ct_ and is not freed here. It keeps the fsID and code set, so another
  // specification for the same file system can be prepared without asking the server.
  _CorrCInfo* item = spec->corrEntry;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->associatedFsID, 77u);
  EXPECT_EQ(item->associatedFsCsType, FS_CS_UCS2);
  EXPECT_EQ(spec->longNameInfo, 0u);
  // The table holds the new file space as a Unicode one.
  _CorrSInfo* e = stable()->ctFindItem(stable(), 77, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(stable()->ctGetFilespaceName(stable(), e)), a_);
  EXPECT_EQ(stable()->ctGetFsCsType(stable(), e), 1);

  // Known now: not registered again.
  Spec again{fmNewFileSpec(a_.c_str(), "", "")};
  sc_.hasFunc = 0;
  // The count so far is kept to show that the second preparation sends no query at all.
  const size_t queries = sc_.queries.size();
  ASSERT_EQ(fsPrepareFilespace(sess(), ct_, stable(), again.get(), out, nullptr), RC_OK);
  EXPECT_EQ(sc_.queries.size(), queries);
  EXPECT_EQ(sc_.adds.size(), 1u);
  EXPECT_EQ(again->fsID, 77u);
  EXPECT_EQ(again->longNameInfo, 5u);  // the server lacks the backup rename

  // With the server table emptied, the entry that supplied the server name is gone, and the
  // preparation that has just worked fails.
  ASSERT_EQ(stable()->ctRemTable(stable()), RC_OK);
  EXPECT_EQ(fsPrepareFilespace(sess(), ct_, stable(), again.get(), out, nullptr),
            RC_NO_MOUNT_POINT);

  // A refused registration is passed up, and nothing is tied.
  Spec refused{fmNewFileSpec(a_.c_str(), "", "")};
  // A new client table has no fsID tied to the file system, so registration is tried again and
  // runs into the refused add.
  corrCTable_t* fresh = new_CorrCTable();
  sc_.answers = {{2}, {2}};
  sc_.addRc = 55;
  EXPECT_EQ(fsPrepareFilespace(sess(), fresh, stable(), refused.get(), out, nullptr), 55);
  EXPECT_EQ(refused->fsID, 0u);
  delete_CorrCTable(fresh);
}

// These refusals are decided from the client table's entry alone. The query list stays empty,
// which shows that the server is not contacted for them.
TEST_F(PrepareTest, RefusedFileSystems) {
  struct Case {
    const char* what;
    void (*mark)(_CorrCInfo*);
    int want;
  };
  const Case kCases[] = {
      {"duplicate name", [](_CorrCInfo* i) { i->dupName = 1; }, RC_FS_DUPLICATE_NAME},
      {"removable without name",
       [](_CorrCInfo* i) {
         i->removable = 1;
         i->isNamed = 0;
       },
       RC_FS_REMOVABLE_NO_NAME},
      {"drive letter only", [](_CorrCInfo* i) { i->hasDriveLetter = 1; }, RC_FS_DRIVE_ONLY},
      {"cluster disk, no cluster node", [](_CorrCInfo* i) { i->isClusterDisk = 1; },
       RC_FS_CLUSTER_DISK},
  };
  for (const Case& c : kCases) {
    // A table per case, so that a mark set for one refusal does not carry over into the next.
    corrCTable_t* t = new_CorrCTable();
    Spec spec{fmNewFileSpec(a_.c_str(), "", "")};
    _CorrCInfo* item = nullptr;
    // Enters the file system beforehand to get hold of its entry. fsPrepareFilespace then works
    // with the same entry and sees the mark set on it.
    ASSERT_EQ(t->ctCheckAddFileSpace(t, spec.get(), &item), RC_OK);
    c.mark(item);
    char out[FS_NAME_MAX + 1];
    EXPECT_EQ(fsPrepareFilespace(sess(), t, stable(), spec.get(), out, nullptr), c.want) << c.what;
    EXPECT_TRUE(sc_.queries.empty()) << c.what;
    delete_CorrCTable(t);
  }
  // This path was never created, so no file system information can be obtained for it.
  Spec gone{fmNewFileSpec(dir_.file("gone").c_str(), "", "")};
  char out[FS_NAME_MAX + 1];
  EXPECT_EQ(fsPrepareFilespace(sess(), ct_, stable(), gone.get(), out, nullptr), RC_FS_NO_INFO);
}

TEST_F(PrepareTest, Availability) {
  Spec spec{fmNewFileSpec(a_.c_str(), "", "")};
  EXPECT_EQ(fsCheckAvailability(spec.get(), nullptr, PS_MNT_ALL, 0), RC_OK);
  // Not in the faked mounts, which list just a_, so it does not count as available.
  Spec other{fmNewFileSpec(dir_.file("elsewhere").c_str(), "", "")};
  EXPECT_EQ(fsCheckAvailability(other.get(), nullptr, PS_MNT_ALL, 0), RC_NO_MOUNT_POINT);
  EXPECT_EQ(fsCheckAvailability(nullptr, nullptr, PS_MNT_ALL, 0), RC_INVALID_PARM);
  // A link to the mounted file system counts as it when links are followed.
  std::string link = dir_.file("link");
  ASSERT_EQ(symlink(a_.c_str(), link.c_str()), 0);
  Spec viaLink{fmNewFileSpec(link.c_str(), "", "")};
  EXPECT_EQ(fsCheckAvailability(viaLink.get(), nullptr, PS_MNT_ALL, 0), RC_NO_MOUNT_POINT);
  EXPECT_EQ(fsCheckAvailability(viaLink.get(), nullptr, PS_MNT_ALL, 1), RC_OK);
}

// ---- Renames and updates of a file space's record ----

TEST_F(FileSpaceTest, RecordUpdatesFindTheFileSpaceFirst) {
  struct Case {
    const char* what;
    int (*call)(Sess_o*);
    std::deque<Answer> answers;
    int want;
    // Of these fields the loop below compares the fsID, action, name, delimiter and unicode flag;
    // type, information and sizes are there only to fill the row.
    std::vector<Update> sent;  // fsID, action, name, type, info, .., delimiter, unicode
  };
  // The name is copied to a local array because the function takes a modifiable char pointer. The
  // lambda captures nothing, so it converts to the function pointer in Case.
  auto rename = [](Sess_o* s) {
    char n[] = "/new";
    return fsNameUpdate(s, 9, n);
  };
  auto delim = [](Sess_o* s) {
    char n[] = "/grp";
    return fsDirDelimiterUpdate(s, n, '\\');
  };
  // The unicode flag sent follows the query that succeeded: found at once gives 0, found after a
  // first 2 gives 1. A rename meant for fsID 9 is dropped when the server answers with fsID 10, so
  // another file space's record is not touched.
  const Case kCases[] = {
      {"rename, multibyte form",
       rename,
       {{RC_OK, 9, "EXT4", kBlock3}, {RC_FINISHED}},
       RC_OK,
       {{9, FS_UPD_RENAME, "/new", "<null>", {}, 0, 0, '/', 0}}},
      {"rename, Unicode form",
       rename,
       {{2}, {RC_OK, 9, "EXT4", kBlock3}, {RC_FINISHED}},
       RC_OK,
       {{9, FS_UPD_RENAME, "/new", "<null>", {}, 0, 0, '/', 1}}},
      {"rename, the name is another's",
       rename,
       {{RC_OK, 10}, {RC_FINISHED}},
       RC_NO_MOUNT_POINT,
       {}},
      {"rename, reply does not end", rename, {{RC_OK, 9}, {RC_OK, 9}}, RC_SESSION_FAILURE, {}},
      {"delimiter",
       delim,
       {{RC_OK, 4, "EXT4", kBlock3}, {RC_FINISHED}},
       RC_OK,
       {{4, FS_UPD_DELIMITER, "<null>", "<null>", {}, 0, 0, '\\', 0}}},
      {"delimiter, unknown", delim, {{2}, {2}}, RC_FS_UNKNOWN_TO_SERVER, {}},
      {"delimiter, reply does not end", delim, {{RC_OK, 4}, {RC_OK, 5}}, RC_SESSION_FAILURE, {}},
  };
  for (const Case& c : kCases) {
    Script s;
    s.answers = c.answers;
    EXPECT_EQ(c.call(reinterpret_cast<Sess_o*>(&s)), c.want) << c.what;
    // Stops the test on a mismatch, as the loop below indexes both vectors by the same count.
    ASSERT_EQ(s.updates.size(), c.sent.size()) << c.what;
    for (size_t i = 0; i < c.sent.size(); ++i) {
      const Update &got = s.updates[i], &want = c.sent[i];
      EXPECT_EQ(got.fsID, want.fsID) << c.what;
      EXPECT_EQ(got.action, want.action) << c.what;
      EXPECT_EQ(got.name, want.name) << c.what;
      EXPECT_EQ(got.delimiter, want.delimiter) << c.what;
      EXPECT_EQ(got.unicode, want.unicode) << c.what;
    }
  }
  // Fixed answers of this platform: no drive letters, no labels.
  char n[] = "/grp";
  EXPECT_EQ(fsDriveUpdate(sess(), n, 'C'), RC_UNEXPECTED);
  // Starts out non-empty so that the cleared label can be told from an untouched one.
  char label[8] = "x";
  EXPECT_EQ(fsGetLabel(n, label), RC_OK);
  EXPECT_STREQ(label, "");
  EXPECT_EQ(fsGetLabel(n, nullptr), RC_OK);
  EXPECT_TRUE(sc_.queries.empty());
  EXPECT_TRUE(sc_.updates.empty());
}

// Without a label there is nothing registered under it: no query is sent.
TEST_F(FileSpaceTest, NameMigrationWithoutALabelSendsNothing) {
  Spec spec{fmNewFileSpec("/data", "", "")};
  // Local and remote file systems have to behave alike here, even with isNamed set.
  for (uint32_t remote : {0u, 1u}) {
    fioStatFSInfo info{};
    info.isNamed = 1;
    info.isRemote = remote;
    EXPECT_EQ(fsNameMigrate(sess(), spec.get(), &info), RC_OK);
  }
  EXPECT_EQ(fsNameMigrate(sess(), spec.get(), nullptr), RC_INVALID_PARM);
  EXPECT_TRUE(sc_.queries.empty());
}

// Type, delimiter, capacity and occupancy come from the file system information passed in, so the
// sizes reach the server as 4096 and 1024, where fsCheckAdd sends 0 for a virtual file space.
TEST_F(FileSpaceTest, VirtualCheckAddRegistersWithTheGivenInformation) {
  fioStatFSInfo st{};
  st.delimiter = '/';
  strcpy(st.fsTypeName, "KVRVFS");
  st.fsCapacity = 4096;
  st.fsOccupancy = 1024;
  Spec spec = virtualSpec("/grp");
  fsRegInfo_t info{};
  strcpy(info.name, "/grp");
  info.driveOrdinal = 3;
  sc_.answers = {{2}, {2}, {RC_OK, 42, "KVRVFS", kBlock3}, {RC_FINISHED}};
  ASSERT_EQ(virtualFSCheckAdd(sess(), &info, spec.get(), &st), RC_OK);
  ASSERT_EQ(sc_.adds.size(), 1u);
  EXPECT_EQ(sc_.adds[0].type, "KVRVFS");
  EXPECT_EQ(sc_.adds[0].info, kBlock3);
  EXPECT_EQ(sc_.adds[0].codePage, FS_CODEPAGE_UNICODE);
  EXPECT_EQ(sc_.adds[0].capacity, 4096u);
  EXPECT_EQ(sc_.adds[0].occupancy, 1024u);
  ASSERT_EQ(sc_.queries.size(), 3u);
  EXPECT_EQ(sc_.queries[2].second, 1);  // asked again in the Unicode form
  EXPECT_EQ(info.fsID, 42u);
  EXPECT_EQ(info.added, 1);
  EXPECT_EQ(info.delimiter, '/');
  EXPECT_STREQ(info.type, "KVRVFS");

  // Known: nothing added, nothing updated.
  sc_.adds.clear();
  // The same info is used again, so added has to be set back from 1 to 0 when the file space is
  // already known.
  sc_.answers = {{RC_OK, 42, "KVRVFS", kBlock3}, {RC_FINISHED}};
  ASSERT_EQ(virtualFSCheckAdd(sess(), &info, spec.get(), &st), RC_OK);
  EXPECT_TRUE(sc_.adds.empty());
  EXPECT_TRUE(sc_.updates.empty());
  EXPECT_EQ(info.added, 0);
  sc_.answers = {{2}, {2}};
  sc_.addRc = 55;
  EXPECT_EQ(virtualFSCheckAdd(sess(), &info, spec.get(), &st), 55);
  spec->virtualFSName = nullptr;
}

// The lower-case name of a virtual mount point goes to the most recently
// backed-up file space spelled like it.
TEST_F(FileSpaceTest, VirtualMountPointNameGoesToTheNewestSpelling) {
  struct Case {
    const char* what;
    const char* name;
    std::map<std::string, ServerFs> table;
    int updRc;
    int want;
    // The fsID and new name of the renames in the order they must be sent.
    std::vector<std::pair<uint32_t, std::string>> renames;
  };
  // In the first row "/VMP" was backed up on day 5, against days 3 and 4. So fsID 1 first moves to
  // "/vmp_save_00", which frees the name, and then fsID 2 becomes "/vmp"; in the other order two
  // file spaces would claim one name. In the last row the first rename returns 42 and the second
  // is not attempted.
  const Case kCases[] = {
      {"the newest takes the name, the lower-case one is saved",
       "/vmp",
       {{"/vmp", {1, FS_CS_MB, 0, 3}}, {"/VMP", {2, FS_CS_UCS2, 0, 5}}, {"/Vmp", {3, 0, 0, 4}}},
       RC_OK,
       RC_OK,
       {{1, "/vmp_save_00"}, {2, "/vmp"}}},
      {"the next free save name",
       "/vmp",
       {{"/vmp", {1, 0, 0, 3}}, {"/VMP", {2, 0, 0, 5}}, {"/vmp_save_00", {4, 0, 0, 1}}},
       RC_OK,
       RC_OK,
       {{1, "/vmp_save_01"}, {2, "/vmp"}}},
      {"no lower-case one: only the rename",
       "/vmp",
       {{"/VMP", {2, 0, 0, 5}}, {"/Vmp", {3, 0, 0, 4}}},
       RC_OK,
       RC_OK,
       {{2, "/vmp"}}},
      {"the lower-case one is the newest",
       "/vmp",
       {{"/vmp", {1, 0, 0, 6}}, {"/VMP", {2, 0, 0, 5}}},
       RC_OK,
       RC_OK,
       {}},
      {"not lower case",
       "/Vmp",
       {{"/vmp", {1, 0, 0, 3}}, {"/VMP", {2, 0, 0, 5}}},
       RC_OK,
       RC_OK,
       {}},
      {"a failed rename stops",
       "/vmp",
       {{"/vmp", {1, 0, 0, 3}}, {"/VMP", {2, 0, 0, 5}}},
       42,
       42,
       {{1, "/vmp_save_00"}}},
  };
  for (const Case& c : kCases) {
    Script s;
    s.table = c.table;
    s.updRc = c.updRc;
    Spec spec{fmNewFileSpec(c.name, "", "")};
    // The spellings come from s.table, which the call reads through the session itself; the test
    // loads no server table for it.
    EXPECT_EQ(fsNameMigrateVMP(reinterpret_cast<Sess_o*>(&s), spec.get(), nullptr), c.want)
        << c.what;
    std::vector<std::pair<uint32_t, std::string>> got;
    for (const Update& u : s.updates) {
      EXPECT_EQ(u.action, FS_UPD_RENAME) << c.what;
      got.emplace_back(u.fsID, u.name);
    }
    EXPECT_EQ(got, c.renames) << c.what;
  }
}

// A snapshot root in alias form is found by the file space that holds it.
TEST_F(PrepareTest, SnapshotRootIsFoundByItsFileSpace) {
  dir_.write("a/snap/f", "");
  Spec spec{fmNewFileSpec((a_ + "/snap").c_str(), "", "")};
  // An ordinary subdirectory is not a mount point, so it is unavailable until both flags below
  // mark it as a snapshot root in alias form.
  EXPECT_EQ(fsCheckAvailability(spec.get(), nullptr, PS_MNT_ALL, 0), RC_NO_MOUNT_POINT);
  spec->useVolAlias = 1;
  spec->isSnapshotRoot = 1;
  EXPECT_EQ(fsCheckAvailability(spec.get(), nullptr, PS_MNT_ALL, 0), RC_OK);
  // One the parser refuses gives its code.
  Spec bad{fmNewFileSpec((a_ + "/" + std::string(5000, 'x')).c_str(), "", "")};
  bad->useVolAlias = 1;
  bad->isSnapshotRoot = 1;
  EXPECT_EQ(fsCheckAvailability(bad.get(), nullptr, PS_MNT_ALL, 0), RC_OPERAND_TOO_LONG);
}

}  // namespace
