/*
 * Keeps a list of restore requests, where an entry stands either for the one system-object group
 * leader or for a shadow-copy file space. An entry and its request are made together by newItem,
 * filled by one of the two add methods and then owned by the list, whose destructor FreeList takes
 * them apart again. Lookups go by file space name or by leader id and hand out pointers that stay
 * the list's property. The request's objType tells the two sorts apart, and both the duplicate
 * check and postProcess rely on it.
 */
#include "common/ba/objects/sysobjlist.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "common/ba/restore/restmedia.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/status/rcbdata.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kSysObjTypeNone = 0;  // the system-object kind of a leader's request
constexpr int kBackupSetCutAt = 5;       // the high-level path shown keeps four components

// Makes an unlisted entry with its request. Until list takes the entry, the caller must end it
// with FreeList. Null means that nothing was kept.
sysObjListItem_t* newItem() {
  auto* item = static_cast<sysObjListItem_t*>(rvqCalloc(1, sizeof(sysObjListItem_t), trSrcFile, __LINE__));
  if (item == nullptr) return nullptr;
  // The zero that calloc leaves is not the mark for "no pool"; -1 is, and FreeList tests for it.
  item->memPool = -1;
  item->spec = new_RestoreSpec(-1);
  if (item->spec == nullptr) {
    rvqFree(item, trSrcFile, __LINE__);
    return nullptr;
  }
  item->memPool = item->spec->memPool;
  return item;
}

// Puts message 5250 in the error log and the same text in the trace. msg starts null so that only
// a text that was really made is freed.
void logNoMemory(const char* function, const char* text) {
  char* msg = nullptr;
  nlLogsprintf(msg, SYSOBJ_NO_MEMORY_MSG, function, text, RC_NO_MEMORY);
  if (msg != nullptr) dsFree(msg);
  TRACE(TR_SYSTEMOBJECT, "%s: %s (%s:%d)\n", function, text, trSrcFile, __LINE__);
}

RestoreSpec_t* specOf(llNode_t* n) { return static_cast<sysObjListItem_t*>(n->data)->spec; }

}  // namespace

// FreeList becomes the item destructor, so deleting the list ends the requests too. The list may
// be null when memory is short, and therefore the methods test it before use.
DccSystemObjectList::DccSystemObjectList() : list(new_LinkedList(FreeList, 0)) {}

DccSystemObjectList::~DccSystemObjectList() {
  if (list != nullptr) delete_LinkedList(list);
}

unsigned DccSystemObjectList::count() { return list != nullptr ? list->count : 0; }

// Serves as the list's destructor and also ends an entry that never got into the list. The request
// goes before the item, because the item holds the only pointer to it here.
void DccSystemObjectList::FreeList(void* data) {
  auto* item = static_cast<sysObjListItem_t*>(data);
  if (item == nullptr) return;
  if (item->text != nullptr) rvqFree(item->text, trSrcFile, __LINE__);
  // The file specifications and the names live in the request's pool, which
  // goes with the request; so does the component list it owns.
  if (item->spec != nullptr && item->memPool != -1) delete_RestoreSpec(item->spec);
  rvqFree(item, trSrcFile, __LINE__);
}

int DccSystemObjectList::addSystemObject(void*, char*, fileSpec_t* spec, Attrib* attrib,
                                         unsigned long long leaderId) {
  // The test flag turns listing off but still answers 0, so the caller goes on as after a success.
  if (TEST_SYSTEMOBJECT.set && TEST_SYSTEMOBJECT.value != 0) return 0;
  if (list == nullptr) return RC_NO_MEMORY;
  // Only the kind is compared, not leaderId: any second leader counts as a duplicate. Shadow-copy
  // entries carry SYSOBJ_VSS_OBJTYPE and so do not match.
  for (llNode_t* n = list->head; n != nullptr; n = n->next)
    if (specOf(n)->objType == kSysObjTypeNone) {
      TRACE(TR_SYSTEMOBJECT, "addSystemObject(): found duplicate (%8.8x)\n",
            static_cast<unsigned>(leaderId));
      return 0;
    }
  sysObjListItem_t* item = newItem();
  if (item == nullptr) return RC_NO_MEMORY;
  RestoreSpec_t* rs = item->spec;
  int rc = rmInitSysObjSpec(rs, kSysObjTypeNone, 0);
  // The attribute block holds a whole record of ours, which is larger than
  // the block rmInitSysObjSpec would make.
  if (rc == 0) {
    // Taken from the request's own pool, so it needs no free of its own. Without attributes the
    // block is zeroed, since fresh pool memory has no promised content.
    rs->singleAttrP = static_cast<Attrib*>(mpAlloc(rs->memPool, sizeof(Attrib)));
    if (rs->singleAttrP == nullptr) rc = RC_NO_MEMORY;
    else if (attrib != nullptr) memcpy(rs->singleAttrP, attrib, sizeof(Attrib));
    else memset(rs->singleAttrP, 0, sizeof(Attrib));
  }
  if (rc == 0 && spec != nullptr) {
    // A copy in the request's pool, so the entry does not depend on how long the caller keeps
    // spec.
    rs->srcFileSpec = fmMPCopyFileSpec(rs->memPool, spec);
    if (rs->srcFileSpec == nullptr) rc = RC_NO_MEMORY;
  }
  item->objId = leaderId;
  rs->listMode = 1;
  // The insertion is the last step and runs only when the others succeeded. An entry that failed
  // is thus still outside the list, and FreeList can end it without leaving a dangling node.
  if (rc == 0 && list->llInsertAtBottom(list, item) == nullptr) rc = RC_NO_MEMORY;
  if (rc != 0) FreeList(item);
  return rc;
}

// Compares without regard to case, so "/Data" finds the entry of "/data". Entries without a file
// space name, such as a system-object leader's, are passed over.
sysObjListItem_t* DccSystemObjectList::findFs(const char* fs) {
  if (list == nullptr || fs == nullptr) return nullptr;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    const char* name = specOf(n)->fsName;
    if (name != nullptr && strcasecmp(name, fs) == 0) return static_cast<sysObjListItem_t*>(n->data);
  }
  return nullptr;
}

int DccSystemObjectList::addVssObject(void* restoreObj, char* fs, char* hl, char* ll,
                                      Attrib* attrib, fileSpec_t* spec, unsigned long long objId) {
  if (fs == nullptr || hl == nullptr) return RC_INVALID_PARM;
  const size_t hlLen = strlen(hl);
  if (hlLen > 0 && hl[hlLen - 1] == '/') hl[hlLen - 1] = '\0';
  // The first character, a separator, is skipped in the comparison, but not for an empty path,
  // where that would step past the terminator. Twelve characters are compared, so longer names
  // with this beginning match as well.
  if (strncmp(hl + (hl[0] != '\0' ? 1 : 0), "BACKUP_STATE", 12) == 0 ||
      strcmp(hl, "\\VSS_METADATA") == 0)
    return 0;
  TRACE(TR_VSS, "addVssObject(): Initialize VSS requestor...\n");
  sysObjListItem_t* item = findFs(fs);
  if (item == nullptr) {
    item = newItem();
    if (item == nullptr) {
      logNoMemory("addVssObject", "no memory for the request's mempool.");
      return RC_NO_MEMORY;
    }
    RestoreSpec_t* rs = item->spec;
    auto* ro = static_cast<RestorePrivObject_t*>(restoreObj);
    int rc = RC_OK;
    rs->fsName = mpStrDup(rs->memPool, fs);
    if (rs->fsName == nullptr) rc = RC_NO_MEMORY;
    if (rc == RC_OK)
      rc = rs->initDefaultSpec(rs, ro != nullptr ? ro->sessP : nullptr, spec, nullptr,
                               FUNC_LIST_RESTORE, 1);
    // Set after the defaults, so it replaces whatever kind they chose. It keeps addSystemObject
    // from taking this entry for a group leader.
    rs->objType = SYSOBJ_VSS_OBJTYPE;
    if (rc == RC_OK) {
      rs->vssListP = new_LinkedList(StandardFreeDestructor, 0);
      if (rs->vssListP == nullptr) {
        FreeList(item);
        logNoMemory("addVssObject", "no memory for vssReqList.");
        return RC_NO_MEMORY;
      }
    }
    // Any failure up to here ends the entry and is answered with RC_NO_MEMORY, even when
    // initDefaultSpec gave another code.
    if (rc != RC_OK || list == nullptr || list->llInsertAtBottom(list, item) == nullptr) {
      FreeList(item);
      logNoMemory("addVssObject", "no memory for the request's mempool.");
      return RC_NO_MEMORY;
    }
    // Done only when the entry is new: later objects of the same file space leave the first one's
    // id and date in place.
    item->objId = objId;
    nfDate d{};
    if (attrib != nullptr) fioAttrToNfdate(attrib, &d, FIO_DATE_MTIME, 0);
    // The year comes as two bytes, high one first: 7 and 232 give 7 * 256 + 232 = 2024. Fourteen
    // digits and the terminator fit the 16 bytes.
    snprintf(item->dateText, sizeof item->dateText, "%4.4d%2.2d%2.2d%2.2d%2.2d%2.2d",
             (d.year[0] << 8) | d.year[1], d.mon, d.day, d.hour, d.min, d.sec);
    TRACE(TR_VSS, "addVssObject(): added restore spec to systemObjectList for fs '%s'\n", fs);
  }
  // The component of the object (path "/" + ll): the platform fills it from
  // the object's metadata; this one has no shadow copies, so it stays empty
  // and is not registered.
  auto* comp = static_cast<vssComponent_t*>(rvqCalloc(1, sizeof(vssComponent_t), trSrcFile, __LINE__));
  if (comp == nullptr) {
    logNoMemory("addVssObject", "no memory for vssComponent_t.");
    return RC_NO_MEMORY;
  }
  TRACE(TR_VSS_DETAIL, "addVssObject(): no component for '/%s'\n", ll != nullptr ? ll : "");
  if (!comp->filled) {
    rvqFree(comp, trSrcFile, __LINE__);
    return 0;
  }
  comp->objId = objId;
  item->spec->sysObjFlags |= static_cast<int32_t>(comp->flags);
  if (item->spec->vssListP->llInsertAtBottom(item->spec->vssListP, comp) == nullptr) {
    rvqFree(comp, trSrcFile, __LINE__);
    return RC_NO_MEMORY;
  }
  return 0;
}

int DccSystemObjectList::startVssRequest(void* restoreObj, RestoreSpec_t* spec, char* fs) {
  if (list == nullptr || fs == nullptr) return 0;
  auto* ro = static_cast<RestorePrivObject_t*>(restoreObj);
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    const char* name = specOf(n)->fsName;
    if (name == nullptr || strcasecmp(name, fs) != 0) continue;
    if (spec != nullptr && spec->func == FUNC_BACKUPSET && ro != nullptr && ro->cbDataP != nullptr &&
        ro->cbDataP->hl != nullptr) {
      int slashes = 0;
      // Cuts the caller's path in place at the fifth slash: "/a/b/c/d/e/f" becomes "/a/b/c/d". A
      // path with fewer slashes stays whole, so a second pass changes nothing.
      for (char* p = ro->cbDataP->hl; *p != '\0'; ++p)
        if (*p == '/' && ++slashes == kBackupSetCutAt) {
          *p = '\0';
          break;
        }
    }
    TRACE(TR_VSS, "startVssRequest(): Calling vssInitRestore()\n");
    TRACE(TR_VSS, "startVssRequest(): Calling vssPreRestore()\n");
  }
  return 0;
}

// Searches entries of both sorts by id. When the id is not listed, specOut is left untouched, so
// the caller must look at the result first. The request handed out still belongs to the list.
int DccSystemObjectList::getGroupInfo(unsigned long long leaderId, RestoreSpec_t** specOut) {
  if (list != nullptr)
    for (llNode_t* n = list->head; n != nullptr; n = n->next) {
      auto* item = static_cast<sysObjListItem_t*>(n->data);
      if (item->objId != leaderId) continue;
      if (specOut != nullptr) *specOut = item->spec;
      return 0;
    }
  TRACE(TR_SYSTEMOBJECT, "getGroupInfo(): could not find group leader\n");
  return -1;
}

unsigned char DccSystemObjectList::getObjectType(unsigned long long leaderId) {
  return leaderId == 0 ? SYSOBJ_TYPE_LEADER : SYSOBJ_TYPE_MEMBER;
}

// Null when the file space is not listed, has no component list or holds no component with this
// id. The component stays owned by its list.
vssComponent_t* DccSystemObjectList::findVssCompForObject(char* fs, unsigned long long objId) {
  sysObjListItem_t* item = findFs(fs);
  if (item == nullptr || item->spec->vssListP == nullptr) return nullptr;
  for (llNode_t* n = item->spec->vssListP->head; n != nullptr; n = n->next) {
    auto* comp = static_cast<vssComponent_t*>(n->data);
    if (comp->objId == objId) return comp;
  }
  return nullptr;
}

int DccSystemObjectList::postProcess(void* restoreObj) {
  if (list == nullptr) return 0;
  // With shadow-copy entries A and B that both have a flagged component, B overwrites A here, and
  // the message is given once, for B. System-object entries get theirs inside the loop.
  RestoreSpec_t* lastNeedingReboot = nullptr;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    RestoreSpec_t* rs = specOf(n);
    if (rs->objType != SYSOBJ_VSS_OBJTYPE) {
      SetRebootMsg(restoreObj, rs, SYSOBJ_REBOOT_MSG);
    } else if (rs->vssListP != nullptr) {
      for (llNode_t* c = rs->vssListP->head; c != nullptr; c = c->next)
        if (static_cast<vssComponent_t*>(c->data)->flags & VSS_COMP_OWN_FILES) lastNeedingReboot = rs;
    }
  }
  if (lastNeedingReboot != nullptr) SetRebootMsg(restoreObj, lastNeedingReboot, SYSOBJ_REBOOT_MSG);
  return 0;
}
