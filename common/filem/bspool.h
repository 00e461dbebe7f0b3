// The pool form of the server file-space table: a corrSTable_t whose data is
// a PrivDataPool, a set of tables, one per table-of-contents token and table
// type, with one current table that loads refresh in place. The operations act
// on the current table; loads and removals take the pool mutex (re-entrant)
// before the session lock.
#pragma once

#include <cstdint>

#include "common/unx/pkmutex.h"

struct LinkedList_t;
struct llNode_t;
struct Sess_o;
struct corrSTable_t;
struct fileSpaceInfo_t;
struct _CorrSInfo;
class DccStatusOutput;

// The pool-form table, its pool's table type 2 when the option
// LOCALBACKUPSET is on, else 0; null when the record or the pool cannot be
// made. The texts are copied.
corrSTable_t* new_CorrSTablePool(char* node, char* backupSetNames, uint32_t token,
                                 uint8_t backupSetDataType, char* volumeName, uint8_t location);
// Destroys the pool with all its tables and frees the record; null is ignored.
void delete_CorrSTablePool(corrSTable_t* t);
// Fills the slots with the pool operations; the entry getters, the integrity
// check and the index array are the plain table's. Emptying the table and
// setting the token are not offered (906).
void InitPoolFuntionPointers(corrSTable_t* t);

// Adds a file space to the current table as a load adds it: 992 when an
// entry with its id is there already (entries of a pool are only updated),
// 432 without a current table, 102 when memory is short.
int PoolAddCorrItem(corrSTable_t* t, const fileSpaceInfo_t* info);
// Overwrites every field of e, an entry of the current table, keeping its
// place in the list: 0, 432 without a current table, 102 when memory is short.
int PoolUpdateCorrItem(corrSTable_t* t, _CorrSInfo* e, const fileSpaceInfo_t* info);
// The table-of-contents load of the pool: the backup set named exactly
// backupSetNames, whether or not it reports a table of contents; its token
// in *tokenOut. 0 with *tokenOut untouched for empty names.
int PoolLoadToc(Sess_o* sess, const char* backupSetNames, const char* volumeName, uint8_t location,
                uint8_t dataType, uint32_t* tokenOut);

// One table of the pool.
struct corePrivCorr_t {
  uint8_t tableType;      // 0, 1 or 2 as for the plain table
  LinkedList_t* entries;  // the file-space entries, from entryPool
  int entryPool;          // the entries' memory pool; destroyed with the table
  uint32_t tocToken;      // table-of-contents set token, 0 for none
  uint32_t loaded;        // 1 once a load read the whole response stream
};

class PrivDataPool {
 public:
  // The pool with the settings stored and the table for (token, tableType)
  // current; null when anything cannot be made.
  static PrivDataPool* createInstance(const char* node, const char* backupSetNames, uint32_t token,
                                      uint8_t backupSetDataType, const char* volumeName,
                                      uint8_t location, uint8_t tableType);
  ~PrivDataPool();
  PrivDataPool(const PrivDataPool&) = delete;
  PrivDataPool& operator=(const PrivDataPool&) = delete;

  corePrivCorr_t* getCurrentCSTable() { return current_; }
  // The table for the token and type, made current (created when the pool
  // has none); null when the mutex or the creation fails (current then null).
  corePrivCorr_t* getCSTableForToken(uint32_t token, uint8_t tableType);
  // The first table of the pool with this token and type, or null.
  corePrivCorr_t* FindPrivData(uint32_t token, uint8_t tableType);
  // A new unloaded table, not yet in the pool; null when memory is short.
  corePrivCorr_t* CreatePrivData(uint32_t token, uint8_t tableType);
  // Removes the first table with the token and type of table, or the
  // node's table: 1 removed, 0 not (empty pool list or no such table).
  int RemoveCSTable(corePrivCorr_t* table);
  int RemoveCSTable(llNode_t* node);
  // 432 without a current table, 992 when it is loaded; else removes it and
  // makes current the first table left or a new one for token 0 and type 0:
  // 0, or 102 when no table could be provided.
  int removeCurrentCSTable();

  // Owned copies: 0, or 102 when the copy cannot be made (the old value stays).
  int setBackupSetVolumeName(const char* name);
  int setBackupSetNames(const char* names);
  int setFromNode(const char* node);
  // 0, 1 or 2; any other value becomes 0.
  void setTableType(uint8_t type) { tableType_ = type <= 2 ? type : 0; }
  void setLocation(uint8_t location) { location_ = location; }
  void setCaseSensitivity(int on) { caseSensitive_ = on; }
  void setBackupSetDataType(uint8_t type) { dataType_ = type; }
  void setStatusOutput(DccStatusOutput* out) { statusOutput_ = out; }

  int lock() { return pkAcquireMutexNested(mutex_); }
  int unlock() { return pkReleaseMutexNested(mutex_); }

  uint8_t tableType() const { return tableType_; }
  const char* volumeName() const { return volumeName_; }
  uint8_t location() const { return location_; }
  int caseSensitive() const { return caseSensitive_; }
  const char* backupSetNames() const { return backupSetNames_; }
  uint8_t backupSetDataType() const { return dataType_; }
  DccStatusOutput* statusOutput() const { return statusOutput_; }
  const char* fromNode() const { return node_; }
  LinkedList_t* tables() const { return tables_; }

 private:
  PrivDataPool() = default;
  void destroyTable(corePrivCorr_t* t);

  corePrivCorr_t* current_ = nullptr;
  LinkedList_t* tables_ = nullptr;  // corePrivCorr_t* in creation order
  MutexDesc* mutex_ = nullptr;
  uint8_t tableType_ = 0;
  char* volumeName_ = nullptr;
  uint8_t location_ = 0;
  int caseSensitive_ = 0;
  char* backupSetNames_ = nullptr;
  uint8_t dataType_ = 0;
  DccStatusOutput* statusOutput_ = nullptr;  // borrowed
  char* node_ = nullptr;
};
