#include "diagent/agent/diaccess.h"

#include <cstring>
#include <vector>

#include "common/ba/walk/accessval.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/cumisc.h"
#include "common/cu/curemote.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/cu/cuverb.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicunode.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "diaccess.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned kFuncQueryNodes = 35;
constexpr unsigned char kProxyNodeType = 1;
constexpr char kRootUser[] = "root";
constexpr char kAll[] = "*";
constexpr char kBackup[] = "Backup";
constexpr char kArchive[] = "Archive";

// The node whose data the session works on.
char* fromNode(Sess_o* server) {
  char* from = server->sessGetString(server, SESS_FROM_NODE);
  if (from != nullptr && *from != '\0') return from;
  return server->sessGetString(server, SESS_NODE_NAME);
}

// The from-node's file-space table, loaded; null when it cannot be had.
struct FsTable {
  corrSTable_t* t = nullptr;
  int rc = RC_NO_MEMORY;
  explicit FsTable(Sess_o* server) {
    t = new_CorrSTable(fromNode(server), nullptr, 0, 0, nullptr, 0);
    if (t != nullptr) rc = t->ctGetTable(server, t);
  }
  ~FsTable() {
    if (t != nullptr) delete_CorrSTable(t);
  }
  FsTable(const FsTable&) = delete;
  FsTable& operator=(const FsTable&) = delete;
};

struct SpecGuard {
  fileSpec_t* s;
  ~SpecGuard() {
    if (s != nullptr) fmDeleteFileSpec(s);
  }
};

struct TimerGuard {
  void* t;
  ~TimerGuard() {
    if (t != nullptr) dsDestroyTimer(t);
  }
};

const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

// The path check of one rule: the codes of the access validation.
int CheckEntry(Sess_o* server, const std::string& fullName, unsigned char repository) {
  FsTable table(server);
  if (table.t == nullptr) return BA_ACCESS_QUERY_FAILED;
  fileSpec_t* spec = nullptr;
  const int rc = buValidateAccess(server, static_cast<char>(repository), &spec, table.t,
                                  fullName.c_str());
  if (spec != nullptr) fmDeleteFileSpec(spec);
  return rc;
}

// One rule defined: the server's code; 0 for a name that cannot be parsed
// (skipped).
int defineRule(Sess_o* server, const dicuNodeAccessSet_t& q, unsigned char repository,
               const std::string& fullName, FsTable& table) {
  fileSpec_t* spec = nullptr;
  if (fullName == kAll) {
    spec = fmNewFileSpec("", "*", "/*");
    if (spec != nullptr) spec->fsID = 0;
  } else {
    std::vector<char> operand(fullName.begin(), fullName.end());
    operand.push_back('\0');
    std::vector<char> fsName(operand.size() + DSP_REST_FS_NAME_SIZE, '\0');
    spec = parseRestOperand(operand.data(), fromNode(server), fsName.data(), table.t, server);
  }
  if (spec == nullptr) {
    TRACE(TR_VERBINFO, "diSetNodeAccess(): '%s' cannot be parsed; the rule is skipped\n",
          fullName.c_str());
    return RC_OK;
  }
  SpecGuard guard{spec};
  // The server keeps the empty owner for the user "root".
  const char* owner = strcmp(q.user, kRootUser) == 0 ? "" : q.user;
  return cuAuthDefEnh(server, repository, q.node, owner, spec);
}

// The confirm interval's timer, started; null without memory.
void* startTimer(unsigned seconds) {
  void* t = dsCreateTimer();
  if (t != nullptr) dsStartTimer(t, seconds);
  return t;
}

}  // namespace

std::string MakeFileString(const std::string& fileSpace, const std::string& dirName,
                           const std::string& fileName) {
  std::string tail = dirName.empty() ? std::string(kAll) : dirName;
  if (fileName.empty()) {
    if (tail != kAll) tail += "/*";
  } else if (!(fileName == kAll && tail == kAll)) {
    if (fileName[0] != '/') tail += '/';
    tail += fileName;
  }
  if (fileSpace.empty()) return tail;
  std::string result = fileSpace;
  if (tail[0] != '/') result += '/';
  if (result == "/") return tail;
  return result + tail;
}

int diNodeAccessQuery(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) {
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
    return rc;
  }
  FsTable table(server);
  rc = cuAuthQry(server);
  if (rc != RC_OK) return rc;
  SpecGuard spec{fmNewFileSpec("", "", "")};
  if (spec.s == nullptr) {
    cuFlushServerStream(server);
    return RC_NO_MEMORY;
  }
  for (;;) {
    unsigned ruleNum = 0;
    unsigned char repository = 0;
    char node[SESS_NAME_FIELD] = "", owner[SESS_NAME_FIELD] = "";
    rc = cuGetAuthQryResp(server, &ruleNum, &repository, node, owner, spec.s);
    if (rc != RC_OK) break;
    const char* user = owner[0] != '\0' ? owner : kRootUser;
    const std::string hl = orEmpty(spec.s->hl), ll = orEmpty(spec.s->ll);
    std::string fs, dir, file;
    if (spec.s->fsID == 0 && hl == kAll && ll == "/*") {
      fs = kAll;
      dir = kAll;
    } else if (spec.s->fsID == 0) {
      fs = kAll;
      file = ll;
    } else {
      _CorrSInfo* e = table.t != nullptr ? table.t->ctFindItem(table.t, spec.s->fsID, nullptr)
                                         : nullptr;
      if (e != nullptr) fs = orEmpty(table.t->ctGetFilespaceName(table.t, e));
      if (hl != kAll && hl != "/") dir = hl;
      file = ll;
    }
    if (!file.empty() && file[0] == '/') file.erase(0, 1);
    dicuSendNodeAccessQryResp(browser, node, user, fs.c_str(), dir.c_str(), file.c_str(),
                              repository == CU_REPOS_ARCHIVE ? kArchive : kBackup, ruleNum);
  }
  // A node without rules is a complete, empty listing, whether the server
  // ends it at once or answers "no match".
  if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) {
    dicuSendEndTxnResp(browser, kVoteCommit, RC_FINISHED);
    return RC_OK;
  }
  dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return rc;
}

int diSetNodeAccess(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) {
    dicuSendEndTxnResp(browser, kVoteAbort, rc);
    return rc;
  }
  FsTable table(server);
  unsigned char* verb = browser->sessGetBufferP(browser);
  int current = RC_OK;
  for (;;) {
    dicuNodeAccessSet_t q;
    rc = dicuGetNodeAccessSetRequest(verb, &q);
    if (rc != RC_OK) {
      dicuSendEndTxnResp(browser, kVoteAbort, rc);
      return rc;
    }
    if (q.ruleNum == DICU_ACCESS_LIST_END) break;
    // The browser sends the whole list without waiting: the next verb is
    // taken in before this one is acted on.
    unsigned code = 0;
    rc = cuRecvVerb(browser, &verb, &code);
    if (rc == RC_OK && code != VB_diNodeAccessSet) rc = RC_PROTOCOL_ERROR;
    if (rc != RC_OK) {
      TRACE(TR_VERBINFO, "diSetNodeAccess(): the list broke off: %d (verb 0x%x)\n", rc, code);
      dicuSendEndTxnResp(browser, kVoteAbort, rc);
      return rc;
    }
    const unsigned char repository =
        strcmp(q.type, kBackup) == 0 ? CU_REPOS_BACKUP : CU_REPOS_ARCHIVE;
    const std::string fullName = MakeFileString(q.fileSpace, q.dirName, q.fileName);
    if (q.function == DICU_ACCESS_DELETE) {
      rc = cuAuthDel(server, q.ruleNum);
      if (rc != RC_OK) return rc;
      current = rc;
    } else if (q.function == DICU_ACCESS_CHECK) {
      const int check = CheckEntry(server, fullName, repository);
      current = check != BA_ACCESS_VALID
                    ? dicuSendNodeAccessSetResp(browser, static_cast<uint32_t>(check))
                    : RC_OK;
    } else {
      current = defineRule(server, q, repository, fullName, table);
    }
  }
  dicuSendEndTxnResp(browser, current == RC_FINISHED ? kVoteCommit : kVoteAbort, current);
  return current;
}

namespace {

// The proxy and node listings share their frame: sign-on, proxy mode, the
// confirm timer and the server transaction; list runs the server's answers.
template <class List>
int nodeListing(Sess_o* server, Sess_o* browser, unsigned confirms, List list) {
  if (server->sessGetBool(server, SESS_ASNODE_ACTIVE)) {
    dicuSendEndTxnResp(browser, kVoteAbort, RC_OK);
    return RC_OK;
  }
  TimerGuard timer{startTimer(confirms)};
  if (timer.t == nullptr) {
    dicuSendEndTxnResp(browser, kVoteAbort, RC_NO_MEMORY);
    return RC_OK;
  }
  int rc = cuBeginTxn(server);
  if (rc != RC_OK) return rc;
  bool streamEnded = false;
  rc = list(timer.t, &streamEnded);
  if (!streamEnded) cuFlushServerStream(server);
  if (rc == RC_FINISHED) rc = RC_OK;
  dicuSendEndTxnResp(browser, kVoteAbort, rc);
  return RC_OK;
}

}  // namespace

int diQryAuthNodes(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), RC_OK;
  const unsigned confirms = dicuGetQryAuthNodesRequest(browser);
  return nodeListing(server, browser, confirms, [&](void* timer, bool* ended) {
    int r = cuSendQryAuthNodes(server, kProxyNodeType);
    if (r != RC_OK) return *ended = true, r;
    for (;;) {
      char name[CU_REMOTE_NODE_SIZE] = "";
      r = cuGetQryAuthNodesResp(server, name, nullptr, nullptr, nullptr, nullptr, nullptr);
      if (r != RC_OK) return *ended = true, r;
      r = dicuSendQryAuthNodesResp(browser, name);
      if (r == RC_OK) r = dicuDoConfirm(browser, timer);
      if (r != RC_OK) return r;
    }
  });
}

int diQryNodes(Sess_o* server, Sess_o* browser, void**) {
  if (server->sessTestFuncMap == nullptr || !server->sessTestFuncMap(server, kFuncQueryNodes)) {
    // A server without the node query: nothing to list.
    dicuSendEndTxnResp(browser, kVoteAbort, RC_OK);
    return RC_OK;
  }
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), RC_OK;
  dicuQryNodesReq_t q;
  rc = dicuGetQryNodesRequest(browser, &q);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), RC_OK;
  return nodeListing(server, browser, q.confirms, [&](void* timer, bool* ended) {
    int r = cuSendQryNodes(server, q.nodeName, q.nodeType);
    if (r != RC_OK) return *ended = true, r;
    for (;;) {
      char name[CU_NODE_TEXT_MAX + 1] = "", platform[CU_NODE_TEXT_MAX + 1] = "",
           domain[CU_NODE_TEXT_MAX + 1] = "";
      unsigned char type = 0;
      unsigned access = 0, pswd = 0;
      int locked = 0;
      r = cuGetQryNodesResp(server, name, &type, platform, domain, &access, &pswd, &locked);
      if (r != RC_OK) return *ended = true, r;
      r = dicuSendQryNodesResp(browser, name, type, platform, domain, access, pswd,
                               static_cast<uint8_t>(locked));
      if (r == RC_OK) r = dicuDoConfirm(browser, timer);
      if (r != RC_OK) return r;
    }
  });
}

namespace {
// Installed at start-up, before any connection.
const bool installed =
    (diSetHandler(dhNodeAccessQuery, diNodeAccessQuery), diSetHandler(dhSetNodeAccess, diSetNodeAccess),
     diSetHandler(dhQryAuthNodes, diQryAuthNodes), diSetHandler(dhQryNodes, diQryNodes), true);
}  // namespace
