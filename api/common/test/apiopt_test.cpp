/*
 * Checks how option strings are parsed and how the option query calls behave. The string tests
 * pass text to ParseOptString on an option object of their own, then look at the return code, the
 * fields set and, on failure, the optError. The query test works with the process-wide optionsP
 * instead, so the order of set-up, query and clean-up matters there. The last test goes the whole
 * way through kvrInitEx and reads the error log.
 */
#include "api/common/apiopt.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <memory>

#include "api/common/apianchor.h"
#include "api/common/apisetup.h"
#include "api/common/rvqapi.h"
#include "api/common/test/apifixture.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/opt/optmgr.h"
#include "common/unx/rcodes.h"

namespace {

std::unique_ptr<clientOptions> apiOptions() {
  return std::make_unique<clientOptions>(ctCLAPI, optionTable, OPT_HIGHEST_ID,
                                         optSharedOptionTable);
}

// ParseOptString takes a writable char*, which a literal cannot supply, so the text is copied into
// a local string first.
int parse(clientOptions* o, const char* text, optError* err = nullptr) {
  std::string copy = text;
  return ParseOptString(o, copy.data(), err);
}

TEST(ApiOptionString, ValuesAndTheirLimits) {
  struct Case {
    const char* text;
    int rc;
    int port;  // TCPPORT afterwards (default 1500 unless changed)
  };
  const Case kCases[] = {
      {"-TCPPORT=1501", 0, 1501},
      {"  -TCPPORT=32767  ", 0, 32767},
      {"-TCPPORT=1", 0, 1},
      {"-TCPPORT=0", RC_OPT_INVALID, -1},
      {"-TCPPORT=32768", RC_OPT_INVALID, -1},
      {"-TCPPORT=15x", RC_OPT_INVALID, -1},
      {"-TCPPORT=", RC_OPT_INVALID, -1},
      {"-TCPP=1502", 0, 1502},
      {"-tcpport=1503", 0, 1503},
      {"-TCP=1504", RC_OPT_INVALID, -1},  // shorter than the shortest abbreviation
      {"-FOO=1 -TCPPORT=1505", RC_OPT_INVALID, -1},
      {"-IGNOREFAIL -FOO=1 -TCPPORT=1506", 0, 1506},
      {"-TCPPORT=1507 -FOO=1", RC_OPT_INVALID, 1507},  // stops at the bad token
      {"", 0, -1},
      {"   ", 0, -1},
  };
  for (const Case& c : kCases) {
    auto o = apiOptions();
    // A negative port in the table means unchanged, so the value is taken before the parse. Tokens
    // take effect from left to right without rollback: "-FOO=1 -TCPPORT=1505" fails before the
    // port is reached, while "-TCPPORT=1507 -FOO=1" fails with 1507 already stored.
    const int before = o->opt.TCPPORT;
    EXPECT_EQ(parse(o.get(), c.text), c.rc) << c.text;
    EXPECT_EQ(o->opt.TCPPORT, c.port < 0 ? before : c.port) << c.text;
  }
}

TEST(ApiOptionString, PortAndNodeTogetherTheNodeThroughTheGeneralValidator) {
  auto o = apiOptions();
  ASSERT_EQ(parse(o.get(), "-TCPPORT=1500 -NODENAME=abc"), 0);
  EXPECT_EQ(o->opt.TCPPORT, 1500);
  EXPECT_EQ(strcasecmp(o->opt.NODENAME, "abc"), 0) << o->opt.NODENAME;
}

TEST(ApiOptionString, QuotedValuesAndFailingTokens) {
  auto o = apiOptions();
  EXPECT_EQ(parse(o.get(), "-FROMNODE='a b' -FROMOWNER=\"c d\""), 0);
  EXPECT_STREQ(o->ctl.fromNode, "a b");
  EXPECT_STREQ(o->ctl.fromOwner, "c d");

  optError* err = new_optError();
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(parse(o.get(), "-TCPPORT=1500 -FROMNODE='a b", err), RC_QUOTE_ERROR);
  EXPECT_STREQ(err->line, "-TCPPORT=1500 -FROMNODE='a b");
  // Here the keyword holds just the failing token, although the token before it sets the same
  // option with a good value.
  EXPECT_EQ(parse(o.get(), "-TCPPORT=1500 -TCPPORT=0", err), RC_OPT_INVALID);
  EXPECT_STREQ(err->keyword, "-TCPPORT=0");
  delete_optError(err);

  // 63 characters are the longest node name accepted; one more is refused.
  const std::string long64(64, 'n'), long63(63, 'n');
  EXPECT_EQ(parse(o.get(), ("-FROMNODE=" + long64).c_str()), RC_OPT_INVALID);
  EXPECT_EQ(parse(o.get(), ("-FROMNODE=" + long63).c_str()), 0);
  EXPECT_EQ(o->ctl.fromNode, long63);
}

TEST(ApiOptionString, YesNoOptions) {
  struct Case {
    const char* text;
    int rc;
  };
  // Yes and no pass in all lower or all upper case, but the mixed "Yes" is refused. Names may be
  // shortened down to a limit: "-ALLOWWILD" is too short where "-ALLOWWILDCARDCH" is enough.
  const Case kCases[] = {
      {"-FASTQ=yes", 0}, {"-FASTQUERYBACKUP=NO", 0}, {"-FASTQUERYBACKUP=Yes", RC_OPT_INVALID},
      {"-ALLOWWILDCARDCH=yes", 0}, {"-ALLOWWILD=yes", RC_OPT_INVALID},
      {"-E2AOBJNAME=no", 0}, {"-ENABLECLIENTENCRYPTKEY=maybe", RC_OPT_INVALID},
      {"-ENABLECLIENTE=yes", 0}, {"-ENABLELANFREE=", RC_OPT_INVALID},
  };
  for (const Case& c : kCases) {
    auto o = apiOptions();
    EXPECT_EQ(parse(o.get(), c.text), c.rc) << c.text;
  }
  auto o = apiOptions();
  ASSERT_EQ(parse(o.get(), "-FASTQ=no -ALLOWWILDCARDCH=yes -ENABLECLIENTE=yes"), 0);
  // No is stored as 2 and yes as 1, so a test for nonzero does not tell them apart.
  EXPECT_EQ(o->opt.FASTQUERYBACKUP, 2);
  EXPECT_EQ(o->opt.ALLOWWILDCARDCH, 1);
  EXPECT_EQ(o->opt.ENABLECLIENTENCRYPTKEY, 1);
}

TEST(ApiOptionString, FullTokenKeepsQuotedBlanks) {
  char text[] = "-A='x y'z -B";
  char* cursor = text;
  char out[32];
  // The token ends at the first blank outside quotes, so the z after the closing quote still
  // belongs to it: 9 characters and the terminator, too many for the 4 bytes of small.
  ASSERT_EQ(GetFullToken(&cursor, out, sizeof out), 0);
  EXPECT_STREQ(out, "-A='x y'z");
  char small[4];
  char* c2 = text;
  EXPECT_EQ(GetFullToken(&c2, small, sizeof small), RC_OPT_INVALID);
}

TEST(ApiQueryOptions, ClientOptionsWithoutASessionAndSessionOptionsOnAHandle) {
  apitest::Installation inst;
  kvrOptStruct o;
  // The fill makes sure that the values checked below were written by the call and were not there
  // by chance.
  memset(&o, 0x55, sizeof o);
  o.stVersion = 1;
  ASSERT_EQ(kvrQueryCliOptions(&o), 0);
  EXPECT_EQ(optionsP, nullptr);  // set up for the call only
  EXPECT_EQ(std::string(o.rvqiConfig), inst.dir().file("rvq.opt"));
  EXPECT_STREQ(o.serverAddress, "127.0.0.1");
  EXPECT_EQ(o.commMethod, 1);
  EXPECT_EQ(o.passwordAccess, 0u);
  rvqOptStruct c;
  ASSERT_EQ(rvqQueryCliOptions(&c), 0);
  EXPECT_STREQ(c.serverAddress, "127.0.0.1");

  ASSERT_EQ(kvrSetUp(0, nullptr), 0);
  S_DSANCHOR* a = nullptr;
  ASSERT_EQ(anCreateAnchor(&a), 0);
  EXPECT_EQ(kvrQueryCliOptions(&o), RC_API_BAD_CALL_SEQUENCE);  // a session lives
  // The anchor is built by hand and borrows the global options, so the state can be set directly:
  // the query is refused in AN_ST_TXN and answered in AN_ST_IDLE.
  a->data->options = optionsP;
  a->data->state = AN_ST_TXN;
  EXPECT_EQ(kvrQuerySessOptions(a->handle, &o), RC_API_BAD_CALL_SEQUENCE);
  a->data->state = AN_ST_IDLE;
  EXPECT_EQ(kvrQuerySessOptions(a->handle, &o), 0);
  EXPECT_STREQ(o.serverAddress, "127.0.0.1");
  // The borrowed options are detached before the anchor is deleted, as kvrCleanUp still has to run
  // after it.
  a->data->options = nullptr;
  EXPECT_EQ(anDeleteAnchor(a->handle), 0);
  EXPECT_EQ(kvrCleanUp(0), 0);
}

// An error of the option string names the string and no line, whatever
// options file was read before it.
TEST(ApiOptionErrors, TheOptionStringNamesNoLine) {
  apitest::Installation inst;
  inst.dir().write("rvq.opt", "* the caller's options\nTESTFLAGS LOCALVYR\nDOMAIN /home\n");
  apitest::InitBlock init("NODE", "secret1");
  init.options = "-NOSUCHOPTION=1";
  uint32_t h = 0;
  EXPECT_EQ(kvrInitEx(&h, init.block(), &init.out), RC_OPT_INVALID);
  // The handle is tested because a failed init may or may not have set one.
  if (h != 0) kvrTerminate(h);
  const std::string log = inst.errorLog();
  EXPECT_NE(log.find("QBS1044E"), std::string::npos) << log;
  EXPECT_NE(log.find("-NOSUCHOPTION=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("QBS1036E"), std::string::npos) << log;
  EXPECT_EQ(log.find("line"), std::string::npos) << log;
}

}  // namespace
