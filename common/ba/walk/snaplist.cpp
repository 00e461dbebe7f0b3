/*
 * Deep-copies, compares, joins and frees singly linked lists of snapshot volumes. Both copying
 * functions go through copyElement, which delivers a complete element or releases all it took.
 * CopySnapList gathers its copies in a private list and touches the caller's list only after the
 * last copy succeeded, so a failure needs no undoing there. Appending and concatenating only
 * relink pointers; the elements pass into the resulting list.
 */
#include "common/ba/walk/snaplist.h"

#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// An empty or absent text copies as null; false only when memory ran out.
bool copyText(const char* src, char** out) {
  *out = nullptr;
  if (src == nullptr || src[0] == '\0') return true;
  const size_t n = strlen(src) + 1;
  char* p = static_cast<char*>(dsMalloc(n));
  if (p == nullptr) return false;
  memcpy(p, src, n);
  *out = p;
  return true;
}

// The array holds the addresses of the members, so each pointer is nulled in the element itself. A
// text member missing here would leak with every freed element.
void freeTexts(kvrSnapVolumeList_t* e) {
  char** texts[] = {&e->srcVolName, &e->srcVolInfo, &e->srcVolDevice, &e->tgtVolName,
                    &e->tgtVolInfo, &e->extraName1, &e->extraName2,   &e->vmpName};
  for (char** t : texts) {
    if (*t != nullptr) dsFree(*t);
    *t = nullptr;
  }
}

int copyElement(const kvrSnapVolumeList_t* src, kvrSnapVolumeList_t** out, bool withVmp) {
  // Zeroed memory makes next null and lets freeTexts run on a half-copied element: the chain of &&
  // below stops at the first failure, and the texts not reached are null.
  auto* e = static_cast<kvrSnapVolumeList_t*>(dsCalloc(1, sizeof(kvrSnapVolumeList_t)));
  if (e == nullptr) return RC_NO_MEMORY;
  e->stVersion = src->stVersion;
  e->srcAttr1 = src->srcAttr1;
  e->srcAttr2 = src->srcAttr2;
  e->cacheSize = src->cacheSize;
  e->tgtAttr1 = src->tgtAttr1;
  e->tgtAttr2 = src->tgtAttr2;
  e->extraAttr1 = src->extraAttr1;
  e->extraAttr2 = src->extraAttr2;
  bool ok = copyText(src->srcVolName, &e->srcVolName) &&
            copyText(src->srcVolInfo, &e->srcVolInfo) &&
            copyText(src->srcVolDevice, &e->srcVolDevice) &&
            copyText(src->tgtVolName, &e->tgtVolName) &&
            copyText(src->tgtVolInfo, &e->tgtVolInfo) &&
            copyText(src->extraName1, &e->extraName1) &&
            copyText(src->extraName2, &e->extraName2) &&
            (!withVmp || copyText(src->vmpName, &e->vmpName));
  if (!ok) {
    freeTexts(e);
    dsFree(e);
    return RC_NO_MEMORY;
  }
  *out = e;
  return 0;
}

// A null name equals nothing, not even another null, so two different sources without a target
// name do not clash over it.
bool sameText(const char* a, const char* b) {
  return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

}  // namespace

void initSnapList(kvrSnapVolumeList_t* element) {
  if (element != nullptr) memset(element, 0, sizeof *element);
}

int copyOneSnapElement(const kvrSnapVolumeList_t* src, kvrSnapVolumeList_t** out) {
  if (src == nullptr) return 0;
  return copyElement(src, out, false);
}

int IsSnapNodeInList(const kvrSnapVolumeList_t* list, const kvrSnapVolumeList_t* element,
                     int* clash) {
  *clash = 0;
  // The first element sharing either name decides. With (A,X) listed, (A,X) gives 1, (A,Y) gives 0
  // with *clash 1, and (B,Y) gives 0 with *clash 0.
  for (const kvrSnapVolumeList_t* e = list; e != nullptr; e = e->next) {
    const bool src = sameText(e->srcVolName, element->srcVolName);
    const bool tgt = sameText(e->tgtVolName, element->tgtVolName);
    if (src && tgt) return 1;
    if (src || tgt) {
      *clash = 1;
      return 0;
    }
  }
  return 0;
}

int appendElementToSnapList(kvrSnapVolumeList_t* element, kvrSnapVolumeList_t** head) {
  // Cleared first, or an element taken from another list would bring its old successors along.
  element->next = nullptr;
  if (*head == nullptr) {
    *head = element;
    return 0;
  }
  kvrSnapVolumeList_t* last = *head;
  while (last->next != nullptr) last = last->next;
  last->next = element;
  return 0;
}

kvrSnapVolumeList_t* concatSnapList(kvrSnapVolumeList_t* first, kvrSnapVolumeList_t* second) {
  if (first == nullptr) return second;
  kvrSnapVolumeList_t* last = first;
  while (last->next != nullptr) last = last->next;
  last->next = second;
  return first;
}

int CopySnapList(const kvrSnapVolumeList_t* src, kvrSnapVolumeList_t** dst, int merge) {
  kvrSnapVolumeList_t* copy = nullptr;
  unsigned added = 0;
  int rc = 0;
  for (const kvrSnapVolumeList_t* s = src; s != nullptr; s = s->next) {
    if (merge) {
      int clash = 0;
      if (IsSnapNodeInList(*dst, s, &clash)) continue;
      if (clash) { rc = RC_SNAP_VOLUME_CLASH; break; }
      // Finds repeats within src itself, which *dst cannot show because the copies are hung there
      // only at the end.
      if (IsSnapNodeInList(copy, s, &clash)) continue;
      if (clash) { rc = RC_SNAP_VOLUME_CLASH; break; }
    }
    kvrSnapVolumeList_t* e = nullptr;
    rc = copyElement(s, &e, true);
    if (rc != 0) break;
    appendElementToSnapList(e, &copy);
    ++added;
  }
  if (rc != 0) {
    freeSnapList(copy);
    return rc;
  }
  // Without merge the old *dst is overwritten and not freed.
  if (merge) {
    if (copy != nullptr) *dst = concatSnapList(*dst, copy);
  } else {
    *dst = copy;
  }
  TRACE(TR_SNAPSHOT, "CopySnapList(): %u elements added\n", added);
  return 0;
}

void freeSnapList(kvrSnapVolumeList_t* list) {
  while (list != nullptr) {
    // Read before the element that holds it is freed.
    kvrSnapVolumeList_t* next = list->next;
    freeTexts(list);
    dsFree(list);
    list = next;
  }
}
