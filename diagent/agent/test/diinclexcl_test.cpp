// Include/exclude editing from the browser as it runs: rvqagent in library
// mode signed on to the stand-in server, the browser the test client; the
// statements land in the agent's rvq.sys and decide objects at once.
#include "diagent/agent/diinclexcl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/testsupport/enginerun.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"
#include "diagent/test/diprefclient.h"
#include "shared/xml/xmlutil/base64.h"

namespace {

using ditest::Received;

constexpr char kNode[] = "AGENTNODE";
constexpr char kNodePw[] = "agentpw1";

std::string inclExclVerb(unsigned mode, unsigned function, const std::string& pattern) {
  return ditest::Verb(0x14800, 24).u16(12, 1).u8(14, mode).u8(15, function).ucs(16, pattern).bytes();
}

std::string ieInfoVerb(unsigned funcType, unsigned nodeType, const std::string& name) {
  return ditest::Verb(0x15800, 26)
      .u16(12, 1)
      .u8(14, 0)
      .u8(15, 0)
      .u8(16, funcType)
      .u8(17, nodeType)
      .ucs(18, name)
      .bytes();
}

struct BrowserStatements : ::testing::Test {
  void SetUp() override {
    run = std::make_unique<ditest::AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    ASSERT_EQ(testsupport::addServerNode(RVQSERVER_PATH, run->dir.file("srv"), kNode, kNodePw), 0);
    run->dir.write("profile", "funcmap " + testsupport::funcMapHex({6, 7}) + "\n");
    server = testsupport::startServerOnOptionPort(RVQSERVER_PATH, run->dir);
    ASSERT_GT(server->port(), 0);
    run->serverPort = server->port();
    run->dir.write("ie.txt", "EXCLUDE.DIR /lifted/here\n");
    run->sys(std::string("PASSWORD ") + kNodePw + "\nINCLEXCL \"" + run->dir.file("ie.txt") +
             "\"\nSERVERNAME other\nTCPSERVERADDRESS 127.0.0.2\n");
    run->options("SERVERNAME local\n");
    agentPort = run->startLibraryForBrowser(run->dir.file("lib.tmp"), &token);
    ASSERT_GT(agentPort, 0) << run->err();
    signOn(browser);
  }
  void signOn(ditest::Client& c) {
    const std::string why = ditest::connectAndSignOn(c, agentPort, token, false, "BOSS");
    ASSERT_TRUE(why.empty()) << why << run->err() << server->log();
  }
  std::string sys() const { return testsupport::readFile(run->dir.file("inst/rvq.sys")); }
  unsigned statement(unsigned mode, unsigned function, const std::string& pattern) {
    Received r;
    EXPECT_TRUE(browser.send(inclExclVerb(mode, function, pattern)));
    EXPECT_EQ(browser.recv(&r), 1);
    EXPECT_EQ(r.code, 0x12000u) << run->err();
    return r.u16(14);
  }

  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<ditest::AgentRun> run;
  ditest::Client browser;
  std::string token;
  int agentPort = 0;
};

TEST_F(BrowserStatements, AStatementTwiceStandsOnceAtTheStanzasEnd) {
  const std::string before = sys();
  EXPECT_EQ(statement(2, 1, "/data/*.tmp"), 0u);
  EXPECT_EQ(statement(2, 1, "/data/*.tmp"), 0u);
  std::string want = before;
  want.insert(want.find("SERVERNAME other"), "EXCLUDE \"/data/*.tmp\"\n");
  EXPECT_EQ(sys(), want);

  // The statements decide at once; a directory asked about for an archive
  // (function type 3) is decided by the file statements.
  EXPECT_EQ(statement(2, 2, "/data/*.tmp"), 0u);
  struct Case {
    unsigned funcType, nodeType;
    const char* name;
    const char* pattern;
  };
  const Case cases[] = {
      {1, 1, "/data/a.tmp", "EXCLUDE \"/data/*.tmp\""},
      {3, 1, "/data/a.tmp", "EXCLUDE.ARCHIVE \"/data/*.tmp\""},
      {3, 2, "/data/b.tmp", "EXCLUDE.ARCHIVE \"/data/*.tmp\""},
      {1, 2, "/data/b.tmp", ""},
      {1, 1, "/data/a.txt", ""},
      {3, 2, "/lifted/here", ""},
      {1, 2, "/lifted/here", "EXCLUDE.DIR \"/lifted/here\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Received r;
    ASSERT_TRUE(browser.send(ieInfoVerb(c.funcType, c.nodeType, c.name)));
    ASSERT_EQ(browser.recv(&r), 1);
    ASSERT_EQ(r.code, 0x15900u);
    const std::string pattern = r.ucs(14, 38);
    const std::string source = r.ucs(18, 38);
    EXPECT_EQ(r.bytes.size(), 32811u + 2 * (pattern.size() + source.size()));
    EXPECT_EQ(pattern, c.pattern);
    if (strstr(c.pattern, "EXCLUDE.DIR")) {
      EXPECT_EQ(source, "\"" + run->dir.file("ie.txt") + "\"");
    } else if (*c.pattern) {
      EXPECT_EQ(source, run->dir.file("inst") + "/rvq.sys");
    }
  }
}

TEST_F(BrowserStatements, LiftingADirectoryExclude) {
  const std::string before = sys();
  EXPECT_EQ(statement(1, 6, "EXCLUDE.DIR \"/not/active\""), 970u);
  EXPECT_EQ(sys(), before);
  EXPECT_EQ(testsupport::readFile(run->dir.file("ie.txt")), "EXCLUDE.DIR /lifted/here\n");
  EXPECT_EQ(statement(1, 6, "EXCLUDE.DIR \"/lifted/here\""), 0u);
  EXPECT_EQ(sys(), before);
  EXPECT_EQ(testsupport::readFile(run->dir.file("ie.txt")), "");
  // Lifted once, it is no longer in force.
  EXPECT_EQ(statement(1, 6, "EXCLUDE.DIR \"/lifted/here\""), 970u);
}

TEST_F(BrowserStatements, PatternsThatWouldAddOptionLinesAreRefused) {
  const std::string before = sys();
  for (const std::string& p : {std::string("/a\"\nPRESCHEDULECMD \"/bin/sh"),
                               std::string("/a\0\nPRESCHEDULECMD /bin/sh", 24), std::string("/a\r")})
    EXPECT_EQ(statement(2, 1, p), 109u);
  EXPECT_EQ(statement(4, 1, "/a"), 109u);
  // An empty pattern names nothing.
  EXPECT_EQ(statement(2, 1, ""), 109u);
  EXPECT_EQ(sys(), before);
}

// A statement the options reader would refuse never reaches the file: from
// then on every program reading it would stop at its start.
TEST_F(BrowserStatements, StatementsTheOptionsReaderRefusesAreNotWritten) {
  const std::string before = sys();
  struct Case {
    unsigned function;
    std::string pattern;
  };
  const Case cases[] = {
      {1, "/" + std::string(1100, 'p')},
      {6, "/" + std::string(1100, 'd')},
      {1, "/data/[a-"},  // an unfinished character class
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.substr(0, 20));
    EXPECT_EQ(statement(2, c.function, c.pattern), 109u);
    EXPECT_EQ(sys(), before);
  }
  // A long pattern the reader takes is written, and the command-line
  // client still starts over the file.
  EXPECT_EQ(statement(2, 1, "/" + std::string(200, 'k')), 0u);
  std::string out;
  std::vector<std::string> env = {"RVQ_DIR=" + run->dir.file("inst"),
                                  "RVQ_CONFIG=" + run->dir.file("rvq.opt"),
                                  "RVQ_LOG=" + run->dir.file("log"), "LANG=C"};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  EXPECT_EQ(testsupport::runProgram(RVQC_PATH, {"query", "inclexcl", "-testflags=NOAES"}, env,
                                    run->dir.path(), &out),
            0)
      << out;
  EXPECT_NE(out.find("kkkkkkkk"), std::string::npos) << out;
}

// A browser saving its preferences with a document it fetched earlier keeps
// the statements another browser added since.
TEST_F(BrowserStatements, AnEarlierDocumentKeepsTheStatementsAddedSince) {
  ditest::Client other;
  signOn(other);
  ditest::PrefGet g;
  ASSERT_TRUE(ditest::getPreferences(other, &g)) << run->err();
  // Eight saves of the same document between and after the additions.
  for (int i = 0; i < 16; ++i) {
    if (i < 15) EXPECT_EQ(statement(2, 1, "/added/" + std::to_string(i) + "/*"), 0u);
    if (i % 2 == 1) {
      ditest::PrefSet s;
      ASSERT_TRUE(ditest::setPreferences(other, g.document, 32000, &s)) << run->err();
    }
  }
  const std::string text = sys();
  for (int i = 0; i < 15; ++i)
    EXPECT_NE(text.find("EXCLUDE \"/added/" + std::to_string(i) + "/*\""), std::string::npos)
        << i << "\n"
        << text;
  // The statements the files held before stay too.
  EXPECT_NE(text.find("INCLEXCL \"" + run->dir.file("ie.txt") + "\""), std::string::npos) << text;
}

// A browser that marks its statement list as changed: saved unchanged, the
// files stay byte-equal; with one statement put first in processing order,
// that statement alone is added, as the stanza's last.
TEST_F(BrowserStatements, ASaveMarkedChangedChangesOnlyWhatTheBrowserChanged) {
  for (int i = 0; i < 15; ++i) EXPECT_EQ(statement(2, 1, "/added/" + std::to_string(i) + "/*"), 0u);
  const std::string before = sys();
  ditest::Client other;
  signOn(other);
  ditest::PrefGet g;
  ASSERT_TRUE(ditest::getPreferences(other, &g)) << run->err();
  const std::string marked =
      std::regex_replace(g.document, std::regex("(<InclExclUpdated[^>]*>)false<"), "$1true<");
  ASSERT_NE(marked, g.document);
  ditest::PrefSet s;
  ASSERT_TRUE(ditest::setPreferences(other, marked, 32000, &s)) << run->err();
  EXPECT_EQ(sys(), before);

  std::string entry = "EXCLUDE /last/*";
  ConvertStringToBase64(entry);
  const std::string added = std::regex_replace(
      marked, std::regex("(<InclExclOutList[^>]*>)"),
      "$1<ListEntry encoding=\"base64\">" + entry + "</ListEntry>");
  ASSERT_NE(added, marked);
  ASSERT_TRUE(ditest::setPreferences(other, added, 32000, &s)) << run->err();
  std::string want = before;
  want.insert(want.find("SERVERNAME other"), "EXCLUDE /last/*\n");
  EXPECT_EQ(sys(), want);
}

// A browser that makes one change in both of its lists, the first in file
// order and the second in processing order, marked as changed: the change
// is written, a statement taken out of both and one added to both.
TEST_F(BrowserStatements, AChangeInBothListsIsWritten) {
  using List = std::vector<std::string>;
  EXPECT_EQ(statement(2, 1, "/stale/f0"), 0u);
  EXPECT_EQ(statement(2, 1, "/stays/f1"), 0u);
  const std::string before = sys();
  ASSERT_NE(before.find("EXCLUDE \"/stale/f0\"\n"), std::string::npos) << before;
  auto saveBoth = [&](const std::function<void(List&)>& edit) {
    ditest::PrefGet g;
    ASSERT_TRUE(ditest::getPreferences(browser, &g)) << run->err();
    List first = ditest::prefListEntries(g.document, "InclExclInList");
    edit(first);
    std::string doc = ditest::withPrefListEntries(g.document, "InclExclInList", first);
    doc = ditest::withPrefListEntries(doc, "InclExclOutList", List(first.rbegin(), first.rend()));
    doc = std::regex_replace(doc, std::regex("(<InclExclUpdated[^>]*>)false<"), "$1true<");
    ditest::PrefSet s;
    ASSERT_TRUE(ditest::setPreferences(browser, doc, 32000, &s)) << run->err();
  };
  saveBoth([](List& l) {
    l.erase(std::remove_if(l.begin(), l.end(),
                           [](const std::string& t) { return t.find("/stale/f0") != t.npos; }),
            l.end());
  });
  std::string want = before;
  want.erase(want.find("EXCLUDE \"/stale/f0\"\n"), 20);
  EXPECT_EQ(sys(), want);
  saveBoth([](List& l) { l.push_back("EXCLUDE /fresh/*"); });
  want.insert(want.find("SERVERNAME other"), "EXCLUDE /fresh/*\n");
  EXPECT_EQ(sys(), want);
}

}  // namespace
