#include "client/clc/rqctop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/clc/clclist.h"
#include "client/clc/clcmsgs.h"
#include "client/clc/clcparse.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/cmdtables.h"
#include "client/clc/rqcaccess.h"
#include "client/clc/rqcbackup.h"
#include "client/clc/rqcbset.h"
#include "client/clc/rqcdelete.h"
#include "client/clc/rqcfsq.h"
#include "client/clc/rqcgroup.h"
#include "client/clc/rqcimage.h"
#include "client/clc/rqcinfo.h"
#include "client/clc/rqcloop.h"
#include "client/clc/rqcnas.h"
#include "client/clc/rqcpolicy.h"
#include "client/clc/rqcproc.h"
#include "client/clc/rqcqd9.h"
#include "client/clc/rqcquery.h"
#include "client/clc/rqcrestart.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqcsysobj.h"
#include "client/clc/rqcvm.h"
#include "client/clc/rqczel.h"
#include "client/clc/rvqccb.h"
#include "client/clc/schedobj.h"
#include "common/com/session.h"
#include "common/dc/dcobject.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/signon/ictest.h"
#include "common/signon/sesscntl.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/globalrc.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "rqctop.cpp";

namespace {

constexpr int kMsgUnsupported = 1184;
constexpr int kMsgFuncMapRefused = 1448;
constexpr int kMsgProxyRefused = 1538;
constexpr int kMsgServerLacks = 1943;
constexpr int kMsgMacroTooDeep = 1145;
constexpr int kMsgMacroNoOperand = 1079;
constexpr int kMsgMacroOpenFailed = 1146;
constexpr int kMsgPagePrompt = 11320;
constexpr int kMsgPagingOff = 11322;
// Server functions the handlers test.
constexpr unsigned kFuncRefusesQueries = 31;
constexpr unsigned kFuncBackupSets = 37;
constexpr unsigned kFuncProxy = 33;
constexpr int kClassNas = 1;

RvqcGlobalCB_t* cb() { return &rvqcCB; }

// The keyword of the parsed sub-command, from the command's own table.
const char* subKeyword() {
  for (const cmdtab* c = cmdTable; c->name != nullptr; ++c) {
    if (c->code != cb()->cmdCode || c->subCmdTable == nullptr) continue;
    for (const cmdtab* s = c->subCmdTable; s->name != nullptr; ++s)
      if (s->code == cb()->subCmdCode) return s->name;
  }
  return "";
}

const char* commandKeyword() {
  for (const cmdtab* c = cmdTable; c->name != nullptr; ++c)
    if (c->code == cb()->cmdCode) return c->name;
  return "";
}

int signOn(Sess_o* sess, sessLoadPolicy_t policy = SESS_LOAD_POLICY) {
  const int rc = CheckSession(sess, policy);
  if (rc != 0)
    ProcessError2(rc, sess, nullptr, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
  return rc;
}

// The server refuses listings and restores through its function map.
int funcMapGate(Sess_o* sess, bool backupSetsToo) {
  const bool refused =
      sess->sessTestFuncMap(sess, kFuncRefusesQueries) ||
      (backupSetsToo && !sess->sessTestFuncMap(sess, kFuncBackupSets) &&
       cb()->backupSetName[0] != '\0');
  if (!refused) return 0;
  nlprintf(kMsgFuncMapRefused, clcShownLine(cb()->cmdLine).c_str());
  return RQC_FUNCMAP_REFUSED;
}

bool systemObjectSub(int sub) {
  return (sub >= SUB_SYSTEMOBJECT && sub <= SUB_ASR) || sub == SUB_SYSTEMSTATE;
}

// No system object, ASR or system state on this platform.
int systemObjectRefused() { return rqcPlatformRefuses(commandKeyword(), subKeyword()); }

void setAddressedNode(Sess_o* sess) {
  if (sess == nullptr) return;
  sessSetString(sess, SESS_FROM_NODE, cb()->fromNode);
}

char* operand(int i) {
  return cb()->operandCount > i && cb()->operands != nullptr ? cb()->operands[i] : nullptr;
}

// The operands as a list that ends with a null entry, or null without any.
char** operandList() { return cb()->operandCount > 0 ? cb()->operands : nullptr; }

// The pager's state for one command's listing.
bool firstPage = true;
bool noMoreHeaders = false;

int checkPrompt(int* counter) {
  const clientOptions* o = optionsP;
  if (o == nullptr || !o->opt.SCROLLPROMPT || cb()->scrollPromptsOff) return 0;
  if (*counter < o->opt.SCROLLLINES) return 0;
  firstPage = false;
  nlprintf(kMsgPagePrompt);
  const int answer = CheckResp(kMsgPagePrompt);
  if (answer == 1) return RQC_PAGER_QUIT;
  if (answer == 2) {
    nlprintf(kMsgPagingOff);
    cb()->scrollPromptsOff = 1;
    noMoreHeaders = true;
    return 0;
  }
  *counter = 0;
  return 0;
}

// The column headings of the command's listing; false when it has none and
// nothing is printed.
bool printHeadings() {
  const int cmd = cb()->cmdCode, sub = cb()->subCmdCode;
  const bool nas = cb()->fsClass == kClassNas;
  auto two = [](int a, int b) {
    nlprintf(a);
    if (b != 0) nlprintf(b);
    return true;
  };
  if (cmd == CMD_RESTORE) return two(11560, 0);
  if (cmd == CMD_QUERY || cmd == CMD_SHOW) {
    if (sub == SUB_BACKUP && nas) return two(24017, 0);
    if (sub == SUB_BACKUP || sub == SUB_BACKUPSETCONTENTS || sub == SUB_SYSTEMOBJECT ||
        RqcSubfuncToObjectType(static_cast<uint8_t>(sub)) != 0)
      return two(11017, 11018);
    switch (sub) {
      case SUB_NODE: two(9872, 9956); return two(9957, 0);
      case SUB_GROUP: case SUB_ZEL:
        return cb()->zelType == 2 ? two(1846, 1847) : two(11027, 11028);
      case SUB_SYSTEMSTATE: return two(11491, 11492);
      case SUB_ARCHIVE: return two(11015, 11016);
      case SUB_ACCESS: return two(11009, 11010);
      case SUB_RESTORE: return two(11560, 0);
      case SUB_IMAGE: return two(1167, 0);
      case SUB_BACKUPSET: return two(1176, 0);
      case SUB_FILESPACE:
        if (!nas) return false;
        return cb()->detail ? two(1284, 1285) : two(1282, 1283);
      case SUB_QD9UDB: return two(16300, 0);
      case SUB_VSS: return two(17006, 0);
      case SUB_OPTIONS: case SUB_SYSTEMINFO: case SUB_QD9CONFIG: return true;
      default: return false;
    }
  }
  if (cmd == CMD_DELETE && sub == SUB_ACCESS) return two(11011, 11012);
  if (cmd == CMD_DELETE && nas) return two(1284, 1285);
  if (cmd == CMD_CANCEL && sub == SUB_RESTORE) return two(11560, 0);
  if (cmd == CMD_CANCEL && sub == SUB_PROCESS) return two(2001, 0);
  if (cmd == CMD_MONITOR && sub == SUB_PROCESS) return two(2002, 0);
  return false;
}

struct ObjectType {
  uint8_t code;
  uint32_t type;
};
constexpr ObjectType kObjectTypes[] = {
    {SUB_COMPLUSDB, 0x8000}, {SUB_CERTSERVERDB, 0x10000}, {SUB_EVENTLOG, 0x40},
    {SUB_FRS, 0x1000},       {SUB_CLUSTERDB, 0x100},      {SUB_SYSVOL, 0x2000},
    {SUB_ACTIVEDIRECTORY, 0x200}, {SUB_REGISTRY, 0x20},   {SUB_RSM, 0x80},
    {SUB_WMI, 0x200000},     {SUB_SYSFILES, 0x4000},      {SUB_ASR, 0x800},
};

}  // namespace

int rqcPlatformRefuses(const char* command, const char* what) {
  nlfprintf(stderr, kMsgUnsupported, command, what != nullptr ? what : "");
  return RQC_UNSUPPORTED;
}

uint32_t RqcSubfuncToObjectType(uint8_t subCode) {
  for (const ObjectType& t : kObjectTypes)
    if (t.code == subCode) return t.type;
  return 0;
}

void RqcBuildObjectTypeArray(uint8_t subCode, uint32_t* types, uint8_t count) {
  if (types == nullptr || count == 0) return;
  memset(types, 0, count * sizeof *types);
  if (subCode != SUB_SYSTEMOBJECT) {
    types[0] = RqcSubfuncToObjectType(subCode);
    return;
  }
  unsigned n = 0;
  for (unsigned code = 0; code <= 75 && n < count; ++code)
    if (uint32_t t = RqcSubfuncToObjectType(static_cast<uint8_t>(code))) types[n++] = t;
}

int RqcQueryTop() {
  Sess_o* sess = cb()->session;
  const int sub = cb()->subCmdCode;
  // The server lists no backup set's contents: refused before signing on.
  if (sub == SUB_BACKUPSETCONTENTS && cb()->location == CLC_LOCATION_SERVER)
    return QueryBackupsetContents();
  if (commandNeedsServerSession()) {
    if (const int rc = signOn(sess)) return rc;
    switch (sub) {
      case SUB_ACCESS: case SUB_ARCHIVE: case SUB_FILESPACE: case SUB_MGMTCLASS:
      case SUB_OPTIONS: case SUB_SCHEDULE: case SUB_SESSION: case SUB_INCLEXCL: case SUB_NODE:
      case SUB_SYSTEMINFO: break;
      default:
        if (const int rc = funcMapGate(sess, true)) return rc;
    }
  }
  if (sess != nullptr && sessGetBool(sess, SESS_ASNODE_ACTIVE) &&
      (sub == SUB_ASR || (sub >= SUB_SYSTEMOBJECT && sub <= SUB_SYSFILES))) {
    nlfprintf(stderr, kMsgProxyRefused);
    fputs("\n", stdout);
    return RQC_FUNCMAP_REFUSED;
  }
  setAddressedNode(sess);
  if (sess != nullptr && cb()->fromOwner[0] != '\0')
    sessSetString(sess, SESS_FROM_OWNER, cb()->fromOwner);
  if (systemObjectSub(sub)) return systemObjectRefused();
  switch (sub) {
    case SUB_BACKUP:
      if (cb()->fsClass == kClassNas)
        return psSupportsNas() ? QueryNas(PI_NAS_QRY_IMAGES)
                               : rqcPlatformRefuses("QUERY", "BACKUP -CLASS=NAS");
      return cb()->fileListGiven ? QueryFileListBA(RQC_QRY_BACKUP) : QueryBA(RQC_QRY_BACKUP);
    case SUB_ARCHIVE:
      return cb()->fileListGiven ? QueryFileListBA(RQC_QRY_ARCHIVE) : QueryBA(RQC_QRY_ARCHIVE);
    case SUB_FILESPACE:
      if (cb()->fsClass == kClassNas)
        return psSupportsNas() ? QueryNas(PI_NAS_QRY_FILESPACES)
                               : rqcPlatformRefuses("QUERY", "FILESPACE -CLASS=NAS");
      return QueryFilespace(operand(0));
    case SUB_TRACESTATUS: return trStatus(cb()->traceStatusKind, nullptr);
    case SUB_SESSION: ConnectionInfo(sess); return 0;
    case SUB_INCLEXCL:
      if (optionsP != nullptr && optionsP->inclExcl != nullptr)
        static_cast<inclExclObj*>(optionsP->inclExcl)->DispInclExclList(operand(0), cb()->detail,
                                                                        stdout);
      return 0;
    case SUB_TSA: rqcPlatformRefuses("QUERY", "TSA"); return 0;
    case SUB_DISKINFO: rqcPlatformRefuses("QUERY", "DISKINFO"); return RQC_REFUSED;
    case SUB_IMAGE:
      if (!psSupportsImage()) {
        rqcPlatformRefuses("QUERY", "IMAGE");
        return RQC_REFUSED;
      }
      return QueryImage();
    case SUB_SCHEDULE: return QuerySchedules(sess) != 0 ? 1 : 0;
    case SUB_RESTORE: return QueryRE();
    case SUB_NODE: return QueryAuthNode(sess);
    case SUB_MGMTCLASS: return QueryMC(stdout);
    case SUB_OPTIONS: return QueryOptions(operandList(), stdout);
    case SUB_SYSTEMINFO: return QuerySystemInfo(sess);
    case SUB_ACCESS: return PrintAccess(0);
    case SUB_BACKUPSET: return QueryBackupset();
    case SUB_BACKUPSETCONTENTS: return QueryBackupsetContents();
    case SUB_GROUP: return QueryGroups();
    case SUB_QD9UDB:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "QueryQd9");
      return QueryQd9(sess, cb()->database, cb()->dbHostName, cb()->dbPartitionName, 0);
    case SUB_QD9CONFIG:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "QueryQd9Config");
      return QueryQd9Config(sess, cb()->database);
    case SUB_ZEL: return QueryZel();
    case SUB_VSS: return QueryVSS(sess, 0, nullptr, 0, nullptr, cb()->detail);
    case SUB_VM: return QueryVmBackup(sess);
    default: return 0;
  }
}

int RqcShowTop() {
  Sess_o* sess = cb()->session;
  const int sub = cb()->subCmdCode;
  if (const uint32_t type = RqcSubfuncToObjectType(static_cast<uint8_t>(sub))) return psShow(type);
  switch (sub) {
    case SUB_PLUGINS: piQueryPlugin(1); return 0;
    case SUB_CACHE: {
      const char* first = operand(0);
      return dcShowCache(sess, first != nullptr ? atoi(first) : -1);
    }
    case SUB_TRACEFLAGS: return trQueryTraceFlags();
    case SUB_OPTTABLE: return clcShowOptTable(operand(0));
    case SUB_TSAPASSWORD: return cb()->operandCount == 0 ? RQC_REFUSED : 0;
    case SUB_VERSION: return QueryVersion(stdout);
    case SUB_DEVELOPERS: QueryDevelopers(); return 0;
    case SUB_OPTIONS: return QueryOptions(operandList(), stdout);
    case SUB_BACKUPSETVERBS: ShowBackupsetVerbs(); return 0;
    case SUB_QD9UDB:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "QueryQd9");
      return QueryQd9(sess, cb()->database, cb()->dbHostName, cb()->dbPartitionName, 1);
    case SUB_QD9INSTANCE:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "ShowQd9Instance");
      return ShowQd9Instance(sess, optionsP != nullptr ? optionsP->opt.TRACEFILE : nullptr,
                             optionsP != nullptr ? optionsP->opt.TRACEFLAGS : nullptr);
    default: break;
  }
  if (const int rc = signOn(sess)) return rc;
  switch (sub) {
    case SUB_SESSION: sess->sessShowSess(sess); return 0;
    case SUB_DOMAIN:
      if (optionsP != nullptr) optionsP->optDomainDisplay();
      return 0;
    case SUB_PROXY:
      if (!sess->sessTestFuncMap(sess, kFuncProxy)) {
        nlfprintf(stderr, kMsgServerLacks);
        return RQC_SERVER_LACKS;
      }
      return ShowProxyQry(sess, operand(0), operand(1));
    case SUB_SYSTEMSTATE: return rqcPlatformRefuses("SHOW", "SYSTEMSTATE");
    case SUB_SYSTEMOBJECT: ShowSystemObject(sess, stdout); return 0;
    case SUB_VSS: return QueryVSS(sess, 0, nullptr, 1, nullptr, cb()->detail);
    default: return 0;
  }
}

int RqcRestoreTop(Sess_o* sess) {
  if (commandNeedsServerSession()) {
    if (const int rc = signOn(sess)) return rc;
    if (const int rc = funcMapGate(sess, true)) return rc;
  }
  const int sub = cb()->subCmdCode;
  if (systemObjectSub(sub)) return systemObjectRefused();
  switch (sub) {
    case SUB_IMAGE:
      if (!psSupportsImage()) {
        rqcPlatformRefuses("RESTORE", "IMAGE");
        return RQC_REFUSED;
      }
      if (cb()->imageRestoreMode == 0) return RqcImageRestore(sess);
      return cb()->imageRestoreMode == 3 ? RqcCDImageRestore(sess) : RqcImageRecover(sess);
    case SUB_BACKUPSET: return RqcBackupsetRestore(sess);
    case SUB_QD9UDB:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "RqcRestoreQd9");
      return RqcRestoreQd9(sess, cb()->database, cb()->dbHostName, cb()->dbPartitionName, 0);
    case SUB_ZEL: return RqcZelRestore(sess);
    case SUB_NAS: return psSupportsNas() ? RqcNasRestore(sess) : rqcPlatformRefuses("RESTORE", "NAS");
    case SUB_VSS: return RqcRestoreVSS(sess);
    default:
      if (cb()->location != CLC_LOCATION_SERVER) {
        TRACE(TR_GENERAL,
              "Local backupset restore operation; Forcing to RqcBackupsetRestore().\n");
        return RqcBackupsetRestore(sess);
      }
      // FILE, GROUP or none.
      return RqcRestore(sess);
  }
}

int RqcBackupTop(Sess_o* sess) {
  if (const int rc = signOn(sess)) return rc;
  if (sess->sessTestFuncMap(sess, kFuncRefusesQueries)) {
    nlprintf(kMsgFuncMapRefused, clcShownLine(cb()->cmdLine).c_str());
    return RQC_FUNCMAP_REFUSED;
  }
  const int sub = cb()->subCmdCode;
  if (systemObjectSub(sub)) return systemObjectRefused();
  switch (sub) {
    case SUB_IMAGE:
      if (!psSupportsImage()) {
        rqcPlatformRefuses("BACKUP", "IMAGE");
        return RQC_REFUSED;
      }
      return cb()->modeValue == CLC_MODE_INCREMENTAL ? RqcIncrByImageDate(sess) : RqcSelImage(sess);
    case SUB_ZEL: return RqcBackZel(sess);
    case SUB_QD9UDB:
      TRACE(TR_GENERAL, "Invoking command: %s\n", "RqcBackupQd9");
      return RqcBackupQd9(sess);
    case SUB_NAS: return psSupportsNas() ? RqcSelNas(sess) : rqcPlatformRefuses("BACKUP", "NAS");
    case SUB_VSS: return RqcBackupVSS(sess);
    case SUB_NDS: case SUB_BINDERY: case SUB_SERVERSPECIFICINFO:
      fputs("This BACKUP object not yet implemented\n", stdout);
      return 0;
    case SUB_VM: {
      const char* asNode = sessGetString(sess, SESS_ASNODE_NAME);
      if (asNode != nullptr && asNode[0] != '\0') {
        nlfprintf(stderr, kMsgProxyRefused);
        return RQC_REFUSED;
      }
      if (!TEST_VMBACKUP_TEST2.set) {
        rqcPlatformRefuses("BACKUP", "VM");
        return RQC_REFUSED;
      }
      return RqcBackupVM(sess);
    }
    case SUB_GROUP:
      return cb()->modeValue == CLC_MODE_DIFFERENTIAL ? RqcIncrBack(sess) : RqcSelBack(sess);
    default:  // none
      return cb()->operandCount == 0 ? RqcIncrBack(sess) : RqcSelBack(sess);
  }
}

int RqcDeleteTop() {
  switch (cb()->subCmdCode) {
    case SUB_BACKUP:
      if (cb()->objType != 0)
        return psSupportsImage() ? RqcDeleteImage(cb()->session)
                                 : rqcPlatformRefuses("DELETE", "BACKUP -OBJTYPE=IMAGE");
      return RqcDeleteBackup(cb()->session);
    case SUB_ARCHIVE: return RqcDeleteArchive(cb()->session);
    case SUB_FILESPACE:
      if (cb()->fsClass == kClassNas)
        return psSupportsNas() ? DeleteNasFilespace()
                               : rqcPlatformRefuses("DELETE", "FILESPACE -CLASS=NAS");
      return DeleteFilespace();
    case SUB_ACCESS: return PrintAccess(1);
    case SUB_GROUP: return RqcDeleteGroup(cb()->session);
    default: return RQC_NOT_SERVED;
  }
}

int RqcSetTop() {
  switch (cb()->subCmdCode) {
    case SUB_PASSWORD:
      return SetPassword(ctCLBackup, cb()->operands, static_cast<unsigned short>(cb()->operandCount),
                         cb()->session);
    case SUB_EVENT: return RqcSetRetentionEvent(cb()->session);
    case SUB_ACCESS: return SetAccess();
    case SUB_ZELPASSWORD: return SetZelPassword(cb()->session);
    default: return RQC_NOT_SERVED;
  }
}

int RqcCancelTop() {
  setAddressedNode(cb()->session);
  switch (cb()->subCmdCode) {
    case SUB_RESTORE:
      if (const int rc = signOn(cb()->session, SESS_CHECK_ONLY)) return rc;
      return CancelRestore();
    case SUB_PROCESS: return RqcCancelProcess();
    default: return RQC_NOT_SERVED;
  }
}

int RqcMonitorTop() {
  setAddressedNode(cb()->session);
  if (cb()->subCmdCode == SUB_PROCESS) return RqcMonitorProcess();
  return RQC_NOT_SERVED;
}

int RqcTestTop() {
  Sess_o* sess = cb()->session;
  if (const int rc = signOn(sess)) return rc;
  switch (cb()->subCmdCode) {
    case SUB_C2C: icTestShowCmd(sess); return 0;
    case SUB_QD9GROUPS: return RqcTestQd9Groups(sess);
    case SUB_VSS: vssTestDriver(sess); return 0;
    case SUB_VM: TestVmBackup(sess); return 0;
    default: return 0;
  }
}

int RqcRestartTop() {
  if (cb()->subCmdCode != SUB_RESTORE) return RQC_NOT_SERVED;
  cb()->restartGiven = 1;
  cb()->cmdCode = CMD_RESTORE;
  return RqcRestore(cb()->session);
}

int RqcWithdrawTop(Sess_o* sess) {
  if (cb()->subCmdCode == SUB_QD9UDB) {
    TRACE(TR_GENERAL, "Invoking command: %s\n", "RqcRestoreQd9");
    return RqcRestoreQd9(sess, cb()->database, cb()->dbHostName, cb()->dbPartitionName, 1);
  }
  return RQC_NOT_SERVED;
}

int RqcGenerateTop() {
  if (cb()->subCmdCode == SUB_PASSWORD) return RqcGeneratePassword();
  return RQC_NOT_SERVED;
}

int RqcListTop() {
  clcPrintTable(operand(0), operand(1));
  return 0;
}

namespace {
// The running return code after a refused MACRO.
void reportRc() {
  if (TEST_DISABLECONSISTENTRC.set) return;
  const int rc = gRC != nullptr ? gRC->get() : 0;
  nlprintf(CLC_MSG_RUNNING_RC, rc);
  TRACE(TR_EXTRC, "External RC is %ld\n", static_cast<long>(rc));
}
}  // namespace

int RqcMacro() {
  RvqcGlobalCB_t* c = cb();
  if (c->macroDepth >= CLC_MAX_MACRO_DEPTH) {
    nlfprintf(stderr, kMsgMacroTooDeep);
    reportRc();
    return RQC_REFUSED;
  }
  char* name = operand(0);
  if (name == nullptr) {
    nlfprintf(stderr, kMsgMacroNoOperand);
    reportRc();
    return RQC_REFUSED;
  }
  FILE* f = fopen(name, "r");
  if (f == nullptr) {
    nlfprintf(stderr, kMsgMacroOpenFailed, name);
    reportRc();
    return RQC_REFUSED;
  }
  c->macroFiles[c->macroDepth++] = f;
  c->inputFile = f;
  return 0;
}

int RqcDisplayResp(const char* line, int* lineCounter) {
  if (line == nullptr || line[0] == '\0') return RQC_PAGER_EMPTY;
  int rows = 0, columns = 0;
  clcGetScreenSize(&rows, &columns);
  if (columns <= 0) columns = 79;
  char text[2047];
  snprintf(text, sizeof text, "%s", line);
  size_t n = strlen(text);
  if (TEST_KEEP_TRAILING_BLANKS.set) {
    if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  } else {
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  }
  size_t at = 0;
  do {
    const size_t piece = n - at < static_cast<size_t>(columns) ? n - at : columns;
    if (rows != RQC_NO_PAGING_ROWS) {
      const int answer = checkPrompt(lineCounter);
      if (answer != 0) return answer == RQC_PAGER_QUIT ? RQC_PAGER_QUIT : RQC_PAGER_STOP;
    }
    if (*lineCounter == 0 && !noMoreHeaders) {
      if (!firstPage) ClearScrn();
      if (!printHeadings()) return 0;
    }
    printf("%.*s\n", static_cast<int>(piece), text + at);
    ++*lineCounter;
    at += piece;
  } while (at < n);
  return 0;
}

void rqcPagerReset() {
  firstPage = true;
  noMoreHeaders = false;
}
