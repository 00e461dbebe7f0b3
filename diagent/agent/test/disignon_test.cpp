#include "diagent/agent/disignon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/com/session.h"
#include "diagent/agent/distate.h"

namespace {

unsigned char gBuf[256];
std::vector<std::string> gSent;
unsigned char* bufferOf(Sess_o*) { return gBuf; }
int sendVerb(Sess_o*, unsigned char* v) {
  gSent.emplace_back(reinterpret_cast<char*>(v), v[11]);
  return 0;
}

// The browser's ping is answered in the start and the ready state, which it
// leaves as they were.
TEST(Ping, AnsweredInStartAndReadyStates) {
  Sess_o browser{};
  browser.sessGetBufferP = bufferOf;
  browser.sessSendVerb = sendVerb;
  std::string want("\x00\x00\x08\xA5\x00\x01\x0A\x00\x00\x00\x00\x1E\x00\x01", 14);
  want.resize(30, '\0');
  for (int state : {0, 3}) {
    gSent.clear();
    void* word = nullptr;
    int rc = 0;
    EXPECT_EQ(diStateStep(state, 0x10a00, nullptr, &browser, &word, &rc), state);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0], want);
  }
}

}  // namespace
