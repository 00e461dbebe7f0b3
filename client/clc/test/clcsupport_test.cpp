// SET PASSWORD's operand limit and the scheduler's sleep callback: quiet
// when output is redirected, stopped by Q on a terminal.
#include "client/clc/clcsupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "client/clc/rvqccb.h"
#include "client/clc/test/consolechild.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/globalrc.h"

namespace {

// Runs client calls that change process-wide state (standard streams, message system, global
// return code) in a child process, so the test program keeps its own. The child's body answers 0
// when its checks hold, or a small number of its own for the step that failed, and the parent
// expects 0. Where text matters, the child points a stream at a file in a temporary directory and
// the parent reads that file once the child has ended.
TEST(SetPassword, ThreeOperandsAreRefusedWithoutAChange) {
  testsupport::TempDir dir;
  std::string err = dir.file("err");
  int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 2;
    if (freopen(err.c_str(), "w", stderr) == nullptr) return 3;
    char a[] = "a", b[] = "b", c[] = "c";
    char* operands[] = {a, b, c};
    // No session: a change would have needed one.
    int result = SetPassword(ctCLBackup, operands, 3, nullptr);
    // The parent reads the file by name, so text still sitting in the stdio buffer has to be
    // written out first.
    fflush(stderr);
    return result == 1 ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  // rfind with position 0 is a prefix test: it gives 0 only when the text starts with the
  // identifier.
  EXPECT_EQ(testsupport::readFile(err).rfind("QBS1102E", 0), 0u) << testsupport::readFile(err);
}

TEST(ProcessError2, AMissingPasswordIsToldOnStandardError) {
  testsupport::TempDir dir;
  std::string err = dir.file("err"), out = dir.file("out");
  int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 2;
    if (freopen(err.c_str(), "w", stderr) == nullptr) return 3;
    if (freopen(out.c_str(), "w", stdout) == nullptr) return 4;
    char file[] = "test.cpp";
    // The quiet codes tell nothing.
    for (int quiet : {121, 144, 159})
      ProcessError2(quiet, nullptr, nullptr, nullptr, nullptr, 0, file, 1);
    fflush(stderr);
    fflush(stdout);
    // Both files are read while their streams are still open, which works because of the two
    // flushes above. A quiet code that printed something ends here with 5, before code 168 adds
    // its own text.
    if (!testsupport::readFile(err).empty() || !testsupport::readFile(out).empty()) return 5;
    ProcessError2(168, nullptr, nullptr, nullptr, nullptr, 0, file, 2);
    fflush(stderr);
    // Code 168 has to print its message and also raise the global return code to 12.
    return gRC->get() == 12 ? 0 : 6;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testsupport::readFile(err).rfind("QBS1503E", 0), 0u) << testsupport::readFile(err);
}

TEST(SleepCallback, RedirectedOutputShowsNothingAndPollsNoKey) {
  testsupport::TempDir dir;
  std::string out = dir.file("out");
  int rc = testsupport::inChild([&] {
    if (!clctest::startChildMessages()) return 2;
    if (freopen(out.c_str(), "w", stdout) == nullptr) return 3;
    RvqcGlobalCB_t cb{};
    cb.stdoutRedirected = 1;
    cb.echoMacroLines = 1;
    // The four events must all answer 140, the value that lets the sleep go on.
    for (unsigned short e : {CLC_SLEEP_BEGINS, CLC_SLEEP_POLL, CLC_SLEEP_TICK, CLC_SLEEP_ENDS})
      if (clcSleepCallbackFunc(e, nullptr, &cb) != 140) return 4;
    fflush(stdout);
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(testsupport::readFile(out), "");
}

TEST(SleepCallback, QOnTheTerminalStopsTheSleep) {
  int rc = testsupport::inChild([] {
    int slave = -1;
    int master = testsupport::takePseudoTerminal(&slave);
    if (master < 0) return 2;
    // The terminal's slave end becomes the child's input and output, so a byte written to the
    // master arrives as a typed key.
    dup2(slave, STDIN_FILENO);
    dup2(slave, STDOUT_FILENO);
    if (!clctest::startChildMessages()) return 3;
    RvqcGlobalCB_t cb{};
    cb.echoMacroLines = 1;
    if (clcSleepCallbackFunc(CLC_SLEEP_POLL, nullptr, &cb) != 140) return 4;
    if (write(master, "x", 1) != 1) return 5;
    // Gives the byte 100 ms to reach the slave end before the poll looks for it.
    usleep(100000);
    if (clcSleepCallbackFunc(CLC_SLEEP_POLL, nullptr, &cb) != 140) return 6;
    if (write(master, "q", 1) != 1) return 7;
    usleep(100000);
    // After "x" left the answer at 140, "q" turns it into 101, which stops the sleep.
    if (clcSleepCallbackFunc(CLC_SLEEP_POLL, nullptr, &cb) != 101) return 8;
    // Not VERBOSE: keys are not polled.
    cb.echoMacroLines = 0;
    if (write(master, "q", 1) != 1) return 9;
    usleep(100000);
    return clcSleepCallbackFunc(CLC_SLEEP_POLL, nullptr, &cb) == 140 ? 0 : 10;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
