// The stand-in server's storage: the inventory (an SQLite database, DIR/
// inventory.db, mode 0600) and object data in files under DIR/data (DIR and
// data 0700). A server transaction collects data files and inventory rows and
// becomes one SQLite commit, made only after every data file and the data
// directory are synced; one not committed is rolled back (its files removed)
// when it ends. Used by every connection thread; commits take the store's lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
class SrvTxn;

class SrvStore {
 public:
  // Makes DIR (0700) when missing; refuses a link or a non-directory; sets
  // DIR and DIR/data to 0700 and opens or creates the inventory (0600) with
  // its tables. 0 or a return code, with the reason in *why.
  static int open(const std::string& dir, std::unique_ptr<SrvStore>* out, std::string* why);
  ~SrvStore();
  SrvStore(const SrvStore&) = delete;
  SrvStore& operator=(const SrvStore&) = delete;

  std::unique_ptr<SrvTxn> begin();
  // Rows of a table, for tests and checks; -1 when the count fails.
  long long countRows(const char* table);
  // Runs fn on the inventory's handle under the store's lock, for the units
  // that keep tables of their own; fn's result.
  int withInventory(const std::function<int(sqlite3*)>& fn);

 private:
  friend class SrvTxn;
  friend class SrvNodeTable;
  SrvStore() = default;
  int commit(SrvTxn& txn);

  std::mutex lock_;  // one SQLite transaction at a time on the one handle
  sqlite3* db_ = nullptr;
  int dataFd_ = -1;  // DIR/data, the parent of every data file
  unsigned long long nextTxn_ = 0;
  std::string stamp_;  // this run's prefix of data-file names
};

class SrvTxn {
 public:
  ~SrvTxn();
  SrvTxn(const SrvTxn&) = delete;
  SrvTxn& operator=(const SrvTxn&) = delete;

  // Writes an object's data into a new file and notes its inventory row.
  int putObject(const std::string& name, const void* data, size_t len);
  // Notes a row of the sessions table: the connection and what happened.
  void noteSession(unsigned connection, const char* event);
  // Notes a row of the events table: an event the client logged to the server.
  void noteEvent(unsigned connection, unsigned eventNum, unsigned severity,
                 const std::string& text);
  // Syncs the data files and the data directory, then commits every noted
  // row in one SQLite transaction. On failure the transaction is rolled back.
  int commit();
  // Removes the data files and forgets the rows. Nothing once committed.
  void rollback();
  bool open() const { return !done_; }

 private:
  friend class SrvStore;
  explicit SrvTxn(SrvStore* store, unsigned long long id) : store_(store), id_(id) {}

  struct DataFile {
    std::string file;  // name under DIR/data
    int fd;            // open until the commit synced it
  };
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
  std::vector<DataFile> files_;
  std::vector<Row> rows_;
  bool done_ = false;
};
