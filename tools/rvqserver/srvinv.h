// The stand-in server's inventory: file spaces, backup objects and their
// versions, archive copies and groups, kept in the store's SQLite database,
// with object data in pack files under DIR/data. Used by the verb handlers of
// every connection; each call takes the store's lock for its SQL only.
//
// The version rules and the name rule (srvMatchName) are the ones rvqserver's
// usage text states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/ut/nfdate.h"

class SrvStore;
class SrvTxn;
struct sqlite3_stmt;

constexpr unsigned char SRV_MATCH_ANY = 0x18;  // any run inside one name part
constexpr unsigned char SRV_MATCH_ONE = 0x19;  // one character

// Whether name matches pattern under the name rule; highLevel says which of
// the two names it is.
bool srvMatchName(const std::string& pattern, const std::string& name, bool highLevel);
// Whether an object's pair of names matches a query's pair. A low-level
// pattern holding "/" reaches below the high-level one: 0x18 "/" PAT names
// every object in the subdirectories of hlPattern, at any depth, whose name
// matches PAT (a subdirectory query); other leading parts are matched as
// further path parts.
bool srvMatchNames(const std::string& hlPattern, const std::string& llPattern,
                   const std::string& hl, const std::string& ll);

// The owner rule of every road that hands out stored objects: whether an
// object of owner is one a request asking for asked may have. A client asks
// for its user's own name, or (root's) for every owner with an empty name or
// the match-all; asked is matched as a low-level name.
bool srvOwnerAdmits(const std::string& asked, const std::string& owner);

// Object states as the query verbs carry them.
constexpr unsigned char SRV_STATE_ACTIVE = 1;
constexpr unsigned char SRV_STATE_INACTIVE = 2;
constexpr unsigned char SRV_STATE_ANY = 0xFF;

struct SrvFileSpace {
  unsigned fsID = 0;  // never 0 once stored; unique per node
  std::string node;
  std::string name;
  std::string fsType;
  std::string fsInfo;  // bytes as the client sent them
  unsigned char dirDelimiter = '/';
  unsigned codePage = 0;
  uint64_t occupancy = 0;
  uint64_t capacity = 0;
  nfDate backStart{};     // the last backup's start, zero when none
  nfDate backComplete{};  // the last backup's completion, zero when none
};

// Where an object's bytes lie: a pack file under DIR/data and a range in it.
struct SrvDataRef {
  std::string pack;  // empty: the object has no data
  uint64_t offset = 0;
  uint64_t length = 0;
};

// The five restore-order words of the query answers say where the data
// lies, so that a client sorting by them reads the packs in order: a pack
// file "SECONDS-PID-TXN.pack" gives words 1-3 (each to its low 32 bits), the
// offset words 4 (high) and 5 (low). An object without data gets zeros.
void srvRestoreOrder(const SrvDataRef& data, unsigned words[5]);

// One backup version (or, in an archive listing, one archive copy).
struct SrvVersion {
  uint64_t objId = 0;  // the version's id, unique in the server
  std::string node;
  unsigned fsID = 0;
  std::string hl;
  std::string ll;
  unsigned char objType = 0;
  unsigned char state = SRV_STATE_ACTIVE;
  std::string mgmtClass;
  std::string owner;
  std::string objInfo;  // bytes as the client sent them
  std::string attrib;   // the attribute block, when one came with the data; for image
                        // data, the stream header their insert carried
  nfDate insDate{};
  nfDate deactDate{};        // zero while active
  uint64_t groupLeader = 0;  // 0: not a group member
  std::string description;   // archive copies only
  nfDate expDate{};          // archive copies only
  SrvDataRef data;
  // The clientEncrKey field of the version's insert as it came (enciphered
  // under the node's password on an authenticated session); the no-query
  // restore hands it back in the object's header. Empty: none came.
  std::string encrKey;
};

// What a retrieve stream sends of a version: its type, the stream header
// its insert carried (attrib, empty for most) and its stored bytes.
struct SrvStreamRef {
  bool found = false;
  unsigned char objType = 0;
  std::string attrib;
  SrvDataRef data;
};

// What a version lookup asks for; empty patterns match everything.
struct SrvVersionQuery {
  std::string node;
  unsigned fsID = 0;          // 0: every file space of the node
  std::string hl;             // pattern under srvMatchName
  std::string ll;             // pattern under srvMatchName
  unsigned char objType = 0;  // 0: any type
  std::string owner;          // the owner asked for (srvOwnerAdmits); empty: any owner
  unsigned char state = SRV_STATE_ANY;
  bool pit = false;  // true: versions active at pitDate, whatever state says
  nfDate pitDate{};
  uint64_t objId = 0;  // non-zero: that version only
};

// The query's object type from a query verb's: a client asks for every
// object type with 0xFF (files and directories), 254 (the wildcard type) or
// 253 (images of either kind, full or differential: the NAS images, whose
// names tell them apart); the inventory says 0 for all three.
inline unsigned char srvQueryObjType(unsigned char wire) {
  return wire == 0xFF || wire == 254 || wire == 253 ? 0 : wire;
}

class SrvInventory {
 public:
  // The inventory over store, whose open made its tables and removed the
  // pack files no committed version names. 0 or a return code, with the
  // reason in *why.
  static int open(SrvStore* store, std::unique_ptr<SrvInventory>* out, std::string* why);
  SrvInventory(const SrvInventory&) = delete;
  SrvInventory& operator=(const SrvInventory&) = delete;
  ~SrvInventory();

  // File spaces. add gives the new fsID in *fsID (RC_INVALID_PARM for an
  // empty name; an existing name keeps its fsID and gets the new fields).
  int addFileSpace(const SrvFileSpace& fs, unsigned* fsID);
  int updateFileSpace(const SrvFileSpace& fs);  // by node and fsID
  // Deletes the file space and every version and archive copy in it.
  int deleteFileSpace(const std::string& node, unsigned fsID);
  // The node's file spaces whose names match pattern (empty: all).
  int listFileSpaces(const std::string& node, const std::string& pattern,
                     std::vector<SrvFileSpace>* out);
  int fileSpaceById(const std::string& node, unsigned fsID, SrvFileSpace* out);

  // A store transaction for inserts and their data.
  std::unique_ptr<SrvTxn> begin();

  // Backup versions matching q, ordered by hl, ll, then newest first. The
  // versions *out holds are overwritten in place, so that a caller asking
  // query after query with one vector reuses their buffers.
  int findVersions(const SrvVersionQuery& q, std::vector<SrvVersion>* out);
  // The same versions handed to each in that order, one at a time through
  // one version whose buffers every row reuses: nothing is kept per row.
  // each runs under the inventory's lock and must not call the inventory; a
  // non-zero return stops the walk and is returned.
  int eachVersion(const SrvVersionQuery& q, const std::function<int(const SrvVersion&)>& each);
  int versionById(uint64_t objId, SrvVersion* out);
  // What a retrieve stream needs of each of n versions, looked up together:
  // out[i] for ids[i], found false for an id the inventory does not hold.
  int streamRefs(const uint64_t* ids, size_t n, std::vector<SrvStreamRef>* out);
  // A new version id, for a version whose id must be known before its row
  // is added (ids of transactions that never commit are not reused in a run).
  uint64_t newObjId();
  // Inserts a version inside txn (v.objId 0: a new id); it becomes visible,
  // with the object's older active version inactivated when v is active,
  // only when txn commits. *objId gets the version's id.
  int addVersion(SrvTxn& txn, SrvVersion v, uint64_t* objId);
  // Appends a piece of a version's data to txn's pack file and extends *ref
  // (empty at the first piece) over it.
  int appendData(SrvTxn& txn, const void* data, size_t len, SrvDataRef* ref);

  // State changes, each its own commit.
  int inactivate(uint64_t objId, const nfDate& when);
  int rebind(uint64_t objId, const std::string& mgmtClass);
  int rename(uint64_t objId, const std::string& hl, const std::string& ll);
  int deleteVersion(uint64_t objId);
  // Every version of the object objId belongs to.
  int deleteObject(uint64_t objId);

  // Archive copies.
  int addArchive(SrvTxn& txn, SrvVersion v, uint64_t* objId);
  int findArchives(const SrvVersionQuery& q, const std::string& descPattern,
                   std::vector<SrvVersion>* out);
  int updateArchive(uint64_t objId, const std::string* description, const nfDate* expDate);
  int deleteArchive(uint64_t objId);

  // Groups: members under their leader's id.
  int addGroupMembers(uint64_t leader, const std::vector<uint64_t>& members);
  int groupMembers(uint64_t leader, std::vector<uint64_t>* out);
  // The backup versions that hang under leader, by their own leader mark or
  // by an assignment, in name order; and whether anything hangs under objId.
  int groupVersions(uint64_t leader, std::vector<SrvVersion>* out);
  int leadsGroup(uint64_t objId, bool* leads);
  // The leaders objId hangs under, by its own leader mark or by an
  // assignment, in id order.
  int groupsOf(uint64_t objId, std::vector<uint64_t>* out);

  // Reads len bytes at offset within ref's range into buf; *got gets what
  // was read (less only at the range's end).
  int readData(const SrvDataRef& ref, uint64_t offset, void* buf, size_t len, size_t* got);

  // Object updates: a version's owner and objInfo (null: kept), and members
  // leaving their group.
  int updateVersion(uint64_t objId, const std::string* owner, const std::string* objInfo);
  int removeGroupMembers(uint64_t leader, const std::vector<uint64_t>& members);

  // The store, for the units that keep tables of their own beside it.
  SrvStore* store() const { return store_; }

 private:
  explicit SrvInventory(SrvStore* store) : store_(store) {}
  // Notes the row of v (kind) for txn's commit, which inserts it.
  int addRow(SrvTxn& txn, int kind, SrvVersion&& v, uint64_t* objId);
  int insertRow(int kind, const SrvVersion& v);
  void closeData();
  int openData(const SrvDataRef& ref);
  SrvStore* store_;
  // The pack file of the last object read, kept open while objects are read
  // from it: dataFd_ holds dataPack_.
  int dataFd_ = -1;
  std::string dataPack_;
  // The store's statements of a version's insert, once looked up; used
  // under the store's lock, in a commit, with the ids of the versions one
  // insert retires.
  sqlite3_stmt* findActiveStmt_ = nullptr;
  sqlite3_stmt* retireStmt_ = nullptr;
  sqlite3_stmt* insertStmt_ = nullptr;
  std::vector<long long> retired_;
  // The directory of the last row a batch inserted (node, file space, hl):
  // whether it held no row as the batch came to it, and the names the batch
  // has inserted in it since, each a row's own bytes.
  sqlite3_stmt* dirStmt_ = nullptr;
  bool dirKnown_ = false;
  bool dirEmpty_ = false;
  std::string dirNode_;
  unsigned dirFsID_ = 0;
  std::string dirHl_;
  std::unordered_set<std::string_view> dirNames_;
  // Whether v's name may have an active version: false when its directory
  // held no row before the batch and the batch inserted no version of it.
  bool mayHoldActive(const SrvVersion& v);
  void insertedRow(const SrvVersion& v);
  // The rows noted one after the other in a transaction go in by one commit
  // step, rather than by a step each: batch_ takes the next while it is the
  // last step of the transaction batchTxn_ (batchSteps_ steps).
  struct RowBatch;
  RowBatch* batch_ = nullptr;
  unsigned long long batchTxn_ = 0;
  size_t batchSteps_ = 0;
};
