// The console output of a running operation: the per-object and summary
// lines, the running counts, the indicator and wrapping on a terminal only,
// and names shown escaped on a terminal but byte for byte when redirected.
#include "client/clc/dclbstatus.h"
#include "client/clc/test/consolechild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "common/ba/status/statusblock.h"
#include "common/ba/status/taskletmsg.h"
#include "common/nls/test/nlstestutil.h"
#include "common/testsupport/pseudoterm.h"
#include "common/ut/dstimer.h"
#include "common/ut/globalrc.h"

namespace {

// Only bodies running in a child of capture() move this clock, and each child moves its own copy,
// so every capture starts at 1000 whatever ran before it.
long fakeNow = 1000;
long fakeClock() { return fakeNow; }

// Where the child's standard output and error go.
enum class Out { Pipe, Terminal };

// The early returns in capture() fill this by position, so the order of the members matters.
struct Capture {
  std::string text;  // standard output
  // 99 means the child could not start its messages; -1 means there was no normal exit to read: a
  // pipe, terminal or fork failed, or a signal ended the child.
  int exitCode;      // the child's global return code, or its failure
  std::string err;   // standard error
};

// Everything read from fd until its end (EIO on a terminal whose last writer
// has gone counts as the end).
std::string drain(int fd) {
  std::string s;
  char buf[4096];
  for (;;) {
    // A closed pipe gives 0 and a terminal without writers gives -1 with EIO. Both fall through to
    // the return, so an error also ends the text with whatever was read up to then.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      s.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return s;
  }
}

// Runs body in a child whose standard output is a pipe or a raw
// pseudo-terminal and whose standard error is a pipe, with the built catalogue printing to them;
// returns what was printed and the highest global return code as the exit code.
template <class F>
Capture capture(Out where, F body) {
  int readFd = -1, writeFd = -1;
  if (where == Out::Terminal) {
    if (!testsupport::openRawPseudoTerminal(&readFd, &writeFd)) return {"no terminal", -1, ""};
  } else {
    int fds[2];
    if (pipe(fds) != 0) return {"no pipe", -1, ""};
    readFd = fds[0];
    writeFd = fds[1];
  }
  int errFds[2];
  if (pipe(errFds) != 0) return {"no pipe", -1, ""};
  // Text still buffered in the parent would be copied into the child by fork and flushed there
  // into the captured output.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int devNull = open("/dev/null", O_RDONLY);  // no key is ever waiting
    dup2(devNull, 0);
    dup2(writeFd, 1);
    dup2(errFds[1], 2);
    // Descriptors 1 and 2 now refer to the write ends, so the originals can go; the read ends
    // belong to the parent alone.
    close(readFd);
    close(writeFd);
    close(errFds[0]);
    close(errFds[1]);
    if (!clctest::startChildMessages()) _exit(99);
    // Set before body builds its output object, so that object sees no time but fakeNow.
    dsTimerSetClock(fakeClock);
    body();
    // _exit skips the stdio flush and the exit handlers of the test program, so buffered lines
    // have to be pushed out here or they would be missing from the capture.
    fflush(nullptr);
    _exit(gRC->getMax());
  }
  // The parent has to drop its own write ends first. While it holds one, drain() never sees the
  // end of that stream and the test hangs.
  close(writeFd);
  close(errFds[1]);
  Capture c{drain(readFd), -1, std::string()};
  c.err = drain(errFds[0]);
  close(errFds[0]);
  close(readFd);
  int status = 0;
  // Reaping comes after both drains, so a child blocked on a full standard output can finish
  // writing before the parent waits for it.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    c.exitCode = WEXITSTATUS(status);
  return c;
}

// Builds the message for one processed object. The caller owns it and normally passes it to
// show(), which frees it. The mark stays at "sent" even with a nonzero rc: with rc 153 the table
// below still expects "[Changed while read]", so the code outweighs the mark.
DccTaskletMsgSent* sent(int kind, const char* fs, const char* hl, const char* ll, uint64_t size,
                        int rc = 0) {
  auto* m = new DccTaskletMsgSent(nullptr, TM_SENT);
  m->ccSetFullName(fs, hl, ll);
  m->objKind = kind;
  m->objSize = size;
  m->msgRc = rc;
  m->sentMark = TM_SENT_MARK_SENT;
  return m;
}

// Hands one message to the output and frees it; the output's reply.
int show(DclBStatusOutput& out, DccStatusBlock& block, DccTaskletMsg* m) {
  // The reply is saved before the message goes, so a caller must not touch the message after
  // show(). A test that needs it afterwards calls ccStatusOutput itself.
  int rc = out.ccStatusOutput(&block, m);
  delete m;
  return rc;
}

// The operation kind given to the status block selects the wording: the same restored message
// prints "Restoring" under 5 and "Retrieving" under 6.
constexpr int kIncremental = 1;
constexpr int kRestore = 5;
constexpr int kRetrieve = 6;

TEST(ConsoleStatusOutput, SentLinesShowKindSizeNameAndResult) {
  struct Case {
    int kind;
    const char* fs;
    const char* hl;
    const char* ll;
    uint64_t size;
    int rc;
    const char* want;
  };
  // The label with its dots fills 13 columns and the size is right-aligned in the next 15, so the
  // name starts after 29 characters: "File ........" plus ten blanks plus "1,234" plus one blank.
  // The terminal test further down relies on that 29.
  const Case cases[] = {
      {1, "/home", "/u", "/f.txt", 1234, 0, "File ........          1,234 /home/u/f.txt [Sent]\n"},
      {2, "/home", "/u", "", 0, 0, "Directory ...              0 /home/u [Sent]\n"},
      {4, "/home", "/u", "/ln", 7, 0, "Link ........              7 /home/u/ln [Sent]\n"},
      // An attribute update (a mode or owner changed) of a plain file.
      {9, "/home", "/u", "/f.txt", 1234, 0, "Update ......          1,234 /home/u/f.txt [Sent]\n"},
      // The root file space never doubles the slash.
      {1, "/", "/etc", "/hosts", 12, 0, "File ........             12 /etc/hosts [Sent]\n"},
      {2, "/", "/etc", "", 0, 0, "Directory ...              0 /etc [Sent]\n"},
      {1, "/home", "/u", "/grow", 3, 153,
       "File ........              3 /home/u/grow [Changed while read]\n"},
  };
  for (const Case& c : cases) {
    // One child per row keeps return codes and buffered lines of one case out of the next. The
    // comparison stays in the parent, where a failure is recorded for the test.
    Capture got = capture(Out::Pipe, [&] {
      DclBStatusOutput out;
      DccStatusBlock block(kIncremental, nullptr);
      show(out, block, sent(c.kind, c.fs, c.hl, c.ll, c.size, c.rc));
    });
    EXPECT_EQ(got.text, c.want) << c.fs << c.hl << c.ll;
  }
}

TEST(ConsoleStatusOutput, QuietModeAndNasRestorePrintNoSentLine) {
  Capture got = capture(Out::Pipe, [] {
    DclBStatusOutput quiet;
    quiet.ccSetQuietMode(1);
    DccStatusBlock block(kIncremental, nullptr);
    show(quiet, block, sent(1, "/home", "/u", "/f", 1));
    DclBStatusOutput nas;
    // Quiet mode is not set on this second output; the block's kind, 20, is what suppresses the
    // line.
    DccStatusBlock nasBlock(20, nullptr);
    show(nas, nasBlock, sent(1, "/home", "/u", "/f", 1));
  });
  EXPECT_EQ(got.text, "");
}

TEST(ConsoleStatusOutput, IncrementalSummaryAndFailures) {
  Capture got = capture(Out::Pipe, [] {
    DclBStatusOutput out;
    out.ccSetQuietMode(1);  // the summary and the failures print in quiet mode too
    DccStatusBlock block(kIncremental, nullptr);
    // One failed message feeds both streams: the object's line goes to standard output, and the
    // reason taken from msgRc 153 goes to standard error and raises the return code to 4.
    auto* failed = new DccTaskletMsgFailed(nullptr, TM_BACKUP_FAILED);
    failed->ccSetFullName("/home", "/u", "/grow");
    failed->msgRc = 153;
    show(out, block, failed);
    // The count of 3 must leave no trace: neither expected line mentions it, and it lies below the
    // first step of 500.
    block.objectsExamined = 3;
    auto* end = new DccTaskletMsgStatus(nullptr, TM_STATUS);
    // Code 12 selects the finished line. With the two lower name parts empty, the name printed is
    // the bare "/home".
    end->statusCode = 12;
    end->ccSetFullName("/home", "", "");
    show(out, block, end);
  });
  EXPECT_EQ(got.text,
            "QBS1228W Object '/home/u/grow' was not backed up.\n"
            "QBS1145I Incremental backup of '/home' finished.\n");
  EXPECT_EQ(got.err, "QBS4037W The file changed while it was being backed up.\n");
  // A file that changed while read is a warning: 4.
  EXPECT_EQ(got.exitCode, 4);
}

// Checks that the finished line follows the wording of the operation, and that the destination and
// the size appear only where they apply.
TEST(ConsoleStatusOutput, RestoreAndRetrieveLinesThenFinished) {
  struct Case {
    int kind;
    int newDest;
    uint8_t type;
    const char* want;
  };
  const Case cases[] = {
      {kRestore, 1, 1,
       "Restoring           2,048 /home/u/a --> /tmp/r/u/a [Done]\n"
       "QBS1160I Restore processing finished.\n"},
      {kRestore, 0, 1,
       "Restoring           2,048 /home/u/a [Done]\n"
       "QBS1160I Restore processing finished.\n"},
      // A directory shows a blank in place of its size.
      {kRestore, 0, 2,
       "Restoring                 /home/u/a [Done]\n"
       "QBS1160I Restore processing finished.\n"},
      {kRetrieve, 0, 1,
       "Retrieving           2,048 /home/u/a [Done]\n"
       "QBS1160I Retrieve processing finished.\n"},
  };
  for (const Case& c : cases) {
    Capture got = capture(Out::Pipe, [&] {
      DclBStatusOutput out;
      DccStatusBlock block(c.kind, nullptr);
      auto* m = new DccTaskletMsgRestored(nullptr, TM_RESTORED);
      m->ccSetSrcFullName("/home", "/u", "/a");
      // The destination is set in every row, so restArg2 alone decides whether the arrow and
      // "/tmp/r/u/a" are printed.
      m->ccSetFullName("/tmp/r", "/u", "/a");
      m->objSize = 2048;
      m->objType = c.type;
      m->restArg2 = c.newDest;
      show(out, block, m);
      show(out, block, new DccTaskletMsg(nullptr, TM_RESTORE_FINISHED));
    });
    EXPECT_EQ(got.text, c.want) << c.kind << " " << c.newDest;
  }
}

// The count is rounded down to a multiple of 500 and printed only when that multiple has grown.
// 499 gives nothing, 700 gives 500, 999 nothing new, 1000 gives 1,000, 2499 jumps to 2,000 without
// a line for 1,500, and the repeated 2499 is silent. The clock stands still throughout, so these
// lines do not wait for time to pass.
TEST(ConsoleStatusOutput, CountsRiseInStepsOf500) {
  Capture got = capture(Out::Pipe, [] {
    DclBStatusOutput out;
    DccStatusBlock block(kIncremental, nullptr);
    for (uint32_t n : {499u, 700u, 999u, 1000u, 2499u, 2499u}) {
      block.objectsExamined = n;
      out.ccPeriodicUpdate(&block);
    }
  });
  EXPECT_EQ(got.text,
            "QBS1898I 500 objects examined so far.\n"
            "QBS1898I 1,000 objects examined so far.\n"
            "QBS1898I 2,000 objects examined so far.\n");
}

// A line far wider than any terminal, then ticks long after the last message.
void longLineThenQuietTicks() {
  DclBStatusOutput out;
  DccStatusBlock block(kIncremental, nullptr);
  block.totalBytes = 0;
  // Together with "/home" this makes a name of 121 characters, the length the wrap position in the
  // terminal test is worked out from.
  std::string name = "/" + std::string(115, 'n');
  show(out, block, sent(1, "/home", "", name.c_str(), 5));
  // The clock reads 1004, 1008 and 1012 at the three updates. No object arrives in between, so
  // whatever is printed here comes from the periodic update alone.
  for (int i = 0; i < 3; ++i) {
    fakeNow += 4;
    out.ccPeriodicUpdate(&block);
  }
}

TEST(ConsoleStatusOutput, RedirectedOutputHasNoIndicatorAndNoWrap) {
  // Same body as the terminal test, so the kind of standard output is the only difference between
  // the two results.
  Capture got = capture(Out::Pipe, longLineThenQuietTicks);
  std::string want = "File ........              5 /home/" + std::string(115, 'n') + " [Sent]\n";
  EXPECT_EQ(got.text, want);
}

// Whatever the pipe at fd holds now (it never blocks).
std::string available(int fd) {
  std::string s;
  char buf[4096];
  // Needs a non-blocking descriptor: with the write end still open, an empty pipe makes read
  // return -1, which ends the loop, where a blocking one would wait forever.
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
  return s;
}

TEST(ConsoleStatusOutput, RedirectedLinesGoOutTogetherAtLeastEverySecond) {
  // Standard output is a pipe the child reads back after each step: the
  // first line goes out at once, the next ones together once a second has
  // passed (at the next line or the periodic update), none waits for the
  // end, and the order is the order shown.
  Capture got = capture(Out::Pipe, [] {
    int p[2];
    if (pipe2(p, O_NONBLOCK) != 0) return;
    // Keeps the way back to the parent's pipe while descriptor 1 points at the inner one.
    const int saved = dup(1);
    dup2(p[1], 1);
    std::string seen[5];
    {
      // The inner scope ends the output object while descriptor 1 is still the inner pipe, so
      // nothing its destruction might print can mix with the report below.
      DclBStatusOutput out;
      DccStatusBlock block(kIncremental, nullptr);
      show(out, block, sent(1, "/h", "/u", "/a", 1));
      seen[0] = available(p[0]);
      show(out, block, sent(1, "/h", "/u", "/b", 2));
      show(out, block, sent(1, "/h", "/u", "/c", 3));
      out.ccPeriodicUpdate(&block);
      // Still at 1000, the second in which the first line went out: b and c are held back, and
      // this snapshot is empty.
      seen[1] = available(p[0]);
      fakeNow += 1;
      // At 1001 a full second has passed, so b and c leave together and in order.
      out.ccPeriodicUpdate(&block);
      seen[2] = available(p[0]);
      show(out, block, sent(1, "/h", "/u", "/d", 4));
      // The flush at 1001 started a new second, so d is held and this snapshot is empty as well.
      seen[3] = available(p[0]);
      fakeNow += 2;
      // At 1003 no periodic update is needed: showing e sends out the waiting d along with it.
      show(out, block, sent(1, "/h", "/u", "/e", 5));
      seen[4] = available(p[0]);
    }
    // Has to precede the dup2: text left in the stdio buffer would otherwise come out on the
    // restored descriptor, ahead of the report.
    fflush(stdout);
    dup2(saved, 1);
    // The brackets make an empty snapshot visible and show which step each line appeared in.
    for (const std::string& s : seen) printf("<%s>", s.c_str());
  });
  // The run of blanks is fixed, so this helper fits one-digit sizes only.
  auto line = [](char c, int size) {
    return "File ........              " + std::to_string(size) + " /h/u/" + c + " [Sent]\n";
  };
  EXPECT_EQ(got.text, "<" + line('a', 1) + "><><" + line('b', 2) + line('c', 3) + "><><" +
                          line('d', 4) + line('e', 5) + ">");
}

TEST(ConsoleStatusOutput, TerminalWrapsBeforeTheSuffixAndTurnsTheIndicator) {
  Capture got = capture(Out::Terminal, longLineThenQuietTicks);
  // 29 + 121 characters end in column 71 of a 79-column line: no room for
  // the suffix and the indicator, so they start a fresh line.
  std::string line = "File ........              5 /home/" + std::string(115, 'n');
  // The 9 is the length of "\n [Sent]\n": a line break, a blank, six characters and the closing
  // line break. ASSERT stops the test here because the substr below presumes this prefix.
  ASSERT_EQ(got.text.compare(0, line.size() + 9, line + "\n [Sent]\n"), 0) << got.text;
  std::string rest = got.text.substr(line.size() + 9);
  // What follows the suffix comes from the three idle updates. The backspace shows that the
  // indicator is redrawn in place and does not start a new line for each turn.
  EXPECT_NE(rest.find("> [  -]"), std::string::npos) << rest;
  EXPECT_NE(rest.find('\b'), std::string::npos) << rest;
}

// A name carrying an escape sequence, a bell and a delete.
void hostileName() {
  DclBStatusOutput out;
  DccStatusBlock block(kIncremental, nullptr);
  // A hex escape in a literal swallows every hex digit after it. It ends correctly here because
  // ']' and 'z' are not hex digits; a letter from a to f in their place would change the byte.
  show(out, block, sent(1, "/home", "/u", "/a\x1b]0;owned\x07z\x7f\x01", 1));
}

TEST(ConsoleStatusOutput, ControlBytesAreEscapedOnlyOnATerminal) {
  const std::string prefix = "File ........              1 /home/u/a";
  Capture tty = capture(Out::Terminal, hostileName);
  // Each control byte becomes a backslash and three octal digits: 27 is \033, 7 is \007, 127 is
  // \177 and 1 is \001. The comparison is exact because a raw terminal does not turn the line
  // break into a carriage return and line break.
  EXPECT_EQ(tty.text, prefix + "\\033]0;owned\\007z\\177\\001 [Sent]\n");
  Capture pipe = capture(Out::Pipe, hostileName);
  EXPECT_EQ(pipe.text, prefix + "\x1b]0;owned\x07z\x7f\x01 [Sent]\n");
}

TEST(ConsoleStatusOutput, ShowNameEscapesEveryControlByteAndNothingElse) {
  std::string all;
  // Starts at 1 because a zero byte would end the C string passed to showName.
  for (int b = 1; b <= 0xFF; ++b) all += static_cast<char>(b);
  std::string shown = DclBStatusOutput::showName(all.c_str(), true);
  std::string want;
  for (int b = 1; b <= 0xFF; ++b) {
    // Bytes from 0x80 up pass unchanged, so names in multi-byte encodings stay readable. The
    // backslash is not escaped either.
    if (b < 0x20 || b == 0x7F) {
      // Room for the backslash, three digits and the terminator; 0x1B, for example, gives "\033".
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", b);
      want += octal;
    } else {
      want += static_cast<char>(b);
    }
  }
  EXPECT_EQ(shown, want);
  EXPECT_EQ(DclBStatusOutput::showName(all.c_str(), false), all);
  // A null name is accepted and shown as empty.
  EXPECT_EQ(DclBStatusOutput::showName(nullptr, true), "");
}

TEST(ConsoleStatusOutput, FileExistsWithReplaceAllAnswersWithoutAsking) {
  Capture got = capture(Out::Pipe, [] {
    DclBStatusOutput out;
    DccStatusBlock block(kRestore, nullptr);
    auto* m = new DccTaskletMsgFileError(nullptr, TM_FILE_EXISTS);
    m->ccSetFullName("/home", "/u", "/a");
    // With this mode the output has to answer by itself although waitForReply is set. Any question
    // it printed would appear in got.text before the 141.
    m->replaceMode = TM_REPLACE_ALL;
    m->waitForReply = 1;
    int rc = show(out, block, m);
    // The reply exists only in the child, so it travels to the parent as printed text.
    printf("%d\n", rc);
  });
  EXPECT_EQ(got.text, "141\n");
}

}  // namespace

namespace {

// result, detail and count land in statusArg1 to statusArg3. The name is fixed, which is why
// "/home/u" appears in the expected lines that name a file space.
DccTaskletMsgStatus* status(int code, int32_t result = 0, int32_t detail = 0, int32_t count = 0,
                            const char* text = nullptr) {
  auto* m = new DccTaskletMsgStatus(nullptr, TM_STATUS);
  m->statusCode = static_cast<uint16_t>(code);
  m->statusArg1 = result;
  m->statusArg2 = detail;
  m->statusArg3 = count;
  // Gives the message a heap copy, so it never holds a pointer to a literal from the test table.
  if (text != nullptr) m->statusText3 = strdup(text);
  m->ccSetFullName("/home", "/u", "");
  return m;
}

}  // namespace

// The status codes beside a file space's end and stop: what each prints, and
// which of them quiet mode keeps.
TEST(ConsoleStatusOutput, OtherStatusCodesAndQuietMode) {
  struct Case {
    int code;
    int32_t result, detail, count;
    const char* text;
    const char* want;       // not quiet
    bool printedWhenQuiet;  // the same line in quiet mode
  };
  // For code 7 the detail picks the object's name, 64 for the event log and 32 for the registry,
  // while a nonzero result replaces the line with the failure. Code 8 prints for detail 128 but
  // not for 64. Texts under 16 and 29 are printed as they are, whereas 28 adds a prefix and a line
  // break. Code 99 prints nothing and is still answered with 140.
  const Case cases[] = {
      {19, 0, 0, 0, nullptr, "QBS1524I The journal of /home/u is used for this backup.\n", true},
      {21, 0, 0, 12345, nullptr,
       "QBS1527I The journal saw 12,345 notifications and no changed object in /home/u.\n", true},
      {35, 0, 0, 0, nullptr, "QBS2205I The disk cache is used for /home/u.\n", true},
      {30, 0, 0, 0, nullptr, "Adding objects to the disk cache\n", true},
      {23, 0, 0, 0, nullptr,
       "QBS1575E The journal daemon could not be read; the journal-based backup stopped.\n", true},
      {24, 0, 0, 0, nullptr, "QBS1574E The journal daemon could not be queried.\n", true},
      {20, 0, 0, 0, nullptr,
       "QBS1525W The journal of /home/u is not valid.\n"
       "QBS1526I The file space is backed up by a full incremental backup instead.\n",
       false},
      {7, 0, 64, 0, nullptr, "QBS1568I Processing the system object Event Log\n", false},
      {7, 0, 1, 0, nullptr,
       "QBS1568I Processing the system object QBS3013W The system object is not known.\n\n", false},
      {7, 0, 32, 0, nullptr, "QBS1568I Processing the system object Registry\n", false},
      {7, 4, 32, 0, nullptr, "QBS1435E The system object could not be backed up.\n\n", false},
      {8, 0, 128, 0, nullptr, "QBS1337I Stopping the removable storage service.\n", false},
      {8, 0, 64, 0, nullptr, "", false},
      {16, 0, 0, 0, "Scheduled event ends.\n", "Scheduled event ends.\n", false},
      {25, 0, 7, 0, nullptr, "QBS5261I Processing status 7.\n", false},
      {28, 0, 0, 0, "done", "QBS5889I Post-snapshot command: done\n", false},
      {29, 0, 0, 0, "as it stands\n", "as it stands\n", false},
      {36, 0, 0, 0, nullptr, "QBS1588I Checking whether the group needs a backup.\n", false},
      {99, 0, 0, 0, nullptr, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    for (int quietMode : {0, 1}) {
      Capture got = capture(Out::Pipe, [&] {
        DclBStatusOutput out;
        out.ccSetQuietMode(quietMode);
        DccStatusBlock block(kIncremental, nullptr);
        // A mismatch in the child is not recorded in the parent, but the failure text lands on the
        // child's standard output and so breaks the comparison of got.text.
        EXPECT_EQ(show(out, block, status(c.code, c.result, c.detail, c.count, c.text)), 140);
      });
      // The condition groups as (not quiet, or kept in quiet mode), then the line, else nothing.
      EXPECT_EQ(got.text, quietMode == 0 || c.printedWhenQuiet ? c.want : "") << quietMode;
    }
  }
}

namespace {

// Which of the catalogue identifiers and texts were printed, in order, one per line.
std::string firstWords(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // A last line without a line break still counts.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    size_t firstNonBlank = line.find_first_not_of(' ');
    line = firstNonBlank == std::string::npos ? "" : line.substr(firstNonBlank);
    out += line.substr(0, line.find_first_of(" :")) + "|";
    at = end + 1;
  }
  return out;
}

// Records whether the remote operation switched the indicator's bytes off.
struct BytesWatch : DclBStatusOutput {
  int switchedOff = 0;
  void ccShowProgressBytes(int on) override {
    if (on == 0) switchedOff = 1;
    DclBStatusOutput::ccShowProgressBytes(on);
  }
};

DccTaskletMsgRemoteOperation* remoteOp(uint8_t mover, uint8_t type, bool withDest, uint8_t flags,
                                       uint16_t sub = TM_SUB_REMOTE_RESTORE) {
  auto* m = new DccTaskletMsgRemoteOperation(nullptr, TM_REMOTE_OPERATION);
  m->subID = sub;
  m->opNumber = 17;
  m->opKind = mover;
  m->opState = type;
  m->opBytes = 2048;
  m->opFlags = flags;
  m->srcFsName = strdup("/vol/vol1");
  m->srcHlName = strdup("/dir");
  m->srcLlName = strdup("/f");
  // Without a destination the three fields stay as the constructor left them; with one, the two
  // lower parts are empty strings, so the line shows only "/vol/vol2".
  if (withDest) {
    m->dstFsName = strdup("/vol/vol2");
    m->dstHlName = strdup("");
    m->dstLlName = strdup("");
  }
  m->opText1 = strdup("NASNODE");
  m->opText2 = strdup("ADMIN");
  return m;
}

}  // namespace

// The encryption, restart and wait notices: what each prints and what it answers.
TEST(ConsoleStatusOutput, EncryptionRestartAndWaitNotices) {
  struct Case {
    const char* what;
    // A factory and not a ready message, so each message is created and freed inside the child
    // that shows it.
    std::function<DccTaskletMsg*()> make;
    int quietMode;
    int wantReply;
    const char* wantFirst;  // identifiers of the lines printed
    int wantRc;
  };
  auto named = [](uint16_t id, int32_t rc) {
    auto* m = new DccTaskletMsgName(nullptr, id);
    m->ccSetFullName("/home", "/u", "/f");
    m->msgRc = rc;
    return m;
  };
  auto prompt = [](uint16_t id) {
    auto* m = new DccTaskletMsgPrompt(nullptr, id);
    // A value that no row expects as a reply, so an output that forgets to store its answer in the
    // message is noticed below.
    m->reply = -5;
    return m;
  };
  auto group = [](uint16_t id) {
    auto* m = new DccTaskletMsgNamePrompt(nullptr, id);
    m->ccSetFullName("/home", "/grp", "");
    m->objSize = 1234;
    return m;
  };
  // For a wrong key, msgRc chooses between an error (4) and a mere skip notice (0). The key check
  // and the failed restart print even in quiet mode and raise the return code to 12, while the
  // waiting and group notices fall silent.
  const Case cases[] = {
      {"wrong key", [&] { return named(TM_ENC_WRONG_KEY, 4); }, 0, 140, "QBS1469E|", 4},
      {"key skipped", [&] { return named(TM_ENC_WRONG_KEY, 0); }, 0, 140, "QBS8013I|", 0},
      {"key check", [&] { return named(TM_ENC_SKIP_CHECKSUM, 0); }, 1, 140, "QBS8052E|", 12},
      {"restartable done", [&] { return prompt(TM_RESTART_RSM_COMPLETE); }, 0, 0, "QBS1338I|", 0},
      {"restartable failed", [&] { return prompt(TM_RESTART_RSM_FAILED); }, 1, 0, "QBS1339E|", 12},
      {"reboot", [&] { return prompt(TM_REBOOT_WARNING); }, 0, 140, "", 0},
      {"waiting", [] { return new DccTaskletMsg(nullptr, TM_WAITING); }, 0, 140, "|The|", 0},
      {"waiting quiet", [] { return new DccTaskletMsg(nullptr, TM_WAITING); }, 1, 140, "", 0},
      {"group deleted", [&] { return group(TM_DELETE_GROUP); }, 0, 140, "Group|", 0},
      {"group quiet", [&] { return group(TM_DELETE_GROUP); }, 1, 140, "", 0},
      {"retention", [&] { return group(TM_RETENTION_EVENT); }, 0, 140, "Hold|", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Capture got = capture(Out::Pipe, [&] {
      DclBStatusOutput out;
      out.ccSetQuietMode(c.quietMode);
      DccStatusBlock block(kRestore, nullptr);
      DccTaskletMsg* m = c.make();
      // Called directly because show() would free the message before its reply can be compared.
      int rc = out.ccStatusOutput(&block, m);
      auto* p = dynamic_cast<DccTaskletMsgPrompt*>(m);
      // Any line printed here, or for a wrong rc below, adds a "reply|" or "rc|" entry to the
      // first words, which makes the parent's comparison fail.
      if (p != nullptr && p->reply != rc) printf("reply %d\n", p->reply);
      delete m;
      if (rc != c.wantReply) printf("rc %d\n", rc);
    });
    EXPECT_EQ(firstWords(got.text), c.wantFirst) << got.text;
    EXPECT_EQ(got.exitCode, c.wantRc);
  }
}

TEST(ConsoleStatusOutput, MissingComponentAndUnauthorizedObject) {
  Capture got = capture(Out::Pipe, [] {
    DclBStatusOutput out;
    DccStatusBlock block(kRestore, nullptr);
    auto* missing = new DccTaskletMsgFailed(nullptr, TM_MISSING_COMPONENT);
    show(out, block, missing);  // no component text: nothing
    missing = new DccTaskletMsgFailed(nullptr, TM_MISSING_COMPONENT);
    missing->failText = strdup("delta part");
    show(out, block, missing);
    auto* denied = new DccTaskletMsgEncNotAuthorized(nullptr, TM_ENC_NOT_AUTHORIZED);
    show(out, block, denied);  // no names: nothing
    // Arrays of this body, not heap copies; they outlive the message, which show() frees before
    // the body ends.
    char fs[] = "/home", hl[] = "/u", ll[] = "/f";
    denied = new DccTaskletMsgEncNotAuthorized(nullptr, TM_ENC_NOT_AUTHORIZED);
    denied->srcFsName = fs;
    denied->srcHlName = hl;
    denied->srcLlName = ll;
    show(out, block, denied);
  });
  EXPECT_EQ(firstWords(got.text), "QBS1122E|QBS1300E|QBS1101E|");
  EXPECT_EQ(got.exitCode, 12);
}

TEST(ConsoleStatusOutput, RemoteOperationLines) {
  struct Case {
    const char* what;
    uint8_t mover, type;
    bool withDest;
    uint8_t flags;
    uint16_t sub;
    // The "%s" is never used as a format. It is a plain marker that the loop below also puts into
    // the printed text.
    const char* want;
    int bytesOff;
  };
  // Mover 3 drops the process and "Started by" lines. TM_OP_HIDE_BYTES removes the byte line, but
  // only rows with TM_OP_SHOW_PROGRESS_BYTES see the indicator's bytes switched off. The last row
  // shows that this happens even for a sub-code that prints nothing.
  const Case cases[] = {
      {"all lines", 1, 2, true, 0, TM_SUB_REMOTE_RESTORE,
       "\n"
       "  Process:              17\n"
       "  Start:                %s\n"
       "  Started by:           ADMIN\n"
       "  Operation:            Restore of a NAS file system\n"
       "  Node:                 NASNODE\n"
       "  Source:               /vol/vol1/dir/f\n"
       "  Destination:          /vol/vol2\n"
       "  Bytes moved:          %s\n"
       "\n",
       0},
      {"mover 3, no destination, no bytes", 3, 1, false, TM_OP_HIDE_BYTES, TM_SUB_REMOTE_RESTORE,
       "\n"
       "  Start:                %s\n"
       "  Operation:            Backup\n"
       "  Node:                 NASNODE\n"
       "  Source:               /vol/vol1/dir/f\n"
       "\n",
       0},
      {"bytes switched off", 1, 9, false, TM_OP_SHOW_PROGRESS_BYTES | TM_OP_HIDE_BYTES,
       TM_SUB_REMOTE_RESTORE,
       "\n"
       "  Process:              17\n"
       "  Start:                %s\n"
       "  Started by:           ADMIN\n"
       "  Operation:            Restore of NAS directories\n"
       "  Node:                 NASNODE\n"
       "  Source:               /vol/vol1/dir/f\n"
       "\n",
       1},
      {"other sub-code", 1, 2, true, TM_OP_SHOW_PROGRESS_BYTES, 1, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Capture got = capture(Out::Pipe, [&] {
      BytesWatch out;
      DccStatusBlock block(kRestore, nullptr);
      EXPECT_EQ(show(out, block, remoteOp(c.mover, c.type, c.withDest, c.flags, c.sub)), 140);
      printf("off=%d\n", out.switchedOff);
    });
    // The start date and the byte count follow the locale: compare the rest.
    std::string text = got.text;
    for (const char* label : {"Start:                ", "Bytes moved:          "}) {
      size_t at = text.find(label);
      // Rows without a byte line, and the one that prints nothing, lack the label and are left
      // alone.
      if (at == std::string::npos) continue;
      at += strlen(label);
      // Replaces the value up to the end of its line, so labels, order and line breaks are still
      // compared exactly.
      text.replace(at, text.find('\n', at) - at, "%s");
    }
    EXPECT_EQ(text, std::string(c.want) + "off=" + std::to_string(c.bytesOff) + "\n");
  }
}
