// The local directory listing through the agent program as a local program
// starts it: what a listing sends for each kind of entry, the files-only and
// directories-only choices, the emptiness of directories, a looped link, and
// a single object that is not there.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::splitAtMount;
using ditest::Verb;

constexpr char kNode[] = "DIRNODE";
constexpr char kNodePw[] = "dirpw1";
constexpr unsigned kEndTxn = 0x10c00;
constexpr unsigned kDirEntryResp = 0x11f00;
constexpr unsigned kDirEntryVar = 88;

struct Entry {
  unsigned dirEmpty, type;
};

struct Listed {
  std::map<std::string, Entry> entries;
  unsigned vote = 0, reason = 0;
};

class LocalListing : public ::testing::Test {
 protected:
  void SetUp() override {
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    run->sys(std::string("PASSWORD ") + kNodePw + "\nNODENAME " + kNode + "\n");
    const std::string tree = run->dir.file("tree");
    std::filesystem::create_directories(tree + "/full/inner");
    std::filesystem::create_directories(tree + "/filesonly");
    std::filesystem::create_directories(tree + "/empty");
    run->dir.write("tree/a.txt", "alpha\n");
    run->dir.write("tree/filesonly/f.txt", "f\n");
    ASSERT_EQ(symlink("loop", (tree + "/loop").c_str()), 0);
    splitAtMount(tree, &fs, &hl);
  }
  // The agent as a local program starts it (uid other than 0: as that user)
  // and the browser signed on.
  void start(uid_t uid = 0) {
    // Where the agent may write whoever it runs as.
    mkdir(run->dir.file("out").c_str(), 0777);
    chmod(run->dir.file("out").c_str(), 0777);
    std::string token;
    const int port = run->startLibraryForBrowser(run->dir.file("out/lib.tmp"), &token, {}, uid);
    ASSERT_GT(port, 0) << run->err();
    const std::string why = ditest::connectAndSignOn(browser, port, token);
    ASSERT_TRUE(why.empty()) << why << run->err();
  }
  void TearDown() override {
    browser.close();
    run.reset();
    server.reset();
  }
  Listed list(const std::string& ll, unsigned subdirObjs, unsigned dirsOnly = 0,
              unsigned filesOnly = 0, unsigned funcType = 0) {
    Listed out;
    EXPECT_TRUE(browser.send(Verb(0x10b00, 18).u16(12, 1)));
    EXPECT_TRUE(browser.send(Verb(0x11e00, 38)
                                 .u16(12, 1)
                                 .u16(14, 0)
                                 .ucs(16, fs)
                                 .ucs(20, hl)
                                 .ucs(24, ll)
                                 .u8(28, dirsOnly)
                                 .u8(29, filesOnly)
                                 .u8(32, subdirObjs)
                                 .u8(33, funcType)));
    for (;;) {
      Received r;
      if (browser.recv(&r) != 1) break;
      if (r.code == kDirEntryResp)
        out.entries[r.ucs(22, kDirEntryVar)] = {r.u8(26), r.u16(31)};
      if (r.code == kEndTxn) {
        out.vote = r.u8(14);
        out.reason = r.u16(15);
        break;
      }
    }
    return out;
  }
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<AgentRun> run;
  Client browser;
  std::string fs, hl;
};

TEST_F(LocalListing, AnEmptyNameListsTheWholeDirectory) {
  ASSERT_NO_FATAL_FAILURE(start());
  const Listed l = list("", 1);
  EXPECT_EQ(l.vote, 2u);
  EXPECT_EQ(l.reason, 0u);
  ASSERT_EQ(l.entries.size(), 5u);
  EXPECT_EQ(l.entries.at("/a.txt").dirEmpty, 1u);
  EXPECT_EQ(l.entries.at("/full").dirEmpty, 0u);
  EXPECT_EQ(l.entries.at("/filesonly").dirEmpty, 0u);
  EXPECT_EQ(l.entries.at("/empty").dirEmpty, 1u);
  EXPECT_EQ(l.entries.at("/loop").dirEmpty, 1u);
}

TEST_F(LocalListing, ALoopedLinkFollowedForAnArchiveIsAMarkedFile) {
  ASSERT_NO_FATAL_FAILURE(start());
  // An archive follows links (ARCHSYMLINKASFILE is on by default): a link to
  // itself cannot be followed and is listed as a file, its type marked.
  const Listed l = list("/*", 1, 0, 0, 3);
  ASSERT_EQ(l.entries.count("/loop"), 1u);
  EXPECT_EQ(l.entries.at("/loop").dirEmpty, 1u);
  EXPECT_EQ(l.entries.at("/loop").type & 0x30u, 0x30u);
  // Dirs-only leaves it out with the files.
  EXPECT_EQ(list("/*", 1, 1, 0, 3).entries.count("/loop"), 0u);
}

TEST_F(LocalListing, InABackupListingOnlyALoopedLinkIsMarked) {
  // Beside the loop, links that resolve: to a file and to a directory. A
  // backup listing does not follow links: each is listed as a link, and
  // the loop has 0x30 added to the type the others have.
  ASSERT_EQ(symlink("a.txt", run->dir.file("tree/tofile").c_str()), 0);
  ASSERT_EQ(symlink("full", run->dir.file("tree/todir").c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(start());
  const Listed l = list("/*", 1);
  ASSERT_EQ(l.entries.count("/tofile") + l.entries.count("/todir") + l.entries.count("/loop"), 3u);
  const unsigned link = l.entries.at("/tofile").type;
  EXPECT_EQ(link & 0x3Fu, 0x11u) << std::hex << link;  // a file of the link subtype
  EXPECT_EQ(l.entries.at("/todir").type, link);
  EXPECT_EQ(l.entries.at("/loop").type, link + 0x30) << std::hex << l.entries.at("/loop").type;
  EXPECT_EQ(l.entries.at("/loop").dirEmpty, 1u);
  EXPECT_EQ(l.vote, 2u);
  EXPECT_EQ(l.reason, 0u);
}

TEST_F(LocalListing, EmptinessByTheRequestsRule) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    unsigned subdirObjs, full, filesOnlyDir, emptyDir;
  };
  const Case cases[] = {
      {0, 1, 1, 1},  // every directory is reported empty without looking
      {1, 0, 0, 1},  // any entry makes a directory non-empty
      {2, 0, 1, 1},  // only a subdirectory does
  };
  for (const Case& c : cases) {
    const Listed l = list("/*", c.subdirObjs);
    ASSERT_EQ(l.entries.count("/full"), 1u) << c.subdirObjs;
    EXPECT_EQ(l.entries.at("/full").dirEmpty, c.full) << c.subdirObjs;
    EXPECT_EQ(l.entries.at("/filesonly").dirEmpty, c.filesOnlyDir) << c.subdirObjs;
    EXPECT_EQ(l.entries.at("/empty").dirEmpty, c.emptyDir) << c.subdirObjs;
  }
}

TEST_F(LocalListing, FilesOnlyAndDirectoriesOnly) {
  ASSERT_NO_FATAL_FAILURE(start());
  Listed l = list("/*", 0, 1, 0);
  EXPECT_EQ(l.entries.size(), 3u);
  EXPECT_EQ(l.entries.count("/a.txt"), 0u);
  l = list("/*", 0, 0, 1);
  EXPECT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries.count("/a.txt"), 1u);
  EXPECT_EQ(l.entries.count("/loop"), 1u);
  l = list("/*", 0, 1, 1);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(l.vote, 2u);
  EXPECT_EQ(l.reason, 0u);
}

TEST_F(LocalListing, ASingleObjectThatIsNotThereEndsWith104) {
  ASSERT_NO_FATAL_FAILURE(start());
  Listed l = list("/a.txt", 0);
  EXPECT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.reason, 0u);
  l = list("/nothere.txt", 0);
  EXPECT_TRUE(l.entries.empty());
  EXPECT_EQ(l.vote, 2u);
  EXPECT_EQ(l.reason, 104u);
}

TEST_F(LocalListing, UnderAnOrdinaryUserABackupListingLeavesOutOtherOwnersFiles) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the agent as another user";
  constexpr uid_t kUser = 65534;
  run->dir.write("tree/mine.txt", "mine\n");
  ASSERT_EQ(chown(run->dir.file("tree/mine.txt").c_str(), kUser, kUser), 0);
  ASSERT_NO_FATAL_FAILURE(start(kUser));
  Listed l = list("/*", 0);
  EXPECT_EQ(l.entries.count("/mine.txt"), 1u);
  EXPECT_EQ(l.entries.count("/a.txt"), 0u);
  // Directories stay, whoever owns them.
  EXPECT_EQ(l.entries.count("/full"), 1u);
  // For an archive a file the user may read is listed.
  l = list("/*", 0, 0, 0, 3);
  EXPECT_EQ(l.entries.count("/a.txt"), 1u);
}

}  // namespace
