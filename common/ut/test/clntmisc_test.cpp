/*
 * Checks client helpers by calling them with fixed inputs and comparing return codes and output
 * buffers. The node type tests replace the session, exclude list, plug-in and snapshot answers
 * with a table of fake functions that read one global, env, and they also overwrite the
 * process-wide file subsystem information. Their fixture therefore saves that information first
 * and puts it back afterwards. Tests that need message texts start the message catalogue in their
 * own fixtures and stop it again. Work that would change the process for good, such as dropping
 * root or installing a signal handler, runs in a child whose exit code tells which check failed.
 */
#include "common/ut/clntmisc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/nls/codepage.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/nfdate.h"

namespace {

TEST(CheckSumBuff, RunsTheReflectedCrcWithoutComplementing) {
  char digits[] = "123456789";
  unsigned sum = 0;
  // The last argument seeds the running value and the result is handed back unfinished. A caller
  // who wants the usual CRC-32 must seed with all ones and complement the result itself.
  CheckSumBuff(digits, 9, &sum, 0xFFFFFFFFu);
  EXPECT_EQ(sum, 0x340BC6D9u);
  EXPECT_EQ(~sum, 0xCBF43926u);  // the common check value once complemented

  // The running value chains: two halves give the sum of the whole.
  unsigned first = 0, whole = 0, chained = 0;
  // Seeding the second call with the first result must equal one pass over the nine digits. This
  // holds because the function neither inverts at the start nor at the end; an inversion inside it
  // would break the chain at the seam.
  CheckSumBuff(digits, 4, &first, 0);
  CheckSumBuff(digits + 4, 5, &chained, first);
  CheckSumBuff(digits, 9, &whole, 0);
  EXPECT_EQ(chained, whole);

  // Starts at 1 so that the check proves the output is written even for a length of zero, where
  // the seed comes back unchanged.
  unsigned empty = 1;
  CheckSumBuff(digits, 0, &empty, 0x1234u);
  EXPECT_EQ(empty, 0x1234u);
  EXPECT_EQ(checksum_table[1], 0x77073096u);
  EXPECT_EQ(checksum_table[255], 0x2D02EF8Du);
}

TEST(SysObjType, BitsAndNodeTypesMapBothWays) {
  struct Case {
    unsigned bit;
    unsigned char node;
    unsigned back;  // the bit the node type maps back to
  };
  // The mapping is not symmetric. Bit 0x20 becomes node type 17 and returns as 0x20, but 0x800
  // becomes 41 and returns as 0, so a round trip through the node type can lose the bit.
  const Case kCases[] = {
      {0x20, 17, 0x20},       {0x40, 10, 0x40}, {0x200000, 36, 0x200000},
      {0x800, 41, 0},  // 41 maps back to no bit
      {0x1, 13, 0},    // unknown bit: node type 13, which has no bit
      {0x20000, 34, 0x20000},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MapSysObjTypeToNode(c.bit), c.node) << std::hex << c.bit;
    EXPECT_EQ(MapNodeToSysObjType(c.node), c.back) << int(c.node);
  }
}

// Decoding works as an iterator: a call moves one bit out of mask into bit and returns 1, until it
// returns 0. Here 0x10040 yields 0x10000 and leaves 0x40, then yields 0x40 and leaves 0.
TEST(SysObjType, DecodeTakesTheHighestRankedBitFirst) {
  unsigned mask = 0x10040, bit = 0;
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x10000u);
  EXPECT_EQ(mask, 0x40u);
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x40u);
  EXPECT_EQ(mask, 0u);
  EXPECT_EQ(clmDecodeSystemObjectName(mask, bit), 0);

  // The bit of node type 41 and unknown bits are never decoded; they stay.
  mask = 0x800 | 0x1 | 0x8000;
  // From 0x8801 the call takes 0x8000 and leaves 0x801. A loop over this function must stop on the
  // return value, because waiting for mask to reach 0 would never end here.
  ASSERT_EQ(clmDecodeSystemObjectName(mask, bit), 1);
  EXPECT_EQ(bit, 0x8000u);
  EXPECT_EQ(clmDecodeSystemObjectName(mask, bit), 0);
  EXPECT_EQ(mask, 0x801u);
}

class SysObjNameTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but googletest still runs TearDown.
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }
};

TEST_F(SysObjNameTest, NamesComeFromTheCatalogue) {
  char a[64], b[64], unknown[64];
  EXPECT_EQ(clmGetSystemObjectName(a, 0x20, sizeof a), 1);
  EXPECT_EQ(clmGetSystemObjectName(b, 0x20000, sizeof b), 1);
  EXPECT_STREQ(a, b);  // both bits share message 13008
  EXPECT_NE(a[0], '\0');
  // A return of 0 means the bit has no name, yet the buffer still receives a readable text, so
  // callers can print it either way.
  EXPECT_EQ(clmGetSystemObjectName(unknown, 0x4, sizeof unknown), 0);
  EXPECT_NE(std::string(unknown).find("not known"), std::string::npos) << unknown;

  char small[5];
  // Filled with x beforehand, so a length of 4 can come only from a terminator that the function
  // wrote into the fifth byte.
  memset(small, 'x', sizeof small);
  EXPECT_EQ(clmGetSystemObjectName(small, 0x4, sizeof small), 0);
  EXPECT_EQ(strlen(small), 4u);  // cut to the buffer, terminated
}

TEST(ClntMisc, WildcardsAndEncryptionPasswords) {
  struct Case {
    const char* in;
    int wild;
    int pwd;
  };
  // The bytes 0x18 and 0x19 count as wildcards just like * and ?. The literal holding 0x18 is
  // split in two because a hex escape takes in as many hex digits as follow, and the b would
  // become part of it. An empty text is neither a wildcard nor a valid password.
  const Case kCases[] = {
      {"plain", 0, 1},
      {"a*b", 1, 0},
      {"a?b", 1, 0},
      {"a\x18"
       "b",
       1, 0},
      {"a\x19", 1, 0},
      {"", 0, 0},
      {"with blank", 0, 0},
      {"Az09_.-+&", 0, 1},
      {"semi;", 0, 0},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(clmAnyWildCards(c.in), c.wild) << c.in;
    EXPECT_EQ(isValidEncryptPwd(c.in), c.pwd) << c.in;
  }
  EXPECT_EQ(clmAnyWildCards(nullptr), 0);
  // The cast picks the narrow overload; a bare nullptr would fit the wide one equally well and not
  // compile.
  EXPECT_EQ(isValidEncryptPwd(static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(isValidEncryptPwd(L"Key+1"), 1);
  EXPECT_EQ(isValidEncryptPwd(L"Key 1"), 0);
  EXPECT_EQ(isValidEncryptPwd(L""), 0);
}

}  // namespace

// ---- Archive description and signals ----

namespace {

class ArchDescTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(logtest::startMessages(), 0); }
  void TearDown() override { logtest::stopMessages(); }
};

nfDate fixedDate() {
  // Value initialisation zeroes the fields not set below, so no stray value reaches dateConvert.
  // The year counts from 1900 and the month from 0, so 2 is March and the result is 7 March 2026,
  // 23:59. So late an hour would expose a shift forward, as the day would turn to the 8th.
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 7;
  tm.tm_hour = 23;
  tm.tm_min = 59;
  nfDate d;
  dateConvert(&tm, &d);
  return d;
}

TEST_F(ArchDescTest, DateGoesIntoTheMessage) {
  const nfDate d = fixedDate();
  char out[CLM_ARCH_DESC_SIZE];
  clmFormatArchDescription(&d, out);
  EXPECT_STREQ(out, "Archive Date: 03/07/2026");

  // Eight bytes hold the seven letters of "Archive" and the terminator.
  char small[8];
  clmFormatArchDescription(&d, small, sizeof small);
  EXPECT_STREQ(small, "Archive");  // cut to the buffer, terminated

  GenDefaultArchDescription(out);
  // The date chosen by the default description is not under the test's control, so just the
  // leading text is compared; rfind with position 0 is a test for a prefix.
  EXPECT_EQ(std::string(out).rfind("Archive Date: ", 0), 0u) << out;
}

TEST(ArchDesc, DateAloneWithoutTheMessage) {
  // This test has no fixture, so it makes sure itself that the catalogue is down. The formatter
  // must then fall back to the bare date instead of failing.
  logtest::stopMessages();
  // The expected text depends on the date format, so the format is set here rather than taken from
  // the environment.
  setDateFmt(1);
  const nfDate d = fixedDate();
  char out[CLM_ARCH_DESC_SIZE];
  memset(out, 'x', sizeof out);
  clmFormatArchDescription(&d, out);
  EXPECT_STREQ(out, "03/07/2026");
}

void noteSignal(int) {}

TEST(InstallSigHandler, EmptyMaskAndNoStopReports) {
  // Run in a child so that the new SIGCHLD handler does not stay behind in the test process, where
  // it could disturb later tests that wait for children.
  int rc = testsupport::inChild([] {
    if (install_sig_handler(SIGCHLD, noteSignal, 1) != 0) return 2;
    struct sigaction sa;
    // With a null new action, sigaction just reports the present one.
    if (sigaction(SIGCHLD, nullptr, &sa) != 0) return 3;
    if (sa.sa_handler != noteSignal) return 4;
    // With this flag the parent hears of children that end, not of those that are stopped.
    if (!(sa.sa_flags & SA_NOCLDSTOP)) return 5;
    sigset_t empty;
    sigemptyset(&empty);
    // sigismember gives -1 for numbers that are not valid signals, so the comparison is with 1 and
    // not with nonzero.
    for (int s = 1; s < NSIG; ++s)
      if (sigismember(&sa.sa_mask, s) == 1) return 6;
    // Signal 0 cannot have a handler, and the error must reach the caller as -1.
    if (install_sig_handler(0, noteSignal, 0) != -1) return 7;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// ---- Whether an object type may be handled here ----

// What the fake session, include/exclude list, plug-in table and snapshot
// facility answer.
struct Env {
  // Bit n stands for server function n. All ones means a server that can do everything, and cases
  // clear single bits from it.
  uint32_t funcMap = 0xFFFFFFFFu;
  int proxy = 0;
  unsigned excludedBits = 0;
  std::string excludedWriter;
  bool haveSupport = true;
  unsigned char imageSupport = 0;
  int snapSupported = 1;
  int snapAvailable = 1;
  int queryRc = 0;
  // The provider the fake query reports; 0 stands for none.
  char provider = 2;
  // Records which session the capability question was asked of, so a test can tell that the
  // caller's session was passed through.
  Sess_o* seenSession = nullptr;
};
// Global because the seam holds plain function pointers. The lambdas below can convert to those
// only without captures, so they need to find their answers here.
Env env;
// Just a recognisable address. The fakes store it or ignore it and never dereference it.
Sess_o* const kSess = reinterpret_cast<Sess_o*>(0x5e55);

const clmSeam_t kFakeSeam = {
    .sessTestFuncMap = [](Sess_o* s, unsigned bit) -> int {
      env.seenSession = s;
      // The range test comes first because shifting a 32-bit value by 32 or more is undefined.
      // With funcMap 0x400, bit 10 answers 1 and bit 11 answers 0.
      return bit < 32 && (env.funcMap >> bit & 1u) ? 1 : 0;
    },
    .sessGetBool = [](Sess_o*, unsigned char id) -> int {
      return id == CLM_SESS_PROXY_ACTIVE ? env.proxy : 0;
    },
    .checkSysObjExclude = [](Sess_o*, unsigned bit) -> int {
      // The sense is inverted: 0 means excluded and 1 means the object may be handled. The writer
      // check below answers the same way.
      return env.excludedBits & bit ? 0 : 1;
    },
    .checkSysWriterExclude = [](Sess_o*, const char* w) -> int {
      return env.excludedWriter == w ? 0 : 1;
    },
    .getSupportArray = [](unsigned char* a) -> int {
      // On failure the array is left unwritten, so the code under test has to heed the return
      // value before reading it.
      if (!env.haveSupport) return 0;
      memset(a, 0, CLM_PI_SUPPORT_LEN);
      a[CLM_PI_SUPPORT_IMAGE] = env.imageSupport;
      return 1;
    },
    .supportsSnapshot = [] { return env.snapSupported; },
    .snapshotAvailable = [] { return env.snapAvailable; },
    .querySnapshotProvider = [](int feature, char, char* available) -> int {
      // No case expects -7, so asking for the wrong feature shows up as a failed comparison.
      if (feature != CLM_SNAP_FEATURE_IMAGE) return -7;
      // The provider is stored only on success, so the output carries no meaning after a failed
      // query.
      if (env.queryRc == 0) *available = env.provider;
      return env.queryRc;
    },
};

// Every system-object support index is supported, unless cleared.
class NodeTypeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before reset(), which overwrites the support bits and cluster flags; a later copy
    // would restore the altered state.
    saved = *getFileSubsystemInfoHandle();
    fsubSetSysObjAvailFunc([](uint8_t) { return 1; });
    reset();
  }
  // Everything supported and allowed, before a case changes one thing.
  static void reset() {
    env = Env();
    // Installed again on each reset because some cases take the seam away.
    clmSetSeam(&kFakeSeam);
    fileSybsystemInfo_t* f = getFileSubsystemInfoHandle();
    memset(f->sysObjTypes, 0xFF, sizeof f->sysObjTypes);
    f->clusterNode = f->clusterAvailable = 0;
  }
  void TearDown() override {
    clmSetSeam(nullptr);
    fsubSetSysObjAvailFunc(nullptr);
    *getFileSubsystemInfoHandle() = saved;
  }
  static void unsupport(unsigned index) {
    // Support bits are numbered from the high end of a byte. Index 3 falls in byte 0 with mask 1
    // << 4, so 0xFF becomes 0xEF; index 11 would clear the same bit in byte 1.
    getFileSubsystemInfoHandle()->sysObjTypes[index / 8] &= ~(1u << (7 - index % 8));
  }
  static void cluster(int on) {
    fileSybsystemInfo_t* f = getFileSubsystemInfoHandle();
    // Both flags move together here; the writer name test further down clears one of them alone.
    f->clusterNode = f->clusterAvailable = on;
  }
  fileSybsystemInfo_t saved;
};

struct NodeCase {
  unsigned char node;
  int func;
  int want;
};

TEST_F(NodeTypeTest, TypeAndFunctionDecide) {
  // The pairs sit close to the borders of the rules. Function 36 is fine for types 10 and 35 but
  // not for 13, 19 or 36, and function 31 is fine for 41 but not for 39. Types 0, 37 and 255 are
  // refused even with function 0, so an unknown type must not fall through to success.
  const NodeCase kCases[] = {
      {5, 0, 0},
      {1, 13, 0},
      {8, 3, 0},
      {18, 30, 0},
      {10, 3, RC_TYPE_NOT_SUPPORTED_HERE},
      {10, 0, 0},
      {10, 36, 0},
      {13, 36, RC_TYPE_NOT_SUPPORTED_HERE},
      {36, 36, RC_TYPE_NOT_SUPPORTED_HERE},
      {35, 36, 0},
      {41, 31, 0},  // 41 alone of the system objects allows function 31
      {41, 32, RC_TYPE_NOT_SUPPORTED_HERE},
      {39, 31, RC_TYPE_NOT_SUPPORTED_HERE},
      {12, 41, RC_TYPE_NOT_SUPPORTED_HERE},
      {19, 36, RC_TYPE_NOT_SUPPORTED_HERE},
      {21, 5, 0},
      {20, 13, RC_TYPE_NOT_SUPPORTED_HERE},
      {20, 31, 0},
      {0, 0, RC_TYPE_NOT_SUPPORTED_HERE},
      {37, 0, RC_TYPE_NOT_SUPPORTED_HERE},
      {255, 0, RC_TYPE_NOT_SUPPORTED_HERE},
  };
  for (const NodeCase& c : kCases)
    EXPECT_EQ(clmCheckNodeType(c.node, c.func, kSess), c.want) << int(c.node) << "/" << c.func;
  // Asks with a bit instead of a node type. Bit 0x40 is node type 10 in the mapping test above,
  // which is allowed in this setting.
  EXPECT_EQ(clmCheckSysObjectType(0x40, kSess), 0);
  EXPECT_EQ(clmCheckSysObjectType(0x8000, kSess), 0);
}

TEST_F(NodeTypeTest, SupportClusterCapabilityProxyAndExclusion) {
  struct Case {
    const char* what;
    void (*arrange)();
    NodeCase check;
  };
  // The cases come in pairs, one that trips a rule and a neighbour that must not. Clearing index 3
  // refuses type 10, while clearing index 4 leaves it alone. Note the differing codes: type 11
  // without bit 15 reports a missing server capability, but type 20 without bit 10 reports an
  // unsupported type. Without a seam, capabilities count as missing, while plain files of type 5
  // still pass.
  const Case kCases[] = {
      {"index unsupported", [] { unsupport(3); }, {10, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"other index unsupported", [] { unsupport(4); }, {10, 0, 0}},
      {"no system-object capability",
       [] { env.funcMap &= ~(1u << 15); },
       {11, 0, RC_SERVER_NO_CAPABILITY}},
      {"type 10 needs no capability", [] { env.funcMap = 0; }, {10, 0, 0}},
      {"no newer capability", [] { env.funcMap &= ~(1u << 29); }, {39, 0, RC_SERVER_NO_CAPABILITY}},
      {"type 20 without version bit",
       [] { env.funcMap &= ~(1u << 10); },
       {20, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"cluster refuses 13", [] { cluster(1); }, {13, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"cluster refuses 41", [] { cluster(1); }, {41, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"cluster keeps 10", [] { cluster(1); }, {10, 0, 0}},
      {"proxy refuses system objects", [] { env.proxy = 1; }, {10, 0, RC_NOT_IN_PROXY}},
      {"proxy refuses 41", [] { env.proxy = 1; }, {41, 0, RC_NOT_IN_PROXY}},
      {"proxy keeps files", [] { env.proxy = 1; }, {5, 0, 0}},
      {"proxy keeps groups", [] { env.proxy = 1; }, {12, 0, 0}},
      {"excluded bit", [] { env.excludedBits = 0x100; }, {11, 0, RC_SKIP_OBJECT}},
      {"other bit excluded", [] { env.excludedBits = 0x200; }, {11, 0, 0}},
      {"type 10 is not excludable", [] { env.excludedBits = 0x40; }, {10, 0, 0}},
      {"no seam: no capability", [] { clmSetSeam(nullptr); }, {11, 0, RC_SERVER_NO_CAPABILITY}},
      {"no seam: files", [] { clmSetSeam(nullptr); }, {5, 0, 0}},
      {"no seam: type 20", [] { clmSetSeam(nullptr); }, {20, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"no seam: image", [] { clmSetSeam(nullptr); }, {16, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
  };
  for (const Case& c : kCases) {
    // Comes before arrange so that a cleared bit or a missing seam from the case before cannot
    // decide this one.
    reset();
    c.arrange();
    EXPECT_EQ(clmCheckNodeType(c.check.node, c.check.func, kSess), c.check.want) << c.what;
  }
  reset();
  env.funcMap = 0;
  EXPECT_EQ(clmCheckNodeType(11, 0, kSess), RC_SERVER_NO_CAPABILITY);
  // The reset above set seenSession to null, so a match must stem from the call just made.
  EXPECT_EQ(env.seenSession, kSess);  // the caller's session is the one asked
}

TEST_F(NodeTypeTest, ImagesNeedThePluginSupportAndTheServer) {
  // The superuser check in the code under test would refuse these cases before the rule of
  // interest is reached.
  if (geteuid() != 0) GTEST_SKIP() << "images need the superuser";
  struct Case {
    const char* what;
    void (*arrange)();
    NodeCase check;
  };
  // Passing needs an image function, a support array and a plug-in entry other than
  // CLM_PI_SUPPORT_NONE. Function 21 also asks for a snapshot provider, and the fake's provider 2
  // is not the one it wants, hence RC_SNAP_NO_PROVIDER.
  const Case kCases[] = {
      {"supported", [] {}, {16, 0, 0}},
      {"raw image", [] {}, {9, 41, 0}},
      {"function not an image one", [] {}, {16, 3, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"no support array", [] { env.haveSupport = false; }, {22, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"no image plug-in",
       [] { env.imageSupport = CLM_PI_SUPPORT_NONE; },
       {23, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"plug-in, server bit 23",
       [] {
         env.imageSupport = 1;
         // Sets bit 23 and nothing else, which shows that this one bit is enough for type 16 with
         // the plug-in.
         env.funcMap = 1u << 23;
       },
       {16, 0, 0}},
      {"plug-in, server without bit 23",
       [] {
         env.imageSupport = 1;
         // Bit 10 satisfies type 20 in the test above but must not stand in for bit 23 here.
         env.funcMap = 1u << 10;
       },
       {16, 0, RC_TYPE_NOT_SUPPORTED_HERE}},
      {"snapshot: another provider", [] {}, {16, 21, RC_SNAP_NO_PROVIDER}},
      {"snapshot: none", [] { env.provider = 0; }, {16, 21, RC_SNAP_NO_PROVIDER}},
      {"snapshot: not supported",
       [] { env.snapSupported = 0; },
       {16, 21, RC_TYPE_NOT_SUPPORTED_HERE}},
  };
  for (const Case& c : kCases) {
    reset();
    c.arrange();
    EXPECT_EQ(clmCheckNodeType(c.check.node, c.check.func, kSess), c.check.want) << c.what;
  }
  // The last case left snapshot support switched off. It has to be back on so that the refusals in
  // the child can come only from the user id.
  reset();
  // Neither images nor snapshots for an ordinary user.
  int rc = testsupport::inChild([] {
    // Root gives up its real, effective and saved ids at once and cannot take them back, which is
    // why this happens in a child.
    if (setuid(65534) != 0) return 2;
    if (clmCheckNodeType(16, 0, kSess) != RC_TYPE_NOT_SUPPORTED_HERE) return 3;
    if (clmCheckSnapImageAvailable(kSess, 2) != RC_SNAP_NOT_SUPERUSER) return 4;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

TEST_F(NodeTypeTest, SnapshotProviderForImages) {
  if (geteuid() != 0) GTEST_SKIP() << "snapshots need the superuser";
  struct Case {
    const char* what;
    void (*arrange)();
    char requested;
    int want;
  };
  // A request for 0 with provider 0 is still refused: none available is not a match for none
  // requested. A failing query passes its own code on unchanged. A server without bit 23 gives
  // RC_SERVER_NO_CAPABILITY here, whereas the image check above turns the same lack into an
  // unsupported type.
  const Case kCases[] = {
      {"requested provider", [] {}, 2, 0},
      {"another provider", [] {}, 3, RC_SNAP_NO_PROVIDER},
      {"no provider", [] { env.provider = 0; }, 0, RC_SNAP_NO_PROVIDER},
      {"query fails", [] { env.queryRc = RC_NOT_SUPPORTED; }, 2, RC_NOT_SUPPORTED},
      {"server without bit 23", [] { env.funcMap = ~(1u << 23); }, 2, RC_SERVER_NO_CAPABILITY},
      {"no facility", [] { env.snapAvailable = 0; }, 2, RC_SNAP_NO_FACILITY},
      {"no snapshot support", [] { env.snapSupported = 0; }, 2, RC_NOT_SUPPORTED},
      {"the platform's answer", [] { clmSetSeam(nullptr); }, 2, RC_NOT_SUPPORTED},
  };
  for (const Case& c : kCases) {
    reset();
    c.arrange();
    EXPECT_EQ(clmCheckSnapImageAvailable(kSess, c.requested), c.want) << c.what;
  }
}

TEST_F(NodeTypeTest, SystemWriterExclusion) {
  env.excludedWriter = "NTDS";
  // An excluded writer gets the same code as an excluded object type, so callers can treat both as
  // something to skip and not as an error.
  EXPECT_EQ(clmCheckValidSystemWriter("NTDS", kSess), RC_SKIP_OBJECT);
  EXPECT_EQ(clmCheckValidSystemWriter("WMI Writer", kSess), 0);
  clmSetSeam(nullptr);
  EXPECT_EQ(clmCheckValidSystemWriter("NTDS", kSess), 0);  // no list excludes nothing
}

TEST(NodeTypeNoSeam, PlatformAnswersRefuseSystemObjects) {
  // The platform supports no system object: every such type is refused.
  EXPECT_EQ(clmIsSupported(3), 0);
  // The session is null here. Refusal of type 10 and acceptance of type 5 must both be reached
  // without one.
  EXPECT_EQ(clmCheckNodeType(10, 0, nullptr), RC_TYPE_NOT_SUPPORTED_HERE);
  EXPECT_EQ(clmCheckSysObjectType(0x40, nullptr), RC_TYPE_NOT_SUPPORTED_HERE);
  EXPECT_EQ(clmCheckNodeType(5, 0, nullptr), 0);
}

// ---- System writer tables ----

TEST(WriterTables, LookUpsIgnoreCase) {
  char syn[CLM_WRITER_SYNONYM_SIZE], name[CLM_WRITER_NAME_SIZE];
  struct SynCase {
    int (*fn)(char*, const char*);
    const char* in;
    int found;
    const char* want;
  };
  const SynCase kSyn[] = {
      {clmLookupSystemStateSynonym, "registry WRITER", 1, "REGISTRY"},
      {clmLookupSystemStateSynonym, "ASR Writer", 1, "ASR"},
      {clmLookupSystemStateSynonym, "WMI Writer", 0, ""},  // a service, not state
      {clmLookupSystemServiceSynonym, "wmi writer", 1, "WMI"},
      {clmLookupSystemServiceSynonym, "Registry Writer", 0, ""},
      {clmLookupSystemServiceWriterName, "bits", 1, "BITS Writer"},
      {clmLookupSystemServiceWriterName, "clusterdb", 1, "Cluster Service Writer"},
      {clmLookupSystemServiceWriterName, "NTDS", 0, ""},
      {clmLookupSystemServiceSynonym, "", 0, ""},  // the empty end entry is no match
  };
  for (const SynCase& c : kSyn) {
    // Names and synonyms have separate size constants, so each function gets the buffer made for
    // its kind of result.
    char* out = c.fn == clmLookupSystemServiceWriterName ? name : syn;
    // Emptied each time so that the result of the previous case cannot pass for this one.
    strcpy(out, "");
    EXPECT_EQ(c.fn(out, c.in), c.found) << c.in;
    EXPECT_STREQ(out, c.want) << c.in;
  }

  struct IdCase {
    int (*fn)(char*, unsigned);
    unsigned msg;
    int found;
    const char* want;
  };
  // The state and service tables are separate. Id 13014 is found among the services but not the
  // states, 24951 belongs to a state and not to a service, and 0 must not match an end entry.
  const IdCase kIds[] = {
      {clmLookupSystemStateNlsId, 15061, 1, "REGISTRY"},
      {clmLookupSystemStateNlsId, 13043, 1, "ASR"},
      {clmLookupSystemStateNlsId, 13014, 0, ""},
      {clmLookupSystemStateNlsId, 0, 0, ""},
      {clmLookupSystemServiceNlsId, 13014, 1, "WMI"},
      {clmLookupSystemServiceNlsId, 13045, 1, "BITS"},
      {clmLookupSystemServiceNlsId, 24951, 0, ""},
  };
  for (const IdCase& c : kIds) {
    strcpy(syn, "");
    EXPECT_EQ(c.fn(syn, c.msg), c.found) << c.msg;
    EXPECT_STREQ(syn, c.want) << c.msg;
  }

  unsigned msg = 0;
  EXPECT_EQ(clmGetSystemStateNlsId(&msg, "sysfiles"), 1);
  EXPECT_EQ(msg, 24951u);
  EXPECT_EQ(clmGetSystemServiceNlsId(&msg, "Eventlog"), 1);
  EXPECT_EQ(msg, 15062u);
  // A marker value: after two failed look-ups it must still be 7, so callers may keep a default in
  // the variable.
  msg = 7;
  EXPECT_EQ(clmGetSystemStateNlsId(&msg, "EVENTLOG"), 0);
  EXPECT_EQ(clmGetSystemServiceNlsId(&msg, "ASR"), 0);
  EXPECT_EQ(msg, 7u);
}

TEST(WriterTables, WriterSynonymAndName) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The last case shows the fallback: an unknown writer yields its own name, not null.
  for (Case c :
       {Case{"event log WRITER", "EVENTLOG"}, Case{"DFS Replication service writer", "DFSR"},
        Case{"Cluster Database", "CLUSTERDB"}, Case{"Some Writer", "Some Writer"}}) {
    char* syn = clmLookupVssWriterSynonym(c.in);
    ASSERT_NE(syn, nullptr) << c.in;
    EXPECT_STREQ(syn, c.want) << c.in;
    // The result belongs to the caller, also when it merely repeats the input, and is released
    // with dsFree.
    dsFree(syn);
  }

  char name[CLM_WRITER_NAME_SIZE];
  EXPECT_EQ(clmLookupVssWriterName(name, "sysvol"), 1);
  EXPECT_STREQ(name, "FRS Writer");
  // A return of 0 still fills the buffer, with the synonym itself, so callers always have a name
  // to show.
  EXPECT_EQ(clmLookupVssWriterName(name, "nosuch"), 0);
  EXPECT_STREQ(name, "nosuch");

  // The two cluster writers share a synonym: the cluster state picks one.
  fileSybsystemInfo_t* f = getFileSubsystemInfoHandle();
  // The information is shared by the whole process and this test has no fixture to restore it. The
  // checks up to the restore use EXPECT, since an ASSERT would return early and leave the cluster
  // flags changed.
  const fileSybsystemInfo_t saved = *f;
  f->clusterNode = f->clusterAvailable = 1;
  EXPECT_EQ(clmLookupVssWriterName(name, "ClusterDB"), 1);
  EXPECT_STREQ(name, "Cluster Database");
  // Clearing clusterNode alone, with clusterAvailable still set, is enough to switch to the other
  // writer.
  f->clusterNode = 0;
  EXPECT_EQ(clmLookupVssWriterName(name, "clusterdb"), 1);
  EXPECT_STREQ(name, "Cluster Service Writer");
  *f = saved;

  // A synonym longer than a name is cut to the name's room.
  std::string longSyn(2 * CLM_WRITER_NAME_SIZE, 'a');
  memset(name, 'x', sizeof name);
  EXPECT_EQ(clmLookupVssWriterName(name, longSyn.c_str()), 0);
  // One byte less than the buffer, which leaves room for the terminator.
  EXPECT_EQ(strlen(name), CLM_WRITER_NAME_SIZE - 1);
}

}  // namespace
