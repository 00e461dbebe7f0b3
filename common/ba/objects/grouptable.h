// The in-memory tables of the backup groups one backup operation opens (the
// group table and the prior table of a backupSpec), the request records a
// front end keeps of the groups it must close, and the attribute snapshot of
// a list file taken when a group opens and compared when it closes.
// The lookups and the add do not lock: their callers hold the table's
// re-entrant mutex (bagroup.h) around each find-or-add.
#pragma once

#include <cstdint>

#include "common/ba/restore/rpgroup.h"
#include "common/fio/fioattrib.h"
#include "common/ut/dfcglist.h"

struct LinkedList_t;
struct MutexDesc;
struct llNode_t;
struct backupSpec;
struct corrSTable_t;

constexpr int RC_GROUP_FILES_CHANGED = 990;  // a listed file changed, or the leader's id does not match

// Messages of the table and the attribute comparison.
constexpr int MSG_GT_NO_KEY = 20630;        // a lookup with neither id nor name
constexpr int MSG_GT_NAME_DIFFERS = 9065;   // two listed names differ
constexpr int MSG_GT_ATTRIB_CHANGED = 9062; // a listed file's attributes changed

// Room of the name field of an attribute-list item, terminator included.
constexpr unsigned GT_ATTRIB_NAME_LEN = 1280;

// One group or subgroup opened (or found) during the operation. The name
// lives in the owning table's pool.
struct groupEntry_t {
  groupEntry_t(const char* name, uint64_t parentId, uint64_t groupId, int pool);
  ~groupEntry_t() = default;
  groupEntry_t(const groupEntry_t&) = delete;
  groupEntry_t& operator=(const groupEntry_t&) = delete;

  char* name;         // group name, or a subgroup's member file-space name, without a leading '/'
  uint64_t parentId;  // the leader this group sits under; its own id for a top-level group
  uint64_t groupId;   // this group's leader on the server
  int valid;          // 1 when the name was copied
};

struct groupTable_t {
  groupTable_t();
  ~groupTable_t();
  groupTable_t(const groupTable_t&) = delete;
  groupTable_t& operator=(const groupTable_t&) = delete;

  // Appends entry at the bottom; the table owns it from then on.
  void gtAddToTable(groupEntry_t* entry);
  // With id nonzero the first entry of that group id, else the first entry
  // whose name is name byte for byte; null when nothing matches. Neither id
  // nor name: message 20630 and null.
  groupEntry_t* gtFindItem(uint64_t id, const char* name);
  // The first entry of other named name, or null.
  groupEntry_t* gtFindGroup(groupTable_t* other, const char* name);
  // The entry after entry in insertion order (the first for null), or null.
  groupEntry_t* gtGetNextItem(groupEntry_t* entry);

  // Finds the subgroup of the specification's member file space in the
  // specification's group table, or creates it on the server and assigns it
  // to the group (bagroup.cpp). Holds that table's mutex throughout.
  int gtCheckAddGroup(Sess_o* sess, backupSpec* spec, fileSpec_t* member, Attrib* attr);
  // Replaces the attributes of the specification's group leader on the
  // server (the temporary leader for object type 20); failures go to the
  // error log (bagroup.cpp).
  int gtUpdateGroupAttr(Sess_o* sess, uint8_t objType, backupSpec* spec, fileSpec_t* fs,
                        Attrib* attr);

  int pool;            // -1 when there is none
  MutexDesc* mutex;    // re-entrant
  int valid;           // 1 when the list, the pool and the mutex were all made
  LinkedList_t* entries;  // of groupEntry_t*, in insertion order
};

// Compare functions of the list's find operation: the key is a uint64_t* or
// a name.
dsCompare_t SearchOnGroupID(void* entry, void* key);
dsCompare_t SearchOnGroupName(void* entry, void* key);
// Sort comparators: two pointers to records whose first field is a name, and
// two pointers to attribute-list nodes.
int GroupSortOnFilespace(const void* a, const void* b);
int fileCompare(const void* a, const void* b);

// Item destructor of lists of groupMember_t (rpgroup.h); 0.
int gtDeleteGroupItem(groupMember_t* member);

// One group a front end has opened and must close or remove later.
struct groupRequest_t {
  char* groupName;   // heap copy, without the leading '/'
  char* virtualFsName;
  uint64_t groupId;
  uint32_t mgmtClass;
  uint32_t copyGroup;
  corrSTable_t* fsTable;  // not owned
};
// Appends a request made from spec at the bottom of list: 0, or 102 with
// nothing appended.
int InsertGroupReqEntry(backupSpec* spec, LinkedList_t* list);
// The list's item destructor; 0.
int DeleteGroupReqEntry(groupRequest_t* request);

// One item of an attribute list (the list frees its items with
// StandardFreeDestructor).
struct gtAttribItem {
  char name[GT_ATTRIB_NAME_LEN];
  Attrib attr;
};

// Appends one item per object the list file names, with its attributes as
// they are now: 0; 104 when the file cannot be opened; the parser's or the
// attribute reader's code for a bad line; 102 when memory runs out.
int BuildAttribList(const char* listFile, LinkedList_t* list);
// Compares the list taken at open with the objects listFile names now: 0
// when nothing differs, 990 when something does, the fresh list's failure,
// or 102.
int CompareLists(LinkedList_t* atOpen, const char* listFile);
// The pairwise walk over two sorted arrays of attribute-list nodes: 0 or 990.
int CompareArrays(llNode_t** longArr, unsigned nLong, llNode_t** shortArr, unsigned nShort);
