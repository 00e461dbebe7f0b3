/*
 * Builds, copies and edits the records that name a file by file space (fs), path (hl) and file
 * name (ll), and joins those parts into full names. A record and its texts normally share one
 * memory pool: a setter stores a new copy and drops the old pointer, and deletion destroys the
 * whole pool. Assembled full names are cached behind valid flags, which the setters of fs, hl and
 * ll clear so that the next getter rebuilds them. Volume-alias mode exchanges the file space for
 * an alias and keeps the real one in the actual fields. During static initialisation the unit also
 * hands the platform's file-system queries their access to specifications.
 */
#include "common/filem/fmname.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "common/filem/dsparse.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/errlog.h"
#include "common/ut/linklist.h"

static const char trSrcFile[] = "fmname.cpp";

namespace {

const char kEmpty[] = "";
const char kBackslash = '\\';

// Pool the specification's texts come from.
char* poolDup(int pool, const char* text) { return mpStrDup(pool, text ? text : kEmpty); }

char* poolDupN(int pool, const char* text, unsigned len) {
  // The extra byte is for the terminator written below, so the source needs none and may be a
  // slice of a longer text. With len 0 the source is not read and may even be null.
  char* p = static_cast<char*>(mpAlloc(pool, len + 1));
  if (!p) return nullptr;
  if (len) memcpy(p, text, len);
  p[len] = '\0';
  return p;
}

char* poolJoin(int pool, const std::string& s) {
  return poolDupN(pool, s.data(), static_cast<unsigned>(s.size()));
}

// Wide text to a pool copy in the local code set: 0, RC_FILE_NAME_TOO_LONG
// when a character has no local form (a name cut there would name another
// file), or 102 when memory is short.
int poolDupWide(int pool, const wchar_t* text, char** out) {
  *out = nullptr;
  // A null wide text counts as an empty one, matching what poolDup does for ordinary text, so
  // callers get a usable pointer in either case.
  if (!text) {
    *out = poolDup(pool, nullptr);
    return *out ? 0 : RC_NO_MEMORY;
  }
  // With a null target wcstombs only measures: it returns the byte count without the terminator,
  // or -1 when some character cannot be converted. Measuring first means that nothing is allocated
  // for a name that will be refused, and that the buffer fits exactly. The result depends on the
  // process's current locale.
  size_t bytes = wcstombs(nullptr, text, 0);
  if (bytes == static_cast<size_t>(-1)) return RC_FILE_NAME_TOO_LONG;
  char* p = static_cast<char*>(mpAlloc(pool, static_cast<unsigned>(bytes + 1)));
  if (!p) return RC_NO_MEMORY;
  wcstombs(p, text, bytes + 1);
  *out = p;
  return 0;
}

// The copy is made before the field changes, so on RC_NO_MEMORY the field still holds its old
// text. The replaced text is not released; it stays in the pool until the pool is destroyed, which
// means that repeated setting makes the pool grow.
int storeText(int pool, char** field, const char* text) {
  char* p = poolDup(pool, text);
  if (!p) return RC_NO_MEMORY;
  *field = p;
  return 0;
}

// The field keeps its text unless the whole wide text converts.
int storeWide(int pool, char** field, const wchar_t* text) {
  char* p;
  int rc = poolDupWide(pool, text, &p);
  if (rc) return rc;
  *field = p;
  return 0;
}

// A text of len bytes (none when text is null).
int storeTextN(int pool, char** field, const char* text, unsigned len) {
  // A null text gives an empty field whatever len says; otherwise exactly len bytes are taken, so
  // len must not run past the source buffer.
  char* p = text ? poolDupN(pool, text, len) : poolDup(pool, nullptr);
  if (!p) return RC_NO_MEMORY;
  *field = p;
  return 0;
}

// Clears the flags but leaves the cached pointers alone. A name handed out earlier therefore stays
// readable until its pool goes, though it no longer follows the changed fields.
void invalidateAll(fileSpec_t* s) {
  s->fullNameValid = 0;
  s->fullPathValid = 0;
  s->ntwFullNameValid = 0;
}

// For changes of ll alone. The full path is built from the prefix and hl without ll, so
// fullPathValid may stay set and the path need not be rebuilt.
void invalidateName(fileSpec_t* s) {
  s->fullNameValid = 0;
  s->ntwFullNameValid = 0;
}

const char* str(const char* p) { return p ? p : kEmpty; }

// Ends the process when no pool can be had, after printing message 1075 with the caller's
// position. Callers can use the returned pool without testing for -1.
int createPoolOrExit(unsigned incKB, const char* file, unsigned line) {
  int pool = rvqpCreate(incKB, file, line);
  if (pool == -1) {
    nlfprintf(stderr, 1075, file, line);
    exit(FM_NO_POOL_EXIT);
  }
  return pool;
}

// Root test: the file-space part is left out when fs is the delimiter alone
// and hl begins with it.
bool rootLeavesOutFs(const fileSpec_t* s) {
  // Without this test fs "/" and hl "/etc" would join to "//etc"; with it the name starts at hl
  // and becomes "/etc". For fs "/home" the comparison fails and the file space is kept.
  return strcmp(str(s->fs), s->dirDelimiterStr) == 0 && str(s->hl)[0] == s->dirDelimiter;
}

// File-space part of a name, given the fields to use (ordinary or actual).
std::string fsPart(const fileSpec_t* s, const char* fs, const char* volume, char driveLetter) {
  // The virtual-mount-point case comes first and so wins over a drive letter. The second character
  // is replaced in a local copy, which leaves the volume field as it was.
  if (s->fsIsVMP) {
    std::string v = str(volume);
    if (v.size() >= 2) v[1] = '/';
    return v;
  }
  // A local file space with a drive letter is named by that letter alone, so letter C gives "C:"
  // and fs is not used. Letter 0 means none and falls through to fs.
  if (s->fsIsLocal && driveLetter != 0) {
    char buf[3] = {driveLetter, ':', '\0'};
    return buf;
  }
  return str(fs);
}

void setDelimStr(char* out, char c) {
  out[0] = c;
  out[1] = '\0';
}

void setVolDelim(char* out, const char* text) {
  // At most two characters; the field holds three bytes.
  size_t n = text ? strnlen(text, 2) : 0;
  memcpy(out, text ? text : kEmpty, n);
  out[n] = '\0';
}

// Rebuilds a list of texts in pool: the list record, its nodes and the text
// copies all live in the pool and go with it (no item destructor, so nothing
// is ever freed piecemeal from pool memory).
LinkedList_t* copyNameList(int pool, LinkedList_t* from, bool* failed) {
  *failed = false;
  // An empty list is copied as null with failed left false. Callers must look at failed, not at
  // the returned pointer, to tell a missing list from a shortage of memory.
  if (!from || from->llIsEmpty(from)) return nullptr;
  LinkedList_t* to = new_LinkedList(nullptr, pool);
  if (!to) {
    *failed = true;
    return nullptr;
  }
  for (llNode_t* n = from->llGetNextItem(from, nullptr); n; n = from->llGetNextItem(from, n)) {
    char* copy = poolDup(pool, static_cast<const char*>(from->llGetData(from, n)));
    if (!copy || !to->llInsertAtBottom(to, copy)) {
      *failed = true;
      return nullptr;
    }
  }
  return to;
}

// Upper-cases a single-byte character when it round-trips through lower case.
void upperInPlace(char* p) {
  if (!p) return;
  while (*p) {
    // Multibyte characters are stepped over unchanged, since upper-casing their single bytes would
    // corrupt them. An invalid sequence makes mblen return -1, which lands in the single-byte
    // branch below, so the loop still advances.
    int len = mblen(p, MB_CUR_MAX);
    if (len > 1) {
      p += len;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(*p);
    int up = toupper(c);
    // The change is made only if the lower case of the new character gives the old one back. A
    // character whose upper-case form belongs to another letter is thus kept, and the text never
    // changes length.
    if (up != c && tolower(up) == c) *p = static_cast<char>(up);
    ++p;
  }
}

// Sets the defaults but not memPool, aggrName, fs, hl, ll or the expire and group-leader words.
// newInPool covers those with its memset and its own assignments. A new field with a default other
// than zero belongs here, because fmInitFileSpec runs this without clearing the record first.
void initFields(fileSpec_t* s) {
  s->fsID = 0;
  s->dirDelimiter = '/';
  setVolDelim(s->volDelimiter, "/");
  setDelimStr(s->dirDelimiterStr, '/');
  s->srvDelimiter = kBackslash;
  setDelimStr(s->srvDelimiterStr, kBackslash);
  s->volume = const_cast<char*>(kEmpty);
  s->serverName = const_cast<char*>(kEmpty);
  s->targetService = const_cast<char*>(kEmpty);
  s->connection = nullptr;
  s->tsaType = FM_TSA_PLAIN;
  s->nameSpace = 0;
  s->fullName = nullptr;
  s->ntwFullName = nullptr;
  s->fullPath = nullptr;
  invalidateAll(s);
  s->restoreEntryWord = 0;
  s->reversedOrder = 0;
  s->carriedWords2[0] = s->carriedWords2[1] = 0;
  s->groupQueryWords[0] = s->groupQueryWords[1] = 0;
  s->isDelta = 0;
  s->deltaFileName = nullptr;
  s->carriedWords4[0] = s->carriedWords4[1] = s->carriedWords4[2] = 0;
  s->tempRawEfsFileName = nullptr;
  s->localWords5[0] = s->localWords5[1] = 0;
  s->nwremoteSrv = 0;
  s->corrEntry = nullptr;
  s->mountEntry = nullptr;
  s->driveLetter = 0;
  s->fsIsUncName = 0;
  s->fsIsLocal = 0;
  s->fnIsRoot = 0;
  s->accessChecked = 0;
  s->accessValue = 0;
  s->longNameInfo = 0;
  s->serverNameSpace = 0;
  s->altPathName = const_cast<char*>(kEmpty);
  s->altFileName = const_cast<char*>(kEmpty);
  s->useAltName = 0;
  s->doRename = 0;
  s->doRenameAlways = 0;
  s->newPathName = const_cast<char*>(kEmpty);
  s->newFileName = const_cast<char*>(kEmpty);
  s->renameToNameSpace = 0;
  s->isSystemObject = 0;
  s->systemObjectSpec = nullptr;
  s->fsIsVMP = 0;
  s->afsDfsFS = 0;
  s->mntPntFlag = 1;
  s->fsBasicType = FM_FS_BASIC_UNKNOWN;
  s->systemObjectType = 0;
  s->systemObjectName = nullptr;
  s->fsCsType = 0;
  s->escapeChar = 0;
  s->commandOriginWords[0] = s->commandOriginWords[1] = 0;
  s->carriedWord7 = 0;
  s->markExcludedDirs = 0;
  s->carriedWord9 = 1;
  s->senderWords[0] = s->senderWords[1] = 0;
  s->macHfsFsName = nullptr;
  s->bIsMacHfsFS = 0;
  s->bIsFSCaseSensitive = 1;
  s->localWord11 = 0;
  s->isSnapshotRoot = 0;
  s->snapHandle = 0;
  s->useVolAlias = 0;
  s->volNameAlias = nullptr;
  s->actualVolName = nullptr;
  s->actualDriveLetter = 0;
  s->actualVolume = nullptr;
  s->actualFullPath = nullptr;
  s->actualFullName = nullptr;
  s->objectType = 2;
  s->objEnumFlag = 1;
  s->carriedWords14[0] = s->carriedWords14[1] = 0;
  s->virtualFSName = const_cast<char*>(kEmpty);
  s->groupObjId = 0;
  s->carriedWords15[0] = s->carriedWords15[1] = 0;
  s->backupDest = 2;
  s->fsServerCorr = const_cast<char*>(kEmpty);
  s->clientEncrKey = const_cast<char*>(kEmpty);
  s->virtualHLName = const_cast<char*>(kEmpty);
  s->nameList = nullptr;
  s->carriedWords17[0] = s->carriedWords17[1] = 0;
}

// A new record in pool with aggrName and the three names; null on failure.
fileSpec_t* newInPool(int pool, const char* aggrName, const char* fs, const char* hl,
                      const char* ll) {
  fileSpec_t* s = static_cast<fileSpec_t*>(mpAlloc(pool, sizeof(fileSpec_t)));
  if (!s) return nullptr;
  // Has to come before initFields, which does not touch every field; what it leaves out starts as
  // zero or null from here.
  memset(s, 0, sizeof(*s));
  s->memPool = pool;
  initFields(s);
  s->aggrName = poolDup(pool, aggrName);
  s->fs = poolDup(pool, fs);
  s->hl = poolDup(pool, hl);
  s->ll = poolDup(pool, ll);
  // Nothing is released on failure, since the pieces belong to the pool. A creator that made the
  // pool itself destroys it; with fmMPNewFileSpec the remains stay in the caller's pool until that
  // goes.
  if (!s->aggrName || !s->fs || !s->hl || !s->ll) return nullptr;
  return s;
}

// Copies a text field into the target pool; null stays null.
bool dupField(int pool, char** to, const char* from) {
  // Unlike poolDup, which turns null into an empty text, this keeps the difference between a field
  // that was never set and one set to empty. macHfsFsName depends on it, where null means there is
  // none.
  if (!from) {
    *to = nullptr;
    return true;
  }
  *to = mpStrDup(pool, from);
  return *to != nullptr;
}

// The fields every copy carries (fmMPCopyFileSpec and fmFileSpecDup alike),
// non-text words only.
void copyWords(fileSpec_t* d, const fileSpec_t* s) {
  d->fsID = s->fsID;
  d->dirDelimiter = s->dirDelimiter;
  memcpy(d->volDelimiter, s->volDelimiter, sizeof(d->volDelimiter));
  memcpy(d->dirDelimiterStr, s->dirDelimiterStr, sizeof(d->dirDelimiterStr));
  d->srvDelimiter = s->srvDelimiter;
  memcpy(d->srvDelimiterStr, s->srvDelimiterStr, sizeof(d->srvDelimiterStr));
  d->connection = s->connection;
  d->tsaType = s->tsaType;
  d->nameSpace = s->nameSpace;
  d->restoreEntryWord = s->restoreEntryWord;
  d->reversedOrder = s->reversedOrder;
  memcpy(d->carriedWords2, s->carriedWords2, sizeof(d->carriedWords2));
  memcpy(d->groupQueryWords, s->groupQueryWords, sizeof(d->groupQueryWords));
  d->isDelta = s->isDelta;
  memcpy(d->carriedWords4, s->carriedWords4, sizeof(d->carriedWords4));
  d->nwremoteSrv = s->nwremoteSrv;
  d->corrEntry = s->corrEntry;
  d->mountEntry = s->mountEntry;
  d->driveLetter = s->driveLetter;
  d->fsIsUncName = s->fsIsUncName;
  d->fsIsLocal = s->fsIsLocal;
  d->fnIsRoot = s->fnIsRoot;
  d->longNameInfo = s->longNameInfo;
  d->serverNameSpace = s->serverNameSpace;
  d->useAltName = s->useAltName;
  d->doRename = s->doRename;
  d->doRenameAlways = s->doRenameAlways;
  d->renameToNameSpace = s->renameToNameSpace;
  d->isSystemObject = s->isSystemObject;
  d->systemObjectSpec = s->systemObjectSpec;
  d->fsIsVMP = s->fsIsVMP;
  d->afsDfsFS = s->afsDfsFS;
  d->mntPntFlag = s->mntPntFlag;
  d->fsBasicType = s->fsBasicType;
  d->systemObjectType = s->systemObjectType;
  d->fsCsType = s->fsCsType;
  d->escapeChar = s->escapeChar;
  memcpy(d->commandOriginWords, s->commandOriginWords, sizeof(d->commandOriginWords));
  d->carriedWord7 = s->carriedWord7;
  d->carriedWord9 = s->carriedWord9;
  memcpy(d->senderWords, s->senderWords, sizeof(d->senderWords));
  d->bIsMacHfsFS = s->bIsMacHfsFS;
  d->bIsFSCaseSensitive = s->bIsFSCaseSensitive;
  d->isSnapshotRoot = s->isSnapshotRoot;
  d->snapHandle = s->snapHandle;
  d->useVolAlias = s->useVolAlias;
  d->objectType = s->objectType;
  d->objEnumFlag = s->objEnumFlag;
  memcpy(d->carriedWords14, s->carriedWords14, sizeof(d->carriedWords14));
  d->groupObjId = s->groupObjId;
  memcpy(d->carriedWords15, s->carriedWords15, sizeof(d->carriedWords15));
  d->backupDest = s->backupDest;
  memcpy(d->carriedWords17, s->carriedWords17, sizeof(d->carriedWords17));
  d->isExpireRebackup = s->isExpireRebackup;
  d->groupType = s->groupType;
  d->isGroupLeader = s->isGroupLeader;
  d->parentGroupObjId = s->parentGroupObjId;
}

// Reverses the '.'-led components of a directory-service name into out.
std::string ndsReversed(const char* text) {
  std::string in(text);
  std::string out;
  size_t end = in.size();
  // Walks backwards and moves each component, its leading '.' included, to the end of the output:
  // ".a.b.c" becomes ".c.b.a". A second pass restores a name that begins with '.', which
  // fmMoveHLtoLL relies on. An escaped '.' does not split a component.
  for (size_t i = in.size(); i-- > 0;) {
    if (in[i] == '.' && fmIsDelimiterCheck(in.c_str(), in.c_str() + i, '.', kBackslash)) {
      out.append(in, i, end - i);
      end = i;
    }
  }
  // Text before the first delimiter (none when the name begins with '.').
  out.append(in, 0, end);
  return out;
}

// Position of the last delimiter of text by the escape rule, or npos.
size_t lastDelimiter(const char* text, char delim, char esc) {
  size_t pos = std::string::npos;
  // Scans forward to the end and keeps the last hit. With '.' and a backslash escape, ".a\.b"
  // yields position 0, because the second dot is escaped.
  for (const char* p = text; *p; ++p)
    if (*p == delim && fmIsDelimiterCheck(text, p, delim, esc)) pos = static_cast<size_t>(p - text);
  return pos;
}

// The full-path prefix by tsaType (ordinary or actual fields).
std::string pathPrefix(const fileSpec_t* s, const char* fs, const char* volume, char drive,
                       bool withServerInfo) {
  switch (s->tsaType) {
    // The server name leads here: server "srv", fs "vol" and a backslash as server delimiter give
    // "srv\vol", to which the caller adds hl. The root rule still applies, so fs may drop out
    // while the server name stays.
    case FM_TSA_SERVER_FS: {
      std::string p = std::string(str(s->serverName)) + s->srvDelimiterStr;
      if (!rootLeavesOutFs(s)) p += str(fs);
      return p;
    }
    // Only fmGetFullPath asks for the server-information text. For fmGetActualFullPath this type
    // leaves the switch and gets the ordinary file-space prefix instead.
    case FM_TSA_SERVER_INFO:
      if (withServerInfo)
        return std::string(str(s->serverName)) + s->srvDelimiterStr + "SERVER SPECIFIC INFO:";
      break;
    case FM_TSA_NDS: return std::string(str(s->serverName)) + s->srvDelimiterStr + "NDS:";
    default: break;
  }
  if (rootLeavesOutFs(s)) return std::string();
  return fsPart(s, fs, volume, drive);
}

std::string assembleName(const fileSpec_t* s, const std::string& prefix, bool omitStarPath) {
  const char* hl = str(s->hl);
  const char* ll = str(s->ll);
  std::string name;
  // The prefix can be the bare delimiter while hl or ll already starts with one, for instance in
  // alias mode, where fmGetFullName passes fs untested. Prefix "/" with an empty hl and ll "/etc"
  // gives "/etc", prefix "/" with hl "/usr" and ll "/bin" gives "/usr/bin", and with both empty
  // the result is "/" itself.
  if (prefix == s->dirDelimiterStr) {
    if (!hl[0])
      name = ll[0] ? std::string(ll) : prefix;
    else
      name = std::string(hl) + ll;
  } else {
    name = prefix;
    // A path of "*" is dropped only when a file name follows: fs "/home", hl "*" and ll "/x" give
    // "/home/x". fmGetFullName asks for this; the alias branch of fmGetActualFullName does not and
    // keeps the star.
    if (!(omitStarPath && strcmp(hl, "*") == 0 && ll[0])) name += hl;
    name += ll;
  }
  // The whole assembled text is reversed, prefix included, so the prefix ends up last: "X" with
  // ".a" and ".b" becomes ".b.aX".
  if (s->nameSpace == FM_NS_NDS) name = ndsReversed(name.c_str());
  return name;
}

std::string assemblePath(const fileSpec_t* s, const std::string& prefix) {
  const char* hl = str(s->hl);
  // Avoids a doubled delimiter in alias mode, where prefix "/" may meet hl "/etc". With an empty
  // hl the line below returns the "/" alone.
  if (prefix == s->dirDelimiterStr && hl[0]) return hl;
  return prefix + hl;
}

}  // namespace

// ---- Creation and release ----

fileSpec_t* fmNewFileSpec(const char* fs, const char* hl, const char* ll) {
  // Each specification made this way owns its pool, so fmDeleteFileSpec on it releases nothing
  // that belongs to another record.
  int pool = createPoolOrExit(4, __FILE__, __LINE__);
  fileSpec_t* s = newInPool(pool, nullptr, fs, hl, ll);
  if (!s) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  fmPrintFileSpec(s);
  return s;
}

fileSpec_t* fmNewFileSpec(const wchar_t* fs, const wchar_t* hl, const wchar_t* ll) {
  int pool = createPoolOrExit(4, __FILE__, __LINE__);
  char *nfs, *nhl, *nll;
  // The chain stops at the first text that does not convert, which leaves the later pointers
  // unset; they are read only when converted is true. One bad part fails the whole specification,
  // and the texts already converted go with the pool.
  bool converted = poolDupWide(pool, fs, &nfs) == 0 && poolDupWide(pool, hl, &nhl) == 0 &&
                   poolDupWide(pool, ll, &nll) == 0;
  fileSpec_t* s = converted ? newInPool(pool, nullptr, nfs, nhl, nll) : nullptr;
  if (!s) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  fmPrintFileSpec(s);
  return s;
}

// The record goes into a pool the caller already has. fmDeleteFileSpec destroys that entire pool,
// so a record sharing it with others should simply be left to the pool's owner.
fileSpec_t* fmMPNewFileSpec(int pool, const char* aggrName, const char* fs, const char* hl,
                            const char* ll) {
  if (pool == -1) return nullptr;
  return newInPool(pool, aggrName, fs, hl, ll);
}

void fmInitFileSpec(fileSpec_t* spec) {
  if (!spec) return;
  initFields(spec);
  spec->aggrName = const_cast<char*>(kEmpty);
}

void fmDeleteFileSpec(fileSpec_t* spec) {
  if (!spec) return;
  // The key text must not outlive the specification in freed memory.
  if (spec->clientEncrKey && spec->clientEncrKey[0])
    memset(spec->clientEncrKey, 0, strlen(spec->clientEncrKey));
  // The record itself lies in this pool, so the call has to be last: neither spec nor any text or
  // name obtained from it may be used afterwards.
  rvqpDestroy(spec->memPool, __FILE__, __LINE__);
}

// The copy shares the original's pool. Deleting either of the two releases both; fmFileSpecDup is
// the choice when the copy must live on its own.
fileSpec_t* fmCopyFileSpec(fileSpec_t* spec) {
  if (!spec) return nullptr;
  return fmMPCopyFileSpec(spec->memPool, spec);
}

fileSpec_t* fmMPCopyFileSpec(int pool, fileSpec_t* s) {
  if (!s || pool == -1) return nullptr;
  fileSpec_t* d = fmMPNewFileSpec(pool, s->aggrName, s->fs, s->hl, s->ll);
  if (!d) return nullptr;
  copyWords(d, s);
  // Carried by this copy but not by fmFileSpecDup, which in turn carries accessChecked and
  // accessValue. That is why these words are not in copyWords.
  d->markExcludedDirs = s->markExcludedDirs;
  bool ok = true;
  // Texts that are null in the source become empty in the copy through str, so later readers of
  // these fields meet no null. Once one copy fails, ok skips the remaining ones.
  ok = ok && dupField(pool, &d->volume, str(s->volume));
  ok = ok && dupField(pool, &d->serverName, str(s->serverName));
  ok = ok && dupField(pool, &d->targetService, str(s->targetService));
  // A cached name is worth copying only while valid; otherwise the copy keeps null and a cleared
  // flag, and its getter assembles the name on first use.
  if (s->fullNameValid) ok = ok && dupField(pool, &d->fullName, s->fullName);
  d->fullNameValid = s->fullNameValid && d->fullName;
  if (s->fullPathValid) ok = ok && dupField(pool, &d->fullPath, s->fullPath);
  d->fullPathValid = s->fullPathValid && d->fullPath;
  if (s->ntwFullNameValid) ok = ok && dupField(pool, &d->ntwFullName, s->ntwFullName);
  d->ntwFullNameValid = s->ntwFullNameValid && d->ntwFullName;
  // The delta file name travels only with isDelta set. fmFileSpecDup copies it regardless of that
  // flag.
  if (s->isDelta) ok = ok && dupField(pool, &d->deltaFileName, s->deltaFileName);
  ok = ok && dupField(pool, &d->tempRawEfsFileName, s->tempRawEfsFileName);
  ok = ok && dupField(pool, &d->altPathName, str(s->altPathName));
  ok = ok && dupField(pool, &d->altFileName, str(s->altFileName));
  ok = ok && dupField(pool, &d->newPathName, str(s->newPathName));
  ok = ok && dupField(pool, &d->newFileName, str(s->newFileName));
  ok = ok && dupField(pool, &d->macHfsFsName, s->macHfsFsName);
  ok = ok && dupField(pool, &d->virtualFSName, str(s->virtualFSName));
  ok = ok && dupField(pool, &d->fsServerCorr, str(s->fsServerCorr));
  ok = ok && dupField(pool, &d->clientEncrKey, str(s->clientEncrKey));
  ok = ok && dupField(pool, &d->virtualHLName, str(s->virtualHLName));
  // The actual fields carry meaning only while the alias is in use. Without it they are cleared,
  // and just the alias text is kept so that the copy can still be switched to it later.
  if (s->useVolAlias) {
    ok = ok && dupField(pool, &d->volNameAlias, s->volNameAlias);
    ok = ok && dupField(pool, &d->actualVolName, s->actualVolName);
    ok = ok && dupField(pool, &d->actualVolume, s->actualVolume);
    d->actualDriveLetter = s->actualDriveLetter;
  } else {
    ok = ok && dupField(pool, &d->volNameAlias, s->volNameAlias);
    d->actualVolName = nullptr;
    d->actualVolume = nullptr;
    d->actualDriveLetter = 0;
  }
  d->actualFullName = nullptr;
  d->actualFullPath = nullptr;
  // The half-filled copy is abandoned in the pool, which belongs to the caller, so it cannot be
  // destroyed here.
  if (!ok) return nullptr;
  bool failed = false;
  d->nameList = copyNameList(pool, s->nameList, &failed);
  if (failed) return nullptr;
  fmPrintFileSpec(d);
  return d;
}

fileSpec_t* fmFileSpecDup(fileSpec_t* s) {
  if (!s) return nullptr;
  int pool = createPoolOrExit(4, __FILE__, __LINE__);
  fileSpec_t* d = newInPool(pool, s->aggrName, s->fs, s->hl, s->ll);
  bool ok = d != nullptr;
  if (ok) {
    copyWords(d, s);
    d->accessChecked = s->accessChecked;
    d->accessValue = s->accessValue;
    // Null texts stay null here, and the cached names are copied even when stale. Their flags come
    // along unchanged, so a stale name is still rebuilt before use.
    ok = ok && dupField(pool, &d->volume, s->volume);
    ok = ok && dupField(pool, &d->serverName, s->serverName);
    ok = ok && dupField(pool, &d->targetService, s->targetService);
    ok = ok && dupField(pool, &d->fullName, s->fullName);
    d->fullNameValid = s->fullNameValid;
    ok = ok && dupField(pool, &d->fullPath, s->fullPath);
    d->fullPathValid = s->fullPathValid;
    ok = ok && dupField(pool, &d->ntwFullName, s->ntwFullName);
    d->ntwFullNameValid = s->ntwFullNameValid;
    ok = ok && dupField(pool, &d->deltaFileName, s->deltaFileName);
    ok = ok && dupField(pool, &d->tempRawEfsFileName, s->tempRawEfsFileName);
    ok = ok && dupField(pool, &d->altPathName, s->altPathName);
    ok = ok && dupField(pool, &d->altFileName, s->altFileName);
    ok = ok && dupField(pool, &d->newPathName, s->newPathName);
    ok = ok && dupField(pool, &d->newFileName, s->newFileName);
    ok = ok && dupField(pool, &d->macHfsFsName, s->macHfsFsName);
    ok = ok && dupField(pool, &d->volNameAlias, s->volNameAlias);
    ok = ok && dupField(pool, &d->actualVolName, s->actualVolName);
    ok = ok && dupField(pool, &d->actualVolume, s->actualVolume);
    d->actualDriveLetter = s->actualDriveLetter;
    ok = ok && dupField(pool, &d->virtualFSName, s->virtualFSName);
    ok = ok && dupField(pool, &d->fsServerCorr, s->fsServerCorr);
    ok = ok && dupField(pool, &d->clientEncrKey, s->clientEncrKey);
    ok = ok && dupField(pool, &d->virtualHLName, s->virtualHLName);
    // These two are not cached behind a flag: the getters assemble them afresh on each call in
    // alias mode, so there is nothing worth copying.
    d->actualFullName = nullptr;
    d->actualFullPath = nullptr;
  }
  if (ok) {
    bool failed = false;
    d->nameList = copyNameList(pool, s->nameList, &failed);
    ok = !failed;
  }
  if (!ok) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  fmPrintFileSpec(d);
  return d;
}

volSpec_t* fmNewVolSpec(const char* fs) {
  int pool = createPoolOrExit(1, __FILE__, __LINE__);
  volSpec_t* v = static_cast<volSpec_t*>(mpAlloc(pool, sizeof(volSpec_t)));
  if (!v) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  // Fields without an assignment below, such as driveLetter, macHfsFsName and reversedOrder, start
  // as zero or null from this.
  memset(v, 0, sizeof(*v));
  v->memPool = pool;
  v->fs = poolDup(pool, fs);
  if (!v->fs) {
    rvqpDestroy(pool, __FILE__, __LINE__);
    return nullptr;
  }
  v->dirDelimiter = '/';
  setVolDelim(v->volDelimiter, "/");
  setDelimStr(v->dirDelimiterStr, '/');
  v->volume = const_cast<char*>(kEmpty);
  v->serverName = const_cast<char*>(kEmpty);
  v->targetService = const_cast<char*>(kEmpty);
  v->tsaType = FM_TSA_PLAIN;
  v->mntPntFlag = 1;
  v->bIsFSCaseSensitive = 1;
  return v;
}

void fmDeleteVolSpec(volSpec_t* vol) {
  if (vol) rvqpDestroy(vol->memPool, __FILE__, __LINE__);
}

// ---- Setters ----

int fmSetFileSpace(fileSpec_t* s, const char* fs) { return fmMPSetFileSpace(s->memPool, s, fs); }
int fmSetFileSpace(fileSpec_t* s, const wchar_t* fs) {
  // The wide setters clear the cached names only after a successful conversion. When it fails, fs
  // and the names built from it both stay as they were.
  int rc = storeWide(s->memPool, &s->fs, fs);
  if (rc == 0) invalidateAll(s);
  return rc;
}
// pool need not be the record's own, but it must live at least as long as the record, because the
// field will point into it. The cached names are always rebuilt in s->memPool.
int fmMPSetFileSpace(int pool, fileSpec_t* s, const char* fs) {
  invalidateAll(s);
  return storeText(pool, &s->fs, fs);
}

int fmSetPathName(fileSpec_t* s, const char* hl) { return fmMPSetPathName(s->memPool, s, hl); }
int fmSetPathName(fileSpec_t* s, const wchar_t* hl) {
  int rc = storeWide(s->memPool, &s->hl, hl);
  if (rc == 0) invalidateAll(s);
  return rc;
}
int fmMPSetPathName(int pool, fileSpec_t* s, const char* hl) {
  invalidateAll(s);
  return storeText(pool, &s->hl, hl);
}
// For a path that is a slice of a longer text: len bytes are copied and terminated, so the source
// needs no terminator of its own.
int fmzSetPathName(fileSpec_t* s, const char* hl, unsigned len) {
  invalidateAll(s);
  return storeTextN(s->memPool, &s->hl, hl, len);
}

int fmSetFileName(fileSpec_t* s, const char* ll) { return fmMPSetFileName(s->memPool, s, ll); }
int fmSetFileName(fileSpec_t* s, const wchar_t* ll) {
  int rc = storeWide(s->memPool, &s->ll, ll);
  if (rc == 0) invalidateName(s);
  return rc;
}
int fmMPSetFileName(int pool, fileSpec_t* s, const char* ll) {
  invalidateName(s);
  return storeText(pool, &s->ll, ll);
}
int fmzSetFileName(fileSpec_t* s, const char* ll, unsigned len) {
  invalidateAll(s);
  return storeTextN(s->memPool, &s->ll, ll, len);
}

int fmSetAggrName(fileSpec_t* s, const char* n) { return storeText(s->memPool, &s->aggrName, n); }
int fmMPSetAggrName(int pool, fileSpec_t* s, const char* n) {
  return storeText(pool, &s->aggrName, n);
}

int fmSetVolume(fileSpec_t* s, const char* v) { return fmMPSetVolume(s->memPool, s, v); }
int fmMPSetVolume(int pool, fileSpec_t* s, const char* v) {
  s->ntwFullNameValid = 0;
  const char* text = str(v);
  unsigned len = static_cast<unsigned>(strlen(text));
  // One trailing '/' is cut, so "vol/" is stored as "vol". Directory-service names keep it, and an
  // empty volume is protected by the length test.
  if (len && text[len - 1] == '/' && s->tsaType != FM_TSA_NDS) --len;
  return storeTextN(pool, &s->volume, text, len);
}

int fmSetNTWServer(fileSpec_t* s, const char* n) {
  s->ntwFullNameValid = 0;
  // One leading '/' is dropped, "/srv" becoming "srv". The variant that takes a pool stores its
  // text unchanged, so its callers must strip it themselves.
  if (n && n[0] == '/') ++n;
  return storeText(s->memPool, &s->serverName, n);
}
int fmMPSetNTWServer(int pool, fileSpec_t* s, const char* n) {
  s->ntwFullNameValid = 0;
  return storeText(pool, &s->serverName, n);
}
int fmSetNTWAgent(fileSpec_t* s, const char* n) {
  s->ntwFullNameValid = 0;
  if (n && n[0] == '/') ++n;
  return storeText(s->memPool, &s->targetService, n);
}
int fmMPSetNTWAgent(int pool, fileSpec_t* s, const char* n) {
  s->ntwFullNameValid = 0;
  return storeText(pool, &s->targetService, n);
}

// The character and its one-character string form must change together: rootLeavesOutFs uses both,
// and the assembly compares prefixes with the string. The cached names are dropped because they
// were joined under the old delimiter.
int fmSetDirDelimiter(fileSpec_t* s, char d) {
  s->dirDelimiter = d;
  setDelimStr(s->dirDelimiterStr, d);
  invalidateAll(s);
  return 0;
}
int fmSetSrvDelimiter(fileSpec_t* s, char d) {
  s->srvDelimiter = d;
  setDelimStr(s->srvDelimiterStr, d);
  invalidateAll(s);
  return 0;
}
int fmSetVolDelimiter(fileSpec_t* s, const char* d) {
  setVolDelim(s->volDelimiter, d);
  invalidateAll(s);
  return 0;
}

// The pointer is stored but not owned; fmDeleteFileSpec destroys only the pool, so whoever opened
// the connection remains responsible for it.
int fmSetConnection(fileSpec_t* s, void* c) {
  s->connection = c;
  return 0;
}
int fmSetTsaType(fileSpec_t* s, uint16_t t) {
  s->tsaType = t;
  return 0;
}
int fmSetNameSpace(fileSpec_t* s, uint32_t n) {
  s->nameSpace = n;
  return 0;
}
int fmSetLocalNameSpace(fileSpec_t* s, uint32_t n) {
  s->nameSpace = n;
  return 0;
}
int fmSetServerNameSpace(fileSpec_t* s, uint32_t n) {
  s->serverNameSpace = n;
  return 0;
}
int fmSetRenameToNameSpace(fileSpec_t* s, uint32_t n) {
  s->renameToNameSpace = n;
  return 0;
}
int fmSetfsID(fileSpec_t* s, uint32_t id) {
  s->fsID = id;
  return 0;
}
int fmSetLongNameInfo(fileSpec_t* s, uint32_t i) {
  s->longNameInfo = i;
  return 0;
}
int fmSetnwremoteSrv(fileSpec_t* s, int f) {
  s->nwremoteSrv = f;
  return 0;
}
int fmSetFsIsUncName(fileSpec_t* s, int f) {
  s->fsIsUncName = f;
  return 0;
}
int fmSetFsIsLocal(fileSpec_t* s, int f) {
  s->fsIsLocal = f;
  return 0;
}
int fmSetFnIsRoot(fileSpec_t* s, int f) {
  s->fnIsRoot = f;
  return 0;
}
int fmSetUseAltName(fileSpec_t* s, int f) {
  s->useAltName = f;
  return 0;
}
int fmSetDoRename(fileSpec_t* s, int f) {
  s->doRename = f;
  return 0;
}
int fmSetDoRenameAlways(fileSpec_t* s, int f) {
  s->doRenameAlways = f;
  return 0;
}
int fmSetFsIsVMP(fileSpec_t* s, int f) {
  s->fsIsVMP = f;
  return 0;
}
int fmSetMntPntFlag(fileSpec_t* s, int f) {
  s->mntPntFlag = f;
  return 0;
}
int fmSetAfsDfsFS(fileSpec_t* s, uint32_t k) {
  s->afsDfsFS = k;
  return 0;
}
int fmSetBIsMacHfsFS(fileSpec_t* s, int f) {
  s->bIsMacHfsFS = f;
  return 0;
}
int fmSetCorrEntry(fileSpec_t* s, _CorrCInfo* e) {
  s->corrEntry = e;
  return 0;
}
int fmSetMountEntry(fileSpec_t* s, void* e) {
  s->mountEntry = e;
  return 0;
}

void fmSetFsBasicType(fileSpec_t* s, uint32_t t) {
  if (s) s->fsBasicType = t;
}
void fmSetFsCsType(fileSpec_t* s, uint8_t t) {
  if (s) s->fsCsType = t;
}
void fmSetSystemObjectType(fileSpec_t* s, uint32_t t) {
  if (s) s->systemObjectType = t;
}

int fmSetDriveLetter(fileSpec_t* s, char l) {
  // Stored in upper case, so 'c' and 'C' give the same "C:" prefix. 0 removes the letter. The cast
  // to unsigned char is needed because toupper is undefined for negative char values.
  s->driveLetter = l ? static_cast<char>(toupper(static_cast<unsigned char>(l))) : 0;
  return 0;
}
int fmSetActualDriveLetter(fileSpec_t* s, char l) {
  if (!s) return RC_INVALID_PARM;
  s->actualDriveLetter = l ? static_cast<char>(toupper(static_cast<unsigned char>(l))) : 0;
  return 0;
}
int fmSetSnapHandle(fileSpec_t* s, uint32_t h) {
  if (!s) return RC_NO_MEMORY;
  s->snapHandle = h;
  return 0;
}
int fmSetVolNameAlias(fileSpec_t* s, const char* a) {
  if (!s) return RC_NO_MEMORY;
  return storeText(s->memPool, &s->volNameAlias, a);
}
int fmSetActualVolName(fileSpec_t* s, const char* n) {
  if (!s) return RC_NO_MEMORY;
  return storeText(s->memPool, &s->actualVolName, n);
}
int fmSetActualVolume(fileSpec_t* s, const char* v) {
  if (!s) return RC_INVALID_PARM;
  const char* text = str(v);
  unsigned len = static_cast<unsigned>(strlen(text));
  if (len && text[len - 1] == '/') --len;
  return storeTextN(s->memPool, &s->actualVolume, text, len);
}
int fmSetAltPathName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->altPathName, n);
}
int fmSetAltFileName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->altFileName, n);
}
int fmSetNewPathName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->newPathName, n);
}
int fmSetNewFileName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->newFileName, n);
}
int fmSetFsServerCorr(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->fsServerCorr, n);
}
int fmSetVirtualFSName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->virtualFSName, n);
}
int fmSetVirtualFSName(fileSpec_t* s, const wchar_t* n) {
  return storeWide(s->memPool, &s->virtualFSName, n);
}
int fmSetVirtualHLName(fileSpec_t* s, const char* n) {
  return storeText(s->memPool, &s->virtualHLName, n);
}
int fmSetVirtualHLName(fileSpec_t* s, const wchar_t* n) {
  return storeWide(s->memPool, &s->virtualHLName, n);
}
int fmSetMacHfsFsName(fileSpec_t* s, const char* n) {
  // Null and empty both mean no such name and are stored as null, which the trace and the copy
  // functions recognise.
  if (!n || !n[0]) {
    s->macHfsFsName = nullptr;
    return 0;
  }
  return storeText(s->memPool, &s->macHfsFsName, n);
}
int fmSetClientEncrKey(fileSpec_t* s, const char* k) {
  // The old key's bytes stay in the pool until it goes: wipe them now.
  if (s->clientEncrKey && s->clientEncrKey[0])
    memset(s->clientEncrKey, 0, strlen(s->clientEncrKey));
  // By now the old text has been zeroed. If this copy fails the field therefore reads as empty and
  // the old key is gone, unlike with the other text setters, which keep their previous value.
  return storeText(s->memPool, &s->clientEncrKey, k);
}
int fmSetDeltaFileName(fileSpec_t* s, const char* n) {
  if (!s || !n) return RC_INVALID_PARM;
  return storeText(s->memPool, &s->deltaFileName, n);
}
int fmSetTempRawEfsFileName(fileSpec_t* s, const char* n) {
  if (!s || !n) return RC_INVALID_PARM;
  return storeText(s->memPool, &s->tempRawEfsFileName, n);
}
int fmSetSystemObjectName(fileSpec_t* s, const char* n) {
  if (!s || !n) return RC_INVALID_PARM;
  return storeText(s->memPool, &s->systemObjectName, n);
}

int fmSetSystemObjectSpec(fileSpec_t*, void*) { return 0; }
int fmSetFSStatusFlagBits(fileSpec_t* s) { return s ? 0 : -1; }
int fmIsFileSizeChecked(fileSpec_t* s) { return s ? 0 : 1; }
char* fmGetRealVolume(fileSpec_t* s) { return psGetRealVolume(s); }

int fmSetFSCaseSensitivity(fileSpec_t* s, int flag) {
  s->bIsFSCaseSensitive = flag;
  return 0;
}
// Every file-system type of this platform compares case-sensitively, so the
// query's answer is always 1.
int fmSetFSCaseSensitivityFromFS(fileSpec_t* s) {
  s->bIsFSCaseSensitive = 1;
  return 0;
}
int fmSetFSCaseSensitivity(fileSpec_t* s, _CorrCInfo* entry) {
  // The table entry's flag is not reachable from here; the file-system
  // query gives the same answer on this platform.
  (void)entry;
  return fmSetFSCaseSensitivityFromFS(s);
}

int fmSetVolFileSpace(volSpec_t* v, const char* t) { return storeText(v->memPool, &v->fs, t); }
int fmSetVolumeName(volSpec_t* v, const char* t) { return storeText(v->memPool, &v->volume, t); }
int fmSetVolNTWServer(volSpec_t* v, const char* t) {
  if (t && t[0] == '/') ++t;
  return storeText(v->memPool, &v->serverName, t);
}
int fmSetVolNTWAgent(volSpec_t* v, const char* t) {
  if (t && t[0] == '/') ++t;
  return storeText(v->memPool, &v->targetService, t);
}
int fmSetVolConnection(volSpec_t* v, void* c) {
  v->connection = c;
  return 0;
}
int fmSetVolTsaType(volSpec_t* v, uint16_t t) {
  v->tsaType = t;
  return 0;
}
int fmSetVolNameSpace(volSpec_t* v, uint32_t n) {
  v->nameSpace = n;
  return 0;
}
int fmSetVolDirDelimiter(volSpec_t* v, char d) {
  v->dirDelimiter = d;
  setDelimStr(v->dirDelimiterStr, d);
  return 0;
}
int fmSetVolVolDelimiter(volSpec_t* v, const char* d) {
  setVolDelim(v->volDelimiter, d);
  return 0;
}
int fmSetVolDriveLetter(volSpec_t* v, char l) {
  v->driveLetter = l ? static_cast<char>(toupper(static_cast<unsigned char>(l))) : 0;
  return 0;
}
int fmSetVolFsIsUncName(volSpec_t* v, int f) {
  v->fsIsUncName = f;
  return 0;
}
int fmSetVolFsIsLocal(volSpec_t* v, int f) {
  v->fsIsLocal = f;
  return 0;
}
int fmSetVolFsIsVMP(volSpec_t* v, int f) {
  v->fsIsVMP = f;
  return 0;
}
int fmSetVolMntPntFlag(volSpec_t* v, int f) {
  v->mntPntFlag = f;
  return 0;
}
int fmSetVolAfsDfsFS(volSpec_t* v, uint32_t k) {
  v->afsDfsFS = k;
  return 0;
}
int fmSetVolMacHfsFsName(volSpec_t* v, const char* n) {
  if (!n || !n[0]) {
    v->macHfsFsName = nullptr;
    return 0;
  }
  return storeText(v->memPool, &v->macHfsFsName, n);
}
int fmSetVolBIsMacHfsFS(volSpec_t* v, int f) {
  v->bIsMacHfsFS = f;
  return 0;
}
int fmSetVolBIsFSCaseSensitive(volSpec_t* v, int f) {
  v->bIsFSCaseSensitive = f;
  return 0;
}
// Volume counterpart of fmSetDelimiters with the same three styles. A volume record holds no path
// or file name, so there is nothing to convert and no cached name to drop.
int fmSetVolDelimiters(volSpec_t* v, int style) {
  if (v->tsaType == FM_TSA_PLAIN) return 0;
  if (style == 1) {
    fmSetVolDirDelimiter(v, ':');
    setVolDelim(v->volDelimiter, "::");
    v->reversedOrder = 0;
  } else if (style == 8) {
    fmSetVolDirDelimiter(v, '.');
    setVolDelim(v->volDelimiter, ".");
    v->reversedOrder = 1;
  } else {
    fmSetVolDirDelimiter(v, '/');
    setVolDelim(v->volDelimiter, ":");
    v->reversedOrder = 0;
  }
  return 0;
}

// ---- Getters ----

uint32_t fmGetSnapHandle(fileSpec_t* s) { return s ? s->snapHandle : 0; }
char* fmGetVolNameAlias(fileSpec_t* s) { return s ? s->volNameAlias : nullptr; }
int fmGetbIsCaseSensitive(fileSpec_t* s) { return s->bIsFSCaseSensitive; }

int fmIsCaseSensitive(fileSpec_t* s) {
  // On a server file system the name space decides: 2 is case-sensitive, and the others from 0 to
  // 10 are not. Higher values, and all other service types, use the flag stored in the record.
  if (s->tsaType == FM_TSA_SERVER_FS) {
    if (s->nameSpace == 2) return 1;
    if (s->nameSpace <= 10 && s->nameSpace != 2) return 0;
  }
  return s->bIsFSCaseSensitive;
}

char* fmGetActualFileSpace(fileSpec_t* s) {
  if (!s) return nullptr;
  // The order matters: in alias mode fs holds the alias, so the real name has to come from
  // actualVolName before the other cases are considered. The returned pointer belongs to the
  // record.
  if (s->useVolAlias == 1) return s->actualVolName;
  if (s->tsaType == FM_TSA_NDS) return s->volume;
  return s->fs;
}

// ---- Name assembly ----

char* fmGetFullName(fileSpec_t* s) {
  // The returned text belongs to the record's pool and must not be freed by the caller. It stays
  // readable after a later change, but only a new call gives the updated name.
  if (s->fullNameValid && s->fullName) return s->fullName;
  std::string prefix;
  if (s->useVolAlias == 1)
    prefix = str(s->fs);
  else if (!rootLeavesOutFs(s))
    prefix = fsPart(s, s->fs, s->volume, s->driveLetter);
  char* p = poolJoin(s->memPool, assembleName(s, prefix, true));
  if (!p) return nullptr;
  s->fullName = p;
  s->fullNameValid = 1;
  // Set only when the name is rebuilt. A path and a file name of at most one character each count
  // as root: hl "/" with an empty ll does, hl "" with ll "/etc" does not.
  s->fnIsRoot = strlen(str(s->hl)) <= 1 && strlen(str(s->ll)) <= 1;
  return p;
}

char* fmGetFullPath(fileSpec_t* s) {
  if (s->fullPathValid && s->fullPath) return s->fullPath;
  std::string prefix = s->useVolAlias == 1 ? std::string(str(s->fs))
                                           : pathPrefix(s, s->fs, s->volume, s->driveLetter, true);
  char* p = poolJoin(s->memPool, assemblePath(s, prefix));
  if (!p) return nullptr;
  s->fullPath = p;
  s->fullPathValid = 1;
  // Judged by hl alone, since the path has no file name in it.
  s->fnIsRoot = strlen(str(s->hl)) <= 1;
  return p;
}

char* fmGetNTWFullName(fileSpec_t* s) {
  if (s->ntwFullNameValid && s->ntwFullName) return s->ntwFullName;
  std::string server;
  // The server name is put in front only when fs does not start with '/'. With server "srv", fs
  // "vol:", hl "/a" and ll "/b" the result is "srv\vol:/a/b". For fs "/home" there is no server
  // part, and the slash is dropped below, giving "home/a/b".
  if (str(s->fs)[0] != '/') server = std::string(str(s->serverName)) + "\\";
  std::string rest;
  if (!rootLeavesOutFs(s)) {
    if (s->useVolAlias)
      rest = str(s->actualVolName);
    else
      rest = str(s->fs)[0] == '/' ? str(s->fs) + 1 : str(s->fs);
  }
  rest += str(s->hl);
  rest += str(s->ll);
  if (s->nameSpace == FM_NS_NDS) rest = ndsReversed(rest.c_str());
  char* p = poolJoin(s->memPool, server + rest);
  if (!p) return nullptr;
  s->ntwFullName = p;
  s->ntwFullNameValid = 1;
  return p;
}

char* fmGetFullBracedName(fileSpec_t* s) {
  // The braces mark where the file space ends, which the plain full name does not show:
  // "{/home}/a/b". The root rule is not applied, so fs "/" with hl "/etc" gives "{/}/etc". The
  // name is not cached, and each call takes new pool memory.
  std::string n = "{" + fsPart(s, s->fs, s->volume, s->driveLetter) + "}" + str(s->hl) + str(s->ll);
  return poolJoin(s->memPool, n);
}

char* fmGetActualFullName(fileSpec_t* s) {
  if (!s->useVolAlias) return fmGetFullName(s);
  // A shallow local copy lets the shared helpers work on the real names without touching the
  // record. It borrows all its pointers, so it must not be deleted or changed through the setters;
  // the result is allocated from the original's pool.
  fileSpec_t view = *s;  // the actual fields in place of the alias ones
  view.fs = s->actualVolName;
  view.volume = s->actualVolume;
  view.driveLetter = s->actualDriveLetter;
  std::string prefix;
  if (!rootLeavesOutFs(&view)) prefix = fsPart(&view, view.fs, view.volume, view.driveLetter);
  char* p = poolJoin(s->memPool, assembleName(&view, prefix, false));
  // On failure the field keeps the name of the previous call while the caller gets null.
  if (p) s->actualFullName = p;
  return p;
}

char* fmGetActualFullPath(fileSpec_t* s) {
  if (!s->useVolAlias) return fmGetFullPath(s);
  fileSpec_t view = *s;
  view.fs = s->actualVolName;
  view.volume = s->actualVolume;
  view.driveLetter = s->actualDriveLetter;
  std::string prefix = pathPrefix(&view, view.fs, view.volume, view.driveLetter, false);
  char* p = poolJoin(s->memPool, assemblePath(&view, prefix));
  if (p) s->actualFullPath = p;
  return p;
}

char* psGetFullName(fileSpec_t* spec) {
  if (spec == nullptr) return nullptr;
  return spec->useVolAlias ? fmGetActualFullName(spec) : fmGetFullName(spec);
}

// ---- Editing ----

int fmMPConCat(int pool, fileSpec_t* s, const char* text, int part) {
  char** field = nullptr;
  switch (part) {
    case FM_PART_FS:
      field = &s->fs;
      invalidateAll(s);
      break;
    case FM_PART_HL:
      field = &s->hl;
      invalidateAll(s);
      break;
    case FM_PART_LL:
      field = &s->ll;
      invalidateName(s);
      break;
    default: return 0;
  }
  // The joined text is complete before the field is replaced, so text may point into the field
  // being extended. An unknown part has already returned 0 above without changing anything.
  char* p = poolJoin(pool, std::string(str(*field)) + str(text));
  if (!p) return RC_NO_MEMORY;
  *field = p;
  return 0;
}

int fmConCat(fileSpec_t* s, const char* text, int part) {
  char** field = nullptr;
  switch (part) {
    case FM_PART_FS:
    case FM_PART_HL:
    case FM_PART_LL: return fmMPConCat(s->memPool, s, text, part);
    case FM_PART_ALTPATH: field = &s->altPathName; break;
    case FM_PART_ALTFILE: field = &s->altFileName; break;
    case FM_PART_SERVERFS: {
      invalidateAll(s);
      // Here text is not used: the new file space is composed from the record itself. Server "srv"
      // and fs "vol" become "/srv\vol" with the default delimiters. A repeated call would put the
      // server name in front once more.
      char* p = poolJoin(s->memPool, std::string(s->dirDelimiterStr) + str(s->serverName) +
                                         s->srvDelimiterStr + str(s->fs));
      if (!p) return RC_NO_MEMORY;
      s->fs = p;
      return 0;
    }
    default: return 0;
  }
  char* p = poolJoin(s->memPool, std::string(str(*field)) + str(text));
  if (!p) return RC_NO_MEMORY;
  *field = p;
  return 0;
}

int fmSetDelimiters(fileSpec_t* s, int style) {
  // The delimiters of a plain specification are fixed, so the request is accepted and ignored.
  // tsaType therefore has to be set before this call.
  if (s->tsaType == FM_TSA_PLAIN) return 0;
  if (style == 1) {
    fmSetDirDelimiter(s, ':');
    setVolDelim(s->volDelimiter, "::");
    s->reversedOrder = 0;
  } else if (style == 8) {
    fmSetDirDelimiter(s, '.');
    setVolDelim(s->volDelimiter, ".");
    s->reversedOrder = 1;
    s->escapeChar = kBackslash;
  } else {
    fmSetDirDelimiter(s, '/');
    setVolDelim(s->volDelimiter, ":");
    s->reversedOrder = 0;
    if (s->nameSpace == FM_NS_COLON) {
      std::string ll = str(s->ll);
      // Drops the ':' before a separator so that the conversion below does not double it: ":/f"
      // ends as "/f" rather than "//f". A path such as ":a:b" becomes "/a/b".
      if (ll.size() >= 2 && ll[0] == ':' && (ll[1] == kBackslash || ll[1] == '/')) ll.erase(0, 1);
      std::string hl = str(s->hl);
      for (char& c : hl)
        if (c == kBackslash || c == ':') c = '/';
      for (char& c : ll)
        if (c == kBackslash || c == ':') c = '/';
      char* nhl = poolJoin(s->memPool, hl);
      char* nll = poolJoin(s->memPool, ll);
      // Both texts are made before either field is changed, so a shortage of memory cannot leave a
      // converted path beside an unconverted file name.
      if (!nhl || !nll) return RC_NO_MEMORY;
      s->hl = nhl;
      s->ll = nll;
    }
  }
  invalidateAll(s);
  return 0;
}

int fmMoveHLtoLL(fileSpec_t* s) {
  std::string hl = str(s->hl);
  const bool nds = s->nameSpace == FM_NS_NDS;
  // A directory-service name is cut in its reversed form. hl ".a.b.c" becomes ".c.b.a", the cut
  // leaves ll ".a" and the rest ".c.b", which is turned back into hl ".b.c". This needs '.' as the
  // directory delimiter, as style 8 of fmSetDelimiters sets it.
  if (nds) hl = ndsReversed(hl.c_str());
  size_t cut = lastDelimiter(hl.c_str(), s->dirDelimiter, s->escapeChar);
  // Without a delimiter there is nothing to split off and the record is left as it is. Otherwise
  // the old ll is replaced, not extended: hl "/a/b" gives hl "/a" and ll "/b", and hl "/b" leaves
  // an empty path.
  if (cut == std::string::npos) return 0;
  std::string ll = hl.substr(cut);
  std::string rest = hl.substr(0, cut);
  if (nds) rest = ndsReversed(rest.c_str());
  char* nll = poolJoin(s->memPool, ll);
  char* nhl = poolJoin(s->memPool, rest);
  if (!nll || !nhl) return RC_NO_MEMORY;
  s->ll = nll;
  s->hl = nhl;
  invalidateAll(s);
  return 0;
}

int fmSwapAltName(fileSpec_t* s) {
  // Pointers are exchanged, not texts, so a second call restores the first state and no memory is
  // needed. A null alternative name becomes the empty text, because hl and ll are expected to be
  // non-null.
  std::swap(s->hl, s->altPathName);
  std::swap(s->ll, s->altFileName);
  if (!s->hl) s->hl = const_cast<char*>(kEmpty);
  if (!s->ll) s->ll = const_cast<char*>(kEmpty);
  invalidateAll(s);
  return 0;
}

int fmUpperCaseFullName(fileSpec_t* s) {
  // The shared empty text is never written: only non-empty texts are pool copies.
  if (s->hl && s->hl[0]) upperInPlace(s->hl);
  if (s->ll && s->ll[0]) upperInPlace(s->ll);
  invalidateAll(s);
  return 0;
}

int fmParseUncName(fileSpec_t* s, int followLinks) {
  if (!s || s->isSystemObject || s->useVolAlias || str(s->volume)[0] || !str(s->fs)[0]) return 0;
  // The local parser of this platform reports only the file space, never a
  // volume name: the specification keeps what it has.
  (void)followLinks;
  return 0;
}

int fmUseVolNameAlias(fileSpec_t* s) {
  if (!s) return RC_INVALID_PARM;
  int rc = 0;
  // Each call toggles the mode, so calling it twice ends where it began as far as useVolAlias is
  // concerned. The real name and volume are moved by pointer, which works because replacing a pool
  // text does not free it.
  if (!s->useVolAlias) {
    fmParseUncName(s, 0);
    char* savedFs = s->fs;
    char* savedVol = s->volume;
    s->actualVolName = savedFs;
    s->actualVolume = savedVol;
    s->actualDriveLetter = s->driveLetter;
    rc = storeText(s->memPool, &s->fs, s->volNameAlias);
    s->volume = const_cast<char*>(kEmpty);
    // With the letter left in place, fsPart would name a local file space by its drive and hide
    // the alias.
    s->driveLetter = 0;
    s->useVolAlias = 1;
  } else {
    rc = storeText(s->memPool, &s->fs, s->actualVolName);
    s->volume = const_cast<char*>(kEmpty);
    s->driveLetter = s->actualDriveLetter;
    s->actualVolName = nullptr;
    s->actualVolume = nullptr;
    s->actualDriveLetter = 0;
    s->useVolAlias = 0;
    fmParseUncName(s, 0);
  }
  invalidateAll(s);
  return rc;
}

int fmSetSpecUseVolAlias(fileSpec_t* s, int on) {
  if (!s) return RC_INVALID_PARM;
  int rc = fmUseVolNameAlias(s);
  s->useVolAlias = on ? 1 : 0;
  return rc;
}

// ---- Helpers on plain texts ----

int fmIsDelimiterCheck(const char* start, const char* p, char delim, char esc) {
  // The escape rule shared by all the delimiter searches here. In "a\.b" the dot is escaped and
  // does not count; in "a\\.b" the escape is itself escaped, so the dot counts. An esc of 0
  // switches escaping off. start must be the true beginning of the text, because the check looks
  // back from p.
  if (*p != delim) return 0;
  if (p == start) return 1;
  if (p[-1] != esc || esc == 0) return 1;
  const char* e = p - 1;
  if (e == start) return 1;
  if (e[-1] == esc) return 1;
  return 0;
}

int fmCountDelimiters(const char* text, char delim, char esc) {
  if (!text) return 0;
  int n = 0;
  for (const char* p = text; *p; ++p)
    if (fmIsDelimiterCheck(text, p, delim, esc)) ++n;
  return n;
}

char* fmDirectoryAtCount(char* text, int n, char delim, char esc) {
  if (!text) return nullptr;
  // Count 0 returns the first occurrence without regard to escapes. From 1 upwards only real
  // delimiters are counted, so in "/a/b" count 2 points at "/b". Too large a count gives null.
  if (n == 0) return strchr(text, delim);
  int seen = 0;
  for (char* p = text; *p; ++p)
    if (fmIsDelimiterCheck(text, p, delim, esc) && ++seen == n) return p;
  return nullptr;
}

int fmConvertCharacter(char* text, unsigned length, char from, char to) {
  if (!text) return 0;
  int changed = 0;
  // Stops at length or at the terminator, whichever comes first, so length may exceed the text.
  // Escaped characters are converted as well.
  for (unsigned i = 0; i < length && text[i]; ++i)
    if (text[i] == from) {
      text[i] = to;
      ++changed;
    }
  return changed;
}

// Works in place, so text must be writable. The terminator is not moved, and when memory is short
// the text is left unchanged.
int fmNDSReverse(char* text) {
  if (!text) return 0;
  size_t len = strlen(text);
  char* copy = static_cast<char*>(rvqMalloc(len + 1, __FILE__, __LINE__));
  if (!copy) return RC_NO_MEMORY;
  memcpy(copy, text, len + 1);
  std::string r = ndsReversed(copy);
  memcpy(text, r.data(), len);  // same characters, another order: same length
  rvqFree(copy, __FILE__, __LINE__);
  return 0;
}

char* fmStripNTWServerName(char* name) { return name; }
int fmSplitServerFS(fileSpec_t*, char*) { return 0; }

void fmPrintFileSpec(fileSpec_t* s) {
  // Leaves early when this trace class is off, so the creation and copy functions can call it
  // unconditionally. clientEncrKey is not among the fields written, and additions should keep it
  // out of the trace.
  if (!TR_FS || !s) return;
  auto tf = [](int f) { return f ? "True" : "False"; };
  TRACE(TR_FS,
        "FileSpec\n\n"
        "fsID          : %d\nfs            : %s\nhl            : %s\nll            : %s\n"
        "volume        : %s\nserverName    : %s\ntargetService : %s\nconnection    : %d\n"
        "tsaType       : %d\nfsBasicType   : %d\nbIsMacHfsFS   : %s\n",
        static_cast<int>(s->fsID), str(s->fs), str(s->hl), str(s->ll), str(s->volume),
        str(s->serverName), str(s->targetService),
        static_cast<int>(reinterpret_cast<uintptr_t>(s->connection)), s->tsaType,
        static_cast<int>(s->fsBasicType), tf(s->bIsMacHfsFS));
  if (s->macHfsFsName) TRACE(TR_FS, "macHfsFsName  : %s\n", s->macHfsFsName);
  TRACE(TR_FS, "bIsFSCaseSensitive : %s\n", tf(s->bIsFSCaseSensitive));
}

// ---- What the file-system queries of the platform ask of specifications ----
// Installed while this unit is linked, which every program that makes a
// specification is.
namespace {

constexpr int kMsgSnapshotRootInvalid = 5250;

// The snapshot root as a backup operand; a root that does not parse is
// reported here, where the catalogue and the error log are at hand.
int parseSnapshotRoot(const char* name, std::string* fs) {
  // The name is const while the operand parser takes a modifiable buffer, hence the local copy.
  std::string operand(name);
  int rc = RC_OK;
  fileSpec_t* parsed = parseBackOperand(operand.data(), &rc, 0);
  if (!parsed) {
    std::string reason =
        std::string("Invalid Snapshotroot value, failed to parse '") + name + "'\n";
    char* text = nullptr;
    nlMessage(text, kMsgSnapshotRootInvalid, "fioStatFs", reason.c_str(), rc);
    if (text) {
      TRACE(TR_FS, "%s", text);
      LogMsg(text);
      dsFree(text);
    }
    return rc;
  }
  // The text lives in the parsed specification's pool, so it has to be copied out before the
  // deletion on the next line.
  fs->assign(str(parsed->fs));
  fmDeleteFileSpec(parsed);
  return RC_OK;
}

// A directory delimiter of 0 is answered as '/', so the queries always get a usable character. The
// table has static storage duration, which keeps its address valid for as long as the program
// runs.
const psFsSpecHooks kSpecHooks = {
    .fileSpaceName = [](fileSpec_t* s) -> const char* { return s->fs; },
    .dirDelimiter = [](fileSpec_t* s) { return s->dirDelimiter ? s->dirDelimiter : '/'; },
    .setFileSpace = [](fileSpec_t* s, const char* fs) { return fmSetFileSpace(s, fs); },
    .volDelimiter = [](volSpec_t* v) { return v->dirDelimiter ? v->dirDelimiter : '/'; },
    .setVolFileSpace = [](volSpec_t* v, const char* fs) { return fmSetVolFileSpace(v, fs); },
    .volumeName = [](fileSpec_t* s) -> const char* { return s->volume; },
    .memPool = [](fileSpec_t* s) { return s->memPool; },
    .isSnapshotRootAlias =
        [](fileSpec_t* s) { return s->useVolAlias && s->isSnapshotRoot ? 1 : 0; },
    .parseSnapshotRoot = parseSnapshotRoot,
};
// The comma expression exists for its side effect: initialising this constant installs the hooks,
// before main in an ordinary program. It must stay below kSpecHooks. Other static initialisers
// that run earlier cannot count on the hooks being there.
const bool kSpecHooksInstalled = (psSetFsSpecHooks(&kSpecHooks), true);

}  // namespace
