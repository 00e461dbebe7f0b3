/*
 * Lists how the include-exclude rules treat the objects of one directory, then recurses into its
 * subdirectories. Preview reads a directory into two pool-held lists, directories and files;
 * displayList filters each list, looks up the deciding statement and builds a line per entry,
 * which writeLine sends to the file and, on request, the console. displayList takes its path and
 * pattern from the request's fileSpec, so Preview points that at a working copy around each call
 * and puts the caller's back afterwards. The stream from previewFileOpen has to stay open until
 * the outermost Preview returns.
 */
#include "common/ba/walk/preview.h"

#include <fcntl.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/ba/walk/baobject.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/pbbind.h"
#include "common/mem/mempool.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/pol/inclexcl.h"
#include "common/pol/mxpattern.h"
#include "common/pol/policy.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psfsquery.h"
#include "common/ut/deventcol.h"
#include "common/ut/dlogfile.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"

namespace {

// The preview lies in the log directory, which others may write: only the
// program's own regular file there is filled.
FILE* openPreview(const char* name) {
  return psOpenOwnStream(name, O_WRONLY | O_CREAT | O_TRUNC, "w", 0600);
}

}  // namespace

int previewFileOpen(char* name, FILE** out) {
  *out = nullptr;
  FILE* f = openPreview(name);
  if (f == nullptr) {
    char* slash = strrchr(name, '/');
    // A name without a slash, or with its only slash in front as in "/prev.txt", has no directory
    // part to build, so the first failure stands. Otherwise the open is tried once more, after the
    // directories were made.
    if (slash != nullptr && slash != name) {
      *slash = '\0';
      const int built = DLogFile::utBuildPath(name);
      *slash = '/';
      if (built == 0) f = openPreview(name);
    }
  }
  if (f == nullptr) {
    nlprintf(MSG_PREVIEW_OPEN_FAILED, name);
    return RC_SYSTEM_RESOURCE;
  }
  nfDate now{};
  dateLocal(&now);
  char dateText[DATE_TEXT_SIZE + 1] = {};
  char timeText[TIME_TEXT_SIZE + 1] = {};
  dateFmt(&now, dateText, timeText);
  nlfprintf(f, MSG_PREVIEW_DATE, dateText, timeText);
  nlfprintf(f, MSG_PREVIEW_HEADINGS);
  *out = f;
  return 0;
}

void previewFileClose(FILE** f) {
  // Accepts a null pointer and an already closed stream; clearing *f makes a second call do
  // nothing.
  if (f != nullptr && *f != nullptr) {
    fclose(*f);
    *f = nullptr;
  }
}

// ---------------------------------------------------------------------------
// The listing

namespace {

constexpr size_t kPathLimit = 1023;  // longest subdirectory path descended into
constexpr int kMatchAny = 0x18;
constexpr int kMatchOne = 0x19;
constexpr int kPatternKind = 12;  // the standard wildcard set of the statements

// Filled on the first call and shared by all later ones; call_once keeps two threads from filling
// it at the same time.
const specialchars& standardChars() {
  static specialchars chars;
  static std::once_flag once;
  std::call_once(once, [] { mxSetSpecialChars(kPatternKind, &chars); });
  return chars;
}

// A catalogue text, "" when the catalogue lacks it.
std::string msgText(int num) {
  char* t = nullptr;
  nlMessage(t, num);
  std::string s = t ? t : "";
  // The catalogue text is allocated for the caller, so it is released once copied. Trailing line
  // ends are then cut, as one inside a column would split the output line.
  if (t) dsFree(t);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Every state but the two excluded ones counts as included, so a directory in
// PB_STATE_DIR_NOT_EXCLUDED is also descended into.
bool stateIncluded(unsigned state) { return state != PB_STATE_EXCLUDED && state != PB_STATE_IMPLICIT_EXCL; }

// The seven columns in output order; a column with nothing to tell holds "-".
struct Line {
  std::string name, size, type, status, pattern, source, mc;
};

void writeLine(const backupSpec* spec, const Line& l, FILE* f) {
  fprintf(f, "%s\t%s\t%s\t%s\t%s\t%s\t%s\n", l.name.c_str(), l.size.c_str(), l.type.c_str(),
          l.status.c_str(), l.pattern.c_str(), l.source.c_str(), l.mc.c_str());
  // The console widths are minimums: a name over 35 characters is printed whole and pushes the
  // later columns right.
  if (spec->consoleOutput)
    printf("%-35s   %-10s   %-10s   %-8s   %-20s   %-14s   %s\n", l.name.c_str(), l.size.c_str(),
           l.type.c_str(), l.status.c_str(), l.pattern.c_str(), l.source.c_str(), l.mc.c_str());
}

std::string sizeText(uint64_t bytes) {
  char buf[13] = {};
  const char* t = numFormatUint64ToMegKB(bytes, buf, 12);
  return t ? t : "0";
}

// The extension of an entry name ("/archive.tar.gz" -> ".gz"), "-" without a dot.
std::string extension(const char* entryName) {
  // Only the part after the last slash is searched, so "/a.b/c" gives "-", not ".b/c". A name such
  // as "/.profile" gives ".profile".
  const char* leaf = strrchr(entryName, '/');
  leaf = leaf ? leaf + 1 : entryName;
  const char* dot = strrchr(leaf, '.');
  return dot ? dot : "-";
}

// A deciding statement's pattern and origin columns.
void statementColumns(inclExclObj* ie, const std::vector<uint32_t>& compiled, unsigned source,
                      Line* l) {
  // Each column keeps its "-" when its text can't be had. The caller holds the read guard, since
  // compiled belongs to a statement in the shared lists.
  char text[PB_PATTERN_TEXT_MAX] = {};
  if (mxDisplayPattern(compiled.data(), text, sizeof text) == 0 && text[0]) l->pattern = text;
  char origin[IE_FILE_NAME_MAX + 1] = {};
  ie->GetIEFileName(source, origin, sizeof origin);
  if (origin[0]) l->source = origin;
}

// The first match in list order wins. The result points into the list itself, so the caller must
// hold the read guard until it is done with it.
mxDirExcl* firstDirExclusion(inclExclObj* ie, const char* name, int caseSensitive) {
  for (mxDirExcl* e = ie->dirHead(); e; e = e->next)
    if (!e->compiled.empty() &&
        mxMatch(e->compiled.data(), name, standardChars(), caseSensitive) == 1)
      return e;
  return nullptr;
}

unsigned char functionOf(const backupSpec* spec) {
  return spec->backType == BACKTYPE_ARCHIVE ? PB_OP_ARCHIVE : PB_OP_BACKUP;
}

cliFuncState_t opOf(const backupSpec* spec) {
  return spec->backType == BACKTYPE_ARCHIVE ? PB_OP_ARCHIVE : PB_OP_BACKUP;
}

// A memory pool that lives as long as its scope.
struct Pool {
  // A negative handle means the pool could not be created; users test h, and the destructor then
  // leaves it alone.
  int h = -1;
  Pool() : h(rvqpCreate(32, __FILE__, __LINE__)) {}
  ~Pool() {
    if (h >= 0) rvqpDestroy(h, __FILE__, __LINE__);
  }
  // A copy would destroy the same pool twice.
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
};

// A file specification copy in a pool of its own: the caller's pool (which
// the copy would otherwise share) is never touched.
struct SpecCopy {
  // Must stay declared before s: members are initialised in this order, and the copy is allocated
  // from the pool.
  Pool pool;
  // Null when there was nothing to copy or no memory; otherwise valid only as long as the pool.
  fileSpec_t* s = nullptr;
  explicit SpecCopy(fileSpec_t* from)
      : s(from && pool.h >= 0 ? fmMPCopyFileSpec(pool.h, from) : nullptr) {}
};

// Puts the caller's file specification back whatever the way out.
struct RestoreSpec {
  backupSpec* spec;
  fileSpec_t* own;
  ~RestoreSpec() { spec->fileSpec = own; }
};


bool hasWildcard(const char* s) { return s && strpbrk(s, "*?") != nullptr; }

// The line of a starting directory that a directory-exclusion statement excludes.
void listExcludedStart(backupSpec* spec, policyObject_t* policy, inclExclObj* ie,
                       const char* path, FILE* f) {
  Attrib a{};
  SpecCopy dir(spec->fileSpec);
  Line l{path, "0", msgText(MSG_PREVIEW_DIRECTORY), msgText(MSG_PREVIEW_EXCLUDED), "-", "-", "-"};
  // With an empty file name the specification stands for the directory itself. If any of these
  // steps fails, the line is still written, with "-" as its class.
  if (dir.s && fmSetFileName(dir.s, "") == 0 && fioGetAttrib(dir.s, &a, 0) == 0) {
    // The bind call takes a writable buffer, so it gets a copy instead of the caller's path.
    std::string name = path;
    pbDirBindWithName(policy, name.data(), &a, opOf(spec), spec->fileSpec->systemObjectType);
    if (a.boundClass && a.boundClass->name) l.mc = a.boundClass->name;
  }
  if (ie) {
    auto guard = ie->readGuard();
    if (mxDirExcl* e = firstDirExclusion(ie, path, fioFsIsCaseSensitive(spec->fileSpec)))
      statementColumns(ie, e->compiled, e->sourceCode, &l);
  }
  if (spec->filter != PREVIEW_FILTER_INCLUDED) writeLine(spec, l, f);
}

}  // namespace

void PrepareOutput() {
  nlprintf(MSG_PREVIEW_CONSOLE_HEAD1);
  nlprintf(MSG_PREVIEW_CONSOLE_HEAD2);
}

int IsMatch(const char* name, const char* pattern, int caseSensitive) {
  if (!name || !pattern) return 0;
  char n[FIO_PATH_LIMIT] = {};
  char p[FIO_PATH_LIMIT] = {};
  snprintf(n, sizeof n, "%s", name);
  snprintf(p, sizeof p, "%s", pattern);
  if (!caseSensitive) {
    StrUpper(n);
    StrUpper(p);
  }
  // Match is told to look for kMatchAny and kMatchOne, not for "*" and "?", so the pattern has to
  // be encoded first.
  cuEncodePattern(p);
  return Match(n, static_cast<unsigned>(strlen(n)), p, static_cast<unsigned>(strlen(p)), kMatchAny,
               kMatchOne, 0) != 0
             ? 1
             : 0;
}

void displayList(backupSpec* spec, S_DirEntNode* list, policyObject_t* policy, int isDirList,
                 FILE* f) {
  if (!spec || !spec->fileSpec || !f) return;
  fileSpec_t* fs = spec->fileSpec;
  inclExclObj* ie = psqGetInclExclObj(policy);
  const std::string pattern = fs->ll ? fs->ll : "";
  const int cs = fioFsIsCaseSensitive(fs);
  const bool showIncluded =
      spec->filter == PREVIEW_FILTER_ALL || spec->filter == PREVIEW_FILTER_INCLUDED;
  const bool showExcluded =
      spec->filter == PREVIEW_FILTER_ALL || spec->filter == PREVIEW_FILTER_EXCLUDED;
  // Full names are built in this copy, one entry after the other, so the request's own name, which
  // is also the pattern, stays as it was.
  SpecCopy entry(fs);
  if (!entry.s) return;
  for (S_DirEntNode* n = list; n; n = n->next) {
    if (!isDirList && !pattern.empty() && !IsMatch(n->name, pattern.c_str(), cs)) continue;
    const unsigned state = pbGetState(&n->attrib);
    if (state <= PB_STATE_DIR_NOT_EXCLUDED && state != PB_STATE_EXCLUDED && !showIncluded)
      continue;
    if ((state == PB_STATE_EXCLUDED || state == PB_STATE_IMPLICIT_EXCL) && !showExcluded) continue;
    if (fmSetFileName(entry.s, n->name) != 0) continue;
    const char* full = fmGetActualFullName(entry.s);
    Line l{full ? full : n->name, sizeText(n->attrib.size),
           isDirList ? msgText(MSG_PREVIEW_DIRECTORY) : extension(n->name),
           msgText(stateIncluded(state) ? MSG_PREVIEW_INCLUDED : MSG_PREVIEW_EXCLUDED),
           "-", "-", "-"};
    // An excluded entry keeps "-" here even if a class is bound to it.
    if (stateIncluded(state) && n->attrib.boundClass && n->attrib.boundClass->name)
      l.mc = n->attrib.boundClass->name;
    if (ie) {
      // Held until this entry's columns are filled, because the statements found are read in
      // place.
      auto guard = ie->readGuard();
      if (isDirList) {
        if (mxDirExcl* e = firstDirExclusion(ie, l.name.c_str(), cs))
          statementColumns(ie, e->compiled, e->sourceCode, &l);
      } else if (state == PB_STATE_INCLUDED || state == PB_STATE_EXCLUDED) {
        // Preview has already refused other types, so this is met only when displayList is called
        // directly. It ends the whole listing, not just this entry.
        if (spec->backType != BACKTYPE_SELECTIVE && spec->backType != BACKTYPE_ARCHIVE) {
          nlprintf(MSG_PREVIEW_BAD_TYPE);
          return;
        }
        const unsigned short want = state == PB_STATE_INCLUDED ? IE_MODE_INCLUDE : IE_MODE_EXCLUDE;
        mxInclExcl* head = ie->head(n->attrib.fs == 7 ? ieListDfs : ieListMain);
        // The first statement in list order that has the entry's mode, matches its full name and
        // covers the operation fills the columns. One written for archives only is thus passed
        // over in a backup preview. Entries in any other state name no statement.
        for (mxInclExcl* e = head; e; e = e->next) {
          if (e->mode != want || e->compiled.empty()) continue;
          if (mxMatch(e->compiled.data(), l.name.c_str(), standardChars(), cs) != 1) continue;
          if (!mxIEFuncMatches(functionOf(spec), e->function)) continue;
          statementColumns(ie, e->compiled, e->sourceCode, &l);
          break;
        }
      }
    }
    writeLine(spec, l, f);
  }
}

int Preview(Sess_o* sess, backupSpec* spec, FILE* f) {
  if (!spec || !spec->fileSpec || !f) return RC_INVALID_PARM;
  policyObject_t* policy = sess ? sessGetPolicy(sess) : nullptr;
  inclExclObj* ie = psqGetInclExclObj(policy);
  // Tested before anything is read, so a refused request writes no line to f.
  if (spec->backType != BACKTYPE_SELECTIVE && spec->backType != BACKTYPE_ARCHIVE) {
    nlprintf(MSG_PREVIEW_BAD_TYPE);
    return RC_PREVIEW_BAD_TYPE;
  }
  fileSpec_t* own = spec->fileSpec;
  RestoreSpec restore{spec, own};
  const char* actual = fmGetActualFullPath(own);
  if (!actual) return RC_NO_MEMORY;
  // Held as strings of their own, since the names inside the specifications are changed and reset
  // several times below.
  const std::string path = actual;
  const std::string ownHl = own->hl ? own->hl : "";
  const std::string ownLl = own->ll ? own->ll : "";
  const cliFuncState_t op = opOf(spec);

  if (spec->backType == BACKTYPE_SELECTIVE) {
    uint32_t source = 0;
    std::string p = path;
    // A result of 0 means the start is excluded: it gets its single line and nothing below it is
    // read. An archive skips this test.
    if (fioCheckDirExclude(policy, p.data(), 0, own->systemObjectType, source) == 0) {
      listExcludedStart(spec, policy, ie, path.c_str(), f);
      return 0;
    }
  }

  // Pool B holds the read copy and both entry lists, pool A the copy used for the descent. Both
  // live until this call returns, because the directory list is still being walked while the
  // levels below run; every open level therefore keeps its two pools.
  Pool poolA, poolB;
  if (poolA.h < 0 || poolB.h < 0) return RC_NO_MEMORY;
  fileSpec_t* copyA = fmMPCopyFileSpec(poolA.h, own);
  fileSpec_t* copyB = fmMPCopyFileSpec(poolB.h, own);
  if (!copyA || !copyB) return RC_NO_MEMORY;
  copyB->markExcludedDirs = 1;  // excluded directories are listed, not dropped

  int rc = fioPathCase(copyB);
  if (rc == RC_FIO_PATH_NOT_FOUND) return 0;
  if (rc != 0) return rc;

  fileNameLimits limits{};
  limits.maxNameLength = sess && sess->sessTestFuncMap(sess, 28) ? 512 : 256;
  DEventCollector events(sess);
  S_DirEntNode* dirs = nullptr;
  S_DirEntNode* files = nullptr;
  // Either the request's flag or a "*" or "?" in the name itself makes it a pattern.
  const bool wild = spec->isWildcarded != 0 || hasWildcard(ownLl.c_str());
  // A plain name with traverse takes two reads: one for the file of that name, one with the name
  // emptied for the subdirectories, where the same name is looked for again.
  if (spec->traverse == 1 && !wild && !ownLl.empty()) {
    rc = fioGetDirEntries2(policy, poolB.h, poolB.h, copyB, nullptr, &files, op, 0, &limits, 1, 1,
                           0, 0, &events, static_cast<cliType_t>(0), nullptr);
    events.HandleEvents(15);
    if (rc == 0) {
      fmSetFileName(copyB, "");
      rc = fioGetDirEntries2(policy, poolB.h, poolB.h, copyB, &dirs, nullptr, op, 1, &limits, 1, 1,
                             0, 0, &events, static_cast<cliType_t>(0), nullptr);
      events.HandleEvents(15);
    }
  } else {
    // For a pattern the whole directory is read; displayList does the matching once the name is
    // back in place.
    if (wild) fmSetFileName(copyB, "");
    rc = fioGetDirEntries2(policy, poolB.h, poolB.h, copyB, &dirs, &files, op,
                           copyB->ll && copyB->ll[0] ? 0 : 1, &limits, 1, 1, 0, 0, &events,
                           static_cast<cliType_t>(0), nullptr);
    events.HandleEvents(15);
  }
  // A path that does not exist lists nothing, whichever step finds it gone.
  if (rc == RC_FIO_PATH_NOT_FOUND) return 0;
  if (rc != 0) return rc;

  // The reads may have left copyB with an empty name, and displayList would then take it as no
  // pattern and list every file.
  fmSetPathName(copyB, ownHl.c_str());
  fmSetFileName(copyB, ownLl.c_str());
  fileSpec_t* listing = copyB;
  if (spec->dirsOnly) {
    const bool serverFilesOnly = spec->txnFilesOnly == 1 && sess && sess->sessTestFuncMap(sess, 18);
    listing = !serverFilesOnly && !spec->filesOnly ? copyA : own;
  }
  spec->fileSpec = listing;
  const std::string before = listing->ll ? listing->ll : "";
  displayList(spec, dirs, policy, 1, f);
  fmSetFileName(listing, before.c_str());
  displayList(spec, files, policy, 0, f);
  spec->fileSpec = own;

  if (spec->traverse) {
    for (S_DirEntNode* d = dirs; d; d = d->next) {
      // Such a directory has had its line from displayList if the filter shows it; it is just not
      // entered.
      if (d->unreadable || !stateIncluded(pbGetState(&d->attrib))) continue;
      const std::string sub = path + d->name;
      if (fioIsPathMSDfsJunction(sub.c_str()) || fioIsPathVolMountPoint(sub.c_str())) continue;
      // Ends the whole preview, not only this branch; lines already written stay. A path of 1000
      // characters and a name of 24 make 1024, one over the limit.
      if (ownHl.size() + strlen(d->name) > kPathLimit || sub.size() > kPathLimit)
        return RC_OPERAND_TOO_LONG;
      fmSetPathName(copyA, (ownHl + d->name).c_str());
      fmSetFileName(copyA, ownLl.c_str());
      spec->fileSpec = copyA;
      rc = Preview(sess, spec, f);
      spec->fileSpec = own;
      if (rc != 0) return rc;
    }
  }
  return 0;
}
