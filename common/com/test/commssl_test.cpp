/*
 * Pins down an SSLsock that refuses all work: whatever descriptor it is given, it reports -361,
 * and send and recv return -50 with the buffer untouched.
 */
#include "common/com/commssl.h"

#include <gtest/gtest.h>

namespace {

TEST(SSLsock, EveryObjectRefusesEveryOperation) {
  for (int socket : {-1, 0, 7}) {
    SSLsock* s = SSLsock::newSock(socket);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getRC(), -361) << socket;
    EXPECT_EQ(s->getErrorStr(), nullptr);
    unsigned char bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(s->send(bytes, 4), -50);
    EXPECT_EQ(s->recv(bytes, 4), -50);
    EXPECT_EQ(bytes[0], 1) << "nothing was received into the buffer";
    char info[8] = "keep";
    EXPECT_EQ(s->getConnInfo(info, sizeof info), 0);
    EXPECT_STREQ(info, "keep");
    SSLsock::delSock(s);
  }
  // Deleting null is allowed, and the cleanup may follow it.
  SSLsock::delSock(nullptr);
  SSLsock::globalCleanup();
}

}  // namespace
