// enginecheck OPERATION OPERAND...: runs one backup-archive operation through
// the engines with the command-line client's console output, until the
// command-line client itself does this. OPERATION is one of
//   incremental FILESPEC...   selective FILESPEC...   archive FILESPEC...
//   restore SOURCE [DEST]     retrieve SOURCE [DEST]
// with -subdir=yes or -subdir=no anywhere among the operands (an incremental
// of a directory operand always takes its subdirectories, one of a file space
// named alone the whole file space). The server, node
// and password come from the options files, as for the client (RVQ_DIR,
// RVQ_CONFIG, RVQ_LOG). Prints what the client prints and
// exits with the global return code (0, 4, 8 or 12); bad operands print the
// usage and exit 12. SIGTERM or SIGINT ends it with message 2820 and the
// return code reached.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/clc/dclbstatus.h"
#include "common/ba/backupcontroller.h"
#include "common/ba/baobject.h"
#include "common/ba/restcontroller.h"
#include "common/ba/restlist.h"
#include "common/ba/restspec.h"
#include "common/com/sesscntl.h"
#include "common/com/session.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/corrstable.h"
#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/startup/sigthread.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/globalrc.h"

namespace {

constexpr int kExitError = 12;
// Function-map bit of a server that takes the no-query restore.
constexpr unsigned kFuncMapNoQueryRestore = 6;

// What each operation is: its kind for the status output, and whether it
// backs up (with its backup type) or restores (with its request kind).
struct Operation {
  const char* name;
  cliFuncState_t funcState;
  bool backup;
  dsBackType_t backType;
  func_t func;
  rpType_t rpType;
};

const Operation kOperations[] = {
    {"incremental", 1, true, BACKTYPE_INCREMENTAL, FUNC_RESTORE, RP_BACKUP},
    {"selective", 0, true, BACKTYPE_SELECTIVE, FUNC_RESTORE, RP_BACKUP},
    {"archive", 3, true, BACKTYPE_ARCHIVE, FUNC_RESTORE, RP_ARCHIVE},
    {"restore", 5, false, 0, FUNC_RESTORE, RP_BACKUP},
    {"retrieve", 6, false, 0, FUNC_RETRIEVE, RP_ARCHIVE},
};

int usage(const char* why) {
  fprintf(stderr,
          "enginecheck: %s\n"
          "usage: enginecheck incremental|selective|archive FILESPEC... [-subdir=yes|no]\n"
          "       enginecheck restore|retrieve SOURCE [DEST] [-subdir=yes|no]\n",
          why);
  return kExitError;
}

const Operation* findOperation(const char* name) {
  for (const Operation& op : kOperations)
    if (strcmp(op.name, name) == 0) return &op;
  return nullptr;
}

bool endsWith(const char* s, const char* tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && strcmp(s + n - t, tail) == 0;
}

// What a plain "restore DIR/* DEST/" takes: everything below DIR into DEST,
// as a no-query restore when the server has it and DISABLENQR is off (the
// server then streams every match), else from a classic list.
int chooseRoad(RestoreSpec_t* spec, Sess_o* sess, bool subdir) {
  spec->preservePath = RL_PRESERVE_PARTIAL;
  fileSpec_t* src = spec->srcFileSpec;
  const bool matchAll = src != nullptr && src->ll != nullptr && endsWith(src->ll, "/*");
  if (!matchAll) return 0;
  spec->bMatchAll = spec->bWildcard = 1;
  spec->procSubDirs = subdir ? 1 : 0;
  spec->objType = subdir ? RS_OBJ_DIR_TREE : RS_OBJ_DIR_CONTENTS;
  spec->noQryRestore = spec->func == FUNC_RESTORE && src->tsaType != FM_TSA_NDS &&
                       !optionsP->opt.DISABLENQR &&
                       sess->sessTestFuncMap(sess, kFuncMapNoQueryRestore) != 0;
  // The no-query request adds "/*" below the path itself when it takes the
  // subdirectories: the path then names the directory alone, restored into
  // the destination without its own name, and the destination names the
  // directory only (not the "*" that means each object's own name).
  if (spec->noQryRestore && subdir) {
    if (fmSetFileName(src, "") != 0) return RC_NO_MEMORY;
    if (spec->destFileSpec != nullptr && fmSetFileName(spec->destFileSpec, "") != 0)
      return RC_NO_MEMORY;
  }
  // Both roads put what is below DIR straight into DEST, without DIR's name.
  if (subdir) spec->preservePath = RL_PRESERVE_NOBASE;
  return 0;
}

// The global return code, or an error when the run failed without a message
// that raised it.
int exitCode(int rc) {
  int global = gRC != nullptr ? gRC->getMax() : 0;
  if (rc != 0 && global == 0) {
    fprintf(stderr, "enginecheck: the operation ended with return code %d\n", rc);
    return kExitError;
  }
  return global;
}

// Splits -subdir=yes|no from the operands; false for any other option.
bool takeOptions(std::vector<char*>& operands, bool* subdir) {
  std::vector<char*> rest;
  for (char* a : operands) {
    if (strcmp(a, "-subdir=yes") == 0) {
      *subdir = true;
    } else if (strcmp(a, "-subdir=no") == 0) {
      *subdir = false;
    } else if (a[0] == '-') {
      return false;
    } else {
      rest.push_back(a);
    }
  }
  operands.swap(rest);
  return true;
}

// The front end's tables for a backup: every local file system and the
// node's file spaces on the server; both freed by the destructor.
struct FsTables {
  corrCTable_t* local = nullptr;
  corrSTable_t* server = nullptr;
  FsTables() = default;
  FsTables(const FsTables&) = delete;
  FsTables& operator=(const FsTables&) = delete;
  ~FsTables() {
    if (server != nullptr) delete_CorrSTable(server);
    if (local != nullptr) delete_CorrCTable(local);
  }
  int load(Sess_o* sess) {
    local = new_CorrCTable();
    server = new_CorrSTable(optionsP->opt.NODENAME, nullptr, 0, 0, nullptr, 0);
    if (local == nullptr || server == nullptr) return RC_NO_MEMORY;
    int rc = local->ctGetTable(local, 0xFFFF, nullptr, nullptr, nullptr);
    return rc != 0 ? rc : server->ctGetTable(sess, server);
  }
};

int runBackup(const Operation& op, Sess_o* sess, Thread_o* mgr, std::vector<char*>& operands,
              bool subdir, DclBStatusOutput* out) {
  if (operands.empty()) return usage("a backup needs a file specification");
  FsTables tables;
  int rc = tables.load(sess);
  if (rc != 0) return rc;
  int finished = 0;
  DccBackupController ctl;
  rc = ctl.bacInit(mgr, &finished, sess, sess, 1, 2, op.funcState, 0);
  if (rc != 0) return rc;
  ctl.bacSetOutputObject(out, 1, out->ccGetQuietMode(), 0);
  for (char* operand : operands) {
    int prc = 0;
    fileSpec_t* fs = parseBackOperand(operand, &prc, 0);
    if (fs == nullptr) {
      rc = prc != 0 ? prc : kExitError;
      break;
    }
    backupSpec spec = baInitDefaultSpec(fs, op.backType);
    // "DIR/" and "DIR/*" name everything in DIR; a directory operand of an
    // incremental takes its whole tree.
    const bool all = endsWith(operand, "/") || endsWith(operand, "/*");
    spec.isWildcarded = all;
    spec.isFullyWildcarded = all;
    spec.isSubdirsIncluded = subdir || (all && op.backType == BACKTYPE_INCREMENTAL);
    // An incremental of an operand that is a file space alone, without path
    // or name ("/mnt/x" where a file system is mounted), is the incremental
    // of the whole file space.
    const bool wholeFs =
        (fs->hl == nullptr || fs->hl[0] == '\0') && (fs->ll == nullptr || fs->ll[0] == '\0');
    if (op.backType == BACKTYPE_INCREMENTAL && wholeFs) {
      spec.isEntireFilespace = 1;
      spec.isWildcarded = spec.isFullyWildcarded = spec.isSubdirsIncluded = 1;
    }
    spec.corrCTable = tables.local;
    spec.corrSTable = tables.server;
    rc = ctl.bacRequestHandler(sess, &spec);
    if (rc != 0) break;
  }
  ctl.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
  int wrc = ctl.bacWaitTillComplete(1);
  return rc != 0 ? rc : wrc;
}

int runRestore(const Operation& op, Sess_o* sess, Thread_o* mgr, std::vector<char*>& operands,
               bool subdir, DclBStatusOutput* out) {
  if (operands.empty() || operands.size() > 2)
    return usage("one source and at most one destination");
  // The source's file space and its id come from the node's file-space table.
  corrSTable_t* table = new_CorrSTable(optionsP->opt.NODENAME, nullptr, 0, 0, nullptr, 0);
  if (table == nullptr) return RC_NO_MEMORY;
  std::unique_ptr<corrSTable_t, void (*)(corrSTable_t*)> tableGuard(table, delete_CorrSTable);
  int finished = 0;
  DccRestoreController ctl;
  int rc = ctl.init(sess, sess, mgr, 1, &finished, op.funcState, op.rpType, nullptr);
  if (rc != 0) return rc;
  ctl.setOutputObject(out, 1, out->ccGetQuietMode(), 0);
  std::vector<char> fsName(strlen(operands[0]) + 1280);
  fileSpec_t* src = parseRestOperand(operands[0], nullptr, fsName.data(), table, sess);
  if (src == nullptr) return usage("the source cannot be parsed");
  fileSpec_t* dest = operands.size() == 2 ? parseDestOperand(src, operands[1]) : nullptr;
  if (operands.size() == 2 && dest == nullptr) return usage("the destination cannot be parsed");
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return kExitError;
  rc = spec->initDefaultSpec(spec, sess, src, dest, op.func, 0);
  if (rc == 0) rc = chooseRoad(spec, sess, subdir);
  if (rc == 0) rc = ctl.addRequest(spec, 1);
  // The message loop runs until the controller finishes only once it knows
  // no request is to come; before that it makes one pass.
  ctl.boolRequest(RC_SET_ALL_QUEUED);
  int wrc = ctl.waitTillComplete();
  return rc != 0 ? rc : wrc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("an operation and its operands are needed");
  const Operation* op = findOperation(argv[1]);
  if (op == nullptr) return usage("unknown operation");
  std::vector<char*> operands(argv + 2, argv + argc);
  bool subdir = false;
  if (!takeOptions(operands, &subdir)) return usage("unknown option");

  char* startArgs[] = {argv[0], nullptr};
  static dsInitInfo info;
  memset(&info, 0, sizeof info);
  info.cliType = ctCLBackup;
  info.argc = 1;
  info.argv = startArgs;
  if (dsCommonInit(&info) != 0) {
    if (!info.errShown) fprintf(stderr, "enginecheck: start-up failed, rc = %d\n", info.rc);
    return kExitError;
  }
  auto* mgr = static_cast<Thread_o*>(GAnchorP->get(ANCHOR_THREAD_MGR));
  // SIGTERM and SIGINT end the run, whatever the engines wait for.
  if (dsStartSignalThread(mgr, nullptr) != 0) {
    fprintf(stderr, "enginecheck: the signal-waiting thread did not start\n");
    dsExitProcess(kExitError);
  }
  Sess_o* sess = new_SessionObject(optionsP, 1);
  // Signed on the way every engine's session is, with the policy loaded.
  int rc = sess != nullptr ? CheckSession(sess, SESS_LOAD_POLICY) : kExitError;
  if (rc != 0) {
    fprintf(stderr, "enginecheck: no session with the server, rc = %d\n", rc);
  } else {
    DclBStatusOutput out;
    rc = op->backup ? runBackup(*op, sess, mgr, operands, subdir, &out)
                    : runRestore(*op, sess, mgr, operands, subdir, &out);
  }
  int code = exitCode(rc);
  if (sess != nullptr) delete_SessionObject(sess);
  dsCommonExit();
  return code;
}
