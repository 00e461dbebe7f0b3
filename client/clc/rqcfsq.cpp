#include "client/clc/rqcfsq.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/clc/clclogin.h"
#include "client/clc/clcsupport.h"
#include "client/clc/clcutil.h"
#include "client/clc/pklist.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "common/com/session.h"
#include "common/cu/cuauth.h"
#include "common/cu/cufs.h"
#include "common/cu/curemote.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/string/match.h"
#include "common/thrd/psthread.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psperms.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"

static const char trSrcFile[] = "rqcfsq.cpp";

namespace {

constexpr int kMsgNoMemory = 1098;
constexpr int kMsgDeleting = 1119;
constexpr int kMsgDeleteFailed = 1120;
constexpr int kMsgDeleted = 1121;
constexpr int kMsgDeleteInUse = 1122;
constexpr int kMsgDeleteRefused = 1126;
constexpr int kMsgNotAuthorised = 1507;
constexpr int kMsgColumns = 11002;
constexpr int kMsgSeparator = 11003;
constexpr int kMsgColumnsDetail = 11007;
constexpr int kMsgSeparatorDetail = 11008;
constexpr int kMsgVersion = 11000;
constexpr int kMsgQueryTitle = 11284;
constexpr int kMsgDeleteTitle = 11291;
constexpr int kMsgDeleteAsk = 11317;
constexpr int kMsgNoFilespaces = 11318;
constexpr int kMsgUnicode = 15643;
constexpr int kMsgNotUnicode = 15644;
constexpr int kMsgNoneMatch = 24008;
constexpr int kMsgListingStopped = 11323;
constexpr int kMsgListingDrained = 11324;
constexpr int kRcFsNotFound = 124;
constexpr int kRcFsRefused = 27;
constexpr int kRcFsInUse = 20;
constexpr uint8_t kRepositoryAll = 1;
constexpr uint8_t kCsUnicode = 1;
constexpr int kVersion = 5, kRelease = 5, kLevel = 4, kSubLevel = 0;
const char kBuildDate[] = __DATE__ " " __TIME__;

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

void report(int rc, Sess_o* sess, char* what = nullptr) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = orEmpty(text);
  if (text != nullptr) dsFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

void copyHeader(char* to, int msgNum) {
  snprintf(to, PK_HEADER_TEXT + 1, "%s", msgNum != 0 ? messageText(msgNum).c_str() : "");
}

// Loads the node's file-space table for the addressed node: 0, -1.
int loadTable(Sess_o* sess, corrSTable_t** out) {
  RvqcGlobalCB_t* c = cb();
  if (c->fsTable == nullptr)
    c->fsTable = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  corrSTable_t* t = c->fsTable;
  if (t == nullptr) return RQC_REFUSED;
  ctTempSetFromNode(t, sessGetString(sess, SESS_FROM_NODE));
  if (t->ctGetTable(sess, t) != 0) return RQC_REFUSED;
  *out = t;
  return 0;
}

// Deletes the file space of one marked line after the user said yes.
void deleteOne(Sess_o* sess, corrSTable_t* table, _CorrSInfo* fs) {
  std::string name = orEmpty(table->ctGetFilespaceName(table, fs));
  nlprintf(kMsgDeleteAsk, name.c_str());
  if (!PromptYN()) return;
  nlprintf(kMsgDeleting, name.c_str());
  const int rc = cuFSDel(sess, table->ctGetfsID(table, fs), kRepositoryAll);
  if (rc == 0) {
    nlprintf(kMsgDeleted, name.c_str());
    return;
  }
  nlprintf(kMsgDeleteFailed, name.c_str());
  if (rc == kRcFsRefused)
    nlprintf(kMsgDeleteRefused);
  else if (rc == kRcFsInUse)
    nlprintf(kMsgDeleteInUse, name.c_str());
  else
    report(rc, sess, name.data());
}

// The plain table: heading, separator and numbered lines, each cut to the
// console's width; scheduled runs also write it to the schedule log.
void printPlain(pickTextEntry* lines, int count) {
  const bool detail = cb()->detail != 0;
  const std::string heading = "  #   " + messageText(detail ? kMsgColumnsDetail : kMsgColumns);
  const std::string separator = messageText(detail ? kMsgSeparatorDetail : kMsgSeparator);
  printf("%s\n%s\n", heading.c_str(), separator.c_str());
  const bool log = cb()->schedLogging != 0;
  if (log) {
    std::string h = heading + "\n", s = separator + "\n";
    LogSchedMsg(h.data());
    LogSchedMsg(s.data());
  }
  for (int i = 0; i < count; ++i) {
    char numbered[2048];
    snprintf(numbered, sizeof numbered, "%3d   %s", i + 1, lines[i].text);
    const std::string onScreen = pkShownText(numbered);
    const size_t n = onScreen.size();
    for (size_t at = 0; at < n || at == 0;) {
      int rows = 0, columns = 0;
      clcGetScreenSize(&rows, &columns);
      const size_t width = columns > 0 ? static_cast<size_t>(columns) : n;
      const size_t piece = n - at < width ? n - at : width;
      printf("%.*s\n", static_cast<int>(piece), onScreen.c_str() + at);
      at += piece;
      if (piece == 0) break;
    }
    if (log) {
      std::string l = std::string(numbered) + "\n";
      LogSchedMsg(l.data());
    }
  }
}

}  // namespace

int scrollInitEntries(corrSTable_t* table, _CorrSInfo** index, char* pattern,
                      pickTextEntry** lines, pickHeader* header, int mode) {
  const bool detail = cb()->detail != 0;
  copyHeader(header->title, mode == RQC_FS_DELETE   ? kMsgDeleteTitle
                            : mode == RQC_FS_QUERY ? kMsgQueryTitle
                                                   : 0);
  copyHeader(header->columns, mode == RQC_FS_DELETE || mode == RQC_FS_QUERY
                                  ? (detail ? kMsgColumnsDetail : kMsgColumns)
                                  : 0);
  const unsigned count = table->ctGetNumEntries(table);
  // The pick list frees its lines with free().
  *lines = static_cast<pickTextEntry*>(calloc(count + 1, sizeof(pickTextEntry)));
  if (*lines == nullptr) {
    nlprintf(kMsgNoMemory);
    return 0;
  }
  const bool traced = TR_GENERAL || TR_FILEOPS;
  int made = 0;
  for (unsigned i = 0; i < count; ++i) {
    _CorrSInfo* fs = index[i];
    const char* name = orEmpty(table->ctGetFilespaceName(table, fs));
    if (pattern != nullptr &&
        !Match(name, static_cast<unsigned>(strlen(name)), pattern,
               static_cast<unsigned>(strlen(pattern)), '*', '?', 0))
      continue;
    const nfDate done = table->ctGetBackCompleteDate(table, fs);
    char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
    dateFmt(&done, date, time);
    const char* type = orEmpty(table->ctGetFilespaceType(table, fs));
    const unsigned id = table->ctGetfsID(table, fs);
    char line[2048];
    int n;
    if (detail) {
      const std::string cs = messageText(table->ctGetFsCsType(table, fs) == kCsUnicode
                                             ? kMsgUnicode
                                             : kMsgNotUnicode);
      n = snprintf(line, sizeof line, "%s %s   %-6s  %4d  %-7s  %-12s", date, time, type,
                   static_cast<int>(id), cs.c_str(), name);
    } else {
      n = snprintf(line, sizeof line, "%s %s   %-6s  %-12s", date, time, type, name);
    }
    if (traced && n >= 0 && static_cast<size_t>(n) < sizeof line)
      snprintf(line + n, sizeof line - n, " fsID: %d", static_cast<int>(id));
    (*lines)[made].text = strdup(line);
    if ((*lines)[made].text == nullptr) {
      nlprintf(kMsgNoMemory);
      DeletePickArray(*lines, made);
      *lines = nullptr;
      return 0;
    }
    // The line keeps its file space: the deletion needs it.
    (*lines)[made].unselectable = 0;
    ++made;
  }
  return made;
}

int PrintFilespaceTable(corrSTable_t* table, char* pattern, int mode) {
  if (table == nullptr || table->ctGetNumEntries(table) == 0) return kRcFsNotFound;
  _CorrSInfo** index = table->ctMakeIndexArray(table);
  if (index == nullptr) return RQC_REFUSED;
  struct IndexGuard {
    _CorrSInfo** p;
    ~IndexGuard() { dsFree(p); }
  } ig{index};
  pickTextEntry* lines = nullptr;
  pickHeader header{};
  const int count = scrollInitEntries(table, index, pattern, &lines, &header, mode);
  Sess_o* sess = cb()->session;
  if (count == 0) {
    if (lines != nullptr) DeletePickArray(lines, 0);
    nlprintf(kMsgNoneMatch, orEmpty(sessGetString(sess, SESS_FROM_NODE)));
    if (gRC != nullptr) gRC->set(kMsgNoFilespaces);
    return kRcFsNotFound;
  }
  const clientOptions* o = optionsP;
  if (mode == RQC_FS_DELETE) {
    if (ProcessPick(lines, count, &header, PK_SCROLL_FSDELETE, 0) == 1) {
      // The lines were made in the index's order from the entries the
      // pattern took: without a pattern line i is entry i.
      for (int i = 0; i < count; ++i)
        if (lines[i].selected) deleteOne(sess, table, index[i]);
    }
  } else if (o != nullptr && o->opt.SCROLLPROMPT && count > o->opt.SCROLLLINES) {
    ProcessPick(lines, count, &header, static_cast<scrollFunc_t>(mode), 0);
  } else {
    printPlain(lines, count);
  }
  DeletePickArray(lines, count);
  return 0;
}

int DeleteFilespace() {
  Sess_o* sess = cb()->session;
  const clientOptions* o = optionsP;
  const bool virtualNode = o != nullptr && o->ctl.virtualNodeInEffect != 0;
  if (!psGetpswdA() && !virtualNode) {
    nlprintf(kMsgNotAuthorised);
    return RQC_NOT_SERVED;
  }
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  corrSTable_t* table = nullptr;
  if (loadTable(sess, &table) != 0) return RQC_REFUSED;
  if (table->ctGetNumEntries(table) == 0) {
    nlprintf(kMsgNoFilespaces, orEmpty(sessGetString(sess, SESS_FROM_NODE)));
    return 0;
  }
  return PrintFilespaceTable(table, nullptr, RQC_FS_DELETE);
}

int QueryFilespace(char* pattern) {
  Sess_o* sess = cb()->session;
  if (pattern != nullptr) psRemoveUnnecessaryDelimiters(pattern);
  if (const int rc = CheckSession(sess, SESS_CHECK_ONLY)) {
    report(rc, sess);
    return rc;
  }
  corrSTable_t* table = nullptr;
  if (loadTable(sess, &table) != 0) return RQC_REFUSED;
  if (table->ctGetNumEntries(table) == 0) {
    nlprintf(kMsgNoFilespaces, orEmpty(sessGetString(sess, SESS_FROM_NODE)));
    return 0;
  }
  PrintFilespaceTable(table, pattern, RQC_FS_QUERY);
  return 0;
}

int QueryVersion(FILE* out) {
  // The banner's lines: the version, then the client's date and time.
  nfDate now{};
  dateLocal(&now);
  char when[64] = "";
  dateNfDateToString(&now, when);
  nlfprintf(out, kMsgVersion, kVersion, kRelease, kLevel, kSubLevel, " ", when);
  fprintf(out, "build date: %s\n", kBuildDate);
  return 0;
}

namespace {
constexpr const char kDevelopers[] =
    "the command-line client team * the backup and restore engine team * the platform team * "
    "the stand-in server team * the test team * ";
constexpr size_t kDevelopersWindow = 25;
constexpr int kDevelopersPauseMs = 300, kDevelopersPauseStepMs = 20;

void developersHeading() {
  printf(" Version %d.%d.%d Client Developers: ", kVersion, kRelease, kLevel);
}

// The window of the names that starts at offset, wrapping at their end.
void developersWindow(size_t offset) {
  const size_t n = sizeof kDevelopers - 1;
  for (size_t i = 0; i < kDevelopersWindow; ++i) putchar(kDevelopers[(offset + i) % n]);
  for (size_t i = 0; i < kDevelopersWindow; ++i) putchar('\b');
  fflush(stdout);
}
}  // namespace

void QueryDevelopers() {
  developersHeading();
  // Nobody can press a key to end the scrolling: the names once, whole.
  if (!psKeysReadable()) {
    printf("%s\n", kDevelopers);
    return;
  }
  int pauseMs = kDevelopersPauseMs;
  for (size_t offset = 0;; offset = (offset + 1) % (sizeof kDevelopers - 1)) {
    developersWindow(offset);
    psThreadDelay(pauseMs);
    unsigned char key = 0;
    if (!psKeyhit(&key)) continue;
    if (key == 'q') break;
    if (key == '-') {
      pauseMs += kDevelopersPauseStepMs;
    } else if (key == '+') {
      pauseMs = pauseMs <= kDevelopersPauseStepMs ? 0 : pauseMs - kDevelopersPauseStepMs;
    } else {
      putchar('\n');
      developersHeading();
    }
  }
  putchar('\n');
  fflush(stdout);
}

int ShowProxyQry(Sess_o* sess, char* type, char* target) {
  unsigned char kind = CU_PROXY_QRY_TARGETS;
  if (type != nullptr && type[0] != '\0') {
    if (strcasecmp(type, "PEER") == 0) {
      kind = CU_PROXY_QRY_PEERS;
    } else if (strcasecmp(type, "AUTH") != 0) {
      fputs("\nSHOW PROXY usage:\n"
            "                    SHOW PROXY queryType targetNodeName\n\n"
            "                    querytype        AUTH or PEER\n"
            "                                     (default AUTH)\n"
            "                                     Use AUTH to view nodes for\n"
            "                                     which this node has been given\n"
            "                                     proxy authority.\n\n"
            "                                     Use PEER to view other nodes that\n"
            "                                     have also been given proxy authority\n"
            "                                     to the target\n\n"
            "                    targetNodeName   node name for PEER query type\n"
            "                                     (default current node)\n",
            stdout);
      return 0;
    }
  }
  const char* node =
      target != nullptr && target[0] != '\0' ? target : sessGetString(sess, SESS_NODE_NAME);
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuProxyNodeQry(sess, kind, node);
  if (rc != 0) return rc;
  for (;;) {
    char targetNode[SESS_NAME_FIELD] = "", peer[SESS_NAME_FIELD] = "";
    char hl[CU_ADDRESS_FIELD] = "", ll[CU_ADDRESS_FIELD] = "";
    rc = cuProxyNodeQryResp(sess, targetNode, peer, hl, ll);
    // A node without relations: the server ends the stream with no match.
    if (rc == RC_FINISHED || rc == RC_SRV_NO_MATCH) return 0;
    if (rc != 0) {
      // Only a refused answer is followed by the stream's end; any other
      // code is the end itself, or a session that can give no more.
      if (cuProxyAnswerRefused(rc)) {
        char t2[SESS_NAME_FIELD], p2[SESS_NAME_FIELD], h2[CU_ADDRESS_FIELD], l2[CU_ADDRESS_FIELD];
        cuProxyNodeQryResp(sess, t2, p2, h2, l2);
      }
      return rc;
    }
    if (kind == CU_PROXY_QRY_PEERS)
      printf("\ntarget node :  %s\npeer name   :  %s\nhlAddress   :  %s\nllAddress   :  %s\n",
             targetNode, peer, hl, ll);
    else
      printf("\ntarget node :  %s\nhlAddress   :  %s\nllAddress   :  %s\n", targetNode, hl, ll);
  }
}

bool RqcAdminRetryCode(int rc) {
  constexpr int kAgain[] = {52, 54, 59, 61, 71, 137};
  for (int c : kAgain)
    if (rc == c) return true;
  return false;
}

namespace {

constexpr int kAdminAttempts = 3;

}  // namespace

void LogoffAndPrompt(Sess_o* sess, char* nodeName) {
  RvqcGlobalCB_t* c = cb();
  if (c->adminPrompted) return;
  if (IsConnected(sess)) Logoff(sess);
  // The administrator's password is asked for, never taken from a file.
  if (clientOptions* o = sess->sessGetOptions(sess)) o->opt.PASSWORDACCESS = 0;
  if (nodeName != nullptr && nodeName[0] != '\0') sessSetString(sess, SESS_APP_NODE, nodeName);
  clPromptForAdminUser(sess, &c->adminPrompted);
}

int RqcInitializeAdmin(Sess_o* sess, char* nodeName) {
  LogoffAndPrompt(sess, nodeName);
  int rc = CheckSession(sess, SESS_LOAD_POLICY);
  for (int attempt = 1; rc != 0; ++attempt) {
    report(rc, sess);
    if (!RqcAdminRetryCode(rc) || attempt >= kAdminAttempts) break;
    cb()->adminPrompted = 0;
    sessSetString(sess, SESS_USER_ID, const_cast<char*>(""));
    LogoffAndPrompt(sess, nodeName);
    rc = CheckSession(sess, SESS_LOAD_POLICY);
  }
  unsigned short ver = 0, rel = 0, lev = 0, sub = 0;
  sess->sessGetServerLevel(sess, &ver, &rel, &lev, &sub);
  if (ver < 4 || (ver == 4 && rel < 2) || (ver == 4 && rel == 2 && lev == 0))
    return RQC_SERVER_LACKS;
  return rc;
}

int QueryAuthNode(Sess_o* sess) {
  char none[] = "";
  if (const int rc = RqcInitializeAdmin(sess, none)) {
    if (rc == RQC_SERVER_LACKS) report(rc, sess);
    return RQC_REFUSED;
  }
  int rc = cuBeginTxn(sess);
  if (rc == 0) rc = cuSendQryAuthNodes(sess, static_cast<uint8_t>(cb()->nodeType));
  if (rc != 0) {
    report(rc, sess);
    return RQC_REFUSED;
  }
  rqcPagerReset();
  int counter = 0;
  for (;;) {
    char node[CU_REMOTE_NODE_SIZE] = "", platform[CU_REMOTE_NODE_SIZE] = "",
         domain[CU_REMOTE_NODE_SIZE] = "";
    uint32_t access = 0, pswdSet = 0;
    bool locked = false;
    rc = cuGetQryAuthNodesResp(sess, node, platform, domain, &access, &pswdSet, &locked);
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) {
      report(rc, sess);
      return RQC_REFUSED;
    }
    char line[512];
    snprintf(line, sizeof line, "%13s  %10s  %10s  %10d  %10d  %10d", node, platform, domain,
             static_cast<int>(access), static_cast<int>(pswdSet), locked ? 1 : 0);
    const int drc = RqcDisplayResp(line, &counter);
    if (drc == RQC_PAGER_QUIT || drc == RQC_PAGER_STOP) {
      nlprintf(kMsgListingStopped);
      cuFlushServerStream(sess);
      nlprintf(kMsgListingDrained);
      return 0;
    }
  }
}
