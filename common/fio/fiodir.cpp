/*
 * Reads one directory, or one object, into caller-owned lists, and creates directory paths.
 * fioGetFirstDirEntry opens a scan, fioGetNextDirEntry steps it, and both pass each result to
 * CheckAddDirEntry, which applies exclusion and binding, reports problems and lists the entry.
 * GetDirEntryData carries the state between the steps: the reused node, the two path buffers, the
 * scan handle and the list tails. The status output, not the return code, tells a caller to stop;
 * once it is RC_FINISHED the scan is closed and node and buffers are freed, so no further step may
 * follow. fioDoSubdirsExist drives the same scan layer directly, without lists or policy.
 */
#include "common/fio/fiodir.h"

#include <errno.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "common/filem/filespac.h"
#include "common/filem/fmname.h"
#include "common/filem/fsstats.h"
#include "common/fio/hlopen.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfile.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/deventcol.h"
#include "common/ut/dfcglist.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "fiodir.cpp";

namespace {

// Asked only after a read failed: whether the file space is still mounted.
bool fsAvailable(fileSpec_t* spec) {
  return fsCheckAvailability(spec, nullptr, PS_MNT_ALL, 0) == RC_OK;
}

// A new directory of the read: the directory read before it becomes this
// run's largest when it held more entries, and the count starts again.
void statsDirBegin(fsStatsObject* st, const char* actualPath) {
  // Once the run is marked complete its figures stay frozen, so later reads leave them alone.
  if (!st || st->runComplete) return;
  // The comparison is strict, so on a tie the earlier directory keeps its place: after counts of
  // 10, 12 and 12 the second one remains the largest. The directory being counted now is not part
  // of the maximum yet.
  if (st->curDirCount > st->curMaxDirCount) {
    st->curMaxDirCount = st->curDirCount;
    snprintf(st->curMaxDirName, sizeof st->curMaxDirName, "%s", st->curDirName);
  }
  st->curDirCount = 0;
  snprintf(st->curDirName, sizeof st->curDirName, "%s", actualPath);
}

// Only entries that are not ordinary directories raise curDirCount, so the largest directory is
// measured without its subdirectories. The path length is in bytes and leaves out the terminator.
void statsEntry(fsStatsObject* st, const char* actualPath, bool isDir) {
  if (!st || st->runComplete) return;
  const uint32_t len = static_cast<uint32_t>(strlen(actualPath));
  if (len > st->curMaxPath) st->curMaxPath = len;
  if (isDir) {
    ++st->curLocalDirs;
  } else {
    ++st->curLocalFiles;
    ++st->curDirCount;
  }
}

// Uses the global object when it is set and asks for the instance otherwise; with neither, the
// message number is dropped.
void raiseRC(int msgNum) {
  if (GlobalRC* g = gRC ? gRC : GlobalRC::Instance()) g->set(msgNum);
}

// Turns null into an empty string, because the file spec's parts may go straight into %s formats
// and std::string constructors, where null is undefined behaviour.
const char* text(const char* s) { return s ? s : ""; }

void addEvent(DEventCollector* col, int msgNum, fileSpec_t* spec, const char* name) {
  if (!col) {
    TRACE(TR_DIROPS,
          "Unable to log this event to the server. No message collector is available.\n");
    return;
  }
  col->AddEvent(msgNum, const_cast<char*>(text(spec->fs)), const_cast<char*>(text(spec->hl)),
                const_cast<char*>(name));
}

// Selects the top four type bits, so that CheckAddDirEntry can tell an entry flagged only for its
// name from one that carries other high flags as well.
constexpr uint16_t kHighTypeBits = 0xF000;
constexpr int kFuncStateNoBind = 33;
constexpr int kDirExclKind = 2;
constexpr int kDirExclKindCluster = 5;
constexpr int kPlatformCode = 12;
// Any value but 0 would do for the caller here, which takes 0 alone as excluded.
constexpr int kNotExcluded = 3;
const char kBigFileText[] = ">2GB";

uint16_t kindOf(const Attrib& a) { return a.type & ATTRIB_KIND_MASK; }
uint16_t subtypeOf(const Attrib& a) { return a.type & ATTRIB_SUBTYPE_MASK; }
// A mount point is of directory kind but is kept apart from ordinary directories: the scan filters
// it with the other objects, and CheckAddDirEntry returns before listing it.
bool isMountPoint(const Attrib& a) {
  return kindOf(a) == ATTRIB_KIND_DIR &&
         (subtypeOf(a) == ATTRIB_SUB_MOUNTPOINT || subtypeOf(a) == ATTRIB_SUB_OTHER_FS);
}
bool isOrdinaryDir(const Attrib& a) { return kindOf(a) == ATTRIB_KIND_DIR && !isMountPoint(a); }

// Counts the fixed part, the name and its terminator, so "/abc" needs FIO_DIRENT_FIXED + 5 bytes.
// Listed copies are allocated with exactly this size, not that of a whole S_DirEntNode.
int nodeLength(const S_DirEntNode* n) {
  return static_cast<int>(FIO_DIRENT_FIXED + strlen(n->name) + 1);
}

// The node's name: the delimiter and at most FIO_DIRENT_NAME_MAX characters;
// false (the name cut to FIO_DIRENT_NAME_CUT) when it is longer.
bool setNodeName(S_DirEntNode* n, char delim, const char* entry) {
  const size_t len = strlen(entry);
  const bool fits = len <= FIO_DIRENT_NAME_MAX;
  const size_t keep = fits ? len : FIO_DIRENT_NAME_CUT;
  n->name[0] = delim;
  memcpy(n->name + 1, entry, keep);
  n->name[keep + 1] = '\0';
  return fits;
}

// Writes the node's name into the scan's path buffer after the directory.
void putName(ScanHandle_t* h, const S_DirEntNode* n) {
  // The name brings its own delimiter, so it is written right at the offset: "/usr" with offset 4
  // and "/lib" give "/usr/lib". The previous entry's name is overwritten, and the result is cut at
  // the buffer's end.
  const size_t room = FIO_SCAN_PATH_SIZE - 1 - h->nameOffset;
  snprintf(h->dirPath + h->nameOffset, room + 1, "%s", n->name);
}

// The locale and length checks that close every scan result.
int checkName(fileSpec_t* spec, ScanHandle_t* h, S_DirEntNode* n, fileNameLimits* limits,
              int noLimits) {
  // With a null destination mbstowcs only measures, and it answers -1 when the bytes are not valid
  // in the current locale. The whole path is tested, so a bad directory part fails each entry
  // below it.
  if (mbstowcs(nullptr, h->dirPath, 0) == static_cast<size_t>(-1)) {
    TRACE(TR_DIROPS,
          "fioScanDirEntry(): Object '%s' contains unrecognized symbols for current locale, "
          "skipping...\n",
          h->dirPath);
    TRACE(TR_DIROPS, "LC_ALL=%s LC_COLLATE=%s LC_CTYPE=%s\n", text(setlocale(LC_ALL, nullptr)),
          text(setlocale(LC_COLLATE, nullptr)), text(setlocale(LC_CTYPE, nullptr)));
    // The hex form is built only while tracing is on; the buffer holds two digits and the
    // terminator.
    if (TR_DIROPS) {
      std::string hex;
      char b[4];
      for (const unsigned char* p = reinterpret_cast<unsigned char*>(n->name); *p; ++p) {
        snprintf(b, sizeof b, "%02X", *p);
        hex += b;
      }
      TRACE(TR_DIROPS, "name in hex: %s\n", hex.c_str());
    }
    // The flag outlives the skip code: when it is the only high type bit, CheckAddDirEntry turns
    // the result into RC_FIO_NAME_INVALID and still goes on to list the entry.
    n->attrib.type |= ATTRIB_TYPE_NAME_INVALID;
    return RC_SKIP_OBJECT;
  }
  if (!noLimits && limits) {
    const size_t nameLen = strlen(n->name);
    // The name is counted without its delimiter; an empty one is not long.
    if (limits->pathLength + nameLen >= FIO_PATH_LIMIT ||
        (nameLen > 0 && nameLen - 1 > limits->maxNameLength)) {
      TRLOG(TR_DIROPS,
            "fioScanDirEntry(): The filename for '%s%s%s' is too long.  Skipping file... ",
            text(spec->fs), text(spec->hl), n->name);
      return RC_FILE_NAME_TOO_LONG;
    }
  }
  return RC_OK;
}

bool isSymlink(const Attrib& a) {
  return kindOf(a) == ATTRIB_KIND_FILE && subtypeOf(a) == ATTRIB_SUB_SYMLINK;
}

// The attributes of one entry, read by read(follow). A scan that follows
// links follows only an entry that is one, and only to an object that is not
// a directory: the walk never descends through a link. A link that names
// nothing, or names a directory, is the link itself. A followed link has the
// attributes of the object it named (with that read's answer), marked so; a
// link that cannot be followed for another reason (a loop, no access)
// answers with that failure.
template <typename Read>
int entryAttrib(Attrib* a, bool follow, Read read) {
  // The first read never follows, so the link's own attributes are at hand whenever the second
  // read yields nothing usable.
  int rc = read(a, 0);
  if (!follow || rc != RC_OK || !isSymlink(*a)) return rc;
  Attrib target;
  // The target is read into a separate object, because the link's attributes must survive when the
  // target is missing or is a directory.
  const int trc = read(&target, 1);
  const bool named = (target.type & ATTRIB_TYPE_UNREAD) == 0;  // an object's attributes came
  if (trc == RC_NOT_FOUND || (named && kindOf(target) == ATTRIB_KIND_DIR)) return rc;
  *a = target;
  // A read can fail and still deliver attributes, as with an unreadable ACL; the mark therefore
  // depends on the attributes and not on the return code.
  if (named) a->linkFollowed = 1;
  return trc;
}

int scanSingleObject(fileSpec_t* spec, S_DirEntNode* n, int* nodeLen, ScanHandle_t* h,
                     fileNameLimits* limits, int noLimits) {
  // This scan has exactly one result. The flag is cleared before the read, so the next call ends
  // the scan even if this one fails.
  if (!h->first) return RC_FINISHED;
  h->first = 0;
  const bool follow = (h->scanFlags & FIO_SCAN_FOLLOW) != 0;
  int rc = entryAttrib(&n->attrib, follow,
                       [spec](Attrib* a, int f) { return fioGetAttrib(spec, a, f); });
  // With no scan flags neither directories nor other objects were asked for, and an ordinary
  // directory then counts as no result at all.
  if (rc == RC_OK && isOrdinaryDir(n->attrib) && h->scanFlags == 0) return RC_FINISHED;
  const char* ll = text(spec->ll);
  // A leading delimiter does not count against the name limit, so the allowed length grows by one
  // when it is present.
  const size_t max = FIO_DIRENT_NAME_MAX + (ll[0] == spec->dirDelimiter ? 1 : 0);
  const size_t len = strlen(ll);
  const size_t keep = len > max ? max : len;
  memcpy(n->name, ll, keep);
  n->name[keep] = '\0';
  *nodeLen = nodeLength(n);
  putName(h, n);
  if (len > max) {
    TRACE(TR_DIROPS,
          "fioScanDirEntry(): The name of the object '%s' is too long. Skipping object ...\n", ll);
    return RC_FILE_NAME_TOO_LONG;
  }
  // The read's failure is returned only after the name is in place: fioGetFirstDirEntry takes a
  // failure without a name to mean that the directory itself could not be read, and ends there.
  if (rc != RC_OK) return rc;
  return checkName(spec, h, n, limits, noLimits);
}

int openScanDir(fileSpec_t* spec, ScanHandle_t* h) {
  // Cutting the buffer at the offset removes an entry name left behind it. For the root the offset
  // is 0 and the buffer becomes empty, so the delimiter string is opened instead.
  h->dirPath[h->nameOffset] = '\0';
  const char* dirName = h->nameOffset == 0 ? spec->dirDelimiterStr : h->dirPath;
  int err = 0;
  h->dir = psOpenDirNoFollow(dirName, &err);
  if (h->dir) {
    TRACE(TR_DIROPS, "fioScanDirEntry: opened %s (name max %d, path max %d)\n", dirName,
          static_cast<int>(FIO_DIRENT_NAME_MAX), static_cast<int>(FIO_PATH_LIMIT));
    TRACE(TR_DIROPS, "fioScanDirEntry: buffspace size is %d\n", 1045);
    return RC_OK;
  }
  if (err == EINVAL) {
    TRACE(TR_DIROPS, "fioScanDirEntry: opendir() returned EINVAL. Mapping to RC_ACCESS_DENIED\n");
    return RC_ACCESS_DENIED;
  }
  int rc = TransErrno(err, "opendir");
  // A refusal is an answer about the directory itself and is returned at once. Other failures may
  // come from a file space that has gone away, so the mount is checked before they are reported.
  if (rc == RC_ACCESS_DENIED) return rc;
  if (!fsAvailable(spec)) return RC_FS_NOT_AVAILABLE;
  // A missing directory gets a code of its own, which keeps it apart from RC_NOT_FOUND, the answer
  // for an entry that vanished while its directory was read.
  return rc == RC_NOT_FOUND ? RC_FIO_PATH_NOT_FOUND : rc;
}

int scanDirectory(fileSpec_t* spec, S_DirEntNode* n, int* nodeLen, ScanHandle_t* h,
                  fileNameLimits* limits, int noLimits) {
  // The directory is opened by the first call for an entry, not by fioScanBegin. If opening fails,
  // the next call finds no open directory and returns RC_FINISHED, so a caller that goes on after
  // the failure still terminates.
  if (h->first) {
    h->first = 0;
    int rc = openScanDir(spec, h);
    if (rc != RC_OK) return rc;
  }
  if (!h->dir) return RC_FINISHED;
  const bool follow = (h->scanFlags & FIO_SCAN_FOLLOW) != 0;
  dirent entry;
  for (;;) {
    dirent* got = nullptr;
    errno = 0;
    const int err = psReadDir(h->dir, &entry, &got);
    if (!got) {
      if (err != 0) {
        TRACE(TR_DIROPS, "fioScanDirEntry: readdir(%s) failed due to errno(%d), reason(%s)\n",
              h->dirPath, err, strerror(err));
        // A file space lost in the middle of the read must not pass for the end of the directory.
        if (!fsAvailable(spec)) return RC_FS_NOT_AVAILABLE;
      }
      return RC_FINISHED;
    }
    const char* e = got->d_name;
    if (!*e || strcmp(e, ".") == 0 || strcmp(e, "..") == 0) continue;

    // The node is reused while unwanted entries are skipped, so the attributes of the last one
    // have to be cleared here. The name needs no clearing, as the next step rewrites it with its
    // terminator.
    memset(n, 0, FIO_DIRENT_FIXED);
    const bool fits = setNodeName(n, spec->dirDelimiter, e);
    std::string ll = std::string(1, spec->dirDelimiter) + e;
    // The spec receives the uncut name even when the node holds a shortened one. This changes the
    // caller's spec: after a scan it carries the name of the last entry read.
    if (fmSetFileName(spec, ll.c_str()) != RC_OK) return RC_NO_MEMORY;
    int rc = entryAttrib(&n->attrib, follow, [spec, h, e](Attrib* a, int f) {
      // The attributes are read through the open directory and the bare entry name, not by the
      // full path.
      return fioGetAttribAt(spec, h->dir, e, a, f);
    });
    bool returnNow = false;
    // A stale handle does not drop the entry: it goes on through the filter and the name checks
    // like one that was read.
    if (rc == RC_STALE_HANDLE) {
      rc = RC_OK;
    } else if (rc == RC_NOT_FOUND) {
      // An entry can vanish between the directory read and this one, which concerns only that
      // entry; a lost file space concerns the whole scan and replaces the code.
      if (!fsAvailable(spec)) return RC_FS_NOT_AVAILABLE;
      returnNow = true;
    } else if (rc != RC_OK && rc != RC_ACL_READ_FAILED && rc != RC_ACL_READ_FAILED_FS41) {
      if (rc != RC_ACCESS_DENIED && !fsAvailable(spec)) return RC_FS_NOT_AVAILABLE;
      returnNow = true;
    }
    // An entry whose attributes could not be read is returned without filtering, since its kind
    // cannot be relied on.
    if (!returnNow) {
      const bool wanted = isOrdinaryDir(n->attrib) ? (h->scanFlags & FIO_SCAN_DIRS) != 0
                                                   : (h->scanFlags & FIO_SCAN_OTHERS) != 0;
      if (!wanted) continue;
    }
    *nodeLen = nodeLength(n);
    putName(h, n);
    // A name that had to be cut takes precedence over a failed attribute read, so the caller gets
    // the length code for it.
    if (!fits) {
      TRACE(TR_DIROPS,
            "fioScanDirEntry(): The name of the object '%s' is too long. Skipping object ...\n", e);
      return RC_FILE_NAME_TOO_LONG;
    }
    if (returnNow) return rc;
    int nameRc = checkName(spec, h, n, limits, noLimits);
    // A bad name wins over an ACL failure; the ACL code comes through only when the name is
    // acceptable.
    return nameRc != RC_OK ? nameRc : rc;
  }
}

// Accepts a partly allocated set and clears the pointers, so a second call does nothing.
void freeRead(GetDirEntryData* d) {
  if (d->node) dsFree(d->node);
  if (d->path) dsFree(d->path);
  if (d->actualPath) dsFree(d->actualPath);
  d->node = nullptr;
  d->path = d->actualPath = nullptr;
}

void sortList(S_DirEntNode** head, S_DirEntNode** tail, fileSpec_t* spec) {
  if (!head || !*head) return;
  *head = static_cast<S_DirEntNode*>(sortBinMerge(*head, CmpDirEntNode, spec));
  // Sorting moves the nodes, so the old tail may now sit anywhere. It is found again, because
  // InsertNodeInList appends behind the tail it is given.
  S_DirEntNode* last = *head;
  while (last->next) last = last->next;
  if (tail) *tail = last;
}

// Ends the read: the scan closed, the buffers freed, the lists sorted when
// asked (only when the read ran to its end).
void endRead(GetDirEntryData* d, int* status, bool sort) {
  // The scan handle points into the path buffers, so it is closed before they are freed.
  if (d->scan) fioScanEnd(d->scan);
  d->scan = nullptr;
  if (sort) {
    // Both lists may be the same one, and then it is sorted once: here when sortObjs is 1, or by
    // the last branch when only sortDirs is 1. Two separate lists are each sorted by their own
    // setting.
    if (d->sortObjs == 1 && d->objList) sortList(d->objList, &d->objTail, d->spec);
    if (d->sortDirs == 1 && d->dirList && d->dirList != d->objList)
      sortList(d->dirList, &d->dirTail, d->spec);
    else if (d->sortDirs == 1 && d->dirList && d->sortObjs != 1)
      sortList(d->dirList, &d->dirTail, d->spec);
  }
  // From here on the node is gone as well, so callers must finish with its name and attributes
  // before ending the read.
  freeRead(d);
  *status = RC_FINISHED;
}

int addToList(GetDirEntryData* d, bool dirs) {
  S_DirEntNode** head = dirs ? d->dirList : d->objList;
  S_DirEntNode** tail = dirs ? &d->dirTail : &d->objTail;
  // A shared list has a single end, so both kinds of entry use objTail and the object pool. With
  // two tails, one kind would be appended behind an outdated node and cut off the other. As a
  // result dirTail stays null while a shared list is filled.
  if (d->dirList == d->objList) tail = &d->objTail;
  const int pool = dirs && d->dirList != d->objList ? d->memPoolDir : d->memPoolObj;
  return InsertNodeInList(pool, head, tail, d->node, nodeLength(d->node));
}

// The listed states exempt ordinary directories, but the second test can still apply to them. In
// state 7 an ordinary directory is exempt, unless its subtype is ATTRIB_SUB_DIREXCL and its fs is
// 4 or 7; in states 23 to 27 neither test applies to it.
bool dirExclusionApplies(GetDirEntryData* d, const Attrib& a) {
  static const int kNoExclStates[] = {3, 7, 8, 23, 24, 25, 26, 27, 33};
  if (isOrdinaryDir(a)) {
    bool listed = false;
    for (int s : kNoExclStates) listed = listed || s == d->funcState;
    if (!listed) return true;
  }
  if (subtypeOf(a) == ATTRIB_SUB_DIREXCL && (a.fs == 4 || a.fs == 7) &&
      !(d->funcState >= 23 && d->funcState <= 27))
    return true;
  return false;
}

}  // namespace

// ---- Scans ----

int fioScanBegin(fileSpec_t* spec, int isDir, char* dirPath, uint16_t nameOffset, int scanFlags,
                 int extra, void** scanOut, int, char* actualPath, uint16_t actualLen) {
  // Only prepares the handle; nothing is opened yet. The handle keeps the caller's buffers by
  // pointer, so they must outlive the scan, and dirPath must hold FIO_SCAN_PATH_SIZE bytes because
  // entry names are written into it.
  if (!spec || !dirPath || !scanOut) return RC_INVALID_PARM;
  ScanHandle_t* h = static_cast<ScanHandle_t*>(dsCalloc(1, sizeof(ScanHandle_t)));
  if (!h) return RC_NO_MEMORY;
  h->dirPath = dirPath;
  // The root path already is the delimiter that starts each name. Offset 0 lets the name overwrite
  // it, giving "/etc" and not "//etc".
  h->nameOffset = strcmp(dirPath, spec->dirDelimiterStr) == 0 ? 0 : nameOffset;
  h->scanFlags = static_cast<uint8_t>(scanFlags);
  h->isDir = isDir;
  h->first = 1;
  h->extra = extra;
  h->actualPath = actualPath;
  h->actualLen = actualLen;
  *scanOut = h;
  return RC_OK;
}

// The caller supplies the node and reuses it; it must be a full S_DirEntNode, since a name up to
// the limit is written into it. RC_FINISHED marks the end, while other codes may describe a single
// entry, after which the scan can go on.
int fioScanDirEntry(fileSpec_t* spec, S_DirEntNode** node, int* nodeLen, void* scan,
                    fileNameLimits* limits, int noLimits) {
  ScanHandle_t* h = static_cast<ScanHandle_t*>(scan);
  if (!spec || !node || !*node || !nodeLen || !h) return RC_INVALID_PARM;
  if (!h->isDir) return scanSingleObject(spec, *node, nodeLen, h, limits, noLimits);
  return scanDirectory(spec, *node, nodeLen, h, limits, noLimits);
}

// Frees only the handle and its open directory. The path buffers stay with the caller, and a null
// scan is accepted.
void fioScanEnd(void* scan) {
  ScanHandle_t* h = static_cast<ScanHandle_t*>(scan);
  if (!h) return;
  fioCloseDir(h);
  dsFree(h);
}

int fioOpenDir(ScanHandle_t* h) {
  int err = 0;
  h->dir = psOpenDirNoFollow(h->dirPath, &err);
  return h->dir ? RC_OK : TransErrno(err, "opendir");
}

// Returns raw entries, "." and ".." included, unlike the scan above. The answer -1 stands for the
// end of the directory as well as for a read error.
int fioReadDir(ScanHandle_t* h, char* nameOut) {
  dirent entry;
  dirent* got = nullptr;
  if (psReadDir(h->dir, &entry, &got) != 0 || !got) return -1;
  strcpy(nameOut, got->d_name);
  return RC_OK;
}

int fioCloseDir(ScanHandle_t* h) {
  int rc = h->dir ? psCloseDir(h->dir) : 0;
  // Clearing the pointer makes a second close harmless, so fioScanEnd may follow an explicit
  // close.
  h->dir = nullptr;
  return rc;
}

// ---- Entry lists ----

int InsertNodeInList(int pool, S_DirEntNode** head, S_DirEntNode** tail, S_DirEntNode* node,
                     int len) {
  // Only len bytes are allocated and copied, so a listed node has no room for a longer name than
  // it came with. The copy leaves the caller's node free for the next entry.
  S_DirEntNode* copy = static_cast<S_DirEntNode*>(mpAlloc(pool, static_cast<unsigned>(len)));
  if (!copy) return RC_NO_MEMORY;
  memcpy(copy, node, static_cast<size_t>(len));
  copy->next = nullptr;
  if (!*head) {
    *head = copy;
  } else {
    S_DirEntNode* last = *tail;
    // A list that has entries but no known tail is walked to its end once; after that the stored
    // tail makes each append a single step.
    if (!last)
      for (last = *head; last->next; last = last->next) {
      }
    last->next = copy;
  }
  *tail = copy;
  return RC_OK;
}

// In a case-insensitive file space names that differ only in case compare as equal. Without a spec
// the comparison is by exact bytes.
int CmpDirEntNode(const void* a, const void* b, const void* ctx) {
  const S_DirEntNode* x = static_cast<const S_DirEntNode*>(a);
  const S_DirEntNode* y = static_cast<const S_DirEntNode*>(b);
  fileSpec_t* spec = const_cast<fileSpec_t*>(static_cast<const fileSpec_t*>(ctx));
  if (!spec || fioFsIsCaseSensitive(spec)) return strcmp(x->name, y->name);
  return StriCmp(x->name, y->name);
}

int fioGetDirEntries2(policyObject_t* policy, int memPoolDir, int memPoolObj, fileSpec_t* spec,
                      S_DirEntNode** dirList, S_DirEntNode** objList, cliFuncState_t state,
                      int isDir, fileNameLimits* limits, int sortObjs, int sortDirs, int extra,
                      int noLimits, DEventCollector* collector, cliType_t cliType,
                      fsStatsObject* stats) {
  // The state lives on the stack, which works because the read frees its buffers itself and the
  // listed nodes lie in the caller's pools.
  GetDirEntryData d;
  memset(&d, 0, sizeof d);
  d.policy = policy;
  d.memPoolDir = memPoolDir;
  d.memPoolObj = memPoolObj;
  d.spec = spec;
  d.dirList = dirList;
  d.objList = objList;
  d.funcState = state;
  d.isDir = isDir;
  d.limits = limits;
  d.sortObjs = sortObjs;
  d.sortDirs = sortDirs;
  d.extra = extra;
  d.noLimits = noLimits;
  d.collector = collector;
  d.cliType = cliType;
  d.stats = stats;
  d.listMode = FIO_LIST_COLLECT;
  int status = 0;
  // The loop is steered by the status alone, as a return code may describe just one entry. A later
  // step overwrites that code, so the result is the last step's: RC_OK after a normal end,
  // whatever single entries reported.
  int rc = fioGetFirstDirEntry(&d, &status);
  while (status != RC_FINISHED) rc = fioGetNextDirEntry(&d, &status);
  return rc;
}

int fioGetFirstDirEntry(GetDirEntryData* d, int* status) {
  // A list without a pool has nowhere to put its nodes, so this counts as a programming error and
  // stops the process.
  if (d->dirList && d->memPoolDir == -1) {
    trSeamPrintf(trSrcFile, __LINE__, "assertion failed: dataP->memPoolDir != MEMPOOL_INVALID\n");
    abort();
  }
  if (d->objList && d->memPoolObj == -1) {
    trSeamPrintf(trSrcFile, __LINE__, "assertion failed: dataP->memPoolObj != MEMPOOL_INVALID\n");
    abort();
  }
  // The lists supplied decide what the scan returns: dirList asks for directories, objList for
  // everything else. Their heads are reset, so earlier contents are dropped from the lists.
  d->scanFlags = 0;
  if (d->dirList) {
    d->scanFlags |= FIO_SCAN_DIRS;
    *d->dirList = nullptr;
  }
  if (d->objList) {
    d->scanFlags |= FIO_SCAN_OTHERS;
    *d->objList = nullptr;
  }
  d->dirTail = d->objTail = nullptr;
  clientOptions* o = optGetThreadOptionP();
  if (o && o->opt.ARCHSYMLINKASFILE && d->funcState == FIO_FUNC_STATE_ARCHIVE)
    d->scanFlags |= FIO_SCAN_FOLLOW;

  d->path = static_cast<char*>(dsCalloc(1, FIO_SCAN_PATH_SIZE));
  d->actualPath = static_cast<char*>(dsCalloc(1, FIO_SCAN_PATH_SIZE));
  d->node = static_cast<S_DirEntNode*>(dsCalloc(1, sizeof(S_DirEntNode)));
  // The paths are requested only when all three allocations succeeded, so the one test below
  // covers every shortage of memory.
  const char* full = d->path && d->actualPath && d->node ? fmGetFullPath(d->spec) : nullptr;
  const char* actual = full ? fmGetActualFullPath(d->spec) : nullptr;
  if (!full || !actual) {
    // No scan is open at this point, so freeing the buffers is enough; the later failure paths go
    // through endRead, which closes it too.
    freeRead(d);
    *status = RC_FINISHED;
    return RC_NO_MEMORY;
  }
  if (strlen(full) >= FIO_PATH_LIMIT || strlen(actual) >= FIO_PATH_LIMIT) {
    freeRead(d);
    *status = RC_FINISHED;
    return RC_FILE_NAME_TOO_LONG;
  }
  snprintf(d->path, FIO_SCAN_PATH_SIZE, "%s", full[0] ? full : d->spec->dirDelimiterStr);
  snprintf(d->actualPath, FIO_SCAN_PATH_SIZE, "%s", actual[0] ? actual : d->spec->dirDelimiterStr);
  d->pathLen = static_cast<uint16_t>(strlen(d->path));
  d->actualLen = static_cast<uint16_t>(strlen(d->actualPath));
  // The same treatment of the root that fioScanBegin gives the scan path: entry names replace the
  // lone delimiter and do not follow it.
  if (strcmp(d->actualPath, d->spec->dirDelimiterStr) == 0) d->actualLen = 0;

  statsDirBegin(d->stats, d->actualPath);

  int rc = fioScanBegin(d->spec, d->isDir, d->path, d->pathLen, d->scanFlags, d->extra, &d->scan, 0,
                        d->actualPath, d->actualLen);
  if (rc != RC_OK) {
    d->scan = nullptr;
    freeRead(d);
    *status = RC_FINISHED;
    return rc;
  }
  rc = fioScanDirEntry(d->spec, &d->node, &d->nodeLen, d->scan, d->limits, d->noLimits);
  // Without a name no entry was read: the directory itself could not be, and
  // any such failure (a link refused in its place included) ends the read.
  if (rc != RC_OK && rc != RC_FINISHED && d->node->name[0] == '\0') {
    TRACE(TR_DIROPS, "fioGetFirstDirEntry(): stop scanning upon rc(%d)\n", rc);
    endRead(d, status, false);
    return rc;
  }
  if (rc == RC_ACCESS_DENIED || rc == RC_NOT_FOUND || rc == RC_FIO_CORRUPTED) {
    if (d->node->name[0] == '\0') {
      TRACE(TR_DIROPS, "fioGetFirstDirEntry(): stop scanning upon rc(%d)\n", rc);
      endRead(d, status, false);
      return rc;
    }
    TRACE(TR_DIROPS, "fioGetFirstDirEntry(): continue upon rc(%d), name(%s)\n", rc, d->node->name);
  }
  *status = rc;
  return CheckAddDirEntry(status, d);
}

int fioGetNextDirEntry(GetDirEntryData* d, int* status) {
  // The whole node is cleared, name included, so a result that sets no name cannot show the
  // previous entry's. The node must still exist, so this may be called only while the status is
  // not RC_FINISHED.
  memset(d->node, 0, sizeof(S_DirEntNode));
  *status = fioScanDirEntry(d->spec, &d->node, &d->nodeLen, d->scan, d->limits, d->noLimits);
  return CheckAddDirEntry(status, d);
}

// Works in two passes: the first switch reduces the scan's code to a per-entry code or ends the
// read, the second decides whether the entry is reported, listed or dropped. Most returns leave
// the status as it is, so the read continues. Setting accepted offers the entry to a caller that
// steps through the read itself.
int CheckAddDirEntry(int* status, GetDirEntryData* d) {
  d->accepted = 0;
  int rc = *status;
  S_DirEntNode* n = d->node;
  fileSpec_t* spec = d->spec;
  const bool onlyInvalid = n && (n->attrib.type & kHighTypeBits) == ATTRIB_TYPE_NAME_INVALID;
  switch (rc) {
    case RC_OK:
    case RC_ACCESS_DENIED:
    case RC_NOT_FOUND:
    case RC_LINK_LOOP:
    case RC_FILE_TOO_BIG:
    case RC_SKIP_OBJECT:
    case RC_FILE_NAME_TOO_LONG:
    case RC_FIO_CORRUPTED:
    case RC_ACL_READ_FAILED:
    case RC_ACL_READ_FAILED_FS41:
      if (onlyInvalid) rc = RC_FIO_NAME_INVALID;
      break;
    case RC_SKIP_REDUNDANT: rc = onlyInvalid ? RC_FIO_NAME_INVALID : RC_ACCESS_DENIED; break;
    case RC_VALUE_OVERFLOW:
      if (!onlyInvalid) {
        raiseRC(FIO_MSG_OVERFLOW);
        addEvent(d->collector, FIO_MSG_OVERFLOW, spec, n->name);
      } else {
        rc = RC_FIO_NAME_INVALID;
      }
      break;
    default: {
      // Only a true end sorts the lists and becomes RC_OK. Another unexpected code closes the read
      // unsorted and goes back to the caller.
      const bool end = rc == RC_FINISHED || rc == RC_FIO_END_205 || rc == RC_FIO_END_206;
      endRead(d, status, end);
      return end ? RC_OK : rc;
    }
  }
  if (rc == RC_VALUE_OVERFLOW) return rc;  // reported: the entry is not listed

  // The actual path of the entry, for exclusion, binding and the reports.
  snprintf(d->actualPath + d->actualLen, FIO_SCAN_PATH_SIZE - d->actualLen, "%s", n->name);
  SwitchProcess(0);
  const bool dir = isOrdinaryDir(n->attrib);
  statsEntry(d->stats, d->actualPath, dir);

  bool excluded = false;
  // The noLimits setting switches off this exclusion as well as the length checks. An excluded
  // directory is dropped here, unless the spec asks for such directories to be marked; then it
  // stays and loses its binding further down.
  if (!d->noLimits && dirExclusionApplies(d, n->attrib)) {
    uint32_t source = 0;
    excluded = fioCheckDirExclude(d->policy, d->actualPath, n->attrib.fs, spec->systemObjectType,
                                  source) == 0;
    if (excluded && !spec->markExcludedDirs) return rc;
  }

  switch (rc) {
    // The entry is reported but not listed, and the read goes on with the next one.
    case RC_FILE_TOO_BIG:
      nlprintf(FIO_MSG_FILE_TOO_BIG, text(spec->fs), text(spec->hl), n->name, kBigFileText);
      raiseRC(FIO_MSG_FILE_TOO_BIG);
      return rc;
    case RC_FIO_CORRUPTED:
      TRACE(TR_DIROPS, "fioGetDirEntries2(): The object '%s%s%s' is corrupted.\n", text(spec->fs),
            text(spec->hl), n->name);
      n->corrupted = 1;
      *status = RC_FINISHED;
      endRead(d, status, false);
      return rc;
    case RC_OK:
      // The new directory is compared with the last one listed only. With "/Data" at the tail,
      // "/data" differs by bytes but matches without case, so it is reported and skipped. With a
      // shared list dirTail is null and the test does not apply.
      if (dir && fsubIsCaseSensitiveAware() && d->dirTail && d->dirList &&
          strcmp(d->dirTail->name, n->name) != 0 && StriCmp(d->dirTail->name, n->name) == 0) {
        TRACE(TR_DIROPS,
              "fioGetDirEntries2(): Found case sensitive match in '%s' and '%s' in directory "
              "'%s'\n",
              d->dirTail->name, n->name, d->path);
        addEvent(d->collector, FIO_MSG_CASE_DUPLICATE, spec, n->name);
        raiseRC(FIO_MSG_CASE_DUPLICATE);
        return RC_SKIP_OBJECT;
      }
      break;
    case RC_SKIP_OBJECT: return rc;
    case RC_FILE_NAME_TOO_LONG:
      n->attrib.type |= ATTRIB_TYPE_NAME_TOO_LONG;
      raiseRC(FIO_MSG_NAME_TOO_LONG);
      addEvent(d->collector, FIO_MSG_NAME_TOO_LONG, spec, n->name);
      return rc;
    case RC_ACCESS_DENIED:
    case RC_NOT_FOUND: {
      // An unreadable entry is still listed with this mark. For an archive, or without an object
      // list, it goes only to a separate directory list; when collecting otherwise, it goes to the
      // object list and also to a separate directory list.
      n->unreadable = 1;
      const bool ownDirList = d->dirList && d->dirList != d->objList;
      if (d->funcState == FIO_FUNC_STATE_ARCHIVE || !d->objList) {
        if (!ownDirList) return rc;
        if (addToList(d, true) != RC_OK) {
          endRead(d, status, false);
          return RC_NO_MEMORY;
        }
        return RC_OK;
      }
      if (d->listMode == FIO_LIST_COLLECT) {
        if (addToList(d, false) != RC_OK || (ownDirList && addToList(d, true) != RC_OK)) {
          endRead(d, status, false);
          return RC_NO_MEMORY;
        }
        return RC_OK;
      }
      d->accepted = 1;
      endRead(d, status, false);
      return rc;
    }
    case RC_LINK_LOOP:
      // Only the subtype is replaced; the kind and the flag bits stay, and the entry goes on to be
      // listed as a looped link.
      n->attrib.type =
          static_cast<uint16_t>((n->attrib.type & ~ATTRIB_SUBTYPE_MASK) | ATTRIB_SUB_LOOPED_LINK);
      trNlsLogPrintf(trSrcFile, __LINE__, TR_DIROPS, FIO_MSG_LOOPED_LINK, d->actualPath);
      raiseRC(FIO_MSG_LOOPED_LINK);
      break;
    case RC_ACL_READ_FAILED:
      raiseRC(FIO_MSG_ACL_FAILED);
      n->attrib.type |= ATTRIB_TYPE_ACL_FAILED;
      break;
    case RC_ACL_READ_FAILED_FS41:
      raiseRC(FIO_MSG_ACL_FAILED_FS41);
      n->attrib.type |= ATTRIB_TYPE_ACL_FAILED_FS41;
      break;
    case RC_FIO_NAME_INVALID: raiseRC(FIO_MSG_NAME_INVALID); break;
    default: break;
  }
  n->unreadable = 0;

  if (dir) {
    d->accepted = 1;
    if (!d->dirList) return rc;
    // Binding writes into the node's attributes, so it has to come before addToList, which copies
    // the node; a later change would not reach the list.
    pbDirBindWithName(d->policy, d->actualPath, &n->attrib, d->funcState, spec->systemObjectType);
    // Cleared bind bits mark the directory as excluded while it stays in the list. The audit test
    // for files below reads zero bits the same way.
    if (spec->markExcludedDirs && excluded) n->attrib.stateFlags &= ~ATTRIB_STATE_BIND_MASK;
    if (addToList(d, true) != RC_OK) {
      endRead(d, status, false);
      return RC_NO_MEMORY;
    }
    return rc;
  }
  if (isMountPoint(n->attrib)) return rc;
  // With no list to fill, an object goes on to be bound only in the mode that hands over each
  // bound entry.
  if (!d->objList && d->listMode != FIO_LIST_EACH_BOUND) return rc;
  // Without a policy object nothing is bound: the entry keeps its attributes.
  if (d->funcState != kFuncStateNoBind && d->policy) {
    if (spec->isSnapshotRoot) n->attrib.type |= ATTRIB_TYPE_BIT9 | ATTRIB_TYPE_SNAPROOT;
    pbFileBind(d->policy, d->actualPath, &n->attrib, d->funcState, spec->systemObjectType);
    // Bind bits still at zero after binding mean that the object is excluded. It is written to the
    // audit log only at levels above 3.
    if ((n->attrib.stateFlags & ATTRIB_STATE_BIND_MASK) == 0 &&
        d->policy->psqPolicyGetAuditLogging(d->policy) > 3) {
      char* line = nullptr;
      nlLogMessage(line, FIO_MSG_AUDIT_EXCLUDED, text(spec->fs), text(spec->hl), n->name);
      // The message call may leave the pointer null, and then nothing is logged; otherwise the
      // line belongs to this code and is freed after use.
      if (line) {
        LogAuditMsg(line);
        dsFree(line);
      }
    }
  }
  if (d->listMode == FIO_LIST_COLLECT && d->objList) {
    if (addToList(d, false) != RC_OK) {
      endRead(d, status, false);
      return RC_NO_MEMORY;
    }
  } else {
    // The entry was not put in a list, so the caller takes it from the node before the next step
    // clears it.
    d->accepted = 1;
  }
  return rc;
}

// Returns 0 when a statement excludes the path. The first match decides, and source is written
// only then, so callers must set it beforehand.
int fioCheckDirExclude(policyObject_t* policy, char* path, uint32_t fsCode,
                       uint32_t systemObjectType, uint32_t& source) {
  // Only these system object types are subject to directory exclusion; for others no statement is
  // looked at.
  if (systemObjectType != 0 && systemObjectType != 32 && systemObjectType != 64)
    return kNotExcluded;
  static specialchars chars;
  static std::once_flag once;
  // The table is shared by all threads, so it is filled exactly once before its first use.
  std::call_once(once, [] { mxSetSpecialChars(kPlatformCode, &chars); });
  TRACE(TR_INCLEXCL, "fioCheckDirEclude() calls fioFsIsCaseSensitive()\n");
  if (!policy || !path) return kNotExcluded;
  fileSybsystemInfo_t* info = getFileSubsystemInfoHandle();
  const bool cluster = info && (info->clusterNode || info->clusterDisksOnly);
  // On a cluster, fsCode 7 selects the statements of kind 5; with another code, or without a
  // cluster, kind 2 is searched.
  const unsigned char kind = cluster && fsCode == 7 ? kDirExclKindCluster : kDirExclKind;
  // Binding writes the statements' classes under the same lock.
  std::shared_lock<std::shared_mutex> guard;
  // The guard is declared outside the if so that the lock lasts through the whole walk of the
  // list. Without an include-exclude object it stays empty and no lock is held.
  if (inclExclObj* ie = psqGetInclExclObj(policy)) guard = ie->readGuard();
  for (mxDirExcl* e = policy->psqGetDirExcl(policy, kind); e; e = e->next) {
    // A statement without a compiled pattern cannot match and is passed over.
    if (e->compiled.empty() || mxMatch(e->compiled.data(), path, chars, 1) != 1) continue;
    source = e->sourceCode;
    return 0;
  }
  return kNotExcluded;
}

bool fioDoSubdirsExist(fileSpec_t* spec, int withFiles, cliFuncState_t state,
                       fileNameLimits* limits, int noLimits) {
  int flags = withFiles == 1 ? (FIO_SCAN_DIRS | FIO_SCAN_OTHERS) : FIO_SCAN_DIRS;
  clientOptions* o = optGetThreadOptionP();
  if (o && o->opt.ARCHSYMLINKASFILE && state == FIO_FUNC_STATE_ARCHIVE) flags |= FIO_SCAN_FOLLOW;
  // The scan writes each entry's name into its spec, so it works on a copy and the caller's spec
  // keeps its own file name.
  fileSpec_t* probe = fmFileSpecDup(spec);
  if (!probe) return false;
  bool found = false;
  char* buf = static_cast<char*>(dsCalloc(1, FIO_SCAN_PATH_SIZE));
  S_DirEntNode* node = static_cast<S_DirEntNode*>(dsCalloc(1, sizeof(S_DirEntNode)));
  const char* full = fmGetFullPath(probe);
  if (buf && node && full && fmSetFileName(probe, "") == RC_OK && strlen(full) < FIO_PATH_LIMIT) {
    snprintf(buf, FIO_SCAN_PATH_SIZE, "%s", full[0] ? full : "/");
    void* scan = nullptr;
    if (fioScanBegin(probe, 1, buf, static_cast<uint16_t>(strlen(buf)), flags, 0, &scan, 0, nullptr,
                     0) == RC_OK) {
      int len = 0, rc;
      // Entries that cannot be used are passed over until one is read cleanly or the scan stops.
      // If the directory itself is denied, the loop still ends: the next call finds nothing open
      // and returns RC_FINISHED.
      do {
        rc = fioScanDirEntry(probe, &node, &len, scan, limits, noLimits);
        if (rc == RC_LINK_LOOP)
          TRACE(TR_DIROPS, "fioDoSubdirsExist: fioScanDirEntry: RC_LOOPED_SYM_LINK\n");
      } while (rc == RC_LINK_LOOP || rc == RC_SKIP_OBJECT || rc == RC_FILE_NAME_TOO_LONG ||
               rc == RC_ACCESS_DENIED);
      fioScanEnd(scan);
      // Only a cleanly read entry counts as found; an end or another failure gives false.
      found = rc == RC_OK;
    }
  }
  if (node) dsFree(node);
  if (buf) dsFree(buf);
  fmDeleteFileSpec(probe);
  return found;
}

// ---- Creating directories ----

namespace {

constexpr uint32_t kSecureTypes[] = {0x20,   0x40,    0x80,    0x100,   0x800,
                                     0x8000, 0x20000, 0x40000, 0x200000};

void copyErr(char* errPath, const std::string& s) {
  // The buffer is optional, but when given it must hold FIO_PATH_LIMIT bytes; longer text is cut.
  if (errPath) snprintf(errPath, FIO_PATH_LIMIT, "%s", s.c_str());
}

}  // namespace

int fioMkDirPath(fileSpec_t* spec, char* errPath) {
  if (!spec) return RC_INVALID_PARM;
  if (errPath) errPath[0] = '\0';
  // The path is changed to the spelling found by psFileCaseDirectory before the full path is built
  // from the spec, so the checks and the creation below use it.
  if (fsubIsCaseSensitiveAware() && !TEST_CASE_SENSITIVE.set) {
    char fixed[FIO_SCAN_PATH_SIZE] = "";
    if (psFileCaseDirectory(spec->fs, spec->hl, fixed) == RC_OK && fixed[0])
      fmSetPathName(spec, fixed);
  }
  const char* full = fmGetFullPath(spec);
  if (!full) return RC_NO_MEMORY;
  TRACE(TR_DIROPS, "fioMkDirPath(): Making path %s\n", full);
  if (spec->fnIsRoot) return RC_OK;
  if (strlen(full) >= FIO_PATH_LIMIT) {
    copyErr(errPath, full);
    return RC_OPERAND_TOO_LONG;
  }
  bool secure = false;
  for (uint32_t t : kSecureTypes) secure = secure || t == spec->systemObjectType;
  TRACE(TR_DIROPS, "systemObjectType = %lu\n", static_cast<unsigned long>(spec->systemObjectType));
  TRACE(TR_DIROPS, "bIsSecure = %d\n", secure ? 1 : 0);

  const std::string hl = text(spec->hl);
  const char delim = spec->dirDelimiter ? spec->dirDelimiter : '/';
  // Every component is checked before anything is made, so an overlong name leaves no half-built
  // path. For "/a/bb" the pieces are an empty one, "a" and "bb"; the position then goes to 6, past
  // the size of 5, and the loop ends.
  for (size_t pos = 0; pos < hl.size();) {
    size_t next = hl.find(delim, pos);
    if (next == std::string::npos) next = hl.size();
    if (next - pos > FIO_DIRENT_NAME_MAX) {
      copyErr(errPath, hl.substr(pos, next - pos));
      return RC_FILE_NAME_TOO_LONG;
    }
    pos = next + 1;
  }
  // The file space is never made; below it each directory is opened, or
  // made and then opened, relative to the one above it and never through a
  // link: a directory swapped for a link while the path is made cannot send
  // a new directory (or the owner it gets later) anywhere else.
  const std::string fs = text(spec->fs);
  const std::string path = fs + hl;
  // A restore keeps the directories it walks through for what it restores
  // into them next.
  psRefusedLink_t refused;
  psMakeDirsFailure_t failed{};
  unsigned made = 0;
  int rc = hlMakeRestoreDirs(fs.empty() ? nullptr : fs.c_str(), path.c_str(), 0777, &refused,
                             &failed, &made);
  if (rc == 0) {
    if (made == 0) TRACE(TR_DIROPS, "fioMkDirPath: Directory already exists.\n");
    return RC_OK;
  }
  if (rc == RC_SYMLINK) {
    hlReportRefusedLink(&refused, full);
    copyErr(errPath, refused.link);
    return RC_SYMLINK;
  }
  // Saved at once, because the formatting and trace calls that follow may change errno.
  const int err = errno;
  copyErr(errPath, failed.name);
  // Separates a directory that could not be made from an existing one that could not be opened.
  // Refused creation has its own code, so callers can tell it from other denials.
  if (failed.making) {
    rc = TransErrno(err, "fioMakeDirectory:mkdir");
    trNlsPrintf(trSrcFile, __LINE__, FIO_MSG_MKDIR_FAILED, failed.name, rc);
    return rc == RC_ACCESS_DENIED ? RC_FIO_MKDIR_DENIED : rc;
  }
  // The existing ancestor is no directory.
  if (err == ENOTDIR) return RC_FIO_NOT_A_DIR;
  return TransErrno(err, "openat");
}

// Tries the path itself first and climbs to the parent only on failure. If "/a/b/c" fails, "/a/b"
// is built the same way and "/a/b/c" is tried again. The climb stops with -1 when no parent is
// left, as for "/a" or a bare name.
int fioBuildPath(char* path) {
  if (!path || !*path) return -1;
  if (fioMakeDirectory(path, 0) == RC_OK) return RC_OK;
  std::string parent(path);
  const size_t cut = parent.rfind('/');
  if (cut == std::string::npos || cut == 0) return -1;
  parent.erase(cut);
  if (fioBuildPath(parent.data()) != RC_OK) return -1;
  return fioMakeDirectory(path, 0);
}
