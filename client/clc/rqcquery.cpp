#include "client/clc/rqcquery.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "client/clc/clcsupport.h"
#include "client/clc/rqcrestore.h"
#include "client/clc/rqctop.h"
#include "client/clc/rvqccb.h"
#include "client/clc/pklist.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/curestor.h"
#include "common/cu/cutxn.h"
#include "common/filem/corrstable.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/pol/policy.h"
#include "common/signon/sesscntl.h"
#include "common/string/strutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/clntmisc.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"

static const char trSrcFile[] = "rqcquery.cpp";

namespace {

constexpr int kMsgNoOperand = 1079;
constexpr int kMsgBadSource = 1081;
constexpr int kMsgNoArchiveFs = 1083;
constexpr int kMsgNoBackupFs = 1084;
constexpr int kMsgSendFailed = 1091;
constexpr int kMsgNothingShown = 1092;
constexpr int kMsgPitNeedsNoQuery = 1093;
constexpr int kMsgFileTimes = 11022;
constexpr int kMsgNeverExpires = 11040;
constexpr int kMsgListingStopped = 11323;
constexpr int kMsgListingDrained = 11324;
constexpr int kFirstUnitMsg[] = {15016, 15017, 15018, 15019, 15178, 15179};
constexpr int kRcListEntryFailed = 960;
constexpr unsigned kFuncNoQueryRestore = 6;
constexpr int kSubdirYes = 1;
constexpr uint8_t kOwnerKindApi = 2;
constexpr uint8_t kGroupFull = 20, kGroupDiff = 21;
constexpr uint8_t kObjFile = 1, kObjDir = 2, kObjAny = 255;
constexpr uint8_t kStateActive = 1, kStateAny = 255;
constexpr uint8_t kOrderingByName = 2;
constexpr size_t kLineMax = 2047;
constexpr int kMcColumn = 30;
constexpr size_t kListEntryMax = 1280;  // what ReadNextFileEntry fills

RvqcGlobalCB_t* cb() { return &rvqcCB; }
const char* orEmpty(const char* s) { return s != nullptr ? s : ""; }

void report(int rc, Sess_o* sess, char* what = nullptr) {
  ProcessError2(rc, sess, what, nullptr, nullptr, 0, const_cast<char*>(trSrcFile), __LINE__);
}

// A message's text without its line end, for an insert of a line.
std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = text != nullptr ? text : "";
  if (text != nullptr) dsFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// The management-class column: the class name centred in 30 characters,
// or a dash for a backup set's objects, whose classes are not the node's.
std::string classColumn(policyObject_t* pol, uint32_t mcNum) {
  if (cb()->backupSetName[0] != '\0') return "              -              ";
  const char* name = pol != nullptr ? pol->psqGetMCName(pol, mcNum, psqNodeSet) : nullptr;
  std::string n = orEmpty(name);
  if (n.size() > static_cast<size_t>(kMcColumn)) n.resize(kMcColumn);
  const std::string pad((kMcColumn - n.size()) / 2, ' ');
  return pad + n + pad;
}

// The file-space part in front of the path, without a doubled root.
struct Where {
  std::string fs, hl;
};
Where whereOf(fileSpec_t* spec, const char* hl) {
  Where w;
  std::string fsName = orEmpty(fmGetActualFileSpace(spec));
  w.hl = orEmpty(hl);
  if (fsName == "/" && w.hl == "/") w.hl.clear();
  w.fs = orEmpty(strCheckRoot(fsName.data(), w.hl.data()));
  return w;
}

// The DETAIL lines below an object's line: its times and, for the query
// trace, its compression and cipher.
int detailLines(const Attrib& attr, int* shown) {
  char mtime[PS_DATETIME_TEXT_LEN] = {}, atime[PS_DATETIME_TEXT_LEN] = {};
  psGetFileTimes(&attr, mtime, atime);
  char* text = nullptr;
  nlsprintf(text, kMsgFileTimes, mtime, atime);
  if (text == nullptr) return RC_NO_MEMORY;
  int rc = RqcDisplayResp(text, shown);
  dsFree(text);
  if (rc == RQC_PAGER_EMPTY) rc = 0;
  if (rc != 0 || !TR_QUERY) return rc;
  const char* cipher = (attr.flags & ATTRIB_FLAG_ENCRYPTED) == 0 ? "NONE"
                       : (attr.flags & ATTRIB_FLAG_AES128) != 0 ? "ORVANE_128BIT_AES"
                                                                 : "ORVANE_56BIT_DES";
  char line[kLineMax + 1];
  snprintf(line, sizeof line, "                Compressed:%-3s                  EncryptType:%s",
           (attr.flags & ATTRIB_FLAG_COMPRESSED) != 0 ? "YES" : "NO", cipher);
  rc = RqcDisplayResp(line, shown);
  return rc == RQC_PAGER_EMPTY ? 0 : rc;
}

// Whether the client-side date window of a backup listing leaves the
// version out.
bool outsideWindow(const nfDate& inserted) {
  const RvqcGlobalCB_t* c = cb();
  if (c->fromDateGiven && dateCmp(&inserted, &c->fromDate) < 0) return true;
  if (c->toDateGiven && dateCmp(&inserted, &c->toDate) > 0) return true;
  return false;
}

// The line of one backup version; false when the filter leaves it out.
bool backupLine(fileSpec_t* spec, int kind, int filter, policyObject_t* pol, const char* hl,
                const char* ll, const Attrib& attr, const ServerAttrib& srv, uint8_t isLeader,
                char* line) {
  if (kind == RQC_QRY_GROUPED) {
    if (filter == RQC_QRY_FILTER_TOP && srv.groupObjId != 0) return false;
    if (filter == RQC_QRY_FILTER_LEADERS && !isLeader) return false;
  }
  char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
  dateFmt(&srv.insDate, date, time);
  char size[RQC_SIZE_TEXT];
  uint16_t width = 0;
  FormatNumberBuffer(attr.size, attr.client, size, sizeof size, &width);
  const char* prefix = attr.client == kOwnerKindApi ? "API " : "";
  const char state = srv.objState == kStateActive ? 'A' : 'I';
  const std::string mc = classColumn(pol, attr.mcNum);
  if (kind == RQC_QRY_GROUPED && (srv.groupType == kGroupFull || srv.groupType == kGroupDiff)) {
    snprintf(line, kLineMax + 1, "%s%*s  %10s %-9s %-30.30s  %c  %s %s%s%s", prefix, width, size,
             date, time, mc.c_str(), state, srv.groupType == kGroupFull ? "FULL" : "DIFF",
             orEmpty(spec->fs), orEmpty(hl), orEmpty(ll));
    return true;
  }
  const Where w = whereOf(spec, hl);
  if (kind == RQC_QRY_GROUPED) {
    int n = snprintf(line, kLineMax + 1, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s", prefix, width,
                     size, date, time, mc.c_str(), state, w.fs.c_str(), w.hl.c_str(), orEmpty(ll));
    if (TR_GROUPS && n >= 0 && static_cast<size_t>(n) < kLineMax)
      snprintf(line + n, kLineMax + 1 - n, " id:%u-%u", static_cast<unsigned>(srv.objId >> 32),
               static_cast<unsigned>(srv.objId & 0xFFFFFFFFu));
    return true;
  }
  snprintf(line, kLineMax + 1, "%s%*s  %10s %-9s %-30.30s  %c  %s%s%s%s", prefix, width, size,
           date, time, mc.c_str(), state, "", w.fs.c_str(), w.hl.c_str(), orEmpty(ll));
  return true;
}

void archiveLine(fileSpec_t* spec, const char* hl, const char* ll, const Attrib& attr,
                 const ServerAttrib& srv, const char* descr, char* line) {
  char date[DATE_TEXT_SIZE] = {}, time[TIME_TEXT_SIZE] = {};
  dateFmt(&srv.insDate, date, time);
  std::string expiry;
  const unsigned year = (static_cast<unsigned>(srv.expDate.year[0]) << 8) | srv.expDate.year[1];
  if (year == NFDATE_PLUS_INFINITE_YEAR) {
    expiry = messageText(kMsgNeverExpires);
  } else {
    char d[DATE_TEXT_SIZE] = {}, t[TIME_TEXT_SIZE] = {};
    dateFmt(&srv.expDate, d, t);
    expiry = d;
  }
  char size[RQC_SIZE_TEXT];
  uint16_t width = 0;
  FormatNumberBuffer(attr.size, attr.client, size, sizeof size, &width);
  const char* prefix = attr.client == kOwnerKindApi ? "API " : "";
  const Where w = whereOf(spec, hl);
  if (!cb()->detail) {
    snprintf(line, kLineMax + 1, "%s%*s  %10s %-10s  %s%s%s%s %s %s", prefix, width, size, date,
             time, "", w.fs.c_str(), w.hl.c_str(), orEmpty(ll), expiry.c_str(), orEmpty(descr));
    return;
  }
  const char* retInit = srv.retentionInitiated == 1   ? "STARTED"
                        : srv.retentionInitiated == 2 ? "PENDING"
                                                      : "UNKNOWN";
  const char* held = srv.objHeld == 1 ? "NO" : srv.objHeld == 2 ? "YES" : "UNKNOWN";
  snprintf(line, kLineMax + 1, "%s%*s  %10s %-10s  %s%s%s%s %s %s  RetInit:%s  ObjHeld:%s", prefix,
           width, size, date, time, "", w.fs.c_str(), w.hl.c_str(), orEmpty(ll), expiry.c_str(),
           orEmpty(descr), retInit, held);
}

// A listing that stops before the end of the replies leaves the server
// sending: drain it so the session stays usable for the next command.
int stopListing(Sess_o* sess, int rc) {
  nlprintf(kMsgListingStopped);
  cuFlushServerStream(sess);
  nlprintf(kMsgListingDrained);
  return rc == RQC_PAGER_QUIT ? RQC_PAGER_STOP : rc;
}

// The query of one specification: its selectors from the command.
int sendQuery(Sess_o* sess, fileSpec_t* spec, int kind, bool tocForm) {
  RvqcGlobalCB_t* c = cb();
  const uint8_t objType = c->filesOnly ? kObjFile : c->dirsOnly ? kObjDir : kObjAny;
  const char* node = sessGetString(sess, SESS_FROM_NODE);
  const char* owner = orEmpty(sessGetString(sess, SESS_FROM_OWNER));
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  if (kind == RQC_QRY_ARCHIVE) {
    nfDate insLow{}, insHigh{}, expLow{}, expHigh{};
    dateSetMinusInfinite(&insLow);
    dateSetPlusInfinite(&insHigh);
    dateSetMinusInfinite(&expLow);
    dateSetPlusInfinite(&expHigh);
    if (c->fromDateGiven) insLow = c->fromDate;
    if (c->toDateGiven) insHigh = c->toDate;
    const char* descr = c->descriptionGiven || c->description[0] != '\0' ? c->description : "*";
    return cuArchQry(sess, node, spec, objType, 0, 0, owner, kOrderingByName, insLow, insHigh,
                     expLow, expHigh, descr);
  }
  nfDate pit{};
  dateSetMinusInfinite(&pit);
  if (c->pitDateGiven) pit = c->pitDate;
  const uint8_t state = c->inactive ? kStateAny : kStateActive;
  const uint32_t token =
      tocForm && c->fsTable != nullptr ? c->fsTable->ctGetTocSetToken(c->fsTable) : 0;
  if (token != 0)
    return cuBackQryEnh(sess, node, spec, objType, 0, 0, owner, state, kOrderingByName, &pit, 0,
                        token);
  return cuBackQry(sess, node, spec, objType, 0, 0, owner, state, kOrderingByName, &pit, 0);
}

// The file-space table the operands are parsed against.
corrSTable_t* table(Sess_o* sess) {
  RvqcGlobalCB_t* c = cb();
  if (c->fsTable == nullptr)
    c->fsTable = new_CorrSTable(sessGetString(sess, SESS_NODE_NAME), nullptr, 0, 0, nullptr, 0);
  return c->fsTable;
}

// Parses one operand for the query: null after its message (1081, or 1084
// and 1083 for a file space the server does not know).
fileSpec_t* parseOperand(Sess_o* sess, int kind, char* operand, std::string* parsed, bool list) {
  parsed->assign(strlen(operand) + DSP_REST_FS_NAME_SIZE + 1, '\0');
  fileSpec_t* spec = parseRestOperand(operand, sessGetString(sess, SESS_FROM_NODE),
                                      parsed->data(), table(sess), sess, -1, 1);
  if (spec == nullptr || (list && clmAnyWildCards(operand))) {
    nlfprintf(stderr, kMsgBadSource, operand);
    if (spec != nullptr) fmDeleteFileSpec(spec);
    return nullptr;
  }
  if (spec->fsID == 0) {
    nlfprintf(stderr, kind == RQC_QRY_ARCHIVE ? kMsgNoArchiveFs : kMsgNoBackupFs, operand);
    fmDeleteFileSpec(spec);
    return nullptr;
  }
  return spec;
}

struct SpecGuard {
  fileSpec_t* spec;
  ~SpecGuard() {
    if (spec != nullptr) fmDeleteFileSpec(spec);
  }
};

// The session check both forms begin with; 1 when it failed.
int openForQuery(Sess_o* sess) {
  if (const int rc = CheckSession(sess, SESS_LOAD_POLICY)) {
    report(rc, sess);
    return 1;
  }
  if (cb()->pitDateGiven && !sess->sessTestFuncMap(sess, kFuncNoQueryRestore)) {
    nlfprintf(stderr, kMsgPitNeedsNoQuery);
    return RQC_REFUSED;
  }
  return 0;
}

}  // namespace

void FormatNumberBuffer(uint64_t value, uint8_t ownerKind, char* text, unsigned size,
                        uint16_t* width) {
  const bool api = ownerKind == kOwnerKindApi;
  *width = api ? 13 : 17;
  if (api && (value == UINT64_MAX || value == UINT32_MAX)) {
    snprintf(text, size, "UNKNOWN");
    return;
  }
  const uint64_t limit = api ? 99999999ull : 99999999999ull;
  unsigned unit = 0;
  while (value > limit && unit + 1 < sizeof kFirstUnitMsg / sizeof kFirstUnitMsg[0]) {
    value /= 1024;
    ++unit;
  }
  char number[36];
  if (numFormatUint64ToString(value, number, sizeof number) == nullptr)
    snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(value));
  snprintf(text, size, "%s %s", number, messageText(kFirstUnitMsg[unit]).c_str());
}

int PrintQryResp(fileSpec_t* spec, int kind, int* shown, int filter, uint64_t* lastTopId,
                 std::vector<uint64_t>* leaderIds) {
  Sess_o* sess = cb()->session;
  policyObject_t* pol = sessGetPolicy(sess);
  const int unicode = 0;
  std::string hl(CU_QRY_HL_SIZE, '\0'), ll(CU_QRY_LL_SIZE, '\0'), descr(CU_QRY_DESCR_SIZE, '\0');
  char line[kLineMax + 1];
  for (;;) {
    uint32_t fsID = 0;
    Attrib attr{};
    ServerAttrib srv{};
    uint8_t isLeader = 0;
    int rc;
    if (kind == RQC_QRY_ARCHIVE) {
      rc = cuGetArchQryResp(sess, &fsID, hl.data(), ll.data(), &attr, &srv, descr.data(), unicode,
                            0);
    } else {
      int caseSensitive = 0;
      rc = cuGetBackQryResp(sess, &fsID, hl.data(), ll.data(), &attr, nullptr, &srv, unicode,
                            &caseSensitive, &isLeader, kind == RQC_QRY_GROUPED ? 1 : 0, 0,
                            nullptr, 0, nullptr);
    }
    if (srv.groupEntries != nullptr) dsFree(srv.groupEntries);
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    bool show;
    if (kind == RQC_QRY_ARCHIVE) {
      archiveLine(spec, hl.c_str(), ll.c_str(), attr, srv, descr.c_str(), line);
      show = true;
    } else {
      if (outsideWindow(srv.insDate)) continue;
      show = backupLine(spec, kind, filter, pol, hl.c_str(), ll.c_str(), attr, srv, isLeader, line);
    }
    if (kind == RQC_QRY_GROUPED) {
      if (lastTopId != nullptr && srv.groupObjId == 0) *lastTopId = srv.objId;
      if (leaderIds != nullptr && isLeader) leaderIds->push_back(srv.objId);
    }
    if (!show) continue;
    int drc = RqcDisplayResp(pkShownText(line).c_str(), shown);
    if (drc == RQC_PAGER_EMPTY) drc = 0;
    if (drc == 0 && cb()->detail) drc = detailLines(attr, shown);
    if (drc != 0) return stopListing(sess, drc);
  }
}

int QueryBA(int kind) {
  RvqcGlobalCB_t* c = cb();
  Sess_o* sess = c->session;
  if (c->operandCount == 0) {
    nlfprintf(stderr, kMsgNoOperand);
    return RQC_REFUSED;
  }
  if (const int rc = openForQuery(sess)) return rc;
  std::string parsed;
  SpecGuard g{parseOperand(sess, kind, c->operands[0], &parsed, false)};
  if (g.spec == nullptr) return RQC_REFUSED;
  fileSpec_t* spec = g.spec;
  TRACE(TR_GENERAL, "Query of '%s' '%s' '%s'\n", orEmpty(spec->fs), orEmpty(spec->hl),
        orEmpty(spec->ll));
  rqcPagerReset();
  int shown = 0;
  // A second pass with SUBDIR lists what lies below the directory named.
  const bool below = optionsP != nullptr && optionsP->opt.SUBDIR == kSubdirYes &&
                     strchr(orEmpty(spec->hl), '*') == nullptr;
  // A name without a wildcard is the directory itself: its own objects
  // first, then what lies below it.
  const bool named = below && !clmAnyWildCards(orEmpty(spec->ll));
  const std::string dir = std::string(orEmpty(spec->hl)) + (named ? orEmpty(spec->ll) : "");
  const std::string all = std::string(1, spec->dirDelimiter) + "*";
  for (int pass = 0; pass < (below ? (named ? 3 : 2) : 1); ++pass) {
    if (pass > 0) {
      // The path with the match-all names every level below it, not the
      // directory's own objects.
      const std::string path = named && pass == 1 ? dir : dir + all;
      if (fmSetPathName(spec, path.c_str()) != 0 ||
          (named && pass == 1 && fmSetFileName(spec, all.c_str()) != 0)) {
        report(RC_NO_MEMORY, sess);
        return RQC_REFUSED;
      }
    }
    if (sendQuery(sess, spec, kind, true) != 0) {
      nlfprintf(stderr, kMsgSendFailed);
      return RQC_REFUSED;
    }
    const int rc = PrintQryResp(spec, kind, &shown, RQC_QRY_FILTER_ALL, nullptr, nullptr);
    // A listing the user quit reports itself; its code stays in the trace.
    if (rc != 0 && rc != 2) {
      TRACE(TR_GENERAL, "The listing ended with %d\n", rc);
      if (rc != RQC_PAGER_STOP) report(rc, sess, parsed.data());
      return RQC_REFUSED;
    }
  }
  if (shown == 0) nlfprintf(stderr, kMsgNothingShown);
  return 0;
}

int QueryFileListBA(int kind) {
  RvqcGlobalCB_t* c = cb();
  Sess_o* sess = c->session;
  if (const int rc = openForQuery(sess)) return rc;
  FILE* list = fopen(c->fileListName, "r");
  if (list == nullptr) {
    report(RC_NOT_FOUND, sess, c->fileListName);
    return RC_NOT_FOUND;
  }
  struct Closer {
    FILE* f;
    ~Closer() { fclose(f); }
  } closer{list};
  rqcPagerReset();
  int shown = 0, entries = 0, lineCounter = 0;
  char entry[kListEntryMax + 1];
  while (ReadNextFileEntry(list, &lineCounter, entry) != nullptr) {
    ++entries;
    std::string parsed;
    SpecGuard g{parseOperand(sess, kind, entry, &parsed, true)};
    if (g.spec != nullptr) {
      g.spec->isFileListObj = 1;
      if (sendQuery(sess, g.spec, kind, false) != 0) {
        nlfprintf(stderr, kMsgSendFailed);
        return RQC_REFUSED;
      }
      const int rc = PrintQryResp(g.spec, kind, &shown, RQC_QRY_FILTER_ALL, nullptr, nullptr);
      if (rc == RQC_PAGER_STOP) return RQC_REFUSED;
      if (rc != 0) report(kRcListEntryFailed, sess, entry);
    }
    if (shown == 0) nlfprintf(stderr, kMsgNothingShown);
  }
  if (entries == 0) report(kRcListEntryFailed, sess, c->fileListName);
  return 0;
}
