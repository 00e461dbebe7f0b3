// Password changes, open registration and expiry, as a client session meets
// them against a child server.
#include "tools/rvqserver/srvpswd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/cu/curestor.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"
#include "common/ut/loginrec.h"
#include "tools/rvqserver/srvrules.h"
#include "tools/rvqserver/test/srvclient.h"

namespace {

using srvtest::kNode;
using srvtest::kNodePswd;
using srvtest::kTypeClient;
using srvtest::kTypeNodeVerifier;
using srvtest::kTypeOpenReg;

using SrvPswdTest = srvtest::ClientSessionTest;

// The new key replaces the old one whether the verifiers travel enciphered
// under the session key or in clear; a wrong old verifier is refused with
// the client's "password wrong" and changes nothing.
TEST_F(SrvPswdTest, VerifierUpdateChecksTheOldAndStoresTheNewKey) {
  for (const char* profile : {"", "authentication 0\n"}) {
    SCOPED_TRACE(profile);
    const bool authenticates = profile[0] == '\0';
    ASSERT_NO_FATAL_FAILURE(resetNode());
    start(profile);
    makeSession(kTypeNodeVerifier, "wrong1");
    if (!authenticates) {
      ASSERT_EQ(OpenSess(sess), 0) << server->log();
      std::string pw = "Changed2";
      EXPECT_EQ(cuUpdVerifier(sess, pw.data()), RC_AUTH_FAILURE) << "the old one is wrong";
    }
    makeSession(kTypeNodeVerifier, kNodePswd);
    ASSERT_EQ(OpenSess(sess), 0) << server->log();
    EXPECT_EQ(sess->sessGetUint8(sess, SESS_AUTHENTICATED), authenticates ? 1 : 0);
    std::string pw = "Changed2";
    ASSERT_EQ(cuUpdVerifier(sess, pw.data()), 0) << server->log();
    // The session password still is the old one: now wrong.
    pw = "Again3";
    EXPECT_EQ(cuUpdVerifier(sess, pw.data()), RC_AUTH_FAILURE);
    if (authenticates) {
      EXPECT_EQ(signOn(kNodePswd), RC_AUTH_FAILURE);
      EXPECT_EQ(signOn("changed2"), 0) << "the new one, in any case";
    }
    server.reset();
  }
}

// NewPassword changes the node's password on the server and signs on again:
// afterwards only the new one signs on.
TEST_F(SrvPswdTest, AfterNewPasswordOnlyTheNewOneSignsOn) {
  start("");
  makeSession(kTypeClient, kNodePswd);
  ASSERT_EQ(OpenSess(sess), 0) << server->log();
  testhooks::setLoginHook([](unsigned short, loginStruct_t*) { return 0; });
  std::string oldPw = kNodePswd, newPw = "Fresh55";
  EXPECT_EQ(NewPassword(sess, oldPw.data(), newPw.data()), 0) << server->log();
  EXPECT_EQ(signOn(kNodePswd), RC_AUTH_FAILURE);
  EXPECT_EQ(signOn("Fresh55"), 0);
}

// A node the server does not know registers through a registration session
// while the profile opens registration, and signs on with its password
// afterwards; closed registration refuses the session, and a known node
// cannot register again.
TEST_F(SrvPswdTest, OpenRegistrationStoresTheNodeOnlyWhileOpen) {
  start("");
  makeSession(kTypeOpenReg, "", "NEWNODE");
  EXPECT_EQ(OpenSess(sess), RC_NODE_UNKNOWN) << "registration is closed";
  server.reset();

  start("registration open\n");
  EXPECT_EQ(signOn("Fresh9", "NEWNODE"), RC_NODE_UNKNOWN);
  EXPECT_EQ(sess->sessGetUint8(sess, SESS_SRV_REGMETHOD), 1);
  testhooks::setLoginHook([](unsigned short type, loginStruct_t* l) {
    if (type == LOGIN_TYPE_OPEN_REG) {
      strcpy(l->openReg.password, "Fresh9");
      strcpy(l->openReg.contact, "the test");
    }
    return 0;
  });
  EXPECT_EQ(OpenRegistration(sess), 0) << server->log();
  EXPECT_EQ(sess->sessIsSignedOn(sess), 1);
  EXPECT_EQ(signOn("fresh9", "NEWNODE"), 0);

  makeSession(kTypeOpenReg, "", kNode);
  ASSERT_EQ(OpenSess(sess), 0);
  std::string pw = "Other1";
  EXPECT_EQ(cuOpenReg(sess, pw.data(), ""), static_cast<int>(SRV_REASON_FAILED));
  EXPECT_EQ(signOn(kNodePswd), 0) << "the node keeps its password";
}

// An expired password, told by SignOnResp (the session signs on flagged) or
// by AuthResult (52), is replaced through PasswordExpired on a session that
// changes passwords; the replacement ends the expiry.
TEST_F(SrvPswdTest, ExpiredPasswordIsReplacedThroughPasswordExpired) {
  struct Case {
    const char* profile;
    int signOnRc;
    bool flagged;
  };
  const Case kCases[] = {{"expiry signon\n", 0, true}, {"expiry auth\n", RC_PSWD_EXPIRED, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.profile);
    ASSERT_NO_FATAL_FAILURE(resetNode());
    start(c.profile);
    EXPECT_EQ(signOn(kNodePswd), c.signOnRc) << server->log();
    EXPECT_EQ(sess->sessGetBool(sess, SESS_PSWD_EXPIRED), c.flagged);
    // A session that signed on with the expired password is closed before
    // the replacement, as the reopen does.
    if (c.flagged) sess->sessClose(sess);
    testhooks::setLoginHook([](unsigned short type, loginStruct_t* l) {
      if (type == LOGIN_TYPE_PSWD_EXPIRED) strcpy(l->expired.newPassword, "Renewed4");
      return 0;
    });
    EXPECT_EQ(PasswordExpired(sess), 0) << server->log();
    EXPECT_EQ(signOn("Renewed4"), 0);
    EXPECT_FALSE(sess->sessGetBool(sess, SESS_PSWD_EXPIRED));
    EXPECT_EQ(signOn(kNodePswd), RC_AUTH_FAILURE);
    server.reset();
  }
}

}  // namespace
