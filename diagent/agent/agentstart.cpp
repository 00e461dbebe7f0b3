#include "diagent/agent/agentstart.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/comgui/cgappstate.h"
#include "common/com/commload.h"
#include "common/enc/crypto.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optmgr.h"
#include "common/startup/dscommon.h"
#include "common/string/match.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dcgdata.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"
#include "diagent/agent/agentaccept.h"
#include "diagent/agent/dibackup.h"
#include "diagent/agent/dicwverbs.h"
#include "diagent/agent/dimincfg.h"
#include "diagent/agent/direstore.h"
#include "diagent/agent/dismon.h"
#include "diagent/agent/distate.h"
#include "diagent/common/diinit.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "agentstart.cpp";

int isLibrary = 0;
char gAgentToken[33] = {};
int hasJGCLCargs = 0;

namespace {

constexpr int kMsgBanner = 13000;
constexpr int kMsgAgentName = 13002;
constexpr int kMsgBadArgument = 267;
constexpr int kMsgArgTooLong = 1246;
constexpr int kMsgResultFileRefused = 1405;
constexpr int kFirstResultArg = 5;
constexpr int kFirstOptionArg = 6;

char resultFile[PATH_MAX + 1] = "";
// The result file could not be taken: said once the catalogue is loaded.
bool resultFileRefused = false;

// The minimal configuration of library mode. Test seam, read only by this
// program: RVQAGENT_TEST_BUILDER_RC makes the builder answer that code
// without building anything.
int buildConfig(const char* xml) {
  const char* fake = getenv("RVQAGENT_TEST_BUILDER_RC");
  if (fake != nullptr && *fake != '\0') return atoi(fake);
  return CreateMinmalConfig(xml);
}
agentConfigBuilder_t configBuilder = buildConfig;

// A session that ends is no longer the preferences' current one, and the
// wizards it opened are released.
void sessionDeleted(Sess_o* sess) {
  cgForgetSession(sess);
  dicwSessionEnded(sess);
}

const char kV4Name[] = "Agent TCP V4 Acceptor";
const char kV6Name[] = "Agent TCP V6 Acceptor";

// Whether what stands at the result file's name may be replaced: nothing, or
// a regular file of the caller (who wrote the request into it).
bool resultFileReplaceable() {
  struct stat st;
  if (lstat(resultFile, &st) != 0) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == getuid();
}

// Replaces the result file by one holding text, written beside its name and
// renamed over it; 0, or -1 when it cannot be written.
int writeResult(const std::string& text) {
  if (!resultFileReplaceable()) return -1;
  TextStoreClass lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    lines.addLine(text.substr(at, end - at).c_str());
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines.saveToFile(resultFile) == 0 ? 0 : -1;
}

// A failed start: library mode leaves "(code)" in the result file.
int startFailed(int code) {
  if (!isLibrary) return -1;
  writeResult("(" + std::to_string(code) + ")\n\n\n");
  return code;
}

// Step 1: the result file of library mode. 0 to go on, else the code to return.
int scanLibraryMode(int argc, char** argv, cliType_t* type) {
  if (argc <= kFirstResultArg) return 0;
  for (int i = kFirstResultArg; i < argc; ++i) {
    if (strstr(argv[i], ".tmp") == nullptr) continue;
    isLibrary = 1;
    snprintf(resultFile, sizeof resultFile, "%s", argv[i]);
    *type = ctDIJavaGUI;
    break;
  }
  if (!isLibrary) return 0;
  struct stat st;
  if (lstat(resultFile, &st) != 0) return 0;
  // The request of the caller, in a regular file of its own.
  TextStoreClass request;
  if (request.loadFromFile(resultFile, true) != 0) {
    resultFileRefused = true;
    return 0;
  }
  std::string text;
  for (int i = 0; i < request.getNumberOfLines(); ++i) text += request.getLine(i);
  if (text.size() <= AGENT_CONFIG_MIN) return 0;
  const int rc = configBuilder(text.c_str());
  if (rc == 0) return 0;
  if (writeResult("(" + std::to_string(rc) + ")\n\n\n") != 0) return -1;
  return rc;
}

void makeToken() {
  int rc = 0;
  Crypto* c = new_Crypto(0, &rc);
  if (c == nullptr) return;
  uint8_t bytes[AGENT_TOKEN_BYTES];
  if (c->utRand(bytes, sizeof bytes) == 0) {
    for (int i = 0; i < AGENT_TOKEN_BYTES; ++i)
      snprintf(gAgentToken + 2 * i, 3, "%02X", bytes[i]);
    printf("%s\n", gAgentToken);
    fflush(stdout);
  }
  delete_Crypto(c);
}

void printBanner() {
  char* name = nullptr;
  nlMessage(name, kMsgAgentName);
  nlprintf(kMsgBanner, name != nullptr ? name : "", __DATE__, __TIME__, 5, 5, 4, 0, " ");
  if (name != nullptr) rvqFree(name, trSrcFile, __LINE__);
}

int startAcceptor(Thread_o* thrd, Accept_o* acc, const char* name) {
  char n[THRD_NAME_LEN + 1];
  snprintf(n, sizeof n, "%s", name);
  return thrd->BeginNamedThread(thrd, acceptThread, acc, nullptr, n, 0);
}

// The common shut-down after a failed start, with the listening endpoints
// closed first so that no accept loop outlives it.
void shutDown() {
  agentStopAcceptors();
  dsCommonExit();
}

}  // namespace

void agentSetConfigBuilder(agentConfigBuilder_t builder) {
  configBuilder = builder != nullptr ? builder : buildConfig;
}

int psdiAgentInit(int argc, char** argv) {
  if (argc > 2 && argv[2] != nullptr && argv[2][0] == '1') {
    fprintf(stderr, "+++ Debug stop in PID %d +++\n", static_cast<int>(getpid()));
    pause();
  }
  if (!isLibrary && geteuid() != 0) return -1;
  return 0;
}

int agentMain(int argc, char** argv) {
  cliType_t type = ctDIWebClient;
  int rc = scanLibraryMode(argc, argv, &type);
  if (rc != 0) return rc;

  rc = psdiAgentInit(argc, argv);
  if (rc != 0) {
    psdiNotLoadedMessage(type, nlmInitFailed);
    return startFailed(rc);
  }
  if (!isLibrary) psdiRecordParent();

  DccAnchor* anchor = nullptr;
  rc = diInit(&anchor, argc, argv, type);
  rvqSetNoMemHandler(diNoMemAlertHandler);
  rvqSetAbortHandler(diNoMemAbortHandler);
  if (rc != 0) {
    psdiNotLoadedMessage(type, nlmInitFailed);
    shutDown();
    return startFailed(rc);
  }
  diSetSessionDeletedHook(sessionDeleted);
  // The configuration wizard's verbs.
  diSetHandler(dhCwAppInit, dicwAppInit);
  diSetHandler(dhProcessOptions, diProcessOptions);
  diSetHandler(dhCwAppTerm, dicwAppTerm);
  auto* optmgr = static_cast<Optmgr_t*>(anchor->get(ANCHOR_OPTION_MGR));
  auto* thrd = static_cast<Thread_o*>(anchor->get(ANCHOR_THREAD_MGR));
  clientOptions* opts = optmgr != nullptr ? optmgr->optmgrReturnOptBlock() : nullptr;
  if (opts == nullptr || thrd == nullptr) {
    psdiNotLoadedMessage(type, nlmNoOptions);
    shutDown();
    return startFailed(-1);
  }
  if (resultFileRefused) {
    nlfprintf(stdout, kMsgResultFileRefused, resultFile);
    shutDown();
    return -1;
  }
  if (isLibrary) makeToken();
  printBanner();

  int port = optWebPorts(opts->opt).agent;
  if (opts->opt.COMMMETHOD == COMM_TCPIP6) {
    Accept_o* v6 = tcpAcceptorInit(thrd, port, COMM_TCPIP6);
    if (v6 == nullptr) {
      shutDown();
      return startFailed(-1);
    }
    rc = startAcceptor(thrd, v6, kV6Name);
    if (rc != 0) {
      TRACE(TR_GENERAL, "(rvqagent) TCP/IP V6 thread failed to start.\n");
      shutDown();
      return startFailed(rc);
    }
    TRACE(TR_GENERAL, "(rvqagent) TCP/IP v6 ready on port %d.\n", v6->port);
    port = v6->port;
  }
  Accept_o* v4 = tcpAcceptorInit(thrd, port, COMM_TCPIP);
  if (v4 == nullptr) {
    shutDown();
    return startFailed(-1);
  }
  rc = startAcceptor(thrd, v4, kV4Name);
  if (rc != 0) {
    shutDown();
    return startFailed(rc);
  }
  TRACE(TR_GENERAL, "(rvqagent) TCP/IP ready on port %d.\n", v4->port);

  if (!isLibrary) {
    char* end = nullptr;
    const long fd = argc > 1 ? strtol(argv[1], &end, 10) : 0;
    // A descriptor that is no number, or no writable stream, fails the handshake.
    if ((argc > 1 && (end == argv[1] || *end != '\0')) || fd < 0 || fd > INT_MAX ||
        psdiSignalDaemon(static_cast<int>(fd), v4->port) != 0) {
      shutDown();
      return -1;
    }
  }
  if (dismInit(thrd) != 0) {
    shutDown();
    return startFailed(-1);
  }
  if (isLibrary && writeResult(std::to_string(v4->port) + "\n\n\n") != 0) {
    shutDown();
    return -1;
  }
  fflush(stdout);

  thrd->WaitforShutdown(thrd);
  agentStopAcceptors();
  rc = anchor->getInt(DI_ANCHOR_START_CODE);
  // Accept loops wait in accept() and session threads may still run: the
  // process ends without pulling anything from under them, the plug-ins
  // they may be calling included.
  psSignalUnload(rc != 0 ? 1 : 0);
  dsExitProcessEx(rc != 0 ? 1 : 0, 0);
}

int appMain(int argc, char** argv) { return agentMain(argc, argv); }

// ---- Program hooks of the agent ----

void clOverrideOptions(clientOptions* opts) {
  if (opts == nullptr) return;
  opts->opt.NFSTIMEOUT = 0;
  if (!isLibrary) opts->opt.PASSWORDACCESS = 1;
}

int clBetweenFiles(int argc, char** argv) {
  if (argc <= kFirstOptionArg) return 0;
  if (argv[kFirstOptionArg][0] == '\0') {
    hasJGCLCargs = 0;
    return 0;
  }
  for (int i = kFirstOptionArg; i < argc; ++i) {
    hasJGCLCargs = 1;
    char* arg = argv[i];
    if (strlen(arg) > AGENT_ARG_MAX) {
      nlfprintf(stderr, kMsgArgTooLong, AGENT_ARG_MAX + 1);
      return -1;
    }
    char name[AGENT_ARG_MAX + 1];
    char* eq = strchr(arg, '=');
    const size_t nameLen = eq != nullptr ? static_cast<size_t>(eq - arg) : strlen(arg);
    snprintf(name, sizeof name, "%.*s", static_cast<int>(nameLen), arg);
    for (char* p = name; *p != '\0'; ++p)
      if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    char* value = eq != nullptr ? eq + 1 : arg + nameLen;
    if (name[0] != '-') {
      nlfprintf(stderr, kMsgBadArgument, arg);
      return -1;
    }
    const char* word = name + 1;
    if (Abbrev(word, "NOTRACE", 3)) {
      trReset(1);
      continue;
    }
    char valueCopy[AGENT_ARG_MAX + 1];
    snprintf(valueCopy, sizeof valueCopy, "%s", value);
    if (Abbrev(word, "PASSWORD", 3) && *value != '\0') {
      // Out of the process's argument list, where every user could read it.
      memset(value, 0, strlen(value));
    } else if (Abbrev(word, "NODENAME", 3)) {
      nlfprintf(stderr, kMsgBadArgument, arg);
      return -1;
    } else if (Abbrev(word, "OPTFILE", 3)) {
      continue;
    }
    if (optionsP == nullptr) return -1;
    char keyword[AGENT_ARG_MAX + 1];
    snprintf(keyword, sizeof keyword, "%s", word);
    const int rc = optionsP->optValidateOptionCL(valueCopy, keyword, 0, 1, 0);
    memset(valueCopy, 0, sizeof valueCopy);
    if (rc != 0 && rc != RC_OPT_NODENAME_CONFLICT) {
      nlfprintf(stderr, kMsgBadArgument, arg);
      return RC_OPT_INVALID;
    }
    if (strncmp(word, "CLUSTERNODE", 7) == 0) optionsP->optSetPreparsedClusterNode();
  }
  return 0;
}

void agentCliSetCleanUp(void (**table)(void*)) {
  // A restore the browser left unfinished goes with its session thread.
  table[DI_KEY_REST_OBJ] = diCleanUpRestObjects;
  // Key 6: the backup or preview the browser left between two requests.
  table[DI_KEY_BACKUP_REC] = diCleanUpBackupRecord;
}

void diCliSetCleanUp(void (**table)(void*)) { agentCliSetCleanUp(table); }

int diNoMemAlertHandler() {
  if (GAnchorP != nullptr) GAnchorP->storeInt(DI_ANCHOR_MUST_END, 1);
  // The listening endpoints close first, so that the accept an end request
  // interrupts finds its endpoint gone and the loop returns.
  agentStopAcceptors();
  char v4[sizeof kV4Name], v6[sizeof kV6Name];
  memcpy(v4, kV4Name, sizeof v4);
  memcpy(v6, kV6Name, sizeof v6);
  thrdKillAllThreadsByName(v4);
  thrdKillAllThreadsByName(v6);
  return 1;
}

int diNoMemAbortHandler() { return RC_NO_MEMORY; }
int clNoMemAlertHandler() { return diNoMemAlertHandler(); }
int clNoMemAbortHandler() { return diNoMemAbortHandler(); }
void SwitchProcess(unsigned char) {}
// gsLoginCallback: the browser's login prompts (dilogin.cpp).
int pkPickHandler(void*, char*, int) { return 4321; }
int clUtIsStdinRedirected() { return isatty(STDIN_FILENO) ? 0 : 1; }
