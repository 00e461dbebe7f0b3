// DccSystemObjectList: the restore requests for system objects and for
// shadow-copy data that arrive as grouped objects in a no-query restore, one
// entry per system-object group leader or per shadow-copy file space. Made
// by the restore controller, filled by the no-query object handler, asked by
// group members for their leader's request, ended with postProcess by the
// consumer. No lock: the restore thread and the consumer use it in turn.
// This system has no shadow-copy services: no component is ever registered.
#pragma once

#include <cstdint>

struct Attrib;
struct LinkedList_t;
struct RestoreSpec_t;
struct fileSpec_t;

constexpr unsigned SYSOBJ_VSS_OBJTYPE = 0x4000000;  // a shadow-copy entry's request
constexpr int SYSOBJ_REBOOT_MSG = 956;
constexpr int SYSOBJ_NO_MEMORY_MSG = 5250;  // "%s: %s Return code %d."
constexpr unsigned char SYSOBJ_TYPE_LEADER = 11;
constexpr unsigned char SYSOBJ_TYPE_MEMBER = 12;
constexpr unsigned VSS_COMP_OWN_FILES = 0x8;
constexpr unsigned VSS_COMP_OWN_FILES2 = 0x20;

// One shadow-copy writer component (548 bytes on the platforms that fill it).
struct vssComponent_t {
  char writerName[128];
  char componentName[128];
  char caption[256];
  uint64_t objId;
  uint32_t flags;  // VSS_COMP_OWN_FILES or VSS_COMP_OWN_FILES2: a file list of its own
  uint32_t filled;  // set by the platform that fills the component
  LinkedList_t* fileList;
};

// One entry of the list.
struct sysObjListItem_t {
  RestoreSpec_t* spec;  // in the item's own pool
  uint64_t objId;       // the group leader's, or the first object's of the file space
  int32_t memPool;      // the pool of the restore request; -1 when none
  char* text;           // owned
  char dateText[16];    // shadow copy: the object's date as YYYYMMDDhhmmss
};

class DccSystemObjectList {
 public:
  DccSystemObjectList();
  virtual ~DccSystemObjectList();
  DccSystemObjectList(const DccSystemObjectList&) = delete;
  DccSystemObjectList& operator=(const DccSystemObjectList&) = delete;

  // Lists the first system-object group leader of the restore; a second one
  // (or any under test flag SYSTEMOBJECT) is not listed. 0, or 102 when the
  // entry cannot be made (nothing is listed then).
  int addSystemObject(void* restoreObj, char* name, fileSpec_t* spec, Attrib* attrib,
                      unsigned long long leaderId);
  // Lists the shadow-copy file space fs once (names compared without regard
  // to case); the system state and the metadata objects are not listed. hl
  // loses a trailing "/" in place. 0 or 102 (message 5250 in the error log).
  int addVssObject(void* restoreObj, char* fs, char* hl, char* ll, Attrib* attrib,
                   fileSpec_t* spec, unsigned long long objId);
  int startVssRequest(void* restoreObj, RestoreSpec_t* spec, char* fs);
  // The listed leader's request: 0, or -1 when leaderId is not listed.
  int getGroupInfo(unsigned long long leaderId, RestoreSpec_t** specOut);
  // 11 for a group leader (id 0), else 12.
  unsigned char getObjectType(unsigned long long leaderId);
  vssComponent_t* findVssCompForObject(char* fs, unsigned long long objId);
  // The reboot message for every system-object entry and for the last
  // shadow-copy entry whose components need it. 0.
  int postProcess(void* restoreObj);
  static void FreeList(void* item);

  unsigned count();

 private:
  sysObjListItem_t* findFs(const char* fs);
  LinkedList_t* list;
};
