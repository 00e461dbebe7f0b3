#include "tools/rvqserver/srvinv.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvstore.h"

namespace {

constexpr int kBackup = 0;
constexpr int kArchive = 1;

// A prepared statement that finalises itself.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK;
  }
  // A statement the store keeps: reset and cleared for its next use rather
  // than finalised.
  explicit Stmt(sqlite3_stmt* kept) : st_(kept), ok_(kept != nullptr), kept_(true) {}
  ~Stmt() {
    if (!kept_) {
      sqlite3_finalize(st_);
    } else if (st_) {
      sqlite3_reset(st_);
      sqlite3_clear_bindings(st_);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  void blob(int i, const std::string& b) {
    sqlite3_bind_blob(st_, i, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
  }
  void date(int i, const nfDate& d) { sqlite3_bind_blob(st_, i, &d, sizeof d, SQLITE_TRANSIENT); }
  void text(int i, const std::string& t) {
    sqlite3_bind_text(st_, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
  }
  void num(int i, long long n) { sqlite3_bind_int64(st_, i, n); }
  // Binds of bytes that outlive the statement's step, taken where they lie.
  void blobRef(int i, const std::string& b) {
    sqlite3_bind_blob(st_, i, b.data(), static_cast<int>(b.size()), SQLITE_STATIC);
  }
  void dateRef(int i, const nfDate& d) { sqlite3_bind_blob(st_, i, &d, sizeof d, SQLITE_STATIC); }
  void textRef(int i, const std::string& t) {
    sqlite3_bind_text(st_, i, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
  }
  int step() { return sqlite3_step(st_); }
  // Ready for another step with new bindings.
  void reset() { sqlite3_reset(st_); }
  long long col(int i) { return sqlite3_column_int64(st_, i); }
  std::string bytes(int i) {
    std::string b;
    bytesInto(i, &b);
    return b;
  }
  // The column's bytes into *out, whose buffer is reused.
  void bytesInto(int i, std::string* out) {
    const void* p = sqlite3_column_blob(st_, i);
    if (p == nullptr) {
      out->clear();
      return;
    }
    out->assign(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
  }
  nfDate dateCol(int i) {
    nfDate d{};
    const void* p = sqlite3_column_blob(st_, i);
    if (p != nullptr && sqlite3_column_bytes(st_, i) == static_cast<int>(sizeof d))
      memcpy(&d, p, sizeof d);
    return d;
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
  bool kept_ = false;
};

constexpr const char* kVersionColumns =
    "objId, node, fsID, hl, ll, objType, state, mgmtClass, owner, objInfo, attrib, insDate,"
    " deactDate, groupLeader, description, expDate, pack, packOffset, packLength, encrKey";

// The row of kVersionColumns into *v, in place: a caller filling a vector
// builds each version where it stays.
void readVersion(Stmt& s, SrvVersion* v) {
  v->objId = static_cast<uint64_t>(s.col(0));
  s.bytesInto(1, &v->node);
  v->fsID = static_cast<unsigned>(s.col(2));
  s.bytesInto(3, &v->hl);
  s.bytesInto(4, &v->ll);
  v->objType = static_cast<unsigned char>(s.col(5));
  v->state = static_cast<unsigned char>(s.col(6));
  s.bytesInto(7, &v->mgmtClass);
  s.bytesInto(8, &v->owner);
  s.bytesInto(9, &v->objInfo);
  s.bytesInto(10, &v->attrib);
  v->insDate = s.dateCol(11);
  v->deactDate = s.dateCol(12);
  v->groupLeader = static_cast<uint64_t>(s.col(13));
  s.bytesInto(14, &v->description);
  v->expDate = s.dateCol(15);
  s.bytesInto(16, &v->data.pack);
  v->data.offset = static_cast<uint64_t>(s.col(17));
  v->data.length = static_cast<uint64_t>(s.col(18));
  s.bytesInto(19, &v->encrKey);
}

SrvFileSpace fileSpaceOf(Stmt& s) {
  SrvFileSpace f;
  f.node = s.bytes(0);
  f.fsID = static_cast<unsigned>(s.col(1));
  f.name = s.bytes(2);
  f.fsType = s.bytes(3);
  f.fsInfo = s.bytes(4);
  f.dirDelimiter = static_cast<unsigned char>(s.col(5));
  f.codePage = static_cast<unsigned>(s.col(6));
  f.occupancy = static_cast<uint64_t>(s.col(7));
  f.capacity = static_cast<uint64_t>(s.col(8));
  f.backStart = s.dateCol(9);
  f.backComplete = s.dateCol(10);
  return f;
}

bool isZeroDate(const nfDate& d) {
  static const nfDate kZero{};
  return memcmp(&d, &kZero, sizeof d) == 0;
}

// Whether name[n..] matches pat[p..] inside one name part: SRV_MATCH_ANY
// and SRV_MATCH_ONE never take a '/'. With anyChar (a description, which is
// text and no name) they take every character.
bool matchFrom(const std::string& pat, size_t p, const std::string& name, size_t n,
               bool anyChar = false) {
  while (p < pat.size()) {
    const unsigned char c = static_cast<unsigned char>(pat[p]);
    if (c == SRV_MATCH_ANY) {
      // Runs of the wildcard are one wildcard.
      while (p < pat.size() && static_cast<unsigned char>(pat[p]) == SRV_MATCH_ANY) ++p;
      for (size_t k = n;; ++k) {
        if (matchFrom(pat, p, name, k, anyChar)) return true;
        if (k >= name.size() || (name[k] == '/' && !anyChar)) return false;
      }
    }
    if (n >= name.size()) return false;
    if (c == SRV_MATCH_ONE) {
      if (name[n] == '/' && !anyChar) return false;
    } else if (pat[p] != name[n]) {
      return false;
    }
    ++p;
    ++n;
  }
  return n == name.size();
}

int versionSteps(sqlite3* db, const char* sql, const std::function<void(Stmt&)>& bind) {
  Stmt s(db, sql);
  if (!s.ok()) return RC_UNKNOWN_ERROR;
  bind(s);
  return s.step() == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
}

}  // namespace

bool srvMatchName(const std::string& pattern, const std::string& name, bool highLevel) {
  if (pattern.empty()) return true;
  if (!highLevel) {
    if (pattern.size() == 1 && static_cast<unsigned char>(pattern[0]) == SRV_MATCH_ANY) return true;
    return matchFrom(pattern, 0, name, 0);
  }
  // "/a/" 0x18 "/" names every directory below /a/, at any depth, but not
  // /a/ itself: the directory's own objects are what "/a/" names. The head
  // before the wildcard is matched part by part like any other pattern.
  const std::string tail = std::string("/") + static_cast<char>(SRV_MATCH_ANY) + "/";
  if (pattern.size() >= tail.size() &&
      pattern.compare(pattern.size() - tail.size(), tail.size(), tail) == 0) {
    const std::string head = pattern.substr(0, pattern.size() - tail.size() + 1);
    // The head may hold wildcards that take different lengths: try every
    // prefix of name that ends in '/' and leaves at least one part after it.
    for (size_t k = 1; k < name.size(); ++k) {
      if (name[k - 1] == '/' && matchFrom(head, 0, name.substr(0, k), 0)) return true;
    }
    return false;
  }
  return matchFrom(pattern, 0, name, 0);
}

bool srvOwnerAdmits(const std::string& asked, const std::string& owner) {
  return srvMatchName(asked, owner, false);
}

bool srvMatchNames(const std::string& hlPattern, const std::string& llPattern,
                   const std::string& hl, const std::string& ll) {
  const size_t last = llPattern.rfind('/');
  if (last == std::string::npos)
    return srvMatchName(hlPattern, hl, true) && srvMatchName(llPattern, ll, false);
  // The low-level pattern's leading parts continue the path below hlPattern;
  // a leading 0x18 "/" alone stands for one or more directory levels.
  const std::string head = llPattern.substr(0, last + 1), name = llPattern.substr(last + 1);
  if (!matchFrom(name, 0, ll, 0)) return false;
  const std::string anyDir = std::string(1, static_cast<char>(SRV_MATCH_ANY)) + "/";
  if (head == anyDir)
    return srvMatchName(hlPattern + anyDir, hl, true) && !srvMatchName(hlPattern, hl, true);
  return srvMatchName(hlPattern + head, hl, true);
}

int SrvInventory::open(SrvStore* store, std::unique_ptr<SrvInventory>* out, std::string* why) {
  if (store == nullptr) {
    *why = "no store";
    return RC_INVALID_PARM;
  }
  out->reset(new SrvInventory(store));
  return RC_OK;
}

int SrvInventory::addFileSpace(const SrvFileSpace& fs, unsigned* fsID) {
  if (fs.name.empty()) return RC_INVALID_PARM;
  return store_->withInventory([&](sqlite3* db) {
    unsigned id = 0;
    {
      Stmt q(db, "SELECT fsID FROM filespaces WHERE node = ?1 AND name = ?2");
      if (!q.ok()) return RC_UNKNOWN_ERROR;
      q.text(1, fs.node);
      q.blob(2, fs.name);
      if (q.step() == SQLITE_ROW) id = static_cast<unsigned>(q.col(0));
    }
    if (id == 0) {
      Stmt q(db, "SELECT coalesce(max(fsID), 0) + 1 FROM filespaces WHERE node = ?1");
      if (!q.ok()) return RC_UNKNOWN_ERROR;
      q.text(1, fs.node);
      if (q.step() != SQLITE_ROW) return RC_UNKNOWN_ERROR;
      id = static_cast<unsigned>(q.col(0));
    }
    Stmt s(db,
           "INSERT OR REPLACE INTO filespaces(node, fsID, name, fsType, fsInfo, delim, codePage,"
           " occupancy, capacity, backStart, backComplete)"
           " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.text(1, fs.node);
    s.num(2, id);
    s.blob(3, fs.name);
    s.blob(4, fs.fsType);
    s.blob(5, fs.fsInfo);
    s.num(6, fs.dirDelimiter);
    s.num(7, fs.codePage);
    s.num(8, static_cast<long long>(fs.occupancy));
    s.num(9, static_cast<long long>(fs.capacity));
    s.date(10, fs.backStart);
    s.date(11, fs.backComplete);
    if (s.step() != SQLITE_DONE) return RC_UNKNOWN_ERROR;
    *fsID = id;
    return RC_OK;
  });
}

int SrvInventory::updateFileSpace(const SrvFileSpace& fs) {
  return store_->withInventory([&](sqlite3* db) {
    Stmt s(db,
           "UPDATE filespaces SET name = ?3, fsType = ?4, fsInfo = ?5, delim = ?6,"
           " codePage = ?7, occupancy = ?8, capacity = ?9, backStart = ?10,"
           " backComplete = ?11 WHERE node = ?1 AND fsID = ?2");
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.text(1, fs.node);
    s.num(2, fs.fsID);
    s.blob(3, fs.name);
    s.blob(4, fs.fsType);
    s.blob(5, fs.fsInfo);
    s.num(6, fs.dirDelimiter);
    s.num(7, fs.codePage);
    s.num(8, static_cast<long long>(fs.occupancy));
    s.num(9, static_cast<long long>(fs.capacity));
    s.date(10, fs.backStart);
    s.date(11, fs.backComplete);
    if (s.step() != SQLITE_DONE) return RC_UNKNOWN_ERROR;
    return sqlite3_changes(db) == 1 ? RC_OK : RC_NOT_FOUND;
  });
}

// The updates of several rows run in a savepoint: called alone it is a
// transaction of its own; called from a commit step it nests in that
// commit's transaction, which then stores all of it or none.
int SrvInventory::deleteFileSpace(const std::string& node, unsigned fsID) {
  return store_->withInventory([&](sqlite3* db) {
    if (sqlite3_exec(db, "SAVEPOINT inv;", nullptr, nullptr, nullptr) != SQLITE_OK)
      return RC_UNKNOWN_ERROR;
    int changed = 0;
    auto bind = [&](Stmt& s) {
      s.text(1, node);
      s.num(2, fsID);
    };
    int rc = versionSteps(db, "DELETE FROM filespaces WHERE node = ?1 AND fsID = ?2", bind);
    changed = sqlite3_changes(db);
    if (rc == RC_OK)
      rc = versionSteps(db, "DELETE FROM versions WHERE node = ?1 AND fsID = ?2", bind);
    if (rc == RC_OK && sqlite3_exec(db, "RELEASE inv;", nullptr, nullptr, nullptr) == SQLITE_OK)
      return changed == 1 ? RC_OK : RC_NOT_FOUND;
    sqlite3_exec(db, "ROLLBACK TO inv; RELEASE inv;", nullptr, nullptr, nullptr);
    return RC_UNKNOWN_ERROR;
  });
}

int SrvInventory::listFileSpaces(const std::string& node, const std::string& pattern,
                                 std::vector<SrvFileSpace>* out) {
  out->clear();
  return store_->withInventory([&](sqlite3* db) {
    Stmt s(db,
           "SELECT node, fsID, name, fsType, fsInfo, delim, codePage, occupancy, capacity,"
           " backStart, backComplete FROM filespaces WHERE node = ?1 ORDER BY fsID");
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.text(1, node);
    while (s.step() == SQLITE_ROW) {
      SrvFileSpace f = fileSpaceOf(s);
      // A file-space name is one name: its wildcards may cross '/'.
      if (pattern.empty() || srvMatchName(pattern, f.name, false) ||
          matchFrom(pattern, 0, f.name, 0))
        out->push_back(std::move(f));
    }
    return RC_OK;
  });
}

int SrvInventory::fileSpaceById(const std::string& node, unsigned fsID, SrvFileSpace* out) {
  return store_->withInventory([&](sqlite3* db) {
    Stmt s(db,
           "SELECT node, fsID, name, fsType, fsInfo, delim, codePage, occupancy, capacity,"
           " backStart, backComplete FROM filespaces WHERE node = ?1 AND fsID = ?2");
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.text(1, node);
    s.num(2, fsID);
    if (s.step() != SQLITE_ROW) return RC_NOT_FOUND;
    *out = fileSpaceOf(s);
    return RC_OK;
  });
}

namespace {

// The bytes every high-level name that hlPattern matches begins with: the
// pattern up to its first wildcard. srvMatchNames only ever matches hl
// against hlPattern followed by more, so this holds for it too.
std::string literalHead(const std::string& hlPattern) {
  size_t n = 0;
  while (n < hlPattern.size() && static_cast<unsigned char>(hlPattern[n]) != SRV_MATCH_ANY &&
         static_cast<unsigned char>(hlPattern[n]) != SRV_MATCH_ONE)
    ++n;
  return hlPattern.substr(0, n);
}

// The least blob above every blob that begins with head, or empty when
// there is none (head all 0xFF bytes).
std::string pastHead(std::string head) {
  while (!head.empty() && static_cast<unsigned char>(head.back()) == 0xFF) head.pop_back();
  if (!head.empty()) head.back() = static_cast<char>(static_cast<unsigned char>(head.back()) + 1);
  return head;
}

// A file and its sub-file delta are versions of one object: a delta makes
// the whole file before it inactive (it stays stored as the delta's base),
// and a whole file makes an active delta inactive; a query for files
// answers their deltas too.
constexpr unsigned kObjFile = 1;
constexpr unsigned kObjDelta = 9;
unsigned activeSlotOf(unsigned objType) { return objType == kObjDelta ? kObjFile : objType; }

// The query's fixed fields and the head of its high-level pattern go into
// the SQL, so that a query of one directory reads that directory's rows
// through versionsByNameId instead of every row the inventory holds; the
// patterns, the owner, the state and the date still decide row by row.
// With each, the rows go to it one by one through one scratch version
// instead of into *out.
int findRows(SrvStore* store, int kind, const SrvVersionQuery& q, const std::string* descPattern,
             std::vector<SrvVersion>* out,
             const std::function<int(const SrvVersion&)>* each = nullptr) {
  // The versions *out holds are overwritten in place: a caller that passes
  // the same vector query after query reuses their string buffers.
  size_t used = 0;
  SrvVersion scratch;
  const int rc = store->withInventory([&](sqlite3*) {
    const std::string head = literalHead(q.hl), past = pastHead(head);
    std::string sql = std::string("SELECT ") + kVersionColumns + " FROM versions WHERE kind = ?1";
    if (q.objId != 0) sql += " AND objId = ?2";
    if (!q.node.empty()) sql += " AND node = ?3";
    if (q.fsID != 0) sql += " AND fsID = ?4";
    if (q.objType == kObjFile)
      sql += " AND (objType = ?5 OR objType = ?8)";
    else if (q.objType != 0)
      sql += " AND objType = ?5";
    // A high-level pattern without wildcards, whose low-level one adds no
    // levels, names one directory: its rows alone, not those below it too.
    const bool oneDir = !q.hl.empty() && head.size() == q.hl.size() &&
                        q.ll.find('/') == std::string::npos;
    if (oneDir) {
      sql += " AND hl = ?6";
    } else {
      if (!head.empty()) sql += " AND hl >= ?6";
      if (!past.empty()) sql += " AND hl < ?7";
    }
    sql += " ORDER BY hl, ll, objId DESC";
    // Every directory of an incremental asks one of the few shapes of this
    // query: kept, it is prepared once per shape rather than once per query.
    Stmt s(store->keptStatement(sql));
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, kind);
    if (q.objId != 0) s.num(2, static_cast<long long>(q.objId));
    if (!q.node.empty()) s.text(3, q.node);
    if (q.fsID != 0) s.num(4, q.fsID);
    if (q.objType != 0) s.num(5, q.objType);
    if (q.objType == kObjFile) s.num(8, kObjDelta);
    if (!head.empty()) s.blob(6, head);
    if (!past.empty() && !oneDir) s.blob(7, past);
    while (s.step() == SQLITE_ROW) {
      // The state and the dates decide first, from the row itself: a row
      // they refuse is never copied out.
      if (q.pit) {
        // Active at the date: inserted by then and not deactivated by then.
        const nfDate ins = s.dateCol(11), deact = s.dateCol(12);
        if (memcmp(&ins, &q.pitDate, sizeof ins) > 0) continue;
        if (!isZeroDate(deact) && memcmp(&deact, &q.pitDate, sizeof q.pitDate) <= 0) continue;
      } else if (q.state != SRV_STATE_ANY && static_cast<unsigned char>(s.col(6)) != q.state) {
        continue;
      }
      if (each == nullptr && used == out->size()) out->emplace_back();
      SrvVersion& v = each != nullptr ? scratch : (*out)[used];
      readVersion(s, &v);
      // A row the names, the owner or the description refuse leaves its
      // slot to the next row.
      if (!srvMatchNames(q.hl, q.ll, v.hl, v.ll) || !srvOwnerAdmits(q.owner, v.owner) ||
          (descPattern && !descPattern->empty() && !matchFrom(*descPattern, 0, v.description, 0, true)))
        continue;
      if (each != nullptr) {
        const int r = (*each)(v);
        if (r != RC_OK) return r;
      }
      ++used;
    }
    return RC_OK;
  });
  if (out != nullptr) out->resize(rc == RC_OK ? used : 0);
  return rc;
}

// The statements of a version's insert, run once per version a commit
// inserts. The active versions it retires are looked up first and changed
// by id: most names have none (a new file, a first backup), and a lookup
// that finds nothing costs the commit less than an update that changes
// nothing.
constexpr const char* kFindActive =
    "SELECT objId FROM versions WHERE kind = 0"
    " AND node = ?1 AND fsID = ?2 AND hl = ?3 AND ll = ?4"
    " AND (objType = ?5 OR objType = ?6) AND state = ?7";
constexpr const char* kRetireById = "UPDATE versions SET state = ?2, deactDate = ?3 WHERE objId = ?1";
// Whether a directory holds any row: when it held none as a batch of rows
// began, a name in it has no active version but one the batch inserted, and
// the batch looks up no other.
constexpr const char* kDirHasRows =
    "SELECT 1 FROM versions WHERE node = ?1 AND fsID = ?2 AND hl = ?3 LIMIT 1";
const std::string& insertVersionSql() {
  static const std::string sql = std::string("INSERT INTO versions(kind, ") + kVersionColumns +
                                 ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12,"
                                 " ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21)";
  return sql;
}

// Runs the kept statement *st (prepared from sql at its first use) once
// with bind's values.
int keptStep(SrvStore* store, sqlite3_stmt** st, const std::string& sql,
             const std::function<void(Stmt&)>& bind) {
  if (*st == nullptr) *st = store->keptStatement(sql);
  Stmt s(*st);
  if (!s.ok()) return RC_UNKNOWN_ERROR;
  bind(s);
  return s.step() == SQLITE_DONE ? RC_OK : RC_UNKNOWN_ERROR;
}

// One statement of its own (an SQLite commit); RC_NOT_FOUND when it
// changed no row.
int changeRows(SrvStore* store, const char* sql, const std::function<void(Stmt&)>& bind) {
  return store->withInventory([&](sqlite3* db) {
    int rc = versionSteps(db, sql, bind);
    if (rc != RC_OK) return rc;
    return sqlite3_changes(db) > 0 ? RC_OK : RC_NOT_FOUND;
  });
}

}  // namespace

int SrvInventory::findVersions(const SrvVersionQuery& q, std::vector<SrvVersion>* out) {
  return findRows(store_, kBackup, q, nullptr, out);
}

int SrvInventory::eachVersion(const SrvVersionQuery& q,
                              const std::function<int(const SrvVersion&)>& each) {
  return findRows(store_, kBackup, q, nullptr, nullptr, &each);
}

int SrvInventory::versionById(uint64_t objId, SrvVersion* out) {
  return store_->withInventory([&](sqlite3*) {
    Stmt s(store_->keptStatement(std::string("SELECT ") + kVersionColumns +
                                 " FROM versions WHERE objId = ?1"));
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, static_cast<long long>(objId));
    if (s.step() != SQLITE_ROW) return RC_NOT_FOUND;
    readVersion(s, out);
    return RC_OK;
  });
}

int SrvInventory::streamRefs(const uint64_t* ids, size_t n, std::vector<SrvStreamRef>* out) {
  out->resize(n);
  return store_->withInventory([&](sqlite3* db) {
    // One read transaction for the lot rather than one per lookup, unless
    // the store has one open already.
    const bool own = sqlite3_get_autocommit(db) != 0 &&
                     sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr) == SQLITE_OK;
    int rc = RC_OK;
    {
      Stmt s(store_->keptStatement(
          "SELECT objType, attrib, pack, packOffset, packLength FROM versions WHERE objId = ?1"));
      if (!s.ok()) rc = RC_UNKNOWN_ERROR;
      for (size_t i = 0; rc == RC_OK && i < n; ++i) {
        SrvStreamRef& r = (*out)[i];
        s.num(1, static_cast<long long>(ids[i]));
        r.found = s.step() == SQLITE_ROW;
        if (r.found) {
          r.objType = static_cast<unsigned char>(s.col(0));
          s.bytesInto(1, &r.attrib);
          s.bytesInto(2, &r.data.pack);
          r.data.offset = static_cast<uint64_t>(s.col(3));
          r.data.length = static_cast<uint64_t>(s.col(4));
        } else {
          r = SrvStreamRef{};
        }
        s.reset();
      }
    }
    if (own) sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    return rc;
  });
}

std::unique_ptr<SrvTxn> SrvInventory::begin() { return store_->begin(); }

uint64_t SrvInventory::newObjId() { return store_->newObjId(); }

int SrvInventory::addVersion(SrvTxn& txn, SrvVersion v, uint64_t* objId) {
  return addRow(txn, kBackup, std::move(v), objId);
}

struct SrvInventory::RowBatch {
  std::vector<std::pair<int, SrvVersion>> rows;  // kind, version
};

int SrvInventory::addRow(SrvTxn& txn, int kind, SrvVersion&& v, uint64_t* objId) {
  if (!txn.open()) return RC_INVALID_PARM;
  if (v.objId == 0) v.objId = store_->newObjId();
  *objId = v.objId;
  if (batch_ == nullptr || batchTxn_ != txn.id() || batchSteps_ != txn.steps()) {
    // A step came between (or another transaction): the rows after it go
    // in after it, in a batch of their own.
    auto batch = std::make_shared<RowBatch>();
    constexpr size_t kBatchRows = 256;  // a transaction's objects, mostly
    batch->rows.reserve(kBatchRows);
    batch_ = batch.get();
    txn.atCommit([this, batch](sqlite3*) {
      // What the batch learns of directories holds only while no other
      // step comes between.
      dirKnown_ = false;
      int rc = RC_OK;
      for (const auto& [rowKind, row] : batch->rows) {
        rc = insertRow(rowKind, row);
        if (rc != RC_OK) break;
        insertedRow(row);
      }
      dirKnown_ = false;
      dirNames_.clear();
      return rc;
    });
    batchTxn_ = txn.id();
    batchSteps_ = txn.steps();
  }
  batch_->rows.emplace_back(kind, std::move(v));
  return RC_OK;
}

// Inserts the row of v (kind) with v.state; for an active backup first
// inactivates the object's active version, dated with v's insert date. The
// row's bytes stay in v until the commit ends.
bool SrvInventory::mayHoldActive(const SrvVersion& v) {
  if (!dirKnown_ || v.fsID != dirFsID_ || v.hl != dirHl_ || v.node != dirNode_) {
    static const std::string sql = kDirHasRows;
    if (dirStmt_ == nullptr) dirStmt_ = store_->keptStatement(sql);
    Stmt s(dirStmt_);
    dirKnown_ = true;
    dirNode_ = v.node;
    dirFsID_ = v.fsID;
    dirHl_ = v.hl;
    dirNames_.clear();
    dirEmpty_ = false;
    if (!s.ok()) return true;
    s.textRef(1, v.node);
    s.num(2, v.fsID);
    s.blobRef(3, v.hl);
    dirEmpty_ = s.step() == SQLITE_DONE;
  }
  return !dirEmpty_ || dirNames_.count(v.ll) != 0;
}

void SrvInventory::insertedRow(const SrvVersion& v) {
  if (dirKnown_ && dirEmpty_ && v.fsID == dirFsID_ && v.hl == dirHl_ && v.node == dirNode_)
    dirNames_.insert(v.ll);
}

int SrvInventory::insertRow(int kind, const SrvVersion& v) {
  if (kind == kBackup && v.state == SRV_STATE_ACTIVE && mayHoldActive(v)) {
    static const std::string find = kFindActive;
    static const std::string retire = kRetireById;
    const unsigned slot = activeSlotOf(v.objType);
    if (findActiveStmt_ == nullptr) findActiveStmt_ = store_->keptStatement(find);
    Stmt s(findActiveStmt_);
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.textRef(1, v.node);
    s.num(2, v.fsID);
    s.blobRef(3, v.hl);
    s.blobRef(4, v.ll);
    s.num(5, slot);
    s.num(6, slot == kObjFile ? kObjDelta : slot);
    s.num(7, SRV_STATE_ACTIVE);
    // Changed once the lookup is over: its cursor walks the rows changed.
    retired_.clear();
    int st;
    while ((st = s.step()) == SQLITE_ROW) retired_.push_back(s.col(0));
    if (st != SQLITE_DONE) return RC_UNKNOWN_ERROR;
    s.reset();
    for (long long id : retired_) {
      int rc = keptStep(store_, &retireStmt_, retire, [&](Stmt& r) {
        r.num(1, id);
        r.num(2, SRV_STATE_INACTIVE);
        r.dateRef(3, v.insDate);
      });
      if (rc != RC_OK) return rc;
    }
  }
  return keptStep(store_, &insertStmt_, insertVersionSql(), [&](Stmt& s) {
    s.num(1, kind);
    s.num(2, static_cast<long long>(v.objId));
    s.textRef(3, v.node);
    s.num(4, v.fsID);
    s.blobRef(5, v.hl);
    s.blobRef(6, v.ll);
    s.num(7, v.objType);
    s.num(8, v.state);
    s.blobRef(9, v.mgmtClass);
    s.blobRef(10, v.owner);
    s.blobRef(11, v.objInfo);
    s.blobRef(12, v.attrib);
    s.dateRef(13, v.insDate);
    s.dateRef(14, v.deactDate);
    s.num(15, static_cast<long long>(v.groupLeader));
    s.blobRef(16, v.description);
    s.dateRef(17, v.expDate);
    s.textRef(18, v.data.pack);
    s.num(19, static_cast<long long>(v.data.offset));
    s.num(20, static_cast<long long>(v.data.length));
    s.blobRef(21, v.encrKey);
  });
}

int SrvInventory::appendData(SrvTxn& txn, const void* data, size_t len, SrvDataRef* ref) {
  std::string pack;
  unsigned long long offset = 0;
  int rc = txn.appendData(data, len, &pack, &offset);
  if (rc != RC_OK) return rc;
  // An object's pieces follow one another in the one pack.
  if (ref->pack.empty()) {
    ref->pack = pack;
    ref->offset = offset;
    ref->length = 0;
  }
  ref->length += len;
  return RC_OK;
}

int SrvInventory::inactivate(uint64_t objId, const nfDate& when) {
  return changeRows(store_,
                    "UPDATE versions SET state = ?2, deactDate = ?3 WHERE objId = ?1"
                    " AND kind = 0 AND state = ?4",
                    [&](Stmt& s) {
                      s.num(1, static_cast<long long>(objId));
                      s.num(2, SRV_STATE_INACTIVE);
                      s.date(3, when);
                      s.num(4, SRV_STATE_ACTIVE);
                    });
}

int SrvInventory::rebind(uint64_t objId, const std::string& mgmtClass) {
  return changeRows(store_, "UPDATE versions SET mgmtClass = ?2 WHERE objId = ?1", [&](Stmt& s) {
    s.num(1, static_cast<long long>(objId));
    s.blob(2, mgmtClass);
  });
}

int SrvInventory::rename(uint64_t objId, const std::string& hl, const std::string& ll) {
  return changeRows(store_, "UPDATE versions SET hl = ?2, ll = ?3 WHERE objId = ?1", [&](Stmt& s) {
    s.num(1, static_cast<long long>(objId));
    s.blob(2, hl);
    s.blob(3, ll);
  });
}

int SrvInventory::deleteVersion(uint64_t objId) {
  return changeRows(store_, "DELETE FROM versions WHERE objId = ?1 AND kind = 0",
                    [&](Stmt& s) { s.num(1, static_cast<long long>(objId)); });
}

int SrvInventory::deleteObject(uint64_t objId) {
  return changeRows(store_,
                    "DELETE FROM versions WHERE kind = 0 AND EXISTS (SELECT 1 FROM versions o"
                    " WHERE o.objId = ?1 AND o.kind = 0 AND o.node = versions.node"
                    " AND o.fsID = versions.fsID AND o.hl = versions.hl AND o.ll = versions.ll"
                    " AND o.objType = versions.objType)",
                    [&](Stmt& s) { s.num(1, static_cast<long long>(objId)); });
}

int SrvInventory::addArchive(SrvTxn& txn, SrvVersion v, uint64_t* objId) {
  return addRow(txn, kArchive, std::move(v), objId);
}

int SrvInventory::findArchives(const SrvVersionQuery& q, const std::string& descPattern,
                               std::vector<SrvVersion>* out) {
  return findRows(store_, kArchive, q, &descPattern, out);
}

int SrvInventory::updateArchive(uint64_t objId, const std::string* description,
                                const nfDate* expDate) {
  SrvVersion v;
  int rc = versionById(objId, &v);
  if (rc != RC_OK) return rc;
  return changeRows(store_,
                    "UPDATE versions SET description = ?2, expDate = ?3 WHERE objId = ?1"
                    " AND kind = 1",
                    [&](Stmt& s) {
                      s.num(1, static_cast<long long>(objId));
                      s.blob(2, description ? *description : v.description);
                      s.date(3, expDate ? *expDate : v.expDate);
                    });
}

int SrvInventory::deleteArchive(uint64_t objId) {
  return changeRows(store_, "DELETE FROM versions WHERE objId = ?1 AND kind = 1",
                    [&](Stmt& s) { s.num(1, static_cast<long long>(objId)); });
}

int SrvInventory::addGroupMembers(uint64_t leader, const std::vector<uint64_t>& members) {
  return store_->withInventory([&](sqlite3* db) {
    if (sqlite3_exec(db, "SAVEPOINT inv;", nullptr, nullptr, nullptr) != SQLITE_OK)
      return RC_UNKNOWN_ERROR;
    int rc = RC_OK;
    for (size_t i = 0; rc == RC_OK && i < members.size(); ++i)
      rc = versionSteps(db, "INSERT OR IGNORE INTO groups(leader, member) VALUES(?1, ?2)",
                        [&](Stmt& s) {
                          s.num(1, static_cast<long long>(leader));
                          s.num(2, static_cast<long long>(members[i]));
                        });
    if (rc == RC_OK && sqlite3_exec(db, "RELEASE inv;", nullptr, nullptr, nullptr) == SQLITE_OK)
      return RC_OK;
    sqlite3_exec(db, "ROLLBACK TO inv; RELEASE inv;", nullptr, nullptr, nullptr);
    return RC_UNKNOWN_ERROR;
  });
}

int SrvInventory::groupMembers(uint64_t leader, std::vector<uint64_t>* out) {
  out->clear();
  return store_->withInventory([&](sqlite3* db) {
    Stmt s(db, "SELECT member FROM groups WHERE leader = ?1 ORDER BY member");
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, static_cast<long long>(leader));
    while (s.step() == SQLITE_ROW) out->push_back(static_cast<uint64_t>(s.col(0)));
    return RC_OK;
  });
}

int SrvInventory::groupVersions(uint64_t leader, std::vector<SrvVersion>* out) {
  out->clear();
  return store_->withInventory([&](sqlite3* db) {
    std::string sql = std::string("SELECT ") + kVersionColumns +
                      " FROM versions WHERE kind = 0 AND (groupLeader = ?1 OR objId IN"
                      " (SELECT member FROM groups WHERE leader = ?1)) ORDER BY hl, ll, objId";
    Stmt s(db, sql.c_str());
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, static_cast<long long>(leader));
    while (s.step() == SQLITE_ROW) readVersion(s, &out->emplace_back());
    return RC_OK;
  });
}

int SrvInventory::leadsGroup(uint64_t objId, bool* leads) {
  *leads = false;
  // Asked once per answer of a group or image query: kept, not prepared each time.
  return store_->withInventory([&](sqlite3*) {
    Stmt s(store_->keptStatement(
        "SELECT 1 WHERE EXISTS (SELECT 1 FROM versions WHERE kind = 0 AND groupLeader = ?1)"
        " OR EXISTS (SELECT 1 FROM groups WHERE leader = ?1)"));
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, static_cast<long long>(objId));
    *leads = s.step() == SQLITE_ROW;
    return RC_OK;
  });
}

int SrvInventory::groupsOf(uint64_t objId, std::vector<uint64_t>* out) {
  out->clear();
  // Asked once per answer of an enhanced query: kept, not prepared each time.
  return store_->withInventory([&](sqlite3*) {
    Stmt s(store_->keptStatement(
        "SELECT leader FROM groups WHERE member = ?1 UNION SELECT groupLeader FROM versions"
        " WHERE objId = ?1 AND kind = 0 AND groupLeader != 0 ORDER BY 1"));
    if (!s.ok()) return RC_UNKNOWN_ERROR;
    s.num(1, static_cast<long long>(objId));
    while (s.step() == SQLITE_ROW) out->push_back(static_cast<uint64_t>(s.col(0)));
    return RC_OK;
  });
}

int SrvInventory::openData(const SrvDataRef& ref) {
  if (dataFd_ < 0 || dataPack_ != ref.pack) {
    closeData();
    dataFd_ = store_->openPack(ref.pack);
    if (dataFd_ < 0) return RC_NOT_FOUND;
    dataPack_ = ref.pack;
  }
  return RC_OK;
}

int SrvInventory::readData(const SrvDataRef& ref, uint64_t offset, void* buf, size_t len,
                           size_t* got) {
  *got = 0;
  if (offset >= ref.length || len == 0) return RC_OK;
  if (len > ref.length - offset) len = static_cast<size_t>(ref.length - offset);
  int rc = openData(ref);
  if (rc != RC_OK) return rc;
  // One positioned read per piece: no seek before it.
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (*got < len) {
    const ssize_t r = pread(dataFd_, p + *got, len - *got,
                            static_cast<off_t>(ref.offset + offset + *got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return RC_UNKNOWN_ERROR;
    if (r == 0) break;
    *got += static_cast<size_t>(r);
  }
  return RC_OK;
}

void SrvInventory::closeData() {
  if (dataFd_ >= 0) psClose(dataFd_);
  dataFd_ = -1;
  dataPack_.clear();
}

SrvInventory::~SrvInventory() { closeData(); }

// Object updates.

int SrvInventory::updateVersion(uint64_t objId, const std::string* owner,
                                const std::string* objInfo) {
  SrvVersion v;
  int rc = versionById(objId, &v);
  if (rc != RC_OK) return rc;
  return changeRows(store_,
                    "UPDATE versions SET owner = ?2, objInfo = ?3 WHERE objId = ?1 AND kind = 0",
                    [&](Stmt& s) {
                      s.num(1, static_cast<long long>(objId));
                      s.blob(2, owner ? *owner : v.owner);
                      s.blob(3, objInfo ? *objInfo : v.objInfo);
                    });
}

int SrvInventory::removeGroupMembers(uint64_t leader, const std::vector<uint64_t>& members) {
  return store_->withInventory([&](sqlite3* db) {
    if (sqlite3_exec(db, "SAVEPOINT inv;", nullptr, nullptr, nullptr) != SQLITE_OK)
      return RC_UNKNOWN_ERROR;
    int rc = RC_OK;
    for (size_t i = 0; rc == RC_OK && i < members.size(); ++i)
      rc = versionSteps(db, "DELETE FROM groups WHERE leader = ?1 AND member = ?2", [&](Stmt& s) {
        s.num(1, static_cast<long long>(leader));
        s.num(2, static_cast<long long>(members[i]));
      });
    if (rc == RC_OK && sqlite3_exec(db, "RELEASE inv;", nullptr, nullptr, nullptr) == SQLITE_OK)
      return RC_OK;
    sqlite3_exec(db, "ROLLBACK TO inv; RELEASE inv;", nullptr, nullptr, nullptr);
    return RC_UNKNOWN_ERROR;
  });
}

void srvRestoreOrder(const SrvDataRef& data, unsigned words[5]) {
  for (unsigned i = 0; i < 5; ++i) words[i] = 0;
  if (data.pack.empty()) return;
  const char* p = data.pack.c_str();
  for (unsigned i = 0; i < 3 && *p >= '0' && *p <= '9'; ++i) {
    // A run of digits as a 64-bit number, the largest one when it is
    // longer, cut to its low 32 bits.
    unsigned long long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
      const unsigned digit = static_cast<unsigned>(*p - '0');
      n = n > (ULLONG_MAX - digit) / 10 ? ULLONG_MAX : n * 10 + digit;
    }
    words[i] = static_cast<unsigned>(n);
    if (*p == '-') ++p;
  }
  words[3] = static_cast<unsigned>(data.offset >> 32);
  words[4] = static_cast<unsigned>(data.offset);
}
