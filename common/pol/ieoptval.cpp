// The option values of the include statements that take them.
#include "common/pol/ieoptval.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <string>

#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/pol/inclexcl.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/numfmt.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

// Turns the name=value pairs of an include statement into typed settings attached to the
// statement's entry, and prints or traces them later. mxValidateOptionValue is the way in: it
// resolves the name to an option id, checks that the entry's mode and function take that id, and
// hands over to the validator for the function. The validator creates the value object at the
// first pair and finds it again at later ones, so the pairs of one statement add up. Keywords land
// in fields of that object, other values in its private options or in the entry, with flags that
// tell the printer what was written. CleanUpOptValues ends the object's life.
static const char trSrcFile[] = "ieoptval.cpp";

namespace {

// Which options each statement takes after its pattern.
struct inclExclOptTab {
  unsigned short mode;
  unsigned char function;
  const unsigned short* ids;  // 0-terminated
};
const unsigned short kImageIds[] = {OPT_DYNAMICIMAGE,
                                    OPT_IMAGETYPE,
                                    OPT_IMAGEGAPSIZE,
                                    OPT_SNAPSHOTPROVIDERIMAGE,
                                    OPT_PRESNAPSHOTCMD,
                                    OPT_POSTSNAPSHOTCMD,
                                    OPT_SNAPSHOTCACHESIZE,
                                    OPT_SNAPSHOTFSIDLEWAIT,
                                    OPT_SNAPSHOTFSIDLERETRIES,
                                    OPT_SNAPSHOTCACHELOCATION,
                                    0};
const unsigned short kFsIds[] = {OPT_FILELEVELTYPE,
                                 OPT_SNAPSHOTPROVIDERFS,
                                 OPT_PRESNAPSHOTCMD,
                                 OPT_POSTSNAPSHOTCMD,
                                 OPT_SNAPSHOTCACHESIZE,
                                 OPT_SNAPSHOTFSIDLEWAIT,
                                 OPT_SNAPSHOTFSIDLERETRIES,
                                 OPT_SNAPSHOTCACHELOCATION,
                                 OPT_MEMORYEFFICIENTBACKUP,
                                 OPT_DISKCACHELOCATION,
                                 0};
const unsigned short kNasIds[] = {OPT_TOC, 0};
const unsigned short kSizeIds[] = {OPT_SIZE, 0};
// These rows must agree with mxSupportsOptionValues, which the statement reader asks first. A
// function listed there but not here would have its pairs read and then refused; one listed here
// but not there would have them ignored without a check.
const inclExclOptTab ieOptTab[] = {
    {IE_MODE_INCLUDE, FUNC_IE_IMAGE, kImageIds},
    {IE_MODE_INCLUDE, FUNC_IE_FS, kFsIds},
    {IE_MODE_INCLUDE, FUNC_IE_NAS, kNasIds},
    {IE_MODE_INCLUDE, FUNC_IE_SIZE, kSizeIds},
};

// The walk ends at the 0, so each table needs one and an id of 0 is never found.
bool inIETable(const unsigned short* ids, unsigned short id) {
  for (; *ids; ++ids)
    if (*ids == id) return true;
  return false;
}

// Null means that this mode and function take no values. EXCLUDE.FS ends here, because the rows
// hold the include mode and both parts must agree.
const unsigned short* allowedIds(int mode, int function) {
  for (const inclExclOptTab& r : ieOptTab)
    if (r.mode == mode && r.function == function) return r.ids;
  return nullptr;
}

// A word of a value: the upper-cased value abbreviates it to at least min.
struct Word {
  const char* word;
  int min;
  // Goes into an unsigned char field and must not be negative, since wordValue returns -1 for no
  // word.
  int value;
  bool needsSnapshot;
};
template <size_t N>
const Word* findWord(const Word (&words)[N], const char* value) {
  // The first fitting row wins. In kToc "Y" gives YES and "PRE" gives PREFERRED, while "PR" is
  // below the minimum of 3 and fits nothing.
  for (const Word& w : words)
    if (Abbrev(value, w.word, w.min)) return &w;
  return nullptr;
}

const Word kFileLevel[] = {{"SNAPSHOT", 2, 1, true}, {"DYNAMIC", 2, 0, false}};
const Word kProviderFs[] = {{"KIPO", 4, IE_PROV_KIPO, true},
                            {"VSS", 3, IE_PROV_VSS, true},
                            {"WLF2", 4, IE_PROV_WLF2, true},
                            {"NONE", 4, IE_PROV_NONE, false}};
// "LINUX" is enough for LINUX_LVM; the other providers must be written out, as their minimum is
// their full length.
const Word kProviderImage[] = {{"KIPO", 4, IE_PROV_KIPO, true},
                               {"VSS", 3, IE_PROV_VSS, true},
                               {"WLF2", 4, IE_PROV_WLF2, true},
                               {"LINUX_LVM", 5, IE_PROV_LVM, true},
                               {"NONE", 4, IE_PROV_NONE, false}};
// NO is 2 rather than 0, to agree with the coding of dynamicImage, which starts as 2.
const Word kYesNo[] = {{"YES", 3, 1, false}, {"NO", 2, 2, false}};
const Word kToc[] = {{"PREFERRED", 3, IE_TOC_PREFERRED, false},
                     {"YES", 1, IE_TOC_YES, false},
                     {"NO", 1, IE_TOC_NO, false}};

// A word's value, or -1 for none or one this platform cannot serve.
template <size_t N>
int wordValue(const Word (&words)[N], const char* value) {
  const Word* w = findWord(words, value);
  // -1 is the mark for failure because 0 is a real value here, as with DYNAMIC or NONE.
  if (!w || (w->needsSnapshot && !psSupportsSnapshot())) return -1;
  return w->value;
}

// The word's value into *field; false, and the field kept, for none.
template <size_t N>
bool wordInto(const Word (&words)[N], const std::string& value, unsigned char* field) {
  int w = wordValue(words, value.c_str());
  if (w < 0) return false;
  *field = static_cast<unsigned char>(w);
  return true;
}

// Works on a copy, so the caller's text keeps its case for paths and commands.
std::string upper(const char* s) {
  std::string u = s;
  StrUpper7Bit(&u[0]);
  return u;
}

// Finds the entry's value object, or creates it at the first pair. Null comes back in two ways:
// with *rc at RC_NO_MEMORY when the object cannot be built, and with *rc still RC_OK when the
// entry already holds values of another class, which the dynamic_cast shows. Callers turn the
// second into RC_OPT_INVALID.
template <typename T>
T* valuesOf(mxInclExcl* e, int* rc) {
  *rc = RC_OK;
  if (!e->optValsOwner) {
    T* v = new (std::nothrow) T(optionsP ? optionsP->ctl.clientType : ctCLBackup);
    // A constructor returns no code, so built() tells whether the private options came up
    // complete. An object that did not is deleted here and never reaches the entry.
    if (!v || !v->built()) {
      delete v;
      *rc = RC_NO_MEMORY;
      return nullptr;
    }
    // The owner holds the lifetime and optVals is the plain pointer that readers use; the two must
    // change together.
    e->optValsOwner.reset(v);
    e->optVals = v;
  }
  return dynamic_cast<T*>(e->optVals);
}

}  // namespace

// ---------------------------------------------------------------------------
// The classes

DccIEOptVal::DccIEOptVal(cliType_t type, bool withOptions) {
  // The NAS and SIZE classes pass false: opts() stays null for them and they count as built at
  // once.
  if (!withOptions) {
    built_ = true;
    return;
  }
  opts_ = new (std::nothrow) clientOptions(type, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  built_ = opts_ && opts_->constructed && opts_->shTab;
  if (opts_) opts_->statementValues = 1;
}

// The header only forward-declares clientOptions, so the destructor has to be here, where the type
// is complete. Without private options the pointer is null, which delete accepts.
DccIEOptVal::~DccIEOptVal() { delete opts_; }

DccIEOptValFs::DccIEOptValFs(cliType_t type) : DccIEOptVal(type) {}

// Records that a value was written, as opposed to a field holding its default. An id without a
// case is ignored, so a new option needs a flag and a case here before the listing can show it as
// entered.
void DccIEOptValFs::setOverrideFlag(unsigned short id, int on) {
  bool v = on != 0;
  switch (id) {
    case OPT_FILELEVELTYPE: fileLevelGiven = v; break;
    case OPT_SNAPSHOTPROVIDERFS: providerFsGiven = v; break;
    case OPT_SNAPSHOTPROVIDERIMAGE: providerImageGiven = v; break;
    case OPT_DYNAMICIMAGE: dynamicImageGiven = v; break;
    case OPT_IMAGEGAPSIZE: gapSizeGiven = v; break;
    case OPT_PRESNAPSHOTCMD: preCmdGiven = v; break;
    case OPT_POSTSNAPSHOTCMD: postCmdGiven = v; break;
    case OPT_SNAPSHOTCACHELOCATION: cacheLocGiven = v; break;
    case OPT_SNAPSHOTCACHESIZE: cacheSizeGiven = v; break;
    case OPT_SNAPSHOTFSIDLERETRIES: idleRetriesGiven = v; break;
    case OPT_SNAPSHOTFSIDLEWAIT: idleWaitGiven = v; break;
    // One option raises two flags, as its value is split over memEff and diskCacheMethod.
    case OPT_MEMORYEFFICIENTBACKUP: memEffGiven = memEffDiskGiven = v; break;
    case OPT_DISKCACHELOCATION: diskCacheLocGiven = v; break;
    default: break;
  }
}

// Puts the flags, the fields and four numeric options back to their starting values. Texts inside
// the private options, such as the snapshot commands, are not cleared, but with their flags down
// the listing shows them as not entered.
void DccIEOptValFs::resetOptVal() {
  fileLevelGiven = providerFsGiven = providerImageGiven = dynamicImageGiven = false;
  gapSizeGiven = preCmdGiven = postCmdGiven = cacheLocGiven = cacheSizeGiven = false;
  idleRetriesGiven = idleWaitGiven = memEffGiven = memEffDiskGiven = diskCacheLocGiven = false;
  fileLevelType = memEff = 0;
  diskCacheMethod = false;
  diskCacheLoc[0] = '\0';
  providerFs = providerImage = IE_PROV_NONE;
  dynamicImage = 2;
  if (clientOptions* o = opts()) {
    o->opt.SNAPSHOTCACHESIZE = 100;
    o->opt.IMAGEGAPSIZE = 32;
    o->opt.SNAPSHOTFSIDLEWAIT = 2000;
    o->opt.SNAPSHOTFSIDLERETRIES = 99;
  }
}

// Checks one pair of an INCLUDE.FS or INCLUDE.IMAGE entry and stores it. Keywords are matched in
// an upper-cased copy, while paths and general options get the value as written. The flag is set
// last, so a refused value does not mark its option as given.
int DccIEOptValFs::validateOptVal(unsigned short id, char* name, char* value, mxInclExcl* e) {
  if (e->mode != IE_MODE_INCLUDE || !value || !*value) return RC_OPT_INVALID;
  int rc;
  DccIEOptValFs* v = valuesOf<DccIEOptValFs>(e, &rc);
  if (!v) return rc ? rc : RC_OPT_INVALID;
  std::string u = upper(value);
  switch (id) {
    case OPT_MEMORYEFFICIENTBACKUP: {
      const keywordListEntry* hit = nullptr;
      for (const keywordListEntry* k = memEffModes; k->keyword; ++k)
        if (Abbrev(u.c_str(), k->keyword, k->minAbbrev)) {
          hit = k;
          break;
        }
      if (!hit) return RC_OPT_INVALID;
      // Mode 2 is stored as memEff 1 with diskCacheMethod true; another mode, say 1, is stored as
      // it is with diskCacheMethod false. Both fields are written each time, so a repeated option
      // leaves nothing of the earlier one behind.
      v->diskCacheMethod = hit->value == 2;
      v->memEff = hit->value == 2 ? 1 : static_cast<unsigned char>(hit->value);
      break;
    }
    case OPT_DISKCACHELOCATION:
      // The strict bound leaves room for the terminator that strcpy adds: 1278 bytes fit the array
      // of 1279, one more is refused.
      if (strlen(value) >= sizeof v->diskCacheLoc) return RC_OPT_INVALID;
      strcpy(v->diskCacheLoc, value);
      break;
    case OPT_FILELEVELTYPE:
      if (!wordInto(kFileLevel, u, &v->fileLevelType)) return RC_OPT_INVALID;
      break;
    case OPT_SNAPSHOTPROVIDERFS:
      if (!wordInto(kProviderFs, u, &v->providerFs)) return RC_OPT_INVALID;
      break;
    case OPT_SNAPSHOTPROVIDERIMAGE:
      if (!wordInto(kProviderImage, u, &v->providerImage)) return RC_OPT_INVALID;
      break;
    case OPT_DYNAMICIMAGE:
      if (!wordInto(kYesNo, u, &v->dynamicImage)) return RC_OPT_INVALID;
      break;
    default:
      // Options without a field of their own go through the general rules, which run on the
      // statement's private options object. opts() is not null here, since valuesOf refuses an
      // object whose options were not built. The rules' own error code goes back unchanged.
      rc = v->opts()->optValidateOptionCL(value, name, 0, 1, e->optSource);
      if (rc) return rc;
      break;
  }
  v->setOverrideFlag(id, 1);
  return RC_OK;
}

// TOC is the one option taken. The value, its source and the given mark are set after the word has
// passed, so a bad word leaves an earlier TOC in force.
int DccIEOptValNAS::validateOptVal(unsigned short id, char* name, char* value, mxInclExcl* e) {
  (void)name;
  if (e->mode != IE_MODE_INCLUDE || !value || !*value || id != OPT_TOC) return RC_OPT_INVALID;
  int rc;
  DccIEOptValNAS* v = valuesOf<DccIEOptValNAS>(e, &rc);
  if (!v) return rc ? rc : RC_OPT_INVALID;
  if (!wordInto(kToc, upper(value), &v->toc)) return RC_OPT_INVALID;
  v->optSource = e->optSource;
  v->given = 1;
  return RC_OK;
}

// Parsing and its error codes are left to the number routine, which writes straight into the
// entry. No value object is created, so an INCLUDE.SIZE entry gets none from here.
int DccIEOptValSize::validateOptVal(unsigned short id, char* name, char* value, mxInclExcl* e) {
  (void)name;
  if (e->mode != IE_MODE_INCLUDE || !value || !*value || id != OPT_SIZE) return RC_OPT_INVALID;
  // The threshold lives in the entry; the class keeps nothing of its own.
  return numFormatStringToUint64(value, &e->sizeThreshold);
}

// ---------------------------------------------------------------------------
// The entry points

int mxSupportsOptionValues(int mode, int function) {
  return mode == IE_MODE_INCLUDE && (function == FUNC_IE_FS || function == FUNC_IE_IMAGE ||
                                     function == FUNC_IE_NAS || function == FUNC_IE_SIZE);
}

int mxValidateOptionValue(char* name, char* value, mxInclExcl* e) {
  if (!name || !e) return RC_OPT_INVALID;
  std::string u = upper(name);
  unsigned short id = optGetOptionId(u.c_str());
  // OPT_ZZZLASTENTRY is how the lookup answers for an unknown name.
  if (id == OPT_ZZZLASTENTRY) return RC_OPT_INVALID;
  // Comes before the table check, so IMAGETYPE is answered with a message and RC_OK whatever the
  // entry's function, and its value is dropped.
  if (id == OPT_IMAGETYPE) {
    nlprintf(IE_MSG_OBSOLETE_VALUE, "IMAGETYPE");
    return RC_OK;
  }
  // A known option can still be wrong for this statement: SIZE after INCLUDE.FS.NAS is refused
  // here.
  const unsigned short* ids = allowedIds(e->mode, e->function);
  if (!ids || !inIETable(ids, id)) return RC_OPT_INVALID;
  switch (e->function) {
    case FUNC_IE_FS:
    case FUNC_IE_IMAGE: return DccIEOptValFs::validateOptVal(id, &u[0], value, e);
    case FUNC_IE_NAS: return DccIEOptValNAS::validateOptVal(id, &u[0], value, e);
    case FUNC_IE_SIZE: return DccIEOptValSize::validateOptVal(id, &u[0], value, e);
    default: return RC_OPT_INVALID;
  }
}

int CleanUpOptValues(mxInclExcl* e) {
  if (!e) return RC_OK;
  // The plain pointer is cleared along with the owner, as it would otherwise point at a destroyed
  // object. A second call changes nothing.
  e->optValsOwner.reset();
  e->optVals = nullptr;
  return RC_OK;
}

// ---------------------------------------------------------------------------
// Printing and tracing

namespace {

const char kNotEntered[] = "<not entered>";

// LVM is known for images alone, as in the word tables. WLF2 is shown as UXO_WLF2, which is not
// the word a statement accepts.
const char* providerName(unsigned char p, bool image) {
  switch (p) {
    case IE_PROV_NONE: return "NONE";
    case IE_PROV_KIPO: return "KIPO";
    case IE_PROV_VSS: return "VSS";
    case IE_PROV_LVM: return image ? "LINUX_LVM" : "Unknown";
    case IE_PROV_WLF2: return "UXO_WLF2";
    default: return "Unknown";
  }
}

// Appends formatted text.
void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* fmt, ...) {
  char buf[1400];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the length the whole text needs. Up to 1399 characters fit beside the
  // terminator and are appended at once; a text of 1400 is formatted again into a string of 1401,
  // which is then cut to 1400 to drop the terminator.
  if (static_cast<size_t>(n) < sizeof buf) {
    out->append(buf, static_cast<size_t>(n));
    return;
  }
  std::string big(static_cast<size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it has to be started again.
  va_start(ap, fmt);
  vsnprintf(&big[0], big.size(), fmt, ap);
  va_end(ap);
  big.resize(static_cast<size_t>(n));
  *out += big;
}

void printFs(const DccIEOptValFs* v, std::string* out) {
  // Numbers and texts parsed by the general rules live in this object, so their lines test it
  // beside the flag.
  const clientOptions* o = v->opts();
  appendf(out, "    SNAPSHOT PROVIDER FS: %s\n",
          v->providerFsGiven ? providerName(v->providerFs, false) : kNotEntered);
  appendf(out, " SNAPSHOT PROVIDER IMAGE: %s\n",
          v->providerImageGiven ? providerName(v->providerImage, true) : kNotEntered);
  appendf(out, "           DYNAMIC IMAGE: %s\n",
          !v->dynamicImageGiven  ? kNotEntered
          : v->dynamicImage == 1 ? "YES"
          : v->dynamicImage == 2 ? "NO"
                                 : "unknown");
  if (v->gapSizeGiven && o)
    appendf(out, "            IMAGEGAPSIZE: %d\n", static_cast<int>(o->opt.IMAGEGAPSIZE));
  else
    appendf(out, "            IMAGEGAPSIZE: %s\n", kNotEntered);
  appendf(out, "           FILELEVELTYPE: %s\n",
          !v->fileLevelGiven      ? kNotEntered
          : v->fileLevelType == 0 ? "dynamic"
          : v->fileLevelType == 1 ? "snapshot"
                                  : "unknown");
  appendf(out, "          PRESNAPSHOTCMD: %s\n",
          v->preCmdGiven && o ? o->opt.PRESNAPSHOTCMD : kNotEntered);
  appendf(out, "         POSTSNAPSHOTCMD: %s\n",
          v->postCmdGiven && o ? o->opt.POSTSNAPSHOTCMD : kNotEntered);
  if (v->cacheSizeGiven && o)
    appendf(out, "       SNAPSHOTCACHESIZE: %d\n", static_cast<int>(o->opt.SNAPSHOTCACHESIZE));
  else
    appendf(out, "       SNAPSHOTCACHESIZE: %s\n", kNotEntered);
  appendf(out, "   SNAPSHOTCACHELOCATION: %s\n",
          v->cacheLocGiven && o ? o->opt.SNAPSHOTCACHELOCATION : kNotEntered);
  if (v->idleRetriesGiven && o)
    appendf(out, "   SNAPSHOTFSIDLERETRIES: %lu\n",
            static_cast<unsigned long>(o->opt.SNAPSHOTFSIDLERETRIES));
  else
    appendf(out, "   SNAPSHOTFSIDLERETRIES: %s\n", kNotEntered);
  if (v->idleWaitGiven && o) {
    appendf(out, "      SNAPSHOTFSIDLEWAIT: %lu\n",
            static_cast<unsigned long>(o->opt.SNAPSHOTFSIDLEWAIT));
    appendf(out, "%lu\n", static_cast<unsigned long>(o->ctl.idleWaitMinMs));
    appendf(out, "%s\n", o->ctl.idleWaitMinGiven ? "yes" : "no");
  } else {
    appendf(out, "      SNAPSHOTFSIDLEWAIT: %s\n", kNotEntered);
  }
}

}  // namespace

// Appends to out and leaves its earlier content. The class line is for include entries; the value
// lines go by function. An EXCLUDE.FS entry without a value object gives a null cast and shows its
// options as not entered.
int ieDetailsText(const mxInclExcl* e, std::string* out) {
  if (!e || !out) return RC_NO_MEMORY;
  if (e->mode == IE_MODE_INCLUDE) {
    appendf(out, "                 MC NAME: %s\n",
            e->mcName.empty() ? kNotEntered : e->mcName.c_str());
    if (e->function == FUNC_IE_SIZE) {
      char num[32];
      const char* s = numFormatUint64ToString(e->sizeThreshold, num, sizeof num);
      appendf(out, "                    SIZE: %s\n", s ? s : kNotEntered);
    }
  }
  if (e->function == FUNC_IE_FS || e->function == FUNC_IE_IMAGE) {
    const DccIEOptValFs* v = dynamic_cast<const DccIEOptValFs*>(e->optVals);
    if (!v)
      appendf(out, "                 OPTIONS: %s.\n", kNotEntered);
    else
      printFs(v, out);
  } else if (e->function == FUNC_IE_NAS) {
    const DccIEOptValNAS* v = dynamic_cast<const DccIEOptValNAS*>(e->optVals);
    if (!v) {
      appendf(out, "                 OPTIONS: %s.\n", kNotEntered);
    } else {
      const char* t = !v->given              ? kNotEntered
                      : v->toc == IE_TOC_NO  ? "no"
                      : v->toc == IE_TOC_YES ? "yes"
                                             : "preferred";
      appendf(out, "                     TOC: %s\n", t);
    }
  }
  return RC_OK;
}

// The text is complete before the first byte is written. A null out writes nothing and returns
// RC_NO_MEMORY, even if the entry itself was fine.
int PrintIEDetails(const mxInclExcl* e, FILE* out) {
  std::string text;
  int rc = ieDetailsText(e, &text);
  if (rc == RC_OK && out) fputs(text.c_str(), out);
  return out ? rc : RC_NO_MEMORY;
}

void TraceIEOptValues(unsigned char traceClass, const mxInclExcl* e) {
  if (!traceClass || !e) return;
  if (e->function == FUNC_IE_FS || e->function == FUNC_IE_IMAGE) {
    TRACE(traceClass, "TraceIEOptValue(): %s\n",
          e->function == FUNC_IE_FS ? "INCLUDE.FS" : "INCLUDE.IMAGE");
    const DccIEOptValFs* v = dynamic_cast<const DccIEOptValFs*>(e->optVals);
    // An entry without values is normal, as after a refused first pair, and has nothing more to
    // trace.
    if (!v || !v->opts()) return;
    TRACE(traceClass, "TraceIEOptValue(): FileLevelType = %d\n", v->fileLevelType);
    TRACE(traceClass, "TraceIEOptValue(): SnapshotCacheSize = %d\n",
          static_cast<int>(v->opts()->opt.SNAPSHOTCACHESIZE));
  } else if (e->function == FUNC_IE_NAS) {
    const DccIEOptValNAS* v = dynamic_cast<const DccIEOptValNAS*>(e->optVals);
    if (!v) return;
    TRACE(traceClass, "TraceIEOptValue(): TOC = %s; Source = %d\n",
          v->toc == IE_TOC_YES  ? "YES"
          : v->toc == IE_TOC_NO ? "NO"
                                : "PREFERRED",
          v->optSource);
  } else if (e->function != FUNC_IE_SIZE) {
    TRACE(traceClass, "TraceIEOptValue(): Option=Value not supported for FUNC_IE %d\n",
          e->function);
  }
}
