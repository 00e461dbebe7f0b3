// What the backup walk needs of the backup groups (common/ba/objects): the
// subgroup of a member file space, the group id of a file space in an
// operation's group table and the assignment and removal of members. Installed by the process start-up before any
// operation; without them a walk knows no group ids and cannot move members.
#pragma once

#include <cstdint>

struct Attrib;
struct Sess_o;
struct backupSpec;
struct fileSpec_t;
struct groupTable_t;

struct baGroupCalls {
  // Finds the subgroup groupSpec names (the member file space's leader in
  // the virtual file space) in spec's group table, or creates it on the
  // server under spec's group; the subgroup's id goes into spec's member
  // file specification. 0 or the failing code.
  int (*checkAddGroup)(Sess_o* sess, backupSpec* spec, fileSpec_t* groupSpec, Attrib* attr);
  // true with *id the group id of fs's file space in groups.
  bool (*groupIdOf)(groupTable_t* groups, fileSpec_t* fs, uint64_t* id);
  // ASSIGNTO or REMOVE of member under parent (group type PEER), each in a
  // transaction of its own: 0 or the failing code.
  int (*assign)(Sess_o* sess, uint64_t parent, uint64_t member);
  int (*remove)(Sess_o* sess, uint64_t parent, uint64_t member);
};

// Null takes the calls away. The table must outlive every walk.
void baSetGroupCalls(const baGroupCalls* calls);
const baGroupCalls* baGetGroupCalls();
