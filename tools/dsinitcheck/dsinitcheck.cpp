// dsinitcheck KIND [ARG...]: runs the common start-up for client kind KIND with
// the command line "dsinitcheck ARG...", prints the result and the start-up
// record one per line as name=value (result, rc, errShown, msgSysReady,
// optFileName), then runs the common shut-down. The options files and
// directories come from the environment (RVQ_DIR, RVQ_CONFIG, RVQ_LOG).
//
// Two programs are built from this source: dsinitcheck links the command-line
// client's program hooks, so it runs that client's start-up; dsinitcheck_rec
// links the recording test hooks and also prints the line hooks= (the hook
// calls in order) for the start-up tests.
//
// Only this program reads these variables:
//   DSINITCHECK_GUID_FILE        machine identifier file (default: QLMGUID in
//                                RVQ_LOG, else in the working directory), so a
//                                check never writes the system's own file
//   DSINITCHECK_INITCRYPTO       1 asks start-up to load the crypto library
//   DSINITCHECK_CONSOLEINIT_RC, DSINITCHECK_CONSOLERESET_RC,
//   DSINITCHECK_BETWEENFILES_RC  results of the program hooks (dsinitcheck_rec)
// After a successful start-up it also prints imgSpecFs= (the file space of the
// platform's image specification of "/dev/rvqcheck/"), imgDestName= (the file
// name of the parsed image destination "/dev/rvqcheck/img") and otherKindCheck=
// (the platform's type check of a record of object type 6), which show that
// start-up gave the platform the file layer's calls, and imageCheck= (the
// client check of image objects with a plug-in table that supports images in
// place), which shows that start-up gave the client checks the plug-in table,
// and serverSessions= (the count after one server session was made), which
// shows that start-up readied the session registry; sessionPolicy= (1 when
// that session has a policy object), and type20NoBit= and type20WithBit= (the
// client check of object type 20 with that session before and after its
// server map gets bit 10), which show that start-up gave the session the
// policy unit and the client checks the session's capability test;
// snapshotCalls= (1 when the backup reaches the snapshot wrapper), which shows
// that start-up gave the walk and the backup controller the wrapper's calls.
//   DSINITCHECK_STAT_PATH        after a successful start-up, one stat of this
//                                path through the stat thread (time-out 5 s);
//                                after the shut-down "statThreads=N" tells how
//                                many stat threads are still alive
//   DSINITCHECK_TRACE_PREFIX     the trace-control listener's pipe prefix; then
//                                "traceFifo=" tells the inbound pipe's mode in
//                                octal after the start-up ("none" when there
//                                is none) and "traceFifoAfter=" the same after
//                                the shut-down
// Exit status 0 after a successful start-up, 12 after a failed one (the
// program's own report is printed first when start-up showed nothing), 2 for
// a usage error.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/ba/walk/basnap.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/ut/picommon.h"
#ifdef DSINITCHECK_RECORDING_HOOKS
#include "common/testsupport/testhooks.h"
#endif
#include "common/startup/dscommon.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/clntmisc.h"
#include "common/ut/trlisten.h"
#include "shared/guid/qlmguid.h"

namespace {

int envInt(const char* name, int deflt) {
  const char* v = getenv(name);
  if (v == nullptr || *v == '\0') return deflt;
  return atoi(v);
}

std::string guidFilePath() {
  const char* v = getenv("DSINITCHECK_GUID_FILE");
  if (v != nullptr && *v != '\0') return v;
  const char* log = getenv("RVQ_LOG");
  std::string dir = (log != nullptr && *log != '\0') ? log : ".";
  return dir + "/QLMGUID";
}

// The mode of the listener's inbound pipe in octal, "none" without one.
std::string traceFifoMode(const char* prefix) {
  std::string name = std::string(prefix) + "In_" + std::to_string(psGetMainPID());
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return "none";
  char mode[8];
  snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
  return mode;
}

// What the program shows when start-up failed without a message: the
// catalogue's report of the log option conflicts, else the code as text.
void reportFailure(const dsInitInfo& info) {
  if (info.msgSysReady && info.rc == RC_ERRLOG_MAX_RETENTION) {
    nlprintf(1465);
  } else if (info.msgSysReady && info.rc == RC_SCHEDLOG_MAX_RETENTION) {
    nlprintf(1466);
  } else {
    printf("dsinitcheck: start-up failed, rc = %d\n", info.rc);
  }
}

void printFileLayerChecks() {
  char dev[] = "/dev/rvqcheck/";
  fileSpec_t* spec = psCreateImgFileSpec(dev);
  printf("imgSpecFs=%s\n", spec != nullptr && spec->fs != nullptr ? spec->fs : "<none>");
  char dest[] = "/dev/rvqcheck/img";
  fileSpec_t* parsed = psCreateImgRestDestFileSpec(dest, spec, 1);
  printf("imgDestName=%s\n", parsed != nullptr && parsed->ll != nullptr ? parsed->ll : "<none>");
  fmDeleteFileSpec(parsed);
  fmDeleteFileSpec(spec);
  Attrib attrib = {};
  attrib.type = ATTRIB_KIND_OTHER;
  printf("otherKindCheck=%d\n", psCheckFileType(&attrib, nullptr));

  piTable table = {};
  table.magic = PI_TABLE_MAGIC;
  table.state = 1;
  memset(table.support, PI_SUPPORT_NONE, sizeof table.support);
  table.support[CLM_PI_SUPPORT_IMAGE] = 0;
  piTable* previous = piReplaceGlobalTable(&table);
  const int imageNode = 16;
  printf("imageCheck=%d\n", clmCheckNodeType(imageNode, 0, nullptr));
  piReplaceGlobalTable(previous);

  Sess_o* sess = new_SessionObject(optionsP, 1);
  printf("serverSessions=%d\n", getnumServerSessions());
  printf("sessionPolicy=%d\n", sess != nullptr && sess->sessGetPolicy(sess) != nullptr ? 1 : 0);
  const int type20Node = 20;
  printf("type20NoBit=%d\n", clmCheckNodeType(type20Node, 0, sess));
  unsigned char serverMap[SESS_FUNCMAP_SIZE] = {};
  serverMap[CLM_FUNCMAP_V35 / 8] = static_cast<unsigned char>(0x80u >> (CLM_FUNCMAP_V35 % 8));
  if (sess != nullptr) sess->sessCopyFuncMap(sess, serverMap);
  printf("type20WithBit=%d\n", clmCheckNodeType(type20Node, 0, sess));
  delete_SessionObject(sess);
  printf("snapshotCalls=%d\n", baGetSnapshotCalls() != nullptr ? 1 : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: dsinitcheck KIND [ARG...]\n");
    return 2;
  }
  char* end = nullptr;
  errno = 0;
  long kind = strtol(argv[1], &end, 10);
  if (errno != 0 || end == argv[1] || *end != '\0' || kind < -1000 || kind > 1000) {
    fprintf(stderr, "dsinitcheck: the client kind '%s' is not a number\n", argv[1]);
    return 2;
  }

  static std::string guidPath = guidFilePath();
  psSetGuidFilePath(guidPath.c_str());

#ifdef DSINITCHECK_RECORDING_HOOKS
  testhooks::setConsoleInitResult(envInt("DSINITCHECK_CONSOLEINIT_RC", 0));
  testhooks::setConsoleResetResult(envInt("DSINITCHECK_CONSOLERESET_RC", 0));
  testhooks::setBetweenFilesResult(envInt("DSINITCHECK_BETWEENFILES_RC", 0));
#endif

  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);

  static dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = static_cast<cliType_t>(kind);
  info.argc = static_cast<int>(args.size()) - 1;
  info.argv = args.data();
  info.initCrypto = envInt("DSINITCHECK_INITCRYPTO", 0);

  const char* tracePrefix = getenv("DSINITCHECK_TRACE_PREFIX");
  if (tracePrefix != nullptr && *tracePrefix == '\0') tracePrefix = nullptr;
  if (tracePrefix != nullptr) trlSetDefaultPrefix(tracePrefix);

  int result = dsCommonInit(&info);
  fflush(stdout);
  if (tracePrefix != nullptr) printf("traceFifo=%s\n", traceFifoMode(tracePrefix).c_str());
  printf("result=%d\n", result);
  printf("rc=%d\n", info.rc);
  printf("errShown=%d\n", info.errShown);
  printf("msgSysReady=%d\n", info.msgSysReady);
  printf("optFileName=%s\n", info.optFileName ? info.optFileName : "");
#ifdef DSINITCHECK_RECORDING_HOOKS
  std::string hooks;
  for (const testhooks::Call& c : testhooks::calls()) {
    if (!hooks.empty()) hooks += ",";
    hooks += c.hook;
    if (c.arg != 0) hooks += ":" + std::to_string(c.arg);
  }
  printf("hooks=%s\n", hooks.c_str());
#endif
  if (result != 0 && !info.errShown) reportFailure(info);
  if (result == 0) printFileLayerChecks();
  fflush(stdout);

  const char* statPath = getenv("DSINITCHECK_STAT_PATH");
  const bool statThread = result == 0 && statPath != nullptr && *statPath != '\0';
  if (statThread) {
    virtStatSetNfsTimeout(5);
    char buf[256];
    int err = 0;
    rvqNFSsyscalls(statPath, 0, buf, NFS_OP_STAT, err);
  }

  dsCommonExit();
  if (tracePrefix != nullptr) printf("traceFifoAfter=%s\n", traceFifoMode(tracePrefix).c_str());
  if (statThread) {
    // A cancelled stat thread is gone once it reaches its next cancellation point.
    for (int i = 0; i < 2000 && virtStatThreadsAlive() != 0; ++i) usleep(10000);
    printf("statThreads=%d\n", virtStatThreadsAlive());
  }
  return result == 0 ? 0 : 12;
}
