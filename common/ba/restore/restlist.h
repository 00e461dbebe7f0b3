// The classic restore list: the entries a restore, retrieve or delete builds
// from the server's query answers before anything is fetched, each with the
// object's server identity, attributes, restore-order key and destination
// names. Built and walked by one restore consumer on its own restore object;
// no lock. The batch driver and the delete operations walk the list.
#pragma once

#include <cstdint>

#include "common/fio/fioattrib.h"
#include "common/unx/rcodes.h"

struct RestoreSpec_t;
struct ServerAttrib;
struct fileSpec_t;

// Longest destination name (destination path plus the appended source part)
// a list entry may carry; beyond it the object is skipped with
// RC_OPERAND_TOO_LONG and not reported.
constexpr unsigned RL_MAX_DEST_LEN = 1023;

// The entry array starts with, and grows by, this many slots.
constexpr uint32_t RL_GROW_SLOTS = 1024;

// preservePath of a request.
constexpr int32_t RL_PRESERVE_NONE = 0;
constexpr int32_t RL_PRESERVE_PARTIAL = 1;
constexpr int32_t RL_PRESERVE_COMPLETE = 2;
constexpr int32_t RL_PRESERVE_NOBASE = 3;

// Server object types of query answers.
constexpr uint8_t RL_SRV_FILE = 1;
constexpr uint8_t RL_SRV_DIRECTORY = 2;
constexpr uint8_t RL_SRV_DELTA = 9;
constexpr uint8_t RL_SRV_BASE = 10;
constexpr uint8_t RL_SRV_GROUP_LEADER = 11;
constexpr uint8_t RL_SRV_GROUP_MEMBER = 12;
constexpr uint8_t RL_QRY_GROUPS = 251;  // query object type of a group delete

// Attrib::type bit: the object had more than one link when it was backed up.
constexpr uint16_t RL_TYPE_HARDLINK = 0x100;

// Name space that keeps a destination file name from making the request a
// single-file request.
constexpr uint32_t RL_NS_ROOT = 7;

// Most bytes rlPackAttrib writes.
constexpr unsigned RL_ATTRIB_ROOM = 184;

// Where entries land: what every object of one directory of one request
// shares, kept once in the restore object's memory pool and pointed to by
// each of its entries (entries built outside the list give their own).
struct RestPlace_t {
  char* fs;      // interned
  char* hl;      // interned
  char* destFs;  // interned
  char* destHl;  // interned; == hl when the request named none
  void* connection;
  RestoreSpec_t* spec;
  uint32_t fsID;
  uint32_t nameSpace;
  uint8_t tsaType;  // 6: directory-services tree
  int8_t hasDest;
};

// One entry of the restore list; entries and their names live in the
// restore object's memory pool, each entry with its packed attributes in
// one piece. The attributes' size, type and insertion date are kept as they
// are, for the sorts and the batches; the rest is packed as it differs from
// the attributes of the list's first entry, which most of it shares
// (rlEntryAttrib unpacks the whole). A sub-file delta or base entry
// (isDeltaPair) is followed by its pair id (RestPairEntry_t).
struct RestEntry_t {
  uint64_t versId;  // for a base entry: the group object id of its delta
  uint64_t size;    // the attributes' size
  char* ll;         // own copy
  char* destLl;     // own copy; == ll when it is the same name
  const RestPlace_t* place;
  RestEntry_t* nextLink;   // hard-link chain behind a table entry
  const uint8_t* attribs;  // the other attributes, packed; null: as attribsLike's
  const RestEntry_t* attribsLike;  // what attribs differ from; null: all zero
  uint32_t restoreOrder[5];        // [0] most significant; the answer's own key, also for a base
  uint16_t type;                   // the attributes' type
  nfDate insDate;                  // the attributes' insertion date
  uint8_t objType;  // RL_SRV_*
  int8_t done;      // 1: duplicate, restored, skipped or failed
  uint8_t mountWait : 1;  // 1: the server is to wait for media mounts
  uint8_t isActive : 1;
  uint8_t isDeltaPair : 1;
  uint8_t isBase : 1;
  uint8_t baseLinked : 1;  // the base entry has been matched to its delta
};
static_assert(sizeof(RestEntry_t) == 96, "a list entry and its tail share one pool item");

// A delta or base entry with its pair id behind it: a delta's group object
// id, a base's own object id.
struct RestPairEntry_t {
  RestEntry_t entry;
  uint64_t pairVersId;
};

// The pair id of a delta or base entry (isDeltaPair), else 0.
inline uint64_t rlPairVersId(const RestEntry_t* e) {
  return e->isDeltaPair ? reinterpret_cast<const RestPairEntry_t*>(e)->pairVersId : 0;
}

// The attributes of an entry: size, type and insertion date from the entry,
// the rest unpacked.
void rlEntryAttrib(const RestEntry_t* entry, Attrib* out);
// Gives entry the attributes attr (null: all zero), packed on their own into
// room, RL_ATTRIB_ROOM bytes that stay while the entry is used.
void rlSetEntryAttrib(RestEntry_t* entry, const Attrib* attr, uint8_t* room);
// The fields of attr but size, type and insertion date that differ from
// like's (null: from zero), packed into out (RL_ATTRIB_ROOM bytes): the
// bytes written. rlUnpackAttrib sets those fields of out, which holds like's
// fields, and leaves the others alone.
unsigned rlPackAttrib(const Attrib* attr, const Attrib* like, uint8_t* out);
void rlUnpackAttrib(const uint8_t* packed, Attrib* out);
// The entry's attributes, unpacked for the restore object's status record:
// they stay until the record is given another entry's (the object keeps
// one copy). unpacked, when given, holds them already (rlEntryAttrib's
// result) and is copied. Null when memory is short.
Attrib* rlRecordAttrib(void* rObj, const RestEntry_t* entry, const Attrib* unpacked = nullptr);

// One hard-link group of the list: the table index of its first member.
// Nodes live in the restore object's memory pool (linkGroupsP).
struct HardLinkNode_t {
  HardLinkNode_t* next;
  uint32_t index;
};

// ---- Building ----
// 0; 2 when the first query matched nothing; or a code.
int rpBuildRestList(void* rObj, RestoreSpec_t* spec);
// Adds the one object the request names with its attributes: 0 or a code.
// What the delta list reads of a query answer: the delta's id, its base's id
// and its restore-order key, most significant word first. 0.
int rpReadDeltaIds(ServerAttrib* srv, unsigned long long* objId, unsigned long long* baseId,
                   uint32_t order[5]);
int rpBuildOneFile(void* rObj, RestoreSpec_t* spec, Attrib* attr, Attrib* baseAttr,
                   ServerAttrib* srv, int func);
// Reads the answers of a query already sent into the list: 0 (also at the
// stream's end), 101 on abort, or a code. dest and tree may be null; the two
// trailing pointers are unused and null.
int GetFiles2RestoreRetrieve(void* rObj, RestoreSpec_t* spec, fileSpec_t* qry, fileSpec_t* dest,
                             void* tree, int func, void* unused1, void* unused2);

// The destination names of one object (path hl, name ll as answered) into
// out. cut: position in hl from which the partial form appends; destEnd:
// end of the destination path in destPath; destLen: its length; destPath: a
// buffer of RL_MAX_DEST_LEN + 1 bytes that starts with the destination's
// path. 0; RC_OPERAND_TOO_LONG when the result would exceed RL_MAX_DEST_LEN;
// RC_SESSION_FAILURE when the answered names hold "." or ".." parts or a
// file name with a delimiter, so nothing lands outside the destination.
int MakePreservePath(RestoreSpec_t* spec, const char* hl, const char* ll, fileSpec_t* src,
                     fileSpec_t* dest, fileSpec_t* out, unsigned cut, unsigned destEnd,
                     unsigned destLen, char* destPath, int isFile, Attrib* unused);

// 1 when every part of path hl is a plain name (not "." or "..") and ll is
// the delimiter and one plain name, the delimiter alone or empty: names a
// server answered are placed below a destination only then.
int rpNamesArePlain(const char* hl, const char* ll, char delim);

// 0; RC_RL_BUSY_ADD; RC_NO_MEMORY (the list is then discarded); or the
// hard-link grouping's code. destHl and destLl may be null (the source names).
int rpAdd(void* rObj, RestoreSpec_t* spec, uint32_t fsID, const char* fs, const char* hl,
          const char* ll, void* connection, uint16_t tsaType, uint32_t nameSpace,
          const char* destFs, const char* destHl, const char* destLl, Attrib* attr,
          ServerAttrib* srv, int isBase);
// Fills a new pool entry: 0 or RC_NO_MEMORY.
int MakeRestList(void* rObj, RestoreSpec_t* spec, RestEntry_t** out, uint32_t fsID,
                 const char* fs, const char* hl, const char* ll, void* connection, uint8_t tsaType,
                 uint32_t nameSpace, const char* destFs, const char* destHl, const char* destLl,
                 Attrib* attr, ServerAttrib* srv, int isBase);

// Hard-link grouping of the classic road, called by rpAdd for an object with
// RL_TYPE_HARDLINK. found 1: *index is the table index of the group's head;
// else a new group was opened at the index the entry is about to get.
// 0, or RC_NO_MEMORY (the pool is then destroyed).
int createHL(void* rObj, RestoreSpec_t* spec, uint32_t fsID, const Attrib* attr, uint32_t* index,
             int* found);
// 1 when the entry and attr (with file space fsID) describe the same file.
int SameLink(const RestEntry_t* entry, const Attrib* attr, uint32_t fsID);

// ---- Parent directories ----
// Records the query's path in the tree: 0, or dtInsDir's result.
int GetTopLevelDir(fileSpec_t* qry, void* tree);
// Queries the directories the tree holds only as parents: 0 or a code.
int AddRemainingDirs(void* rObj, RestoreSpec_t* spec, void* tree);
// Adds the file space's root directory: 0, RC_NO_MEMORY or the reader's code.
int GetVolInfo(void* rObj, RestoreSpec_t* spec);

// ---- Discarding ----
// 0, or RC_RL_BUSY_ABORT while the list is walked.
int rpAbort(void* rObj, RestoreSpec_t* spec);
// Frees the entry array (the pool stays); count and array become 0.
void rpDestroyRestList(void* rObj);
