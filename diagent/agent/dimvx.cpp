#include "diagent/agent/dimvx.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/mvxobj.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/signon/sesscntl.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"
#include "diagent/agent/distate.h"
#include "diagent/dicu/dicumvx.h"
#include "diagent/dicu/dicutxn.h"

static const char trSrcFile[] = "dimvx.cpp";

namespace {

constexpr unsigned char kVoteCommit = 1;
constexpr unsigned char kVoteAbort = 2;
constexpr unsigned kRecordSize = 4096;  // room for each of the plug-in's records
constexpr unsigned kNameStackEntry = 1280;
constexpr int kBadKind = -1;
constexpr int kKindNodes = 2;

// Where the plug-in's records keep the values read here.
namespace at {
constexpr size_t srvName = 0, srvBuild = 257, srvLevel = 270, srvLogged = 272, srvQd9 = 276,
                 srvQd9Db = 280, srvQd9Inst = 289;
constexpr size_t dbFile = 8, dbTitle = 2568, dbLastBackup = 2857, dbSizeKb = 2956,
                 dbLogged = 2960, dbIsDir = 2964, dbGroup = 2980, dbClass = 2994;
constexpr size_t bkName1 = 1027, bkName2 = 2052, bkMc = 2316, bkActive = 2429, bkDate = 2430,
                 bkSizeHi = 2724, bkSizeLo = 2728;
constexpr size_t qdDb = 0, qdClass = 514, qdGroup = 771, qdActive = 1028;
constexpr size_t sessServer = 2, sessNode = 150;
}  // namespace at

// One query's six result records, zeroed before each read.
struct Records {
  std::vector<unsigned char> sess, api, server, db, backup, qd9;
  Records()
      : sess(kRecordSize), api(kRecordSize), server(kRecordSize), db(kRecordSize),
        backup(kRecordSize), qd9(kRecordSize) {}
  void clear() {
    for (auto* r : {&sess, &api, &server, &db, &backup, &qd9}) std::fill(r->begin(), r->end(), 0);
  }
  int next(mvxObject_t* mvx, int kind) {
    clear();
    return mvxGetNextQObj(mvx, kind, reinterpret_cast<mvxApiSessInfo*>(sess.data()),
                          reinterpret_cast<mvxrvqApiVersion*>(api.data()),
                          reinterpret_cast<mvxServerInfo_t*>(server.data()),
                          reinterpret_cast<mvxDbInfoEnt_t*>(db.data()),
                          reinterpret_cast<mvxqryRespBackupData*>(backup.data()),
                          reinterpret_cast<mvxQd9Info_t*>(qd9.data()));
  }
};

// A text of a record, bounded by the record's end.
std::string text(const std::vector<unsigned char>& r, size_t off) {
  const char* p = reinterpret_cast<const char*>(r.data() + off);
  return std::string(p, strnlen(p, r.size() - off));
}
template <class T>
T word(const std::vector<unsigned char>& r, size_t off) {
  T v;
  memcpy(&v, r.data() + off, sizeof v);
  return v;
}

// The last-backup text: a date (month/day/year, or "+N" days from today)
// and, after a blank, a time of day.
void lastBackup(const std::string& s, nfDate* date) {
  const size_t blank = s.find(' ');
  const std::string day = s.substr(0, blank);
  if (!day.empty() && day[0] == '+')
    dateParse(day.c_str(), date);
  else if (!day.empty())
    strpDate(day.c_str(), "%m/%d/%Y", date);
  if (blank != std::string::npos) strpTime(s.c_str() + blank + 1, "%H:%M:%S", date);
}

// The values of a database record of kinds 1 and 8.
void fromDatabase(const Records& r, dicuMvxResp_t* a, std::string* name, std::string* title,
                  nfDate* date) {
  *name = text(r.db, at::dbFile);
  *title = text(r.db, at::dbTitle);
  lastBackup(text(r.db, at::dbLastBackup), date);
  a->databaseName = name->c_str();
  a->databaseTitle = title->c_str();
  a->lastBackupDate = *date;
  a->size = static_cast<uint64_t>(word<uint32_t>(r.db, at::dbSizeKb)) * 1024;
  a->logged = word<uint16_t>(r.db, at::dbLogged);
  a->isDir = word<uint32_t>(r.db, at::dbIsDir) != 0 ? 1 : 0;
  a->active = 1;
}

// The answers of one begun query: 0 or the code that ended them.
int answer(mvxObject_t* mvx, Sess_o* browser, const dicuMvxQryReq_t& q, int begun) {
  const int kind = static_cast<int>(q.queryType);
  if (kind < 1 || kind > 12) return kBadKind;
  if (kind == kKindNodes) return begun;
  if (begun == RC_FINISHED) return RC_OK;
  Records r;
  nfDate date{};  // one date serves the loop, as the records give it
  for (;;) {
    const int rc = r.next(mvx, kind);
    const bool serverOnly = (kind == 1 || kind == 8) && q.databaseName[0] == '\0';
    if (rc != RC_OK && !(serverOnly && rc == RC_FINISHED)) return rc == RC_FINISHED ? RC_OK : rc;
    dicuMvxResp_t a{};
    std::string s1, s2, s3, s4, s5, s6, s7, s8, s9;
    if (kind == 1 || kind == 8) {
      if (serverOnly) {
        a.logged = word<uint16_t>(r.db, at::dbLogged);
        a.active = 1;
      } else {
        fromDatabase(r, &a, &s1, &s2, &date);
      }
      if (kind == 1) {
        s3 = text(r.server, at::srvName);
        s4 = text(r.server, at::srvBuild);
        a.serverName = s3.c_str();
        a.serverBuild = s4.c_str();
        a.serverLevel = word<uint16_t>(r.server, at::srvLevel);
        a.serverLogged = word<uint16_t>(r.server, at::srvLogged);
        a.qd9Enabled = word<uint32_t>(r.server, at::srvQd9) != 0 ? 1 : 0;
        if (a.qd9Enabled) {
          s5 = text(r.server, at::srvQd9Db);
          s6 = text(r.server, at::srvQd9Inst);
          a.qd9DatabaseName = s5.c_str();
          a.qd9InstanceName = s6.c_str();
        }
      } else if (!serverOnly) {
        s7 = text(r.db, at::dbClass);
        s8 = text(r.db, at::dbGroup);
        a.qd9ClassName = s7.c_str();
        a.qd9GroupName = s8.c_str();
      }
    } else if (kind == 6 || kind == 7) {
      s3 = text(r.server, at::srvName);
      a.serverName = s3.c_str();
    } else {
      const std::string n1 = text(r.backup, at::bkName1), n2 = text(r.backup, at::bkName2);
      s1 = kind >= 11 ? n2 : n1 + n2;
      a.databaseName = s1.c_str();
      dsDate_t d;
      memcpy(&d, r.backup.data() + at::bkDate, sizeof d);
      dateDsdateToNfdate(&d, &a.lastBackupDate);
      a.size = static_cast<uint64_t>(word<uint32_t>(r.backup, at::bkSizeHi)) << 32 |
               word<uint32_t>(r.backup, at::bkSizeLo);
      a.active = r.backup[at::bkActive];
      a.logged = word<uint16_t>(r.db, at::dbLogged);
      a.backupRecord = r.backup.data();
      s2 = text(r.backup, at::bkMc);
      if (kind <= 10) {
        s4 = text(r.db, at::dbTitle);
        a.databaseTitle = s4.c_str();
        a.mcName = s2.c_str();
        a.isDir = n2.empty() && (kind == 3 || kind == 9 || kind == 10) ? 1 : 0;
      }
      if (kind >= 9) {
        s5 = text(r.qd9, at::qdDb);
        s6 = text(r.qd9, at::qdGroup);
        a.qd9DatabaseName = s5.c_str();
        a.qd9GroupName = s6.c_str();
        if (kind <= 10) {
          s7 = text(r.qd9, at::qdClass);
          a.qd9ClassName = s7.c_str();
        }
      }
      if (kind == 12) {
        a.active = r.qd9[at::qdActive];
        s8 = text(r.qd9, at::qdClass);
        a.databaseTitle = s8.c_str();
        a.mcName = s2.c_str();
      }
    }
    const int sent = dicuSendMvxQryResp(browser, q.queryType, a);
    if (sent != RC_OK) return sent;
    if (rc == RC_FINISHED) return RC_OK;
  }
}

}  // namespace

int diQueryDatabase(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  auto q = std::make_unique<dicuMvxQryReq_t>();
  rc = dicuGetMvxQryRequest(browser, q.get());
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  mvxObject_t* mvx = new_MvxObject(server, q->mvxCfgPath, &rc);
  if (mvx == nullptr) return dicuSendEndTxnResp(browser, kVoteAbort, rc != 0 ? rc : RC_NO_MEMORY), 0;
  std::vector<char> msg(MVX_TEXT_LEN, '\0');
  rc = mvxOpen(mvx, MVX_TEXT_LEN, msg.data());
  if (rc != RC_OK) {
    TRACE(TR_VERBINFO, "diQueryDatabase(): open failed %d: %.200s\n", rc, msg.data());
    delete_MvxObject(mvx);
    return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  }
  std::vector<char> names(kNameStackEntry, '\0');
  const bool named = q->databaseName[0] != '\0';
  if (named) snprintf(names.data(), names.size(), "%s", q->databaseName);
  dsDate_t pit{};
  dateNfdateToDsdate(&q->pitDate, &pit);
  uint8_t date[8] = {};
  static_assert(sizeof pit <= sizeof date);
  memcpy(date, &pit, sizeof pit);
  const int kind = static_cast<int>(q->queryType);
  rc = mvxBeginQuery(mvx, kind, q->bsubdir, q->bfilterlist, MVX_TEXT_LEN, msg.data(),
                     named ? names.data() : nullptr, q->mvxServerName, date, q->active != 1 ? 1 : 0,
                     1, 1);
  if (rc != RC_OK && rc != RC_FINISHED) {
    TRACE(TR_VERBINFO, "diQueryDatabase(): the query did not begin %d: %.200s\n", rc, msg.data());
    mvxClose(mvx);
    delete_MvxObject(mvx);
    return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  }
  rc = answer(mvx, browser, *q, rc);
  const int ended = mvxEndQuery(mvx, kind);
  if (rc == RC_OK) rc = ended;
  mvxClose(mvx);
  delete_MvxObject(mvx);
  dicuSendEndTxnResp(browser, rc == RC_OK ? kVoteCommit : kVoteAbort, rc);
  return 0;
}

int diQueryMvxNodes(Sess_o* server, Sess_o* browser, void**) {
  int rc = CheckSession(server, SESS_CHECK_ONLY);
  if (rc != RC_OK) return dicuSendEndTxnResp(browser, kVoteAbort, rc), 0;
  clientOptions* o = server->sessGetOptions != nullptr ? server->sessGetOptions(server) : nullptr;
  if (o == nullptr) o = optionsP;
  std::vector<std::string> paths;
  for (optTextList_t* e = o != nullptr ? o->mvxNodes : nullptr; e != nullptr; e = e->next)
    paths.emplace_back(e->text != nullptr ? e->text : "");
  if (paths.empty()) paths.emplace_back();
  bool answered = false;
  int last = RC_OK;
  std::vector<char> msg(MVX_TEXT_LEN, '\0');
  for (std::string& path : paths) {
    mvxObject_t* mvx = new_MvxObject(server, path.data(), &rc);
    if (mvx == nullptr) {
      last = rc != 0 ? rc : RC_NO_MEMORY;
      continue;
    }
    std::fill(msg.begin(), msg.end(), '\0');
    rc = mvxOpen(mvx, MVX_TEXT_LEN, msg.data());
    if (rc != RC_OK) {
      char line[MVX_PATH_LEN + 96];
      snprintf(line, sizeof line, "The mail-server configuration %s could not be opened (%d)\n",
               path.empty() ? "null" : path.c_str(), rc);
      LogMsg(line);
      delete_MvxObject(mvx);
      last = rc;
      continue;
    }
    uint8_t date[8] = {};
    char none[] = "";
    rc = mvxBeginQuery(mvx, kKindNodes, 0, 0, MVX_TEXT_LEN, msg.data(), nullptr, none, date, 0, 1,
                       1);
    if (rc == RC_OK) {
      Records r;
      const int read = r.next(mvx, kKindNodes);
      if (read == RC_OK || read == RC_FINISHED)
        dicuSendMvxNodeQryResp(browser, text(r.sess, at::sessNode).c_str(),
                               text(r.sess, at::sessServer).c_str(), path.c_str());
    }
    rc = mvxEndQuery(mvx, kKindNodes);
    mvxClose(mvx);
    delete_MvxObject(mvx);
    last = rc;
    if (rc == RC_OK) answered = true;
  }
  if (answered)
    dicuSendEndTxnResp(browser, kVoteCommit, RC_OK);
  else
    dicuSendEndTxnResp(browser, kVoteAbort, last);
  return 0;
}

namespace {
// Installed at start-up, before any connection.
const bool installed = (diSetHandler(dhQueryDatabase, diQueryDatabase),
                        diSetHandler(dhQueryMvxNodes, diQueryMvxNodes), true);
}  // namespace
