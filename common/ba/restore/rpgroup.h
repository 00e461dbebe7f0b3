// Restore lists of grouped objects: the members of a group leader's groups
// (rpBuildGroupList) and of shadow-copy components and their XML metadata
// group (rpBuildVssFileList, rpBuildVssXmlFileList), read into the restore
// object's list by the classic list reader. Called by request preparation on
// the thread that owns the restore object; no lock.
#pragma once

#include <cstdint>

struct Attrib;
struct LinkedList_t;
struct RestoreSpec_t;
struct ServerAttrib;
struct Sess_o;

// Group type of the group-leader query and of a members query.
constexpr uint8_t RP_GROUP_TYPE_LEADERS = 254;
constexpr uint8_t RP_GROUP_TYPE_PEER = 2;
// Object types of a group query: any object, the group leaders under a
// group, the shadow-copy XML metadata files.
constexpr uint8_t RP_GROUP_OBJ_ANY = 255;
constexpr uint8_t RP_GROUP_OBJ_LEADERS = 251;
constexpr uint8_t RP_GROUP_OBJ_VSS_XML = 22;
constexpr uint8_t RP_GROUP_STATE_ANY = 255;

// The path name of the group that holds the shadow-copy XML documents.
constexpr const char RP_VSS_METADATA_GROUP[] = "\\VSS_METADATA";

// Shown for a component group without members when the component asks.
constexpr int MSG_RP_VSS_NO_MEMBERS = 1997;

// One object that hangs under a leader, as a group query lists it. The
// restore listing fills the first five fields (name is the path and file
// name joined); the backup groups' listing (common/ba/objects/bagroup.h)
// fills name with the file name alone and the fields after isGroupLeader.
// Every pointer is a heap copy owned by the record (freed by the list).
struct groupMember_t {
  char* name;        // the member's object name
  char* secondName;  // a local file-system name, or null when none
  uint32_t fsID;
  uint64_t objId;
  uint8_t isGroupLeader;  // 1: the member leads groups of its own
  char* path;             // the object's path name, or null when the reply had none
  uint64_t groupId;       // the group whose members were queried
  ServerAttrib* srvAttr;  // as the query returned them, or null
  Attrib* attr;           // as the query returned them, or null
};

// One shadow-copy component of a restore request.
struct vssComponent_t {
  char* compName;     // heap copy owned by the record, or null
  int32_t bReportEmpty;  // 1: a component without members is reported
  uint64_t groupId[3];   // the component's group for local-copy modes 0, 1, 2
  int32_t bNoSubGroups;  // 1: the component's group has no subgroups
  int32_t flags;         // the request's sysObjFlags while this component is listed
  LinkedList_t* fileList;  // made when flags has 8 or 0x20; owned
};
constexpr int32_t RP_VSS_FLAG_FILELIST_A = 0x08;
constexpr int32_t RP_VSS_FLAG_FILELIST_B = 0x20;

// Item destructors of lists of the two records.
void rpFreeGroupMember(void* member);
void rpFreeVssComponent(void* component);

// Sends BackQryGroups for every object of any state under leaderId of file
// space fsID in a transaction of its own and lists each answer as a heap
// groupMember_t in *members (a new heap list; the caller deletes it, also on
// failure). csType and caseSensitive describe the names asked for. 0 with at
// least one member, 2 when the leader has none, else the failing code.
int baQueryGroupLeaders(Sess_o* sess, const char* node, const char* owner, uint32_t fsID,
                        uint64_t leaderId, uint8_t csType, int caseSensitive, uint8_t groupType,
                        LinkedList_t** members);

// 0 when the list was built, 2 when the named object is not a group leader,
// else the failing code; objects added before a failure stay in the list.
int rpBuildGroupList(void* rObj, RestoreSpec_t* spec);

// 0 when every component's members were listed (nothing is listed in
// local-copy mode 1); 2 for a missing or empty list; 102 when a subgroup
// record cannot be made; else the failing code.
int rpBuildVssFileList(void* rObj, RestoreSpec_t* spec, LinkedList_t* components);

// The XML metadata files of the request's shadow-copy group: the result of
// listing them; 2 when there is no XML group.
int rpBuildVssXmlFileList(void* rObj, RestoreSpec_t* spec);

// File spaces are local file systems by the same name here: 0, fsName as it is.
int GetRealLocalFS(RestoreSpec_t* spec, char* fsName);
