// The shadow-copy group test tree: builds a top group leader of a file
// space, a first level of member leaders under it and a second level under
// each, from an operator's answers (TEST VSS), and prints what it made. A
// test aid of the group verbs; everything it builds lives for one run. Runs
// on the command's thread; no lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "common/ut/nfdate.h"

struct Sess_o;
struct Attrib;
struct LinkedList_t;
struct corrCTable_t;
struct corrSTable_t;
struct fileSpec_t;
struct localBkupDepAttrib_t;

constexpr unsigned VSS_FS_NAME_LEN = 1023;
constexpr unsigned VSS_GROUP_HL_LEN = 8192;
constexpr unsigned VSS_GROUP_LL_LEN = 512;
// A member's high-level name is its parent's high-level and low-level name.
constexpr unsigned VSS_MEMBER_HL_LEN = VSS_GROUP_HL_LEN + 2 * VSS_GROUP_LL_LEN;

constexpr uint16_t VSS_GROUP_FULL = 1;
constexpr uint16_t VSS_GROUP_INCR = 2;
constexpr uint16_t VSS_GROUP_DIFF = 3;
constexpr int VSS_RC_NO_BASE = 2;  // no usable file space, or no base to depend on

struct memberFormat_t {
  char hl[VSS_MEMBER_HL_LEN + 1];
  char ll[VSS_GROUP_LL_LEN + 1];
  uint32_t objType;
  uint32_t reserved;
  uint64_t objId;
  nfDate backupDate;
  uint64_t size;
  LinkedList_t* members;  // of memberFormat_t; empty on the second level
};

struct groupFormat_t {
  char fsName[VSS_FS_NAME_LEN + 1];
  uint32_t mgmtClass;
  uint32_t copyGroup;
  nfDate backupDate;
  uint64_t size;
  char hl[VSS_GROUP_HL_LEN + 2];  // "/" and the answer
  char ll[VSS_GROUP_LL_LEN + 2];
  uint16_t groupType;  // VSS_GROUP_*
  uint8_t objType;     // 20 for a full tree, else 21
  uint64_t leaderId;
  LinkedList_t* members;  // of memberFormat_t
};

// TEST VSS's builder: asks for the tree on the console, creates and prints it.
void vssGroupTestDriver(Sess_o* sess);
// Creates the tree on the server: 0, 2, or the failing step's code; leaders
// made before a failure stay.
unsigned createGroupStructure(Sess_o* sess, groupFormat_t* g, corrCTable_t* ctable,
                              corrSTable_t* stable);
// The id of the last active leader of the tree's names with objType into
// *idOut (0 when none): 0, 2 without file space, or the query's code.
int vssQueryGroups(Sess_o* sess, groupFormat_t* g, unsigned char objType,
                   unsigned long long* idOut, corrCTable_t* ctable, corrSTable_t* stable);
// The tree's file specification, registered on the server when prepare is
// set; null with the code in *rcOut.
fileSpec_t* handleFileSpec(char* fsName, corrCTable_t* ctable, corrSTable_t* stable,
                           Sess_o* sess, int prepare, int* rcOut);
int handleGrpArttribs(Attrib* attr, groupFormat_t* g, memberFormat_t* m);
void printGroupFormat(groupFormat_t* g, FILE* out = stdout);
int vssGroupInitializeAttribs(Attrib* attr, localBkupDepAttrib_t* dep);
// Gives g (names, group type and management class set) its object type,
// size, date and x first-level members with y second-level members each.
// 0 or 102.
int vssMakeTree(groupFormat_t* g, int x, int y);
// Frees the tree's member lists.
void vssFreeGroupFormat(groupFormat_t* g);
