// A signed-on server session over one end of a socketpair, for the verb
// layer's tests: the test plays the server on the other end, writing its
// answers before the call and reading what the client sent afterwards.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/com/commload.h"
#include "common/com/commobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/sockpairmethod.h"
#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"

namespace cutest {

using Bytes = std::vector<unsigned char>;

// A short-header verb of code with the given body after the header.
inline Bytes shortVerb(unsigned code, Bytes body = {}) {
  Bytes v(4 + body.size());
  SetTwo(v.data(), static_cast<unsigned short>(v.size()));
  v[2] = static_cast<unsigned char>(code);
  v[3] = 0xA5;
  std::copy(body.begin(), body.end(), v.begin() + 4);
  return v;
}

class CuSessionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    commMutexInit();
    commInitGlobalFuncTable();
    ASSERT_EQ(commSetMethodEntries(1, &testsupport::sockPairEntries()), 0);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sess = new_SessionObject(opts, 1);
    ASSERT_NE(sess, nullptr);
    sess->sessSetUint16(sess, SESS_COMM_METHOD, 1);
    ASSERT_EQ(sess->sessInit(sess), 0);
    sess->sessGetCommt(sess)->sockV4 = fds[0];
    ASSERT_EQ(sess->sessOpen(sess), 0);
    ASSERT_EQ(sess->sessIsSignedOn(sess), 1);
  }
  void TearDown() override {
    if (sess != nullptr) delete_SessionObject(sess);
    if (fds[1] >= 0) close(fds[1]);
    commSetMethodEntries(1, nullptr);
    commInitGlobalFuncTable();
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
  }
  // Server capability bits on, the others off.
  void setFuncMap(std::initializer_list<unsigned> bits) {
    unsigned char map[SESS_FUNCMAP_SIZE] = {};
    for (unsigned b : bits) map[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
    sess->sessCopyFuncMap(sess, map);
  }
  void serverSends(const Bytes& verb) {
    ASSERT_TRUE(testsupport::writeAll(fds[1], verb.data(), verb.size()));
  }
  // One verb the client sent (short or extended header), or empty.
  Bytes clientSent() {
    Bytes v(4);
    if (!testsupport::readAll(fds[1], v.data(), 4)) return {};
    unsigned len = GetTwo(v.data());
    if (v[2] == 8) {
      v.resize(12);
      if (!testsupport::readAll(fds[1], v.data() + 4, 8)) return {};
      len = GetFour(v.data() + 8);
    }
    const size_t have = v.size();
    if (len < have) return {};
    v.resize(len);
    if (!testsupport::readAll(fds[1], v.data() + have, len - have)) return {};
    return v;
  }
  // Whether the client has written anything not yet read.
  bool nothingSent() {
    pollfd p{fds[1], POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
  int fds[2] = {-1, -1};
};

}  // namespace cutest
