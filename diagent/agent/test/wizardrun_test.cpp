// The configuration wizard's verbs through rvqagent: a library-mode agent, a
// browser signed on by the agent's token, the wizard's description document
// in the agent's working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/ba/status/dccrcmap.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/testsupport/logtestutil.h"
#include "diagent/test/dibrowser.h"
#include "diagent/test/diclient.h"

namespace {

using ditest::AgentRun;
using ditest::Client;
using ditest::Received;
using ditest::Verb;

constexpr unsigned kQd9 = 12;
constexpr unsigned kNone = 0xFFFFFFFF;

std::string catalogue(int rc) {
  char* text = nullptr;
  nlsprintf(text, DccRCMap::ccMap(rc));
  std::string s = text != nullptr ? text : "";
  if (text != nullptr) dsFree(text);
  return s;
}

// An answer's handle (dicwAppInitResp only), document and message.
struct Answer {
  unsigned code = 0, handle = 0;
  std::string doc, message;
};

Answer decode(const Received& r, unsigned varStart, unsigned docField, unsigned msgField) {
  Answer a;
  a.code = r.code;
  if (r.code == 0x1c500) a.handle = r.u32(14);
  if (docField != 0 && varStart + r.u16(docField) + r.u16(docField + 2) <= r.bytes.size())
    a.doc = r.bytes.substr(varStart + r.u16(docField), r.u16(docField + 2));
  a.message = r.ucs(msgField, varStart);
  return a;
}

class WizardThroughTheAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    run = std::make_unique<AgentRun>(RVQAGENT_PATH, RVQ_TEST_NLS_DIR);
    run->dir.write("qd9cw000.xml", "<CW><LABEL MSG_ID=\"11373\">x</LABEL></CW>");
    port = run->startLibraryForBrowser(run->dir.file("w.tmp"), &token);
    ASSERT_GT(port, 0) << run->err();
  }
  void TearDown() override { logtest::stopMessages(); }
  // A browser connection signed on stand-alone by the token.
  void signOn(Client* c) {
    const std::string why = ditest::connectAndSignOn(*c, port, token, true, "user");
    ASSERT_TRUE(why.empty()) << why << run->webLog();
  }
  Answer init(Client* c, unsigned plugin, unsigned cwID) {
    Received r;
    EXPECT_TRUE(c->send(Verb(0x1c400, 25).u16(12, 1).u32(14, plugin).u32(18, cwID)));
    EXPECT_EQ(c->recv(&r), 1);
    return decode(r, 42, 18, 22);
  }
  Answer term(Client* c, unsigned handle, unsigned action) {
    Received r;
    EXPECT_TRUE(c->send(Verb(0x1c600, 29).u16(12, 1).u32(14, kQd9).u32(18, handle).u32(22, action)));
    EXPECT_EQ(c->recv(&r), 1);
    return decode(r, 34, 0, 14);
  }
  Answer process(Client* c, unsigned handle, const std::string& doc) {
    Received r;
    EXPECT_TRUE(c->send(Verb(0x1c800, 34)
                            .u16(12, 1)
                            .u32(14, kQd9)
                            .u32(18, handle)
                            .u32(22, 0)
                            .bin(26, doc)));
    EXPECT_EQ(c->recv(&r), 1);
    return decode(r, 38, 14, 18);
  }

  std::unique_ptr<AgentRun> run;
  int port = 0;
  std::string token;
};

TEST_F(WizardThroughTheAgent, AWizardBelongsToTheBrowserThatStartedIt) {
  Client owner, other;
  ASSERT_NO_FATAL_FAILURE(signOn(&owner));
  ASSERT_NO_FATAL_FAILURE(signOn(&other));

  Answer started = init(&owner, kQd9, 0);
  EXPECT_EQ(started.code, 0x1c500u);
  ASSERT_NE(started.handle, kNone);
  EXPECT_NE(started.doc.find("<LABEL ENCODING=\"base64\" MSG_ID=\"11373\">"), std::string::npos)
      << started.doc;
  EXPECT_EQ(started.message, "");

  struct Case {
    unsigned plugin, cwID;
    int rc;
  } refused[] = {{11, 0, 113}, {kQd9, 1, 66}};
  for (const Case& c : refused) {
    Answer a = init(&owner, c.plugin, c.cwID);
    EXPECT_EQ(a.handle, kNone) << c.plugin;
    EXPECT_EQ(a.doc, "");
    EXPECT_EQ(a.message, catalogue(c.rc));
  }
  // Another browser neither drives nor ends it; an empty document fails the
  // request only.
  EXPECT_EQ(process(&other, started.handle, "<OPTIONS/>").message, catalogue(66));
  EXPECT_EQ(term(&other, started.handle, 1).message, catalogue(66));
  EXPECT_EQ(process(&owner, started.handle, "").message, catalogue(136));
  EXPECT_EQ(term(&owner, started.handle, 0).message, "");
  EXPECT_EQ(term(&owner, started.handle, 0).message, catalogue(66));

  // A wizard left running goes with its browser's connection: its slot is
  // free again.
  Answer left = init(&owner, kQd9, 0);
  ASSERT_NE(left.handle, kNone);
  owner.close();
  unsigned again = kNone;
  for (int i = 0; i < 100 && again != left.handle; ++i) {
    Answer a = init(&other, kQd9, 0);
    again = a.handle;
    if (again != left.handle && again != kNone) {
      term(&other, again, 0);
      usleep(20000);
    }
  }
  EXPECT_EQ(again, left.handle);
}

}  // namespace
