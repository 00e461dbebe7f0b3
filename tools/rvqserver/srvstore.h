// The stand-in server's storage: the inventory (an SQLite database, DIR/
// inventory.db, mode 0600) and object data in pack files under DIR/data (DIR
// and data 0700). A server transaction appends all its data to one pack file
// and becomes one SQLite commit, made only after the pack file and the data
// directory are synced (the directory as soon as the pack file is made and
// the pack also in steps while it grows, both in the background); one not
// committed is rolled back (its pack file removed) when it ends, and
// start-up removes a pack file no committed row names (a run that died
// before its commit). The background work of a transaction is done by a
// crew of threads the store keeps and hands to one transaction at a time,
// which also makes the next transaction's pack file ahead, without a name;
// the log's checkpoints run on a thread of the store's own, off the commits'
// way. Used by every connection thread; commits take the store's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class SrvLane;
class SrvTxn;
struct SrvCrew;

// The call that makes a pack file or the data directory durable (psFsync
// unless a test puts in one that fails); null puts psFsync back.
void srvSetSyncCall(int (*sync)(int fd));

class SrvStore {
 public:
  // Makes DIR (0700) when missing; refuses a link or a non-directory; sets
  // DIR and DIR/data to 0700, opens or creates the inventory (0600) with
  // its tables and, when sweepPacks, removes uncommitted pack files. 0 or a
  // return code, with the reason in *why. A second process on the same DIR
  // (the storage agent beside its server) opens without sweeping: the packs
  // of the other process's open transactions are not stale. Writers of both
  // processes wait for each other's transactions (busy time-out).
  static int open(const std::string& dir, std::unique_ptr<SrvStore>* out, std::string* why,
                  bool sweepPacks = true);
  ~SrvStore();
  SrvStore(const SrvStore&) = delete;
  SrvStore& operator=(const SrvStore&) = delete;

  std::unique_ptr<SrvTxn> begin();
  // Rows of a table, for tests and checks; -1 when the count fails.
  long long countRows(const char* table);
  // Runs fn on the inventory's handle under the store's lock, for the units
  // that keep tables of their own; fn's result.
  int withInventory(const std::function<int(sqlite3*)>& fn);
  // A statement of the inventory prepared at its first use and kept until
  // the store closes, for those every commit runs once per row and the
  // queries every directory asks; the caller resets it after its steps.
  // Used under the store's lock (a commit step or withInventory's fn).
  // Null when it cannot be prepared.
  sqlite3_stmt* keptStatement(const std::string& sql);
  // A version id no committed version has, unique in this run.
  unsigned long long newObjId();
  // Reads len bytes at offset of the pack file named pack into buf; *got
  // gets what was read. RC_NOT_FOUND for a name that is not a pack file.
  int readPack(const std::string& pack, unsigned long long offset, void* buf, size_t len,
               size_t* got);
  // The pack file named pack opened for reading, for a reader that keeps it
  // across reads (closed with psClose): the descriptor, or -1 for a name that
  // is not a pack file or cannot be opened.
  int openPack(const std::string& pack);
  // Reads len bytes at offset of an open pack file into buf; *got gets what
  // was read.
  static int readPackAt(int fd, unsigned long long offset, void* buf, size_t len, size_t* got);

 private:
  friend class SrvTxn;
  friend class SrvNodeTable;
  SrvStore();
  int commit(SrvTxn& txn);
  // Runs the statement sql of the commits, kept in *st once prepared:
  // SQLITE_OK or SQLite's code. Under the store's lock.
  int runKept(sqlite3_stmt*& st, const char* sql);
  int removeUncommittedPacks(const std::string& dataDir, std::string* why);
  // Moves the log's checkpoints to a handle and a thread of their own.
  void startCheckpoints(const std::string& path);
  static int walCommitted(void* store, sqlite3* db, const char* name, int pages);
  // An idle crew, or a new one; a transaction gives it back once every job
  // it handed the crew has run.
  std::unique_ptr<SrvCrew> takeCrew();
  void giveCrew(std::unique_ptr<SrvCrew> crew);

  std::mutex lock_;  // one SQLite transaction at a time on the one handle
  sqlite3* db_ = nullptr;
  int dataFd_ = -1;  // DIR/data, the parent of every data file
  unsigned long long nextTxn_ = 0;
  std::atomic<unsigned long long> nextObjId_{1};  // above every committed version's id
  std::string stamp_;                             // this run's prefix of data-file names
  std::map<std::string, sqlite3_stmt*> kept_;     // by their text
  // Those that open and end a commit's SQLite transaction, once prepared.
  sqlite3_stmt* beginStmt_ = nullptr;
  sqlite3_stmt* commitStmt_ = nullptr;
  sqlite3_stmt* rollbackStmt_ = nullptr;
  // Whether the crews make the next pack files without a name ahead.
  bool unnamedPacks_ = false;
  std::mutex crewLock_;
  std::vector<std::unique_ptr<SrvCrew>> idleCrews_;
  // The checkpoints of the log: a handle of their own on ckptLane_, one
  // asked for at a time (ckptAsked_) once a commit leaves the log longer
  // than SQLite's own checkpoints would let it grow.
  sqlite3* ckptDb_ = nullptr;
  std::unique_ptr<SrvLane> ckptLane_;
  std::atomic<bool> ckptAsked_{false};
};

class SrvTxn {
 public:
  ~SrvTxn();
  SrvTxn(const SrvTxn&) = delete;
  SrvTxn& operator=(const SrvTxn&) = delete;

  // Appends an object's data to the transaction's pack file and notes its
  // row in the objects table.
  int putObject(const std::string& name, const void* data, size_t len);
  // Appends len bytes to the transaction's pack file (made at the first
  // call): 0 with the pack's name and the bytes' offset in it, or a code.
  // Small pieces may reach the file only with later ones or at the commit:
  // a write that fails fails that append, every later one and the commit.
  int appendData(const void* data, size_t len, std::string* pack, unsigned long long* offset);
  // A step that runs inside the commit's SQLite transaction, after the noted
  // rows, in the order added; a non-zero result rolls the commit back.
  void atCommit(std::function<int(sqlite3*)> step);
  // The steps added so far, and the transaction's number, unique in the
  // store: a caller that adds to its last step tells it is still the last.
  size_t steps() const { return steps_.size(); }
  unsigned long long id() const { return id_; }
  // Notes a row of the sessions table: the connection and what happened.
  void noteSession(unsigned connection, const char* event);
  // Notes a row of the events table: an event the client logged to the server.
  void noteEvent(unsigned connection, unsigned eventNum, unsigned severity,
                 const std::string& text);
  // Syncs the pack file and the data directory, then commits every noted
  // row and step in one SQLite transaction. On failure the transaction is
  // rolled back.
  int commit();
  // Removes the pack file and forgets the rows. Nothing once committed.
  void rollback();
  bool open() const { return !done_; }

 private:
  friend class SrvStore;
  SrvTxn(SrvStore* store, unsigned long long id);
  // Waits for the background syncs of the pack handed to the crew so far.
  void joinFlush();
  // Waits for every background sync: true when each of them succeeded.
  bool backgroundSynced();
  // Has the disk start writing pack_[offset, offset + len), just written.
  void startWriteBack(unsigned long long offset, size_t len);
  // Hands the gathered pieces to the crew's writer: 0 or writeRc_.
  int flushGathered();
  // Notes the failure of a pack write (errno) in writeRc_ and returns it.
  int failedWrite();
  // The writer's job: one handed piece at its offset.
  void writePiece(unsigned long long offset, std::vector<unsigned char>& bytes);
  // Waits until the writer has written every piece handed to it: writeRc_.
  int drainWrites();
  // Waits for the writer once it has written, or with discard dropped, what
  // it was handed: writeRc_.
  int stopWriter(bool discard);
  // Gives the crew back to the store, every job it was handed done.
  void releaseCrew();

  struct Row {
    int kind;  // 0 object (name, size, file), 1 session (connection, event),
               // 2 event (text, connection, -, number, severity)
    std::string a;
    long long n;
    std::string b;
    long long num = 0;
    long long severity = 0;
  };
  SrvStore* store_;
  unsigned long long id_;
  std::string pack_;                // name under DIR/data; empty until data arrives
  int packFd_ = -1;                 // open until the commit synced it
  unsigned long long packLen_ = 0;  // pack_[0, packLen_) holds the data so far
  // pack_[0, written_) was handed to the writer, the rest of pack_[0,
  // packLen_) is in gathered_; writeRc_ is the first write's failure, which
  // every later append and the commit answer.
  unsigned long long written_ = 0;
  std::vector<unsigned char> gathered_;
  std::atomic<int> writeRc_{0};
  // The background work, from the moment the pack file is made until the
  // transaction ends: the gathered pieces go to the file on the crew's
  // writer, so that the connection takes the next verbs meanwhile (queued_
  // bytes handed and not yet written; discard_ drops those at a rollback),
  // the pack is synced in steps on its syncer and the data directory on
  // its own.
  std::unique_ptr<SrvCrew> crew_;
  std::mutex writeLock_;
  std::condition_variable writtenCv_;
  size_t queued_ = 0;
  std::atomic<bool> discard_{false};
  // pack_[0, flushedTo_) was handed to a background sync, one at a time
  // (flushing_); the pack file stays open until the syncs are waited for
  // (commit, rollback).
  unsigned long long flushedTo_ = 0;
  std::atomic<bool> flushing_{false};
  // A failed background sync fails the commit: the commit's own fsync on
  // the same descriptor would not report that error again.
  std::atomic<bool> flushFailed_{false};
  // The data directory is synced in the background from the moment the
  // pack file is made, so that the commit finds the new name durable.
  bool dirSynced_ = false;
  std::vector<Row> rows_;
  std::vector<std::function<int(sqlite3*)>> steps_;
  bool done_ = false;
};
