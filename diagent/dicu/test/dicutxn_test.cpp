// The shared exchanges with the browser over a stand-in browser session: the
// verbs sent are kept, the verbs to receive are queued.
#include "diagent/dicu/dicutxn.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "common/com/session.h"
#include "common/ut/dstimer.h"

namespace {

struct FakeBrowser {
  unsigned char sendBuf[256];
  std::vector<std::string> sent;
  std::deque<std::string> toRecv;
  std::string recvBuf;
  int sendRc = 0;
  int recvRc = 0;
  // -1 means the detail level was never set; the setter takes an unsigned char and so cannot store
  // that value itself.
  int detail = -1;
};
FakeBrowser* fb = nullptr;

unsigned char* bufferOf(Sess_o*) { return fb->sendBuf; }
int sendVerb(Sess_o*, unsigned char* verb) {
  // A verb has one of two header forms. With 8 in byte 2 the length is the 32-bit number in bytes
  // 8 to 11; otherwise it is the 16-bit number in the first two bytes.
  const unsigned len = verb[2] == 8 ? (verb[8] << 24 | verb[9] << 16 | verb[10] << 8 | verb[11])
                                    : (verb[0] << 8 | verb[1]);
  fb->sent.emplace_back(reinterpret_cast<char*>(verb), len);
  return fb->sendRc;
}
int recvVerb(Sess_o*, unsigned char** verb) {
  if (fb->recvRc != 0) return fb->recvRc;
  // An exhausted queue acts as a transport failure, so code that receives once too often gets an
  // error and does not hang.
  if (fb->toRecv.empty()) return -50;
  // The receiver is given a pointer into recvBuf, so the bytes must outlive the queue entry. They
  // stay valid until the next receive.
  fb->recvBuf = fb->toRecv.front();
  fb->toRecv.pop_front();
  *verb = reinterpret_cast<unsigned char*>(&fb->recvBuf[0]);
  return 0;
}
void setUint8(Sess_o*, unsigned char id, unsigned char value) {
  if (id == DICU_ATTR_DETAIL_LEVEL) fb->detail = value;
}

// Takes ints because values such as 0xA5 do not fit a signed char in a braced list. Appending one
// character at a time keeps the zero bytes.
std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += static_cast<char>(c);
  return s;
}

// diResponse (32 bytes) with a version and an answer.
std::string response(unsigned version, unsigned answer) {
  // The answer goes high byte first into bytes 14 and 15: 5008 is 0x1390, sent as 0x13 and 0x90.
  std::string v = bytes({0, 0, 8, 0xA5, 0, 1, 0x20, 0, 0, 0, 0, 32, 0, (int)version,
                         (int)(answer >> 8), (int)(answer & 0xff)});
  v.resize(32, '\0');
  return v;
}
std::string remoteOpCancel() {
  std::string v = bytes({0, 0, 8, 0xA5, 0, 1, 0x79, 0, 0, 0, 0, 30, 0, 1});
  v.resize(30, '\0');
  return v;
}

class DicuTxn : public ::testing::Test {
 protected:
  void SetUp() override {
    fb = &state;
    browser.sessGetBufferP = bufferOf;
    browser.sessSendVerb = sendVerb;
    browser.sessRecvVerb = recvVerb;
    browser.sessSetUint8 = setUint8;
  }
  void TearDown() override { fb = nullptr; }
  FakeBrowser state;
  Sess_o browser{};
};

TEST_F(DicuTxn, EndTxnIsTheFixed33ByteVerb) {
  memset(state.sendBuf, 0xEE, sizeof state.sendBuf);  // stale bytes must not leak out
  ASSERT_EQ(dicuSendEndTxnResp(&browser, 2, 0x1234), 0);
  ASSERT_EQ(state.sent.size(), 1u);
  // The first argument is byte 14 and the second fills bytes 15 and 16, high byte first. The rest
  // up to 33 bytes is zero.
  std::string want = bytes({0, 0, 8, 0xA5, 0, 1, 0x0C, 0, 0, 0, 0, 0x21, 0, 1, 2, 0x12, 0x34});
  want.resize(33, '\0');
  EXPECT_EQ(state.sent[0], want);
  state.sendRc = -50;
  EXPECT_EQ(dicuSendEndTxnResp(&browser, 1, 0), -50);  // the send's result as it came
}

// One confirm exchange per answer the browser may give.
TEST_F(DicuTxn, ConfirmAnswers) {
  struct Case {
    std::string answer;
    int rc;
    int detail;
  };
  // Answers 1, 3 and 4 let the operation go on, and 3 and 4 also set the detail level to 2 and 3.
  // The cancel verb ends with the same 5008 as the explicit answer, while 2 and 0 both give 101.
  const Case cases[] = {
      {response(1, 1), 0, -1},
      {response(1, 3), 0, 2},
      {response(1, 4), 0, 3},
      {response(1, 5008), 5008, -1},
      {remoteOpCancel(), 5008, -1},
      {response(1, 2), 101, -1},
      {response(1, 0), 101, -1},
      {response(2, 1), 113, -1},
      // a verb that is no answer is consumed and refused
      {bytes({0, 0, 8, 0xA5, 0, 1, 0x0A, 0, 0, 0, 0, 14, 0, 1}), 113, -1},
  };
  for (const Case& c : cases) {
    state.sent.clear();
    state.detail = -1;
    state.toRecv = {c.answer};
    EXPECT_EQ(dicuDoConfirmForce(&browser), c.rc) << c.answer.size();
    EXPECT_EQ(state.detail, c.detail);
    ASSERT_EQ(state.sent.size(), 1u);
    std::string want = bytes({0, 0, 8, 0xA5, 0, 1, 0x0D, 0, 0, 0, 0, 30, 0, 1});
    want.resize(30, '\0');
    EXPECT_EQ(state.sent[0], want);
    // Each call sends one prompt and takes one verb, even when it refuses that verb, so nothing is
    // left to be mistaken for the next answer.
    EXPECT_TRUE(state.toRecv.empty());
  }
}

TEST_F(DicuTxn, TransportFailures) {
  struct Case {
    int sendRc;
    int recvRc;
    int rc;
  };
  // Below zero the operation ends as the user's abort; other failures pass on.
  const Case cases[] = {{-50, 0, 101}, {136, 0, 136}, {0, -53, 101}, {0, 79, 79}};
  for (const Case& c : cases) {
    state.sendRc = c.sendRc;
    state.recvRc = c.recvRc;
    // A valid answer is queued in each case, so a nonzero result can only come from the transport
    // codes.
    state.toRecv = {response(1, 1)};
    EXPECT_EQ(dicuDoConfirmForce(&browser), c.rc) << c.sendRc << " " << c.recvRc;
  }
  unsigned short answer = 77;
  state.sendRc = 0;
  state.recvRc = 0;
  state.toRecv = {response(2, 1)};
  EXPECT_EQ(dicuGetResponse(&browser, &answer), 113);
  EXPECT_EQ(answer, 77);  // untouched
}

long gNow = 1000;
long fakeClock() { return gNow; }

TEST_F(DicuTxn, ConfirmWaitsForItsTimer) {
  dsTimerSetClock(fakeClock);
  void* timer = dsCreateTimer();
  dsStartTimer(timer, 30);
  // Queued once for both timed calls: the first must leave it alone and the second consumes it.
  state.toRecv = {response(1, 1)};
  gNow += 29;
  EXPECT_EQ(dicuDoConfirm(&browser, timer), 0);
  // The result is 0 whether the browser was asked and agreed or was not asked at all, so only the
  // sent verbs tell the two apart. At 29 of 30 seconds nothing goes out; reaching 30 exactly is
  // enough.
  EXPECT_TRUE(state.sent.empty());
  gNow += 1;
  EXPECT_EQ(dicuDoConfirm(&browser, timer), 0);
  EXPECT_EQ(state.sent.size(), 1u);
  // No timer (interval 0, never set): never asks.
  EXPECT_EQ(dicuDoConfirm(&browser, nullptr), 0);
  EXPECT_EQ(state.sent.size(), 1u);
  dsDestroyTimer(timer);
  // The clock setting is not tied to the fixture, so it has to be undone here or fakeClock would
  // stay in place for later tests.
  dsTimerSetClock(nullptr);
}

}  // namespace
