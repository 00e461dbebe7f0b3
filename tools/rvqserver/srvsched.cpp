/*
 * Answers a node's scheduling verbs from tables in the inventory database. The handler seeds the
 * schedule table from the profile before the first verb it answers, then passes the verb to the
 * pending query, the list or the report code. Each of these does its table work inside one store
 * call, copies what it needs into memory, and builds its replies in the caller's buffer after that
 * call returns. The result rows tie the verbs together: once a node has reported a schedule's
 * result, the pending query passes over that schedule and a new start for it is refused.
 */
#include "tools/rvqserver/srvsched.h"

#include <sqlite3.h>
#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "common/unx/rcodes.h"
#include "common/ut/nfdate.h"
#include "common/ut/verbcodes.h"
#include "tools/rvqserver/srvreply.h"
#include "tools/rvqserver/srvstmt.h"
#include "tools/rvqserver/srvstore.h"

namespace {

// Each statement has IF NOT EXISTS, so running the whole text before a use keeps existing rows.
// sched_results has no unique key on node and schedule: repeated reports add rows, which is why
// the readers below select DISTINCT.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS schedules(name TEXT PRIMARY KEY, action INTEGER NOT NULL,"
    " description BLOB NOT NULL, options BLOB NOT NULL, objects BLOB NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sched_results(id INTEGER PRIMARY KEY, node TEXT NOT NULL,"
    " schedule TEXT NOT NULL, kind TEXT NOT NULL, token BLOB NOT NULL, successful INTEGER,"
    " rc INTEGER);"
    "CREATE TABLE IF NOT EXISTS cad_addresses(node TEXT PRIMARY KEY, hl BLOB NOT NULL,"
    " ll BLOB NOT NULL);";

// srvParseSchedule accepts exactly one digit, so a larger maximum would need a change there too.
constexpr unsigned kMaxAction = 9;
constexpr unsigned char kVoteCommit = 1;
constexpr unsigned kConfirmYes = 1, kConfirmNo = 2;
// The list's fixed values of a schedule the profile does not describe.
constexpr unsigned kPriority = 5, kDuration = 1, kDurUnitsHours = 1, kPeriod = 1, kPerUnitsDays = 2;

bool ensureTables(sqlite3* db) {
  return sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Sorted by SQLite's default byte order, so "B" comes before "a"; answerPending depends on this
// order to choose its schedule. A statement that cannot be prepared gives an empty list, which
// callers treat as having no schedules.
std::vector<SrvSchedDef> loadAll(sqlite3* db) {
  std::vector<SrvSchedDef> all;
  Stmt s(db, "SELECT name, action, description, options, objects FROM schedules ORDER BY name");
  if (!s.ok()) return all;
  while (s.step() == SQLITE_ROW) {
    SrvSchedDef d;
    d.name = s.bytes(0);
    d.action = static_cast<unsigned>(s.number(1));
    d.description = s.bytes(2);
    d.options = s.bytes(3);
    d.objects = s.bytes(4);
    all.push_back(d);
  }
  return all;
}

// The reply's bytes already sit in out.buf, so only the code and the length are handed over. A
// sender that fails is reported as a lost session.
int send(SrvReply& r, unsigned code, const SrvAnswer& out) {
  int rc = r.finish(out.limit);
  if (rc != RC_OK) return rc;
  return out.send(code, r.length()) == 0 ? RC_OK : RC_SESSION_FAILURE;
}

// addContent for each of the named fields in turn.
int addTexts(SrvReply& r, std::initializer_list<std::pair<const char*, const std::string*>> f) {
  for (const auto& [field, text] : f) {
    int rc = r.addContent(field, text->data(), static_cast<unsigned>(text->size()));
    if (rc != RC_OK) return rc;
  }
  return RC_OK;
}

// Stays below 0xFFFF, so no configured value can be mistaken for kSettingNone on the wire.
constexpr long kSettingMax = 9999;
// A setting of -1 travels as the 16-bit field's all-ones "none".
constexpr unsigned kSettingNone = 0xFFFF;

bool number(const std::string& text, long low, long high, long* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old error would make a good number
  // look bad.
  errno = 0;
  const long n = strtol(text.c_str(), &end, 10);
  // The whole text must be used up: "60m" stops at the m and is refused. *out is left untouched on
  // any refusal.
  if (errno != 0 || *end != '\0' || n < low || n > high) return false;
  *out = n;
  return true;
}

// Schedule names compare without regard to case: reports carry them upper-cased.
bool sameName(const std::string& a, const std::string& b) {
  // The sizes are compared first because strncasecmp looks at only a.size() bytes: "DAILY" would
  // otherwise match "daily2".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An event may start while its schedule exists and the node has not
// reported its result.
bool eventOpen(sqlite3* db, const std::string& node, const std::string& schedule) {
  bool known = false;
  for (const SrvSchedDef& d : loadAll(db)) known = known || sameName(d.name, schedule);
  if (!known) return false;
  // Only 'result' rows close an event. An earlier 'start' row does not, so a node may report a
  // start again until its result arrives.
  Stmt done(db, "SELECT DISTINCT schedule FROM sched_results WHERE node = ?1 AND kind = 'result'");
  if (!done.ok()) return false;
  done.text(1, node);
  while (done.step() == SQLITE_ROW)
    if (sameName(done.bytes(0), schedule)) return false;
  return true;
}

// The schedule's own value wins unless it is the marker that defers to the server. With a server
// value of 2, an own value of 5 gives 5 and the marker gives 2; if the chosen value is negative,
// 0xFFFF is sent.
unsigned setting(int own, int server) {
  const int v = own == SRV_SCHED_SETTING_SERVER ? server : own;
  return v < 0 ? kSettingNone : static_cast<unsigned>(v);
}

}  // namespace

// Splits at every bar, so no field can contain one, while empty fields are kept and counted. *out
// is filled in stages: a bad START is found after the name, action and texts are already set, so
// *out is meaningful only when null is returned. Optional parts that are absent leave the caller's
// values as they were.
const char* srvParseSchedule(const std::string& value, SrvSchedDef* out) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t bar = value.find('|', start);
    parts.push_back(
        value.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  if (parts.size() != 5 && parts.size() != 7 && parts.size() != 10)
    return "schedule must be NAME|ACTION|DESCRIPTION|OPTIONS|OBJECTS[|START|STOP"
           "[|MAXCMDRETRIES|RETRYPERIOD|QUERYSCHEDPERIOD]]";
  if (parts[0].empty() || parts[0].size() > SRV_SCHED_NAME_MAX)
    return "schedule name must have 1 to 30 bytes";
  if (parts[1].size() != 1 || parts[1][0] < '0' || parts[1][0] > '0' + static_cast<int>(kMaxAction))
    return "schedule action must be 0 to 9";
  out->name = parts[0];
  out->action = static_cast<unsigned>(parts[1][0] - '0');
  out->description = parts[2];
  out->options = parts[3];
  out->objects = parts[4];
  // Ten parts include the window as well, hence the test for at least seven.
  if (parts.size() >= 7) {
    long start = 0, stop = 0;
    if (!number(parts[5], 0, 0xFFFFFFFFL, &start) || !number(parts[6], 0, 0xFFFFFFFFL, &stop))
      return "schedule START and STOP must be minutes";
    out->startMinutes = static_cast<unsigned>(start);
    out->stopMinutes = static_cast<unsigned>(stop);
  }
  if (parts.size() == 10) {
    // All three are checked before any is stored, so a bad one leaves the settings in *out
    // unchanged.
    long v[3];
    for (int i = 0; i < 3; ++i)
      if (!number(parts[7 + i], -1, kSettingMax, &v[i]))
        return "schedule settings must be -1 to 9999";
    out->maxRetries = static_cast<int>(v[0]);
    out->retryWait = static_cast<int>(v[1]);
    out->schRefresh = static_cast<int>(v[2]);
  }
  return nullptr;
}

const char* srvParseSchedParms(const std::string& value, SrvSchedSettings* out) {
  std::istringstream in(value);
  std::string w[3], extra;
  long v[3];
  // Exactly three words are required: "2 20 12" passes, while a fourth word makes the extra read
  // succeed and is refused. Unlike srvParseSchedule, nothing is written to *out until every value
  // has passed.
  if (!(in >> w[0] >> w[1] >> w[2]) || (in >> extra))
    return "schedparms must be MAXCMDRETRIES RETRYPERIOD QUERYSCHEDPERIOD";
  for (int i = 0; i < 3; ++i)
    if (!number(w[i], -1, kSettingMax, &v[i])) return "schedparms values must be -1 to 9999";
  out->maxRetries = static_cast<int>(v[0]);
  out->retryWait = static_cast<int>(v[1]);
  out->schRefresh = static_cast<int>(v[2]);
  return nullptr;
}

bool SrvSched::handles(unsigned code) {
  return code == VB_CSQryPending || code == VB_CSQrySchedules || code == VB_CSStartOp ||
         code == VB_CSResults;
}

bool SrvSched::endsTxn(unsigned code) { return code == VB_CSQrySchedules; }

// The profile's schedules replace the table's rows of the same name.
int SrvSched::seed() {
  // Runs once per object. seeded_ is set only after success, so a failed attempt is repeated at
  // the next verb. Rows whose names the profile does not mention stay in the table.
  if (seeded_ || store_ == nullptr) return RC_OK;
  int rc = store_->withInventory([&](sqlite3* db) {
    if (!ensureTables(db)) return RC_UNKNOWN_ERROR;
    for (const SrvSchedDef& d : profile_.schedules) {
      Stmt s(db,
             "INSERT OR REPLACE INTO schedules(name, action, description, options, objects)"
             " VALUES(?, ?, ?, ?, ?)");
      if (!s.ok()) return RC_UNKNOWN_ERROR;
      s.text(1, d.name);
      s.number(2, d.action);
      s.blob(3, d.description);
      s.blob(4, d.options);
      s.blob(5, d.objects);
      if (s.step() != SQLITE_DONE) return RC_UNKNOWN_ERROR;
    }
    return RC_OK;
  });
  if (rc == RC_OK) seeded_ = true;
  return rc;
}

int SrvSched::handle(const SrvVerb& verb, const std::string& node, const SrvAnswer& out,
                     std::string* why) {
  int rc = seed();
  if (rc != RC_OK) {
    *why = "the schedule table cannot be read";
    return RC_SESSION_FAILURE;
  }
  switch (verb.code) {
    case VB_CSQryPending: return answerPending(verb, node, out);
    case VB_CSQrySchedules: return answerList(node, out);
    // Takes both the start and the result report. Any other code would be handled as a start, so
    // handles() must be true for the verb before it gets here.
    default: return report(verb, node, out, why);
  }
}

int SrvSched::answerPending(const SrvVerb& verb, const std::string& node, const SrvAnswer& out) {
  std::vector<SrvSchedDef> all;
  constexpr unsigned kAddressGiven = 1;
  // The address fields are read only when the type says one is given; otherwise the address kept
  // from an earlier query stays.
  const bool address = srvU32Of(verb, "addressType") == kAddressGiven;
  const std::string hl = address ? srvBytesOf(verb, "hlAddress") : "";
  const std::string ll = address ? srvBytesOf(verb, "llAddress") : "";
  if (store_ != nullptr)
    store_->withInventory([&](sqlite3* db) {
      // Copied out so that the reply can be built and sent after the store call has ended.
      all = loadAll(db);
      // A schedule whose result the node has reported is done for it.
      Stmt done(db, "SELECT DISTINCT schedule FROM sched_results WHERE node = ?1 AND kind = 'result'");
      if (done.ok()) {
        done.text(1, node);
        while (done.step() == SQLITE_ROW) {
          const std::string name = done.bytes(0);
          // Erasing keeps the order of the rest: with A, B and C in the table and a result for A,
          // B becomes the front and is the one answered.
          std::erase_if(all, [&](const SrvSchedDef& d) { return sameName(d.name, name); });
        }
      }
      // Keeping the address is a side task: from here on each path returns RC_OK, and the pending
      // answer goes out whether or not the row was written.
      if (!address || !ensureTables(db)) return RC_OK;
      // node is the primary key, so a node has one address and the latest replaces it.
      Stmt st(db, "INSERT OR REPLACE INTO cad_addresses(node, hl, ll) VALUES(?1, ?2, ?3)");
      if (!st.ok()) return RC_OK;
      st.text(1, node);
      st.blob(2, hl);
      st.blob(3, ll);
      st.step();
      return RC_OK;
    });
  const SrvSchedSettings& server = profile_.schedSettings;
  SrvSchedDef none;
  const SrvSchedDef* d = all.empty() ? nullptr : &all.front();
  // The table keeps what the list shows; the window and settings are the
  // profile's line of that name.
  const SrvSchedDef* own = &none;
  // There is no break, so the last matching profile line wins, as it does in seed(), where a later
  // line replaces the row of the same name. A table row the profile does not list keeps the
  // defaults in none.
  if (d != nullptr)
    for (const SrvSchedDef& p : profile_.schedules)
      if (sameName(p.name, d->name)) own = &p;
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_CSQryPendResp);
  if (rc == RC_OK) rc = r.addContent("nodeName", node.data(), static_cast<unsigned>(node.size()));
  // With nothing pending, the schedule fields are left out and only the node name and the settings
  // are sent.
  if (rc == RC_OK && d != nullptr) {
    nfDate now;
    dateLocal(&now);
    rc = r.setDate("startDateToken", now);
    if (rc == RC_OK) rc = r.setNumber("startAttempt", own->startMinutes);
    if (rc == RC_OK) rc = r.setNumber("stopAttempt", own->stopMinutes);
    if (rc == RC_OK) rc = r.setNumber("action", d->action);
    if (rc == RC_OK)
      rc = addTexts(r,
                    {{"scheduleName", &d->name}, {"options", &d->options}, {"objects", &d->objects}});
  }
  if (rc == RC_OK) rc = r.setNumber("maxRetries", setting(own->maxRetries, server.maxRetries));
  if (rc == RC_OK) rc = r.setNumber("retryWait", setting(own->retryWait, server.retryWait));
  if (rc == RC_OK) rc = r.setNumber("schRefresh", setting(own->schRefresh, server.schRefresh));
  if (rc == RC_OK) rc = r.setNumber("serverSchMode", server.mode);
  if (rc != RC_OK) return rc;
  return send(r, VB_CSQryPendResp, out);
}

int SrvSched::answerList(const std::string& node, const SrvAnswer& out) {
  std::vector<SrvSchedDef> all;
  // Unlike the pending query, the list does not filter by reported results.
  if (store_ != nullptr)
    store_->withInventory([&](sqlite3* db) {
      all = loadAll(db);
      return RC_OK;
    });
  for (const SrvSchedDef& d : all) {
    // Every reply is built in the same buffer, so each must be sent before the next one begins.
    SrvReply r(out.buf, out.capacity);
    int rc = r.begin(VB_CSQrySchedResp);
    if (rc == RC_OK)
      rc = addTexts(r, {{"nodeName", &node},
                        {"scheduleName", &d.name},
                        {"description", &d.description},
                        {"options", &d.options},
                        {"objects", &d.objects}});
    if (rc == RC_OK) rc = r.setNumber("action", d.action);
    if (rc == RC_OK) rc = r.setNumber("priority", kPriority);
    if (rc == RC_OK) rc = r.setNumber("duration", kDuration);
    if (rc == RC_OK) rc = r.setNumber("durUnits", kDurUnitsHours);
    if (rc == RC_OK) rc = r.setNumber("period", kPeriod);
    if (rc == RC_OK) rc = r.setNumber("perUnits", kPerUnitsDays);
    if (rc == RC_OK) rc = send(r, VB_CSQrySchedResp, out);
    if (rc != RC_OK) return rc;
  }
  SrvReply r(out.buf, out.capacity);
  // Sent even when there are no schedules: an empty list is a commit, not a failure.
  int rc = r.begin(VB_EndTxn);
  if (rc == RC_OK) rc = r.setNumber("vote", kVoteCommit);
  if (rc != RC_OK) return rc;
  return send(r, VB_EndTxn, out);
}

int SrvSched::report(const SrvVerb& verb, const std::string& node, const SrvAnswer& out,
                     std::string* why) {
  const bool result = verb.code == VB_CSResults;
  // Only results are counted, and the count rises before anything is stored. A dropped result
  // therefore leaves no row, and the schedule remains pending for the node.
  if (result && profile_.counts != nullptr &&
      srvFaultHits(profile_.faults.schedResultDropAt, ++profile_.counts->schedResults)) {
    *why = "the schedule result is dropped by the profile";
    return RC_SESSION_FAILURE;
  }
  const std::string schedule = srvBytesOf(verb, "scheduleName");
  const int off = srvFieldOffset(verb.code, "startDateToken");
  // The date is kept as raw bytes with an explicit length, so zero bytes inside it survive.
  const std::string token(reinterpret_cast<const char*>(verb.data + off), sizeof(nfDate));
  bool refused = false;
  // Without a store no row is written and refused stays false, so the report is still confirmed
  // with yes.
  if (store_ != nullptr) {
    int rc = store_->withInventory([&](sqlite3* db) {
      if (!ensureTables(db)) return RC_UNKNOWN_ERROR;
      // A refusal is an answer, not an error, so it returns RC_OK and leaves the session open. The
      // check and the insert share one store call, so no other thread using this store can add a
      // result between them. Results skip the check and are stored even for an unknown schedule
      // name.
      if (!result && !eventOpen(db, node, schedule)) {
        refused = true;
        return RC_OK;
      }
      Stmt s(db,
             "INSERT INTO sched_results(node, schedule, kind, token, successful, rc)"
             " VALUES(?, ?, ?, ?, ?, ?)");
      if (!s.ok()) return RC_UNKNOWN_ERROR;
      s.text(1, node);
      s.text(2, schedule);
      s.text(3, result ? "result" : "start");
      s.blob(4, token);
      // A start leaves parameters 5 and 6 unbound, which SQLite stores as NULL. The cast restores
      // the sign of the return code: 0xFFFFFFFF is kept as -1.
      if (result) {
        s.number(5, srvU16Of(verb, "successful"));
        s.number(6, static_cast<int>(srvU32Of(verb, "returnCode")));
      }
      return s.step() == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
    });
    if (rc != RC_OK) {
      *why = "the schedule results table refused the report";
      return RC_SESSION_FAILURE;
    }
  }
  // Built only after the row is in, so a yes from a server with a store means the report was kept.
  SrvReply r(out.buf, out.capacity);
  int rc = r.begin(VB_ConfirmResp);
  if (rc == RC_OK) rc = r.setNumber("resp", refused ? kConfirmNo : kConfirmYes);
  if (rc != RC_OK) return rc;
  return send(r, VB_ConfirmResp, out);
}
