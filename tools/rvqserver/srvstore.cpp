#include "tools/rvqserver/srvstore.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <set>

#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "tools/rvqserver/srvlane.h"

namespace {

std::atomic<int (*)(int)> gSync{psFsync};

constexpr const char* kInventory = "inventory.db";
// How long a writer waits for the other process sharing the inventory (the
// storage agent and its server) to end its transaction before giving up.
constexpr int kBusyWaitMs = 30000;
constexpr const char* kDataDir = "data";
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY, name TEXT NOT NULL,"
    " size INTEGER NOT NULL, datafile TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sessions(id INTEGER PRIMARY KEY, connection INTEGER NOT NULL,"
    " event TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS nodes(name TEXT PRIMARY KEY, type INTEGER NOT NULL,"
    " platform TEXT NOT NULL, domain TEXT NOT NULL, lastaccess INTEGER NOT NULL,"
    " pswdset INTEGER NOT NULL, locked INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY, connection INTEGER NOT NULL,"
    " eventNum INTEGER NOT NULL, severity INTEGER NOT NULL, msgText TEXT NOT NULL,"
    " at INTEGER NOT NULL);"
    // The backup inventory. Names and object bytes are kept as the client
    // sent them (blobs); dates are seven-byte nfDate blobs, which compare
    // as their bytes do. kind 0 is a backup version, 1 an archive copy.
    "CREATE TABLE IF NOT EXISTS filespaces(node TEXT NOT NULL, fsID INTEGER NOT NULL,"
    " name BLOB NOT NULL, fsType BLOB NOT NULL, fsInfo BLOB NOT NULL, delim INTEGER NOT NULL,"
    " codePage INTEGER NOT NULL, occupancy INTEGER NOT NULL, capacity INTEGER NOT NULL,"
    " backStart BLOB NOT NULL, backComplete BLOB NOT NULL, PRIMARY KEY(node, fsID));"
    "CREATE TABLE IF NOT EXISTS versions(objId INTEGER PRIMARY KEY AUTOINCREMENT,"
    " kind INTEGER NOT NULL, node TEXT NOT NULL, fsID INTEGER NOT NULL, hl BLOB NOT NULL,"
    " ll BLOB NOT NULL, objType INTEGER NOT NULL, state INTEGER NOT NULL,"
    " mgmtClass BLOB NOT NULL, owner BLOB NOT NULL, objInfo BLOB NOT NULL,"
    " attrib BLOB NOT NULL, insDate BLOB NOT NULL, deactDate BLOB NOT NULL,"
    " groupLeader INTEGER NOT NULL, description BLOB NOT NULL, expDate BLOB NOT NULL,"
    " pack TEXT NOT NULL, packOffset INTEGER NOT NULL, packLength INTEGER NOT NULL,"
    " encrKey BLOB NOT NULL DEFAULT x'');"
    // A name's versions in the order the queries answer them (hl, ll, newest
    // first), so that a directory's query reads them in that order instead
    // of sorting them; it replaces the index by name and object type, which
    // an inventory made before it still has at its first open here.
    "DROP INDEX IF EXISTS versionsByName;"
    "CREATE INDEX IF NOT EXISTS versionsByNameId ON versions(node, fsID, hl, ll, objId DESC);"
    "CREATE TABLE IF NOT EXISTS groups(leader INTEGER NOT NULL, member INTEGER NOT NULL,"
    " PRIMARY KEY(leader, member));";
constexpr const char* kPackSuffix = ".pack";
// A pack is synced in the background each time this many bytes have come
// since the last such sync, while the transaction still receives: a sync
// costs about as much as the data written since the one before, so the
// commit's own fsync has only the last step left to wait for instead of
// the whole pack.
constexpr unsigned long long kFlushStep = 1ull << 20;
// Pieces of a pack smaller than kDirectPiece are gathered and handed to the
// writer together once they pass kGatherStep: the disk starts on them while
// more come, so that the commit finds little left to write.
constexpr size_t kGatherStep = 256u << 10;
constexpr size_t kDirectPiece = 1u << 20;
// The most bytes handed to a transaction's writer thread and not yet written.
constexpr size_t kWriteAhead = 4u << 20;
// The buffers of written pieces a crew keeps for the transaction's next
// pieces, and for its next transaction.
constexpr size_t kSpareBuffers = 4;
constexpr size_t kKeptBuffers = 2;
// The log's length in pages past which a commit asks for a checkpoint
// (SQLite's own default for the checkpoints it would make in the commit).
constexpr int kCheckpointPages = 1000;

// Columns added to a table after inventories were made with it: an older
// inventory gets each at its first open here, with the column's default in
// its rows.
struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};
constexpr AddedColumn kAddedColumns[] = {
    // The clientEncrKey field of a version's insert, as it came.
    {"versions", "encrKey", "BLOB NOT NULL DEFAULT x''"},
};

bool hasColumn(sqlite3* db, const char* table, const char* column) {
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("SELECT 1 FROM pragma_table_info('") + table +
                          "') WHERE name = ?1";
  bool found = false;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, column, -1, SQLITE_STATIC);
    found = sqlite3_step(st) == SQLITE_ROW;
  }
  sqlite3_finalize(st);
  return found;
}

// Another process opening the same inventory may add a column first; the
// column being there is what counts.
bool addMissingColumns(sqlite3* db) {
  for (const AddedColumn& c : kAddedColumns) {
    if (hasColumn(db, c.table, c.column)) continue;
    const std::string sql = std::string("ALTER TABLE ") + c.table + " ADD COLUMN " + c.column +
                            " " + c.definition + ";";
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK &&
        !hasColumn(db, c.table, c.column))
      return false;
  }
  return true;
}

// Writes buf[0, len) at offset: 0, or -1 with errno.
int pwriteFull(int fd, const unsigned char* buf, size_t len, unsigned long long offset) {
  while (len > 0) {
    const ssize_t n = pwrite(fd, buf, len, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) {
      errno = EIO;
      return -1;
    }
    buf += n;
    len -= static_cast<size_t>(n);
    offset += static_cast<unsigned long long>(n);
  }
  return 0;
}

// The directory name under dirFd (path names the same place for making it),
// made 0700 when missing, refused when a link or not a directory, then set to
// 0700: its descriptor, or -1 with the reason.
int openPrivateDir(int dirFd, const char* name, const std::string& path, std::string* why) {
  int probe = psOpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (probe >= 0) {
    psClose(probe);
  } else if (errno == ENOENT) {
    if (psMkdir(path.c_str(), 0700) != 0) {
      if (errno != EEXIST) {
        *why = std::string("cannot make ") + name + ": " + strerror(errno);
        return -1;
      }
    }
  }
  int fd = psOpenAt(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
  if (fd < 0) {
    *why = std::string(name) + " is not a directory one can open: " + strerror(errno);
    return -1;
  }
  if (psFchmod(fd, 0700) != 0) {
    *why = std::string("cannot set the mode of ") + name + ": " + strerror(errno);
    psClose(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The helpers of one transaction at a time: the writer of its pack's pieces,
// the syncer of the pack and the syncer of the data directory, with the
// buffers of the pieces written.
struct SrvCrew {
  SrvLane writer;
  SrvLane packSync;
  SrvLane dirSync;
  std::mutex spareLock;
  std::vector<std::vector<unsigned char>> spare;
  // The next transaction's pack file, made without a name by maker while
  // this one runs, so that the connection only names it: making a file
  // (its inode) costs the connection far more than linking one, and most
  // of all while the disk is busy with the syncs. -1 when none is made.
  SrvLane maker;
  int unnamedPack = -1;

  ~SrvCrew() {
    maker.drain();
    if (unnamedPack >= 0) psClose(unnamedPack);
  }
  // The pack file made for the transaction taking the crew, named file in
  // dataFd; -1 when there is none or it cannot take the name.
  int nameUnnamedPack(int dataFd, const std::string& file) {
    maker.drain();
    const int fd = unnamedPack;
    unnamedPack = -1;
    if (fd < 0 || psLinkUnnamedAt(fd, dataFd, file.c_str()) == 0) return fd;
    psClose(fd);
    return -1;
  }
  // Has maker make the next transaction's pack file.
  void makeUnnamedPack(int dataFd) {
    maker.post([this, dataFd] { unnamedPack = psOpenUnnamedAt(dataFd, O_WRONLY, 0600); });
  }

  // A buffer for a gathered piece: a written one's, or a new one.
  std::vector<unsigned char> buffer() {
    {
      std::lock_guard<std::mutex> g(spareLock);
      if (!spare.empty()) {
        std::vector<unsigned char> b = std::move(spare.back());
        spare.pop_back();
        return b;
      }
    }
    std::vector<unsigned char> b;
    b.reserve(2 * kGatherStep);
    return b;
  }
  void keep(std::vector<unsigned char> b, size_t most) {
    b.clear();
    std::lock_guard<std::mutex> g(spareLock);
    if (spare.size() < most && b.capacity() >= kGatherStep) spare.push_back(std::move(b));
  }
};

SrvStore::SrvStore() = default;

int SrvStore::open(const std::string& dir, std::unique_ptr<SrvStore>* out, std::string* why,
                   bool sweepPacks) {
  std::unique_ptr<SrvStore> s(new SrvStore);
  int dirFd = openPrivateDir(AT_FDCWD, dir.c_str(), dir, why);
  if (dirFd < 0) return RC_ACCESS_DENIED;
  s->dataFd_ = openPrivateDir(dirFd, kDataDir, dir + "/" + kDataDir, why);
  // The inventory exists, 0600, before SQLite opens it; its journal takes
  // the same mode.
  int inv = s->dataFd_ < 0 ? -1 : psOpenAt(dirFd, kInventory, O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
  psClose(dirFd);
  if (s->dataFd_ < 0) return RC_ACCESS_DENIED;
  if (inv < 0) {
    *why = std::string("cannot open the inventory: ") + strerror(errno);
    return RC_ACCESS_DENIED;
  }
  struct stat st;
  bool regular = psFstat(inv, &st) == 0 && S_ISREG(st.st_mode);
  int modeRc = regular ? psFchmod(inv, 0600) : -1;
  psClose(inv);
  if (!regular || modeRc != 0) {
    *why = "the inventory is not a regular file of ours";
    return RC_ACCESS_DENIED;
  }
  std::string path = dir + "/" + kInventory;
  // The handle is used under lock_ only: SQLite's own mutex on every call
  // (a column read included) would only repeat it.
  if (sqlite3_open_v2(path.c_str(), &s->db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_busy_timeout(s->db_, kBusyWaitMs) != SQLITE_OK ||
      // A write-ahead log: a commit syncs the log once, where a rollback
      // journal takes three syncs; FULL keeps every commit durable.
      sqlite3_exec(s->db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(s->db_, "PRAGMA synchronous=FULL;", nullptr, nullptr, nullptr) != SQLITE_OK ||
      // Pages stay cached across read transactions while no other process
      // writes: room for them (64 MiB at most, taken only as pages are read)
      // spares an incremental's queries a read from the file each.
      sqlite3_exec(s->db_, "PRAGMA cache_size=-65536;", nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(s->db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK ||
      !addMissingColumns(s->db_)) {
    *why = std::string("inventory: ") + (s->db_ ? sqlite3_errmsg(s->db_) : "cannot open");
    return RC_UNKNOWN_ERROR;
  }
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(s->db_,
                           // The largest id ever committed, deleted ones too.
                           "SELECT coalesce((SELECT seq FROM sqlite_sequence"
                           " WHERE name = 'versions'), 0) + 1",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      s->nextObjId_ = static_cast<unsigned long long>(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
  }
  int rc = sweepPacks ? s->removeUncommittedPacks(dir + "/" + kDataDir, why) : RC_OK;
  if (rc != RC_OK) return rc;
  s->startCheckpoints(path);
  s->unnamedPacks_ = psUnnamedLinkable();
  s->stamp_ = std::to_string(static_cast<long long>(time(nullptr))) + "-" +
              std::to_string(static_cast<long long>(getpid()));
  *out = std::move(s);
  return RC_OK;
}

void SrvStore::startCheckpoints(const std::string& path) {
  // The commit that finds the log long would otherwise copy it into the
  // database and sync both before it answers. A checkpoint copies only what
  // is committed and durable in the log already, so moving it elsewhere
  // changes no commit's durability. Without a handle of their own the
  // commits keep making them. A handle checkpoints the log only once it has
  // read the database, and so found the log.
  if (sqlite3_open_v2(path.c_str(), &ckptDb_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK ||
      sqlite3_exec(ckptDb_, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
          SQLITE_OK) {
    sqlite3_close(ckptDb_);
    ckptDb_ = nullptr;
    return;
  }
  ckptLane_ = std::make_unique<SrvLane>();
  sqlite3_wal_hook(db_, &SrvStore::walCommitted, this);
}

int SrvStore::walCommitted(void* store, sqlite3*, const char*, int pages) {
  SrvStore* s = static_cast<SrvStore*>(store);
  if (pages < kCheckpointPages || s->ckptAsked_.exchange(true)) return SQLITE_OK;
  s->ckptLane_->post([s] {
    // As SQLite's own: what the log holds, without waiting for a reader or
    // holding up a writer. Then, between two commits, the few pages the
    // commits made meanwhile: a writer starts the log from its head again
    // only once every frame of it is in the database.
    sqlite3_wal_checkpoint_v2(s->ckptDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    {
      std::lock_guard<std::mutex> g(s->lock_);
      sqlite3_wal_checkpoint_v2(s->ckptDb_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    s->ckptAsked_.store(false);
  });
  return SQLITE_OK;
}

std::unique_ptr<SrvCrew> SrvStore::takeCrew() {
  {
    std::lock_guard<std::mutex> g(crewLock_);
    if (!idleCrews_.empty()) {
      std::unique_ptr<SrvCrew> c = std::move(idleCrews_.back());
      idleCrews_.pop_back();
      return c;
    }
  }
  return std::make_unique<SrvCrew>();
}

void SrvStore::giveCrew(std::unique_ptr<SrvCrew> crew) {
  {
    std::lock_guard<std::mutex> g(crew->spareLock);
    if (crew->spare.size() > kKeptBuffers) crew->spare.resize(kKeptBuffers);
  }
  std::lock_guard<std::mutex> g(crewLock_);
  idleCrews_.push_back(std::move(crew));
}

SrvStore::~SrvStore() {
  // Every transaction has ended: its crew is idle. The checkpoints end
  // before their handle closes, and it before the one the last close of
  // which folds the log into the database.
  idleCrews_.clear();
  ckptLane_.reset();
  if (ckptDb_) sqlite3_close(ckptDb_);
  // A statement still prepared would keep the handle from closing.
  for (auto& k : kept_) sqlite3_finalize(k.second);
  if (db_) sqlite3_close(db_);
  if (dataFd_ >= 0) psClose(dataFd_);
}

// Every pack file a committed row names stays; any other file ending in the
// pack suffix was left by a transaction that never committed.
int SrvStore::removeUncommittedPacks(const std::string& dataDir, std::string* why) {
  std::set<std::string> named;
  sqlite3_stmt* st = nullptr;
  const char* sql = "SELECT pack FROM versions UNION SELECT datafile FROM objects";
  if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
    *why = std::string("inventory: ") + sqlite3_errmsg(db_);
    return RC_UNKNOWN_ERROR;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t) named.insert(reinterpret_cast<const char*>(t));
  }
  sqlite3_finalize(st);
  int err = 0;
  DIR* d = psOpenDirNoFollow(dataDir.c_str(), &err);
  if (d == nullptr) {
    *why = std::string("cannot read the data directory: ") + strerror(err);
    return RC_ACCESS_DENIED;
  }
  std::vector<std::string> stale;
  dirent entry;
  dirent* e = nullptr;
  while (psReadDir(d, &entry, &e) == 0 && e != nullptr) {
    std::string name = e->d_name;
    const size_t n = strlen(kPackSuffix);
    if (name.size() > n && name.compare(name.size() - n, n, kPackSuffix) == 0 &&
        named.count(name) == 0)
      stale.push_back(name);
  }
  psCloseDir(d);
  for (const std::string& name : stale) psUnlinkAt(dataFd_, name.c_str(), 0);
  if (!stale.empty()) psFsync(dataFd_);
  return RC_OK;
}

sqlite3_stmt* SrvStore::keptStatement(const std::string& sql) {
  auto it = kept_.find(sql);
  if (it != kept_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(st);
    return nullptr;
  }
  kept_[sql] = st;
  return st;
}

unsigned long long SrvStore::newObjId() { return nextObjId_++; }

int SrvStore::openPack(const std::string& pack) {
  // Only a name this store made: no directory part, the pack suffix.
  const size_t n = strlen(kPackSuffix);
  if (pack.empty() || pack.find('/') != std::string::npos || pack.size() <= n ||
      pack.compare(pack.size() - n, n, kPackSuffix) != 0)
    return -1;
  return psOpenAt(dataFd_, pack.c_str(), O_RDONLY | O_NOFOLLOW);
}

int SrvStore::readPackAt(int fd, unsigned long long offset, void* buf, size_t len, size_t* got) {
  *got = 0;
  int rc = psFileSeek64(fd, offset, PS_SEEK_SET, nullptr);
  unsigned char* p = static_cast<unsigned char*>(buf);
  while (rc == RC_OK && *got < len) {
    ssize_t r = psRead(fd, p + *got, len - *got);
    if (r < 0) rc = RC_UNKNOWN_ERROR;
    if (r <= 0) break;
    *got += static_cast<size_t>(r);
  }
  return rc;
}

int SrvStore::readPack(const std::string& pack, unsigned long long offset, void* buf, size_t len,
                       size_t* got) {
  *got = 0;
  int fd = openPack(pack);
  if (fd < 0) return RC_NOT_FOUND;
  int rc = readPackAt(fd, offset, buf, len, got);
  psClose(fd);
  return rc;
}

std::unique_ptr<SrvTxn> SrvStore::begin() {
  std::lock_guard<std::mutex> g(lock_);
  return std::unique_ptr<SrvTxn>(new SrvTxn(this, ++nextTxn_));
}

long long SrvStore::countRows(const char* table) {
  std::lock_guard<std::mutex> g(lock_);
  std::string sql = std::string("SELECT count(*) FROM ") + table;
  sqlite3_stmt* st = nullptr;
  long long n = -1;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return n;
}

namespace {
// The store whose commit this thread is running: a commit step that calls
// the inventory runs inside that commit's SQLite transaction, under the lock
// the commit already holds.
thread_local const SrvStore* tlsCommitting = nullptr;
}  // namespace

void srvSetSyncCall(int (*sync)(int fd)) { gSync.store(sync != nullptr ? sync : psFsync); }

int SrvStore::withInventory(const std::function<int(sqlite3*)>& fn) {
  if (tlsCommitting == this) return fn(db_);
  std::lock_guard<std::mutex> g(lock_);
  return fn(db_);
}

int SrvStore::runKept(sqlite3_stmt*& st, const char* sql) {
  if (st == nullptr) st = keptStatement(sql);
  if (st == nullptr) return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int SrvStore::commit(SrvTxn& txn) {
  // Data first: a row may never name bytes that are not on disk. The last
  // writes of the pack and one last sync of it, however many objects it
  // holds, run while the rows go into the SQLite transaction, which commits
  // only once they, every sync of the pack in the background and the
  // directory's sync have succeeded; a failed write fails it with the
  // write's code.
  struct DataSync {
    SrvCrew* crew;
    bool ok = true;
    // Waited for on every way out of the commit.
    bool done() {
      if (crew != nullptr) crew->writer.drain();
      return ok;
    }
    ~DataSync() { done(); }
  } data{txn.packFd_ >= 0 ? txn.crew_.get() : nullptr};
  if (data.crew != nullptr) {
    // The last piece and, behind it on the writer, the last sync: the rows
    // go in meanwhile.
    if (txn.flushGathered() != RC_OK) return txn.writeRc_;
    data.crew->writer.post([&data, &txn, fd = txn.packFd_] {
      data.ok = txn.writeRc_ == RC_OK && gSync.load()(fd) == 0;
    });
  }

  std::lock_guard<std::mutex> g(lock_);
  if (runKept(beginStmt_, "BEGIN IMMEDIATE;") != SQLITE_OK)
    return RC_UNKNOWN_ERROR;
  bool ok = true;
  for (const SrvTxn::Row& r : txn.rows_) {
    const char* sql = r.kind == 0 ? "INSERT INTO objects(name, size, datafile) VALUES(?1, ?2, ?3)"
                      : r.kind == 1
                          ? "INSERT INTO sessions(connection, event, at) VALUES(?2, ?1, ?3)"
                          : "INSERT INTO events(connection, eventNum, severity, msgText, at)"
                            " VALUES(?2, ?4, ?5, ?1, ?3)";
    sqlite3_stmt* st = keptStatement(sql);
    ok = st != nullptr;
    if (ok) {
      // The row outlives its step: its bytes are bound where they lie.
      sqlite3_bind_text(st, 1, r.a.c_str(), static_cast<int>(r.a.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 2, r.n);
      if (r.kind == 0)
        sqlite3_bind_text(st, 3, r.b.c_str(), static_cast<int>(r.b.size()), SQLITE_STATIC);
      else
        sqlite3_bind_int64(st, 3, static_cast<long long>(time(nullptr)));
      if (r.kind == 2) {
        sqlite3_bind_int64(st, 4, r.num);
        sqlite3_bind_int64(st, 5, r.severity);
      }
      ok = sqlite3_step(st) == SQLITE_DONE;
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
    if (!ok) break;
  }
  int stepRc = RC_OK;
  tlsCommitting = this;
  for (size_t i = 0; ok && i < txn.steps_.size(); ++i) {
    stepRc = txn.steps_[i](db_);
    ok = stepRc == RC_OK;
  }
  tlsCommitting = nullptr;
  const bool durable = data.done();
  if (txn.writeRc_ != RC_OK) {
    runKept(rollbackStmt_, "ROLLBACK;");
    return txn.writeRc_;
  }
  if (!txn.backgroundSynced() || !durable) {
    runKept(rollbackStmt_, "ROLLBACK;");
    return RC_UNKNOWN_ERROR;
  }
  if (ok && runKept(commitStmt_, "COMMIT;") == SQLITE_OK) return RC_OK;
  runKept(rollbackStmt_, "ROLLBACK;");
  // A step's own code says why the transaction failed (the client's abort
  // reason); anything else is the store's failure.
  return stepRc > 0 ? stepRc : RC_UNKNOWN_ERROR;
}

SrvTxn::SrvTxn(SrvStore* store, unsigned long long id) : store_(store), id_(id) {}

SrvTxn::~SrvTxn() { rollback(); }

int SrvTxn::appendData(const void* data, size_t len, std::string* pack,
                       unsigned long long* offset) {
  if (done_) return RC_INVALID_PARM;
  if (packFd_ < 0) {
    std::string file = store_->stamp_ + "-" + std::to_string(id_) + kPackSuffix;
    std::unique_ptr<SrvCrew> crew = store_->takeCrew();
    int fd = crew->nameUnnamedPack(store_->dataFd_, file);
    if (fd < 0)
      fd = psOpenAt(store_->dataFd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (store_->unnamedPacks_) crew->makeUnnamedPack(store_->dataFd_);
    if (fd < 0) {
      store_->giveCrew(std::move(crew));
      return RC_ACCESS_DENIED;
    }
    pack_ = file;
    packFd_ = fd;
    crew_ = std::move(crew);
    gathered_ = crew_->buffer();
    crew_->dirSync.post([this, dir = store_->dataFd_] { dirSynced_ = gSync.load()(dir) == 0; });
  }
  if (writeRc_ != RC_OK) return writeRc_;
  *pack = pack_;
  *offset = packLen_;
  packLen_ += len;
  // Small pieces (a data verb's body each) gather until they fill a step
  // and go to the file together: one write a step, where a write of its
  // own for each piece mostly ended inside a page.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  if (gathered_.size() + len > kGatherStep && flushGathered() != RC_OK) return writeRc_;
  if (len >= kDirectPiece) {
    // A large piece is written at once, after what was handed before it:
    // its failure is its own append's.
    if (drainWrites() != RC_OK) return writeRc_;
    if (pwriteFull(packFd_, bytes, len, written_) != 0) return failedWrite();
    startWriteBack(written_, len);
    written_ += len;
  } else if (len > 0) {
    gathered_.insert(gathered_.end(), bytes, bytes + len);
  }
  if (written_ - flushedTo_ >= kFlushStep && !flushing_.load(std::memory_order_acquire)) {
    // A head start for the commit's own fsync, one sync at a time: data
    // that comes meanwhile waits for the next. A failure fails the commit.
    flushedTo_ = written_;
    flushing_.store(true, std::memory_order_release);
    crew_->packSync.post([this, fd = packFd_] {
      if (gSync.load()(fd) != 0) flushFailed_.store(true, std::memory_order_release);
      flushing_.store(false, std::memory_order_release);
    });
  }
  return RC_OK;
}

int SrvTxn::failedWrite() {
  int expected = RC_OK;
  writeRc_.compare_exchange_strong(expected, errno == ENOSPC ? RC_DISK_FULL : RC_UNKNOWN_ERROR);
  return writeRc_;
}

int SrvTxn::flushGathered() {
  if (writeRc_ != RC_OK || gathered_.empty()) return writeRc_;
  const size_t len = gathered_.size();
  {
    // The connection waits while the writer is far behind: the memory a
    // transaction holds stays bounded however fast its verbs come.
    std::unique_lock<std::mutex> lk(writeLock_);
    writtenCv_.wait(lk, [this] { return queued_ < kWriteAhead || writeRc_ != RC_OK; });
    if (writeRc_ != RC_OK) return writeRc_;
    queued_ += len;
  }
  crew_->writer.post([this, offset = written_, bytes = std::move(gathered_)]() mutable {
    writePiece(offset, bytes);
  });
  written_ += len;
  gathered_ = crew_->buffer();
  return RC_OK;
}

void SrvTxn::writePiece(unsigned long long offset, std::vector<unsigned char>& bytes) {
  // After a failure nothing more is written: the transaction fails.
  if (writeRc_ == RC_OK && !discard_.load(std::memory_order_acquire)) {
    if (pwriteFull(packFd_, bytes.data(), bytes.size(), offset) != 0)
      failedWrite();
    else
      startWriteBack(offset, bytes.size());
  }
  {
    std::lock_guard<std::mutex> g(writeLock_);
    queued_ -= bytes.size();
  }
  writtenCv_.notify_all();
  crew_->keep(std::move(bytes), kSpareBuffers);
}

int SrvTxn::drainWrites() {
  if (crew_) crew_->writer.drain();
  return writeRc_;
}

int SrvTxn::stopWriter(bool discard) {
  if (discard) discard_.store(true, std::memory_order_release);
  return drainWrites();
}

void SrvTxn::releaseCrew() {
  if (!crew_) return;
  stopWriter(true);
  backgroundSynced();
  crew_->keep(std::move(gathered_), kSpareBuffers);
  gathered_ = {};
  store_->giveCrew(std::move(crew_));
}

void SrvTxn::startWriteBack(unsigned long long offset, size_t len) {
  // The disk starts on what was just written without anyone waiting, so
  // that the syncs find less of it left to write. Only a hint: it neither
  // waits nor takes a write-back error from the syncs, which still make the
  // pack durable and report every failure.
  sync_file_range(packFd_, static_cast<off_t>(offset), static_cast<off_t>(len),
                  SYNC_FILE_RANGE_WRITE);
}

void SrvTxn::joinFlush() {
  if (crew_) crew_->packSync.drain();
}

bool SrvTxn::backgroundSynced() {
  joinFlush();
  if (crew_) crew_->dirSync.drain();
  return !flushFailed_.load(std::memory_order_acquire) && (packFd_ < 0 || dirSynced_);
}

int SrvTxn::putObject(const std::string& name, const void* data, size_t len) {
  std::string pack;
  unsigned long long offset = 0;
  int rc = appendData(data, len, &pack, &offset);
  if (rc != RC_OK) return rc;
  rows_.push_back({0, name, static_cast<long long>(len), pack});
  return RC_OK;
}

void SrvTxn::atCommit(std::function<int(sqlite3*)> step) {
  if (!done_) steps_.push_back(std::move(step));
}

void SrvTxn::noteSession(unsigned connection, const char* event) {
  if (!done_) rows_.push_back({1, event, static_cast<long long>(connection), ""});
}

void SrvTxn::noteEvent(unsigned connection, unsigned eventNum, unsigned severity,
                       const std::string& text) {
  if (!done_)
    rows_.push_back({2, text, static_cast<long long>(connection), "", eventNum, severity});
}

int SrvTxn::commit() {
  if (done_) return RC_INVALID_PARM;
  int rc = store_->commit(*this);
  if (rc != RC_OK) {
    rollback();
    return rc;
  }
  releaseCrew();
  if (packFd_ >= 0) psClose(packFd_);
  packFd_ = -1;
  rows_.clear();
  steps_.clear();
  done_ = true;
  return RC_OK;
}

void SrvTxn::rollback() {
  // The crew's jobs end before the pack they write and sync closes.
  releaseCrew();
  gathered_.clear();
  if (done_) return;
  if (packFd_ >= 0) {
    psClose(packFd_);
    psUnlinkAt(store_->dataFd_, pack_.c_str(), 0);
  }
  packFd_ = -1;
  rows_.clear();
  steps_.clear();
  done_ = true;
}
