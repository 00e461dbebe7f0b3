// The command-line client's terminal queries and backspacing.
#include "client/clc/clcutil.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/clc/clcmsgs.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlscat.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstringutils.h"
#include "common/unx/psfile.h"
#include "common/unx/psterm.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psproc.h"

#include "common/opt/clientopt.h"
#include "common/unx/clhooks.h"

namespace {

constexpr int kDefaultRows = 23;
constexpr int kDefaultColumns = 79;
constexpr int kUnboundedColumns = 1024;

// A file, a pipe or the console shows lines that are never wrapped by us.
bool stdoutIsFileOrConsole() {
  struct stat out {};
  if (fstat(STDOUT_FILENO, &out) != 0) return false;
  if (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode)) return true;
  struct stat console {};
  return stat("/dev/console", &console) == 0 && console.st_dev == out.st_dev &&
         console.st_ino == out.st_ino;
}

}  // namespace

int clUtUseFget() {
  if (optionsP != nullptr && !optionsP->opt.EDITOR) return 1;
  return clUtIsStdinRedirected();
}

void clUtExit(int rc) {
  fflush(stdout);
  exit(rc);
}

int clUtIsStdoutRedirected() { return isatty(STDOUT_FILENO) ? 0 : 1; }

void clUtGetScreenSize(int* rows, int* columns) {
  if (rows == nullptr || columns == nullptr) return;
  *rows = kDefaultRows;
  if (stdoutIsFileOrConsole()) {
    *columns = kUnboundedColumns;
    return;
  }
  *columns = kDefaultColumns;
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row != 0 && ws.ws_col != 0) {
    *rows = ws.ws_row - 1;
    *columns = ws.ws_col - 1;
  }
}

void clcGetScreenSize(int* rows, int* columns) { clUtGetScreenSize(rows, columns); }

void doBackSpace(unsigned char count, int erase) {
  for (unsigned i = 0; i < count; ++i) fputs(erase ? "\b \b" : "\b", stdout);
}

volatile sig_atomic_t clcInterruptFlag = 0;

namespace {

constexpr int kAnswerLine = 80;     // ReadAnswer reads 79 characters of a line
constexpr int kCheckedAnswer = 10;  // CheckResp looks at 10 characters
constexpr int kResponseListMax = 256;
constexpr int kAnyAnswerBase = 256;

// ReadAnswer's work; false at the end of standard input.
bool readAnswerLine(char* answer, int size) {
  char line[kAnswerLine];
  answer[0] = '\0';
  if (fgets(line, sizeof line, stdin) == nullptr) return false;
  size_t n = strlen(line);
  if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
  const char* p = line;
  while (*p == ' ' || *p == '\t') ++p;
  snprintf(answer, static_cast<size_t>(size) + 1, "%s", p);
  return true;
}

// "Y, N": the answers for message 11165, a newline shown as message 11292.
std::string displayList(const char* responses) {
  std::string shown;
  for (const char* r = responses; *r != '\0'; ++r) {
    if (!shown.empty()) shown += ", ";
    if (*r == '\n') {
      char* enter = nullptr;
      nlsprintf(enter, CLC_MSG_ENTER_KEY);
      if (enter != nullptr) {
        std::string t = enter;
        while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
        shown += t;
        dsFree(enter);
      }
    } else {
      shown += *r;
    }
  }
  return shown;
}

// The answer's result by the response list in *result; false for none.
bool matchAnswer(const char* responses, const char* answer, int* result) {
  int first = toupper(static_cast<unsigned char>(answer[0]));
  for (int i = 0; responses[i] != '\0'; ++i) {
    char r = responses[i];
    if (r == '#') {
      if (!isdigit(static_cast<unsigned char>(answer[0]))) continue;
      unsigned long value = 0;
      char copy[kCheckedAnswer + 1];
      snprintf(copy, sizeof copy, "%s", answer);
      if (Num2Int(copy, &value) != 0) return false;
      *result = -static_cast<int>(value);
      return true;
    }
    if (r == '*') {
      *result = static_cast<unsigned char>(answer[0]) + kAnyAnswerBase;
      return true;
    }
    bool hit = r == '\n' ? answer[0] == '\0'
                         : answer[0] != '\0' && toupper(static_cast<unsigned char>(r)) == first;
    if (hit) {
      *result = i + 1;
      return true;
    }
  }
  return false;
}

// Reads a password line from the terminal with echo off.
int readFromTerminal(char* buffer, unsigned max) {
  fflush(stdout);
  FILE* tty = psOpenStream("/dev/tty", O_RDONLY, "r");
  if (tty == nullptr) return -1;
  setvbuf(tty, nullptr, _IONBF, 0);
  int fd = fileno(tty);
  clcInterruptFlag = 0;
  struct sigaction catcher {
  }, saved{};
  catcher.sa_handler = clcutilCatch;
  sigemptyset(&catcher.sa_mask);
  sigaction(SIGINT, &catcher, &saved);
  psTermMode_t mode{}, quiet{};
  bool ok = psTermGetModeOf(fd, &mode) == 0;
  if (ok) {
    quiet = mode;
    quiet.mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ok = psTermSetModeOf(fd, &quiet) == 0;
  }
  if (ok) {
    unsigned n = 0;
    for (;;) {
      int c = fgetc(tty);
      if (c == EOF || c == '\n' || clcInterruptFlag) break;
      if (n < max) buffer[n++] = static_cast<char>(c);
    }
    buffer[n] = '\0';
    psTermSetModeOf(fd, &mode);
  }
  sigaction(SIGINT, &saved, nullptr);
  fclose(tty);
  // Now that echo is back the interrupt takes its normal effect.
  if (clcInterruptFlag) kill(getpid(), SIGINT);
  return ok ? 0 : -1;
}

// Under ENABLESCRIPTINPUT: a line of standard input; only a line end is
// dropped from it.
int readFromScript(char* buffer, int room) {
  buffer[0] = '\0';
  if (fgets(buffer, room, stdin) == nullptr) return 0;
  size_t n = strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
  return 0;
}

}  // namespace

void clcutilCatch(int signal) {
  (void)signal;
  clcInterruptFlag = 1;
}

void ReadAnswer(char* answer, int size) { readAnswerLine(answer, size); }

int Num2Int(char* text, unsigned long* value) {
  if (text == nullptr || text[0] == '\0' || !isdigit(static_cast<unsigned char>(text[0]))) return 1;
  errno = 0;
  char* end = nullptr;
  unsigned long v = strtoul(text, &end, 10);
  if (*end != '\0' || errno != 0) return 1;
  *value = v;
  return 0;
}

int CheckResp(unsigned msgNum) {
  fflush(stdout);
  char responses[kResponseListMax] = "";
  if (nlresponse(static_cast<int>(msgNum), responses) != 0 || responses[0] == '\0') return 0;
  std::string shown = displayList(responses);
  for (;;) {
    char answer[kCheckedAnswer + 1];
    // Without more input no answer can come: stop rather than ask forever.
    if (!readAnswerLine(answer, kCheckedAnswer)) return 0;
    int result = 0;
    if (matchAnswer(responses, answer, &result)) return result;
    nlprintf(CLC_MSG_BAD_ANSWER, shown.c_str());
    fflush(stdout);
  }
}

int PromptYN() {
  nlprintf(CLC_MSG_YES_NO);
  fflush(stdout);
  return CheckResp(CLC_MSG_YES_NO) == 1 ? 1 : 0;
}

void ClearScrn() { psCmdExecute("clear", 1); }

int clUtReadPassword(char* buffer, unsigned short size) {
  int rc =
      TEST_ENABLE_SCRIPT_INPUT.set ? readFromScript(buffer, size) : readFromTerminal(buffer, size);
  if (rc == 0) StrUpper7Bit(buffer);
  return rc;
}

int clUtReadPasswordCS(char* buffer, unsigned short size) {
  if (size == 0) return -1;
  if (TEST_ENABLE_SCRIPT_INPUT.set) return readFromScript(buffer, size);
  return readFromTerminal(buffer, size - 1u);
}

unsigned char putString(unsigned char* text) {
  size_t n = 0;
  for (; text != nullptr && text[n] != '\0'; ++n) fputc(text[n], stdout);
  return static_cast<unsigned char>(n);
}
