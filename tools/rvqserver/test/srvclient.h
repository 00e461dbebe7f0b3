// A client session against the stand-in server as a child process, for the
// tests of the sign-on and password answers: the server's data directory
// holds NODE1 with its key before the server starts.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/srvprocess.h"
#include "common/testsupport/srvsession.h"
#include "common/testsupport/tempdir.h"
#include "common/testsupport/testhooks.h"
#include "common/thrd/psthread.h"
#include "common/unxsvc/psperms.h"
#include "tools/rvqserver/srvauth.h"
#include "tools/rvqserver/srvstore.h"

namespace srvtest {

constexpr const char kNode[] = "NODE1";
constexpr const char kNodePswd[] = "Secret1";
constexpr const char kCapSignOnEnhanced[] = "funcmap 02000000000000000000000000000000\n";

constexpr unsigned char kTypeOpenReg = 2, kTypeNodeVerifier = 3, kTypeClient = 4;
constexpr unsigned char kIdAdmin = 1, kIdNode = 2;

class ClientSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    psSetThreadMode(1);
    signal(SIGPIPE, SIG_IGN);
  }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    testhooks::reset();
    perms_.pswdAuthorized = 1;
    formerPerms_ = psSetExtPerms(&perms_);
    commMutexInit();
    commInitGlobalFuncTable();
    sessGlobalInit();
    ASSERT_NO_FATAL_FAILURE(resetNode());
  }
  // A fresh data directory with NODE1 and its password; the server is down.
  void resetNode() {
    endSession();
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir.file("srv"), ec);
    ASSERT_FALSE(ec) << ec.message();
    std::unique_ptr<SrvStore> store;
    std::string why;
    ASSERT_EQ(SrvStore::open(dir.file("srv"), &store, &why), 0) << why;
    ASSERT_EQ(srvAddNodeKey(*store, kNode, kNodePswd, 21), 0);
  }
  void TearDown() override {
    testhooks::reset();
    endSession();
    server.reset();
    sessGlobalDestroy();
    opts.reset();
    psSetExtPerms(formerPerms_);
    logtest::stopMessages();
  }
  void start(const std::string& profile) {
    server = testsupport::startServerWithProfile(RVQSERVER_PATH, dir, profile, false);
    ASSERT_GT(server->port(), 0) << server->log();
  }
  void endSession() {
    if (sess != nullptr) delete_SessionObject(sess);
    sess = nullptr;
  }
  // A new session of sessType for id (of idType) with password.
  void makeSession(unsigned char sessType, const char* password, const char* id = kNode,
                   unsigned char idType = kIdNode) {
    endSession();
    opts = testsupport::tcpClientOptions(server->port(), id);
    sess = new_SessionObject(opts.get(), 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, COMM_TCPIP);
    ASSERT_EQ(sess->sessInit(sess), 0);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>(id));
    sess->sessSetUint8(sess, SESS_SESSION_TYPE, sessType);
    sess->sessSetUint8(sess, SESS_ID_TYPE, idType);
    sess->sessSetPassword(sess, const_cast<char*>(password));
  }
  // The result of a fresh client sign-on with password.
  int signOn(const char* password, const char* id = kNode) {
    makeSession(kTypeClient, password, id);
    return sess != nullptr ? OpenSess(sess) : -1;
  }

  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ServerProcess> server;
  std::unique_ptr<clientOptions> opts;
  Sess_o* sess = nullptr;
  extPerms perms_{};
  extPerms* formerPerms_ = nullptr;
};

}  // namespace srvtest
