/*
 * Checks the parsing of restartable-restore blocks, the list built from them, and the query that
 * asks a server for them. The helpers putName and block assemble raw bytes, so a test can hand the
 * parser well-formed input or input whose lengths lie. The parser tests need no session, and the
 * list test adds only client-side options and names to the block. The last test starts a real
 * server and signs on, so it has a setup and teardown order to keep.
 */
#include "common/ba/restore/restartlist.h"

#include <signal.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"

namespace {

using Block = std::vector<unsigned char>;

// The length goes out high byte first and is given apart from the text, so a caller can declare a
// length that does not match. A truthful length counts the closing zero: "/home/a" has 7
// characters and is declared as 8.
void putName(Block* b, unsigned declared, const std::string& text, bool zero = true) {
  b->push_back(static_cast<unsigned char>(declared >> 8));
  b->push_back(static_cast<unsigned char>(declared & 0xFF));
  b->insert(b->end(), text.begin(), text.end());
  if (zero) b->push_back('\0');
}

// A block as the request writes it; sub nullptr leaves the sub-path out.
Block block(const std::string& src, const std::string& dest, const char* sub) {
  // The three leading bytes come back as preservePath 2, replaceFile 4 and procSubDirs 1. With
  // "/home/a", "/tmp/x/" and no sub-path the block is 3 + (2 + 8) + (2 + 8) + 1 = 24 bytes.
  Block b = {2, 4, 1};
  putName(&b, src.size() + 1, src);
  // An absent name is a bare zero length, with no closing zero after it.
  if (dest.empty()) putName(&b, 0, "", false);
  else putName(&b, dest.size() + 1, dest);
  b.push_back(1);
  if (sub != nullptr) {
    if (*sub == '\0') putName(&b, 0, "", false);
    else putName(&b, std::strlen(sub) + 1, sub);
  }
  return b;
}

TEST(RestartBlock, WellFormedBlocksFillTheEntry) {
  struct Case {
    const char* what;
    Block b;
    const char* dest;
    const char* sub;
  };
  // The slash and the fill make RESTART_SRC_SIZE - 1 characters, leaving exactly one byte for the
  // closing zero.
  const std::string longSrc = "/" + std::string(RESTART_SRC_SIZE - 2, 's');  // fills the field
  const Case kCases[] = {
      {"all names", block("/home/a", "/tmp/x/", "/dc/N1"), "/tmp/x/", "/dc/N1"},
      {"ends after restoreIfNewer", block("/home/a", "/tmp/x/", nullptr), "/tmp/x/", ""},
      {"no destination", block("/home/a", "", ""), "", ""},
  };
  for (const Case& c : kCases) {
    RestartEntry_t e{};
    ASSERT_TRUE(rmParseRestartBlock(&e, c.b.data(), c.b.size())) << c.what;
    EXPECT_EQ(e.preservePath, 2) << c.what;
    EXPECT_EQ(e.replaceFile, 4) << c.what;
    EXPECT_EQ(e.procSubDirs, 1) << c.what;
    EXPECT_EQ(e.restoreIfNewer, 1) << c.what;
    EXPECT_STREQ(e.srcName, "/home/a") << c.what;
    EXPECT_STREQ(e.destName, c.dest) << c.what;
    EXPECT_STREQ(e.dcSubPath, c.sub) << c.what;
  }
  RestartEntry_t e{};
  Block full = block(longSrc, "", nullptr);
  ASSERT_TRUE(rmParseRestartBlock(&e, full.data(), full.size()));
  EXPECT_EQ(std::string(e.srcName), longSrc);
}

// Lengths come from the server: none may carry a copy past the block or past
// the entry's field.
TEST(RestartBlock, LengthsPastTheBlockOrTheFieldAreRefused) {
  // One character more than the longest name that fits: the text alone takes the whole field, and
  // its closing zero would land one byte past it.
  const std::string tooLongSrc = "/" + std::string(RESTART_SRC_SIZE - 1, 's');
  const std::string tooLongDest = "/" + std::string(RESTART_DEST_SIZE - 1, 'd');
  const std::string tooLongSub = "/" + std::string(RESTART_SUBPATH_SIZE - 1, 'p');
  Block pastEnd = {2, 4, 1};
  putName(&pastEnd, 200, "/home/a");  // declares more than the block holds
  Block noZero = {2, 4, 1};
  // The declared 7 bytes are all present, but the last is 'a' instead of a zero. The fields after
  // it are well formed, so only the missing zero can cause the refusal.
  putName(&noZero, 7, "/home/a", false);
  putName(&noZero, 0, "", false);
  noZero.push_back(0);
  Block truncated = block("/home/a", "/tmp/x/", nullptr);
  truncated.pop_back();  // restoreIfNewer missing
  Block oddTail = block("/home/a", "", nullptr);
  // After restoreIfNewer the parser accepts nothing at all or a full length, so a single leftover
  // byte must be refused.
  oddTail.push_back(0);  // one byte of a two-byte length
  struct Case {
    const char* what;
    Block b;
  };
  const Case kCases[] = {
      {"source over its field", block(tooLongSrc, "", nullptr)},
      {"destination over its field", block("/home/a", tooLongDest, nullptr)},
      {"sub-path over its field", block("/home/a", "", tooLongSub.c_str())},
      {"length past the block", pastEnd},
      {"name without its zero", noZero},
      {"missing restoreIfNewer", truncated},
      {"half a sub-path length", oddTail},
      {"empty", Block{}},
  };
  for (const Case& c : kCases) {
    RestartEntry_t e;
    // Filled with a non-zero byte so that the empty names checked below prove the parser cleared
    // them itself, even for an empty block.
    std::memset(&e, 'z', sizeof e);
    EXPECT_FALSE(rmParseRestartBlock(&e, c.b.data(), c.b.size())) << c.what;
    EXPECT_EQ(e.srcName[0], '\0') << c.what;
    EXPECT_EQ(e.destName[0], '\0') << c.what;
    EXPECT_EQ(e.dcSubPath[0], '\0') << c.what;
  }
}

TEST(RestartList, AddSkipsWhatDoesNotParseAndIndexesTheRest) {
  RestartList_t* list = new_RestartList();
  ASSERT_NE(list, nullptr);
  RestartOpts_t o{};
  o.sessionNum = 42;
  o.mountWait = 2;
  o.maxTxnByteLimit = 2048;
  char node[] = "NODE1";
  char owner[] = "root";
  Block good = block("/home/a", "", nullptr);
  Block bad = block("/" + std::string(RESTART_SRC_SIZE, 's'), "", nullptr);
  EXPECT_NE(list->AddRestartItem(list, &o, good.data(), good.size(), node, owner), nullptr);
  EXPECT_EQ(list->AddRestartItem(list, &o, bad.data(), bad.size(), node, owner), nullptr);
  ASSERT_EQ(list->GetNumEntries(list), 1);
  RestartEntry_t* e = list->GetItemAt(list, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sessionNum, 42u);
  EXPECT_EQ(e->mountWait, 2);
  EXPECT_EQ(e->maxTxnByteLimit, 2048u);
  EXPECT_STREQ(e->node, "NODE1");
  EXPECT_STREQ(e->owner, "root");
  EXPECT_EQ(list->GetItemAt(list, 1), nullptr);
  // Emptying the list leaves the object usable: the count is read once more before the list is
  // deleted.
  EXPECT_EQ(RemTable(list), 0);
  EXPECT_EQ(list->GetNumEntries(list), 0);
  delete_RestartList(list);
}

constexpr const char kNode[] = "NQANODE";
constexpr const char kNodePswd[] = "SECRET1";

TEST(RestartListServer, NothingRestartableGivesTwo) {
  psSetThreadMode(1);
  // Without this, a write to a connection the server has closed would kill the test process
  // instead of returning an error.
  signal(SIGPIPE, SIG_IGN);
  commMutexInit();
  commInitGlobalFuncTable();
  sessGlobalInit();
  testsupport::installSessionSeams();
  testsupport::TempDir dir;
  // The node is registered before the server under test starts, since the sign-on below uses its
  // name and password.
  ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, dir.file("srv"), kNode, kNodePswd), 0);
  std::unique_ptr<testsupport::ServerProcess> server =
      testsupport::startServerWithProfile(RVQSERVER_PATH, dir, "", false);
  ASSERT_GT(server->port(), 0) << server->log();
  std::unique_ptr<clientOptions> opts = testsupport::tcpClientOptions(server->port(), kNode);
  snprintf(opts->opt.PASSWORD, sizeof opts->opt.PASSWORD, "%s", kNodePswd);
  Sess_o* sess = new_SessionObject(opts.get(), 1);
  ASSERT_NE(sess, nullptr);
  ASSERT_EQ(CheckSession(sess, SESS_CHECK_ONLY), RC_OK) << server->log();
  RestartList_t* list = new_RestartList();
  ASSERT_NE(list, nullptr);
  // An empty answer is a return code of its own, not RC_OK with an empty list.
  EXPECT_EQ(rmGetRestartList(sess, nullptr, nullptr, list), RC_SRV_NO_MATCH);
  EXPECT_EQ(list->GetNumEntries(list), 0);
  delete_RestartList(list);
  delete_SessionObject(sess);
  // The server is stopped only after the session that talks to it is gone, and before the seams
  // and the global session state are taken down.
  server.reset();
  testsupport::removeSessionSeams();
  sessGlobalDestroy();
}

}  // namespace
