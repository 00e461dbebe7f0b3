// The volume lists handed to a snapshot plug-in: one element per source
// volume and the target (cache) of its snapshot. Called by the snapshot
// decision and control and by the restore controller; no lock (a list
// belongs to its one owner).
#pragma once

#include <cstdint>

// Every text is owned by the element; null where there is none.
struct kvrSnapVolumeList_t {
  uint16_t stVersion;
  kvrSnapVolumeList_t* next;  // null at the end
  char* srcVolName;
  char* srcVolInfo;
  char* srcVolDevice;
  uint32_t srcAttr1;
  uint32_t srcAttr2;
  char* tgtVolName;  // the snapshot cache location; null for the provider's default
  char* tgtVolInfo;
  uint64_t cacheSize;
  uint32_t tgtAttr1;
  uint16_t tgtAttr2;
  char* extraName1;
  char* extraName2;
  char* vmpName;  // volume-mount-point name of the source
  uint16_t extraAttr1;
  uint16_t extraAttr2;
};

constexpr int RC_SNAP_VOLUME_CLASH = 6054;  // a volume twice with different partners

// Every field of the one element 0 or null (next included).
void initSnapList(kvrSnapVolumeList_t* element);
// A fresh copy of src without next and without vmpName; 0 and *out untouched
// for a null src; RC_NO_MEMORY with nothing allocated.
int copyOneSnapElement(const kvrSnapVolumeList_t* src, kvrSnapVolumeList_t** out);
// Copies src (unchanged) into a new list. merge 0: *dst becomes the copy.
// merge 1: duplicates of *dst or of the copy so far are skipped, and the copy
// is appended to *dst. RC_SNAP_VOLUME_CLASH or RC_NO_MEMORY leave *dst as it was.
int CopySnapList(const kvrSnapVolumeList_t* src, kvrSnapVolumeList_t** dst, int merge);
// 1 when list holds an element with both names equal to element's; else 0,
// *clash 1 when the first element sharing a name shares only one.
int IsSnapNodeInList(const kvrSnapVolumeList_t* list, const kvrSnapVolumeList_t* element,
                     int* clash);
int appendElementToSnapList(kvrSnapVolumeList_t* element, kvrSnapVolumeList_t** head);
// The head of first with second hung behind its last element (second when
// first is empty).
kvrSnapVolumeList_t* concatSnapList(kvrSnapVolumeList_t* first, kvrSnapVolumeList_t* second);
// Frees every element and its texts.
void freeSnapList(kvrSnapVolumeList_t* list);
