// A prepared SQLite statement whose finalisation cannot be forgotten, for the
// stand-in server's units that keep tables of their own in the inventory.
// Used under the store's lock (SrvStore::withInventory).
#pragma once

#include <sqlite3.h>

#include <string>

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) == SQLITE_OK;
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return ok_; }
  void text(int i, const std::string& s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void blob(int i, const std::string& s) {
    sqlite3_bind_blob(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
  void number(int i, long long v) { sqlite3_bind_int64(st_, i, v); }
  int step() { return sqlite3_step(st_); }
  long long number(int col) { return sqlite3_column_int64(st_, col); }
  std::string bytes(int col) {
    const void* p = sqlite3_column_blob(st_, col);
    return std::string(static_cast<const char*>(p), p ? sqlite3_column_bytes(st_, col) : 0);
  }

 private:
  sqlite3_stmt* st_ = nullptr;
  bool ok_ = false;
};
