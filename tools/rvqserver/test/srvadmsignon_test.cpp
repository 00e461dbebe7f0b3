// The administrator sign-on of a web client agent's browser user on a
// signed-on node session, with the challenge the browser computes played by
// the test.
#include "tools/rvqserver/srvadmsignon.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/cucommon.h"
#include "common/cu/cutxn.h"
#include "common/enc/crypto.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvserver.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

constexpr char kAdmin[] = "BOSS";
constexpr char kAdminPswd[] = "Boss1";
// Capability bits 6 and 7; with 10 the two-part form.
constexpr char kCaps67[] = "funcmap 03000000000000000000000000000000\n";
// Bits count from the high end of each byte: 6 and 7 are 0x02 and 0x01 of byte 0, and 10 is 0x20
// of byte 1.
constexpr char kCaps6710[] = "funcmap 03200000000000000000000000000000\n";

// One side of the browser's challenge: msg1 = E_P(S | V); the server's
// answer must decipher under S to V | Y; msg3 = E_S(Y).
struct Browser {
  // first() draws s and v at random and third() takes y from the server's answer. s outlives the
  // exchange as the session key, so seal() can use it later.
  unsigned char s[SRV_KEY_LEN] = {}, v[SRV_KEY_LEN] = {}, y[SRV_KEY_LEN] = {};
  bool answerOk = false;

  std::string first(const std::string& password) {
    if (password.empty()) return "";  // no party to prove
    unsigned char p[SRV_KEY_LEN];
    EXPECT_EQ(srvPasswordKey(password, 21, p), 0);
    int rc = 0;
    Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
    c->utRandKey(s);
    c->utRandKey(v);
    unsigned char plain[2 * SRV_KEY_LEN], out[2 * SRV_KEY_LEN];
    memcpy(plain, s, SRV_KEY_LEN);
    memcpy(plain + SRV_KEY_LEN, v, SRV_KEY_LEN);
    uint32_t n = 0;
    c->cipherData(CRYPT_ENCRYPT, p, plain, sizeof plain, out, &n);
    delete_Crypto(c);
    return std::string(reinterpret_cast<char*>(out), n);
  }
  std::string third(const std::string& answer) {
    if (answer.empty()) return "";
    int rc = 0;
    Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
    unsigned char plain[2 * SRV_KEY_LEN] = {}, out[SRV_KEY_LEN];
    uint32_t n = 0;
    // An answer of any other length is not deciphered and plain stays zero. A third message is
    // still produced, so the exchange can run on to the server's verdict.
    if (answer.size() == sizeof plain)
      c->cipherData(CRYPT_DECRYPT, s, reinterpret_cast<uint8_t*>(const_cast<char*>(answer.data())),
                    sizeof plain, plain, &n);
    answerOk = memcmp(plain, v, SRV_KEY_LEN) == 0;
    memcpy(y, plain + SRV_KEY_LEN, SRV_KEY_LEN);
    // Y goes back under S whether or not V matched; the check above only sets answerOk.
    c->cipherData(CRYPT_ENCRYPT, s, y, SRV_KEY_LEN, out, &n);
    delete_Crypto(c);
    return std::string(reinterpret_cast<char*>(out), n);
  }
};

class AdminSignOn : public srvtest::ClientSessionTest {
 protected:
  // The function returns void because gtest's ASSERT macros need that. They leave only this
  // function, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void startWith(const std::string& profile) {
    {
      // The inner block closes the store before the server is started on the same directory.
      std::unique_ptr<SrvStore> store;
      std::string why;
      ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
      ASSERT_EQ(srvAddAdminKey(*store, kAdmin, kAdminPswd, 21), 0);
      ASSERT_EQ(srvSetAdminAuthority(*store, kAdmin, 5), 0);
    }
    start(profile);
    // The node has to be signed on first, since the administrator's sign-on runs inside a
    // transaction of the node's session.
    ASSERT_EQ(signOn(srvtest::kNodePswd), 0) << server->log();
  }
  int adminSignOn(const char* name) {
    // Each attempt opens a transaction of its own. The null and 0 after the name say that no token
    // is given.
    EXPECT_EQ(cuBeginTxn(sess), 0);
    return scSignOnAsAdmin(sess, const_cast<char*>(name), nullptr, 0);
  }
  // The single form: AuthResult's code.
  int single(const std::string& password) {
    // The exchange has a fixed order: first message out, server's answer in, third message out,
    // then the result. This Browser is local, so seal() cannot be used after the single form.
    Browser b;
    std::string m1 = b.first(password);
    EXPECT_EQ(cuSignOnAuth(sess, m1.data(), static_cast<unsigned>(m1.size())), 0);
    unsigned char msg[64];
    unsigned len = 0;
    EXPECT_EQ(cuGetSignOnAuth(sess, msg, &len), 0);
    std::string m3 = b.third(std::string(reinterpret_cast<char*>(msg), len));
    EXPECT_EQ(cuSignOnAuth(sess, m3.data(), static_cast<unsigned>(m3.size())), 0);
    nfDate date;
    return cuGetAuthResult(sess, &date);
  }
  // The two-part form: the node's and the administrator's results; the
  // administrator's side of the challenge stays in user.
  void twoPart(const std::string& nodePswd, const std::string& adminPswd, int* n, int* u,
               unsigned* keyLen) {
    // The node's side is dropped on return, while the administrator's is written to the fixture's
    // user, whose key s seal() needs afterwards.
    Browser nb;
    Browser& ub = user;
    // An empty password yields an empty message, and an empty answer an empty third one, so a
    // party can be left out of the whole exchange.
    std::string n1 = nb.first(nodePswd), u1 = ub.first(adminPswd);
    ASSERT_EQ(cuSignOnAuthEx(sess, reinterpret_cast<unsigned char*>(n1.data()), n1.size(),
                             reinterpret_cast<unsigned char*>(u1.data()), u1.size()),
              0);
    unsigned char nm[64], um[64];
    unsigned nl = 0, ul = 0;
    ASSERT_EQ(cuGetSignOnAuthEx(sess, nm, &nl, um, &ul), 0);
    std::string n3 = nb.third(std::string(reinterpret_cast<char*>(nm), nl));
    std::string u3 = ub.third(std::string(reinterpret_cast<char*>(um), ul));
    ASSERT_EQ(cuSignOnAuthEx(sess, reinterpret_cast<unsigned char*>(n3.data()), n3.size(),
                             reinterpret_cast<unsigned char*>(u3.data()), u3.size()),
              0);
    nfDate nd, ud;
    unsigned char key[16];
    cuGetAuthResultEx(sess, n, u, &nd, &ud, key, keyLen);
  }
  // Whether the server closed the transaction: its EndTxn, else a Ping's answer.
  bool closed() { return cuPing(sess) != 0; }
  // A verifier: text enciphered under the administrator's session key.
  std::string seal(const std::string& text) {
    // Needs a completed twoPart() with an administrator password, as user.s is zero before that.
    // The output is as long as the text, even when that is no multiple of the cipher's block.
    int rc = 0;
    Crypto* c = new_Crypto(CRYPT_TYPE_DES, &rc);
    std::string out(text.size(), '\0');
    uint32_t n = 0;
    c->cipherData(CRYPT_ENCRYPT, user.s, reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                  static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(&out[0]), &n);
    delete_Crypto(c);
    return out;
  }
  Browser user;
};

TEST_F(AdminSignOn, SingleFormProvesTheAdministratorAndClosesTheTransaction) {
  ASSERT_NO_FATAL_FAILURE(startWith(kCaps67));
  ASSERT_EQ(adminSignOn("boss"), 0);
  // 5 is the authority startWith() stored for this administrator, here read back on the node's
  // session. The name was given in lower case and still found.
  EXPECT_EQ(sess->sessGetUint16(sess, SESS_USER_AUTHORITY), 5);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_AUTHENTICATION), 1);
  EXPECT_EQ(single(kAdminPswd), 0);
  unsigned char vote = 0, reason = 0;
  EXPECT_EQ(cuGetEndTxn(sess, &vote, &reason), 0);
  EXPECT_EQ(vote, 1);
  // A wrong password: refused, the transaction stays (a Ping is answered).
  ASSERT_EQ(adminSignOn("BOSS"), 0);
  EXPECT_EQ(single("wrong"), 137);
  EXPECT_EQ(cuPing(sess), 0);
}

TEST_F(AdminSignOn, AnUnknownAdministratorIsResult3AndTheNodeMayProveItself) {
  ASSERT_NO_FATAL_FAILURE(startWith(kCaps6710));
  // The name belongs to a node that has no administrator key, so the sign-on reads 53. The
  // transaction stays usable, and the exchange below goes on in it.
  EXPECT_EQ(adminSignOn(srvtest::kNode), 53);
  int n = -1, u = -1;
  unsigned keyLen = 0;
  ASSERT_NO_FATAL_FAILURE(twoPart(srvtest::kNodePswd, "", &n, &u, &keyLen));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(u, 137);
  EXPECT_EQ(keyLen, 8u);  // the browser's node key, sealed
  unsigned char vote = 0, reason = 0;
  EXPECT_EQ(cuGetEndTxn(sess, &vote, &reason), 0);
}

TEST_F(AdminSignOn, TwoPartResultsDecideWhetherTheTransactionCloses) {
  struct Case {
    const char* what;
    const char* extra;  // profile lines
    std::string nodePswd, adminPswd;
    int n, u;  // as the client reads them
    bool closes;
  };
  // One proved party is enough to close the transaction, and with none it stays open. The
  // exception is an expired administrator password: it stays open although the node proved itself,
  // which leaves room for changing the password. In adminauthresult the first number is the node's
  // verdict and the second the administrator's; 1 reads as 0, 3 as 52 and 4 as 61, even when the
  // passwords are right.
  const Case cases[] = {
      {"both proved", "", srvtest::kNodePswd, kAdminPswd, 0, 0, true},
      {"administrator alone", "", "wrong", kAdminPswd, 137, 0, true},
      {"node alone", "", srvtest::kNodePswd, "wrong", 0, 137, true},
      {"neither", "", "wrong", "wrong", 137, 137, false},
      {"administrator's password expired", "adminauthresult 1 3\n", srvtest::kNodePswd, kAdminPswd,
       0, 52, false},
      {"node locked", "adminauthresult 4 1\n", srvtest::kNodePswd, kAdminPswd, 61, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh node; startWith() then stores the administrator again.
    ASSERT_NO_FATAL_FAILURE(resetNode());
    ASSERT_NO_FATAL_FAILURE(startWith(std::string(kCaps6710) + c.extra));
    ASSERT_EQ(adminSignOn(kAdmin), 0);
    // Starting from -1 keeps a result that was never filled in from passing for the 0 of success.
    int n = -1, u = -1;
    unsigned keyLen = 0;
    ASSERT_NO_FATAL_FAILURE(twoPart(c.nodePswd, c.adminPswd, &n, &u, &keyLen));
    EXPECT_EQ(n, c.n);
    EXPECT_EQ(u, c.u);
    EXPECT_EQ(closed(), c.closes);
  }
}

TEST_F(AdminSignOn, AnExpiredAdministratorChangesThePasswordOnTheNodeSession) {
  ASSERT_NO_FATAL_FAILURE(startWith(std::string(kCaps6710) + "adminauthresult 1 3\n"));
  ASSERT_EQ(adminSignOn(kAdmin), 0);
  int n = -1, u = -1;
  unsigned keyLen = 0;
  ASSERT_NO_FATAL_FAILURE(twoPart(srvtest::kNodePswd, kAdminPswd, &n, &u, &keyLen));
  ASSERT_EQ(u, 52);
  // Sealing must wait until twoPart() has run, because the key it uses comes from that exchange.
  std::string wrong = seal("wrong"), old = seal(kAdminPswd), fresh = seal("Boss2");
  // The refused attempt must leave the transaction open, since the next update is sent in it
  // without a new sign-on.
  EXPECT_EQ(cuSendVerUpdVerb(sess, &wrong[0], wrong.size(), &fresh[0], fresh.size()), 137);
  EXPECT_EQ(cuSendVerUpdVerb(sess, &old[0], old.size(), &fresh[0], fresh.size()), 0);
  // Without the profile's verdict: the new password proves the
  // administrator, and the node's own is unchanged.
  endSession();
  server.reset();
  // start() is called here and not startWith(), which would store the original password again and
  // undo the change under test.
  start(kCaps6710);
  ASSERT_EQ(signOn(srvtest::kNodePswd), 0);
  ASSERT_EQ(adminSignOn(kAdmin), 0);
  ASSERT_NO_FATAL_FAILURE(twoPart(srvtest::kNodePswd, "Boss2", &n, &u, &keyLen));
  EXPECT_EQ(n, 0);
  EXPECT_EQ(u, 0);
}

TEST_F(AdminSignOn, ATokenIsNotTaken) {
  ASSERT_NO_FATAL_FAILURE(startWith(kCaps67));
  EXPECT_EQ(cuBeginTxn(sess), 0);
  // The token is the administrator's own password with its right length of 5, and the sign-on is
  // still refused.
  EXPECT_EQ(scSignOnAsAdmin(sess, const_cast<char*>(kAdmin), const_cast<char*>(kAdminPswd), 5), 53);
}

TEST(SrvAdminAuthority, StoredDefaultAndTheCommandLine) {
  testsupport::TempDir dir;
  std::unique_ptr<SrvStore> store;
  std::string why;
  ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
  // Nothing is stored yet, so the default comes back. After the next call the value is found under
  // the upper-case name too.
  EXPECT_EQ(srvAdminAuthority(*store, "boss"), SRV_ADMIN_AUTHORITY_DEFAULT);
  EXPECT_EQ(srvSetAdminAuthority(*store, "boss", 1), 0);
  EXPECT_EQ(srvAdminAuthority(*store, "BOSS"), 1);
  EXPECT_EQ(srvSetAdminAuthority(*store, "", 1), RC_INVALID_PARM);

  // The authority must fit in 16 bits: 65535 is taken and 65536 refused. It goes with --add-admin
  // only.
  struct Case {
    std::vector<const char*> args;
    int rc;
  } cases[] = {
      {{"--data", "d", "--add-admin", "BOSS", "--authority", "65535"}, RC_OK},
      {{"--data", "d", "--add-admin", "BOSS", "--authority", "65536"}, RC_INVALID_PARM},
      {{"--data", "d", "--add-admin", "BOSS", "--authority", "x"}, RC_INVALID_PARM},
      {{"--data", "d", "--add-node", "N", "--authority", "1"}, RC_INVALID_PARM},
  };
  // Every row needs at least six arguments, because the failure message prints the one at index 5,
  // the authority's value.
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("rvqserver")};
    // These point at string literals, so this holds only as long as srvParseArgs does not write
    // through argv.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    SrvOptions o;
    EXPECT_EQ(srvParseArgs(static_cast<int>(argv.size()), argv.data(), &o, &why), c.rc)
        << c.args[5];
  }
}

}  // namespace
