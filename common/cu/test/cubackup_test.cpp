/*
 * Checks the backup, group and rename calls by the bytes they hand to the session, and by the
 * cases where they must send none. A test sets the server's capabilities with setFuncMap, makes a
 * call on the fixture's session and file spec, then takes the sent verb from clientSent and reads
 * it at fixed offsets or at offsets looked up by field name. Variable texts are reached through
 * descriptors, pairs of offset and length counted from the end of the verb's fixed part. The
 * session, the policy and the file spec are set up anew for each fixture test, while TEST_NORMVERB
 * is global and has to be put back.
 */
#include "common/cu/cubackup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cuverb.h"
#include "common/cu/test/cusessfixture.h"
#include "common/filem/fmname.h"
#include "common/pol/policy.h"
#include "common/testsupport/fakepolicy.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/tracecapture.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"
#include "common/ut/testflags.h"
#include "common/ut/trobject.h"
#include "common/ut/verbcodes.h"

namespace {

using cutest::Bytes;

std::string text(const Bytes& v, size_t off, size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()) + off, n);
}

// A verb whose byte 2 is 8 has the long header, with its code in the four bytes at offset 4. In
// the short header byte 2 is the code itself.
unsigned codeOf(const Bytes& v) { return v[2] == 8 ? GetFour(v.data() + 4) : v[2]; }

// Offset and length of a descriptor, and its content.
unsigned descOff(const Bytes& v, unsigned at) { return GetTwo(v.data() + at); }
unsigned descLen(const Bytes& v, unsigned at) { return GetTwo(v.data() + at + 2); }
// Reads a text through the descriptor at `at`: two bytes of offset, then two of length. The offset
// counts from varOff, so field(v, 43, 9) takes the offset from byte 9, the length from byte 11 and
// the text from byte 43 plus that offset.
std::string field(const Bytes& v, unsigned varOff, unsigned at) {
  EXPECT_LE(varOff + descOff(v, at) + descLen(v, at), v.size());
  return text(v, varOff + descOff(v, at), descLen(v, at));
}

class BackupVerbTest : public cutest::CuSessionTest {
 protected:
  void SetUp() override {
    CuSessionTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only, so without this check the
    // lines below would go on with a session that may not exist.
    if (HasFatalFailure()) return;
    setFuncMap({});
    sess->sessSetPolicy(sess, &policy.pol);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
    sess->sessSetString(sess, SESS_PLATFORM, const_cast<char*>("Linux"));
    sess->sessSetString(sess, SESS_SERVER_NAME, const_cast<char*>("SRV1"));
    // The three parts are file space, path and file name. The last two begin with a delimiter,
    // which the verbs carry at the end of the path instead.
    spec = fmNewFileSpec("/home", "/home/user", "/f.txt");
    ASSERT_NE(spec, nullptr);
    spec->fsID = 7;
    spec->bIsFSCaseSensitive = 1;
  }
  // Must cope with a SetUp that stopped halfway, hence the null checks. The policy belongs to this
  // fixture, so the session lets go of it before the base class takes the session down.
  void TearDown() override {
    if (spec != nullptr) fmDeleteFileSpec(spec);
    if (sess != nullptr) sess->sessSetPolicy(sess, nullptr);
    // The flag outlives the fixture, and one left set would change the verb form in later tests.
    TEST_NORMVERB.set = 0;
    CuSessionTest::TearDown();
  }
  // Fixes the arguments that the tests don't vary. The size 0x100000002 needs more than 32 bits,
  // so both of its halves are non-zero on the wire.
  int insertEnh(const unsigned char* token, const unsigned char* hdr, uint16_t hdrLen) {
    return cuBackInsEnh(sess, spec, 1, 5, 6, "root", kInfo, sizeof kInfo, 0x100000002ull, 2, token,
                        nullptr, 0, hdr, hdrLen);
  }

  static constexpr unsigned char kInfo[3] = {7, 9, 22};
  testsupport::FakePolicy policy;
  fileSpec_t* spec = nullptr;
};

// ---- Insert forms ----

TEST_F(BackupVerbTest, EnhancedInsertFormByCapabilities) {
  struct Case {
    std::initializer_list<unsigned> caps;
    bool noNormFlag;
    unsigned want;
  };
  // Capability 29 picks the normalised form and 15 the enhanced one, each on its own. The test
  // flag cancels 29 alone: {15, 29} then behaves like {15}, and {29} like no capability.
  const Case kCases[] = {
      {{}, false, VB_BackIns},
      {{29}, false, VB_BackInsNorm},
      {{15}, false, VB_BackInsEnhanced},
      {{15, 29}, false, VB_BackInsNormEnhanced},
      {{15, 29}, true, VB_BackInsEnhanced},
      {{29}, true, VB_BackIns},
  };
  for (const Case& c : kCases) {
    setFuncMap(c.caps);
    TEST_NORMVERB.set = c.noNormFlag;
    // No token, group data or header is passed, so the form chosen can depend only on the
    // capabilities and the flag.
    ASSERT_EQ(insertEnh(nullptr, nullptr, 0), 0);
    Bytes v = clientSent();
    // Has to be fatal, because codeOf indexes into the verb.
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(codeOf(v), c.want) << c.caps.size() << " " << c.noNormFlag;
  }
}

TEST_F(BackupVerbTest, PlainAndNormalisedInsertFields) {
  ASSERT_EQ(cuBackIns(sess, spec, 2, 5, 6, "root", kInfo, sizeof kInfo, 0x100000002ull, 2), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackIns);
  EXPECT_EQ(GetFour(v.data() + 4), 7u);
  EXPECT_EQ(v[8], 2);
  EXPECT_EQ(field(v, 43, 9), "/home/user/");
  EXPECT_EQ(field(v, 43, 13), "f.txt");
  // The two numbers swap places on the wire: the argument 6 comes first, at 17, and the argument 5
  // after it, at 21.
  EXPECT_EQ(GetFour(v.data() + 17), 6u);
  EXPECT_EQ(GetFour(v.data() + 21), 5u);
  EXPECT_EQ(field(v, 43, 25), "root");
  // The escapes are octal, so \11 is 9 and \26 is 22, the bytes of kInfo.
  EXPECT_EQ(field(v, 43, 29), std::string("\7\11\26", 3));
  // The size travels as two four-byte halves, high half first: 0x100000002 gives 1 and 2.
  EXPECT_EQ(GetFour(v.data() + 33), 1u);
  EXPECT_EQ(GetFour(v.data() + 37), 2u);
  EXPECT_EQ(v[41], 0);  // spaceWait
  EXPECT_EQ(v[42], 2);

  setFuncMap({29});
  // This name takes the place of /home as the file-space name in the normalised verb, as the
  // descriptor at 17 shows below.
  fmSetFsServerCorr(spec, "/srvname");
  ASSERT_EQ(cuBackIns(sess, spec, 1, 5, 6, nullptr, kInfo, sizeof kInfo, 9, 1), 0);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackInsNorm);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(field(v, 66, 5), "NODE1");
  EXPECT_EQ(field(v, 66, 9), "Linux");
  EXPECT_EQ(field(v, 66, 13), "DOM");
  EXPECT_EQ(field(v, 66, 17), "/srvname");
  EXPECT_EQ(field(v, 66, 22), "/home/user/");
  // The argument 5, a plain number in the first verb, is sent here as the names BCG5 and MC5.
  EXPECT_EQ(field(v, 66, 30), "BCG5");
  EXPECT_EQ(field(v, 66, 34), "MC5");
  // A null owner becomes an empty descriptor; the call still succeeds.
  EXPECT_EQ(descLen(v, 38), 0u);                    // no owner
  EXPECT_EQ(text(v, 54, 8), std::string(8, '\0'));  // backupDate, spaceWait
  EXPECT_EQ(v[62], 1);
  EXPECT_EQ(text(v, 63, 3), std::string(3, '\0'));
}

// SetUp left the server without capabilities, so the token and header have nowhere to go. They are
// dropped without an error, and the verb has to match the plain insert byte for byte.
TEST_F(BackupVerbTest, EnhancedInsertWithoutGroupingIsThePlainInsert) {
  ASSERT_EQ(cuBackIns(sess, spec, 1, 5, 6, "root", kInfo, sizeof kInfo, 0x100000002ull, 2), 0);
  // Kept as a copy, since the next insert replaces what clientSent returns.
  const Bytes plain = clientSent();
  unsigned char token[CU_RECOG_TOKEN_LEN] = {1};
  const unsigned char hdr[2] = {0xAB, 0xCD};
  ASSERT_EQ(insertEnh(token, hdr, 2), 0);
  EXPECT_EQ(clientSent(), plain);
}

TEST_F(BackupVerbTest, RecognitionTokenAndClientHeader) {
  setFuncMap({15});
  // A token of zeros counts as no token: the call succeeds and the descriptor keeps offset 0 and
  // length 0.
  unsigned char token[CU_RECOG_TOKEN_LEN] = {};
  ASSERT_EQ(insertEnh(token, nullptr, 0), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackInsEnhanced);
  EXPECT_EQ(descOff(v, 43), 0u);
  EXPECT_EQ(descLen(v, 43), 0u);
  EXPECT_EQ(v[47], 0);  // sendClientHdr

  // One non-zero byte, the last of the 32, is enough to have the whole token sent.
  token[31] = 0x5A;
  const unsigned char hdr[2] = {0xAB, 0xCD};
  ASSERT_EQ(insertEnh(token, hdr, 2), 0);
  v = clientSent();
  EXPECT_EQ(field(v, 79, 43), std::string(reinterpret_cast<char*>(token), 32));
  EXPECT_EQ(v[47], 1);
  EXPECT_EQ(field(v, 79, 48), "\xAB\xCD");

  // The normalised form holds the token before the header in its variable area.
  setFuncMap({15, 29});
  ASSERT_EQ(insertEnh(token, hdr, 2), 0);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackInsNormEnhanced);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(field(v, 104, 78), std::string(reinterpret_cast<char*>(token), 32));
  EXPECT_EQ(field(v, 104, 74), "\xAB\xCD");
  // The descriptors stand the other way round, the header's at 74 and the token's at 78, so the
  // order of the data shows only in their offsets.
  EXPECT_LT(descOff(v, 78), descOff(v, 74));
  EXPECT_EQ(v[73], 1);
  EXPECT_EQ(descLen(v, 82), 0u);  // no key
}

// An application file space under a virtual file-space name carries its
// file-space name in front of the path in the enhanced inserts and the
// backup query only.
TEST_F(BackupVerbTest, ApplicationFileSpaceNameLeadsTheEnhancedHighLevelName) {
  struct Case {
    uint32_t nodeType;
    int useAlias;
    int unc;
    const char* wantHl;
  };
  // With types 29, 31 and 33 the path /x gets a prefix, while their neighbours 28 and 34, and type
  // 2, leave it alone. The prefix is /data by default, /vol when the alias is used, and /DATA for
  // a UNC name.
  const Case kCases[] = {
      {31, 0, 0, "/data/x/"}, {29, 0, 0, "/data/x/"}, {33, 0, 0, "/data/x/"},
      {2, 0, 0, "/x/"},       {28, 0, 0, "/x/"},      {34, 0, 0, "/x/"},
      {31, 1, 0, "/vol/x/"},  {31, 0, 1, "/DATA/x/"},
  };
  setFuncMap({15, 29});
  for (const Case& c : kCases) {
    fileSpec_t* app = fmNewFileSpec("/data", "/x", "/f");
    ASSERT_NE(app, nullptr);
    app->fsID = 7;
    // Keeps ordinary upper-casing out of the test, so that /DATA in the last row can come only
    // from fsIsUncName.
    app->bIsFSCaseSensitive = 1;
    ASSERT_EQ(fmSetVirtualFSName(app, "APP"), 0);
    ASSERT_EQ(fmSetActualVolName(app, "/vol"), 0);
    app->objectType = c.nodeType;
    app->useVolAlias = c.useAlias;
    app->fsIsUncName = c.unc;
    ASSERT_EQ(cuBackInsEnh(sess, app, 1, 5, 6, "root", kInfo, sizeof kInfo, 1, 2, nullptr, nullptr,
                           0, nullptr, 0),
              0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackInsNormEnhanced);
    // Offsets are looked up by field name here, where the other tests write them out as numbers.
    const unsigned var = cuVarOff(VB_BackInsNormEnhanced);
    EXPECT_EQ(field(v, var, cuFieldOff(VB_BackInsNormEnhanced, "fsName")), "APP") << c.nodeType;
    EXPECT_EQ(field(v, var, cuFieldOff(VB_BackInsNormEnhanced, "hl")), c.wantHl)
        << c.nodeType << " " << c.useAlias << " " << c.unc;
    EXPECT_EQ(field(v, var, cuFieldOff(VB_BackInsNormEnhanced, "ll")), "f");

    // The backup query names the object as the enhanced insert stored it,
    // or an incremental of a backup group would never find its members.
    if (!c.unc) {
      ASSERT_EQ(cuBackQry(sess, "NODE", app, 1, 0, 0, "", 1, 2, nullptr, 0), 0);
      v = clientSent();
      ASSERT_EQ(codeOf(v), VB_BackQry);
      EXPECT_EQ(field(v, cuVarOff(VB_BackQry), cuFieldOff(VB_BackQry, "hl")), c.wantHl)
          << "query, node type " << c.nodeType << " " << c.useAlias;
    }

    // The plain insert keeps the path as it is.
    ASSERT_EQ(cuBackIns(sess, app, 1, 5, 6, "root", kInfo, sizeof kInfo, 1, 2), 0);
    v = clientSent();
    // Capability 29 is still on, so even the plain insert takes its normalised form. Only the
    // prefix is missing.
    ASSERT_EQ(codeOf(v), VB_BackInsNorm);
    EXPECT_EQ(field(v, cuVarOff(VB_BackInsNorm), cuFieldOff(VB_BackInsNorm, "hl")), "/x/");
    fmDeleteFileSpec(app);
  }
}

TEST(RecogToken, EmptyWhenAbsentOrAllZero) {
  unsigned char token[CU_RECOG_TOKEN_LEN] = {};
  EXPECT_EQ(CuIsEmptyRecogToken(nullptr), 1);
  EXPECT_EQ(CuIsEmptyRecogToken(token), 1);
  // Setting just the last byte catches a check that stops before the end of the token.
  token[31] = 1;
  EXPECT_EQ(CuIsEmptyRecogToken(token), 0);
}

// The delimiter leaves the file name's front for the path's end, for paths
// short and long alike (the long ones are built off the stack).
TEST_F(BackupVerbTest, NamesTravelWithTheDelimiterMovedWhateverTheirLength) {
  struct Case {
    std::string hl, ll, wireHl, wireLl;
  };
  // The length n includes the leading slash, so dirs(3) is "/dd".
  const auto dirs = [](size_t n) { return "/" + std::string(n - 1, 'd'); };
  // With the added delimiter and a terminating null, paths of 509, 510 and 511 characters need
  // 511, 512 and 513 bytes, which straddles 512. The last row does the same for a long file name:
  // 512 characters with its slash, 511 without.
  const std::vector<Case> cases = {
      {"/home/user", "/f.txt", "/home/user/", "f.txt"},
      {"/home/user/", "/f.txt", "/home/user/", "f.txt"},  // no second delimiter
      {"/home/user", "f.txt", "/home/user/", "f.txt"},    // none to move
      {dirs(509), "/f", dirs(509) + "/", "f"},
      {dirs(510), "/f", dirs(510) + "/", "f"},
      {dirs(511), "/f", dirs(511) + "/", "f"},
      {dirs(3000), "/f", dirs(3000) + "/", "f"},
      {"/home", "/" + std::string(511, 'n'), "/home/", std::string(511, 'n')},
  };
  for (const Case& c : cases) {
    // The rows share one spec and one set of checks, so the path length is what tells them apart
    // in a failure message.
    SCOPED_TRACE(c.hl.size());
    ASSERT_EQ(fmSetPathName(spec, c.hl.c_str()), 0);
    ASSERT_EQ(fmSetFileName(spec, c.ll.c_str()), 0);
    ASSERT_EQ(cuBackIns(sess, spec, 2, 5, 6, "root", kInfo, sizeof kInfo, 1, 2), 0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackIns);
    EXPECT_EQ(field(v, 43, 9), c.wireHl);
    EXPECT_EQ(field(v, 43, 13), c.wireLl);
  }
  // Runs the long path through upper-casing as well: the slash and 2999 letters d come back as
  // capitals, with the moved delimiter added.
  spec->bIsFSCaseSensitive = 0;
  ASSERT_EQ(fmSetPathName(spec, dirs(3000).c_str()), 0);
  ASSERT_EQ(fmSetFileName(spec, "/f.txt"), 0);
  ASSERT_EQ(cuBackDel(sess, spec, 1, 6), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackDel);
  EXPECT_EQ(field(v, 21, 9), "/" + std::string(2999, 'D') + "/");
  EXPECT_EQ(field(v, 21, 13), "F.TXT");
}

TEST_F(BackupVerbTest, OverlongNameSendsNothing) {
  setFuncMap({15, 29});
  // Still one character over the limit after the leading slash has moved to the path, so the
  // refusal can't be put down to the delimiter.
  const std::string longName = "/" + std::string(CU_MAX_LL_LEN + 1, 'n');
  fmSetFileName(spec, longName.c_str());
  EXPECT_EQ(insertEnh(nullptr, nullptr, 0), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(cuBackIns(sess, spec, 1, 5, 6, nullptr, nullptr, 0, 0, 1), RC_FILE_NAME_TOO_LONG);
  EXPECT_EQ(cuBackDel(sess, spec, 1, 6), RC_FILE_NAME_TOO_LONG);
  // Placed after all three calls, so a partly built verb from any one of them would be caught.
  EXPECT_TRUE(nothingSent());
}

// ---- Client encryption key ----

TEST_F(BackupVerbTest, ClearKeyTravelsWithItsMarkerAndIsLoggedOncePerSession) {
  // 15 and 29 select the verb form that has a key field. 33 is added in the tests that give the
  // spec a key.
  setFuncMap({15, 29, 33});
  fmSetClientEncrKey(spec, "secretkey");
  // In this state the key goes out unenciphered; the next test sets the value to 1 and expects the
  // cipher to be called.
  sess->sessSetUint8(sess, SESS_AUTHENTICATED, 0);
  const std::string want =
      std::string(reinterpret_cast<const char*>(CU_ENCR_KEY_MARKER), 4) + "secretkey";
  testsupport::TraceCapture capture;
  // The second insert sends the same key in the same session. It must carry the key again but add
  // no second log message.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(insertEnh(nullptr, nullptr, 0), 0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackInsNormEnhanced);
    EXPECT_EQ(v[4], 3);  // version
    EXPECT_EQ(field(v, 104, 82), want);
  }
  EXPECT_EQ(capture.logCount(), 1u);
  EXPECT_TRUE(capture.logged("server SRV1 in clear"));
}

TEST_F(BackupVerbTest, AuthenticatedKeyIsEncipheredAndAFailureSendsNothing) {
  setFuncMap({15, 29, 33});
  fmSetClientEncrKey(spec, "secretkey");
  sess->sessSetUint8(sess, SESS_AUTHENTICATED, 1);
  static int cipherRc;
  static std::string seen;
  sess->sessPswdEncrypt = [](Sess_o*, unsigned char* in, unsigned inLen, unsigned char* out,
                             unsigned* outLen, unsigned char, void*) {
    seen.assign(reinterpret_cast<char*>(in), inLen);
    if (cipherRc != 0) return cipherRc;
    for (unsigned i = 0; i < inLen; ++i) out[i] = static_cast<unsigned char>(in[i] ^ 0xFF);
    // The output is made one byte longer than the input. The 4-byte marker and 9-byte key give 13
    // bytes in and 14 out, so a caller that used the input length would lose the last one.
    out[inLen] = 0x77;
    *outLen = inLen + 1;
    return 0;
  };
  cipherRc = 0;
  ASSERT_EQ(insertEnh(nullptr, nullptr, 0), 0);
  Bytes v = clientSent();
  const std::string plain =
      std::string(reinterpret_cast<const char*>(CU_ENCR_KEY_MARKER), 4) + "secretkey";
  // The marker is enciphered along with the key, not put in front afterwards.
  EXPECT_EQ(seen, plain);
  std::string enc = field(v, 104, 82);
  ASSERT_EQ(enc.size(), plain.size() + 1);
  for (size_t i = 0; i < plain.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char>(enc[i]), static_cast<unsigned char>(plain[i] ^ 0xFF));

  // The cipher's own return code must reach the caller unchanged, and the insert must stop before
  // anything is sent.
  cipherRc = RC_SESSION_FAILURE;
  EXPECT_EQ(insertEnh(nullptr, nullptr, 0), RC_SESSION_FAILURE);
  EXPECT_TRUE(nothingSent());
}

// With verb detail traced to a file, neither insert's key shows.
TEST_F(BackupVerbTest, ClearKeyIsNeverTraced) {
  setFuncMap({15, 29, 33});
  fmSetClientEncrKey(spec, "tracedkey");
  testsupport::TempDir dir;
  const std::string path = dir.file("key.trc");
  ASSERT_EQ(new_TraceObject(ctCLBackup, pthread_self(), trTIDProc), 0);
  // trEnable and trBegin take writable character pointers, so the texts are held in strings rather
  // than passed as literals.
  std::string classes = "VERBDETAIL -TIMESTAMP";
  ASSERT_EQ(trEnable(classes.data(), 1), 0);
  std::string name = path;
  ASSERT_EQ(trBegin(name.data(), 0), 0);
  // Both results are only stored here. An assertion at this point would leave the test with the
  // trace still open.
  const int rc = insertEnh(nullptr, nullptr, 0);
  const int archRc = cuArchIns(sess, spec, 1, 5, 6, nullptr, nullptr, nullptr, 0, 0, 1);
  // The trace has to be closed before the file is read back below.
  trClose(1);
  delete_TraceObject();
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(archRc, 0);
  EXPECT_FALSE(clientSent().empty());
  EXPECT_EQ(codeOf(clientSent()), VB_ArchInsNorm);
  const std::string trace = testsupport::readFile(path);
  // Both verb names must be in the trace first. Otherwise an empty trace would pass the checks for
  // the key's absence.
  EXPECT_NE(trace.find("BackInsNormEnhanced"), std::string::npos) << trace;
  EXPECT_NE(trace.find("ArchInsNorm"), std::string::npos) << trace;
  // Neither as text nor as the dump of its bytes ("trac", "edke").
  EXPECT_EQ(trace.find("tracedkey"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("74726163"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("65646B65"), std::string::npos) << trace;
}

// ---- Delete, update, rename ----

TEST_F(BackupVerbTest, DeleteUpperCasesOnACaseInsensitiveFileSystem) {
  spec->bIsFSCaseSensitive = 0;
  ASSERT_EQ(cuBackDel(sess, spec, 1, 6), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackDel);
  EXPECT_EQ(field(v, 21, 9), "/HOME/USER/");
  EXPECT_EQ(field(v, 21, 13), "F.TXT");
  EXPECT_EQ(GetFour(v.data() + 17), 6u);

  // The verb has the same start as the delete, then the argument 8 at offset 21, which moves the
  // variable area from 21 to 25.
  ASSERT_EQ(cuBackRebind(sess, spec, 1, 6, 8), 0);
  v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackRebind);
  EXPECT_EQ(field(v, 25, 9), "/HOME/USER/");
  EXPECT_EQ(GetFour(v.data() + 21), 8u);
}

TEST_F(BackupVerbTest, UpdateWithOwnerAndNoAttributes) {
  ASSERT_EQ(cuBackUpd(sess, spec, 1, 6, "bob", nullptr, 0, 3), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackUpd);
  EXPECT_EQ(GetTwo(v.data() + 21), 3u);
  EXPECT_EQ(field(v, 31, 23), "bob");
  // Null attributes of length 0 leave the descriptor at zero, even though the owner before it has
  // put text in the variable area.
  EXPECT_EQ(descOff(v, 27), 0u);
  EXPECT_EQ(descLen(v, 27), 0u);
}

TEST_F(BackupVerbTest, RenameSendsNothingForUnchangedNames) {
  // The enhanced rename is refused without capability 18, so it is granted here to make sure the 0
  // comes from the equal names.
  setFuncMap({18});
  EXPECT_EQ(cuBackRename(sess, 7, 1, "/a", "/b", "/a", "/b"), 0);
  EXPECT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, "/a", "/b", "/a", "/b", 1, '/'), 0);
  EXPECT_TRUE(nothingSent());

  ASSERT_EQ(cuBackRename(sess, 7, 1, "/a", "/b*", "/c", "/d"), 0);
  Bytes v = clientSent();
  ASSERT_EQ(codeOf(v), VB_BackRename);
  EXPECT_EQ(field(v, 25, 9), "/a/");
  EXPECT_EQ(field(v, 25, 13), "b\x18");  // the old name's wildcard is encoded
  EXPECT_EQ(field(v, 25, 17), "/c/");
  EXPECT_EQ(field(v, 25, 21), "d");
}

TEST_F(BackupVerbTest, EnhancedRenameMergeFlagByCapabilityAndProgram) {
  EXPECT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, "/a", "/b", "/c", "/d", 1, '/'), RC_NO_CAPABILITY);
  EXPECT_TRUE(nothingSent());

  struct Case {
    std::initializer_list<unsigned> caps;
    cliType_t client;
    unsigned char version, merge, force;
  };
  // The call is the same for each row. Only capability 25 together with the backup client gives
  // version 1 and the force flag; with client type 4 the same capabilities fall back to the first
  // row's result.
  const Case kCases[] = {
      {{18}, ctCLBackup, 0, 1, 0},
      {{18, 25}, ctCLBackup, 1, 0, 1},
      {{18, 25}, static_cast<cliType_t>(4), 0, 1, 0},
  };
  for (const Case& c : kCases) {
    setFuncMap(c.caps);
    sess->sessSetClientType(sess, c.client);
    ASSERT_EQ(cuBackRenameEnhanced(sess, 0, 7, 1, "/a", "/b", "/c", "/d", 1, '/'), 0);
    Bytes v = clientSent();
    ASSERT_EQ(codeOf(v), VB_BackRenameEnhanced);
    EXPECT_EQ(v[4], c.version);
    EXPECT_EQ(v[26], c.merge);
    EXPECT_EQ(v[27], c.force);
    EXPECT_EQ(field(v, 43, 14), "b");
  }
}

// ---- Groups ----

TEST_F(BackupVerbTest, GroupHandlerWithThreeMembers) {
  setFuncMap({15, 23});
  // The identifiers cover both halves in use, the low half alone and the high half alone, so
  // swapped or dropped halves would show.
  uint64_t ids[3] = {0x0000000100000002ull, 3, 0xFFFFFFFF00000000ull};
  LinkedList_t* list = new_LinkedList(nullptr, 0);
  ASSERT_NE(list, nullptr);
  // Iterates by reference so that the address given to the list is that of the array element, not
  // of a loop variable that is gone after each pass.
  for (uint64_t& id : ids) list->llInsertAtBottom(list, &id);
  const uint64_t leader = 0x0000000A0000000Bull;
  const int rc = cuGroupHandler(sess, GROUP_ACTION_ADD, GROUP_TYPE_PEER, &leader, list);
  delete_LinkedList(list);
  ASSERT_EQ(rc, 0);
  Bytes v = clientSent();
  // 47 bytes of fixed part and three members of 8 bytes each make 71.
  ASSERT_EQ(v.size(), 71u);
  EXPECT_EQ(codeOf(v), VB_GroupHandler);
  EXPECT_EQ(GetTwo(v.data() + 12), GROUP_ACTION_ADD);
  EXPECT_EQ(v[14], GROUP_TYPE_PEER);
  EXPECT_EQ(v[15], 1);
  EXPECT_EQ(GetFour(v.data() + 16), 0xAu);
  EXPECT_EQ(GetFour(v.data() + 20), 0xBu);
  EXPECT_EQ(GetFour(v.data() + 24), 3u);
  // High byte first for each identifier. The length 24 is given because the text is full of null
  // bytes.
  EXPECT_EQ(field(v, 47, 28),
            std::string("\0\0\0\1\0\0\0\2\0\0\0\0\0\0\0\3\xff\xff\xff\xff\0\0\0\0", 24));
}

TEST_F(BackupVerbTest, GroupHandlerRefusals) {
  struct Case {
    std::initializer_list<unsigned> caps;
    uint16_t action;
    uint8_t type;
    int want;
  };
  // The first three rows have both capabilities, so only the action or the type can be the reason
  // for the refusal. The last two have valid values and lack a capability: ADD needs 23 as well as
  // 15.
  const Case kCases[] = {
      {{15, 23}, 0, 0, RC_INVALID_PARM},
      {{15, 23}, 7, 0, RC_INVALID_PARM},
      {{15, 23}, GROUP_ACTION_OPEN, 5, RC_INVALID_PARM},
      {{}, GROUP_ACTION_CLOSE, 1, RC_NO_CAPABILITY},
      {{15}, GROUP_ACTION_ADD, 1, RC_NO_CAPABILITY},
  };
  const uint64_t leader = 1;
  for (const Case& c : kCases) {
    setFuncMap(c.caps);
    EXPECT_EQ(cuGroupHandler(sess, c.action, c.type, &leader, nullptr), c.want) << c.action;
  }
  EXPECT_TRUE(nothingSent());

  // CLOSE needs only capability 15 and carries no leader.
  setFuncMap({15});
  ASSERT_EQ(cuGroupHandler(sess, GROUP_ACTION_CLOSE, GROUP_TYPE_DELTA, &leader, nullptr), 0);
  Bytes v = clientSent();
  // Just the fixed part, with no members. The 32 bytes from 15 to its end are zero although a
  // leader of 1 was passed.
  ASSERT_EQ(v.size(), 47u);
  EXPECT_EQ(GetTwo(v.data() + 12), GROUP_ACTION_CLOSE);
  EXPECT_EQ(text(v, 15, 32), std::string(32, '\0'));
}

TEST(GroupNames, TraceNames) {
  char buf[16];
  EXPECT_STREQ(GroupTypeString(3, buf), "IMAGEDELTA");
  // 5 is an action but not a type. Values outside the range give a fixed text instead of failing.
  EXPECT_STREQ(GroupTypeString(5, buf), "UNKNOWN");
  EXPECT_STREQ(GroupActionString(5, buf), "ASSIGNTO");
  EXPECT_STREQ(GroupActionString(0, buf), "UNKNOWN");
  EXPECT_STREQ(GroupActionString(7, buf), "UNKNOWN");
}

}  // namespace
