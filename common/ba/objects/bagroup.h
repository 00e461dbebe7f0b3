// Backup groups on the server: naming and creating a group's leader (under
// a temporary name until the group closes), finding or creating the subgroup
// of each member file space, assigning and removing members, closing a group
// (checks, rebind, rename to the final name, attribute update), removing what
// a failed backup left, and listing a group's members. Called by the backup
// commands, the backup walk's producer threads and the database and
// shadow-copy groups; baOpenGroup holds the session lock from the file-space
// preparation to its end, and the group table's mutex while filling tables.
#pragma once

#include <cstdint>

#include "common/ba/objects/grouptable.h"

struct Attrib;
struct LinkedList_t;
struct Sess_o;
struct backupSpec;
struct fileSpec_t;

// Return codes besides the verb layer's.
constexpr int RC_GROUP_NO_BASE = 983;        // no active version for a differential group
constexpr int RC_GROUP_SYSTEM_STATE = 987;   // a group in the "SYSTEM STATE" file space

// Messages, all to standard error.
constexpr int MSG_GROUP_REMOVING_LEFTOVER = 1959;  // name, id high, id low
constexpr int MSG_GROUP_REMOVE_FAILED = 1974;      // id high, id low
constexpr int MSG_GROUP_RENAME_REFUSED = 1975;     // the server's reason

// Object types of group leaders and of the queries that find them.
constexpr uint8_t GROUP_OBJ_DIRECTORY = 2;   // a subgroup's leader
constexpr uint8_t GROUP_OBJ_LEADER = 11;     // the group leaders of a file space
constexpr uint8_t GROUP_OBJ_BASE = 20;       // a full top-level group
constexpr uint8_t GROUP_OBJ_DIFF = 21;       // a differential top-level group
constexpr uint8_t GROUP_OBJ_ANY_LEADER = 251;  // leaders of either kind
constexpr uint8_t GROUP_OBJ_ANY = 255;
constexpr uint8_t GROUP_REPOSITORY_BACKUP = 11;

// The path a leader lives under while its group is open (behind the
// leader's own path).
constexpr const char GROUP_TEMP_LEADER_PATH[] = "///KVR_TEMP_GROUP_LEADER";
// The file space whose groups must carry the system-object mark.
constexpr const char GROUP_SYSTEM_STATE_FS[] = "SYSTEM STATE";

// spec names the leader: file space fsName, path (empty for null), file name
// "/" + groupName.
void baSetGroupFileSpecName(fileSpec_t* spec, const char* fsName, const char* path,
                            const char* groupName);

// Opens the top-level group groupSpec names (objType 20 or 21) for spec's
// backup: prepares the virtual file space, creates the temporary leader
// (removing leftovers of a killed run), fills the prior table with the
// previous version's subgroups and the group table with the group; stores
// the group id and in-group mark in spec. With attribList and listFile the
// listed files' attributes are taken first. 0; 983 for a differential group
// without a previous version (the new id is in spec->groupId so the caller
// can remove it); 987; 104; 102; -1; or the failing verb's code.
int baOpenGroup(Sess_o* sess, backupSpec* spec, fileSpec_t* groupSpec, Attrib* attr,
                uint8_t objType, LinkedList_t* attribList, const char* listFile);

// Creates a leader (parent 0: a top-level one under the temporary path,
// after removing leftovers, and listing the previous active leader's members
// into members when given) or finds or creates a subgroup of parent; its id
// into *groupId. unused is not looked at.
int beginGroup(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t parent, uint64_t* groupId,
               uint64_t* unused, uint8_t objType, LinkedList_t* members);

// beginGroup without a member list, then, for a parent, the new leader's
// assignment to it: 0, 109 for a null spec, or the failing code; the
// server's reason when it votes the assignment down.
int baCreateGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t parent,
                        uint64_t* groupId, uint8_t objType);

// ASSIGNTO and REMOVE, each in a transaction of its own; the server's reason
// when it votes the transaction down. members holds uint64_t* ids.
int baAssignMembersToGroup(Sess_o* sess, uint8_t groupType, uint64_t* groupId,
                           LinkedList_t* members);
int baRemoveMemberFromGroup(Sess_o* sess, uint8_t groupType, uint64_t* parentId,
                            uint64_t* memberId);

// Closes the group baOpenGroup opened: 0; 990 when the listed files changed
// or the temporary leader is not this group's (nothing renamed); the code of
// a failed rebind, rename or update, or the server's reason when it votes one
// of them down (1975 is printed for a refused rename). A failed close leaves
// the temporary leader for the caller to remove.
int baCloseGroup(Sess_o* sess, uint32_t fsID, const char* groupName, const char* vfsName,
                 uint8_t csType, uint8_t objType, uint32_t mgmtClass, uint32_t copyGroup,
                 Attrib* finalAttr, uint64_t groupId, LinkedList_t* attribList,
                 const char* listFile);
// The same checks, rebind and rename for a leader baCreateGroupLeader made
// under spec's names; no session check, no attribute update.
int baCloseGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, uint64_t groupId,
                       uint32_t mgmtClass, uint32_t copyGroup);

// Replaces the attributes of the leader under spec's final name.
int baUpdateGroupLeader(Sess_o* sess, fileSpec_t* spec, uint8_t objType, Attrib* attr);

// Deletes the leader groupId from the backup repository.
int GroupRecoveryProcess(Sess_o* sess, uint64_t groupId);

// Appends one groupMember_t (rpgroup.h) per member of group groupId to out
// (a list with rpFreeGroupMember as its destructor); with leadersOnly only
// the members that lead groups. 0 also when the group has none; 102 when a
// record cannot be made (those read so far stay); a reply stream that ends
// in an error gives that error.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                        uint64_t groupId, uint8_t csType, int caseFlag, uint8_t objTypeSel,
                        LinkedList_t* out, int leadersOnly, uint32_t tocToken);

// Close or remove every groupRequest_t of list. DoCloseGroup: the last
// close's result (0 for an empty list); a request whose virtual file space
// is not in its table gives 124 and the rest go on. DoRemoveGroup: 0.
int DoCloseGroup(Sess_o* sess, LinkedList_t* list);
int DoRemoveGroup(Sess_o* sess, LinkedList_t* list);

// Gives the backup walk its group calls (bagroupcalls.h): the group table's
// lookup of a file space by name and the PEER assignment and removal.
void baInstallGroupCalls();
void baRemoveGroupCalls();
