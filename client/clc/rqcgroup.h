// The group commands: QUERY GROUP lists a stored group's newest leader (with
// SHOWMEMBERS its members and subgroups), DELETE GROUP deletes a group
// through the restore engine, and the console pick of one group leader that
// RESTORE GROUP with PICK uses. Called by the QUERY, DELETE and RESTORE
// handlers on the main thread; no lock.
#pragma once

#include <cstdint>

struct Sess_o;
struct LinkedList_t;
struct groupMember_t;
struct pickTextEntry;
struct pickHeader;

// Results besides 0, -1 and the session's codes.
constexpr int RQC_GROUP_NO_PICK = 101;
constexpr int RQC_GROUP_NO_MEMORY = 102;
constexpr int RQC_GROUP_DELETE_REFUSED = 27;

int QueryGroups();
int RqcDeleteGroup(Sess_o* sess);

// Lists the leaders that match operand and lets the user pick one: its id,
// its name (leaderName holds 1025 bytes) and, when member is given, a copy
// of its record (the caller frees it with gtDeleteGroupItem). 0, 101 when
// none was picked, -1 after a reported error, or the query's code.
int RqcRestoreGroupPick(Sess_o* sess, const char* operand, uint64_t* groupId, char* leaderName,
                        groupMember_t* member);
// The picked leader's id, 0 when none was picked.
uint64_t pkPickTopGroup(LinkedList_t* members, const char* fsName, char* leaderName);
// The lines and header of the pick of members[0, count); the line count.
int pkInitGrpEnt(groupMember_t** members, int count, pickTextEntry** lines, const char* fsName,
                 pickHeader* header);
// Sort order of the pick: path, then name (the locale's collation), then the
// newest insert date first. a and b point to groupMember_t pointers.
int CmpMember(const void* a, const void* b);
