// Tests of the option listing in the trace and the console domain display.
#include "common/opt/optdisplay.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

using testsupport::TempDir;

namespace {

// Gives each test its own options object and a trace file in a fresh directory. set() feeds an
// option in, the display calls write to the trace, and trace() reads the whole file back, so the
// tests match parts of the text rather than single records.
struct Display : ::testing::Test {
  TempDir dir;
  std::string path;
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};

  void SetUp() override {
    new_TraceObject(ctCLBackup, pthread_self(), trTIDProc);
    ASSERT_EQ(o.optSetValidMode(OPT_SOURCE_ANY), 0);
    path = dir.file("trace.out");
    std::vector<char> cls = {'C', 'O', 'N', 'F', 'I', 'G', '\0'};
    ASSERT_EQ(trEnable(cls.data(), 1), 0);
    // Prefix and timestamp are switched off so that a line starts with the option text itself. The
    // expectations rely on exact padding, and some match from the preceding newline.
    TR_PREFIX = 0;
    TR_TIMESTAMP = 0;
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    ASSERT_EQ(trBegin(name.data(), 0), 0);
  }
  void TearDown() override {
    trClose(1);
    delete_TraceObject();
  }
  // ValidateOption takes writable buffers, so the literals are copied into strings that live until
  // the call returns.
  int set(const char* keyword, const char* value) {
    std::string kw = keyword, v = value;
    return o.ValidateOption(&v[0], &kw[0], 1);
  }
  std::string trace() { return testsupport::readFile(path); }
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Display, NothingWithoutTheConfigurationClass) {
  TR_CONFIG = 0;
  // The size is taken after the class is cleared and compared later, so the test holds even if
  // opening the trace already wrote something.
  size_t before = trace().size();
  o.optDisplay();
  o.optPrintToScreen(OPT_TCPPORT, "1500", 1);
  EXPECT_EQ(trace().size(), before);
}

TEST_F(Display, DetailedLinesShowWhereAValueCameFrom) {
  ASSERT_EQ(set("COMPRESSION", "yes"), 0);
  // The source flags are set directly to get mixed origins: 0x01 (file) and 0x04 (server forced)
  // give 0x05, which no single name covers, so "Multi" is printed.
  o.sourceFlags[OPT_COMPRESSION] = OPT_FROM_FILE | OPT_FROM_SERVER_FORCED;
  o.sourceFlags[OPT_TXNBYTELIMIT] = OPT_FROM_SERVER;
  o.optDisplay();  // tracing is on: the detailed form
  std::string t = trace();
  EXPECT_TRUE(has(t, "SrvCanOvrRde(Y) Src(0x05=Multi  )           compression Yes\n")) << t;
  EXPECT_TRUE(has(t, "SrvCanOvrRde(Y) Src(0x02=Server )          txnbytelimit "));
  EXPECT_TRUE(has(t, "SrvCanOvrRde(N) Src(0x00=Default)               tcpport "));
  // Displaying the options must leave tracing running.
  EXPECT_EQ(trGetTraceState(), 1);
}

TEST_F(Display, PlainFormWhenTracingWasStopped) {
  // With tracing stopped the listing still reaches the file, but without the source columns. The
  // last check of this test makes sure that the display does not leave tracing switched on.
  trStopTracing();
  o.optDisplay();
  std::string t = trace();
  EXPECT_TRUE(has(t, "\n          compression No\n")) << t;
  EXPECT_TRUE(has(t, "           commmethod TCP/IP\n"));
  EXPECT_TRUE(has(t, "                dirmc DEFAULT\n"));
  EXPECT_TRUE(has(t, "       passwordaccess Prompt\n"));
  EXPECT_TRUE(has(t, "              replace Prompt\n"));
  EXPECT_TRUE(has(t, "              verbose Verbose\n"));
  EXPECT_TRUE(has(t, "    schedCmdException not specified\n"));
  EXPECT_TRUE(has(t, "        fileSpaceList not specified\n"));
  EXPECT_FALSE(has(t, "SrvCanOvrRde"));
  EXPECT_EQ(trGetTraceState(), 0);
}

TEST_F(Display, SharedMemoryListsItsOwnOptions) {
  // The communication method decides which connection options are listed: the shared memory ones
  // appear and the TCP/IP ones drop out.
  ASSERT_EQ(set("COMMMETHOD", "sharedmem"), 0);
  trStopTracing();
  o.optDisplay();
  std::string t = trace();
  EXPECT_TRUE(has(t, "           commmethod Shared Memory\n")) << t;
  EXPECT_TRUE(has(t, " shmport "));
  EXPECT_TRUE(has(t, " shmqueuename \\QUEUES\\XOLT\\RVQSERV\n"));
  EXPECT_FALSE(has(t, " tcpport "));
  EXPECT_FALSE(has(t, " tcpserveraddress "));
}

TEST_F(Display, RevokedAccessListsTheRemainingBits) {
  // Revoking "access" clears one authority, so the other three are still listed and ACCESS is not.
  ASSERT_EQ(set("REVOKEREMOTEACCESS", "access"), 0);
  ASSERT_EQ(set("SCHEDCMDEXCEPTION", "\"rc 8\""), 0);
  trStopTracing();
  o.optDisplay();
  std::string t = trace();
  EXPECT_TRUE(has(t, "          access auth OWNER\n"));
  EXPECT_TRUE(has(t, "          access auth POLICY\n"));
  EXPECT_TRUE(has(t, "          access auth SYSTEM\n"));
  EXPECT_FALSE(has(t, "access auth ACCESS"));
  EXPECT_TRUE(has(t, "    schedCmdException 'rc 8'\n"));
}

TEST_F(Display, OneLineAndTheSourceNames) {
  // A number with no option behind it prints as "bogus", and the null value leaves nothing after
  // the blank.
  o.optPrintToScreen(165, nullptr, 0);
  EXPECT_TRUE(has(trace(), "                bogus \n"));
  struct Case {
    unsigned char flags;
    const char* text;
  };
  // A single bit gets its own name and mixed bits give "Multi", as 0x03 does, but 0xFF is "Any".
  // Names are padded to seven characters, so the text is always 12 characters here and fits the
  // 16-byte buffer with its NUL.
  static const Case kCases[] = {{0x00, "0x00=Default"}, {0x01, "0x01=File   "},
                                {0x04, "0x04=SrvFrce"}, {0x10, "0x10=Editor "},
                                {0x20, "0x20=Upd Usr"}, {0x40, "0x40=Upd Sys"},
                                {0xFF, "0xff=Any    "}, {0x03, "0x03=Multi  "}};
  for (const Case& c : kCases) {
    char out[16];
    optSourceText(c.flags, out);
    EXPECT_STREQ(out, c.text);
  }
}

TEST_F(Display, DomainTraceLines) {
  // One DOMAIN value is split by kind: ALL-LOFS goes to the keyword line and /home to the domain
  // line.
  ASSERT_EQ(set("DOMAIN", "/home ALL-LOFS"), 0);
  o.optDomainTrace();
  std::string t = trace();
  EXPECT_TRUE(has(t, "       domainKeywords ALL-LOFS\n")) << t;
  EXPECT_TRUE(has(t, "               domain /home\n"));
  EXPECT_TRUE(has(t, "              -domain not specified\n"));
  EXPECT_TRUE(has(t, "         domain.image not specified\n"));
}

TEST_F(Display, ConsoleDomainsInEffectLeaveOutTheExcludedOnes) {
  // /tmp is both named and excluded, so it shows under "-domain" but not among the domains in
  // effect.
  ASSERT_EQ(set("DOMAIN", "/home /tmp -/tmp"), 0);
  ASSERT_EQ(set("DOMAIN.NAS", "nas1"), 0);
  // This display goes to standard output, not to the trace, so it is captured and compared as a
  // whole.
  testing::internal::CaptureStdout();
  o.optDomainDisplay();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Domain specifications:\n"
            "domain keywords: not specified\n"
            "-domain       : /tmp\n"
            "Domains in effect:\n"
            "domain         : /home\n"
            "domain.image   : not specified\n"
            "domain.nas     : nas1\n");
}

}  // namespace
