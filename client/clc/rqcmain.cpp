#include "client/clc/rqcmain.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/clc/clcedit.h"
#include "client/clc/clcmsgs.h"
#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/clhooks.h"
#include "client/clc/rqcloop.h"
#include "client/clc/rvqccb.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/restore/restcontroller.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/signon/sesscntl.h"
#include "common/startup/dscommon.h"
#include "common/startup/sigthread.h"
#include "common/thrd/instr.h"
#include "common/thrd/pssignal.h"
#include "common/thrd/psthread.h"
#include "common/thrd/thrdmgr.h"
#include "common/unx/anchor.h"
#include "common/unx/dsinit.h"
#include "common/unx/pkmutex.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psfsstubs.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "rqcmain.cpp";

namespace {

constexpr int kMsgNoSession = 1030;
constexpr int kMsgUserNotAllowed = 1216;
constexpr int kMsgBanner = 11000;
constexpr int kMsgCopyright = 15755;
constexpr int kMsgRights = 15756;
constexpr int kUserAllowed = 403;
constexpr int kCommInProcess = 5;
constexpr unsigned char kSessModeBackupSet = 2;
constexpr int kStartupFailedRc = 12;
constexpr int kAnchorThreadMgr = 0;

// The environment entry of the hand-over, made to fit the argument; it stays
// part of the environment, so it lives as long as the process.
char* argvPAenv = nullptr;

std::string handOverName() { return std::string(RQC_PA_PREFIX) + std::to_string(long(getpid())); }

// The argument carries a password: "-" NAME "=" VALUE with NAME beginning
// with PAS in any case.
bool isPasswordArgument(const char* arg) {
  if (arg == nullptr || arg[0] != '-') return false;
  const char* eq = strchr(arg, '=');
  if (eq == nullptr || eq - arg - 1 < 3) return false;
  static const char kPas[] = "PAS";
  for (int i = 0; i < 3; ++i)
    if (toupper(static_cast<unsigned char>(arg[1 + i])) != kPas[i]) return false;
  return true;
}

int passwordArgument(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (isPasswordArgument(argv[i])) return i;
  return -1;
}

// The arguments handed over, in the order of their variables: the password
// option first, then the operands that are secrets themselves (SET
// PASSWORD's), counted as the masked command line counts them: every word
// that does not begin with "-" is an operand. A blanked argument keeps its
// place, so the re-executed copy finds the same arguments.
std::vector<int> secretArguments(int argc, char** argv) {
  std::vector<int> at;
  const int option = passwordArgument(argc, argv);
  if (option >= 0) at.push_back(option);
  std::vector<int> operands;
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && argv[i][0] != '-') operands.push_back(i);
  if (operands.size() < 2) return at;
  const SecretOperands secret = clcSecretOperands(argv[operands[0]], argv[operands[1]]);
  for (size_t k = 0; k < operands.size(); ++k)
    if (secret.first != 0 && k + 1 >= secret.first && k + 1 - secret.first < secret.count)
      at.push_back(operands[k]);
  return at;
}

// The variable of the n-th handed-over argument: the first has the plain
// name, each further one the name and "_<n>".
std::string handOverName(size_t n) {
  return n == 0 ? handOverName() : handOverName() + "_" + std::to_string(n);
}

// The further hand-over entries; like argvPAenv, part of the environment
// for the life of the process.
std::vector<char*> furtherEntries;

// Puts name=value into the environment from an entry that stays allocated:
// the entry, or null.
char* putEntry(const std::string& name, const char* value) {
  const size_t size = name.size() + 1 + strlen(value) + 1;
  char* entry = static_cast<char*>(malloc(size));
  if (entry == nullptr) return nullptr;
  snprintf(entry, size, "%s=%s", name.c_str(), value);
  if (putenv(entry) != 0) {
    memset(entry, 0, size);
    free(entry);
    return nullptr;
  }
  return entry;
}

// What the process list shows of a handed-over argument: an option keeps
// its name and "=", an operand keeps only its length.
void blankArgument(char* arg) {
  char* p = arg[0] == '-' ? strchr(arg, '=') + 1 : arg;
  for (; *p != '\0'; ++p) *p = ' ';
}

// Makes *argv a private copy of the vector whose arguments at[n] are
// values[n]; the original vector is left as it was.
void restoreArguments(int argc, char*** argv, const std::vector<int>& at,
                      const std::vector<const char*>& values) {
  // The copy lives as long as the process: the parser keeps pointers into it.
  char** copy = static_cast<char**>(calloc(static_cast<size_t>(argc) + 1, sizeof(char*)));
  if (copy == nullptr) return;
  for (int i = 0; i < argc; ++i) copy[i] = (*argv)[i];
  for (size_t n = 0; n < at.size() && n < values.size(); ++n) {
    char* arg = strdup(values[n]);
    if (arg == nullptr) {
      free(copy);
      return;
    }
    copy[at[n]] = arg;
  }
  *argv = copy;
}

// Leaving after a failed step once the thread manager runs: the process ends
// with the current return code.
[[noreturn]] void leave() {
  const int rc = gRC != nullptr ? gRC->get() : kStartupFailedRc;
  dsExitProcess(rc);
}

// The interrupt thread reads them while the main thread runs a command. A
// controller stays alive while runningLock is held: the command clears it
// under the lock before it frees it.
std::atomic<DccBackupController*> runningController{nullptr};
std::atomic<DccRestoreController*> runningRestore{nullptr};
std::mutex runningLock;
// An interrupt came while a command ran: the command's own thread ends the
// process once it is back (rqcEndIfInterrupted). Whoever sets endTaken first
// runs the ending; the other never does.
std::atomic<int> interruptPending{0};
std::atomic<int> endTaken{0};

[[noreturn]] void endAfterInterrupt() {
  // Taken after the message, which raises it by its severity.
  const int code = gRC != nullptr ? gRC->get() : kStartupFailedRc;
  dsExitProcess(code);
}

int mayPrintAtInterrupt() { return rvqcCB.started == 1 && rvqcCB.mayPrintInCleanUp == 1; }

int liveWorkers(DccBackupController* c) {
  if (c->bacMutex == nullptr) return c->numProducers + c->numConsumers;
  pkMutexGuard guard(c->bacMutex);
  return c->numProducers + c->numConsumers;
}

void printBanner() {
  nfDate now;
  dateLocal(&now);
  char when[64] = "";
  dateNfDateToString(&now, when);
  nlprintf(kMsgBanner, 5, 5, 4, 0, " ", when);
  char* text = nullptr;
  if (nlMessage(text, kMsgBanner, 5, 5, 4, 0, " ", when) != nullptr) {
    char nl[] = "\n";
    instrObj.addMiscData(nl);
    instrObj.addMiscData(text);
    rvqFree(text, trSrcFile, __LINE__);
  }
  char year[8];
  snprintf(year, sizeof year, "%d", (now.year[0] << 8) | now.year[1]);
  char* first = nullptr;
  char* second = nullptr;
  nlsprintf(first, kMsgCopyright, year);
  nlsprintf(second, kMsgRights);
  if (first != nullptr && second != nullptr) printf("%s %s\n\n", first, second);
  if (first != nullptr) rvqFree(first, trSrcFile, __LINE__);
  if (second != nullptr) rvqFree(second, trSrcFile, __LINE__);
}

}  // namespace

const char* rqcHandOverEntry() { return argvPAenv; }

const unsigned short instrOptList[RQC_INSTR_OPT_COUNT] = {
    OPT_BACKUPREGISTRY,    OPT_CHANGINGRETRIES,     OPT_COLLOCATEBYFILESPEC, OPT_COMMMETHOD,
    OPT_COMPRESSALWAYS,    OPT_COMPRESSION,         OPT_DISKBUFFSIZE,        OPT_ENABLELANFREE,
    OPT_ENCRYPTIONTYPE,    OPT_FOLLOWSYMBOLIC,      OPT_IMAGEGAPSIZE,        OPT_LANFREECOMMMETHOD,
    OPT_MAKESPARSEFILE,    OPT_MAXCMDRETRIES,       OPT_MEMORYEFFICIENTBACKUP, OPT_PASSWORDACCESS,
    OPT_PRESERVELASTACCESSDATE, OPT_PROCESSORUTILIZATION, OPT_REPLACE,   OPT_RESOURCEUTILIZATION,
    OPT_SKIPMIGRATED,      OPT_SKIPNTPERMISSIONS,   OPT_SKIPNTSECURITYCRC,   OPT_SNAPSHOTCACHESIZE,
    OPT_SUBDIR,            OPT_SUBFILEBACKUP,       OPT_SUBFILECACHESIZE,    OPT_TAPEPROMPT,
    OPT_TCPBUFFSIZE,       OPT_TCPNODELAY,          OPT_TCPWINDOWSIZE,       OPT_TXNBYTELIMIT,
    OPT_VERBOSE,
};

void rqcFormatInstrOption(clientOptions* options, unsigned short id, char* out, unsigned size) {
  optionType_e type = optTypeI16;
  void* field = nullptr;
  const char* kw = options->optGetOptionInfo(id, &type, &field);
  const char* name = kw != nullptr ? kw : "";
  if (field == nullptr) {
    snprintf(out, size, "%30s: %s\n", name, "Unknown data type");
    return;
  }
  long long value = 0;
  unsigned long long uvalue = 0;
  switch (type) {
    case optTypeI16: value = *static_cast<int16_t*>(field); break;
    case optTypeU16: uvalue = *static_cast<uint16_t*>(field); break;
    case optTypeI32: value = *static_cast<int32_t*>(field); break;
    case optTypeU32: uvalue = *static_cast<uint32_t*>(field); break;
    case optTypeBool: value = *static_cast<int32_t*>(field); break;
    case optTypeU64: uvalue = *static_cast<uint64_t*>(field); break;
    default: break;
  }
  const bool isSigned = type == optTypeI16 || type == optTypeI32;
  const long long number = isSigned ? value : static_cast<long long>(uvalue);
  switch (id) {
    case OPT_COMMMETHOD: case OPT_LANFREECOMMMETHOD: {
      const char* method = number == 1   ? "TCP/IP"
                           : number == 2 ? "NAMED PIPE"
                           : number == 3 ? "SHARED MEMORY"
                           : number == 6 ? "v6TCP/IP"
                                         : "Unknown";
      snprintf(out, size, "%30s: %s\n", name, method);
      return;
    }
    case OPT_TXNBYTELIMIT: case OPT_TCPBUFFSIZE: case OPT_TCPWINDOWSIZE:
      if (isSigned)
        snprintf(out, size, "%30s: %d KB\n", name, static_cast<int>(value / 1024));
      else
        snprintf(out, size, "%30s: %u KB\n", name, static_cast<unsigned>(uvalue / 1024));
      return;
    case OPT_SUBFILECACHESIZE:
      snprintf(out, size, "%30s: %d MB\n", name, static_cast<int>(number / 1048576));
      return;
    case OPT_ENCRYPTIONTYPE:
      snprintf(out, size, "%30s: %s\n", name, number == 1 ? "AES128" : "DES56");
      return;
    case OPT_MEMORYEFFICIENTBACKUP:
      snprintf(out, size, "%30s: %s\n", name,
               options->ctl.memEffDiskCache ? "DISKCACHEMETHOD" : (value ? "YES" : "NO"));
      return;
    default: break;
  }
  switch (type) {
    case optTypeI16: case optTypeI32:
      snprintf(out, size, "%30s: %d\n", name, static_cast<int>(value));
      break;
    case optTypeU16: case optTypeU32:
      snprintf(out, size, "%30s: %u\n", name, static_cast<unsigned>(uvalue));
      break;
    case optTypeU64: snprintf(out, size, "%30s: %llu\n", name, uvalue); break;
    case optTypeBool: snprintf(out, size, "%30s: %s\n", name, value ? "YES" : "NO"); break;
    default: snprintf(out, size, "%30s: %s\n", name, "Unknown data type"); break;
  }
}

void WriteInstrOptions(clientOptions* options, const unsigned short* ids, int count) {
  if (options == nullptr || ids == nullptr) return;
  char head[] = "\nOptions settings:\n";
  instrObj.addMiscData(head);
  for (int i = 0; i < count; ++i) {
    char line[128];
    rqcFormatInstrOption(options, ids[i], line, sizeof line);
    instrObj.addMiscData(line);
  }
  char rule[] = "\n-------------------------\n\n";
  instrObj.addMiscData(rule);
}

int KeepPwdWithinEnv(int argc, char*** argv) {
  if (argc < 2 || argv == nullptr || *argv == nullptr) return 0;
  const std::vector<int> at = secretArguments(argc, *argv);
  if (at.empty()) return 0;
  // Every entry goes in before any argument is blanked: a failure leaves
  // the arguments as typed and nothing handed over.
  std::vector<char*> entries;
  for (size_t n = 0; n < at.size(); ++n) {
    char* entry = putEntry(handOverName(n), (*argv)[at[n]]);
    if (entry == nullptr) {
      for (size_t k = 0; k < entries.size(); ++k) {
        unsetenv(handOverName(k).c_str());
        memset(entries[k], 0, strlen(entries[k]));
        free(entries[k]);
      }
      return 0;
    }
    entries.push_back(entry);
  }
  if (argvPAenv != nullptr) free(argvPAenv);  // no longer part of the environment
  argvPAenv = entries[0];
  furtherEntries.assign(entries.begin() + 1, entries.end());
  for (int i : at) blankArgument((*argv)[i]);
  return 1;
}

void RestorePwd(int argc, char*** argv, const char* value) {
  if (argv == nullptr || *argv == nullptr || value == nullptr) return;
  const int at = passwordArgument(argc, *argv);
  if (at < 0) return;
  restoreArguments(argc, argv, {at}, {value});
}

void rqcHandOverPassword(int argc, char*** argv) {
  const std::string name = handOverName();
  char* value = getenv(name.c_str());
  if (value != nullptr) {
    // The arguments stand where the first run found them, blanked.
    const std::vector<int> at = secretArguments(argc, *argv);
    std::vector<char*> values;
    for (size_t n = 0; n < at.size(); ++n) {
      char* v = getenv(handOverName(n).c_str());
      if (v == nullptr) break;
      values.push_back(v);
    }
    restoreArguments(argc, argv, std::vector<int>(at.begin(), at.begin() + values.size()),
                     std::vector<const char*>(values.begin(), values.end()));
    // The values stand in the environment block the process was started
    // with, which /proc/<pid>/environ shows: wipe them there, then keep the
    // variables with an empty value.
    for (size_t n = 0; n < values.size(); ++n) {
      memset(values[n], 0, strlen(values[n]));
      char* entry = putEntry(handOverName(n), "");
      if (n == 0)
        argvPAenv = entry;
      else if (entry != nullptr)
        furtherEntries.push_back(entry);
    }
    return;
  }
  if (KeepPwdWithinEnv(argc, argv) != 1) return;
  // Our own image, not whatever argv[0] names on PATH.
  const int rc = execv("/proc/self/exe", *argv);
  TRACE(TR_GENERAL, "execvp failed with rc_exec=%d: '%s'\n", rc, strerror(errno));
  // This process goes on: the parser gets the arguments from a private copy.
  const std::vector<int> at = secretArguments(argc, *argv);
  std::vector<char*> entries{argvPAenv};
  entries.insert(entries.end(), furtherEntries.begin(), furtherEntries.end());
  std::vector<const char*> values;
  for (char* e : entries) values.push_back(strchr(e, '=') + 1);
  restoreArguments(argc, argv, at, values);
  for (size_t n = 0; n < entries.size(); ++n) {
    unsetenv(handOverName(n).c_str());
    memset(entries[n], 0, strlen(entries[n]));
  }
}

int RqcCheckOpts() { return 0; }

void rqcSetRunning(DccBackupController* controller, void* statusOutput) {
  std::lock_guard<std::mutex> hold(runningLock);
  rvqcCB.runningController = controller;
  rvqcCB.runningStatus = statusOutput;
  runningController.store(controller);
}

void rqcSetRunningRestore(DccRestoreController* controller) {
  std::lock_guard<std::mutex> hold(runningLock);
  runningRestore.store(controller);
}

void rqcEndIfInterrupted() {
  if (interruptPending.load() == 0) return;
  int none = 0;
  if (endTaken.compare_exchange_strong(none, 1)) endAfterInterrupt();
  // The interrupt thread ends the process already.
  for (;;) pause();
}

int rqcStopController(DccBackupController* controller, int boundMs) {
  if (controller == nullptr) return 1;
  controller->bacAbortProcessing();
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (liveWorkers(controller) > 0) {
    if (std::chrono::steady_clock::now() >= end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 1;
}

int rqcSignalThread(void* arg) {
  Thread_o* mgr = static_cast<Thread_o*>(arg);
  mgr->WaitforShutdown(mgr);
  // Woken by a shut-down another thread runs: the process is not ours to end.
  if (psThreadEndRequested() || !getGlobalInSignal()) return 0;
  pkInstallSignalHandler(SIGINT, SIG_IGN, 0);
  if (mayPrintAtInterrupt()) nlfprintf(stdout, DS_MSG_INTERRUPTED);
  // A backup or restore that runs is stopped, and the command's own thread,
  // which owns the controller and everything it uses, ends the process once
  // it is back from it: ending it from here would free what that thread
  // still uses. Its threads may be inside the allocator or a lock; they
  // leave first. A restore stops at its next object, so that the one it
  // writes is left whole or not at all.
  {
    std::unique_lock<std::mutex> hold(runningLock);
    DccBackupController* backup = runningController.load();
    DccRestoreController* restore = runningRestore.load();
    if (backup != nullptr || restore != nullptr) {
      interruptPending.store(1);
      if (backup != nullptr) backup->bacAbortProcessing();
      if (restore != nullptr) restore->abortProcessing();
      hold.unlock();
      // Should the command not come back in time, the process ends here.
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * THRD_END_WAIT_MS);
      while (endTaken.load() == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (endTaken.load() != 0) return 0;
      TRACE(TR_THREAD, "The command did not come back from the stopped operation in %d ms.\n",
            2 * THRD_END_WAIT_MS);
    }
  }
  int none = 0;
  if (!endTaken.compare_exchange_strong(none, 1)) return 0;
  endAfterInterrupt();
}

int rqcInit(int argc, char** argv, int programKind) {
  RvqcGlobalCB_t* cb = &rvqcCB;
  InitRvqcCB(cb, 0);
  dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = static_cast<cliType_t>(programKind);
  info.argc = argc;
  info.argv = argv;
  info.initCrypto = 1;
  if (dsCommonInit(&info) != 0) {
    dsReportStartupFailure(info);
    return info.rc != 0 ? info.rc : kStartupFailedRc;
  }
  InitRvqcCB(cb, 1);

  int rc = clcParseCmdLine(argc, argv, 1);
  if (rc != 0) return rc;

  cb->started = 1;
  Thread_o* mgr = GAnchorP != nullptr ? static_cast<Thread_o*>(GAnchorP->get(kAnchorThreadMgr))
                                      : nullptr;
  if (mgr != nullptr) thrdRegisterCleanUp(mgr, RqcNormalCleanUp, cb);
  static char threadName[] = DS_SIGNAL_THREAD_NAME;
  if (mgr == nullptr || mgr->BeginNamedThread(mgr, rqcSignalThread, mgr, nullptr, threadName, 0) != 0)
    leave();

  cb->session = new_SessionObject(optionsP, 1);
  if (cb->session == nullptr) {
    nlfprintf(stderr, kMsgNoSession);
    leave();
  }
  Sess_o* sess = cb->session;
  if (cb->location != CLC_LOCATION_SERVER) {
    sessSetUint16(sess, SESS_COMM_METHOD, kCommInProcess);
    sessSetUint8(sess, SESS_DESTINATION, kSessModeBackupSet);
  }
  printBanner();
  sessSetBool(sess, SESS_PROMPT_ALLOWED, 1);

  if (cb->cmdCode == CMD_LOOP || cb->cmdCode == CMD_MACRO) {
    rc = CheckSession(sess, SESS_LOAD_POLICY);
    if (rc != 0) {
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
      leave();
    }
    if (ouCloneOptions(optionsP, cb->shadowOptions) != 0) {
      nlfprintf(stderr, CLC_MSG_NO_MEMORY, trSrcFile, __LINE__);
      leave();
    }
  } else {
    char owner[256] = "";
    psGetOwner(owner);
    char empty[] = "";
    sessSetString(sess, SESS_OWNER, strcmp(owner, "root") == 0 ? empty : owner);
  }
  if (cb->cmdCode == CMD_LOOP) {
    rc = StartEditor(&cb->editor, clUtUseFget());
    if (rc != 0) {
      ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
      leave();
    }
  }
  fsubSetClusterNodeFlag(optionsP->opt.CLUSTERNODE);
  fsubSetClusterDisksOnlyFlag(optionsP->opt.CLUSTERDISKSONLY);
  if (optionsP->optCheckUser() != kUserAllowed) {
    nlfprintf(stderr, kMsgUserNotAllowed);
    leave();
  }
  char* node = sessGetString(sess, SESS_NODE_NAME);
  if (cb->location == CLC_LOCATION_SERVER) {
    cb->fsTable = new_CorrSTable(node, cb->backupSetName, 0, 0, nullptr, 0);
  } else {
    char all[] = "*";
    cb->fsTable = new_CorrSTable(node, all, 0, 0, cb->backupSetName,
                                 cb->location == CLC_LOCATION_TAPE ? 2 : 1);
  }
  if (cb->cmdCode != CMD_LOOP) sessSetBool(sess, SESS_NO_PSWD_RETRY, 1);
  rvqSetNoMemHandler(clNoMemAlertHandler);
  rvqSetAbortHandler(clNoMemAbortHandler);
  if (optionsP->opt.ASRMODE) {
    const char* root = getenv("SystemRoot");
    for (const char* name : {"~kvrasr\\...\\*", "kvrasr.opt", "kvrasr.cmd"}) {
      char statement[1280];
      snprintf(statement, sizeof statement, "EXCLUDE.RESTORE %s\\temp\\%s", root ? root : "", name);
      optionsP->optValidateAnyOptionStr(statement, 1, 8);
    }
  }
  return 0;
}

void RqcNormalCleanUp(void* arg) {
  RvqcGlobalCB_t* cb = static_cast<RvqcGlobalCB_t*>(arg);
  if (cb == nullptr) return;
  if (cb->editor != nullptr) {
    EndEditor(cb->editor);
    cb->editor = nullptr;
  }
  // A backup still running is stopped before what it uses goes.
  if (DccBackupController* c = runningController.exchange(nullptr)) {
    rqcStopController(c, THRD_END_WAIT_MS);
    cb->runningController = nullptr;
    cb->runningStatus = nullptr;
  }
  if (cb->secondSession != nullptr) delete_SessionObject(cb->secondSession);
  if (cb->session != nullptr) delete_SessionObject(cb->session);
  if (cb->fsTable != nullptr) {
    delete_CorrSTable(cb->fsTable);
    cb->fsTable = nullptr;
  }
  if (cb->operands != nullptr) dsFree(cb->operands);
  cb->operands = nullptr;
  cb->operandCursor = nullptr;
  cb->operandCount = 0;
  if (cb->shadowOptions != nullptr) ouDeleteShadowOpts(cb->shadowOptions);
  if (cb->cmdLine != nullptr) dsFree(cb->cmdLine);
  cb->cmdLine = nullptr;
}

int rqcmain(int argc, char** argv) {
  rqcHandOverPassword(argc, &argv);
  int rc = rqcInit(argc, argv, ctCLBackup);
  if (rc == 0) rc = RqcCheckOpts();
  int exitCode;
  if (rc == 0)
    exitCode = rqcLoop(argc, argv);
  else
    exitCode = TEST_DISABLECONSISTENTRC.set ? rc : kStartupFailedRc;
  dsCommonExit();
  psSignalUnload(exitCode);
  return exitCode;
}
