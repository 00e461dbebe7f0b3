// The command-line client's program hooks.
#include "client/clc/clhooks.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/unx/fssubsys.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/optmgr.h"
#include "common/unx/psterm.h"
#include "common/ut/loginrec.h"

static const char trSrcFile[] = "clhooks.cpp";

int ScheduleMode = 0;

namespace {
// The terminal's mode at start-up; saved only when it could be read.
psTermMode_t savedTermMode;
bool termModeSaved = false;
}  // namespace

int clUtConsoleInit() {
  termModeSaved = psTermGetMode(&savedTermMode) == 0;
  return 0;
}

void clUtConsoleTerm() {
  if (termModeSaved) psTermSetMode(&savedTermMode);
}

int clConsoleInit(dsInitInfo* info) {
  (void)info;
  return clUtConsoleInit();
}

int clConsoleReset(dsInitInfo* info) {
  (void)info;
  return 0;
}

void clConsoleTerm() { clUtConsoleTerm(); }

void clOutOfMemory(int line) {
  printf("CRITICAL ERROR: unable to allocate memory for initialization.\n");
  printf("                file (%s), line (%d)\n", trSrcFile, line);
  fflush(stdout);
  rvqFreeMemoryList();
  exit(12);
}

void clOverrideOptions(clientOptions* opts) { (void)opts; }

int clOptionErrorMessage(int rc) {
  switch (rc) {
    case 102: return 1098;
    case 162: return 1251;
    case 401: return 990;
    case 405: return 1218;
    case 406: return 1035;
    case 409: return 1217;
    case 421: return 1156;
    case 424: return 1465;
    case 425: return 1466;
    case 600: return 1131;
    case 601: return 1130;
    default:
      if (rc >= 4600 && rc <= 4606) return 1476 + (rc - 4600);
      return 1036;
  }
}

int clOptionErrorDetail(int rc) {
  switch (rc) {
    case 148: return 1041;
    case 149: return 1042;
    case 400: return 1038;
    case 402: return 1043;
    case 408: return 1219;
    case 410: return 1037;
    case 411: return 1039;
    case 412: return 1040;
    case 420: return 297;
    default: return 0;
  }
}

void clReportOptionError(optError* err) {
  if (!err) return;
  int msg = clOptionErrorMessage(err->rc);
  switch (msg) {
    case 990:
    case 1035:
      nlprintf(msg, err->fileName);
      return;
    case 1217:
      nlprintf(msg, err->keyword);  // the server without a stanza
      return;
    case 1036: {
      nlprintf(1036, err->fileName, err->lineNumber, err->keyword, err->line);
      int detail = clOptionErrorDetail(err->rc);
      if (detail) nlprintf(detail);
      return;
    }
    default:
      if (err->rc == 4606)
        nlprintf(msg, fsubGetClusterRC());
      else
        nlprintf(msg);
      return;
  }
}

int clBetweenFiles(int argc, char** argv) {
  (void)argc, (void)argv;
  return 0;
}

void SwitchProcess(unsigned char how) { (void)how; }

// Sign-on prompts and the other login messages wait for the session layer;
// a message type asks nothing and always answers 0.
int gsLoginCallback(unsigned short loginType, loginStruct_t* login) {
  if (login == nullptr) return 0;
  if (loginType == LOGIN_TYPE_MESSAGE && login->msg.reason == LOGIN_MSG_PSWD_FILE_UNWRITABLE)
    nlfprintf(stderr, CL_MSG_PSWD_FILE_UNWRITABLE, login->msg.value ? login->msg.value : "");
  return 0;
}

int pkPickHandler(void* data, char* title, int kind) {
  (void)data, (void)title, (void)kind;
  return 0;
}

int clNoMemAlertHandler() { return 1; }

int clNoMemAbortHandler() { return 102; }

int clUtIsStdinRedirected() { return isatty(STDIN_FILENO) ? 0 : 1; }
