// enginecheck OPERATION OPERAND...: runs one backup-archive operation through
// the engines with the command-line client's console output, until the
// command-line client itself does this. OPERATION is one of
//   incremental FILESPEC...   selective FILESPEC...   archive FILESPEC...
//   restore SOURCE [DEST]     retrieve SOURCE [DEST]
// with -subdir=yes or -subdir=no anywhere among the operands (an incremental
// of a directory operand always takes its subdirectories, one of a file space
// named alone the whole file space), and the command-line client's options of
// each operation, abbreviated as the option table allows:
//   incremental  -incrbydate
//   archive      -description=TEXT
//   restore      -replace=VALUE -latest -inactive -pitdate=DATE [-pittime=TIME]
//                -fromdate=DATE -todate=DATE
//   retrieve     -replace=VALUE -description=PATTERN -fromdate=DATE -todate=DATE
// Dates and times are read in DATEFORMAT and TIMEFORMAT. The server, node
// and password come from the options files, as for the client (RVQ_DIR,
// RVQ_CONFIG, RVQ_LOG). Prints what the client prints and
// exits with the global return code (0, 4, 8 or 12); bad operands print the
// usage and exit 12, a value the options refuse message 1107 and 12, before
// anything is done. SIGTERM or SIGINT ends it with message 2820 and the
// return code reached.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/clc/dclbstatus.h"
#include "common/ba/pipeline/backupcontroller.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/walk/baobject.h"
#include "common/ba/walk/hlquery.h"
#include "common/com/session.h"
#include "common/filem/corrstable.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/signon/sesscntl.h"
#include "common/startup/dscommon.h"
#include "common/startup/sigthread.h"
#include "common/string/dstringutils.h"
#include "common/unx/anchor.h"
#include "common/unx/rcodes.h"
#include "common/ut/clntmisc.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"

namespace {

constexpr int kExitError = 12;
// A failure whose message has raised the global return code already.
constexpr int kReported = -1;
// Function-map bit of a server that takes the no-query restore.
constexpr unsigned kFuncMapNoQueryRestore = 6;

constexpr int kMsgOptionInvalid = 1107;  // the option as typed
constexpr int kMsgPitNeedsNoQuery = 1093;
constexpr int kMsgEmptyDescription = 1261;
// Characters of a description the command line keeps.
constexpr size_t kDescriptionMax = 254;

// The operations, as bits of the sets of options they take.
constexpr unsigned kOpIncremental = 1, kOpSelective = 2, kOpArchive = 4, kOpRestore = 8,
                   kOpRetrieve = 16;

// What each operation is: its kind for the status output, and whether it
// backs up (with its backup type) or restores (with its request kind).
struct Operation {
  const char* name;
  unsigned bit;
  cliFuncState_t funcState;
  bool backup;
  dsBackType_t backType;
  func_t func;
  rpType_t rpType;
};

const Operation kOperations[] = {
    {"incremental", kOpIncremental, 1, true, BACKTYPE_INCREMENTAL, FUNC_RESTORE, RP_BACKUP},
    {"selective", kOpSelective, 0, true, BACKTYPE_SELECTIVE, FUNC_RESTORE, RP_BACKUP},
    {"archive", kOpArchive, 3, true, BACKTYPE_ARCHIVE, FUNC_RESTORE, RP_ARCHIVE},
    {"restore", kOpRestore, 5, false, 0, FUNC_RESTORE, RP_BACKUP},
    {"retrieve", kOpRetrieve, 6, false, 0, FUNC_RETRIEVE, RP_ARCHIVE},
};

// The command-line client's options this program takes besides -subdir, by
// their option-table ids (so each is typed as the table lets it be
// abbreviated): the operations that take each and whether it has a value.
struct LineOption {
  unsigned short id;
  unsigned ops;
  bool takesValue;
};

const LineOption kLineOptions[] = {
    {OPT_REPLACE, kOpRestore | kOpRetrieve, true},
    {OPT_LATEST, kOpRestore, false},
    {OPT_INACTIVE, kOpRestore, false},
    {OPT_PITDATE, kOpRestore, true},
    {OPT_PITTIME, kOpRestore, true},
    {OPT_FROMDATE, kOpRestore | kOpRetrieve, true},
    {OPT_TODATE, kOpRestore | kOpRetrieve, true},
    {OPT_INCRBYDATE, kOpIncremental, false},
    {OPT_DESCRIPTION, kOpArchive | kOpRetrieve, true},
};

// One option the command line gave: its value (null for a flag) and the
// argument as typed, for messages.
struct Given {
  const char* value = nullptr;
  const char* typed = nullptr;
};

// The options of the command line, as they were typed; the last of an
// option given twice counts.
struct LineOptions {
  bool subdir = false;
  std::map<unsigned short, Given> given;
  const Given* find(unsigned short id) const {
    auto it = given.find(id);
    return it != given.end() ? &it->second : nullptr;
  }
  bool has(unsigned short id) const { return find(id) != nullptr; }
};

// The options' values where the engines read them in the requests: the
// command-line client's fields of one command. REPLACE goes to the options
// object instead.
struct RequestOptions {
  bool latest = false, inactive = false, incrByDate = false;
  bool fromDateGiven = false, toDateGiven = false, pitDateGiven = false;
  nfDate fromDate{}, toDate{}, pitDate{};
  bool descriptionGiven = false;
  char description[kDescriptionMax + 1] = "";
  char anyDescription[2] = "*";  // a retrieve's pattern without -description
  char archiveDescription[CLM_ARCH_DESC_SIZE] = "";
};

int usage(const char* why) {
  fprintf(stderr,
          "enginecheck: %s\n"
          "usage: enginecheck incremental|selective|archive FILESPEC... [-subdir=yes|no]\n"
          "       enginecheck restore|retrieve SOURCE [DEST] [-subdir=yes|no]\n"
          "options: incremental -incrbydate; archive -description=TEXT;\n"
          "  restore -replace=VALUE -latest -inactive -pitdate=DATE [-pittime=TIME]\n"
          "          -fromdate=DATE -todate=DATE;\n"
          "  retrieve -replace=VALUE -description=PATTERN -fromdate=DATE -todate=DATE\n",
          why);
  return kExitError;
}

const Operation* findOperation(const char* name) {
  for (const Operation& op : kOperations)
    if (strcmp(op.name, name) == 0) return &op;
  return nullptr;
}

const LineOption* findLineOption(unsigned short id) {
  for (const LineOption& o : kLineOptions)
    if (o.id == id) return &o;
  return nullptr;
}

bool endsWith(const char* s, const char* tail) {
  size_t n = strlen(s), t = strlen(tail);
  return n >= t && strcmp(s + n - t, tail) == 0;
}

// What a restore or retrieve of SOURCE takes, and where it goes: the
// source's wildcard marks as the client gives them, and for "DIR/*"
// everything below DIR, as a no-query restore when the server has it,
// DISABLENQR is off and no version or date choice asks for a list (the
// server then streams every active match, or those of the point in time),
// else from a classic list. The default partial path keeps DIR's own name
// below DEST on both roads.
int chooseRoad(RestoreSpec_t* spec, Sess_o* sess, bool subdir) {
  spec->preservePath = RL_PRESERVE_PARTIAL;
  rmSetWildcardMarks(spec);
  if (!spec->bMatchAll) return 0;
  fileSpec_t* src = spec->srcFileSpec;
  spec->procSubDirs = subdir ? 1 : 0;
  spec->noQryRestore = spec->func == FUNC_RESTORE && src->tsaType != FM_TSA_NDS &&
                       !optionsP->opt.DISABLENQR && !spec->bInactive && !spec->bLatest &&
                       !spec->bFromDate && !spec->bToDate &&
                       sess->sessTestFuncMap(sess, kFuncMapNoQueryRestore) != 0;
  return rmShapeAllObjects(spec);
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

// Splits the options from the operands: -subdir=yes|no and those of
// kLineOptions the operation takes, each with a value exactly when it has
// one. Null, or why the command line is refused. The values are checked
// once the options are read (settleOptions).
const char* takeOptions(const Operation& op, std::vector<char*>& operands, LineOptions* line) {
  std::vector<char*> rest;
  for (char* a : operands) {
    if (strcmp(a, "-subdir=yes") == 0 || strcmp(a, "-subdir=no") == 0) {
      line->subdir = a[8] == 'y';
      continue;
    }
    if (a[0] != '-') {
      rest.push_back(a);
      continue;
    }
    const char* eq = strchr(a, '=');
    std::string name(a + 1, eq != nullptr ? static_cast<size_t>(eq - a - 1) : strlen(a + 1));
    StrUpper7Bit(name.data());
    const LineOption* o = findLineOption(optGetOptionId(name.c_str()));
    if (o == nullptr) return "unknown option";
    if ((o->ops & op.bit) == 0) return "an option the operation does not take";
    if (o->takesValue != (eq != nullptr))
      return o->takesValue ? "an option without its value"
                           : "a value for an option that takes none";
    // Only a description may be empty (an archive then takes the default).
    if (eq != nullptr && eq[1] == '\0' && o->id != OPT_DESCRIPTION)
      return "an option without its value";
    line->given[o->id] = Given{eq != nullptr ? eq + 1 : nullptr, a};
  }
  if (line->has(OPT_PITTIME) && !line->has(OPT_PITDATE)) return "-pittime needs -pitdate";
  if (line->has(OPT_PITDATE) && (line->has(OPT_FROMDATE) || line->has(OPT_TODATE)))
    return "-pitdate takes neither -fromdate nor -todate";
  operands.swap(rest);
  return nullptr;
}

// Refuses a value the options or the date and time formats do not take:
// message 1107 with the option as typed, which raises the return code.
int refuse(const Given& g) {
  nlprintf(kMsgOptionInvalid, g.typed);
  return kReported;
}

// A date option into *date, whose time part stays as set unless the value
// is a day count ("+N", now plus N days); *given when it was typed.
int settleDate(const LineOptions& line, unsigned short id, nfDate* date, bool* given) {
  const Given* g = line.find(id);
  if (g == nullptr) return 0;
  if (dateParse(g->value, date) != DATE_PARSE_OK) return refuse(*g);
  *given = true;
  return 0;
}

void setTime(nfDate* d, uint8_t hour, uint8_t min, uint8_t sec) {
  d->hour = hour;
  d->min = min;
  d->sec = sec;
}

// Checks the values of the command line's options now that the options are
// read, before any session: REPLACE into the options object, the rest into
// *req as the command-line client's parser keeps them. 0, or kReported
// after the value's message.
int settleOptions(const Operation& op, const LineOptions& line, RequestOptions* req) {
  if (const Given* g = line.find(OPT_REPLACE)) {
    char name[] = "REPLACE";
    std::string value(g->value);
    if (optionsP->optValidateOptionCL(value.data(), name, 0, 1, OPT_FROM_APPL) != 0)
      return refuse(*g);
  }
  req->latest = line.has(OPT_LATEST);
  req->inactive = line.has(OPT_INACTIVE);
  req->incrByDate = line.has(OPT_INCRBYDATE);
  // A date alone means the start of its day as the lower bound, its end as
  // the upper bound and as the point in time.
  setTime(&req->fromDate, 0, 0, 0);
  setTime(&req->toDate, 23, 59, 59);
  setTime(&req->pitDate, 23, 59, 59);
  int rc = settleDate(line, OPT_FROMDATE, &req->fromDate, &req->fromDateGiven);
  if (rc == 0) rc = settleDate(line, OPT_TODATE, &req->toDate, &req->toDateGiven);
  if (rc == 0) rc = settleDate(line, OPT_PITDATE, &req->pitDate, &req->pitDateGiven);
  if (rc != 0) return rc;
  if (const Given* g = line.find(OPT_PITTIME))
    if (timeParse(g->value, &req->pitDate) != DATE_PARSE_OK) return refuse(*g);
  // A point in time is the version choice itself.
  if (req->pitDateGiven) req->latest = req->inactive = false;
  if (const Given* g = line.find(OPT_DESCRIPTION)) {
    if (op.bit == kOpArchive && g->value[0] == '\0') {
      nlprintf(kMsgEmptyDescription);
    } else {
      snprintf(req->description, sizeof req->description, "%.*s", static_cast<int>(kDescriptionMax),
               g->value);
      req->descriptionGiven = true;
    }
  }
  if (op.bit == kOpArchive && !req->descriptionGiven)
    GenDefaultArchDescription(req->archiveDescription, sizeof req->archiveDescription);
  return 0;
}

// The version and date choices of a restore or retrieve request.
void fillRequest(RestoreSpec_t* spec, RequestOptions* req) {
  spec->bLatest = req->latest ? 1 : 0;
  spec->bInactive = req->inactive ? 1 : 0;
  spec->bFromDate = req->fromDateGiven ? 1 : 0;
  spec->bToDate = req->toDateGiven ? 1 : 0;
  spec->bPitDate = req->pitDateGiven ? 1 : 0;
  spec->fromDate = req->fromDate;
  spec->toDate = req->toDate;
  spec->pitDate = req->pitDate;
  spec->descriptionPattern = req->descriptionGiven ? req->description : req->anyDescription;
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
              bool subdir, RequestOptions* req, DclBStatusOutput* out) {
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
    // Built as an incremental, backed up by the changes' dates.
    if (op.backType == BACKTYPE_INCREMENTAL && req->incrByDate)
      spec.backType = BACKTYPE_INCR_BY_DATE;
    if (op.backType == BACKTYPE_ARCHIVE)
      spec.description = req->descriptionGiven ? req->description : req->archiveDescription;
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
               bool subdir, RequestOptions* req, DclBStatusOutput* out) {
  if (operands.empty() || operands.size() > 2)
    return usage("one source and at most one destination");
  // A server without the no-query restore keeps no points in time.
  if (req->pitDateGiven && sess->sessTestFuncMap(sess, kFuncMapNoQueryRestore) == 0) {
    nlprintf(kMsgPitNeedsNoQuery);
    return kReported;
  }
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
  if (rc == 0) {
    fillRequest(spec, req);
    rc = chooseRoad(spec, sess, subdir);
  }
  // A restore up to a date asks the directory queries for that point in
  // time too.
  const bool toDate = op.func == FUNC_RESTORE && req->toDateGiven;
  if (toDate) hlSettoDate(&req->toDate);
  if (rc == 0) rc = ctl.addRequest(spec, 1);
  // The message loop runs until the controller finishes only once it knows
  // no request is to come; before that it makes one pass.
  ctl.boolRequest(RC_SET_ALL_QUEUED);
  int wrc = ctl.waitTillComplete();
  if (toDate) hlResettoDate(nullptr);
  return rc != 0 ? rc : wrc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage("an operation and its operands are needed");
  const Operation* op = findOperation(argv[1]);
  if (op == nullptr) return usage("unknown operation");
  std::vector<char*> operands(argv + 2, argv + argc);
  LineOptions line;
  if (const char* why = takeOptions(*op, operands, &line)) return usage(why);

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
  RequestOptions req;
  Sess_o* sess = nullptr;
  int rc = settleOptions(*op, line, &req);
  if (rc == 0) {
    sess = new_SessionObject(optionsP, 1);
    // Signed on the way every engine's session is, with the policy loaded.
    rc = sess != nullptr ? CheckSession(sess, SESS_LOAD_POLICY) : kExitError;
    if (rc != 0) {
      fprintf(stderr, "enginecheck: no session with the server, rc = %d\n", rc);
    } else {
      DclBStatusOutput out;
      rc = op->backup ? runBackup(*op, sess, mgr, operands, line.subdir, &req, &out)
                      : runRestore(*op, sess, mgr, operands, line.subdir, &req, &out);
    }
  }
  int code = exitCode(rc);
  if (sess != nullptr) delete_SessionObject(sess);
  dsCommonExit();
  return code;
}
