// The verb state machine with handlers of the test's own: each row of the
// table below names a state, a verb, what the handler answers and where the
// machine goes (or the code that ends it).
#include "diagent/agent/distate.h"

#include "common/com/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Returned when the machine stops with a code in rc. An orderly disconnect gives DI_STATE_END
// instead, with rc 0.
constexpr int kEnds = -1;

int gAnswer = 0;
int gCalls = 0;
// Stands in for the real handlers: the test picks the result through gAnswer, and gCalls shows
// whether the machine called a handler at all.
int fakeHandler(Sess_o*, Sess_o*, void**) {
  ++gCalls;
  return gAnswer;
}

class StateMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id = 0; id < dhCount; ++id)
      if (id != dhBeginTxn && id != dhEndTxn && id != dhEndProc)
        diSetHandler(static_cast<diHandlerId>(id), fakeHandler);
    gCalls = 0;
  }
  void TearDown() override {
    // Null takes the fakes out again, so the EndProc test further down, which has no fixture, runs
    // without them.
    for (int id = 0; id < dhCount; ++id) diSetHandler(static_cast<diHandlerId>(id), nullptr);
  }
};

struct Step {
  const char* what;
  int state;
  unsigned verb;
  int answer;  // what the handler returns
  int next;    // kEnds: the machine ends
  // Compared only when next is kEnds; for any other move the code must come out as 0.
  int rc;      // the code it ends with
  int calls;   // handler calls expected
};

// The handler's answer picks the move. In state 1, sign-on 0x10600 goes to 2 on 0, to 3 on 3002,
// and ends with 137 on 137. A verb the state does not take ends with 113 before any handler runs.
// States 7, 8 and 9 mirror 1, 2 and 6 for a new sign-on inside a transaction, and lead back to 4
// instead of 3.
const Step kSteps[] = {
    {"ping in the start state answers and stays", 0, 0x10a00, 0, 0, 0, 1},
    {"disconnect as the first verb", 0, 0x11b00, 0, kEnds, 113, 0},
    {"identify", 0, 0x10400, 0, 1, 0, 1},
    {"sign-on needing authentication", 1, 0x10600, 0, 2, 0, 1},
    {"sign-on without authentication takes the alternative", 1, 0x10600, 3002, 3, 0, 1},
    {"sign-on failure ends with its code", 1, 0x10600, 137, kEnds, 137, 1},
    {"authentication asking for a password update", 2, 0x10800, 3002, 6, 0, 1},
    {"extended authentication", 2, 0x14000, 0, 3, 0, 1},
    {"disconnect once identified", 1, 0x11b00, 0, DI_STATE_END, 0, 0},
    {"end of transaction outside one", 3, 0x10c00, 0, kEnds, 113, 0},
    {"backup outside a transaction", 3, 0x12500, 0, kEnds, 113, 0},
    {"begin transaction", 3, 0x10b00, 0, 4, 0, 0},
    {"ping when ready", 3, 0x10a00, 0, 3, 0, 1},
    {"ping in a transaction", 4, 0x10a00, 0, 4, 0, 1},
    {"unnamed verb 0x11c00 ends the transaction unanswered", 4, 0x11c00, 0, 3, 0, 0},
    {"unnamed verb 0x12a00 ends the transaction unanswered", 4, 0x12a00, 0, 3, 0, 0},
    {"application verb ends the transaction unanswered", 4, 0x1b400, 0, 3, 0, 0},
    {"end of transaction", 4, 0x10c00, 0, 3, 0, 0},
    {"backup request", 4, 0x12500, 0, 3, 0, 1},
    {"backup failure ends with its code", 4, 0x12500, 121, kEnds, 121, 1},
    {"restore that goes on", 4, 0x11900, 3002, 5, 0, 1},
    {"sign-on through the interface in a transaction", 4, 0x17d00, 0, 7, 0, 1},
    {"restore goes on again", 5, 0x11900, 3002, 5, 0, 1},
    {"restore ends", 5, 0x11900, 0, 3, 0, 1},
    {"ping during a restore", 5, 0x10a00, 0, 5, 0, 1},
    {"sign-on through the interface during a restore", 5, 0x17d00, 0, 7, 0, 1},
    {"disconnect during a restore", 5, 0x11b00, 0, DI_STATE_END, 0, 0},
    {"backup during a restore", 5, 0x12500, 0, kEnds, 113, 0},
    {"end of transaction during a restore", 5, 0x10c00, 0, kEnds, 113, 0},
    {"query during a restore", 5, 0x11300, 0, kEnds, 113, 0},
    {"password update", 6, 0x13400, 0, 3, 0, 1},
    {"password update asked again", 6, 0x13400, 3002, 6, 0, 1},
    {"new sign-on in a transaction without authentication", 7, 0x10600, 3002, 4, 0, 1},
    {"new sign-on in a transaction", 7, 0x10600, 0, 8, 0, 1},
    {"its authentication asking for a password update", 8, 0x10800, 3002, 9, 0, 1},
    {"its password update back to the transaction", 9, 0x13400, 0, 4, 0, 1},
    {"a state the table does not have", 11, 0x10a00, 0, kEnds, 113, 0},
};

TEST_F(StateMachine, EachRowMovesAsTheTableSays) {
  for (const Step& s : kSteps) {
    SCOPED_TRACE(s.what);
    gAnswer = s.answer;
    gCalls = 0;
    void* word = nullptr;
    // Starts at a value no row expects, so a step that left rc unwritten would fail the check.
    int rc = -7;
    const int next = diStateStep(s.state, s.verb, nullptr, nullptr, &word, &rc);
    EXPECT_EQ(next, s.next);
    EXPECT_EQ(rc, s.next == kEnds ? s.rc : 0);
    EXPECT_EQ(gCalls, s.calls);
  }
}

TEST_F(StateMachine, RestoreStateTakesOnlyItsFourVerbs) {
  const std::vector<unsigned> allowed = {0x11900, 0x11b00, 0x17d00, 0x10a00};
  // With 0 from the handlers an accepted verb cannot end the machine, so kEnds below means that
  // state 5 does not take the verb.
  gAnswer = 0;
  // Every verb some state takes: only the four are taken in state 5.
  for (int state = 0; state < DI_STATE_COUNT; ++state)
    for (int i = 0; i < stateTab[state].rows; ++i) {
      // Verbs come from the table itself, so one added to any state is tried in state 5 too. A
      // verb found in several states is just tried again.
      const unsigned verb = stateTab[state].row[i].verb;
      void* word = nullptr;
      int rc = 0;
      const int next = diStateStep(5, verb, nullptr, nullptr, &word, &rc);
      const bool taken = std::find(allowed.begin(), allowed.end(), verb) != allowed.end();
      EXPECT_EQ(next != kEnds, taken) << std::hex << verb;
    }
}

// State 0 is left out because a disconnect there ends with 113, as kSteps shows.
TEST_F(StateMachine, DisconnectEndsEveryStateButTheFirst) {
  for (int state = 1; state < DI_STATE_COUNT; ++state) {
    void* word = nullptr;
    int rc = 0;
    EXPECT_EQ(diStateStep(state, 0x11b00, nullptr, nullptr, &word, &rc), DI_STATE_END) << state;
  }
}

TEST_F(StateMachine, TransactionVerbsEmptyThePrivateWord) {
  // Only the address matters: it makes the word non-null, so that the handler's clearing of it can
  // be seen.
  int record = 0;
  for (unsigned verb : {0x10b00u, 0x10c00u}) {
    void* word = &record;
    int rc = 0;
    // Each verb needs a state that takes it: begin is valid in 3 and end in 4. End in state 3
    // would stop with 113 and never reach its handler.
    diStateStep(verb == 0x10b00 ? 3 : 4, verb, nullptr, nullptr, &word, &rc);
    EXPECT_EQ(word, nullptr) << std::hex << verb;
  }
}

TEST_F(StateMachine, WizardHandlersAreNotSupportedUntilInstalled) {
  // SetUp put the fake behind these ids; it has to go before the machine can find them without a
  // handler.
  for (int id : {dhCwAppInit, dhProcessOptions, dhCwAppTerm}) diSetHandler(static_cast<diHandlerId>(id), nullptr);
  for (unsigned verb : {0x1c400u, 0x1c800u, 0x1c600u}) {
    void* word = nullptr;
    int rc = 0;
    EXPECT_EQ(diStateStep(3, verb, nullptr, nullptr, &word, &rc), kEnds);
    // 906 rather than 113: state 3 does take these verbs, but nothing is installed to handle them.
    EXPECT_EQ(rc, 906);
  }
}

}  // namespace

namespace {

// diKillProcess between two requests: the abort code goes to the record
// behind the private word and its abort handler runs with the same word.
unsigned char gVerb[64];
unsigned char* verbBuffer(Sess_o*) { return gVerb; }
int gAbortSeen = 0;
int abortHandler(Sess_o*, Sess_o*, void** word) {
  // Reads the code at the moment of the call, which proves it was stored in the record before the
  // handler ran.
  gAbortSeen = static_cast<int>(static_cast<diAbortRecord*>(*word)->abortCode);
  // Neither 0 nor 3002, so the machine has to end and pass this value on.
  return 77;
}

TEST(EndProc, HandsTheAbortCodeToTheOpenOperation) {
  Sess_o browser{};
  browser.sessGetBufferP = verbBuffer;
  memset(gVerb, 0, sizeof gVerb);
  // Two different bytes show the order: 01 02 must read as 0x0102, and swapped bytes would give
  // 0x0201.
  gVerb[14] = 0x01;  // abortCode 0x0102
  gVerb[15] = 0x02;
  diAbortRecord record{0, abortHandler};
  void* word = &record;
  int rc = 0;
  EXPECT_EQ(diStateStep(3, 0x10e00, nullptr, &browser, &word, &rc), -1);
  EXPECT_EQ(rc, 77);
  EXPECT_EQ(record.abortCode, 0x0102u);
  EXPECT_EQ(gAbortSeen, 0x0102);
  // Without an open operation nothing happens.
  word = nullptr;
  // With a null word there is no record to write and no handler to run, so the state stays 3.
  EXPECT_EQ(diStateStep(3, 0x10e00, nullptr, &browser, &word, &rc), 3);
}

}  // namespace
