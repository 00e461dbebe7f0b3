#include "tools/rvqserver/srvauth.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/enc/crypto.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvnodes.h"
#include "tools/rvqserver/srvprofile.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvverb.h"
#include "tools/rvqserver/srvstore.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

// Derives the key from the text exactly as given, with no change of case or character set, so
// callers pass the form the server is expected to use. The explicit length keeps zero bytes in the
// result.
std::string keyOf(const std::string& text) {
  int rc = 0;
  Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
  unsigned char key[16] = {};
  std::string t = text;
  c->utEncKey(reinterpret_cast<uint8_t*>(&t[0]), static_cast<uint32_t>(t.size()), key);
  delete_Crypto(c);
  return std::string(reinterpret_cast<char*>(key), SRV_KEY_LEN);
}

// A node without a key gives an empty string, which cannot be mistaken for a key of SRV_KEY_LEN
// bytes.
std::string keyIn(SrvStore& store, const std::string& node) {
  unsigned char key[SRV_KEY_LEN] = {};
  return srvNodeKey(store, node, key) ? std::string(reinterpret_cast<char*>(key), sizeof key)
                                      : std::string();
}

// The inventory keeps the key of the upper-cased password, never the password.
TEST(SrvAuth, NodeKeepsTheKeyOfItsUpperCasedPasswordOnly) {
  testsupport::TempDir dir;
  {
    // The inner block closes the store before the inventory file is read back below.
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    ASSERT_EQ(srvAddNodeKey(*store, "node1", "PassWord7", 21), RC_OK);
    EXPECT_EQ(keyIn(*store, "NODE1"), keyOf("PASSWORD7"));
    EXPECT_EQ(keyIn(*store, "NODE2"), "");
    // EBCDIC servers derive from the password in their own set.
    ASSERT_EQ(srvAddNodeKey(*store, "NODE3", "abc", 22), RC_OK);
    // "abc" is first upper-cased and then converted: A, B and C are C1, C2 and C3 in EBCDIC.
    EXPECT_EQ(keyIn(*store, "NODE3"), keyOf("\xC1\xC2\xC3"));
    EXPECT_EQ(srvAddNodeKey(*store, "NODE4", "", 21), RC_INVALID_PARM);
    EXPECT_EQ(srvAddNodeKey(*store, "NODE4", std::string(65, 'P'), 21), RC_INVALID_PARM);
  }
  const std::string db = testsupport::readFile(dir.file("srv/inventory.db"));
  // An empty file would let both searches below succeed without proving anything.
  ASSERT_FALSE(db.empty());
  EXPECT_EQ(db.find("PASSWORD7"), std::string::npos);
  EXPECT_EQ(db.find("PassWord7"), std::string::npos);
}

TEST(SrvAuth, AddNodeReadsThePasswordFromItsInput) {
  struct Case {
    const char* input;
    int rc;
  };
  // The newline is optional and not part of the password. Input with no characters before it
  // counts as no password and gives 1.
  const Case kCases[] = {{"secret\n", 0}, {"secret", 0}, {"", 1}, {"\n", 1}};
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.input);
    testsupport::TempDir dir;
    std::string in = dir.write("in", k.input);
    FILE* f = fopen(in.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(srvAddNodeFromStream(dir.file("srv"), "NODEX", "", f, nullptr), k.rc);
    fclose(f);
    // A failed call has no key to compare.
    if (k.rc != 0) continue;
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), RC_OK) << why;
    EXPECT_EQ(keyIn(*store, "NODEX"), keyOf("SECRET"));
  }
}

}  // namespace

// ---- Against the server program, through a client session ----

namespace {

using srvtest::kIdAdmin;
using srvtest::kIdNode;
using srvtest::kNode;
using srvtest::kNodePswd;
using srvtest::kTypeClient;

using SrvSignOnServerTest = srvtest::ClientSessionTest;

// The server knows ids by their keys: one it has none for is refused at the
// sign-on (the client reads 53), whether a node or an administrator, with
// or without the enhanced sign-on.
TEST_F(SrvSignOnServerTest, UnknownNodeOrAdministratorIsRefusedAtTheSignOn) {
  struct Case {
    const char* profile;
    const char* id;
    unsigned char idType;
  };
  const Case kCases[] = {{"", "NOSUCH", kIdNode},
                         {srvtest::kCapSignOnEnhanced, "NOSUCH", kIdNode},
                         {"", "NOADMIN", kIdAdmin}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.profile) + c.id);
    start(c.profile);
    makeSession(kTypeClient, "whatever", c.id, c.idType);
    EXPECT_EQ(OpenSess(sess), RC_NODE_UNKNOWN) << server->log();
    // Signing on as the known node on the same server shows that the refusal did not stop it from
    // serving others.
    EXPECT_EQ(signOn(kNodePswd), 0) << "a known node still signs on";
    server.reset();
  }
}

// The profile's session attributes reach the client through SignOnResp
// (25) and SignOnEResp (42, 60, 65); the defaults stay as they were. The
// client reads the mount points only from a server of capability 23.
TEST_F(SrvSignOnServerTest, SessionAttributesComeFromTheProfile) {
  struct Case {
    std::string profile;
    unsigned txnLimit, timeout, subfile, mountPoints;
  };
  const std::string enhanced = srvtest::kCapSignOnEnhanced;
  const std::string withMp = "funcmap " + testsupport::funcMapHex({6, 23}) + "\n";
  // Without capability 23 the client reads no mount point count and shows 999; with it the
  // server's default of 1 arrives. The last row sets each attribute to a value other than its
  // default, so none can match by accident.
  const Case kCases[] = {
      {enhanced, 256, 60, 1, 999},
      {withMp, 256, 60, 1, 1},
      {withMp + "txngrouplimit 10000\ncommtimeout 7\nsubfile 2\nmaxmountpoints 12\n", 10000, 7,
       2, 12},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    start(c.profile);
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_TXN_GROUP_LIMIT), c.txnLimit);
    EXPECT_EQ(sess->sessGetUint32(sess, SESS_COMM_TIMEOUT), c.timeout);
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_SUBFILE), c.subfile);
    EXPECT_EQ(sess->sessGetUint16(sess, SESS_MAX_MOUNT_POINTS), c.mountPoints);
    endSession();
    server.reset();
  }
}

// The profile's compression choice reaches the client as SignOnResp's
// compression (session attribute 20); without the line it stays 0.
TEST_F(SrvSignOnServerTest, CompressionChoiceComesFromTheProfile) {
  struct Case {
    const char* profile;
    unsigned char want;
  };
  const Case kCases[] = {{"", 0},
                         {"compression yes\n", SRV_COMPRESSION_YES},
                         {"compression no\n", SRV_COMPRESSION_NO},
                         {"compression client\n", SRV_COMPRESSION_CLIENT}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    start(c.profile);
    ASSERT_EQ(signOn(kNodePswd), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_COMPRESSION), c.want);
    endSession();
    server.reset();
  }
}

}  // namespace

namespace {

// Verbs above 32,768 bytes need both sides: the client's SignOn map with
// mask 0x01 of byte 0 and the profile's capability 5.
TEST(SrvSignOn, LargeVerbsOnlyWhenBothSidesOfferThem) {
  // The profile's 04 is capability 5, counted from the high end of byte 0. 0xDD and 0xDC differ
  // only in mask 0x01, so that pair shows that this one bit decides on the client's side.
  struct Case {
    unsigned char clientByte0;
    const char* profileMap;
    bool want;
  } kCases[] = {
      {0x01, "04000000000000000000000000000000", true},
      {0xDD, "04000000000000000000000000000000", true},
      {0xDC, "04000000000000000000000000000000", false},
      {0x01, "00000000000000000000000000000000", false},
      {0x00, "00000000000000000000000000000000", false},
  };
  for (const Case& c : kCases) {
    SrvProfile profile;
    std::string why;
    ASSERT_EQ(srvParseProfile(std::string("funcmap ") + c.profileMap + "\n", &profile, &why),
              RC_OK)
        << why;
    SrvSignOn signOn(nullptr, profile);
    std::vector<unsigned char> buf(256), out(SRV_VERB_LARGE_LIMIT);
    // The server's reply builder is used here to lay out the client's SignOn verb in buf.
    SrvReply r(buf.data(), static_cast<unsigned>(buf.size()));
    unsigned char map[16] = {c.clientByte0};
    ASSERT_EQ(r.begin(VB_SignOn), RC_OK);
    ASSERT_EQ(r.setNumber("sessType", 4), RC_OK);
    ASSERT_EQ(r.setNumber("idType", 2), RC_OK);
    ASSERT_EQ(r.addContent("id", "NODE1", 5), RC_OK);
    ASSERT_EQ(r.setBytes("funcMap", map, sizeof map), RC_OK);
    ASSERT_EQ(r.finish(SRV_VERB_LIMIT), RC_OK);
    SrvVerb v;
    v.data = buf.data();
    v.code = VB_SignOn;
    // Equal length and received present the verb as completely read.
    v.length = v.received = r.length();
    // The callback reports success without sending anything, so the answer just stays in out.
    SrvAnswer answer{out.data(), SRV_VERB_LARGE_LIMIT, SRV_VERB_LIMIT,
                     [](unsigned, unsigned) { return 0; }};
    bool in = false;
    // handle() has to run first, as it reads the client's map. Its outcome is not tested, only
    // what largeVerbs() says afterwards.
    signOn.handle(v, answer, &in, &why);
    EXPECT_EQ(signOn.largeVerbs(), c.want) << int(c.clientByte0) << " " << c.profileMap;
  }
}

}  // namespace
