// The command-line client's terminal queries and backspacing.
#include "client/clc/clcutil.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
