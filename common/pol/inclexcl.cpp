// The include/exclude object: statement reading, the lists, the searches, the
// origins of statements, the listing and the options-file line matcher.
#include "common/pol/inclexcl.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"
#include "common/opt/optmgr.h"
#include "common/pol/ieoptval.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/string/pkfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/errlog.h"
#include "common/ut/globalrc.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

// Keeps the include/exclude statements in memory and answers which of them applies to a name.
// Statements arrive from options lines through mxIECallBack or from code through
// AddIncludeExcludeEntry, are compiled, and normally go to the front of one of several chains, so
// a search from the head meets the latest statement first. lock_ guards the chains, the list
// selection and the origin codes; messages and file reading are kept outside it. chooseList has to
// run before an insertion, because it sets which chain is filled. Origin codes tie each entry to
// where it was read, for the listing and for selective removal.
static const char trSrcFile[] = "inclexcl.cpp";

namespace {

// The statement rows: which mode and function each keyword stands for.
struct StmtRow {
  unsigned short id;
  const char* keyword;
  unsigned short mode;
  unsigned char function;
};
// An id may stand in one row, since stmtRow returns the first that fits. The keyword is also used
// to write the statement back as text for traces and statementTexts().
const StmtRow kStmtRows[] = {
    {OPT_INCLUDE, "INCLUDE", IE_MODE_INCLUDE, FUNC_IE_ALL},
    {OPT_INCLUDE_FILE, "INCLUDE.FILE", IE_MODE_INCLUDE, FUNC_IE_FILE},
    {OPT_INCLUDE_BACKUP, "INCLUDE.BACKUP", IE_MODE_INCLUDE, FUNC_IE_BACKUP},
    {OPT_INCLUDE_ARCHIVE, "INCLUDE.ARCHIVE", IE_MODE_INCLUDE, FUNC_IE_ARCHIVE},
    {OPT_INCLUDE_FS, "INCLUDE.FS", IE_MODE_INCLUDE, FUNC_IE_FS},
    {OPT_INCLUDE_IMAGE, "INCLUDE.IMAGE", IE_MODE_INCLUDE, FUNC_IE_IMAGE},
    {OPT_INCLUDE_FS_NAS, "INCLUDE.FS.NAS", IE_MODE_INCLUDE, FUNC_IE_NAS},
    {OPT_INCLUDE_SIZE, "INCLUDE.SIZE", IE_MODE_INCLUDE, FUNC_IE_SIZE},
    {OPT_INCLUDE_SUBFILE, "INCLUDE.SUBFILE", IE_MODE_INCLUDE, FUNC_IE_SUBFILE},
    {OPT_INCLUDE_COMPRESSION, "INCLUDE.COMPRESSION", IE_MODE_INCLUDE, FUNC_IE_COMPRESS},
    {OPT_INCLUDE_ENCRYPTION, "INCLUDE.ENCRYPTION", IE_MODE_INCLUDE, FUNC_IE_ENCRYPT},
    {OPT_INCLUDE_ATTRIBUTE_SYMLINK, "INCLUDE.ATTRIBUTE.SYMLINK", IE_MODE_INCLUDE, FUNC_IE_SYMLINK},
    {OPT_INCLUDE_SYSTEMOBJECT, "INCLUDE.SYSTEMOBJECT", IE_MODE_INCLUDE, FUNC_IE_SYSOBJECT},
    {OPT_INCLUDE_SYSTEMSTATE, "INCLUDE.SYSTEMSTATE", IE_MODE_INCLUDE, FUNC_IE_SYSSTATE},
    {OPT_EXCLUDE, "EXCLUDE", IE_MODE_EXCLUDE, FUNC_IE_ALL},
    {OPT_EXCLUDE_FILE, "EXCLUDE.FILE", IE_MODE_EXCLUDE, FUNC_IE_FILE},
    {OPT_EXCLUDE_FILE_BACKUP, "EXCLUDE.FILE.BACKUP", IE_MODE_EXCLUDE, FUNC_IE_FILE_BACKUP},
    {OPT_EXCLUDE_BACKUP, "EXCLUDE.BACKUP", IE_MODE_EXCLUDE, FUNC_IE_BACKUP},
    {OPT_EXCLUDE_ARCHIVE, "EXCLUDE.ARCHIVE", IE_MODE_EXCLUDE, FUNC_IE_ARCHIVE},
    {OPT_EXCLUDE_SPACEMGMT, "EXCLUDE.SPACEMGMT", IE_MODE_EXCLUDE, FUNC_IE_HSM},
    {OPT_EXCLUDE_FILE_SPACEMGMT, "EXCLUDE.FILE.SPACEMGMT", IE_MODE_EXCLUDE, FUNC_IE_FILE_SPACEMGMT},
    {OPT_EXCLUDE_DIR, "EXCLUDE.DIR", IE_MODE_EXCLUDE, FUNC_IE_DIR},
    {OPT_EXCLUDE_FS, "EXCLUDE.FS", IE_MODE_EXCLUDE, FUNC_IE_FS},
    {OPT_EXCLUDE_IMAGE, "EXCLUDE.IMAGE", IE_MODE_EXCLUDE, FUNC_IE_IMAGE},
    {OPT_EXCLUDE_FS_NAS, "EXCLUDE.FS.NAS", IE_MODE_EXCLUDE, FUNC_IE_NAS},
    {OPT_EXCLUDE_RESTORE, "EXCLUDE.RESTORE", IE_MODE_EXCLUDE, FUNC_IE_RESTORE},
    {OPT_EXCLUDE_SUBFILE, "EXCLUDE.SUBFILE", IE_MODE_EXCLUDE, FUNC_IE_SUBFILE},
    {OPT_EXCLUDE_COMPRESSION, "EXCLUDE.COMPRESSION", IE_MODE_EXCLUDE, FUNC_IE_COMPRESS},
    {OPT_EXCLUDE_ENCRYPTION, "EXCLUDE.ENCRYPTION", IE_MODE_EXCLUDE, FUNC_IE_ENCRYPT},
    {OPT_EXCLUDE_ATTRIBUTE_SYMLINK, "EXCLUDE.ATTRIBUTE.SYMLINK", IE_MODE_EXCLUDE, FUNC_IE_SYMLINK},
    {OPT_EXCLUDE_SYSTEMOBJECT, "EXCLUDE.SYSTEMOBJECT", IE_MODE_EXCLUDE, FUNC_IE_SYSOBJECT},
    {OPT_EXCLUDE_SYSTEMSERVICE, "EXCLUDE.SYSTEMSERVICE", IE_MODE_EXCLUDE, FUNC_IE_SYSSERVICE},
};

// Null means that the id is no include/exclude statement; mxIsStatementOption rests on that
// answer.
const StmtRow* stmtRow(unsigned short id) {
  for (const StmtRow& r : kStmtRows)
    if (r.id == id) return &r;
  return nullptr;
}

// System objects, their codes and the mode each name is valid for.
struct SysObj {
  const char* name;
  unsigned code;
  unsigned short mode;
};
// The mode is part of the key: ALL is found under include, the named objects under exclude.
// INCLUDE.SYSTEMOBJECT REGISTRY finds no row, and buildEntry answers it with RC_INVALID_PARM.
const SysObj kSysObjTable[] = {
    {"ALL", 0x80000000u, IE_MODE_INCLUDE},
    {"ACTIVEDIRECTORY", 0x200, IE_MODE_EXCLUDE},
    {"CERTSERVERDB", 0x10000, IE_MODE_EXCLUDE},
    {"CLUSTERDB", 0x100, IE_MODE_EXCLUDE},
    {"COMPLUSDB", 0x8000, IE_MODE_EXCLUDE},
    {"EVENTLOG", 0x40000, IE_MODE_EXCLUDE},
    {"FRS", 0x1000, IE_MODE_EXCLUDE},
    {"REGISTRY", 0x20000, IE_MODE_EXCLUDE},
    {"RSM", 0x80, IE_MODE_EXCLUDE},
    {"SYSFILES", 0x4000, IE_MODE_EXCLUDE},
    {"SYSVOL", 0x2000, IE_MODE_EXCLUDE},
    {"WMI", 0x200000, IE_MODE_EXCLUDE},
};
const SysObj kSysStateTable[] = {{"ALL", 0x4000000u, IE_MODE_INCLUDE}};
const SysObj kSysServiceTable[] = {{"ALL", 0x4000000u, IE_MODE_INCLUDE}};

template <size_t N>
const SysObj* findSysObj(const SysObj (&table)[N], const char* name, unsigned short mode) {
  for (const SysObj& s : table)
    if (strcasecmp(s.name, name) == 0 && s.mode == mode) return &s;
  return nullptr;
}

// Entries of these functions name system parts rather than paths, and insertEntry puts them on the
// main list whatever list is selected.
bool isSysFunction(unsigned char f) {
  return f == FUNC_IE_SYSOBJECT || f == FUNC_IE_SYSSTATE || f == FUNC_IE_SYSSERVICE;
}

// The wide form of a narrow text; empty on a conversion failure.
bool toWide(const char* in, std::wstring* out) {
  out->clear();
  // Printable ASCII is itself in every code page, in the initial shift state
  // (no escape or shift byte among it): the common statement goes over as it is.
  const unsigned char* a = reinterpret_cast<const unsigned char*>(in);
  while ((*a >= 0x20 && *a < 0x7F) || *a == '\t') ++a;
  if (*a == 0) {
    out->assign(reinterpret_cast<const unsigned char*>(in), a);
    return true;
  }
  mbstate_t st{};
  const char* p = in;
  // With a null target mbsrtowcs counts the characters and stores nothing. The text pointer and
  // the shift state are set back before the second call, which converts.
  size_t n = mbsrtowcs(nullptr, &p, 0, &st);
  if (n == static_cast<size_t>(-1)) {
    // A byte that starts no character stands for itself.
    for (const unsigned char* q = reinterpret_cast<const unsigned char*>(in); *q; ++q)
      out->push_back(static_cast<wchar_t>(*q));
    return true;
  }
  out->resize(n);
  p = in;
  st = mbstate_t{};
  // Room for n characters means that no terminator is written; the wstring has its own.
  mbsrtowcs(&(*out)[0], &p, n, &st);
  return true;
}

std::string toNarrow(const wchar_t* in) {
  std::string s;
  mbstate_t st{};
  char mb[MB_LEN_MAX];
  for (; *in; ++in) {
    // ASCII is itself in every code page, in the initial shift state.
    if (*in > 0 && *in < 0x80 && mbsinit(&st)) {
      s.push_back(static_cast<char>(*in));
      continue;
    }
    size_t n = wcrtomb(mb, *in, &st);
    // A character the code page lacks becomes '?'. The shift state is unspecified after such an
    // error, so it starts afresh.
    if (n == static_cast<size_t>(-1)) {
      s.push_back('?');
      st = mbstate_t{};
      continue;
    }
    s.append(mb, n);
  }
  return s;
}

// The pattern compiler's codes as the statement codes.
int mapCompileRc(int rc) {
  // The separator and memory codes go back as they are. An unknown code is traced and becomes a
  // failure too, so it cannot pass for success.
  switch (rc) {
    case RC_OK:
    case RC_PATTERN_DIR_NO_SEP_AFTER:
    case RC_PATTERN_DIR_NO_SEP_BEFORE:
    case RC_NO_MEMORY: return rc;
    case RC_PATTERN_TOO_LONG: return RC_OPT_PATTERN_TOO_LONG;
    case RC_PATTERN_UNFINISHED: return RC_OPT_PATTERN_UNFINISHED;
    default:
      trLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL, "Unknown error from mxCompile, rc = %d\n", rc);
      return RC_OPT_PATTERN_TOO_LONG;
  }
}

// Compiles into a stack buffer of the largest allowed size and keeps the part that was used. When
// the compile fails, out is left as it was.
int compilePattern(const wchar_t* pattern, unsigned char kind, std::vector<uint32_t>* out) {
  // Words rather than bytes, so that the program is aligned; the extra word covers a maximum that
  // is no multiple of 4.
  uint32_t buf[IE_COMPILED_MAX / 4 + 1];
  int len = 0;
  specialchars set{};
  mxSetSpecialChars(12, &set);
  int rc = mxCompile(pattern, buf, IE_COMPILED_MAX, &len, set, kind);
  if (rc != RC_OK) {
    TRACE(TR_INCLEXCL, "AddIncludeExcludeEntry: Pattern compilation failed, mxCompile rc= %d\n",
          rc);
    return mapCompileRc(rc);
  }
  try {
    // len is in bytes and is rounded up to whole words: 13 bytes take (13 + 3) / 4 = 4 words.
    out->assign(buf, buf + (len + 3) / 4);
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

template <typename E>
void freeChain(E** head) {
  // The head moves on before the entry is deleted, so next is not read from freed memory, and
  // *head ends as null.
  while (*head) {
    E* e = *head;
    *head = e->next;
    // Directory entries are another type without option values, so for them this call must not
    // even be compiled.
    if constexpr (std::is_same_v<E, mxInclExcl>) CleanUpOptValues(e);
    delete e;
  }
}

// Unlinks and frees every entry for which drop(entry) holds.
template <typename E, typename F>
void removeIf(E** head, F drop) {
  // link addresses the pointer that leads to the current entry, be it the head or a next field, so
  // the first entry needs no special case. After a removal link stays where it is, because *link
  // is already the following entry.
  for (E** link = head; *link;) {
    E* e = *link;
    if (drop(*e)) {
      *link = e->next;
      if constexpr (std::is_same_v<E, mxInclExcl>) CleanUpOptValues(e);
      delete e;
    } else {
      link = &e->next;
    }
  }
}

bool hasClientBitApi(clientOptions* opts) { return opts && (opts->clientBit & 0x40u); }

}  // namespace

// A duplicate found while the lock was held, reported after its release.
struct inclExclObj::Report {
  // 0 means that there is nothing to report.
  int msgNum = 0;
  std::string text;
};

// ---------------------------------------------------------------------------
// The object

inclExclObj::inclExclObj(const clientOptions* owner) : owner_(owner) {
  // special_ serves the ordinary searches, nasSet_ those for FUNC_IE_NAS.
  mxSetSpecialChars(12, &special_);
  mxSetSpecialChars(24, &nasSet_);
}

// Takes no lock: no other thread may still be using an object that is being destroyed.
inclExclObj::~inclExclObj() { freeAllLocked(); }

// The caller holds lock_ exclusively or is the destructor. The file names go together with the
// entries, whose origin codes are indexes into them.
void inclExclObj::freeAllLocked() {
  freeChain(&mainList_);
  freeChain(&dfsList_);
  freeChain(&sizeList_);
  freeChain(&dirList_);
  freeChain(&fsList_);
  freeChain(&dfsDirList_);
  stmtTexts_.clear();
  fileNames_.clear();
}

// Null when memory is short. The caller owns the object and gives it back through
// delete_InclExclObject.
inclExclObj* new_InclExclObject(const clientOptions* owner) {
  return new (std::nothrow) inclExclObj(owner);
}

void delete_InclExclObject(inclExclObj* obj) { delete obj; }

void cleanUp_InclExclObject(inclExclObj* obj) {
  if (obj) obj->ResetIncludeExcludeList();
}

int inclExclObj::ResetIncludeExcludeList() {
  std::unique_lock<std::shared_mutex> g(lock_);
  freeAllLocked();
  return RC_OK;
}

void inclExclObj::SetFileAnchorList(unsigned long long function, unsigned platformSet,
                                    unsigned validationMode) {
  std::unique_lock<std::shared_mutex> g(lock_);
  chooseList(function, platformSet, validationMode);
}

// Selects the chain for the next insertion and duplicate search; the caller holds lock_
// exclusively. DFS mode needs both the top bit of platformSet and the DFS validation mode.
// FUNC_IE_SIZE goes to the size list even then, but dfsMode_ stays true and goes on steering the
// directory entries.
void inclExclObj::chooseList(unsigned long long function, unsigned platformSet,
                             unsigned validationMode) {
  bool dfs = (platformSet & 0x80000000u) && validationMode == OPT_SRC_DFSINCLEXCL;
  dfsMode_ = dfs;
  if (function == FUNC_IE_SIZE)
    current_ = ieListSize;
  else
    current_ = dfs ? ieListDfs : ieListMain;
}

mxInclExcl** inclExclObj::currentHead() {
  switch (current_) {
    case ieListDfs: return &dfsList_;
    case ieListSize: return &sizeList_;
    default: return &mainList_;
  }
}

// Takes the list from the caller, so a search does not depend on what the last insertion selected.
mxInclExcl* inclExclObj::head(ieList_e list) const {
  switch (list) {
    case ieListDfs: return dfsList_;
    case ieListSize: return sizeList_;
    default: return mainList_;
  }
}

mxInclExcl** inclExclObj::headField(ieList_e list) {
  switch (list) {
    case ieListDfs: return &dfsList_;
    case ieListSize: return &sizeList_;
    default: return &mainList_;
  }
}

void inclExclObj::setSourceCode(unsigned code) {
  std::unique_lock<std::shared_mutex> g(lock_);
  sourceCode_ = code;
}

unsigned inclExclObj::sourceCode() {
  std::shared_lock<std::shared_mutex> g(lock_);
  return sourceCode_;
}

std::vector<std::string> inclExclObj::statementTexts() const {
  std::shared_lock<std::shared_mutex> g(lock_);
  // Texts are stored in reading order and returned reversed: A then B comes back as B, A, the
  // order in which a search meets their entries. The result is a copy, so the caller can use it
  // without the lock.
  return std::vector<std::string>(stmtTexts_.rbegin(), stmtTexts_.rend());
}

// ---------------------------------------------------------------------------
// Adding and removing

mxInclExcl* inclExclObj::findDuplicate(const mxInclExcl& n, int exact) const {
  // Walks the selected chain under the caller's lock. System entries held by code have textFlag 0
  // and no pattern to compare. Mode, function and threshold must agree before the texts are looked
  // at, with or without regard to case as exact says.
  for (mxInclExcl* e = head(current_); e; e = e->next) {
    if (!e->textFlag || e->mode != n.mode || e->function != n.function) continue;
    if (e->sizeThreshold != n.sizeThreshold) continue;
    bool same =
        exact ? e->pattern == n.pattern : strcasecmp(e->pattern.c_str(), n.pattern.c_str()) == 0;
    if (same) return e;
  }
  return nullptr;
}

void inclExclObj::dropEntry(mxInclExcl* dup) {
  // Compares addresses, so an entry with equal text stays. dup is freed by this and must not be
  // read afterwards.
  removeIf(currentHead(), [dup](const mxInclExcl& e) { return &e == dup; });
}

// Takes ownership of e; the caller holds lock_ exclusively and has chosen the list.
void inclExclObj::insertEntry(mxInclExcl* e, int insertMode) {
  mxInclExcl** head = isSysFunction(e->function) ? &mainList_ : currentHead();
  if (insertMode != 1) {
    // At the head the new entry is met before all older ones, so where two statements fit a name,
    // the one read last decides.
    e->next = *head;
    *head = e;
    return;
  }
  // The agent's statements go below the server's, above everything else.
  mxInclExcl** link = head;
  while (*link && (*link)->sourceCode >= 1 && (*link)->sourceCode <= 3) link = &(*link)->next;
  // With origin codes 1, 3, 0 in the chain the walk stops at the 0, and the new entry is linked
  // between 3 and 0.
  e->next = *link;
  *link = e;
}

// Builds the entry of one statement; null with *rc set on failure, or with
// *rc 0 when apply is 0 (checked only).
static mxInclExcl* buildEntry(int apply, const wchar_t* pattern, int mode, int function,
                              bool dfsMode, int* rc) {
  // NAS comes before the DFS test, so a NAS pattern is compiled the same way in either list mode.
  unsigned char kind = function == FUNC_IE_NAS ? MX_KIND_NAS : dfsMode ? MX_KIND_FOURDOT : 0;
  std::vector<uint32_t> compiled;
  *rc = compilePattern(pattern, kind, &compiled);
  // A check ends here: the pattern has been compiled and no entry allocated. Null with *rc at
  // RC_OK is therefore no failure.
  if (*rc != RC_OK || !apply) return nullptr;
  mxInclExcl* e = new (std::nothrow) mxInclExcl();
  if (!e) {
    if (TR_INCLEXCL) trNlsPrintf(trSrcFile, __LINE__, IE_MSG_TR_NO_ENTRY);
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  e->mode = static_cast<unsigned short>(mode);
  e->function = static_cast<unsigned char>(function);
  e->compiled.swap(compiled);
  std::string text = toNarrow(pattern);
  const SysObj* hit = nullptr;
  // System functions look their name up and keep a code. The others keep the text, and textFlag
  // tells the duplicate search that there is a pattern to compare.
  switch (function) {
    case FUNC_IE_SYSOBJECT: hit = findSysObj(kSysObjTable, text.c_str(), e->mode); break;
    case FUNC_IE_SYSSTATE: hit = findSysObj(kSysStateTable, text.c_str(), e->mode); break;
    case FUNC_IE_SYSSERVICE: hit = findSysObj(kSysServiceTable, text.c_str(), e->mode); break;
    default:
      e->textFlag = 1;
      e->pattern = text;
      return e;
  }
  if (hit) {
    e->sysObjCode = hit->code;
    return e;
  }
  // A service other than ALL may be excluded by its name.
  if (function == FUNC_IE_SYSSERVICE && mode == IE_MODE_EXCLUDE && !text.empty() &&
      strcasecmp(text.c_str(), "ALL") != 0) {
    e->textFlag = 1;
    e->pattern = text;
    return e;
  }
  // Neither a known name nor a service to exclude. The entry is not linked anywhere yet, so it has
  // to be freed here.
  delete e;
  *rc = RC_INVALID_PARM;
  return nullptr;
}

// Reports a duplicate: error log and global return code.
static void reportDuplicate(const std::string& text, int msgNum) {
  char* msg = nullptr;
  // msg comes back as an allocated text, to be returned through dsFree, or stays null.
  nlLogsprintf(msg, msgNum, text.c_str());
  if (msg) dsFree(msg);
}

// Copies what the message needs, because the caller may free dup right afterwards. msgNum keeps
// its 0 when there is no duplicate or when bit 0x40 of clientBit is set, and 0 means no report.
static void linkReport(mxInclExcl* dup, const mxInclExcl& e, clientOptions* opts,
                       unsigned char optionSource, std::string* text, int* msgNum) {
  if (!dup || hasClientBitApi(opts)) return;
  *msgNum = (optionSource & (OPT_FROM_SERVER | OPT_FROM_SERVER_FORCED)) ? IE_MSG_DUPLICATE_SERVER
                                                                        : IE_MSG_DUPLICATE;
  *text = (e.mode == IE_MODE_INCLUDE ? "INCLUDE " : "EXCLUDE ") + dup->pattern;
}

// A duplicate of the same origin is kept once: the newer statement takes the
// older one's place (the older could never be met first again, and the newer
// may carry other settings). One of another origin is kept beside it, so that
// removing the statements of one origin (the server's before its set is
// applied again) never takes away the other's.
static bool sameOrigin(const mxInclExcl* dup, const mxInclExcl* e) {
  return dup && dup->sourceCode == e->sourceCode && dup->optSource == e->optSource;
}

// Adds an entry in three steps: the list is chosen under the lock, the pattern is compiled and the
// entry built without it, and the duplicate search and the insertion share one lock, so no other
// thread can slip the same text in between them. With apply 0 a good pattern returns RC_OK after
// the compile and the chains are not touched.
int inclExclObj::AddIncludeExcludeEntry(clientOptions* opts, int apply, const wchar_t* pattern,
                                        int mode, int function, unsigned char optionSource,
                                        int insertMode, unsigned sourceCode, int exact) {
  if (!pattern) return RC_INVALID_PARM;
  int rc;
  bool dfs;
  {
    std::unique_lock<std::shared_mutex> g(lock_);
    chooseList(static_cast<unsigned long long>(function), opts ? opts->platformSet : 0,
               opts ? opts->validMode : 0);
    // Copied while the lock is held, because buildEntry runs without it.
    dfs = dfsMode_;
  }
  mxInclExcl* e = buildEntry(apply, pattern, mode, function, dfs, &rc);
  if (!e) return rc;
  e->optSource = optionSource;
  Report report;
  {
    std::unique_lock<std::shared_mutex> g(lock_);
    // With insertMode 1 the caller names the origin; otherwise the entry gets the one in force in
    // the object, which follows the file being read.
    e->sourceCode = insertMode == 1 ? sourceCode : sourceCode_;
    mxInclExcl* dup = nullptr;
    // Entries without text cannot be compared, and the DFS list takes its entries without a search
    // for duplicates.
    if (e->textFlag && !(dfs && current_ == ieListDfs)) {
      dup = findDuplicate(*e, exact);
      // Has to come before dropEntry, since the text is taken from dup.
      linkReport(dup, *e, opts, optionSource, &report.text, &report.msgNum);
    }
    if (sameOrigin(dup, e)) dropEntry(dup);
    insertEntry(e, insertMode);
    if (function == FUNC_IE_RESTORE) restoreExclude_ = 1;
  }
  if (report.msgNum) reportDuplicate(report.text, report.msgNum);
  return RC_OK;
}

int inclExclObj::AddIncludeExcludeEntry(clientOptions* opts, int apply, const char* pattern,
                                        int mode, int function, unsigned char optionSource,
                                        int insertMode, unsigned sourceCode, int exact) {
  if (!pattern) return RC_INVALID_PARM;
  std::wstring w;
  // The conversion allocates, and running out of memory there becomes a return code instead of an
  // exception.
  try {
    toWide(pattern, &w);
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return AddIncludeExcludeEntry(opts, apply, w.c_str(), mode, function, optionSource, insertMode,
                                sourceCode, exact);
}

// The caller holds lock_ exclusively, as dfsMode_ is read and a chain is changed. File spaces
// share one chain in both modes, directories have one for each. Duplicates are not looked for, so
// a pattern given twice makes two entries.
int inclExclObj::addDirLocked(const wchar_t* pattern, int isDir, unsigned char optSource,
                              unsigned code) {
  std::vector<uint32_t> compiled;
  int rc = compilePattern(pattern, dfsMode_ ? MX_KIND_FOURDOT : 0, &compiled);
  if (rc != RC_OK) return rc;
  mxDirExcl* d = new (std::nothrow) mxDirExcl();
  if (!d) return RC_NO_MEMORY;
  d->compiled.swap(compiled);
  d->optSource = optSource;
  d->sourceCode = code;
  mxDirExcl** head = !isDir ? &fsList_ : dfsMode_ ? &dfsDirList_ : &dirList_;
  d->next = *head;
  *head = d;
  return RC_OK;
}

bool mxIsStatementOption(unsigned short id) { return stmtRow(id) != nullptr; }

// The entry gets option source 0 and the origin in force, so TypeFreeInExList(0xFF, -1) keeps it
// as long as that origin is not -1.
int mxAddExcludeEntry(clientOptions* opts, const char* pattern, int isDir) {
  if (!opts || !opts->inclExcl || !pattern) return RC_INVALID_PARM;
  inclExclObj* obj = static_cast<inclExclObj*>(opts->inclExcl);
  std::wstring w;
  toWide(pattern, &w);
  std::unique_lock<std::shared_mutex> g(obj->lock_);
  return obj->addDirLocked(w.c_str(), isDir, 0, obj->sourceCode_);
}

int inclExclObj::AddExcludeDir(clientOptions* opts, const char* pattern, unsigned sourceCode) {
  (void)opts;
  if (!pattern) return RC_INVALID_PARM;
  std::wstring w;
  toWide(pattern, &w);
  std::unique_lock<std::shared_mutex> g(lock_);
  // The caller's code is stored with the entry, and RemoveExcludeDir hands it back when the
  // pattern is removed.
  return addDirLocked(w.c_str(), 1, OPT_FROM_APPL, sourceCode);
}

// Directory entries are built without their source text, so each compiled pattern is turned back
// into text and compared without regard to case; pattern must be spelled as mxDisplayPattern
// writes it. All matches in the chain go, and sourceCode receives the code of the last. Without a
// match it is left alone, and the result is RC_OK either way.
int mxRemoveExcludeEntry(clientOptions* opts, const char* pattern, int isDir,
                         unsigned& sourceCode) {
  TRACE(TR_INCLEXCL, "Entering mxRemoveExcludeEntry():\n");
  if (!opts || !opts->inclExcl || !pattern || !isDir) return RC_OK;
  inclExclObj* obj = static_cast<inclExclObj*>(opts->inclExcl);
  std::unique_lock<std::shared_mutex> g(obj->lock_);
  mxDirExcl** head = obj->dfsMode_ ? &obj->dfsDirList_ : &obj->dirList_;
  TRACE(TR_INCLEXCL, obj->dfsMode_ ? "mxRemoveExcludeEntry():  using dfsDirExList.\n"
                                   : "mxRemoveExcludeEntry():  using dirExList.\n");
  char text[IE_DISPLAY_MAX];
  removeIf(head, [&](const mxDirExcl& d) {
    // An entry whose pattern cannot be turned into text is kept.
    if (mxDisplayPattern(d.compiled.data(), text, sizeof text) != RC_OK) return false;
    if (strcasecmp(text, pattern) != 0) return false;
    TRACE(TR_INCLEXCL, "mxRemoveExcludeEntry():  match found for %s. Case %d.\n", pattern,
          &d == *head ? 1 : 2);
    sourceCode = d.sourceCode;
    return true;
  });
  TRACE(TR_INCLEXCL, "Exiting mxRemoveExcludeEntry():\n");
  return RC_OK;
}

int inclExclObj::RemoveExcludeDir(clientOptions* opts, const char* pattern, unsigned& sourceCode) {
  return mxRemoveExcludeEntry(opts, pattern, 1, sourceCode);
}

// Removes entries by where they came from: mask is tested against optSource, code against
// sourceCode, with 0xFF and -1 as wildcards. Mask 0x04 with code -1 drops the entries that have
// that bit; mask 0xFF with code 5 drops those of origin 5 from the main and directory chains.
void inclExclObj::TypeFreeInExList(unsigned char mask, int code) {
  std::unique_lock<std::shared_mutex> g(lock_);
  if (code == -1 && mask == 0xFF) {
    // With both wildcards an entry of the main or directory chain stays if its option source is 0
    // and its origin is not -1.
    auto keepFile = [](unsigned char src, unsigned sc) {
      return src == 0 && sc != static_cast<unsigned>(-1);
    };
    removeIf(&mainList_, [&](const mxInclExcl& e) { return !keepFile(e.optSource, e.sourceCode); });
    removeIf(&dirList_, [&](const mxDirExcl& e) { return !keepFile(e.optSource, e.sourceCode); });
    removeIf(&dfsList_, [](const mxInclExcl& e) { return e.optSource != 0; });
    removeIf(&dfsDirList_, [](const mxDirExcl& e) { return e.optSource != 0; });
    removeIf(&fsList_, [](const mxDirExcl& e) { return e.optSource != 0; });
  } else if (code == -1) {
    removeIf(&mainList_, [&](const mxInclExcl& e) { return (e.optSource & mask) != 0; });
    removeIf(&dfsList_, [&](const mxInclExcl& e) { return (e.optSource & mask) != 0; });
    removeIf(&dirList_, [&](const mxDirExcl& e) { return (e.optSource & mask) != 0; });
    removeIf(&dfsDirList_, [&](const mxDirExcl& e) { return (e.optSource & mask) != 0; });
    removeIf(&fsList_, [&](const mxDirExcl& e) { return (e.optSource & mask) != 0; });
  } else if (mask == 0xFF) {
    unsigned sc = static_cast<unsigned>(code);
    removeIf(&mainList_, [&](const mxInclExcl& e) { return e.sourceCode == sc; });
    removeIf(&dirList_, [&](const mxDirExcl& e) { return e.sourceCode == sc; });
  }
}

// ---------------------------------------------------------------------------
// Searches

int inclExclObj::checkIncludeExclude(ieList_e list, const char* name, unsigned char function,
                                     int caseFlag) {
  // These codes come back through the same int as a mode or the 0 for no match, so a caller has to
  // tell them apart.
  if (!name) return RC_INVALID_PARM;
  if (strlen(name) > IE_NAME_MAX) return RC_FILE_NAME_TOO_LONG;
  std::shared_lock<std::shared_mutex> g(lock_);
  const specialchars& set = function == FUNC_IE_NAS ? nasSet_ : special_;
  for (mxInclExcl* e = head(list); e; e = e->next) {
    // The function must be equal: a search for FUNC_IE_BACKUP does not see FUNC_IE_ALL statements,
    // so a caller that wants both asks twice.
    if (e->function != function || e->compiled.empty()) continue;
    // The first match decides, include or exclude, and later entries are not looked at.
    if (mxMatch(e->compiled.data(), name, set, caseFlag)) return e->mode;
  }
  return 0;
}

DccIEOptVal* inclExclObj::checkIncludeExcludeForOptValues(ieList_e list, const char* name,
                                                          unsigned char function, int caseFlag,
                                                          int* found) {
  // found separates two null results: a match without option values sets it to 1, no match leaves
  // it at 0.
  if (found) *found = 0;
  if (!name || strlen(name) > IE_NAME_MAX) return nullptr;
  std::shared_lock<std::shared_mutex> g(lock_);
  const specialchars& set = function == FUNC_IE_NAS ? nasSet_ : special_;
  for (mxInclExcl* e = head(list); e; e = e->next) {
    if (e->function != function || e->compiled.empty()) continue;
    if (mxMatch(e->compiled.data(), name, set, caseFlag)) {
      if (found) *found = 1;
      // The entry keeps ownership, so the pointer is good for as long as the entry keeps its
      // values.
      return e->optVals;
    }
  }
  return nullptr;
}

// 0 means excluded and 3 not excluded, as in the other exclude checks here. A null or over-long
// name is not matched at all and counts as not excluded.
int inclExclObj::CheckFsExclude(const char* fileSpaceName, int caseFlag) {
  if (!fileSpaceName || strlen(fileSpaceName) > IE_NAME_MAX) return 3;
  std::shared_lock<std::shared_mutex> g(lock_);
  for (mxDirExcl* d = fsList_; d; d = d->next)
    if (mxMatch(d->compiled.data(), fileSpaceName, special_, caseFlag)) return 0;
  return 3;
}

int inclExclObj::CheckDirExclude(const char* dirName, int caseFlag) {
  if (!dirName || strlen(dirName) > IE_NAME_MAX) return 3;
  std::shared_lock<std::shared_mutex> g(lock_);
  // The chain follows dfsMode_, as set by the latest chooseList.
  for (mxDirExcl* d = dfsMode_ ? dfsDirList_ : dirList_; d; d = d->next)
    if (mxMatch(d->compiled.data(), dirName, special_, caseFlag)) return 0;
  return 3;
}

int inclExclObj::CheckSysObjExclude(unsigned objectCode) {
  std::shared_lock<std::shared_mutex> g(lock_);
  for (mxInclExcl* e = mainList_; e; e = e->next) {
    // Entries held by text have no object code and are passed over.
    if (!isSysFunction(e->function) || e->textFlag || e->sysObjCode != objectCode) continue;
    // The first entry with the code decides. An include answers 3, the same as no entry at all.
    return e->mode == IE_MODE_EXCLUDE ? 0 : 3;
  }
  return 3;
}

int inclExclObj::CheckSysWriterExclude(const char* serviceName) {
  if (!serviceName) return 3;
  std::shared_lock<std::shared_mutex> g(lock_);
  for (mxInclExcl* e = mainList_; e; e = e->next) {
    // Excluded services are held by name, which textFlag shows, so the text is compared instead of
    // a code.
    if (e->function != FUNC_IE_SYSSERVICE || e->mode != IE_MODE_EXCLUDE || !e->textFlag) continue;
    if (strcasecmp(e->pattern.c_str(), serviceName) == 0) return 0;
  }
  return 3;
}

void inclExclObj::GetSystemStateMC(char* out, size_t outSize) {
  if (!out || !outSize) return;
  // Set first, so the caller gets an empty class when no system state include exists.
  out[0] = '\0';
  std::shared_lock<std::shared_mutex> g(lock_);
  for (mxInclExcl* e = mainList_; e; e = e->next)
    if (e->function == FUNC_IE_SYSSTATE && e->mode == IE_MODE_INCLUDE) {
      snprintf(out, outSize, "%s", e->mcName.c_str());
      return;
    }
}

// Operations 3 and 5 accept just their own function, so either of them with FUNC_IE_ALL gives 0.
// The remaining operations accept the general, backup, directory and file functions.
int mxIEFuncMatches(unsigned char operation, unsigned char function) {
  if (operation == 3) return function == FUNC_IE_ARCHIVE;
  if (operation == 5) return function == FUNC_IE_RESTORE;
  return function == FUNC_IE_ALL || function == FUNC_IE_BACKUP || function == FUNC_IE_DIR ||
         function == FUNC_IE_FILE || function == FUNC_IE_FILE_BACKUP;
}

// INCLUDE.SIZE needs both a class and a size, which can be judged only after the whole statement
// has been read; other statements pass. A threshold of 0 stands for no size, so a size written as
// 0 is refused as well.
int mxVerifyFileInclExclEntry(unsigned long long mode, unsigned long long function,
                              const mxInclExcl* e) {
  if (!e || mode != IE_MODE_INCLUDE || function != FUNC_IE_SIZE) return RC_OK;
  if (e->mcName.empty()) {
    TRACE(TR_INCLEXCL, "%s(): No management class specified for INCLUDE.SIZE\n",
          "mxVerifyFileInclExclEntry");
    return RC_OPT_INVALID;
  }
  if (e->sizeThreshold == 0) {
    TRACE(TR_INCLEXCL, "%s(): No size specified for INCLUDE.SIZE\n", "mxVerifyFileInclExclEntry");
    return RC_OPT_INVALID;
  }
  return RC_OK;
}

// ---------------------------------------------------------------------------
// Origins and display names

void inclExclObj::GetIEFileName(unsigned code, char* out, size_t outSize) {
  if (!out || !outSize) return;
  out[0] = '\0';
  int msg = 0;
  switch (code) {
    case IE_SRC_OPTFILE: {
      // Without an owner the global options are asked, and without a directory in either the fixed
      // path is used.
      const clientOptions* o = owner_ ? owner_ : optionsP;
      const char* dir = o ? o->ctl.dsDir : "";
      if (dir && *dir)
        snprintf(out, outSize, "%s/rvq.sys", dir);
      else
        snprintf(out, outSize, "%s", "/opt/quelm/kvr/client/ba/bin/rvq.sys");
      return;
    }
    case IE_SRC_SERVER: msg = IE_MSG_ORIGIN_SERVER; break;
    case 2: msg = IE_MSG_ORIGIN_PLATFORM; break;
    case 3: msg = IE_MSG_ORIGIN_BUILTIN; break;
    default: {
      // Taken here, so a caller must not already hold lock_: a shared_mutex is not recursive.
      std::shared_lock<std::shared_mutex> g(lock_);
      // A code below the first file code wraps to a very large index, fails the bound check and
      // leaves out empty.
      size_t i = code - IE_SRC_FIRST_FILE;
      if (i < fileNames_.size()) snprintf(out, outSize, "%s", fileNames_[i].c_str());
      return;
    }
  }
  char* text = nullptr;
  nlsprintf(text, msg);
  if (text) {
    snprintf(out, outSize, "%s", text);
    // A catalogue text ends its line; an origin is a field.
    size_t n = strlen(out);
    while (n && out[n - 1] == '\n') out[--n] = '\0';
    dsFree(text);
  }
}

// out needs 8 bytes: seven letters and the terminator.
void mxGetDisplayMode(unsigned short mode, char* out) {
  if (!out) return;
  strcpy(out, mode == IE_MODE_INCLUDE ? "Include" : mode == IE_MODE_EXCLUDE ? "Exclude" : "????");
}

// The function code is the index into the names: 10 gives FS and 21 gives Size. Slot 0 is null and
// shows as unknown, like a code past the end. out needs 15 bytes, for File.Spacemgmt and its
// terminator.
void mxGetDisplayFunction(unsigned char function, char* out) {
  static const char* const kNames[] = {
      nullptr,        "All",   "Archive", "Backup",      "HSM",
      "HSM Impl",     "Dir",   "File",    "File.Backup", "File.Spacemgmt",
      "FS",           "Image", "Encrypt", "Compress",    "Subfile",
      "SystemObject", "NAS",   "Restore", "SystemState", "SystemService",
      "Symlink",      "Size"};
  if (!out) return;
  const char* n = function < sizeof kNames / sizeof kNames[0] ? kNames[function] : nullptr;
  strcpy(out, n ? n : "unknown");
}

// A code that is not in the table leaves out as it was, so callers clear it first.
void sysObjDisplayPattern(unsigned code, char* out, int outSize) {
  if (!out || outSize <= 0) return;
  for (const SysObj& s : kSysObjTable)
    if (s.code == code) {
      snprintf(out, static_cast<size_t>(outSize), "%s", s.name);
      return;
    }
}

// ---------------------------------------------------------------------------
// Reading a statement

namespace {

bool hasEq(const char* s) { return strchr(s, '=') != nullptr; }

// Splits name=value; the value loses its quotes.
void splitPair(const char* tok, std::string* name, std::string* value) {
  // The first '=' splits, so a value may hold more of them: A=B=C gives A and B=C. eq is used
  // unchecked, so the caller must have asked hasEq.
  const char* eq = strchr(tok, '=');
  name->assign(tok, eq);
  std::string v(eq + 1);
  // Quotes come off when both ends carry the same one. A lone quote mark is shorter than 2 and
  // stays.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  *value = v;
}

// Parses the option values of an include statement, tok the first of them.
int parseOptionValues(char** cur, const char* first, mxInclExcl* e, std::string* stmt) {
  char tok[MAX_QUOTED_TOKEN + 1];
  // A copy, since tok is overwritten by each later token.
  snprintf(tok, sizeof tok, "%s", first);
  while (tok[0]) {
    if (!hasEq(tok)) return RC_OPT_INVALID;
    *stmt += " ";
    *stmt += tok;
    std::string name, value;
    splitPair(tok, &name, &value);
    // The first refused pair ends the reading with its code; pairs accepted before it stay in the
    // entry.
    int rc = mxValidateOptionValue(&name[0], &value[0], e);
    if (rc) return rc;
    int q = GetQuotedToken(cur, tok);
    if (q == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
    if (q) return RC_OPT_INVALID;
  }
  TRACE(TR_INCLEXCL, "mxIECallBack(): STMT: %s\n", stmt->c_str());
  TraceIEOptValues(TR_INCLEXCL, e);
  return RC_OK;
}

// Step of reading an include: the class or the option values after the pattern.
int readIncludeTail(char** cur, const StmtRow& row, int line, mxInclExcl* e, std::string* stmt) {
  char tok[MAX_QUOTED_TOKEN + 1];
  int q = GetQuotedToken(cur, tok);
  if (q == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (q) return RC_OPT_INVALID;
  bool values = mxSupportsOptionValues(row.mode, row.function);
  if (tok[0] && hasEq(tok)) {
    // A pair after a statement that takes none does not spoil it: the entry stands without the
    // pair, and the rest of the line is not read.
    if (!values) {
      TRACE(TR_INCLEXCL, "mxIECallBack(): Found Option=Value; not supported; ignored.\n");
      return RC_OK;
    }
    return parseOptionValues(cur, tok, e, stmt);
  }
  if (tok[0] && row.function == FUNC_IE_FS) return RC_OPT_INVALID;  // takes no class
  if (tok[0]) {
    *stmt += " ";
    *stmt += tok;
  }
  e->mcName = tok;
  // The cast keeps bytes above 0x7F from reaching toupper as negative numbers, which it does not
  // accept.
  for (char& c : e->mcName) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  e->lineNumber = static_cast<unsigned short>(line);
  if (!values) return RC_OK;
  if (!tok[0]) {
    TRACE(TR_INCLEXCL, "mxIECallBack(): Option=Value allowed; none were found.\n");
    // Nothing followed the pattern. INCLUDE.FS is refused, as its options are all it can carry.
    // The others pass here, but INCLUDE.SIZE still fails in mxVerifyFileInclExclEntry.
    return row.function == FUNC_IE_FS ? RC_OPT_INVALID : RC_OK;
  }
  q = GetQuotedToken(cur, tok);
  if (q == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (q) return RC_OPT_INVALID;
  // If nothing followed the class, tok is empty and this returns RC_OK without checking a pair.
  return parseOptionValues(cur, tok, e, stmt);
}

}  // namespace

// Reads one statement line. The pattern token comes first; a check then compiles it and returns,
// while a real read builds an entry: a directory entry for EXCLUDE.DIR and EXCLUDE.FS, a full one
// otherwise. stmt grows alongside as the statement's text, for the traces and for the record of
// what the options file holds.
int mxIECallBack(clientOptions* opts, char* value, char* work, int line, const optionEntry* row,
                 int apply, unsigned char source) {
  (void)work;
  if (!opts || !opts->inclExcl || !row || !value) return RC_INVALID_PARM;
  inclExclObj* obj = static_cast<inclExclObj*>(opts->inclExcl);
  const StmtRow* sr = stmtRow(row->id);
  if (!sr) return RC_OPT_INVALID;
  // Fetched once, so that the entry and the recorded text go by the same origin.
  unsigned remembered = obj->sourceCode();

  std::string stmt = sr->keyword;
  char* cur = value;
  char pat[MAX_QUOTED_TOKEN + 1];
  int q = GetQuotedToken(&cur, pat);
  if (q == RC_QUOTE_ERROR) {
    TRACE(TR_INCLEXCL, "mxIECallBack(): exiting with RC_OPT_UNMATCHED_QUOTE\n");
    return RC_OPT_BAD_QUOTES;
  }
  if (q) return RC_OPT_INVALID;  // a pattern beyond any token is too long
  bool sys = isSysFunction(sr->function);
  // If the pattern was left out, the first option would be taken for it; INCLUDE.FS with a pair
  // straight after the keyword is refused here.
  if ((sr->function == FUNC_IE_FS || sr->function == FUNC_IE_IMAGE) && hasEq(pat))
    return RC_OPT_INVALID;
  stmt += sys ? " " : " \"";
  // stmt takes the pattern as written, before the tail below is added.
  stmt += pat;
  if (strlen(pat) > IE_PATTERN_MAX) return RC_OPT_INVALID;
  std::string pattern = pat;
  const bool dirStmt = row->id == OPT_EXCLUDE_DIR || row->id == OPT_EXCLUDE_FS;
  if (!dirStmt && (sr->function == FUNC_IE_IMAGE || row->id == OPT_INCLUDE_FS)) {
    static const char kTail[] = "/*/*";
    if (pattern.size() < 4 || pattern.compare(pattern.size() - 4, 4, kTail) != 0) pattern += kTail;
  }
  if (!apply) {
    // A check compiles the pattern as the read would, without touching the
    // lists: what it passes, a read of the same line takes.
    const bool dfs = (opts->platformSet & 0x80000000u) && opts->validMode == OPT_SRC_DFSINCLEXCL;
    const unsigned char kind = !dirStmt && sr->function == FUNC_IE_NAS ? MX_KIND_NAS
                               : dfs                                   ? MX_KIND_FOURDOT
                                                                       : 0;
    std::wstring w;
    toWide(pattern.c_str(), &w);
    std::vector<uint32_t> compiled;
    return compilePattern(w.c_str(), kind, &compiled);
  }
  stmt += sys ? " " : "\" ";

  int rc = RC_OK;
  if (dirStmt) {
    std::wstring w;
    // Directory statements use the pattern as written. The conversion is done before the lock is
    // taken.
    toWide(pat, &w);
    std::unique_lock<std::shared_mutex> g(obj->lock_);
    // Chosen under the same lock as the insertion, so dfsMode_ cannot change between the two.
    obj->chooseList(sr->function, opts->platformSet, opts->validMode);
    rc = obj->addDirLocked(w.c_str(), row->id == OPT_EXCLUDE_DIR, source, remembered);
    if (rc) return rc;
  } else {
    std::wstring w;
    toWide(pattern.c_str(), &w);
    bool dfs;
    {
      std::unique_lock<std::shared_mutex> g(obj->lock_);
      obj->chooseList(sr->function, opts->platformSet, opts->validMode);
      dfs = obj->dfsMode_;
    }
    // apply is 1, so null means a failure here, and rc holds its reason.
    mxInclExcl* e = buildEntry(1, w.c_str(), sr->mode, sr->function, dfs, &rc);
    if (!e) return rc;
    e->optSource = source;
    e->sourceCode = remembered;
    // The rest of the statement is read into the entry before it is linked
    // in, so that a search never meets a half-read entry; a statement that
    // fails here keeps its entry all the same.
    if (sr->mode == IE_MODE_INCLUDE) rc = readIncludeTail(&cur, *sr, line, e, &stmt);
    if (rc == RC_OK) {
      rc = mxVerifyFileInclExclEntry(e->mode, e->function, e);
      if (rc) TRACE(TR_INCLEXCL, "%s(): '%s' is not a valid entry\n", "mxIECallBack", stmt.c_str());
    }
    std::string dupText;
    int dupMsg = 0;
    {
      std::unique_lock<std::shared_mutex> g(obj->lock_);
      mxInclExcl* dup = nullptr;
      if (e->textFlag && !(dfs && obj->current_ == ieListDfs)) {
        // Duplicates are judged as the statement stood before its values.
        unsigned long long threshold = e->sizeThreshold;
        e->sizeThreshold = 0;
        dup = obj->findDuplicate(*e, 1);
        linkReport(dup, *e, opts, source, &dupText, &dupMsg);
        e->sizeThreshold = threshold;
      }
      if (sameOrigin(dup, e)) obj->dropEntry(dup);
      // From here on the list owns the entry.
      obj->insertEntry(e, 0);
      if (sr->function == FUNC_IE_RESTORE) obj->restoreExclude_ = 1;
    }
    if (dupMsg) reportDuplicate(dupText, dupMsg);
    if (rc) return rc;
  }

  // What the options files hold, for the preferences model.
  std::unique_lock<std::shared_mutex> g(obj->lock_);
  try {
    // Statements of the options file are recorded one by one. For an include/exclude file a single
    // INCLEXCL line stands in, added at its first good statement, and fileRecorded_ holds back the
    // rest. Origins between the two leave no text.
    if (remembered == IE_SRC_OPTFILE) {
      obj->stmtTexts_.push_back(stmt);
    } else if (remembered >= IE_SRC_FIRST_FILE && !obj->fileRecorded_) {
      obj->fileRecorded_ = 1;
      size_t i = remembered - IE_SRC_FIRST_FILE;
      if (i < obj->fileNames_.size()) obj->stmtTexts_.push_back("INCLEXCL " + obj->fileNames_[i]);
    }
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return RC_OK;
}

// ---------------------------------------------------------------------------
// Include/exclude files

int ProcIEFile(clientOptions* opts, int isDfs, const char* fileName) {
  // Passes the file line by line to the option reader and stops at the first refusal. The
  // validation mode is what later makes chooseList pick the DFS chains, so it is set before the
  // first line and put back on every way out.
  if (!opts || !fileName) return RC_INVALID_PARM;
  unsigned savedMode = opts->validMode;
  opts->optSetValidMode(isDfs ? OPT_SRC_DFSINCLEXCL : OPT_SRC_INCLEXCL);
  std::string name = fileName;
  // A newline left at the end would be taken as part of the name when the file is opened.
  if (!name.empty() && name.back() == '\n') name.pop_back();
  optError* err = opts->errRec;
  auto recordError = [&](int rc, const char* keyword, const char* value, int lineNo) {
    if (!err) return;
    snprintf(err->keyword, sizeof err->keyword, "%s", keyword);
    snprintf(err->line, sizeof err->line, "%s", value);
    snprintf(err->fileName, sizeof err->fileName, "%s", name.c_str());
    err->lineNumber = lineNo;
    err->rc = rc;
  };
  FILE* f = pkFopen(name.c_str(), "r");
  if (!f) {
    if (TR_INCLEXCL) trNlsPrintf(trSrcFile, __LINE__, IE_MSG_TR_FILE_OPEN, name.c_str());
    opts->optSetValidMode(savedMode);
    // err->rc tells that the file could not be opened; the return value is the general
    // RC_OPT_INVALID.
    if (err) err->rc = RC_OPT_IE_FILE_OPEN_FAILED;
    return RC_OPT_INVALID;
  }
  std::unique_ptr<char[]> buf(new (std::nothrow) char[OPT_LINE_BUF_LEN]);
  if (!buf) {
    fclose(f);
    opts->optSetValidMode(savedMode);
    return RC_NO_MEMORY;
  }
  int lineNo = 0;
  int rc = RC_OK;
  // When the options are being validated, the statements count as read from a file.
  unsigned char src =
      opts->ctl.curSource == OPT_FROM_VALIDATE ? OPT_FROM_FILE : opts->ctl.curSource;
  while (rc == RC_OK && pkFgets(buf.get(), OPT_LINE_BUF_LEN, f)) {
    ++lineNo;
    size_t n = strlen(buf.get());
    bool whole = n && buf[n - 1] == '\n';
    // A last line without a newline is complete, provided that the end of the file has been met.
    if (!whole && !feof(f)) {
      // A line that does not fit the buffer is refused whole, not cut in two.
      int c;
      while ((c = fgetc(f)) != EOF && c != '\n') {
      }
      recordError(RC_OPT_INVALID, "", "", lineNo);
      rc = RC_OPT_INVALID;
      break;
    }
    while (n && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = '\0';
    char* p = buf.get();
    while (*p == ' ' || *p == '\t') ++p;
    // Blank lines and comments were counted above, so the number in an error agrees with the file.
    if (!*p || *p == '*') continue;
    char keyword[OPT_KEYWORD_MAX + 1];
    // Moves p past the keyword; what is left, trimmed at both ends, is the value.
    GetToken(&p, keyword, sizeof keyword);
    StrUpper7Bit(keyword);
    while (*p == ' ' || *p == '\t') ++p;
    size_t vl = strlen(p);
    while (vl && (p[vl - 1] == ' ' || p[vl - 1] == '\t')) p[--vl] = '\0';
    rc = opts->optValidateOption(p, keyword, lineNo, 1, src);
    if (rc) recordError(rc, keyword, p, lineNo);
  }
  fclose(f);
  opts->optSetValidMode(savedMode);
  return rc;
}

// Reads the file named by INCLEXCL or DFSINCLEXCL. The file gets an origin code, which is in force
// while ProcIEFile runs, so that mxIECallBack stamps the file's entries with it. After a good read
// the earlier code returns, and statements that follow count to their own source again.
int mxInclExclCallBack(clientOptions* opts, char* value, char* work, int line,
                       const optionEntry* row, int apply, unsigned char source) {
  (void)work, (void)line, (void)source;
  if (!opts || !opts->inclExcl || !row || !value || !*value) return RC_INVALID_PARM;
  inclExclObj* obj = static_cast<inclExclObj*>(opts->inclExcl);
  std::string text = value;
  // Without quotes a name with a blank would end at the blank; as "my list" it is read as one
  // token.
  if (row->id == OPT_INCLEXCL && text[0] != '"') text = "\"" + text + "\"";
  char* cur = &text[0];
  while (*cur == ' ' || *cur == '\t') ++cur;
  char name[MAX_QUOTED_TOKEN + 1];
  int q = GetQuotedToken(&cur, name);
  if (q == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  // The stored form, the name between quotes, must fit the origin's field.
  if (q || strlen(name) + 2 > IE_FILE_NAME_MAX) return RC_FILE_NAME_TOO_LONG;
  if (!name[0]) return RC_INVALID_PARM;
  if (!apply) return RC_OK;
  std::string stored = std::string("\"") + name + "\"";
  unsigned previous;
  {
    std::unique_lock<std::shared_mutex> g(obj->lock_);
    // A file already read is skipped as long as the main list holds entries. With that list empty
    // the file is read again and gets a new code.
    if (obj->mainList_) {
      for (const std::string& s : obj->fileNames_)
        if (s == stored) return RC_OK;
    }
    previous = obj->sourceCode_;
    obj->fileNames_.push_back(stored);
    // The first file makes the size 1 and gets code 4, the second gets 5. Subtracting
    // IE_SRC_FIRST_FILE leads back to the index in fileNames_.
    obj->sourceCode_ = static_cast<unsigned>(obj->fileNames_.size()) + 3;
    // Lets the first statement of this file record its INCLEXCL line.
    obj->fileRecorded_ = 0;
  }
  // The lock has been released by now, as the callbacks for the file's lines take it themselves.
  int rc;
  if (row->id == OPT_INCLEXCL)
    rc = ProcIEFile(opts, 0, name);
  else if (row->id == OPT_DFSINCLEXCL)
    rc = ProcIEFile(opts, 1, name);
  else
    rc = -1;
  if (rc == RC_OK) obj->setSourceCode(previous);
  return rc;
}

// ---------------------------------------------------------------------------
// The listing

namespace {

// One item of the listing: a catalogue message or a line of text.
struct ListItem {
  // 0 means that text holds the line; another number is looked up in the catalogue when printing.
  int msgNum;
  std::string text;
};

// out holds IE_DISPLAY_MAX bytes.
bool displayText(const std::vector<uint32_t>& compiled, char* out, int* rc) {
  *rc = compiled.empty() ? RC_PATTERN_TOO_LONG
                         : mxDisplayPattern(compiled.data(), out, static_cast<int>(IE_DISPLAY_MAX));
  return *rc == RC_OK;
}

std::string listLine(const char* mode, const char* function, const char* pattern,
                     const char* origin) {
  // The 64 spare bytes cover what the format adds: at most 9 + 30 columns of padding, three
  // blanks, the newline and the terminator, together 44.
  std::vector<char> line(strlen(mode) + strlen(function) + strlen(pattern) + strlen(origin) + 64);
  snprintf(line.data(), line.size(), "%s %-9s %-30s %s\n", mode, function, pattern, origin);
  return line.data();
}

// The settings of one entry, as PrintIEDetails prints them.
std::string details(const mxInclExcl* e) {
  std::string s;
  ieDetailsText(e, &s);
  return s;
}

}  // namespace

// With a pattern it shows that pattern's compiled form and returns; otherwise it lists the chains.
// The lines are gathered under the shared lock and printed after its release, so slow output does
// not hold up a writer.
void inclExclObj::DispInclExclList(const char* pattern, int detailed, FILE* out) {
  if (!out) return;
  std::vector<ListItem> items;
  auto printAll = [&]() {
    for (const ListItem& it : items) {
      if (it.msgNum)
        nlfprintf(out, it.msgNum);
      else
        fputs(it.text.c_str(), out);
    }
  };
  if (pattern && *pattern) {
    uint32_t buf[1023 / 4 + 1];
    int len = 0;
    int rc = mxCompile(pattern, buf, 1023, &len, special_, 0);
    char text[IE_DISPLAY_MAX];
    if (rc == RC_OK) rc = mxDisplayPattern(buf, text, static_cast<int>(sizeof text));
    if (rc == RC_OK) {
      nlfprintf(out, IE_MSG_COMPILED, text);
    } else {
      // The compile code has no message of its own yet: it raises the return
      // code and is traced.
      TRACE(TR_INCLEXCL, "DispInclExclList(): '%s' does not compile, rc %d\n", pattern, rc);
      if (gRC) gRC->set(rc);
    }
    return;
  }
  // The fixed origins are found before the walk (GetIEFileName takes the
  // lock itself); the files' names come from the object's own copy.
  char fixedOrigins[IE_SRC_FIRST_FILE][IE_NAME_MAX + 1];
  for (unsigned c = 0; c < IE_SRC_FIRST_FILE; ++c)
    GetIEFileName(c, fixedOrigins[c], sizeof fixedOrigins[c]);
  try {
    std::shared_lock<std::shared_mutex> g(lock_);
    items.push_back({IE_MSG_LIST_HEAD1, {}});
    items.push_back({IE_MSG_LIST_HEAD2, {}});
    items.push_back({IE_MSG_LIST_HEAD3, {}});
    char text[IE_DISPLAY_MAX];
    char origin[IE_NAME_MAX + 1];
    int rc;
    // File origins are written into one shared buffer, so a result must be used before the next
    // call; listLine copies it.
    auto origin2 = [&](unsigned code) -> const char* {
      if (code < IE_SRC_FIRST_FILE) return fixedOrigins[code];
      size_t i = code - IE_SRC_FIRST_FILE;
      snprintf(origin, sizeof origin, "%s", i < fileNames_.size() ? fileNames_[i].c_str() : "");
      return origin;
    };
    auto dirList = [&](mxDirExcl* head, const char* function, int emptyMsg) {
      if (!head) items.push_back({emptyMsg, {}});
      for (mxDirExcl* d = head; d; d = d->next)
        if (displayText(d->compiled, text, &rc))
          items.push_back({0, listLine("Excl", function, text, origin2(d->sourceCode))});
    };
    dirList(fsList_, "Filespace", IE_MSG_NO_FS);
    dirList(dfsMode_ ? dfsDirList_ : dirList_, "Directory", IE_MSG_NO_DIR);
    auto fileList = [&](mxInclExcl* head, int emptyMsg) {
      // An emptyMsg of 0 keeps an empty chain silent, as for the size list below.
      if (!head && emptyMsg) items.push_back({emptyMsg, {}});
      for (mxInclExcl* e = head; e; e = e->next) {
        // 16 bytes are enough for the longest function name, which takes 15 with its terminator.
        char mode[16], func[16];
        mxGetDisplayMode(e->mode, mode);
        mxGetDisplayFunction(e->function, func);
        if (e->function == FUNC_IE_SYSOBJECT && !e->textFlag) {
          // Cleared because sysObjDisplayPattern leaves the buffer alone for an unknown code,
          // which would show the previous entry's text.
          text[0] = '\0';
          sysObjDisplayPattern(e->sysObjCode, text, sizeof text);
        } else if (e->function == FUNC_IE_SYSSTATE ||
                   (e->function == FUNC_IE_SYSSERVICE && !e->textFlag)) {
          strcpy(text, "ALL");
        } else if (e->function == FUNC_IE_SYSSERVICE) {
          snprintf(text, sizeof text, "%s", e->pattern.c_str());
        } else if (!displayText(e->compiled, text, &rc)) {
          continue;
        }
        items.push_back({0, listLine(mode, func, text, origin2(e->sourceCode))});
        if (detailed) items.push_back({0, details(e)});
      }
    };
    fileList(mainList_, IE_MSG_NO_MAIN);
    fileList(dfsList_, IE_MSG_NO_DFS);
    fileList(sizeList_, 0);
  } catch (const std::bad_alloc&) {
    // Leaving the try block has released the lock. What was gathered so far is printed ahead of
    // the message.
    printAll();
    nlfprintf(out, IE_MSG_NO_MEMORY);
    if (gRC) gRC->set(IE_MSG_NO_MEMORY);
    return;
  }
  printAll();
}

// ---------------------------------------------------------------------------
// Copies

namespace {

template <typename E>
bool copyChain(const E* from, E** to) {
  *to = nullptr;
  // tail addresses the field that takes the next copy, so the order is kept, and with it the
  // outcome of searches.
  E** tail = to;
  for (; from; from = from->next) {
    E* e = new (std::nothrow) E(*from);
    // The copies made so far already hang on *to, so the object that owns it frees them.
    if (!e) return false;
    // The copy took over the source's next. It is cut before linking, or a failure further on
    // would leave the new chain leading into the old one.
    e->next = nullptr;
    *tail = e;
    tail = &e->next;
  }
  return true;
}

}  // namespace

// Nobody else can reach the copy before it is returned, so the source alone is locked. On a
// failure the unique_ptr destroys the partial copy together with its chains.
inclExclObj* inclExclObj::clone() const {
  std::unique_ptr<inclExclObj> c(new (std::nothrow) inclExclObj(owner_));
  if (!c) return nullptr;
  std::shared_lock<std::shared_mutex> g(lock_);
  try {
    if (!copyChain(mainList_, &c->mainList_) || !copyChain(dfsList_, &c->dfsList_) ||
        !copyChain(sizeList_, &c->sizeList_) || !copyChain(dirList_, &c->dirList_) ||
        !copyChain(fsList_, &c->fsList_) || !copyChain(dfsDirList_, &c->dfsDirList_))
      return nullptr;
    c->stmtTexts_ = stmtTexts_;
    c->fileNames_ = fileNames_;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  c->current_ = current_;
  c->dfsMode_ = dfsMode_;
  c->fileRecorded_ = fileRecorded_;
  c->sourceCode_ = sourceCode_;
  c->special_ = special_;
  c->nasSet_ = nasSet_;
  c->restoreExclude_ = restoreExclude_;
  return c.release();
}

// ---------------------------------------------------------------------------
// Options-file line matching

namespace {

// Abbreviations from S up to the whole SERVERNAME count, in either case; an empty word does not.
bool prefixOfServerName(const char* word) {
  size_t n = strlen(word);
  return n > 0 && n <= 10 && strncasecmp(word, "SERVERNAME", n) == 0;
}

bool containsNoCase(const char* hay, const char* needle) {
  size_t n = strlen(needle);
  for (; *hay; ++hay)
    if (strncasecmp(hay, needle, n) == 0) return true;
  return false;
}

}  // namespace

int matchOptionValue(clientOptions* opts, const char* line, const char* keyword,
                     const char* pattern, int anyMode) {
  (void)opts;
  if (!line || !keyword || !pattern) return IE_LINE_OTHER;
  // The tokenizer walks through writable text, so it gets a copy of the line.
  std::string copy = line;
  char* cur = &copy[0];
  char word[IE_NAME_MAX + 1];
  GetToken(&cur, word, sizeof word);
  if (word[0] == '*') return IE_LINE_OTHER;
  StrUpper7Bit(word);
  // anyMode leaves out the first two letters, which makes INCLUDE and EXCLUDE equal, as both go on
  // with CLUDE. The length test makes sure that there are five letters to compare.
  size_t skip = anyMode && strlen(word) >= 7 && strncasecmp(word + 2, "CLUDE", 5) == 0 ? 2 : 0;
  const std::string kw = keyword;
  // For the keyword EXCLUDE a line with EXCLUDE.FILE, EXCLUDE.FILE.BACKUP or EXCLUDE.BACKUP fits
  // as well.
  const std::string cands[] = {kw, kw + ".FILE", kw + ".FILE.BACKUP", kw + ".BACKUP"};
  bool fits = false;
  for (const std::string& c : cands) {
    if (c.size() >= skip && strlen(word) >= skip &&
        strcasecmp(word + skip, c.c_str() + skip) == 0) {
      fits = true;
      break;
    }
    // The plain keyword is the first candidate, so a directory statement that gets here has missed
    // its one chance to fit.
    if (strstr(word, ".DIR")) return IE_LINE_OTHER;
    // Neither an include nor an exclude: the line can still open a server stanza or name an
    // include/exclude file.
    if (!containsNoCase(word, "CLUDE")) {
      if (prefixOfServerName(word)) return IE_LINE_STANZA;
      return strncasecmp(word, "INCLEXCL", 8) == 0 ? IE_LINE_RELATED : IE_LINE_OTHER;
    }
  }
  if (!fits) return IE_LINE_OTHER;

  char tok[MAX_QUOTED_TOKEN + 1];
  if (GetQuotedToken(&cur, tok) != RC_OK) tok[0] = '\0';
  std::string lp = tok;
  while (!lp.empty() && (lp.back() == '"' || lp.back() == ' ' || lp.back() == '\t')) lp.pop_back();
  if (!lp.empty() && lp.front() == '"') lp.erase(0, 1);
  const std::string asRead = lp;

  const char* given = pattern;
  const char* linePat = lp.c_str();
  if (strstr("EXCLUDE.DIR \"", keyword) && given[0] == '*' && lp.size() >= 2 &&
      (lp[0] == '*' || lp[0] == '?') && lp[1] == ':') {
    linePat += 2;
    given += 1;
  }
  if (strcasecmp(linePat, given) == 0) return IE_LINE_SAME;
  // The keyword fits and the pattern differs, which is as much as anyMode asks for.
  if (anyMode) return IE_LINE_RELATED;
  // Such a pattern may be written differently from the way it is displayed. The line is therefore
  // compiled and turned back into text, and that form is compared with pattern.
  if (asRead.find("...") != std::string::npos ||
      (asRead.find('[') != std::string::npos && asRead.find(']') != std::string::npos)) {
    uint32_t buf[IE_COMPILED_MAX / 4 + 1];
    int len = 0;
    specialchars set{};
    mxSetSpecialChars(12, &set);
    char text[IE_DISPLAY_MAX];
    if (mxCompile(asRead.c_str(), buf, IE_COMPILED_MAX, &len, set, 0) == RC_OK &&
        mxDisplayPattern(buf, text, static_cast<int>(sizeof text)) == RC_OK &&
        strcasecmp(text, pattern) == 0)
      return IE_LINE_SAME;
  }
  return IE_LINE_OTHER;
}

int matchOptionValue(clientOptions* opts, const wchar_t* line, const char* keyword,
                     const wchar_t* pattern, int anyMode) {
  if (!line || !pattern) return IE_LINE_OTHER;
  return matchOptionValue(opts, toNarrow(line).c_str(), keyword, toNarrow(pattern).c_str(),
                          anyMode);
}

// ---------------------------------------------------------------------------
// The seams into the options

namespace {

// The options hold the object as a void pointer, and these functions cast it back. Except for
// creation they take a null object: no copy is made, no origin set, and no file space excluded.
void* createObject(clientOptions* opts) { return new_InclExclObject(opts); }
void destroyObject(void* obj) { delete_InclExclObject(static_cast<inclExclObj*>(obj)); }
void* cloneObject(void* obj) { return obj ? static_cast<inclExclObj*>(obj)->clone() : nullptr; }
// Mount points are compared as this system names them: case matters.
int checkFsExclude(void* obj, const char* fileSpaceName) {
  return obj ? static_cast<inclExclObj*>(obj)->CheckFsExclude(fileSpaceName, 1) : 3;
}
void setOrigin(void* obj, int origin) {
  if (obj) static_cast<inclExclObj*>(obj)->setSourceCode(static_cast<unsigned>(origin));
}

}  // namespace

// Connects the options code to this module, and has to run before that code needs the pointers.
// From then on it reaches mxIECallBack for a statement and mxInclExclCallBack for an
// include/exclude file.
void inclExclInstallHooks() {
  optIEHooks.create = createObject;
  optIEHooks.destroy = destroyObject;
  optIEHooks.clone = cloneObject;
  optIEHooks.checkFsExclude = checkFsExclude;
  optIEStatementHook = mxIECallBack;
  optIEFileHook = mxInclExclCallBack;
  optIESetOriginHook = setOrigin;
}
