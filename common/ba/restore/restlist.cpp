// The classic restore list: destination names, entries and their hard-link
// groups, the answer reader, the list builders and discarding.
#include "common/ba/restore/restlist.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "common/ba/walk/dirtree.h"
#include "common/ba/restore/restdest.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restprompt.h"
#include "common/ba/restore/restspec.h"
#include "common/com/session.h"
#include "common/opt/clientopt.h"
#include "common/cu/cuarch.h"
#include "common/cu/cuqrepos.h"
#include "common/cu/cutxn.h"
#include "common/dc/dclist.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/ut/nfdate.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned kPoolIncKB = 64;
constexpr unsigned kNameBuckets = 4096;

RestorePrivObject_t* obj(void* rObj) { return static_cast<RestorePrivObject_t*>(rObj); }

const char* orEmpty(const char* s) { return s ? s : ""; }

bool plainPart(const char* p, size_t n) {
  if (n == 0) return false;
  if (n == 1 && p[0] == '.') return false;
  if (n == 2 && p[0] == '.' && p[1] == '.') return false;
  return true;
}

// A path the server answered is used below a destination only when each of
// its parts is a plain name: "." or ".." would climb out of it.
bool answeredPathIsPlain(const char* hl, char delim) {
  for (const char* p = orEmpty(hl); *p;) {
    if (*p == delim) {
      ++p;
      continue;
    }
    const char* end = strchr(p, delim);
    size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    if (!plainPart(p, n)) return false;
    p += n;
  }
  return true;
}

// A file name is the delimiter and one plain part; empty or the delimiter
// alone names the file space's root.
bool answeredNameIsPlain(const char* ll, char delim) {
  if (!ll || !*ll || (ll[0] == delim && !ll[1])) return true;
  if (ll[0] != delim) return false;
  return !strchr(ll + 1, delim) && plainPart(ll + 1, strlen(ll + 1));
}

}  // namespace

int rpNamesArePlain(const char* hl, const char* ll, char delim) {
  return answeredPathIsPlain(hl, delim) && answeredNameIsPlain(ll, delim) ? 1 : 0;
}

namespace {

char delimOf(const fileSpec_t* spec) { return spec && spec->dirDelimiter ? spec->dirDelimiter : '/'; }

// The part of hl a no-base request appends: from the cut position on, the
// base directory's own name dropped.
const char* noBasePart(const char* hl, unsigned cut, char delim) {
  const char* p = hl + cut;
  const char* next = *p ? strchr(p + 1, delim) : nullptr;
  return next ? next : "";
}

const char* appendedPart(RestoreSpec_t* spec, const char* hl, fileSpec_t* src, unsigned cut,
                         char delim) {
  const unsigned hlLen = static_cast<unsigned>(strlen(hl));
  if (cut > hlLen) cut = hlLen;
  if (!(spec->bWildcard || spec->procSubDirs == 1)) {
    if (spec->preservePath == RL_PRESERVE_COMPLETE) return hl;
    spec->bSingleFile = 1;
    return "";
  }
  switch (spec->preservePath) {
    case RL_PRESERVE_PARTIAL:
      return hl + cut;
    case RL_PRESERVE_COMPLETE:
      return hl;
    case RL_PRESERVE_NOBASE: {
      if (!src->hl || !*src->hl) return hl;
      const fileSpec_t* own = spec->srcFileSpec;
      if (!own || !own->hl || !*own->hl) return src->hl;
      return noBasePart(hl, cut, delim);
    }
    default:
      return "";
  }
}

void copyPlacement(fileSpec_t* out, const fileSpec_t* from) {
  out->connection = from->connection;
  out->tsaType = from->tsaType;
  out->nameSpace = from->nameSpace;
  out->serverNameSpace = from->serverNameSpace;
  out->nwremoteSrv = from->nwremoteSrv;
  out->driveLetter = from->driveLetter;
  out->fsIsUncName = from->fsIsUncName;
  out->fsIsLocal = from->fsIsLocal;
  out->fsIsVMP = from->fsIsVMP;
}

// The reader fills one destination specification for every answer, and each
// text set takes new room in the specification's pool until the reader ends:
// a text is set only when it changes, so the room stays that of the longest
// few names rather than growing with the list.
bool sameText(const char* have, const char* want) {
  return have != nullptr && strcmp(have, orEmpty(want)) == 0;
}

int setFileSpace(fileSpec_t* out, const char* fs) {
  return sameText(out->fs, fs) ? 0 : fmSetFileSpace(out, fs);
}
int setPathName(fileSpec_t* out, const char* hl) {
  return sameText(out->hl, hl) ? 0 : fmSetPathName(out, hl);
}
int setFileName(fileSpec_t* out, const char* ll) {
  return sameText(out->ll, ll) ? 0 : fmSetFileName(out, ll);
}

// The volume is kept without its trailing delimiter (fmSetVolume).
int copyPlacementTexts(fileSpec_t* out, const fileSpec_t* from) {
  const char* v = from->volume;
  if (!v) return 0;
  if (out->volume) {
    const size_t have = strlen(out->volume);
    const size_t want = strlen(v);
    if (strncmp(out->volume, v, have) == 0 &&
        (want == have || (want == have + 1 && v[have] == '/' && out->tsaType != FM_TSA_NDS)))
      return 0;
  }
  return fmSetVolume(out, v);
}

// A destination typed with a trailing delimiter is parsed with the match-all
// name ("/*"): it names a directory, in which each object keeps its own name.
bool destNamesFile(const fileSpec_t* dest) {
  const char d = delimOf(dest);
  const char* ll = dest->ll;
  if (!ll || !ll[0]) return false;
  if (ll[0] == d) ++ll;
  return ll[0] && strcmp(ll, "*") != 0;
}

}  // namespace

int MakePreservePath(RestoreSpec_t* spec, const char* hl, const char* ll, fileSpec_t* src,
                     fileSpec_t* dest, fileSpec_t* out, unsigned cut, unsigned destEnd,
                     unsigned destLen, char* destPath, int isFile, Attrib*) {
  hl = orEmpty(hl);
  ll = orEmpty(ll);
  const char delim = delimOf(src);
  if (!rpNamesArePlain(hl, ll, delim)) {
    TRACE(TR_RESTORE, "MakePreservePath(): refused answered name '%s%s' below the destination\n",
          hl, ll);
    return RC_SESSION_FAILURE;
  }
  if (!dest) {
    if (!spec->bWildcard && !spec->procSubDirs) spec->bSingleFile = 1;
    out->fsID = src->fsID;
    int rc = setFileSpace(out, src->fs);
    if (rc == 0) rc = setPathName(out, hl);
    const bool keepName =
        isFile && (spec->sysObjFlags & 0x1C) != 0 && (spec->sysObjFlags & 0x20) == 0;
    if (rc == 0 && !keepName) rc = setFileName(out, ll);
    if (rc == 0) rc = copyPlacementTexts(out, src);
    copyPlacement(out, src);
    return rc;
  }
  const bool hasName = destNamesFile(dest);
  if (!hasName) {
    const char* app = appendedPart(spec, hl, src, cut, delim);
    const size_t appLen = strlen(app);
    if (appLen + destLen > RL_MAX_DEST_LEN || destEnd + appLen > RL_MAX_DEST_LEN) {
      TRACE(TR_RESTORE,
            "rpBuildOneFile(): If restored to the designated destination, the object '%s%s%s' "
            "would exceed a maximum allowed length. Skipping object ...\n",
            orEmpty(src->fs), hl, ll);
      return RC_OPERAND_TOO_LONG;
    }
    if (destPath) {
      memcpy(destPath + destEnd, app, appLen);
      destPath[destEnd + appLen] = '\0';
    }
  } else if (dest->nameSpace != RL_NS_ROOT) {
    spec->bSingleFile = 1;
  }
  out->fsID = dest->fsID;
  int rc = setFileSpace(out, dest->fs);
  if (rc == 0) rc = setFileName(out, hasName ? dest->ll : ll);
  if (rc == 0) rc = setPathName(out, destPath ? destPath : hl);
  if (rc == 0) rc = copyPlacementTexts(out, dest);
  copyPlacement(out, dest);
  return rc;
}

namespace {

// The fields rlPackAttrib packs, in their packed order: each one that
// differs from the reference goes out after the mask of those that do. What
// the entry keeps as it is (size, type, insertion date) is not among them.
struct PackedField {
  uint16_t offset;
  uint8_t size;
};
#define RL_FIELD(f) {static_cast<uint16_t>(offsetof(Attrib, f)), sizeof(Attrib::f)}
#define RL_DEP(f) \
  {static_cast<uint16_t>(offsetof(Attrib, dep) + offsetof(AttribDep, f)), sizeof(AttribDep::f)}
constexpr PackedField kPacked[] = {
    RL_FIELD(os),          RL_FIELD(fs),           RL_FIELD(client),       RL_FIELD(boundClass),
    RL_FIELD(mcNum),       RL_FIELD(cgNum),        RL_FIELD(stateFlags),   RL_FIELD(flags),
    RL_FIELD(build),       RL_FIELD(mod),          RL_FIELD(attrOnly),     RL_DEP(depType),
    RL_DEP(inode),         RL_DEP(mode),           RL_DEP(uid),            RL_DEP(gid),
    RL_DEP(mtime),         RL_DEP(ctime),          RL_DEP(mtimeNsec),      RL_DEP(ctimeNsec),
    RL_DEP(aclSize),       RL_DEP(reserved),       RL_DEP(atime),          RL_DEP(allocKB),
    RL_DEP(extSize),       RL_DEP(extValue),       RL_DEP(carried),        RL_DEP(aclChecksum),
    RL_DEP(rdevMajor),     RL_DEP(rdevMinor),      RL_DEP(xattrByte),      RL_DEP(tagCcsid),
    RL_DEP(tagFlags),      RL_DEP(xattrSize),      RL_DEP(xattrChecksum),  RL_FIELD(dev),
    RL_FIELD(ino),         RL_FIELD(timesOutOfRange), RL_FIELD(linkFollowed),
};
#undef RL_FIELD
#undef RL_DEP
constexpr unsigned kPackedCount = sizeof kPacked / sizeof kPacked[0];
// The mask: one bit per field, the low byte first.
constexpr unsigned kMaskBytes = (kPackedCount + 7) / 8;
static_assert(kMaskBytes <= sizeof(uint64_t), "the mask fits a 64-bit word");

constexpr unsigned packedBytes() {
  unsigned n = 0;
  for (const PackedField& f : kPacked) n += f.size;
  return n;
}
// Every field of the record but the three the entry keeps: a field added to
// Attrib must join the table (and these figures move with it).
static_assert(packedBytes() + sizeof(Attrib::size) + sizeof(Attrib::type) +
                      sizeof(Attrib::insDate) == 188 &&
                  sizeof(Attrib) == 224,
              "Attrib changed: bring the packed fields up to date");
static_assert(kMaskBytes + packedBytes() <= RL_ATTRIB_ROOM, "room for every field");

const Attrib kZeroAttrib{};

}  // namespace

unsigned rlPackAttrib(const Attrib* a, const Attrib* like, uint8_t* out) {
  const auto* from = reinterpret_cast<const uint8_t*>(a);
  const auto* ref = reinterpret_cast<const uint8_t*>(like ? like : &kZeroAttrib);
  uint64_t mask = 0;
  unsigned n = kMaskBytes;
  for (unsigned i = 0; i < kPackedCount; ++i) {
    const PackedField& f = kPacked[i];
    if (memcmp(from + f.offset, ref + f.offset, f.size) == 0) continue;
    mask |= uint64_t{1} << i;
    memcpy(out + n, from + f.offset, f.size);
    n += f.size;
  }
  for (unsigned b = 0; b < kMaskBytes; ++b) out[b] = static_cast<uint8_t>(mask >> (8 * b));
  return n;
}

void rlUnpackAttrib(const uint8_t* packed, Attrib* out) {
  if (!packed) return;
  auto* to = reinterpret_cast<uint8_t*>(out);
  uint64_t mask = 0;
  for (unsigned b = 0; b < kMaskBytes; ++b) mask |= uint64_t{packed[b]} << (8 * b);
  unsigned n = kMaskBytes;
  for (unsigned i = 0; i < kPackedCount; ++i) {
    if (!(mask & (uint64_t{1} << i))) continue;
    const PackedField& f = kPacked[i];
    memcpy(to + f.offset, packed + n, f.size);
    n += f.size;
  }
}

void rlEntryAttrib(const RestEntry_t* e, Attrib* out) {
  if (e->attribsLike)
    rlEntryAttrib(e->attribsLike, out);
  else
    memset(out, 0, sizeof *out);
  rlUnpackAttrib(e->attribs, out);
  out->size = e->size;
  out->type = e->type;
  out->insDate = e->insDate;
}

void rlSetEntryAttrib(RestEntry_t* e, const Attrib* a, uint8_t* room) {
  e->attribsLike = nullptr;
  if (!a) {
    e->attribs = nullptr;
    e->size = 0;
    e->type = 0;
    e->insDate = nfDate{};
    return;
  }
  rlPackAttrib(a, nullptr, room);
  e->attribs = room;
  e->size = a->size;
  e->type = a->type;
  e->insDate = a->insDate;
}

Attrib* rlRecordAttrib(void* rObj, const RestEntry_t* e, const Attrib* unpacked) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!ro->recAttribP)
    ro->recAttribP = static_cast<Attrib*>(rvqMalloc(sizeof(Attrib), trSrcFile, __LINE__));
  if (!ro->recAttribP) return nullptr;
  if (unpacked)
    *ro->recAttribP = *unpacked;
  else
    rlEntryAttrib(e, ro->recAttribP);
  return ro->recAttribP;
}

int SameLink(const RestEntry_t* e, const Attrib* a, uint32_t fsID) {
  Attrib b;
  rlEntryAttrib(e, &b);
  return b.size == a->size && b.dep.inode == a->dep.inode && b.dep.mode == a->dep.mode &&
         b.dep.uid == a->dep.uid && b.dep.gid == a->dep.gid && b.dep.mtime == a->dep.mtime &&
         b.dep.aclSize == a->dep.aclSize && b.dep.aclChecksum == a->dep.aclChecksum &&
         e->place->fsID == fsID;
}

int createHL(void* rObj, RestoreSpec_t*, uint32_t fsID, const Attrib* attr, uint32_t* index,
             int* found) {
  RestorePrivObject_t* ro = obj(rObj);
  RestEntry_t** list = static_cast<RestEntry_t**>(ro->listP);
  HardLinkNode_t* last = nullptr;
  for (HardLinkNode_t* n = static_cast<HardLinkNode_t*>(ro->linkGroupsP); n; n = n->next) {
    if (SameLink(list[n->index], attr, fsID)) {
      *index = n->index;
      *found = 1;
      return 0;
    }
    last = n;
  }
  HardLinkNode_t* node = static_cast<HardLinkNode_t*>(mpAlloc(ro->memPool, sizeof(HardLinkNode_t)));
  if (!node) {
    rmDestroyMemPool(ro);
    return RC_NO_MEMORY;
  }
  node->next = nullptr;
  node->index = ro->listCount;
  if (last)
    last->next = node;
  else
    ro->linkGroupsP = node;
  *found = 0;
  return 0;
}

namespace {

char* intern(RestorePrivObject_t* ro, const char* name) {
  int added = 0;
  return hsHashName(ro->nameTableP, ro->memPool, orEmpty(name), &added);
}

// The places of the list's entries, each kept once: an open-addressed table
// in the pool (a grown table leaves the old one behind, as small as the
// places are few), found again by the interned names' addresses.
struct PlaceTable {
  uint32_t capacity;  // a power of two
  uint32_t count;
  RestPlace_t** slots;
};
constexpr uint32_t kPlaceSlots = 64;

bool samePlace(const RestPlace_t& a, const RestPlace_t& b) {
  return a.fs == b.fs && a.hl == b.hl && a.destFs == b.destFs && a.destHl == b.destHl &&
         a.connection == b.connection && a.spec == b.spec && a.fsID == b.fsID &&
         a.nameSpace == b.nameSpace && a.tsaType == b.tsaType && a.hasDest == b.hasDest;
}

uint64_t placeHash(const RestPlace_t& p) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  auto mix = [&h](uint64_t v) { h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2); };
  mix(reinterpret_cast<uintptr_t>(p.fs));
  mix(reinterpret_cast<uintptr_t>(p.hl));
  mix(reinterpret_cast<uintptr_t>(p.destFs));
  mix(reinterpret_cast<uintptr_t>(p.destHl));
  mix(reinterpret_cast<uintptr_t>(p.connection));
  mix(reinterpret_cast<uintptr_t>(p.spec));
  mix((uint64_t{p.fsID} << 32) | p.nameSpace);
  mix((uint64_t{p.tsaType} << 8) | static_cast<uint8_t>(p.hasDest));
  return h ^ (h >> 29);
}

RestPlace_t** placeSlots(RestPlace_t** slots, uint32_t capacity, const RestPlace_t& p) {
  uint32_t i = static_cast<uint32_t>(placeHash(p)) & (capacity - 1);
  while (slots[i] && !samePlace(*slots[i], p)) i = (i + 1) & (capacity - 1);
  return &slots[i];
}

// The pool's copy of the place p: null when memory is short.
const RestPlace_t* internPlace(RestorePrivObject_t* ro, const RestPlace_t& p) {
  auto* t = static_cast<PlaceTable*>(ro->placeTableP);
  if (!t) {
    t = static_cast<PlaceTable*>(mpAlloc(ro->memPool, sizeof(PlaceTable)));
    auto* slots =
        static_cast<RestPlace_t**>(mpAlloc(ro->memPool, kPlaceSlots * sizeof(RestPlace_t*)));
    if (!t || !slots) return nullptr;
    memset(slots, 0, kPlaceSlots * sizeof(RestPlace_t*));
    *t = PlaceTable{kPlaceSlots, 0, slots};
    ro->placeTableP = t;
  }
  RestPlace_t** at = placeSlots(t->slots, t->capacity, p);
  if (*at) return *at;
  if (2 * (t->count + 1) > t->capacity) {
    const uint32_t grown = 2 * t->capacity;
    auto* slots = static_cast<RestPlace_t**>(mpAlloc(ro->memPool, grown * sizeof(RestPlace_t*)));
    if (!slots) return nullptr;
    memset(slots, 0, grown * sizeof(RestPlace_t*));
    for (uint32_t i = 0; i < t->capacity; ++i)
      if (t->slots[i]) *placeSlots(slots, grown, *t->slots[i]) = t->slots[i];
    t->slots = slots;
    t->capacity = grown;
    at = placeSlots(t->slots, t->capacity, p);
  }
  auto* kept = static_cast<RestPlace_t*>(mpAlloc(ro->memPool, sizeof(RestPlace_t)));
  if (!kept) return nullptr;
  *kept = p;
  *at = kept;
  ++t->count;
  return kept;
}

void copyOrder(uint32_t out[5], const dsUint160_t& in) {
  out[0] = in.top;
  out[1] = in.hi;
  out[2] = in.mid;
  out[3] = in.lo;
  out[4] = in.bottom;
}

void discardList(RestorePrivObject_t* ro) {
  if (ro->listP) rvqFree(ro->listP, trSrcFile, __LINE__);
  ro->listP = nullptr;
  ro->listCapacity = 0;
  rmDestroyMemPool(ro);
  ro->listCount = 0;
  ro->linkCount = 0;
}

int startList(RestorePrivObject_t* ro) {
  ro->memPool = rvqpCreate(kPoolIncKB, trSrcFile, __LINE__);
  if (ro->memPool == -1) return RC_NO_MEMORY;
  ro->listP = rvqMalloc(RL_GROW_SLOTS * sizeof(RestEntry_t*), trSrcFile, __LINE__);
  ro->nameTableP = hsCreateHashTable(kNameBuckets);
  if (!ro->listP || !ro->nameTableP) {
    discardList(ro);
    return RC_NO_MEMORY;
  }
  ro->listCapacity = RL_GROW_SLOTS;
  ro->listCount = 0;
  ro->linkCount = 0;
  return 0;
}

int growList(RestorePrivObject_t* ro) {
  const uint32_t slots = ro->listCapacity + RL_GROW_SLOTS;
  void* grown = rvqRealloc(ro->listP, slots * sizeof(RestEntry_t*), trSrcFile, __LINE__);
  if (!grown) return RC_NO_MEMORY;
  ro->listP = grown;
  ro->listCapacity = slots;
  return 0;
}

}  // namespace

int MakeRestList(void* rObj, RestoreSpec_t* spec, RestEntry_t** out, uint32_t fsID,
                 const char* fs, const char* hl, const char* ll, void* connection, uint8_t tsaType,
                 uint32_t nameSpace, const char* destFs, const char* destHl, const char* destLl,
                 Attrib* attr, ServerAttrib* srv, int isBase) {
  RestorePrivObject_t* ro = obj(rObj);
  // One piece: the entry, its packed attributes, its name and, when it
  // lands under another, the destination's name. The attributes are packed
  // as they differ from those the last table entry was packed against (an
  // entry packed on its own) when that is an object of the same kind; an
  // object of another kind (a directory after files) is packed on its own,
  // and the next entries go by it.
  const RestEntry_t* like = nullptr;
  Attrib likeAttr;
  if (attr && ro->listCount > 0 && ro->listP) {
    like = static_cast<RestEntry_t**>(ro->listP)[ro->listCount - 1];
    if (like->attribsLike) like = like->attribsLike;
    if ((like->type & ATTRIB_KIND_MASK) == (attr->type & ATTRIB_KIND_MASK) && like->attribs)
      rlEntryAttrib(like, &likeAttr);
    else
      like = nullptr;
  }
  uint8_t packed[RL_ATTRIB_ROOM];
  const unsigned packedLen = attr ? rlPackAttrib(attr, like ? &likeAttr : nullptr, packed) : 0;
  const char* name = orEmpty(ll);
  const size_t nameLen = strlen(name) + 1;
  const bool ownDest = destLl && strcmp(destLl, name) != 0;
  const size_t destLen = ownDest ? strlen(destLl) + 1 : 0;
  const bool deltaPair = srv && (srv->objType == RL_SRV_DELTA || srv->objType == RL_SRV_BASE);
  const size_t head = deltaPair ? sizeof(RestPairEntry_t) : sizeof(RestEntry_t);
  const size_t bytes = head + packedLen + nameLen + destLen;
  if (bytes > UINT32_MAX) return RC_NO_MEMORY;

  RestPlace_t where{};
  where.fs = intern(ro, fs);
  where.hl = intern(ro, hl);
  where.destFs = intern(ro, destFs ? destFs : fs);
  where.destHl = destHl ? intern(ro, destHl) : where.hl;
  if (!where.fs || !where.hl || !where.destFs || !where.destHl) return RC_NO_MEMORY;
  where.connection = connection;
  where.spec = spec;
  where.fsID = fsID;
  where.nameSpace = nameSpace;
  where.tsaType = tsaType;
  where.hasDest = spec && spec->destFileSpec ? 1 : 0;
  const RestPlace_t* place = internPlace(ro, where);
  if (!place) return RC_NO_MEMORY;

  auto* item = static_cast<uint8_t*>(mpAlloc(ro->memPool, static_cast<unsigned>(bytes)));
  if (!item) return RC_NO_MEMORY;
  auto* e = reinterpret_cast<RestEntry_t*>(item);
  memset(item, 0, head);
  uint8_t* tail = item + head;
  if (attr) {
    memcpy(tail, packed, packedLen);
    e->attribs = tail;
    e->attribsLike = like;
    e->size = attr->size;
    e->type = attr->type;
    e->insDate = attr->insDate;
  }
  e->ll = reinterpret_cast<char*>(tail + packedLen);
  memcpy(e->ll, name, nameLen);
  e->destLl = e->ll;
  if (ownDest) {
    e->destLl = e->ll + nameLen;
    memcpy(e->destLl, destLl, destLen);
  }
  e->place = place;
  clientOptions* opts = ro->sessP ? sessGetOptions(ro->sessP) : nullptr;
  e->mountWait = opts && opts->opt.VERBOSE == 0 ? 1 : 0;
  if (srv) {
    copyOrder(e->restoreOrder, srv->restoreOrder);
    e->objType = srv->objType;
    e->isDeltaPair = deltaPair ? 1 : 0;
    uint64_t pair = 0;
    if (isBase) {
      e->versId = srv->groupObjId;
      pair = srv->objId;
    } else {
      e->versId = srv->objId;
      e->isActive = srv->objState == CU_STATE_ACTIVE;
      if (srv->objType == RL_SRV_DELTA) pair = srv->groupObjId;
    }
    if (deltaPair) reinterpret_cast<RestPairEntry_t*>(e)->pairVersId = pair;
  }
  e->isBase = isBase ? 1 : 0;
  TRACE(TR_FILELINK, "MakeRestList: added entry for '%s' '%s' '%s'\n", place->destFs, place->destHl,
        e->destLl);
  *out = e;
  return 0;
}

int rpAdd(void* rObj, RestoreSpec_t* spec, uint32_t fsID, const char* fs, const char* hl,
          const char* ll, void* connection, uint16_t tsaType, uint32_t nameSpace,
          const char* destFs, const char* destHl, const char* destLl, Attrib* attr,
          ServerAttrib* srv, int isBase) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro->bBusy) {
    TRACE(TR_RESTORE, "rpAdd: the restore list is busy\n");
    return RC_RL_BUSY_ADD;
  }
  int rc = 0;
  if (ro->memPool == -1 || !ro->listP) {
    if (ro->listP) discardList(ro);
    rc = startList(ro);
    if (rc != 0) return rc;
  }
  if (ro->listCount + ro->linkCount >= ro->listCapacity && (rc = growList(ro)) != 0) return rc;
  RestEntry_t** list = static_cast<RestEntry_t**>(ro->listP);
  const uint8_t tsa = static_cast<uint8_t>(tsaType & 0xFF);
  if (attr && (attr->type & RL_TYPE_HARDLINK)) {
    uint32_t head = 0;
    int found = 0;
    rc = createHL(ro, spec, fsID, attr, &head, &found);
    if (rc != 0) {
      discardList(ro);
      return rc;
    }
    if (found) {
      RestEntry_t* e = nullptr;
      rc = MakeRestList(ro, spec, &e, fsID, fs, hl, ll, connection, tsa, nameSpace, destFs, destHl,
                        destLl, attr, srv, isBase);
      if (rc != 0) {
        discardList(ro);
        return rc;
      }
      e->nextLink = list[head]->nextLink;
      list[head]->nextLink = e;
      ++ro->linkCount;
      return 0;
    }
  }
  RestEntry_t* e = nullptr;
  rc = MakeRestList(ro, spec, &e, fsID, fs, hl, ll, connection, tsa, nameSpace, destFs, destHl,
                    destLl, attr, srv, isBase);
  if (rc != 0) {
    discardList(ro);
    return rc;
  }
  list[ro->listCount++] = e;
  return 0;
}

int rpAbort(void* rObj, RestoreSpec_t*) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro->bBusy) return RC_RL_BUSY_ABORT;
  discardList(ro);
  return 0;
}

void rpDestroyRestList(void* rObj) {
  RestorePrivObject_t* ro = obj(rObj);
  if (ro->listP) rvqFree(ro->listP, trSrcFile, __LINE__);
  ro->listP = nullptr;
  ro->listCapacity = 0;
  ro->listCount = 0;
}

namespace {

constexpr int kReasonExists = 3;        // reason of an existing-file report
constexpr unsigned kProgressEvery = 1000;  // responses between progress reports
constexpr unsigned kFreshDestEvery = 4096;  // responses between fresh destination specifications
constexpr uint32_t kReplaceNo = 3;

bool isBackupRead(int func) {
  return func == FUNC_RESTORE || func == FUNC_EXPIRE || func == FUNC_BACKUP_DELETE ||
         func == FUNC_LIST_RESTORE;
}

uint32_t replaceValue(RestorePrivObject_t* ro) {
  return static_cast<uint32_t>(rcGetReplaceFile(ro, nullptr));
}

// Reports one object through the restore status callback; the callback's
// answer, or RC_CONTINUE when there is none.
int report(RestorePrivObject_t* ro, int type, int rc, uint32_t fsID, const char* srcHl,
           const char* srcLl, fileSpec_t* dest, Attrib* attr, uint64_t count) {
  if (!ro->callback || !ro->cbDataP) return RC_CONTINUE;
  rCallBackData* cb = ro->cbDataP;
  cb->fsID = fsID;
  cb->srcHl = const_cast<char*>(srcHl);
  cb->srcLl = const_cast<char*>(srcLl);
  cb->fs = dest ? dest->fs : nullptr;
  cb->hl = dest ? dest->hl : nullptr;
  cb->ll = dest ? dest->ll : nullptr;
  cb->attrP = attr;
  cb->destSpecP = dest;
  cb->replaceFile = replaceValue(ro);
  cb->filesProcessed = count;
  return ro->callback(type, cb, ro->cbUserDataP, rc, 0, 0.0, 0);
}

bool beforeOrAfterRange(RestoreSpec_t* spec, const nfDate& ins) {
  if (spec->bFromDate && memcmp(&ins, &spec->fromDate, sizeof ins) < 0) return true;
  if (spec->bToDate && memcmp(&ins, &spec->toDate, sizeof ins) > 0) return true;
  return false;
}

// The replace and if-newer filters: 1 when the object stays out of the list
// (reported as existing), 0 when it goes in, 101 on abort.
int keptLocally(RestorePrivObject_t* ro, RestoreSpec_t* spec, int func, fileSpec_t* out,
                uint32_t fsID, const char* hl, const char* ll, Attrib* attr) {
  const uint16_t kind = attr->type & ATTRIB_KIND_MASK;
  const bool file = kind == ATTRIB_KIND_FILE;
  const bool checked = file || (attr->type & RL_TYPE_HARDLINK) || kind == ATTRIB_KIND_SPECIAL;
  if (!checked) return 0;
  bool keep = false;
  if (spec->restoreIfNewer) {
    Attrib local;
    keep = fioGetAttrib(out, &local, 0) == 0 && !fioCmpforNewer(attr, &local);
  } else if (file && replaceValue(ro) == kReplaceNo && func != FUNC_EXPIRE) {
    keep = fioCheckFileAccess(out, 0) == 0;
  }
  if (!keep) return 0;
  spec->numListEntries = 1;
  const int answer = report(ro, RCB_FILE_EXISTS, kReasonExists, fsID, hl, ll, out, attr, 0);
  return answer == RC_ABORT ? RC_ABORT : 1;
}

// A restore of a sub-file delta also needs its base: the pair is registered
// in the delta list, which rebuilds the file once both are written, and the
// base goes into the list as its own entry. Other objects, other operations
// and a restore without a delta list add nothing. 0 or the failing code.
int addDeltaBase(RestorePrivObject_t* ro, RestoreSpec_t* spec, int func, uint32_t fsID,
                 const char* fs, const char* hl, const char* ll, fileSpec_t* out,
                 uint16_t tsaType, uint32_t nameSpace, const Attrib* attr, const Attrib* base,
                 ServerAttrib* srv) {
  dcListObj_t* deltas = ro->dcListP;
  if (func != FUNC_RESTORE || srv->objType != RL_SRV_DELTA || !deltas || !deltas->itemList)
    return 0;
  // An answer that names no base leaves nothing to fetch: the delta alone
  // cannot become the file and is refused when it arrives.
  if (srv->groupObjId == 0) return 0;
  int rc = deltas->addListItem(deltas, srv, const_cast<Attrib*>(attr), 0, 0);
  if (rc != 0) return rc;
  TRACE(TR_RESTORE, "Adding BASE file to restore list:\n");
  Attrib b;
  if (base)
    fioCopyAttrib(&b, base);
  else
    memset(&b, 0, sizeof b);
  // The base is restored or excluded together with its delta.
  b.stateFlags = (b.stateFlags & ~ATTRIB_STATE_BIND_MASK) | (attr->stateFlags & ATTRIB_STATE_BIND_MASK);
  return rpAdd(ro, spec, fsID, fs, hl, ll, out->connection, tsaType, nameSpace, out->fs, out->hl,
               out->ll, &b, srv, 1);
}

void drain(Sess_o* sess, bool backup) {
  char hl[CU_QRY_HL_SIZE], ll[CU_QRY_LL_SIZE];
  for (;;) {
    Attrib a, b;
    ServerAttrib s;
    uint32_t fsID = 0;
    uint8_t leader = 0;
    int cs = 0;
    memset(&s, 0, sizeof s);
    const int rc = backup ? cuGetBackQryResp(sess, &fsID, hl, ll, &a, &b, &s, 0, &cs, &leader, 0,
                                             0, nullptr, 0, nullptr)
                          : cuGetArchQryResp(sess, &fsID, hl, ll, &a, &s, nullptr, 0, 0);
    if (s.groupEntries) rvqFree(s.groupEntries, trSrcFile, __LINE__);
    if (rc != 0) return;
  }
}

}  // namespace

int GetFiles2RestoreRetrieve(void* rObj, RestoreSpec_t* spec, fileSpec_t* qry, fileSpec_t* dest,
                             void* tree, int func, void*, void*) {
  RestorePrivObject_t* ro = obj(rObj);
  Sess_o* sess = ro->sessP;
  const bool backup = isBackupRead(func);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> out(fmNewFileSpec("", "", ""),
                                                         fmDeleteFileSpec);
  if (!out) return RC_NO_MEMORY;
  char destPath[RL_MAX_DEST_LEN + 1] = {};
  unsigned destEnd = 0, destLen = 0;
  if (dest) {
    const size_t n = strlen(orEmpty(dest->hl));
    if (n > RL_MAX_DEST_LEN) return RC_OPERAND_TOO_LONG;
    memcpy(destPath, orEmpty(dest->hl), n);
    destEnd = static_cast<unsigned>(n);
    // The objects of a group or another list come from several file
    // spaces: below the destination each keeps its own file space, so
    // that two members with the same path on different file spaces stay
    // apart. The root file space adds nothing.
    if (spec->listMode == 1 && backup && dest->tsaType != FM_TSA_SERVER_FS) {
      const char d = delimOf(qry);
      std::string fsName = orEmpty(qry->fs);
      while (!fsName.empty() && fsName.back() == d) fsName.pop_back();
      if (!fsName.empty() && fsName[0] != d) fsName.insert(fsName.begin(), d);
      if (destEnd > 0 && destPath[destEnd - 1] == d && !fsName.empty()) --destEnd;
      if (destEnd + fsName.size() > RL_MAX_DEST_LEN) return RC_OPERAND_TOO_LONG;
      memcpy(destPath + destEnd, fsName.data(), fsName.size());
      destEnd += static_cast<unsigned>(fsName.size());
    }
    destLen = static_cast<unsigned>(strlen(orEmpty(dest->fs))) + destEnd;
  }
  const char* reqHl = spec->srcFileSpec ? orEmpty(spec->srcFileSpec->hl) : "";
  const char* lastDelim = strrchr(reqHl, delimOf(qry));
  const unsigned cut = lastDelim ? static_cast<unsigned>(lastDelim - reqHl) : 0;
  std::unique_ptr<char[]> hlBuf(new char[CU_QRY_HL_SIZE]);
  std::unique_ptr<char[]> llBuf(new char[CU_QRY_LL_SIZE]);
  char* hl = hlBuf.get();
  char* ll = llBuf.get();
  uint64_t count = 0;
  for (uint64_t answers = 1;; ++answers) {
    // Each new file name takes room in the destination specification's pool
    // until the specification goes: a fresh one now and then keeps a long
    // answer from growing it with every name.
    if (answers % kFreshDestEvery == 0) {
      out.reset(fmNewFileSpec("", "", ""));
      if (!out) {
        drain(sess, backup);
        return RC_NO_MEMORY;
      }
    }
    Attrib attr, base;
    ServerAttrib srv;
    memset(&attr, 0, sizeof attr);
    memset(&base, 0, sizeof base);
    memset(&srv, 0, sizeof srv);
    uint32_t fsID = 0;
    uint8_t leader = 0;
    int cs = 0;
    int rc = backup ? cuGetBackQryResp(sess, &fsID, hl, ll, &attr, &base, &srv, 0, &cs, &leader, 0,
                                       0, nullptr, 0, nullptr)
                    : cuGetArchQryResp(sess, &fsID, hl, ll, &attr, &srv, nullptr, 0, 0);
    if (srv.groupEntries) rvqFree(srv.groupEntries, trSrcFile, __LINE__);
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    // A list's objects are the members of its groups: a member that leads a
    // group of its own is reached through that group, never restored as an
    // object. An answer without a version id is an ordinary one.
    if (spec->listMode == 1 && backup && srv.objId != 0 && leader != 0) {
      TRACE(TR_RESTORE, "Ignoring Group Leader %s %s%s\n", orEmpty(qry->fs), hl, ll);
      continue;
    }
    if (backup) SetRestInclExclStat(sess, qry, hl, ll, &attr);
    destPath[destEnd] = '\0';
    const int isFile = (attr.type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR;
    rc = MakePreservePath(spec, hl, ll, qry, dest, out.get(), cut, destEnd, destLen,
                          dest ? destPath : nullptr, isFile, &attr);
    if (rc != 0) continue;  // traced by MakePreservePath
    if (++count % kProgressEvery == 0 &&
        report(ro, RCB_FILES_PROCESSED, 0, fsID, hl, ll, out.get(), &attr, count) == RC_ABORT) {
      drain(sess, backup);
      return RC_ABORT;
    }
    if ((func == FUNC_RESTORE || func == FUNC_EXPIRE || func == FUNC_BACKUP_DELETE) &&
        beforeOrAfterRange(spec, attr.insDate))
      continue;
    if (func == FUNC_BACKUP_DELETE && !isFile && spec->deleteVersions < 2) continue;
    const int kept = keptLocally(ro, spec, func, out.get(), fsID, hl, ll, &attr);
    if (kept == RC_ABORT) {
      drain(sess, backup);
      return RC_ABORT;
    }
    if (kept) continue;
    if (!isFile && !rcIsDirectoryNeeded(spec, dest, qry, hl, ll)) {
      TRACE(TR_RESTORE, "Skipping unneeded dir %s%s\n", hl, ll);
      continue;
    }
    TRACE(TR_RESTORE, "Requesting restore/retrieve of fsID: %lu '%s%s' to '%s%s%s'\n",
          static_cast<unsigned long>(fsID), hl, ll, out->fs, out->hl, out->ll);
    rc = rpAdd(ro, spec, fsID, qry->fs, hl, ll, out->connection, qry->tsaType, qry->nameSpace,
               out->fs, out->hl, out->ll, &attr, &srv, 0);
    if (rc == 0)
      rc = addDeltaBase(ro, spec, func, fsID, qry->fs, hl, ll, out.get(), qry->tsaType,
                        qry->nameSpace, &attr, &base, &srv);
    if (rc != 0) return rc;
    if (tree && (!dest || !spec->bSingleFile)) {
      rc = dtInsDir(static_cast<treeHandle>(tree), hl, nullptr, nullptr, 0);
      if (rc == RC_NO_MEMORY) return rc;
    }
    spec->numListEntries = 1;
  }
}

namespace {

// The query object type that selects group leaders.
constexpr uint8_t kQueryGroupLeaders = 251;

int sendQuery(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* src, int func) {
  Sess_o* sess = ro->sessP;
  int rc = cuBeginTxn(sess);
  if (rc != 0) return rc;
  const nfDate* pit = spec->bPitDate ? &spec->pitDate : nullptr;
  const uint64_t versId = (static_cast<uint64_t>(spec->objId[0]) << 32) | spec->objId[1];
  switch (func) {
    case FUNC_RESTORE:
    case FUNC_BACKUP_DELETE:
    case FUNC_EXPIRE:
      return cuBackQryEnh(sess, spec->nodeName, src, ro->objType, 0, 0, orEmpty(spec->ownerName),
                          ro->activeState, 1, pit, versId, 0);
    case FUNC_GROUP_DELETE:
      return cuBackQryEnh(sess, spec->nodeName, src, kQueryGroupLeaders, 0, 0,
                          orEmpty(spec->ownerName), ro->activeState, 1, pit, versId, 0);
    case FUNC_RETRIEVE:
    case FUNC_RETENTION_EVENT:
    case FUNC_ARCH_DELETE: {
      nfDate lo, hi;
      dateSetMinusInfinite(&lo);
      dateSetPlusInfinite(&hi);
      const uint8_t ordering = func == FUNC_RETRIEVE ? 1 : 2;
      return cuArchQry(sess, spec->nodeName, src, ro->objType, 0, 0, orEmpty(spec->ownerName),
                       ordering, spec->bFromDate ? spec->fromDate : lo,
                       spec->bToDate ? spec->toDate : hi, lo, hi, spec->descriptionPattern);
    }
    default:
      return 0;
  }
}

}  // namespace

namespace {

constexpr uint16_t kTsaTypeNds = 6;  // its parents come through the directory tree

// The request's missing ancestor directories, so that they come back with
// their stored attributes rather than being made bare: 0 or a code (a query
// that matched nothing counts as 0).
int addAncestors(RestorePrivObject_t* ro, RestoreSpec_t* spec, int func) {
  if (spec->bDirTree || (spec->srcFileSpec && spec->srcFileSpec->tsaType == kTsaTypeNds))
    return 0;
  int rc = 0;
  if (func == FUNC_RESTORE) rc = GetTopLevelDir2Restore(ro, spec);
  if (func == FUNC_RETRIEVE) rc = GetTopLevelDir2Retrieve(ro, spec);
  return rc == RC_SRV_NO_MATCH ? 0 : rc;
}

}  // namespace

int GetTopLevelDir(fileSpec_t* qry, void* tree) {
  if (!qry || !tree || !qry->hl || !qry->hl[0]) return 0;
  return dtInsDir(static_cast<treeHandle>(tree), qry->hl, nullptr, nullptr, 0);
}

int AddRemainingDirs(void* rObj, RestoreSpec_t* spec, void* tree) {
  RestorePrivObject_t* ro = obj(rObj);
  if (!tree || spec->bFilesOnly || !spec->srcFileSpec) return 0;
  const int func = spec->func;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> work(fmFileSpecDup(spec->srcFileSpec),
                                                          fmDeleteFileSpec);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> dest(
      spec->destFileSpec ? fmFileSpecDup(spec->destFileSpec) : nullptr, fmDeleteFileSpec);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> out(fmNewFileSpec("", "", ""),
                                                         fmDeleteFileSpec);
  if (!work || !out || (spec->destFileSpec && !dest)) return RC_NO_MEMORY;
  char destPath[RL_MAX_DEST_LEN + 1] = {};
  unsigned destEnd = 0, destLen = 0;
  if (dest) {
    const size_t n = strlen(orEmpty(dest->hl));
    if (n > RL_MAX_DEST_LEN) return RC_OPERAND_TOO_LONG;
    memcpy(destPath, orEmpty(dest->hl), n);
    destEnd = static_cast<unsigned>(n);
    destLen = static_cast<unsigned>(strlen(orEmpty(dest->fs)) + n);
  }
  const char* reqHl = orEmpty(spec->srcFileSpec->hl);
  const char* lastDelim = strrchr(reqHl, delimOf(work.get()));
  const unsigned cut = lastDelim ? static_cast<unsigned>(lastDelim - reqHl) : 0;
  const bool nds = spec->srcFileSpec->tsaType == kTsaTypeNds;
  // The walk hands out each directory once, the root first.
  const unsigned dirs = dtCountSubDirs(static_cast<treeHandle>(tree));
  for (unsigned i = 0; i <= dirs; ++i) {
    char* parent = nullptr;
    char* name = nullptr;
    Attrib* attr = nullptr;
    int depth = 0, last = 0;
    int rc = dtGetSubDir(i == 0 ? static_cast<treeHandle>(tree) : nullptr, &parent, &name, &attr,
                         nullptr, &depth, &last);
    if (rc == RC_FINISHED) return 0;
    if (rc != 0) return rc;
    if (i == 0 || attr) continue;
    if (fmSetPathName(work.get(), orEmpty(parent)) != 0 ||
        fmSetFileName(work.get(), orEmpty(name)) != 0)
      return RC_NO_MEMORY;
    destPath[destEnd] = '\0';
    if (MakePreservePath(spec, work->hl, work->ll, work.get(), dest.get(), out.get(), cut, destEnd,
                         destLen, dest ? destPath : nullptr, 0, nullptr) != 0)
      continue;
    if (!nds && !rcIsDirectoryNeeded(spec, dest.get(), work.get(), work->hl, work->ll)) continue;
    if (fioCheckFileAccess(out.get(), 0) == 0) continue;
    if (func != FUNC_RESTORE && func != FUNC_RETRIEVE) continue;
    // What the query or its reader finds is the directory's; a directory
    // the server does not hold is made bare by the restore itself.
    if (rpQueryDirectory(ro, spec, work.get(), func) == 0)
      (void)GetFiles2RestoreRetrieve(ro, spec, work.get(), dest.get(), nullptr, func, nullptr,
                                     nullptr);
  }
  return 0;
}

int GetVolInfo(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  if (spec->bFilesOnly || !spec->srcFileSpec) return 0;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> root(fmFileSpecDup(spec->srcFileSpec),
                                                          fmDeleteFileSpec);
  if (!root) return RC_NO_MEMORY;
  // The destination keeps its path: the root lands in the destination
  // directory, never on the destination's own file-system root. Without a
  // copy of it the root is looked up as if none were given.
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> dest(
      spec->destFileSpec ? fmFileSpecDup(spec->destFileSpec) : nullptr, fmDeleteFileSpec);
  const char delim[2] = {delimOf(root.get()), '\0'};
  if (fmSetPathName(root.get(), "") != 0 || fmSetFileName(root.get(), delim) != 0)
    return RC_NO_MEMORY;
  root->nameSpace = RP_NS_VOLUME_ROOT;
  const int func = spec->func == FUNC_RETRIEVE ? FUNC_RETRIEVE : FUNC_RESTORE;
  int rc = rpQueryDirectory(ro, spec, root.get(), func);
  if (rc != 0) return rc;
  const int32_t preserve = spec->preservePath;
  spec->preservePath = RL_PRESERVE_NOBASE;
  rc = GetFiles2RestoreRetrieve(ro, spec, root.get(), dest.get(), nullptr, func, nullptr, nullptr);
  spec->preservePath = preserve;
  return rc;
}

namespace {

// One answer of a group-leader query: 0 with it, 121 at the end, or the
// server's reason (2: nothing matched).
struct LeaderAnswer {
  uint32_t fsID = 0;
  Attrib attr{};
  ServerAttrib srv{};
  uint8_t leader = 0;
};

int nextLeaderAnswer(Sess_o* sess, char* hl, char* ll, LeaderAnswer* a) {
  *a = LeaderAnswer{};
  int cs = 0;
  const int rc = cuGetBackQryResp(sess, &a->fsID, hl, ll, &a->attr, nullptr, &a->srv, 0, &cs,
                                  &a->leader, 0, 0, nullptr, 0, nullptr);
  if (a->srv.groupEntries) rvqFree(a->srv.groupEntries, trSrcFile, __LINE__);
  a->srv.groupEntries = nullptr;
  return rc;
}

// The groups a group delete names, from the leader query just sent. For the
// active versions (or at a point in time) the newest leader's object type
// selects: the query is sent again with it. Only the answers the server
// marks as group leaders join the list, under the request's file space.
// 0, 2 when nothing matched, or a code.
int addGroupLeaders(RestorePrivObject_t* ro, RestoreSpec_t* spec, fileSpec_t* src) {
  Sess_o* sess = ro->sessP;
  std::unique_ptr<char[]> hlBuf(new char[CU_QRY_HL_SIZE]);
  std::unique_ptr<char[]> llBuf(new char[CU_QRY_LL_SIZE]);
  char* hl = hlBuf.get();
  char* ll = llBuf.get();
  LeaderAnswer a;
  int rc = 0;
  if (ro->activeState == RM_STATE_ACTIVE || spec->bPitDate) {
    bool found = false;
    nfDate newest;
    dateSetMinusInfinite(&newest);
    uint8_t objType = 0;
    while ((rc = nextLeaderAnswer(sess, hl, ll, &a)) == 0) {
      if (found && dateCmp(&a.srv.insDate, &newest) <= 0) continue;
      found = true;
      newest = a.srv.insDate;
      objType = a.srv.objType;
    }
    if (rc != RC_FINISHED) return rc;
    if (!found) return RC_SRV_NO_MATCH;
    if ((rc = cuBeginTxn(sess)) != 0) return rc;
    const uint64_t versId = (static_cast<uint64_t>(spec->objId[0]) << 32) | spec->objId[1];
    rc = cuBackQryEnh(sess, spec->nodeName, src, objType, 0, 0, orEmpty(spec->ownerName),
                      ro->activeState, 1, spec->bPitDate ? &spec->pitDate : nullptr, versId, 0);
    if (rc != 0) return rc;
  }
  const char* fs = spec->fsName != nullptr ? spec->fsName : orEmpty(src->fs);
  while ((rc = nextLeaderAnswer(sess, hl, ll, &a)) == 0) {
    if (!a.leader) continue;
    TRACE(TR_RESTORE, "Requesting group delete of fsID: %lu '%s%s'\n",
          static_cast<unsigned long>(a.fsID), hl, ll);
    rc = rpAdd(ro, spec, a.fsID, fs, hl, ll, src->connection, src->tsaType, src->nameSpace, fs,
               nullptr, nullptr, &a.attr, &a.srv, 0);
    if (rc != 0) {
      drain(sess, true);
      return rc;
    }
    spec->numListEntries = 1;
  }
  return rc == RC_FINISHED ? 0 : rc;
}

}  // namespace

int rpBuildRestList(void* rObj, RestoreSpec_t* spec) {
  RestorePrivObject_t* ro = obj(rObj);
  const int func = spec->func;
  if (func != FUNC_RESTORE && func != FUNC_RETRIEVE && func != FUNC_EXPIRE &&
      func != FUNC_RETENTION_EVENT && func != FUNC_BACKUP_DELETE && func != FUNC_ARCH_DELETE &&
      func != FUNC_GROUP_DELETE)
    return RC_REST_UNKNOWN_OPERATION;
  spec->bDirTree = !spec->bMatchAll && !spec->bFilesOnly && spec->procSubDirs == 1;
  TRACE(TR_RESTORE, "Issuing query for node:'%s' owner:'%s'\n", orEmpty(spec->nodeName),
        orEmpty(spec->ownerName));
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> src(fmFileSpecDup(spec->srcFileSpec),
                                                         fmDeleteFileSpec);
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> dest(
      spec->destFileSpec ? fmFileSpecDup(spec->destFileSpec) : nullptr, fmDeleteFileSpec);
  if (!src || (spec->destFileSpec && !dest)) return RC_NO_MEMORY;
  int rc = sendQuery(ro, spec, src.get(), func);
  if (rc != 0) return rc;
  // A group delete lists the group leaders alone: no directory of theirs
  // may join a list whose every entry is deleted.
  if (func == FUNC_GROUP_DELETE) return addGroupLeaders(ro, spec, src.get());
  // With bDirTree the parents of every added object are recorded, so the
  // ones the list holds only as parents come back with their attributes.
  void* tree = spec->bDirTree ? ro->dirTreeP : nullptr;
  rc = GetFiles2RestoreRetrieve(ro, spec, spec->srcFileSpec, dest.get(), tree, func, nullptr,
                                nullptr);
  bool nothingMatched = rc == RC_SRV_NO_MATCH;
  if (rc != 0 && !nothingMatched) return rc;
  if (spec->procSubDirs == 1) {
    std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> sub(fmFileSpecDup(spec->srcFileSpec),
                                                           fmDeleteFileSpec);
    std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> dest2(
        spec->destFileSpec ? fmFileSpecDup(spec->destFileSpec) : nullptr, fmDeleteFileSpec);
    if (!sub || (spec->destFileSpec && !dest2)) return RC_NO_MEMORY;
    const char pattern[3] = {delimOf(sub.get()), '*', '\0'};
    rc = fmConCat(sub.get(), pattern, FM_PART_LL);
    if (rc != 0) return rc;
    rc = sendQuery(ro, spec, sub.get(), func);
    if (rc != 0) return rc;
    rc = GetFiles2RestoreRetrieve(ro, spec, spec->srcFileSpec, dest2.get(), tree, func, nullptr,
                                  nullptr);
    if (rc != 0 && rc != RC_SRV_NO_MATCH) return rc;
    if (rc == 0) nothingMatched = false;
  }
  // The parent directories are there to hold what matched: a request that
  // matched nothing adds none of them, so that it restores nothing and is
  // reported as matching nothing.
  if (nothingMatched) return RC_SRV_NO_MATCH;
  const fileSpec_t* source = spec->srcFileSpec;
  if (spec->bVolInfo == 1 && !spec->bFilesOnly &&
      (!spec->bMatchAll || (source->hl && source->hl[0]))) {
    rc = GetVolInfo(ro, spec);
    if (rc != 0 && rc != RC_SRV_NO_MATCH) return rc;
  }
  if (tree) {
    if (!spec->bFilesOnly) {
      if (spec->procSubDirs == 1 || source->tsaType == kTsaTypeNds) {
        rc = GetTopLevelDir(spec->srcFileSpec, tree);
        if (rc != 0 && rc != DT_DIR_HAD_ATTRIB) return rc;
      }
      rc = AddRemainingDirs(ro, spec, tree);
      if (rc != 0) return rc;
    }
  } else {
    rc = addAncestors(ro, spec, func);
    if (rc != 0) return rc;
  }
  return nothingMatched ? RC_SRV_NO_MATCH : 0;
}

int rpReadDeltaIds(ServerAttrib* srv, unsigned long long* objId, unsigned long long* baseId,
                   uint32_t order[5]) {
  *objId = srv->objId;
  *baseId = srv->groupObjId;
  copyOrder(order, srv->restoreOrder);
  return 0;
}

int rpBuildOneFile(void* rObj, RestoreSpec_t* spec, Attrib* attr, Attrib* base,
                   ServerAttrib* srv, int func) {
  RestorePrivObject_t* ro = obj(rObj);
  if (spec->bDirsOnly) return 0;
  fileSpec_t* src = spec->srcFileSpec;
  fileSpec_t* dest = spec->destFileSpec;
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> out(fmNewFileSpec("", "", ""),
                                                         fmDeleteFileSpec);
  if (!out) return RC_NO_MEMORY;
  char destPath[RL_MAX_DEST_LEN + 1] = {};
  unsigned destEnd = 0, destLen = 0;
  if (dest) {
    const size_t n = strlen(orEmpty(dest->hl));
    if (n > RL_MAX_DEST_LEN) return RC_OPERAND_TOO_LONG;
    memcpy(destPath, orEmpty(dest->hl), n);
    destEnd = static_cast<unsigned>(n);
    destLen = static_cast<unsigned>(strlen(orEmpty(dest->fs)) + n);
  }
  const char* reqHl = orEmpty(src->hl);
  const char* lastDelim = strrchr(reqHl, delimOf(src));
  const unsigned cut = lastDelim ? static_cast<unsigned>(lastDelim - reqHl) : 0;
  const int isFile = (attr->type & ATTRIB_KIND_MASK) != ATTRIB_KIND_DIR;
  int rc = MakePreservePath(spec, src->hl, src->ll, src, dest, out.get(), cut, destEnd, destLen,
                            dest ? destPath : nullptr, isFile, attr);
  if (rc != 0) return rc;
  if (func == FUNC_RESTORE && beforeOrAfterRange(spec, attr->insDate)) return 0;
  const int kept = keptLocally(ro, spec, func, out.get(), src->fsID, src->hl, src->ll, attr);
  if (kept == RC_ABORT) return RC_ABORT;
  if (kept) return 0;
  if (func == FUNC_RESTORE) SetRestInclExclStat(ro->sessP, src, src->hl, src->ll, attr);
  rc = rpAdd(ro, spec, src->fsID, src->fs, src->hl, src->ll, out->connection, out->tsaType,
             out->nameSpace, out->fs, out->hl, out->ll, attr, srv, 0);
  if (rc == 0 && srv)
    rc = addDeltaBase(ro, spec, func, src->fsID, src->fs, src->hl, src->ll, out.get(),
                      out->tsaType, out->nameSpace, attr, base, srv);
  if (rc != 0) return rc;
  spec->numListEntries = 1;
  rc = addAncestors(ro, spec, func);
  return rc == RC_FINISHED ? 0 : rc;
}
