// rvqtrace: switches the tracing of a running client program on and off
// from outside, asks for its trace state, and lists the client programs of
// the machine. Only for the superuser.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/nls/nlprint.h"
#include "common/startup/dscommon.h"
#include "common/unx/clhooks.h"
#include "common/unx/clitype.h"
#include "common/unx/rcodes.h"
#include "common/ut/dlogfile.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/trobject.h"
#include "rvqtrace/common/trcreq.h"
#include "rvqtrace/unx/trcprocs.h"

static const char trSrcFile[] = "rvqtrace.cpp";

int ScheduleMode = 0;

namespace {

constexpr int kMsgNotAuthorized = 351;
constexpr int kMsgFlagNotHere = 1108;
constexpr int kMsgNotCommand = 1141;

// Every path that has got past nlinit ends here. Streams are flushed before the trace is closed,
// and exit does not run the destructors of main's locals.
[[noreturn]] void leave(int code) {
  fflush(nullptr);
  trClose(1);
  exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Until nlinit has succeeded, messages cannot come from the catalog, so the start-up failures
  // print plain text and return 12.
  if (dsCoreInit(nullptr, 1) != 0) {
    printf("QBS9999E %s(%d): newNlsGlobalObject() returned NULL. Program cannot continue.\n",
           trSrcFile, __LINE__);
    return 12;
  }
  int rc = new_TraceObject(ctUtlAppl, pthread_self(), nullptr);
  if (rc != 0) {
    printf("QBS9999E %s(%d): new_TraceObject() rc = %d\n", trSrcFile, __LINE__, rc);
    return 12;
  }
  const char* dir = getenv("RVQ_DIR");
  if (dir == nullptr || dir[0] == '\0') dir = DS_DEFAULT_INSTALL_DIR;
  rc = nlinit(NLS_CATALOG_NAME, 10, "rvqtrace.log", dir, "rvqsched.log", 0, 'D', 0, 'D', ctUtlAppl,
              1, 1, 1, nullptr, nullptr);
  if (rc != 0) {
    printf("QBS9999E %s(%d): nlinit() rc = %d\n", trSrcFile, __LINE__, rc);
    return 12;
  }
  // Tests the real user id, so having root only as the effective id is not enough. It stands after
  // nlinit because nlprintf needs the catalog.
  if (getuid() != 0) {
    nlprintf(kMsgNotAuthorized);
    printf("\n");
    leave(12);
  }
  char logPath[DLOG_PATH_SIZE];
  // When no default path can be made, the run goes on without opening this log file.
  if (utDefaultLogPath("rvqtrace.log", logPath, sizeof logPath) == 0)
    errorLogFile.utOpenOutputFile(logPath, 0);
  if (argc < 2) {
    DisplayHelp();
    leave(0);
  }

  // -DEBUG, the exact word in any case, is the utility's own tracing.
  std::vector<char*> args;
  bool debug = false;
  for (int i = 1; i < argc; i++) {
    // The word is taken out wherever it stands, so that args[0] is the command: "-debug e 1234"
    // leaves "e" and "1234". A shorter form such as "-deb" stays in and is left to ParseFlags.
    if (strcasecmp(argv[i], "-DEBUG") == 0)
      debug = true;
    else
      args.push_back(argv[i]);
  }
  if (debug) {
    char flags[] = "UTIL COMM NAMEDPIPES";
    char file[] = "rvqtrace.dbg";
    trEnable(flags, 1);
    trSetTraceFileName(file);
    trBegin(file, 1);
  }
  // Reached when -DEBUG was the only argument; args[0] below needs at least one word.
  if (args.empty()) {
    DisplayHelp();
    leave(GlobalRC::Instance()->get());
  }
  const int count = static_cast<int>(args.size());
  requesterParms parms;
  parms.command = GetCmd(args[0]);
  switch (parms.command) {
    case trcEnable:
      parms.cmdWords = "ENABLE";
      // The handler's result is dropped, since the exit code is taken from GlobalRC at the end.
      HandleEnable(count, args.data(), &parms);
      break;
    case trcDisable:
      parms.cmdWords = "DISABLE";
      HandleDisable(count, args.data(), &parms);
      break;
    case trcQuery:
      parms.cmdWords = "QUERY";
      // HandleQuery replaces cmdWords by the full command once it knows the query type. The
      // listing is passed in, so the request code needs no process access of its own.
      HandleQuery(count, args.data(), &parms, psListProcesses);
      break;
    case trcHelp:
      // HELP takes no arguments: each extra word gets a message, and the help is still shown.
      for (int i = 1; i < count; i++) nlprintf(kMsgFlagNotHere, args[i], "HELP");
      DisplayHelp();
      break;
    case trcUnknown:
      nlprintf(kMsgNotCommand, args[0]);
      DisplayHelp();
      break;
    default: break;
  }
  printf("\n");
  leave(GlobalRC::Instance()->get());
}

// ---- Program hooks: the utility has no console, options or sessions ----

int clConsoleInit(dsInitInfo*) { return 0; }
int clConsoleReset(dsInitInfo*) { return 0; }
void clConsoleTerm() {}
void clOutOfMemory(int) {}
void clOverrideOptions(clientOptions*) {}
void clReportOptionError(optError*) {}
int clBetweenFiles(int, char**) { return 0; }
void SwitchProcess(unsigned char) {}
int gsLoginCallback(unsigned short, loginStruct_t*) { return 0; }
int pkPickHandler(void*, char*, int) { return 0; }
// Unlike the hooks above, which do nothing or answer 0, this one and the two after it return a
// non-zero value.
int clNoMemAlertHandler() { return 1; }
int clNoMemAbortHandler() { return RC_NO_MEMORY; }
int clUtIsStdinRedirected() { return 1; }
