/*
 * Turns a backup specification's object enumerations into single files and sends them through the
 * backup, and gives the restore the same kind of scan with a destination for each name. A scan
 * handle keeps the position in an enumeration's file list and, for a wildcard or recursive entry,
 * the expansion now being handed out. The walk opens a handle, draws names until RC_FINISHED,
 * parses each into a file specification, reads its attributes and passes both on. For a group it
 * first scans the members against the previous group, and an unchanged group is reassigned on the
 * server instead of being sent. The system and server calls of the walk go through a replaceable
 * table shared by the whole process, which has no lock here.
 */
#include "common/ba/walk/objenum.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/bagroupcalls.h"
#include "common/ba/walk/bapipecalls.h"
#include "common/ba/walk/basnap.h"
#include "common/ba/walk/hlquery.h"
#include "common/com/session.h"
#include "common/filem/dsparse.h"
#include "common/filem/filerdelim.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/pol/mxpattern.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Replaces the attribute read's own code when continueOnError is off, so callers of the walk see
// 920 whatever the read returned.
constexpr int RC_WALK_FAILED = 920;
constexpr int RC_OBJ_NOT_FOUND = 104;
// CheckRedundancy's answer for a file that the hard link list already covers; both scans treat it
// as a skip, not as a failure.
constexpr int RC_ALREADY_SENT = 144;

// A null list reads like an empty one. A null result is how both scans learn that the file list or
// an expansion is used up, so a list item with null data would end them early too.
void* nth(LinkedList_t* l, unsigned i) {
  if (l == nullptr) return nullptr;
  llNode_t* n = l->llGetItemAt(l, i);
  return n != nullptr ? n->data : nullptr;
}

bool hasWildcard(const char* s) { return s != nullptr && strpbrk(s, "*?") != nullptr; }

int realGetAttrib(fileSpec_t* spec, Attrib* attr) { return fioGetAttrib(spec, attr, 0); }
// Leaves the attributes as getAttrib filled them; a table installed with objEnumSetOps can do more
// here.
void realBind(backupPrivObject_t*, fileSpec_t*, Attrib*) {}
int realBackObj(backupPrivObject_t* bo, int kind, fileSpec_t* spec, Attrib* attr) {
  return bo->producer != nullptr ? baPipe().backObj(bo->producer, kind, spec, attr)
                                 : RC_INVALID_PARM;
}
int realQueryGroupMember(backupPrivObject_t* bo, fileSpec_t* member, uint64_t groupId,
                         Attrib* server) {
  return hlQryOneGroupObj(bo->sess, member, nullptr, nullptr, groupId, server, nullptr);
}
// Group members move through the backup groups' calls (bagroupcalls.h).
int realAssign(backupPrivObject_t* bo, uint64_t parent, uint64_t member) {
  const baGroupCalls* g = baGetGroupCalls();
  return g != nullptr && g->assign != nullptr ? g->assign(bo->sess, parent, member)
                                              : RC_NOT_SUPPORTED;
}
int realRemove(backupPrivObject_t* bo, uint64_t parent, uint64_t member) {
  const baGroupCalls* g = baGetGroupCalls();
  return g != nullptr && g->remove != nullptr ? g->remove(bo->sess, parent, member)
                                              : RC_NOT_SUPPORTED;
}
// With this default and the next one, CompareFile sees 0 days against a frequency of 0. Since 0 >=
// 0, it decides as if the frequency had passed, and mode 0 forces nothing.
int realDays(backupPrivObject_t*, const Attrib*) { return 0; }
int realFrequency(const Attrib*, int* mode) {
  *mode = 0;
  return 0;
}

const objEnumOps kRealOps = {
    .getAttrib = realGetAttrib,
    .bind = realBind,
    .backObj = realBackObj,
    .queryGroupMember = realQueryGroupMember,
    .assignToGroup = realAssign,
    .removeFromGroup = realRemove,
    .daysSinceStored = realDays,
    .copyGroupFrequency = realFrequency,
    .enumEntries = psFileEnumEntries,
};
const objEnumOps* gOps = &kRealOps;

// name with its snapshot volume replaced by the real one; false when no
// volume of the list holds it.
bool toRealVolume(const char* name, LinkedList_t* volumes, char* out, size_t outSize) {
  // Volumes are tried in list order and the first whose snapshot name starts the given name wins.
  // With snapshot "/snap1" of "/home", "/snap1/u/a" becomes "/home/u/a".
  if (volumes == nullptr) return false;
  for (llNode_t* n = volumes->head; n != nullptr; n = n->next) {
    auto* v = static_cast<snapVolEntry_t*>(n->data);
    if (v->snapVolumeName == nullptr) continue;
    const size_t len = strlen(v->snapVolumeName);
    if (strncmp(name, v->snapVolumeName, len) == 0) {
      snprintf(out, outSize, "%s%s", v->volumeName, name + len);
      return true;
    }
  }
  return false;
}

int expand(char* path, char* pattern, int recursive, LinkedList_t** out, unsigned mode) {
  // enumEntries is the one table entry that may be null; the others are called without a check, so
  // a replacement table must fill them.
  auto* op = gOps->enumEntries != nullptr ? gOps->enumEntries : psFileEnumEntries;
  return op(path, pattern, recursive, out, mode);
}


// Logs (and traces) a failure of the restore's scan as message 5250.
void logFailure(const char* what, int rc) {
  TRACE(TR_GENERAL, "objEnumGetNextObj(): %s rc %d\n", what, rc);
  LogInternalFailure("objEnumGetNextObj", what, rc);
}

// a and b joined by exactly one "/" where they meet (b may be empty).
bool joinPath(const char* a, const char* b, char* out, size_t outSize) {
  const size_t al = strlen(a);
  const bool aSlash = al > 0 && a[al - 1] == '/';
  const bool bSlash = b[0] == '/';
  const char* sep = (b[0] == '\0' || aSlash != bSlash) ? "" : "/";
  if (aSlash && bSlash) ++b;
  const int n = snprintf(out, outSize, "%s%s%s", a, sep, b);
  // snprintf returns the length it needed, so a value of outSize or more means the path was cut.
  // Callers turn the false into RC_OPERAND_TOO_LONG rather than read a different, shorter path.
  return n >= 0 && static_cast<size_t>(n) < outSize;
}

// The restore's form of the snapshot mapping of a file's path: 0 with the
// path inside the snapshot in basePath and the real volume in volume.
int mapForRestore(objEnumScanHandle_t* h, objEnum_t* e, char* basePath, char* volume) {
  char mapped[OBJENUM_NAME_LEN];
  char vol[OBJENUM_VOL_LEN];
  if (h->volumeList == nullptr) {
    logFailure("request for alt. volume scan but no volume list passeed.", RC_INVALID_PARM);
    return RC_INVALID_PARM;
  }
  // Plain paths take the longest volume that prefixes them; other paths must name a file space
  // that is itself in the list.
  if (e->plainPaths) {
    char snapVol[OBJENUM_VOL_LEN], rest[OBJENUM_VOL_LEN];
    int rc = GetBestVolumeMatch(basePath, h->volumeList, vol, snapVol, rest);
    if (rc != 0) {
      char what[OBJENUM_NAME_LEN + 64];
      snprintf(what, sizeof what, "GetBestVolumeMatch() for file '%s' failed.", basePath);
      logFailure(what, rc);
      return rc;
    }
    if (!joinPath(snapVol, rest, mapped, sizeof mapped)) return RC_OPERAND_TOO_LONG;
  } else {
    // The file space the path parses to must be a volume of the list itself;
    // a volume that merely prefixes it would read another volume's snapshot.
    int rc = 0;
    fileSpec_t* fs = parseBackOperand(basePath, &rc, 1);
    if (fs == nullptr) {
      logFailure("Cannot allocate memory for filespec", RC_NO_MEMORY);
      return RC_NO_MEMORY;
    }
    // The name is copied because the specification that holds it is deleted on the next line,
    // while the name is still needed for the search and for cutting the path.
    const std::string fsName = fs->fs != nullptr ? fs->fs : "";
    fmDeleteFileSpec(fs);
    snapVolEntry_t* match = nullptr;
    for (llNode_t* n = h->volumeList->head; n != nullptr && match == nullptr; n = n->next) {
      auto* v = static_cast<snapVolEntry_t*>(n->data);
      if (v->volumeName != nullptr && strcasecmp(v->volumeName, fsName.c_str()) == 0) match = v;
    }
    // The path must also begin with the file space name, ignoring case, because the mapping cuts
    // off exactly that many characters to get the part below the volume.
    if (match == nullptr || match->snapVolumeName == nullptr ||
        strncasecmp(basePath, fsName.c_str(), fsName.size()) != 0) {
      char what[2 * OBJENUM_NAME_LEN];
      snprintf(what, sizeof what, "Unable to find volume '%s' for file '%s' in snap volume list",
               fsName.c_str(), basePath);
      logFailure(what, RC_INVALID_PARM);
      return RC_INVALID_PARM;
    }
    snprintf(vol, sizeof vol, "%s", match->volumeName);
    if (!joinPath(match->snapVolumeName, basePath + fsName.size(), mapped, sizeof mapped))
      return RC_OPERAND_TOO_LONG;
  }
  memcpy(basePath, mapped, strlen(mapped) + 1);
  if (volume != nullptr) snprintf(volume, OBJENUM_VOL_LEN, "%s", vol);
  return 0;
}

// The destination of a name of an expansion below base: what follows base
// in the name (or, when it is not below base, its last component) replaces
// the last component of the alternate location.
void expansionDest(const objEnumFile_t* f, const char* base, const char* name, char* destName) {
  destName[0] = '\0';
  if (f->altLocation == nullptr || f->altLocation[0] == '\0') return;
  const size_t bl = strlen(base);
  const char* rest = nullptr;
  if (bl > 0 && strncmp(name, base, bl) == 0 && name[bl] == '/' && name[bl + 1] != '\0')
    rest = name + bl + 1;
  if (rest == nullptr) {
    const char* slash = strrchr(name, '/');
    rest = slash != nullptr ? slash + 1 : name;
  }
  const char* last = strrchr(f->altLocation, '/');
  const int dirLen = last != nullptr ? static_cast<int>(last - f->altLocation) : 0;
  const int n = snprintf(destName, OBJENUM_NAME_LEN, "%.*s%s%s", dirLen, f->altLocation,
                         last != nullptr ? "/" : "", rest);
  if (n < 0 || n >= OBJENUM_NAME_LEN) destName[0] = '\0';
  TRACE(TR_GENERAL, "%s(): destFileName = '%s'\n", "objEnumGetNextObj", destName);
}

// Hands out name unless it is excluded; 1 when it was handed out.
int offer(const char* candidate, objEnum_t* e, LinkedList_t* volumes, char* name, int* rc) {
  int excluded = 0;
  *rc = ExcludeFile(candidate, e, volumes, &excluded);
  if (*rc != 0) return 0;
  if (excluded) {
    TRACE(TR_GENERAL, "objEnumGetNextObj(): Skipping excluded file '%s'\n", candidate);
    return 0;
  }
  snprintf(name, OBJENUM_NAME_LEN, "%s", candidate);
  return 1;
}

// The member's specification as the walk sends it.
void prepareMember(backupSpec* spec, objEnum_t* e, fileSpec_t* fs, const char* volume,
                   uint8_t flag) {
  // The name was read inside the snapshot, so its parsed file space is the snapshot volume. That
  // one becomes the alias, and the real volume is set as the actual name.
  if (e->useSnapVolumes && volume != nullptr && volume[0] != '\0') {
    fmSetActualVolName(fs, volume);
    fmSetVolNameAlias(fs, fs->fs);
    fmSetSpecUseVolAlias(fs, 1);
  }
  fileSpec_t* req = spec->fileSpec;
  if (req != nullptr) {
    fs->systemObjectType = req->systemObjectType;
    fs->fsID = req->fsID;
    fs->fsCsType = req->fsCsType;
  }
  fs->groupObjId = e->groupId;
  fs->backupDest = e->backupDest;
  // A flag of 0 leaves the parsed specification's own value in place.
  if (flag != 0) fs->objEnumFlag = flag;
}

}  // namespace

// The table is kept by pointer, not copied, so it must stay alive until another one is set; null
// brings the real calls back.
void objEnumSetOps(const objEnumOps* ops) { gOps = ops != nullptr ? ops : &kRealOps; }

int objEnumScanBegin(objEnumScanHandle_t** out, LinkedList_t* volumes) {
  // The handle relies on zeroed memory: index 0 is the first file entry, and no expansion is under
  // way. The volume list is borrowed, and objEnumScanEnd does not delete it.
  auto* h = static_cast<objEnumScanHandle_t*>(dsCalloc(1, sizeof(objEnumScanHandle_t)));
  if (h == nullptr) return RC_NO_MEMORY;
  h->volumeList = volumes;
  *out = h;
  return 0;
}

void objEnumScanEnd(objEnumScanHandle_t* h) {
  if (h == nullptr) return;
  // An expansion is still held here when the scan was left before its last name, for instance
  // after an error in the walk.
  if (h->expansion != nullptr) delete_LinkedList(h->expansion);
  dsFree(h);
}

// Picks the longest volume name that prefixes path, ignoring case. For "/home/u/a" with the
// volumes "/" and "/home", the lengths 1 and 5 are tried, "/home" wins and the remainder is
// "/u/a". Each of the three outputs must have room for OBJENUM_VOL_LEN bytes. With no match volume
// is empty, the other two are untouched and the code is RC_DIR_MISSING.
int GetBestVolumeMatch(const char* path, LinkedList_t* volumes, char* volume, char* snapVolume,
                       char* remainder) {
  if (path == nullptr || volumes == nullptr || volume == nullptr || snapVolume == nullptr ||
      remainder == nullptr) {
    TRACE(TR_GENERAL, "GetBestVolumeMatch(): Invalid parameter passed\n");
    return RC_INVALID_PARM;
  }
  volume[0] = '\0';
  size_t best = 0;
  for (llNode_t* n = volumes->head; n != nullptr; n = n->next) {
    auto* v = static_cast<snapVolEntry_t*>(n->data);
    if (v->volumeName == nullptr) continue;
    const size_t len = strlen(v->volumeName);
    // Using <= keeps the first of two equally long matches, and an empty volume name, which would
    // prefix everything, is passed over.
    if (len == 0 || len <= best || strncasecmp(path, v->volumeName, len) != 0) continue;
    best = len;
    snprintf(volume, OBJENUM_VOL_LEN, "%s", v->volumeName);
    snprintf(snapVolume, OBJENUM_VOL_LEN, "%s", v->snapVolumeName ? v->snapVolumeName : "");
    snprintf(remainder, OBJENUM_VOL_LEN, "%s", path + len);
  }
  if (best == 0) {
    TRACE(TR_GENERAL, "GetBestVolumeMatch(): did not find a match\n");
    return RC_DIR_MISSING;
  }
  return 0;
}

int ExcludeFile(const char* name, objEnum_t* e, LinkedList_t* volumes, int* excluded) {
  *excluded = 0;
  // Leaving early also means that an enumeration without exclusions needs no volume lookup here.
  if (e->excludes == nullptr || e->excludes->llIsEmpty(e->excludes)) return 0;
  char real[OBJENUM_NAME_LEN];
  const char* tested = name;
  if (e->useSnapVolumes) {
    // The candidate lies inside the snapshot while the patterns are tested against real names, so
    // the volume is mapped back first. A name outside every snapshot volume is an error, not a
    // silent "not excluded".
    if (!toRealVolume(name, volumes, real, sizeof real)) {
      TRACE(TR_GENERAL, "ExcludeFile(): no volume of the list holds '%s'\n", name);
      return RC_INVALID_PARM;
    }
    tested = real;
  }
  char plain[OBJENUM_NAME_LEN];
  int a = 0;
  char b = 0;
  // When the conversion fails, the name is tested as it stands.
  if (psGetNonUncName(tested, plain, sizeof plain, &a, &b) != 0) snprintf(plain, sizeof plain, "%s", tested);
  specialchars set{};
  mxSetSpecialChars(12, &set);
  for (llNode_t* n = e->excludes->head; n != nullptr; n = n->next) {
    if (mxMatch(n->data, plain, set, 1) == 1) {
      *excluded = 1;
      TRACE(TR_GENERAL, "ExcludeFile(): File '%s' excluded from object enumeration.\n", plain);
      break;
    }
  }
  return 0;
}

// The backup's form of the scan. A running expansion is used up before the next file entry is
// looked at, and excluded names and empty expansions are passed over inside the loop, so a return
// of 0 means that name is filled. The type of the fifth argument selects this form or the
// restore's.
int objEnumGetNextObj(objEnumScanHandle_t* h, objEnum_t* e, char* name, char* volume,
                      uint8_t* flag) {
  if (h == nullptr || e == nullptr || name == nullptr) return RC_INVALID_PARM;
  for (;;) {
    int rc = 0;
    while (h->expanding) {
      auto* next = static_cast<char*>(nth(h->expansion, h->expansionIndex));
      if (next == nullptr) {
        delete_LinkedList(h->expansion);
        h->expansion = nullptr;
        h->expanding = 0;
        // The index stays on the entry while its expansion is handed out and moves on only here;
        // moving it earlier would make it point at the wrong entry during the expansion.
        ++h->fileIndex;
        break;
      }
      // The position moves before the exclusion test, so an excluded name is not met again on the
      // next round.
      ++h->expansionIndex;
      if (offer(next, e, h->volumeList, name, &rc)) return 0;
      if (rc != 0) return rc;
    }
    auto* f = static_cast<objEnumFile_t*>(nth(e->files, h->fileIndex));
    if (f == nullptr) return RC_FINISHED;
    if (flag != nullptr) *flag = f->fileFlag;
    // In the backup the alternate location replaces the path as the place to read from; in the
    // restore's form it is the destination instead.
    const char* base = f->altLocation != nullptr && f->altLocation[0] != '\0' ? f->altLocation
                                                                              : (f->path ? f->path : "");
    char basePath[OBJENUM_NAME_LEN];
    snprintf(basePath, sizeof basePath, "%s", base);
    if (e->useSnapVolumes) {
      if (h->volumeList == nullptr) {
        TRACE(TR_GENERAL, "objEnumGetNextObj(): request for alt. volume scan but no volume list\n");
        return RC_INVALID_PARM;
      }
      char vol[OBJENUM_VOL_LEN], snapVol[OBJENUM_VOL_LEN], rest[OBJENUM_VOL_LEN];
      rc = GetBestVolumeMatch(basePath, h->volumeList, vol, snapVol, rest);
      if (rc != 0) {
        TRACE(TR_GENERAL, "objEnumGetNextObj(): GetBestVolumeMatch() for file '%s' failed.\n",
              basePath);
        // Plain paths pass on the matcher's own code, such as RC_DIR_MISSING; other paths report
        // RC_INVALID_PARM.
        return e->plainPaths ? rc : RC_INVALID_PARM;
      }
      // A name that no longer fits is refused, never cut to another name.
      char mapped[sizeof basePath];
      const int n = snprintf(mapped, sizeof mapped, "%s%s", snapVol, rest);
      if (n < 0 || static_cast<size_t>(n) >= sizeof mapped) return RC_OPERAND_TOO_LONG;
      memcpy(basePath, mapped, static_cast<size_t>(n) + 1);
      if (volume != nullptr) snprintf(volume, OBJENUM_VOL_LEN, "%s", vol);
    }
    const char* leaf = f->name != nullptr ? f->name : "";
    if (!hasWildcard(leaf) && !f->recursive) {
      // The index moves before the length and exclusion tests, so a refused or excluded name does
      // not hold up the entries after it.
      ++h->fileIndex;
      char candidate[OBJENUM_NAME_LEN];
      const int n = snprintf(candidate, sizeof candidate, "%s/%s", basePath, leaf);
      if (n < 0 || static_cast<size_t>(n) >= sizeof candidate) return RC_OPERAND_TOO_LONG;
      if (offer(candidate, e, h->volumeList, name, &rc)) return 0;
      if (rc != 0) return rc;
      continue;
    }
    LinkedList_t* expansion = nullptr;
    rc = expand(basePath, const_cast<char*>(leaf), f->recursive, &expansion,
                           e->expandMode ? 3 : 1);
    if (rc != 0) {
      TRACE(TR_GENERAL, "psFileEnumEntries() failed for path '%s' file '%s' recursive '%s' (%d)\n",
            basePath, leaf, f->recursive ? "YES" : "NO", rc);
      return rc;
    }
    // The handle now owns the expansion, until it is used up or the scan ends. The next round of
    // the loop hands out its first name.
    h->expansion = expansion;
    h->expansionIndex = 0;
    h->expanding = 1;
  }
}

// The restore's form: it applies no exclusions, and it fills destName where the entry has an
// alternate location. An empty destName tells the caller that there is no separate destination.
int objEnumGetNextObj(objEnumScanHandle_t* h, objEnum_t* e, char* name, char* volume,
                      char* destName) {
  if (h == nullptr || e == nullptr || name == nullptr || destName == nullptr)
    return RC_INVALID_PARM;
  destName[0] = '\0';
  char basePath[OBJENUM_NAME_LEN];
  for (;;) {
    auto* f = static_cast<objEnumFile_t*>(nth(e->files, h->fileIndex));
    if (h->expanding) {
      auto* next = static_cast<char*>(nth(h->expansion, h->expansionIndex));
      if (next != nullptr && f != nullptr) {
        ++h->expansionIndex;
        snprintf(basePath, sizeof basePath, "%s", f->path != nullptr ? f->path : "");
        if (e->useSnapVolumes) {
          char scratch[OBJENUM_VOL_LEN];
          // The names of the expansion lie below the mapped path, so the base has to be mapped
          // again before expansionDest can find the part below it. The volume goes to a scratch
          // buffer, and the caller's is left alone.
          int rc = mapForRestore(h, e, basePath, scratch);
          if (rc != 0) return rc;
        }
        snprintf(name, OBJENUM_NAME_LEN, "%s", next);
        expansionDest(f, basePath, next, destName);
        return 0;
      }
      delete_LinkedList(h->expansion);
      h->expansion = nullptr;
      h->expanding = 0;
      ++h->fileIndex;
      continue;
    }
    if (f == nullptr) return RC_FINISHED;
    snprintf(basePath, sizeof basePath, "%s", f->path != nullptr ? f->path : "");
    if (e->useSnapVolumes) {
      int rc = mapForRestore(h, e, basePath, volume);
      if (rc != 0) return rc;
    }
    const char* leaf = f->name != nullptr ? f->name : "";
    // Only a star or the recursive mark leads to an expansion here; a name with "?" is handed out
    // as it is, unlike in the backup's form.
    if (strchr(leaf, '*') == nullptr && !f->recursive) {
      ++h->fileIndex;
      const int n = snprintf(name, OBJENUM_NAME_LEN, "%s/%s", basePath, leaf);
      if (n < 0 || n >= OBJENUM_NAME_LEN) return RC_OPERAND_TOO_LONG;
      if (f->altLocation != nullptr && f->altLocation[0] != '\0') {
        // A destination that would not fit is refused rather than cut, since a cut one would name
        // a different file.
        if (strlen(f->altLocation) >= static_cast<size_t>(OBJENUM_NAME_LEN)) return RC_OPERAND_TOO_LONG;
        snprintf(destName, OBJENUM_NAME_LEN, "%s", f->altLocation);
        TRACE(TR_GENERAL, "%s(): destFileName = '%s'\n", "objEnumGetNextObj", destName);
      }
      return 0;
    }
    LinkedList_t* expansion = nullptr;
    int rc = expand(basePath, const_cast<char*>(leaf), f->recursive, &expansion,
                    e->expandMode ? 3 : 1);
    if (rc != 0) {
      char what[2 * OBJENUM_NAME_LEN + 80];
      snprintf(what, sizeof what, "dsFileEnumEntries() failed for path '%s' file '%s' recursive '%s'",
               basePath, leaf, f->recursive ? "YES" : "NO");
      logFailure(what, rc);
      return rc;
    }
    h->expansion = expansion;
    h->expansionIndex = 0;
    h->expanding = 1;
  }
}

// The entry owns its four strings; each must come from the allocator that dsFree serves, or be
// null.
int objEnumDeleteFileEntry(objEnumFile_t* f) {
  if (f == nullptr) return 0;
  for (char* t : {f->path, f->name, f->altLocation, f->extra})
    if (t != nullptr) dsFree(t);
  dsFree(f);
  return 0;
}

int objEnumDeleteEnumEntry(objEnum_t* e) {
  if (e == nullptr) return 0;
  if (e->files != nullptr) {
    for (llNode_t* n = e->files->head; n != nullptr; n = n->next)
      objEnumDeleteFileEntry(static_cast<objEnumFile_t*>(n->data));
    // The entries were freed one by one above, so the list's destructor is cleared; otherwise
    // delete_LinkedList could free them a second time.
    e->files->itemDestructor = nullptr;
    delete_LinkedList(e->files);
  }
  if (e->excludes != nullptr) delete_LinkedList(e->excludes);
  dsFree(e);
  return 0;
}

// ---- The walk ----

int PrivObjEnumBack(backupPrivObject_t* bo, backupSpec* spec) {
  if (bo == nullptr || spec == nullptr) return RC_INVALID_PARM;
  auto* list = spec->objEnumList;
  if (list == nullptr) return 0;
  auto* volumes = static_cast<LinkedList_t*>(spec->snapVolumes);
  char name[OBJENUM_NAME_LEN];
  char volume[OBJENUM_VOL_LEN];
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    auto* e = static_cast<objEnum_t*>(n->data);
    if (e->isGroup) {
      TxnBlock item{};
      int needed = 0;
      int rc = DoesBackupGroupNeeded(bo, spec, e, &needed, &item);
      if (rc != 0) return rc;
      if (!needed) {
        // An unchanged group is only reported: its members are not sent, and the callback's answer
        // is not used.
        if (bo->callback != nullptr) bo->callback(BA_STATUS_GROUP_PROCESSED, &item, bo->callbackData);
        continue;
      }
    }
    objEnumScanHandle_t* h = nullptr;
    int rc = objEnumScanBegin(&h, volumes);
    if (rc != 0) return rc;
    for (;;) {
      uint8_t flag = 0;
      volume[0] = '\0';
      rc = objEnumGetNextObj(h, e, name, volume, &flag);
      if (rc != 0) break;
      fileSpec_t* fs = parseBackOperand(name, &rc, 1);
      if (fs == nullptr) break;
      // Deletes the specification on every way out of this round, continue and break included, so
      // fs must not be used after the round ends.
      struct SpecGuard {
        fileSpec_t* f;
        ~SpecGuard() { fmDeleteFileSpec(f); }
      } guard{fs};
      if (psIsKVRTmpFile(fs)) continue;
      prepareMember(spec, e, fs, volume, flag);
      Attrib attr{};
      rc = gOps->getAttrib(fs, &attr);
      if (rc != 0) {
        TRACE(TR_GENERAL, "PrivObjEnumBack(): fioGetAttrib failed for file '%s' (%d)\n", name, rc);
        if (!e->continueOnError) {
          rc = RC_WALK_FAILED;
          break;
        }
        rc = 0;
        continue;
      }
      const bool isDir = (attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR;
      // Directories are left out of the hard link test. It comes before the size is added, so a
      // file with several links counts once in sizeTotal.
      if (!isDir && spec->hardLinks != nullptr) {
        rc = CheckRedundancy(fs, spec->hardLinks);
        if (rc == RC_ALREADY_SENT) {
          rc = 0;
          continue;
        }
        if (rc != 0) break;
      }
      e->sizeTotal += attr.size;
      // Counting ends here: the size is in the total, and nothing is bound, reported or sent.
      if (e->countOnly) continue;
      gOps->bind(bo, fs, &attr);
      if (bo->callback != nullptr) {
        TxnBlock item{};
        item.itemKind = 1;
        item.fileSpec = fs;
        bo->callback(68, &item, bo->callbackData);
      }
      rc = gOps->backObj(bo, isDir ? 2 : 1, fs, &attr);
      // An abort ends the walk even with continueOnError; any other failure does so only without
      // it.
      if (rc == RC_ABORT) break;
      if (rc != 0 && !e->continueOnError) break;
      rc = 0;
    }
    objEnumScanEnd(h);
    // RC_FINISHED is the normal end of a scan and must not reach the caller as an error.
    if (rc == RC_FINISHED) continue;
    if (rc == RC_ABORT || rc == RC_WALK_FAILED || !e->continueOnError) return rc;
  }
  return 0;
}

// The object attributes of a system object cannot be read on this platform.
int PrivPSObjEnumBack(backupPrivObject_t*, backupSpec*) { return RC_NOT_SUPPORTED; }

// ---- Group decisions ----

int CompareFile(backupPrivObject_t* bo, fileSpec_t* member, uint64_t groupId, Attrib* attr,
                int* changed) {
  *changed = 0;
  int rc = bo->sess != nullptr ? sessLock(bo->sess, GETLOCK) : 0;
  if (rc != 0) {
    TRACE(TR_GENERAL, "CompareFile(): sessLock(getLock) failed %d\n", rc);
    return rc;
  }
  Attrib server{};
  rc = gOps->queryGroupMember(bo, member, groupId, &server);
  if (rc == 2) {
    *changed = 1;
    rc = 0;
  } else if (rc == 0 && attr->boundClass != nullptr) {
    const int cmp = fioCmpAttribs(&server, attr, nullptr);
    attr->cgNum = server.cgNum;
    const int days = gOps->daysSinceStored(bo, &server);
    int mode = 0;
    const int freq = gOps->copyGroupFrequency(attr, &mode);
    // With 2 days stored, a frequency of 5, mode 0 and the same class, cmp 1 leaves *changed at 0
    // while cmp -1 sets it to 1. With 5 days the frequency has passed and cmp 1 sets it as well.
    // Mode 2 then forces a backup even for equal attributes.
    const bool classDiffers = server.mcNum != attr->mcNum;
    if (days >= freq) {
      *changed = cmp == 1 || mode == 2 || cmp == -1 || classDiffers;
    } else {
      // Inside the frequency an ownership change (attributes only) backs the
      // group up, a content change does not.
      *changed = cmp == -1 || (cmp == 0 && classDiffers) || (cmp == 1 && mode != 2 && classDiffers);
      if (!*changed && cmp == 1)
        TRACE(TR_GENERAL, "CompareFile(): skip due to frequency %d > days since last %d\n", freq,
              days);
    }
  }
  if (bo->sess != nullptr) sessLock(bo->sess, FREELOCK);
  return rc;
}

// Looks for a first changed member and stops there; *needed is 1 only in that case. Otherwise the
// previous group is put in the new one's place, so a call that returns 0 with *needed at 0 may
// already have changed the groups on the server.
int DoesBackupGroupNeeded(backupPrivObject_t* bo, backupSpec* spec, objEnum_t* e, int* needed,
                          TxnBlock* item) {
  *needed = 0;
  item->itemRc = 0;
  objEnumScanHandle_t* h = nullptr;
  int rc = objEnumScanBegin(&h, static_cast<LinkedList_t*>(spec->snapVolumes));
  if (rc != 0) return rc;
  char name[OBJENUM_NAME_LEN];
  char volume[OBJENUM_VOL_LEN];
  for (;;) {
    uint8_t flag = 0;
    volume[0] = '\0';
    rc = objEnumGetNextObj(h, e, name, volume, &flag);
    if (rc != 0) break;
    fileSpec_t* fs = parseBackOperand(name, &rc, 1);
    if (fs == nullptr) break;
    struct SpecGuard {
      fileSpec_t* f;
      ~SpecGuard() { fmDeleteFileSpec(f); }
    } guard{fs};
    if (psIsKVRTmpFile(fs)) continue;
    prepareMember(spec, e, fs, volume, flag);
    Attrib attr{};
    rc = gOps->getAttrib(fs, &attr);
    if (rc != 0) {
      // A file that has gone is passed over even without continueOnError, so a missing member
      // alone does not make the group needed.
      if (rc == RC_OBJ_NOT_FOUND || e->continueOnError) {
        rc = 0;
        continue;
      }
      rc = RC_WALK_FAILED;
      break;
    }
    if ((attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) continue;
    // These files, like directories, are not compared, so a change in them alone does not cause a
    // backup of the group.
    if (psIsCatRootFile(fs) || psIsWPAFile(fs)) continue;
    if (spec->hardLinks != nullptr) {
      rc = CheckRedundancy(fs, spec->hardLinks);
      if (rc == RC_ALREADY_SENT) {
        rc = 0;
        continue;
      }
      if (rc != 0) break;
    }
    int changed = 0;
    if (CompareFile(bo, fs, e->prevGroupId, &attr, &changed) == 0 && changed) {
      *needed = 1;
      break;
    }
  }
  if (*needed) {
    objEnumScanEnd(h);
    return 0;
  }
  if (rc != RC_FINISHED && !e->continueOnError) {
    TRACE(TR_GENERAL, "DoesBackupGroupNeeded(): objEnumGetNextObj() failed. %d\n", rc);
    objEnumScanEnd(h);
    return rc;
  }
  // Nothing changed: the previous group takes the new one's place in the parent.
  rc = bo->sess != nullptr ? sessLock(bo->sess, GETLOCK) : 0;
  // The previous group is assigned before the new one is removed. If the assignment fails, the
  // removal is not tried, and the parent does not lose the new group without having the old one.
  if (rc == 0) rc = gOps->assignToGroup(bo, e->parentGroupId, e->prevGroupId);
  if (rc == 0) {
    e->reassigned = 1;
    rc = gOps->removeFromGroup(bo, e->parentGroupId, e->groupId);
  }
  // An answer of 140 means go on. It is also the starting value, so a missing callback gives 0 in
  // the end, while any other answer goes back to the caller. The callback runs while the session
  // lock is held.
  int cbrc = 140;
  if (rc == 0 && bo->callback != nullptr) {
    TxnBlock reassigned{};
    cbrc = bo->callback(BA_STATUS_GROUP_REASSIGNED, &reassigned, bo->callbackData);
  }
  if (bo->sess != nullptr) sessLock(bo->sess, FREELOCK);
  objEnumScanEnd(h);
  if (rc != 0) return rc;
  return cbrc != 140 ? cbrc : 0;
}

int CheckWriterStatus(backupPrivObject_t*, backupSpec*, void*) { return 0; }
int CreateLocalBackup(backupPrivObject_t*, backupSpec*) { return 0; }
