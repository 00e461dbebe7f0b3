// bTree: a B-tree of text keys with fixed-size data records kept in one
// file, only a small working set of nodes in memory. Used by the cache
// database object (cacheobj.h), which serialises the calls; the tree itself
// takes no lock and serves one thread at a time.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/unx/rcodes.h"

// The file, all integers little-endian:
//
//   Control record, offset 0, BT_CTRL_SIZE bytes:
//   | Offset | Size | Field                                               |
//   |      0 |    2 | magic BT_MAGIC                                      |
//   |      2 |    1 | version BT_VERSION_A                                |
//   |      3 |    1 | version BT_VERSION_B                                |
//   |      4 |    4 | rootOffset: subscript of the root node              |
//   |      8 |    4 | indexArraySize: index entries allocated             |
//   |     12 |    4 | currentIXCount: next subscript; 1..count-1 in use   |
//   |     16 |    4 | lastIndex: subscript of the node in the last slot   |
//   |     20 |    8 | lastNDRec: file offset of the last slot             |
//   |     28 |    2 | reserved, 0                                         |
//   |     30 |    2 | data size of every entry                            |
//   |     32 | 2048 | user area of the layer above; zero when created     |
//
//   Node slots follow end to end from BT_CTRL_SIZE. A slot begins with its
//   node's image (or, when free, a 16-byte header); the header's slot length
//   says where the next slot starts.
//
//   Node image: 64-byte header, then `count` datums in ascending key order:
//   | Offset | Size | Field                                               |
//   |      0 |    4 | nodeSize: 64 + the datum lengths                    |
//   |      4 |    4 | slotLength: length of the slot                      |
//   |      8 |    4 | slot state: BT_SLOT_USED or BT_SLOT_FREE            |
//   |     12 |    4 | diskLoc: the node's own subscript                   |
//   |     16 |    2 | count: keys in the node, 0..BT_MAX_KEYS             |
//   |     18 |    2 | reserved, 0                                         |
//   |     20 |   44 | branches 0..10 (subscripts; a leaf has all 0)       |
//
//   Datum:
//   | Offset | Size      | Content                                        |
//   |      0 |         2 | datum length: (keyLen + dataSize + 9) & ~1     |
//   |      2 |         2 | key end: keyLen + 4                            |
//   |      4 | keyLen+1  | key and NUL                                    |
//   | kL + 5 |         1 | pad 0                                          |
//   | kL + 6 | data size | data record                                    |
//   |    ... |    2 or 3 | pad 0 up to the datum length                   |
//
// Subscript 0 names no node. Every node but the root holds 5 to 10 keys.
constexpr uint16_t BT_MAGIC = 0xABCD;
constexpr uint8_t BT_VERSION_A = 2;
constexpr uint8_t BT_VERSION_B = 1;
constexpr unsigned BT_CTRL_SIZE = 2080;
constexpr unsigned BT_OFF_MAGIC = 0;
constexpr unsigned BT_OFF_VERSION_A = 2;
constexpr unsigned BT_OFF_VERSION_B = 3;
constexpr unsigned BT_OFF_ROOT = 4;
constexpr unsigned BT_OFF_INDEX_SIZE = 8;
constexpr unsigned BT_OFF_IX_COUNT = 12;
constexpr unsigned BT_OFF_LAST_INDEX = 16;
constexpr unsigned BT_OFF_LAST_REC = 20;
constexpr unsigned BT_OFF_DATA_SIZE = 30;
constexpr unsigned BT_OFF_USER = 32;
constexpr unsigned BT_USER_SIZE = 2048;

constexpr unsigned BT_NODE_HDR = 64;  // diskNodeBaseSize
constexpr unsigned BT_SLOT_HDR = 16;  // size, slot length, state, subscript
constexpr unsigned BT_NOFF_SIZE = 0;
constexpr unsigned BT_NOFF_SLOT_LEN = 4;
constexpr unsigned BT_NOFF_STATE = 8;
constexpr unsigned BT_NOFF_DISKLOC = 12;
constexpr unsigned BT_NOFF_COUNT = 16;
constexpr unsigned BT_NOFF_BRANCHES = 20;
constexpr uint32_t BT_SLOT_USED = 0;
constexpr uint32_t BT_SLOT_FREE = 1;
constexpr unsigned BT_MAX_KEYS = 10;
constexpr unsigned BT_MIN_KEYS = 5;
constexpr unsigned BT_INDEX_GROWTH = 500;

// dbErrno values the tree sets itself (besides the errno of a failed call).
constexpr int BT_ERR_NOMEM = 12;    // out of memory
constexpr int BT_ERR_SHORT = 13;    // a read or write came up short, errno 0
constexpr int BT_ERR_INVALID = 22;  // empty key, bad subscript, unexpected state
constexpr int BT_ERR_RESET = 224;   // the file was found corrupt and emptied

// Return codes of the tree besides 0 and -1.
constexpr int BT_RC_NO_MEMORY = RC_NO_MEMORY;
constexpr int BT_RC_NULL_BRANCH = RC_INVALID_PARM;
constexpr int BT_RC_READ_FAILED = RC_SYSTEM_RESOURCE;
constexpr int BT_RC_WRITE_FAILED = RC_WRITE_ERROR;
constexpr int BT_RC_OPEN_FAILED = RC_DB_OPEN_FAILED;

// The control record as a byte image (little-endian fields, table above).
struct ctrlRec {
  unsigned char bytes[BT_CTRL_SIZE];
};

// Reads the control record of the named file into out: true when all
// BT_CTRL_SIZE bytes were read.
bool dbReadCtrlRec(const char* name, ctrlRec* out);

class bTree {
 public:
  // An unopened tree. keySize is the layer above's limit; the tree does not use it.
  bTree(uint16_t dataSize, uint16_t keySize);
  virtual ~bTree();
  bTree(const bTree&) = delete;
  bTree& operator=(const bTree&) = delete;

  // Called for each entry a walk visits, with pointers into the node; a
  // non-zero result ends the walk and is its result. This form prints the key.
  virtual int walkCallback(void* key, void* data);

  // Opens (create 0) or creates (create non-zero) the file, never through a
  // symbolic link; a created file is 0600. 0 on success, also when a corrupt
  // or foreign file was emptied (dbErrno then BT_ERR_RESET); BT_RC_OPEN_FAILED.
  int openBtDb(const char* name, int create);
  // Writes what is changed and closes: 0, or the first failure's code.
  int closeBtDb();

  // The tree's result buffer holding a copy of key's data record (valid
  // until the next search), or null when absent, empty or failed.
  void* Search(const char* key);
  // 0 inserted or replaced; -1 failure (dbErrno tells).
  int Insert(const char* key, const void* data);
  // 0 deleted, 1 not found, -1 failure.
  int Delete(const char* key);
  // In-order walks calling walkCallback; WalkSubtree starts at the first key
  // not below startKey. 0, the callback's non-zero result, or a failure code.
  int WalkTree();
  int WalkSubtree(const char* startKey);

  // Writes the control record image: 0, or -1 with dbErrno set.
  int WriteCtrlRec();
  // Empties the file to its control record (user area kept) and the tree.
  bool makeEmpty();
  // Writes every changed node and drops the nodes from memory.
  int FlushMemNodes();
  // Size of the named file; 0 when none is named.
  uint64_t dbSize();
  // Stores a non-zero code in dbErrno.
  void SetDbErrno(int code) {
    if (code) dbErrno = code;
  }
  int GetDbErrno() const { return dbErrno; }
  bool isOpen() const { return fd_ >= 0; }

 protected:
  // The control record image; the layer above owns its user area.
  unsigned char* ctrlImage() { return ctrl_.bytes; }
  int dbErrno = 0;

 private:
  struct Node;
  struct Entry;
  struct Datum;
  class Walker;

  Node* fetchPage(uint32_t sub);
  bool decodeNode(uint32_t sub, const unsigned char* img, uint32_t len, Node* out);
  std::vector<unsigned char> encodeNode(uint32_t sub, const Node& n) const;
  void markCorrupt(const char* why, uint32_t sub);
  void exitCleanup();
  void purgeCache();
  int realWrite(uint32_t sub);
  int writeAt(const void* buf, size_t len, uint64_t off);
  int writeFreeHeader(uint32_t sub);
  uint32_t addIndexEntry();
  uint32_t newNode(Node** out);
  void deleteNode(uint32_t sub);
  void dropNode(uint32_t sub);
  int makeFreshRoot();
  void resetState();
  int scanSlots(uint64_t fileSize);
  int openExisting(bool* reset);
  int createFile();
  void closeFd();

  bool enterPath(uint32_t sub);
  int pushDown(uint32_t sub, Datum& x, uint32_t& xr, bool& up, unsigned depth);
  bool recDelete(const char* key, uint32_t sub, unsigned depth);
  bool restore(Node* n, unsigned i);
  int walkNode(uint32_t sub, unsigned depth);
  int walkEntry(Node* n, unsigned i);

  void setCtrl32(unsigned off, uint32_t v);
  uint32_t ctrl32(unsigned off) const;

  uint16_t dataSize_;
  uint16_t keySize_;
  ctrlRec ctrl_;
  int fd_ = -1;
  std::string name_;
  std::vector<Entry> index_;  // index_[0, indexArraySize)
  uint32_t ixCount_ = 0;      // currentIXCount
  uint32_t root_ = 0;         // subscript of the root, resident while open
  uint32_t lastIndex_ = 0;
  uint64_t lastNDRec_ = 0;
  uint64_t newNDLast_ = 0;       // just behind the last slot
  std::list<uint32_t> actList_;  // nodes in memory, newest first
  std::list<uint32_t> avlList_;  // free slots, most recently freed first
  std::vector<uint32_t> held_;   // nodes the running operation holds
  std::vector<uint32_t> path_;   // nodes of the running descent, root first
  std::vector<uint32_t> spare_;  // subscripts below ixCount_ without node or slot
  std::vector<unsigned char> result_;
  bool walking_ = false;
  bool subtree_ = false;
  bool subtreeStarted_ = false;
  std::string startKey_;
  bool corrupt_ = false;  // a node or slot failed its checks; reset at the end
};
