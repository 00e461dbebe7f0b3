// The line editor's terminal side: keys decoded over a pseudo-terminal that a
// child process takes as its controlling terminal, the key tables, the control
// keys and the cursor movement.
#include "common/unxsvc/pseditor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/testsupport/childproc.h"
#include "common/testsupport/pseudoterm.h"
#include "common/testsupport/testhooks.h"
#include "common/unx/rcodes.h"

namespace {

constexpr int kNoPty = 77;      // the child found no pseudo-terminal
constexpr int kSetupBad = 250;  // the child could not open the editor

// A fresh pseudo-terminal as the controlling terminal and standard output
// (its slave); the master's descriptor, or -1.
int takePseudoTerminal() {
  int slave = -1;
  int master = testsupport::takePseudoTerminal(&slave);
  if (master < 0 || dup2(slave, STDOUT_FILENO) < 0) return -1;
  close(slave);
  return master;
}

bool ttyEchoes(int fd) {
  termios t{};
  return tcgetattr(fd, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

struct KeyCase {
  const char* term;     // null: TERM unset
  const char* konsole;  // KONSOLE_DCOP, or null
  const char* bytes;    // what the terminal sends, in one write
  size_t len;
  int wantKey;
  int wantMapped;
};

// In a child on its own pseudo-terminal: sends the case's bytes, decodes one
// key and returns its code (240/241: mapped or leftover input wrong).
int decodeInChild(const KeyCase& c, std::string* bell) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  int rc = testsupport::inChild([&] {
    close(fds[0]);
    if (c.term != nullptr)
      setenv("TERM", c.term, 1);
    else
      unsetenv("TERM");
    if (c.konsole != nullptr)
      setenv("KONSOLE_DCOP", c.konsole, 1);
    else
      unsetenv("KONSOLE_DCOP");
    int master = takePseudoTerminal();
    if (master < 0) return kNoPty;
    testhooks::setStdinRedirected(0);
    EditorHandle_t h{};
    if (psInitialize(&h) != 0) return kSetupBad;
    psSetTTYState(&h);
    if (write(master, c.bytes, c.len) != static_cast<ssize_t>(c.len)) return kSetupBad;
    int key = psGetch(&h);
    int flag2 = 9, control = 0, mapped = 9;
    psRemapControlChar(&key, &flag2, &control, h.ttyStream, &mapped);
    if (mapped != c.wantMapped || control != mapped || flag2 != 0) return 240;
    if (psRemainingBytes(h.ttyStream) != 0) return 241;
    // What the editor wrote to the terminal: the bell, or nothing.
    int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    char out[16];
    ssize_t n = c.wantKey == KEY_BEEP ? read(master, out, 1) : 0;  // the bell was written first
    if (n < 0) n = 0;
    if (write(fds[1], out, static_cast<size_t>(n)) != n) return kSetupBad;
    psCleanUp(&h);
    return key;
  });
  close(fds[1]);
  char buf[16];
  ssize_t n = read(fds[0], buf, sizeof buf);
  if (n > 0) bell->assign(buf, static_cast<size_t>(n));
  close(fds[0]);
  return rc;
}

TEST(LineEditorKeys, DecodedOverAPseudoTerminal) {
  const KeyCase cases[] = {
      {nullptr, nullptr, "\x1b[A", 3, KEY_UP, 1},
      {nullptr, nullptr, "\x7f", 1, KEY_DELETE, 1},
      {"xterm", "1", "\x7f", 1, KEY_BACKSPACE, 1},
      {"xterm", nullptr, "\r", 1, KEY_ENTER, 1},
      {"xterm", nullptr, "\t", 1, KEY_TAB_RIGHT, 1},
      {"xterm", nullptr, "\x1b[C", 3, KEY_RIGHT, 1},
      {"xterm", nullptr, "\x1b[13~", 5, KEY_F3, 1},
      {"xterm", nullptr, "a", 1, 'a', 0},
      {"xterm", nullptr, "\x1b[Xyz", 5, KEY_BEEP, 1},
      {"no-such-term", nullptr, "\x1b[2~", 4, KEY_INSERT, 1},
      {"uxoterm", nullptr, "\x1b[159q", 6, KEY_CTRL_LEFT, 1},
      {"dtterm", nullptr, "\x1b[3~", 4, KEY_DELETE, 1},
      {"iris-ansi", nullptr, "\x1b[142q", 6, KEY_CTRL_DELETE, 1},
      {"ansi-term", nullptr, "\x1b[L", 3, KEY_INSERT, 1},
      {"vt100", nullptr, "\x1bOP", 3, KEY_F1, 1},
      {"link220", nullptr, "\x1b[5~", 4, KEY_END, 1},
  };
  for (const KeyCase& c : cases) {
    std::string bell;
    int rc = decodeInChild(c, &bell);
    if (rc == kNoPty) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(rc, c.wantKey) << (c.term ? c.term : "(unset)") << " " << c.bytes + 1;
    EXPECT_EQ(bell, c.wantKey == KEY_BEEP ? "\a" : "") << c.bytes + 1;
  }
}

// Nothing follows the ESC within the wait: the key is Esc, not mapped.
TEST(LineEditorKeys, LoneEscapeIsEsc) {
  std::string bell;
  int rc = decodeInChild({"xterm", nullptr, "\x1b", 1, KEY_ESC, 0}, &bell);
  if (rc == kNoPty) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(rc, KEY_ESC);
  EXPECT_EQ(bell, "");
}

TEST(LineEditorTerminal, EditingModeAndCleanUpRestoreTheTerminal) {
  int rc = testsupport::inChild([] {
    if (takePseudoTerminal() < 0) return kNoPty;
    testhooks::setStdinRedirected(0);
    EditorHandle_t h{};
    if (psInitialize(&h) != 0) return 2;
    if (h.ttyStream == nullptr || h.ttyFd != fileno(h.ttyStream) || h.ttyState == nullptr) return 3;
    if (!ttyEchoes(h.ttyFd)) return 4;
    psSetTTYState(&h);
    termios t{};
    if (tcgetattr(h.ttyFd, &t) != 0 || (t.c_lflag & (ECHO | ICANON | ISIG)) != 0 || t.c_cc[VMIN] != 1 ||
        t.c_cc[VTIME] != 0)
      return 5;
    psResetTTYState(&h);
    if (!ttyEchoes(h.ttyFd)) return 6;
    psSetTTYState(&h);
    psCleanUp(&h);
    if (h.ttyStream != nullptr || h.ttyState != nullptr) return 7;
    if (!ttyEchoes(STDOUT_FILENO)) return 8;
    psCleanUp(&h);  // without a settings block: nothing
    return 0;
  });
  if (rc == kNoPty) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(rc, 0);
}

TEST(LineEditorTerminal, RedirectedInputIsRefusedWithoutOpeningTheTerminal) {
  testhooks::setStdinRedirected(1);
  EditorHandle_t h{};
  EXPECT_EQ(psInitialize(&h), RC_NO_TERMINAL);
  EXPECT_EQ(h.ttyStream, nullptr);
  EXPECT_EQ(h.ttyState, nullptr);
  testhooks::reset();
}

// The messages the editor printed, as "number: error text".
std::string gPrinted;
int recordMessage(int msgNum, ...) {
  va_list ap;
  va_start(ap, msgNum);
  int err = va_arg(ap, int);
  const char* text = va_arg(ap, const char*);
  va_end(ap);
  gPrinted += std::to_string(msgNum) + ": " + std::to_string(err) + " " + text + "\n";
  return 0;
}

// Without a controlling terminal the open fails: 214 and message 7534.
TEST(LineEditorTerminal, NoControllingTerminalIsReportedAs214) {
  int rc = testsupport::inChild([] {
    if (setsid() < 0) return 2;
    psEditorSetMessagePrinter(recordMessage);
    testhooks::setStdinRedirected(0);
    EditorHandle_t h{};
    if (psInitialize(&h) != RC_TTY_OPEN_FAILED) return 4;
    if (h.ttyStream != nullptr || h.ttyState != nullptr) return 5;
    const std::string want = "7534: " + std::to_string(ENXIO) + " " + strerror(ENXIO) + "\n";
    if (gPrinted != want) return 6;
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

// Standard output no terminal: the settings cannot be read, 921, and the
// terminal opened for the attempt is closed again.
TEST(LineEditorTerminal, StandardOutputNotATerminalGives921AndClosesTheTerminal) {
  int rc = testsupport::inChild([] {
    if (takePseudoTerminal() < 0) return kNoPty;
    int null = open("/dev/null", O_WRONLY);
    if (null < 0 || dup2(null, STDOUT_FILENO) < 0) return 2;
    int probe = open("/dev/null", O_RDONLY);  // the lowest free descriptor
    close(probe);
    testhooks::setStdinRedirected(0);
    EditorHandle_t h{};
    if (psInitialize(&h) != RC_NO_TERMINAL) return 3;
    if (h.ttyStream != nullptr || h.ttyState != nullptr) return 4;
    int after = open("/dev/null", O_RDONLY);
    return after == probe ? 0 : 5;
  });
  if (rc == kNoPty) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(rc, 0);
}

TEST(LineEditorTables, EachTerminalTypeHasItsTable) {
  struct Case {
    const char* term;
    const char* konsole;
    int entries;
    unsigned char backspace;
  };
  const Case cases[] = {
      {"xterm", nullptr, 25, 0x08},     {"xterm-color", nullptr, 25, 0x08},
      {"xterm", "1", 25, 0x7F},         {"uxoterm", nullptr, 25, 0x08},
      {"dtterm", nullptr, 25, 0x08},    {"iris-ansi", nullptr, 25, 0x08},
      {"ansi-term", nullptr, 23, 0x08}, {"vt100", nullptr, 18, 0x08},
      {"link220", nullptr, 24, 0x08},   {nullptr, nullptr, 25, 0x08},
      {"dumb", "1", 25, 0x08},
  };
  const struct {
    int code;
    unsigned char byte;
  } singles[] = {{3, 0x03},  {4, 0x04},  {7, 0x07},  {9, 0x09},  {10, 0x0A},
                 {12, 0x0C}, {13, 0x0D}, {18, 0x12}, {26, 0x1A}, {27, 0x1B}};
  for (const Case& c : cases) {
    int n = 0;
    const psKeyEntry_t* t = psEditorKeyTableFor(c.term, c.konsole, &n);
    const std::string what =
        std::string(c.term ? c.term : "(unset)") + (c.konsole ? "+konsole" : "");
    EXPECT_EQ(n, c.entries) << what;
    auto first = [&](int len, const unsigned char* seq) {
      for (int i = 0; i < n; ++i)
        if (t[i].len == len && memcmp(t[i].seq, seq, len) == 0) return t[i].code;
      return -1;
    };
    for (const auto& s : singles) EXPECT_EQ(first(1, &s.byte), s.code) << what << " " << s.code;
    EXPECT_EQ(first(1, &c.backspace), KEY_BACKSPACE) << what;
    for (int i = 0; i < n; ++i) EXPECT_LE(t[i].len, 7) << what << " " << t[i].name;
  }
}

TEST(LineEditorControl, ControlKeysAreFlagged) {
  const struct {
    int code;
    int want;
  } cases[] = {{KEY_CTRL_D, 1}, {KEY_CTRL_L, 1}, {KEY_CTRL_R, 1}, {KEY_CTRL_DELETE, 1},
               {KEY_CTRL_C, 0}, {KEY_ENTER, 0},  {KEY_UP, 0},     {'a', 0}};
  for (const auto& c : cases) {
    int isControl = 5, unused = 0;
    psPreDetermineControl(nullptr, c.code, &unused, &isControl, 0, 0);
    EXPECT_EQ(isControl, c.want) << c.code;
  }
  int a = 1, b = 2, d = 3;
  psPostDetermineControl(nullptr, 0, &a, &b, &d, 0);
  EXPECT_EQ(a + b + d, 0);
}

TEST(LineEditorControl, CtrlZStopsTheProcess) {
  fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A group of its own in this session: a group without a parent outside it
    // in the session would not be stopped.
    setpgid(0, 0);
    signal(SIGTSTP, SIG_DFL);
    int isControl = 0, unused = 0;
    psPreDetermineControl(nullptr, KEY_CTRL_Z, &unused, &isControl, 0, 0);
    _exit(isControl == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTSTP) << status;
  kill(pid, SIGCONT);
  if (WIFSTOPPED(status)) {
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(LineEditorCursor, MoveFwdWrapsAtTheLastColumn) {
  const struct {
    int column, row;
    const char* out;
    int wantColumn, wantRow;
  } cases[] = {
      {5, 0, "x", 6, 0},
      {9, 0, "x  ", 2, 1},
      {9, 3, "x  ", 2, 4},
  };
  for (const auto& c : cases) {
    int column = c.column, row = c.row;
    testing::internal::CaptureStdout();
    MoveFwd('x', &column, 9, 2, &row, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.column;
    EXPECT_EQ(column, c.wantColumn) << c.column;
    EXPECT_EQ(row, c.wantRow) << c.column;
  }
}

TEST(LineEditorCursor, LineUpRewritesTheRowAbove) {
  char text[] = "abcdefghij";  // rows of 4 characters from column 2 of a width of 6
  const struct {
    int column, row;
    const char* out;
    int wantColumn, wantRow;
  } cases[] = {
      {4, 1, "\x1b[A\r\x1b[2Cab", 4, 0},
      {5, 2, "\x1b[A\r\x1b[2Cefg", 5, 1},
      {4, 0, "", 4, 0},  // already on the first row
  };
  for (const auto& c : cases) {
    int column = c.column, row = c.row;
    testing::internal::CaptureStdout();
    psLineUp(6, 2, text, 10, &column, &row, 0, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out) << c.row;
    EXPECT_EQ(column, c.wantColumn) << c.row;
    EXPECT_EQ(row, c.wantRow) << c.row;
  }
}

}  // namespace
