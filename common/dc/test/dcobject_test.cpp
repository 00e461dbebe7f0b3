/*
 * Checks the life of the delta object that consumers share: who builds it, when it is saved, when
 * it is refused and what is dropped at start. The fixture's table counts the users, and the epoch
 * read back from the cache file shows when a save took place. A fake server session supplies file
 * spaces, and a fake printer collects what dcShowCache prints. Both are plain functions, so their
 * state sits in globals that SetUp resets.
 */
#include "common/dc/dcobject.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/dc/test/dcfixture.h"
#include "common/filem/corrstable.h"
#include "common/unx/rcodes.h"

namespace {

using dctest::DcFixture;

std::string printed;
void capture(const char* text) { printed += text; }

// The server's file spaces for the corrstable query.
std::vector<unsigned> serverSpaces;
// The position in serverSpaces. cuFSQry sets it to 0, and each response call takes one entry until
// RC_FINISHED ends the list.
size_t nextSpace = 0;
int serverQueries = 0;

const ctSessionCalls kServer = {
    .sessLock = [](Sess_o*, int) { return 0; },
    .sessGetString = [](Sess_o*, uint8_t) -> char* { return nullptr; },
    .sessIsUnicodeEnabled = [](Sess_o*) { return 0; },
    .sessGetClientType = [](Sess_o*) { return 1; },
    .cuFSQry =
        [](Sess_o*, char*, char*, uint8_t) {
          ++serverQueries;
          nextSpace = 0;
          return 0;
        },
    .cuFSQryEnhanced = nullptr,
    .cuGetFSQryResp = [](Sess_o*, fileSpaceInfo_t* info) -> int {
      if (nextSpace >= serverSpaces.size()) return RC_FINISHED;
      unsigned id = serverSpaces[nextSpace++];
      snprintf(info->name, CT_FS_NAME_MAX + 1, "/fs%u", id);
      snprintf(info->type, CT_FS_TYPE_MAX + 1, "EXT4");
      info->fsID = id;
      info->delimiter = '/';
      return 0;
    },
    .sessGetPolicy = nullptr,
    .loadToc = nullptr,
    .objSetLoad = nullptr,
};

struct DcObj : DcFixture {
  void SetUp() override {
    DcFixture::SetUp();
    printed.clear();
    dcSetPrinter(capture);
    serverSpaces.clear();
    serverQueries = 0;
    ctSetSessionCalls(&kServer);
  }
  void TearDown() override {
    // The seams are taken down in reverse order, and the base class comes last because it destroys
    // the objects still in use.
    ctSetSessionCalls(nullptr);
    dcSetPrinter(nullptr);
    DcFixture::TearDown();
  }
  int savedEpoch() {
    std::string f = testsupport::readFile(cache + "/" + CC_DB_NAME);
    // Stays -99 when the file is missing or shorter than a header, so it cannot be taken for the
    // epochs 1 and 2 the tests expect.
    int epoch = -99;
    if (f.size() >= CC_DB_HEADER_SIZE) memcpy(&epoch, &f[CC_HDR_EPOCH], 4);
    return epoch;
  }
};

TEST_F(DcObj, ConsumersShareOneObjectAndTheLastSaves) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(savedEpoch(), 1);  // a new cache writes its header at once
  dcObject* second = open();
  EXPECT_EQ(second, obj);
  EXPECT_EQ(dcTableP->userCount, 2);
  add("/shared");
  destroy_dcObject(obj);
  EXPECT_EQ(dcTableP->userCount, 1);
  // The entry added above exists in memory alone until the last user leaves; the first release
  // just lowers the count.
  EXPECT_EQ(savedEpoch(), 1);  // not saved yet
  destroy_dcObject(second);
  EXPECT_EQ(dcTableP->userCount, 0);
  EXPECT_EQ(dcTableP->shared, nullptr);
  EXPECT_EQ(savedEpoch(), 2);
  destroy_dcObject(second);  // nothing left to release
  EXPECT_EQ(dcTableP->userCount, 0);
}

TEST_F(DcObj, RefusalsLeaveNothingBehind) {
  struct Case {
    const char* what;
    int backup;
    // Null leaves the fixture's path in place, while an empty string replaces it.
    const char* path;
    bool table;
    int want;
  } const kCases[] = {
      {"SUBFILEBACKUP off", 0, nullptr, true, RC_DC_SUBFILE_OFF},
      {"no cache path and no default", 1, "", true, RC_DC_NO_CACHE_PATH},
      {"no delta table", 1, nullptr, false, RC_UNEXPECTED},
  };
  for (const Case& c : kCases) {
    opts.opt.SUBFILEBACKUP = c.backup;
    if (c.path) snprintf(opts.opt.SUBFILECACHEPATH, sizeof opts.opt.SUBFILECACHEPATH, "%s", c.path);
    if (!c.table) dcDestroyGlobalDeltaCompObj();
    int rc = 0;
    EXPECT_EQ(new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc), nullptr) << c.what;
    EXPECT_EQ(rc, c.want) << c.what;
    // A refusal has to come before the cache directory is made.
    EXPECT_FALSE(exists(cache)) << c.what;
    if (dcTableP) {
      EXPECT_EQ(dcTableP->userCount, 0) << c.what;
    }
    // Makes the table again after the case that destroyed it, and must also return 0 when the
    // table is still there.
    ASSERT_EQ(dcInitGlobalDeltaCompObj(), 0);
    snprintf(opts.opt.SUBFILECACHEPATH, sizeof opts.opt.SUBFILECACHEPATH, "%s", cache.c_str());
  }
  // A damaged table is refused too.
  dcTableP->eyeCatcher = 0;
  opts.opt.SUBFILEBACKUP = 1;
  int rc = 0;
  EXPECT_EQ(new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc), nullptr);
  EXPECT_EQ(rc, RC_UNEXPECTED);
  // Restored before TearDown works on the table.
  dcTableP->eyeCatcher = DC_TABLE_EYECATCHER;
}

// Entries of file spaces the server no longer has go when a consumer starts,
// not when the cache is only displayed.
TEST_F(DcObj, EntriesOfFileSpacesGoneFromTheServerAreDropped) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  int kept = add("/fs1/a", 10, 1);
  int gone = add("/fs2/b", 10, 2);
  add("/fs2/c", 10, 2);
  destroy_dcObject(obj);
  dctest::currentNode() = "NODE1";
  // File space 2 is missing, so its two entries are due to go; 3 has no entries and must do no
  // harm.
  serverSpaces = {1, 3};

  obj = open(DC_FLAG_DISPLAY);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(serverQueries, 0);
  EXPECT_NE(ccGetHashEntry(obj, gone), nullptr);
  destroy_dcObject(obj);

  obj = open(DC_FLAG_CONSUMER);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(serverQueries, 1);
  EXPECT_NE(ccGetHashEntry(obj, kept), nullptr);
  EXPECT_EQ(ccGetHashEntry(obj, gone), nullptr);
  // With one entry left, it is both ends of the LRU chain. This also shows that "/fs2/c", whose
  // key was not kept, has been unlinked.
  EXPECT_EQ(header()->lruTop, kept);
  EXPECT_EQ(header()->lruBottom, kept);
}

TEST_F(DcObj, ShowCachePrintsTheHeaderAndTheEntriesInLruOrder) {
  obj = open();
  ASSERT_NE(obj, nullptr);
  int a = add("/a", 300, 1);
  int b = add("/b", 400, 1);
  // These changes are made in memory, and the display below prints them with no save in between.
  ccGetHashEntry(obj, b)->fileType = CC_BLOCKED_FILE;
  ccGetHashEntry(obj, b)->fileBytes = 5242880;
  ccGetHashEntry(obj, b)->baseSize = 40964;

  // The second argument selects the output: -1 prints the header without entries, 0 goes through
  // the entries, and a key prints that entry without the header.
  EXPECT_EQ(dcShowCache(nullptr, -1), 0);
  EXPECT_NE(
      printed.find("delta compression client cache information\n" + std::string(42, '-') + "\n"),
      std::string::npos);
  EXPECT_NE(printed.find("Cache Version : 0x0372\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Cache Size    : 1048576\n"), std::string::npos);
  EXPECT_NE(printed.find("LRU Stack Top : " + std::to_string(b) + "\n"), std::string::npos);
  EXPECT_EQ(printed.find("Path Name"), std::string::npos);

  printed.clear();
  EXPECT_EQ(dcShowCache(nullptr, 0), 0);
  size_t pb = printed.find("Path Name     : /b\n"), pa = printed.find("Path Name     : /a\n");
  ASSERT_NE(pb, std::string::npos) << printed;
  ASSERT_NE(pa, std::string::npos);
  EXPECT_LT(pb, pa);  // the most recently used first
  EXPECT_NE(printed.find("File Type     : CC_BLOCKED_FILE\nBlock Size    : 4096\n"),
            std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Dirty         : YES\n"), std::string::npos);

  printed.clear();
  EXPECT_EQ(dcShowCache(nullptr, a), 0);
  EXPECT_EQ(printed.find("Cache Path"), std::string::npos);
  EXPECT_NE(printed.find("Hash Index    : " + std::to_string(a)), std::string::npos);
  EXPECT_EQ(dcTableP->userCount, 1);  // the display gave its use back

  // The object is released first, so the call below has to create one and meets the option that is
  // now off.
  destroy_dcObject(obj);
  obj = nullptr;
  opts.opt.SUBFILEBACKUP = 0;
  printed.clear();
  EXPECT_EQ(dcShowCache(nullptr, -1), RC_DC_SUBFILE_OFF);
  EXPECT_EQ(printed, "Unable to create delta compression object.\n");
}

// Threads that start together build one object between them.
TEST_F(DcObj, ConcurrentConsumersBuildOneObject) {
  constexpr int kThreads = 8;
  // Sized before the threads start: each one writes its own slot, and the vector never moves under
  // them.
  std::vector<dcObject*> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&got, i] {
      int rc = -1;
      got[i] = new_dcObject(nullptr, DC_FLAG_CONSUMER, &rc);
    });
  for (auto& t : threads) t.join();
  for (dcObject* o : got) EXPECT_EQ(o, got[0]);
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(dcTableP->userCount, kThreads);
  // The threads have been joined by now; destroying one that is still joinable would end the
  // program.
  threads.clear();
  for (int i = 0; i < kThreads; ++i) threads.emplace_back([&got, i] { destroy_dcObject(got[i]); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(dcTableP->userCount, 0);
  // Building wrote epoch 1, so 2 means that eight concurrent releases led to a single save.
  EXPECT_EQ(savedEpoch(), 2);
}

}  // namespace
