// enginecheck OPERATION OPERAND...: runs one backup-archive operation through
// the engines with the command-line client's console output, until the
// command-line client itself does this. OPERATION is one of
//   incremental FILESPEC...   selective FILESPEC...   archive FILESPEC...
//   restore SOURCE [DEST]     retrieve SOURCE [DEST]
// The server, node and password come from the options files, as for the
// client (RVQ_DIR, RVQ_CONFIG, RVQ_LOG). Prints what the client prints and
// exits with the global return code (0, 4, 8 or 12); bad operands print the
// usage and exit 12.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client/clc/dclbstatus.h"
#include "common/ba/backupcontroller.h"
#include "common/ba/baobject.h"
#include "common/ba/restcontroller.h"
#include "common/ba/restspec.h"
#include "common/com/session.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/opt/clientopt.h"
#include "common/startup/dscommon.h"
#include "common/unx/anchor.h"
#include "common/ut/globalrc.h"

namespace {

constexpr int kExitError = 12;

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
          "usage: enginecheck incremental|selective|archive FILESPEC...\n"
          "       enginecheck restore|retrieve SOURCE [DEST]\n",
          why);
  return kExitError;
}

const Operation* findOperation(const char* name) {
  for (const Operation& op : kOperations)
    if (strcmp(op.name, name) == 0) return &op;
  return nullptr;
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

int runBackup(const Operation& op, Sess_o* sess, Thread_o* mgr, std::vector<char*>& operands,
              DclBStatusOutput* out) {
  int finished = 0;
  DccBackupController ctl;
  int rc = ctl.bacInit(mgr, &finished, sess, sess, 1, 2, op.funcState, 0);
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
    rc = ctl.bacRequestHandler(sess, &spec);
    if (rc != 0) break;
  }
  ctl.bacBoolRequest(BAC_SET_ALL_REQUESTS_IN);
  int wrc = ctl.bacWaitTillComplete(1);
  return rc != 0 ? rc : wrc;
}

int runRestore(const Operation& op, Sess_o* sess, Thread_o* mgr, std::vector<char*>& operands,
               DclBStatusOutput* out) {
  if (operands.empty() || operands.size() > 2)
    return usage("one source and at most one destination");
  int finished = 0;
  DccRestoreController ctl;
  int rc = ctl.init(sess, sess, mgr, 1, &finished, op.funcState, op.rpType, nullptr);
  if (rc != 0) return rc;
  ctl.setOutputObject(out, 1, out->ccGetQuietMode(), 0);
  std::vector<char> fsName(strlen(operands[0]) + 1280);
  fileSpec_t* src = parseRestOperand(operands[0], nullptr, fsName.data(), nullptr, sess);
  if (src == nullptr) return usage("the source cannot be parsed");
  fileSpec_t* dest = operands.size() == 2 ? parseDestOperand(src, operands[1]) : nullptr;
  if (operands.size() == 2 && dest == nullptr) return usage("the destination cannot be parsed");
  RestoreSpec_t* spec = new_RestoreSpec(-1);
  if (spec == nullptr) return kExitError;
  rc = spec->initDefaultSpec(spec, sess, src, dest, op.func, 0);
  if (rc == 0) rc = ctl.addRequest(spec, 1);
  int wrc = ctl.waitTillComplete();
  return rc != 0 ? rc : wrc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("an operation and its operands are needed");
  const Operation* op = findOperation(argv[1]);
  if (op == nullptr) return usage("unknown operation");
  std::vector<char*> operands(argv + 2, argv + argc);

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
  Sess_o* sess = new_SessionObject(optionsP, 1);
  int rc = sess != nullptr ? sess->sessInit(sess) : kExitError;
  if (rc == 0) rc = sess->sessOpen(sess);
  if (rc != 0) {
    fprintf(stderr, "enginecheck: no session with the server, rc = %d\n", rc);
  } else {
    DclBStatusOutput out;
    rc = op->backup ? runBackup(*op, sess, mgr, operands, &out)
                    : runRestore(*op, sess, mgr, operands, &out);
  }
  int code = exitCode(rc);
  if (sess != nullptr) delete_SessionObject(sess);
  dsCommonExit();
  return code;
}
