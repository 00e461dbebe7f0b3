/*
 * Turns operand text into fileSpec_t objects in stages. The backup, restore and destination
 * parsers make the text absolute where needed, normally canonicalise it with DoCanon, and split it
 * into file space and rest while a volSpec_t collects what the split learns. Origin, name space
 * and delimiters go into the specification before splitPathName cuts the rest, because the cut
 * uses those delimiters. setNames then stores the three names, and Building frees the work on an
 * early return. The hook table pointer is the only changeable state the calls share; the pre-scan
 * and the small helpers at the end work on the caller's memory.
 */
#include "common/filem/dsparse.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/rcodes.h"
#include "common/unx/unicode.h"
#include "common/unxsvc/psfsquery.h"
#include "common/unxsvc/psmount.h"
#include "common/ut/clntmisc.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dsparse.cpp";

namespace {

constexpr uint16_t kTsaBindery = 7;
constexpr char kBinderyName[] = "/BINDERY";
constexpr char kServerInfoName[] = "/Server Specific Info";
constexpr char kMvxFileSpace[] = "MORVEX";
constexpr char kSystemObject[] = "SYSTEMOBJECT";
// Only this many letters are compared, without regard to case: "SYSTEMO" selects the object form
// and the eight letters "SYSTEMST" the state form. "SYSTEM OBJECT" with its blank already differs
// at the seventh character.
constexpr size_t kSystemObjectPrefix = 7;
constexpr char kSystemObjectOperand[] = "SYSTEM OBJECT";
constexpr char kSystemState[] = "SYSTEMSTATE";
constexpr size_t kSystemStatePrefix = 8;
constexpr char kSystemStateNull[] = "\\SystemState\\NULL\\";
constexpr char kWin32Prefix[] = "\\\\?\\";
constexpr int kSlotStep = 20;

// Only the pointer is kept, so the installed structure must stay alive and unchanged while parsers
// may use it. The release store pairs with the acquire load: a thread that sees the pointer also
// sees the fields filled in before it was installed.
std::atomic<const dsFsTableHooks*> gTable{nullptr};

const dsFsTableHooks* tableHooks() { return gTable.load(std::memory_order_acquire); }

// The specification and the volume description a parser builds: both freed
// unless the specification is handed out. A specification in the caller's
// pool stays with that pool.
class Building {
 public:
  // Either allocation may fail, so parsers test spec(), and newVolume() where they need a volume,
  // before using them.
  explicit Building(int pool)
      : pool_(pool),
        spec_(pool == -1 ? fmNewFileSpec("", "", "") : fmMPNewFileSpec(pool, nullptr, "", "", "")) {
  }
  // The volume goes even after release(), so nothing handed out may point into it. Both delete
  // calls can receive null: the volume when newVolume() was never called, the specification after
  // release().
  ~Building() {
    fmDeleteVolSpec(vol_);
    if (pool_ == -1) fmDeleteFileSpec(spec_);
  }
  // A copy would free the same two objects a second time.
  Building(const Building&) = delete;
  Building& operator=(const Building&) = delete;

  bool newVolume() { return (vol_ = fmNewVolSpec("")) != nullptr; }
  fileSpec_t* spec() const { return spec_; }
  volSpec_t* vol() const { return vol_; }
  // Clearing the member is what keeps the destructor from freeing the specification the caller now
  // owns.
  fileSpec_t* release() {
    fileSpec_t* s = spec_;
    spec_ = nullptr;
    return s;
  }

 private:
  int pool_;
  fileSpec_t* spec_;
  volSpec_t* vol_ = nullptr;
};

std::string delimText(char delim) { return std::string(1, delim); }

// Splits the text behind the file space at its last delimiter. The name
// keeps (or is given) the delimiter in front; a name that is only the
// delimiter means every file of the directory. False when the name is longer
// than limit: counted behind its delimiter when behindDelim, else with it.
bool splitPathName(const std::string& rest, char delim, char esc, unsigned limit, bool behindDelim,
                   std::string* path, std::string* name) {
  path->clear();
  name->clear();
  if (rest.empty()) return true;
  std::string work = rest;
  const int n = fmCountDelimiters(work.c_str(), delim, esc);
  char* at = n > 0 ? fmDirectoryAtCount(work.data(), n, delim, esc) : nullptr;
  const size_t pos = at ? static_cast<size_t>(at - work.data()) : 0;
  *name = work.substr(pos);
  if (work[pos] != delim) name->insert(0, 1, delim);
  // The length is taken after a missing delimiter was added but before any '*' is. A limit of 256
  // counted behind the delimiter therefore admits a name of 257 bytes in all.
  const size_t len = behindDelim ? name->size() - 1 : name->size();
  if (len > limit) return false;
  *path = work.substr(0, pos);
  if (*name == delimText(delim)) name->push_back('*');
  return true;
}

// A path beginning with the delimiter and not ending with one.
void shapePath(std::string* path, char delim) {
  if (path->empty()) return;
  if ((*path)[0] != delim) path->insert(0, 1, delim);
  // The size test keeps a path that is just the delimiter; without it the root would become an
  // empty path.
  if (path->size() > 1 && path->back() == delim) path->pop_back();
}

// The setters run in order and the first failure ends the chain with its code. The resource type
// set here is read back later by setNames.
int copyVolumeOrigin(fileSpec_t* s, volSpec_t* v) {
  int rc = fmSetNTWServer(s, v->serverName);
  if (rc == RC_OK) rc = fmSetNTWAgent(s, v->targetService);
  if (rc == RC_OK) rc = fmSetTsaType(s, v->tsaType);
  return rc;
}

int copyVolumeAccess(fileSpec_t* s, volSpec_t* v) {
  int rc = fmSetVolume(s, v->volume);
  if (rc == RC_OK) rc = fmSetConnection(s, v->connection);
  return rc;
}

// File space, path and name with the volume's flags; the two resource types
// whose objects have fixed names get them.
int setNames(fileSpec_t* s, volSpec_t* v, const std::string& fs, const std::string& path,
             const std::string& name) {
  int rc = fmSetFileSpace(s, fs.c_str());
  if (rc == RC_OK) rc = fmSetMacHfsFsName(s, v->macHfsFsName);
  if (rc == RC_OK) rc = fmSetPathName(s, path.c_str());
  if (rc == RC_OK) rc = fmSetFileName(s, name.c_str());
  // The flags below are set only once all four names are stored, so a failure returns the code of
  // the setter that failed.
  if (rc != RC_OK) return rc;
  fmSetDriveLetter(s, v->driveLetter);
  fmSetFsIsUncName(s, v->fsIsUncName);
  fmSetFsIsLocal(s, v->fsIsLocal);
  fmSetFsIsVMP(s, v->fsIsVMP);
  // Tested on the specification, not the volume, so the type has to be copied before this call.
  // The fixed name replaces the parsed one that was stored a few lines above.
  if (s->tsaType == kTsaBindery) return fmSetFileName(s, kBinderyName);
  if (s->tsaType == FM_TSA_SERVER_INFO) return fmSetFileName(s, kServerInfoName);
  return RC_OK;
}

// cwd + delimiter + operand.
std::string absoluteOf(const char* cwd, char delim, const char* operand) {
  return std::string(cwd) + delim + operand;
}

// The full DSP_CWD_SIZE is passed on whatever the argument points to, so cwd must be a buffer of
// that size.
bool readCwd(char* cwd, int* rc) {
  *rc = psGetCurrentDir(cwd, DSP_CWD_SIZE);
  return *rc == RC_OK;
}

// Splits name into local file space and rest, once more when the volume's
// name space or resource type asks for it (the first split fills them in).
void splitLocal(std::string& name, std::string* fs, std::string* rest, volSpec_t* vol,
                char*** fsList) {
  // Each buffer can hold the whole name with its terminator, so neither half can outgrow it
  // however the name is divided.
  std::string fsBuf(name.size() + 1, '\0'), restBuf(name.size() + 1, '\0');
  // The second pass repeats the split with the volume as the first pass left it. Both outputs are
  // emptied first so that nothing of the earlier result remains, and the loop ends after two
  // passes even if the condition still holds.
  for (int pass = 0; pass < 2; ++pass) {
    fsBuf[0] = restBuf[0] = '\0';
    psParseLocalFS(name.data(), fsBuf.data(), restBuf.data(), vol, 0, fsList);
    if (!(vol->nameSpace == FM_NS_NDS || vol->tsaType == FM_TSA_SERVER_FS)) break;
  }
  *fs = fsBuf.c_str();
  *rest = restBuf.c_str();
}

void traceSpec(const char* title, fileSpec_t* s) {
  if (!TR_GENERAL) return;
  trPrintf(trSrcFile, __LINE__, "%s", title);
  fmPrintFileSpec(s);
}

bool anyWildCardInFs(const std::string& fs) {
  const char* p = fs.c_str();
  // The '?' in this prefix is part of the notation and would otherwise be taken for a wildcard.
  if (strncmp(p, kWin32Prefix, sizeof kWin32Prefix - 1) == 0) p += sizeof kWin32Prefix - 1;
  return clmAnyWildCards(p) != 0;
}

void logDestTooLong(const char* a, const char* b, const char* c) {
  trNlsLogPrintf(trSrcFile, __LINE__, TR_DIROPS, DSP_MSG_DEST_TOO_LONG, a, b, c);
}

// The client kinds whose destinations stay relative (the web client agent in
// both its modes: it names destinations from the browser's side).
bool keepsRelativeDestination() {
  clientOptions* o = optGetThreadOptionP();
  // Without thread options the command-line type stands, which makes destinations absolute.
  cliType_t type = ctCLBackup;
  if (o) o->optGetClientType(&type);
  return type == ctDIWebClient || type == ctDIJavaGUI;
}

}  // namespace

void dsSetFsTableHooks(const dsFsTableHooks* h) { gTable.store(h, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Canonical paths

namespace {

// Bytes of the root of path: left alone by DoCanon. -1: the whole path.
long rootLength(const char* p, char delim) {
  // The second delimiter of a network name belongs to the root: "/a" gives 1, "//srv/x" gives 2. A
  // relative name or a braced local one such as "{/home}/a" gives 0, and a braced network name is
  // not touched at all.
  if (p[0] == delim) return p[1] == delim ? 2 : 1;
  if (p[0] != '{') return 0;
  const bool quotedNet = p[1] == '"' && p[2] == delim && p[3] == delim;
  const bool net = p[1] == delim && p[2] == delim;
  return quotedNet || net ? -1 : 0;
}

}  // namespace

void DoCanon(char* path, char delim) {
  if (!path || !*path) return;
  psRemoveUnnecessaryDelimiters(path);
  // Measured only now because the call above edits the text in place. Callers that hold the path
  // in a std::string must likewise shrink it to strlen afterwards.
  const size_t len = strlen(path);
  const bool trailing = path[len - 1] == delim;
  const long root = rootLength(path, delim);
  // A path that is nothing but its root has to leave here. For "/", the code below would emit the
  // root and then the trailing delimiter, giving "//", one byte more than the buffer is known to
  // hold.
  if (root < 0 || static_cast<size_t>(root) == len) return;

  std::vector<std::string> parts;
  const char* p = path + root;
  std::string cur;
  auto endComponent = [&] {
    if (cur.empty() || cur == ".") {
    } else if (cur == "..") {
      // With nothing left to drop, ".." is ignored, so "/../a" becomes "/a" and cannot climb above
      // the root.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(cur);
    }
    cur.clear();
  };
  while (*p) {
    // Stepping by whole characters keeps a byte inside a multibyte character from being mistaken
    // for the delimiter.
    int n = CharSize(p);
    if (n <= 0) n = 1;  // an invalid byte is taken as it is
    if (n == 1 && *p == delim) {
      endComponent();
      ++p;
      continue;
    }
    cur.append(p, static_cast<size_t>(n));
    p += n;
  }
  endComponent();

  // Traced for "/a/./b/../c/": the root is "/", the parts end as "a" and "c", and the kept
  // trailing delimiter makes the result "/a/c/".
  std::string out(path, static_cast<size_t>(root));
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += delim;
    out += parts[i];
  }
  if (trailing) out += delim;
  // Never longer than the input: only runs, "." and ".." were taken out,
  // and the kept trailing delimiter was there.
  memcpy(path, out.c_str(), out.size() + 1);
}

// ---------------------------------------------------------------------------
// Backup operands

fileSpec_t* parseBackOperand(char* operand, int* rc, int lightParse) {
  TRACE(TR_ENTER, "%s(): enter with operand '%s'; bParseLite = '%s'\n", "parseBackOperand",
        operand ? operand : "", lightParse ? "YES" : "NO");
  // Lets the code below write *rc unconditionally when the caller passes null.
  int dummy;
  if (!rc) rc = &dummy;
  Building b(-1);
  if (!b.spec() || !b.newVolume()) {
    *rc = RC_NO_MEMORY;
    return nullptr;
  }
  if (!operand) {
    *rc = RC_INVALID_PARM;
    return nullptr;
  }
  fileSpec_t* s = b.spec();
  volSpec_t* v = b.vol();
  char cwd[DSP_CWD_SIZE];
  if (!readCwd(cwd, rc)) return nullptr;

  std::string name = operand;
  // A leading '{' marks a file space given in braces, which is complete in itself and must not get
  // the current directory in front.
  if (name[0] != '/' && name[0] != '{') {
    // Checked before canonicalising, so an operand is refused even if removing "." or ".." would
    // have shortened it. With a current directory of 5 bytes, an operand of 1273 bytes still fits
    // (5 + 1 + 1273 = 1279) and one of 1274 does not.
    if (strlen(cwd) + 1 + name.size() > DSP_BACK_OPERAND_MAX) {
      *rc = RC_OPERAND_TOO_LONG;
      return nullptr;
    }
    name = absoluteOf(cwd, '/', operand);
  }
  DoCanon(name.data(), v->dirDelimiter);
  name.resize(strlen(name.c_str()));
  // Operands that arrived absolute meet the limit here for the first time, in their canonical
  // length.
  if (name.size() > DSP_BACK_OPERAND_MAX) {
    *rc = RC_OPERAND_TOO_LONG;
    return nullptr;
  }

  std::string fs, rest;
  splitLocal(name, &fs, &rest, v, nullptr);
  if (rest.size() > DSP_BACK_OPERAND_MAX) {
    *rc = RC_OPERAND_TOO_LONG;
    return nullptr;
  }

  *rc = copyVolumeOrigin(s, v);
  if (*rc == RC_OK) *rc = fmSetNameSpace(s, v->nameSpace);
  if (*rc == RC_OK) *rc = fmSetFSCaseSensitivity(s, v->bIsFSCaseSensitive);
  // Must precede the split of path and name below, which reads dirDelimiter and escapeChar from
  // the specification.
  if (*rc == RC_OK) *rc = fmSetDelimiters(s, static_cast<int>(v->nameSpace));
  if (*rc == RC_OK) *rc = copyVolumeAccess(s, v);
  if (*rc != RC_OK) return nullptr;

  std::string path, fname;
  if (!splitPathName(rest, s->dirDelimiter, s->escapeChar, DSP_BACK_NAME_MAX, true, &path,
                     &fname)) {
    *rc = RC_FILE_NAME_TOO_LONG;
    return nullptr;
  }
  // Only the file-space part is tested; wildcards in the path or the file name are passed on in
  // the specification.
  if (anyWildCardInFs(fs)) {
    *rc = RC_FS_WILDCARD;
    return nullptr;
  }
  shapePath(&path, s->dirDelimiter);
  if ((*rc = setNames(s, v, fs, path, fname)) != RC_OK) return nullptr;
  traceSpec("ParseBackOperand fileSpec:\n", s);

  if (lightParse) {
    fmSetFsBasicType(s, FM_FS_BASIC_UNKNOWN);
  } else {
    fioStatFSInfo info = {};
    // The query takes the specification itself, so the names are stored first. A failed query is
    // not a failed parse: the type is marked unknown and the specification is still returned.
    if (fioStatFS(s, &info) == RC_OK) {
      fmSetFsBasicType(s, info.basicType);
    } else {
      fmSetFsBasicType(s, FM_FS_BASIC_UNKNOWN);
      TRACE(TR_GENERAL, "parseBackOperand(): type of the file system(%s) is unknown!\n",
            fs.c_str());
    }
  }
  *rc = RC_OK;
  return b.release();
}

// ---------------------------------------------------------------------------
// Restore operands

namespace {

// The system-object forms of a restore operand: true when operand is one,
// with the operand it stands for.
bool systemObjectOperand(const char* operand, std::string* out) {
  if (strncasecmp(operand, kSystemObject, kSystemObjectPrefix) == 0) {
    *out = kSystemObjectOperand;
    return true;
  }
  if (strncasecmp(operand, kSystemState, kSystemStatePrefix) == 0) {
    // The state form stands for an empty operand; no current directory is put in front of it.
    out->clear();
    return true;
  }
  return false;
}

// Server file space and rest of name; false for an unclosed brace.
bool splitServer(const std::string& name, volSpec_t* v, Sess_o* sess, corrSTable_t* table,
                 char* node, char* fsNameOut, std::string* fs, std::string* rest, int load) {
  // Working on a copy also leaves name intact for a second call after the volume has been filled
  // in.
  std::string work = name;  // the split overwrites the closing brace
  std::string fsBuf(work.size() + 1, '\0'), restBuf(work.size() + 1, '\0');
  if (psParseServerFS(v, sess, table, node, work.data(), fsBuf.data(), fsNameOut, restBuf.data(),
                      load) != RC_OK)
    return false;
  *fs = fsBuf.c_str();
  *rest = restBuf.c_str();
  return true;
}

}  // namespace

fileSpec_t* parseRestOperand(char* operand, char* node, char* fsNameOut, corrSTable_t* table,
                             Sess_o* sess, int pool, int load) {
  if (TR_ENTER && TR_DEBUG)
    trPrintf(trSrcFile, __LINE__, "parseRestOperand: enter with '%s'\n", operand ? operand : "");
  if (!operand || !fsNameOut) return nullptr;
  Building b(pool);
  if (!b.spec() || !b.newVolume()) return nullptr;
  fileSpec_t* s = b.spec();
  volSpec_t* v = b.vol();
  char cwd[DSP_CWD_SIZE];
  int rc;
  if (!readCwd(cwd, &rc)) return nullptr;

  std::string name;
  if (systemObjectOperand(operand, &name)) {
    s->isSystemObject = 1;  // no setter: the flag is the parser's alone
  } else if (operand[0] != '/' && operand[0] != '{') {
    name = absoluteOf(cwd, '/', operand);
    // Applies only to operands joined to the current directory. One that was already absolute is
    // bounded later, by the limit on its rest.
    if (name.size() > DSP_REST_OPERAND_MAX) return nullptr;
  } else {
    name = operand;
  }
  // Looked for in the operand as typed, case included. Such a name skips DoCanon and so reaches
  // the split exactly as the user gave it.
  const bool systemState = strstr(operand, kSystemStateNull) != nullptr;
  if (!systemState) {
    DoCanon(name.data(), v->dirDelimiter);
    name.resize(strlen(name.c_str()));
  }

  const dsFsTableHooks* t = tableHooks();
  std::string fs, rest;
  if (!splitServer(name, v, sess, table, node, fsNameOut, &fs, &rest, load)) return nullptr;
  // Once the table has entries, a second split and the load hook further down must not fetch it
  // again. The first split above still gets the caller's value.
  if (t && t->numEntries && t->numEntries(table) > 0) load = 0;
  // The first split fills in the name space and resource type; for these combinations the name is
  // split again with them known.
  if (v->nameSpace == FM_NS_NDS || (v->tsaType == FM_TSA_SERVER_FS && v->nameSpace != 0)) {
    if (!splitServer(name, v, sess, table, node, fsNameOut, &fs, &rest, load)) return nullptr;
  }

  if (copyVolumeOrigin(s, v) != RC_OK || fmSetNameSpace(s, v->nameSpace) != RC_OK) return nullptr;
  // For a server file space the answer comes from the specification, which is why its origin and
  // name space are copied beforehand.
  const int caseSensitive =
      s->tsaType == FM_TSA_SERVER_FS ? fmIsCaseSensitive(s) : v->bIsFSCaseSensitive;
  fmSetFSCaseSensitivity(s, caseSensitive);
  if (fmSetDelimiters(s, static_cast<int>(v->nameSpace)) != RC_OK ||
      fmSetVolume(s, v->volume) != RC_OK)
    return nullptr;
  const char delim = s->dirDelimiter;

  uint32_t fsId = 0;
  uint8_t csType = 0;
  std::string path, fname;
  // Without a rest the table is not searched: path and name stay empty and the identifier and
  // code-set type stay 0.
  if (!rest.empty()) {
    if (t && t->load && load == 1) t->load(table, sess, node);
    const void* entry = t && t->find ? t->find(table, fs.c_str()) : nullptr;
    if (entry) {
      fsId = t->fsID ? t->fsID(entry) : 0;
      csType = t->csType ? t->csType(entry) : 0;
      // A known file space replaces the sensitivity set earlier from the volume.
      fmSetFSCaseSensitivity(s, fioFsIsCaseSensitive(s));
    }
    if (clmAnyWildCards(fs.c_str())) return nullptr;
    // The added delimiter counts towards the path limit tested next.
    if (rest[0] != delim) rest.insert(0, 1, delim);
    if (rest.size() > DSP_REST_PATH_MAX) return nullptr;
    if (!splitPathName(rest, delim, s->escapeChar, DSP_NAME_MAX, false, &path, &fname))
      return nullptr;
  }
  if (fname == delimText(delim)) fname += '*';

  // A system-state object names its component behind a '|' in the path.
  const std::string allFiles = delimText(delim) + '*';
  // With '\' as delimiter, path "\\host" and name "\reg" become path "\\host\reg|" and name "\*".
  // A path that already holds '|', or a name that already means all files, is left alone, so the
  // mark is not added twice.
  if (systemState && path.find('|') == std::string::npos && path.compare(0, 2, "\\\\") == 0 &&
      fname != allFiles) {
    path += fname + "|";
    fname = allFiles;
  }

  fmSetfsID(s, fsId);
  fmSetFsCsType(s, csType);
  if (fmSetBIsMacHfsFS(s, v->bIsMacHfsFS) != RC_OK || setNames(s, v, fs, path, fname) != RC_OK)
    return nullptr;
  traceSpec("parseRestOperand fileSpec:\n", s);
  return b.release();
}

fileSpec_t* parseRestOperand(char* operand, char* node, char* fsNameOut, corrSTable_t* table,
                             Sess_o* sess) {
  // A specification with its own pool, and a table load if the table is still empty.
  return parseRestOperand(operand, node, fsNameOut, table, sess, -1, 1);
}

// ---------------------------------------------------------------------------
// Destination operands

namespace {

// False (logged) when a component of path is longer than a directory name may be.
bool componentsFit(const std::string& path) {
  if (path.empty()) return true;
  pathParse_t st;
  st.escape = 0;
  std::string copy = path;
  // The first call only loads the iterator and returns null. Its copy holds 1023 bytes, the same
  // as DSP_DEST_PATH_MAX, so the caller must check the path's total length first or the tail would
  // go unexamined.
  parsePath(&st, copy.data());
  while (const char* c = parsePath(&st, nullptr)) {
    // The component starts with its delimiter, which the limit leaves out: 256 bytes pass, 257 are
    // refused.
    if (strlen(c + 1) > DSP_DEST_DIR_NAME_MAX) {
      logDestTooLong("", "", c + 1);
      return false;
    }
  }
  return true;
}

}  // namespace

fileSpec_t* parseDestOperand(fileSpec_t* source, wchar_t* operand, int pool) {
  if (!source || !operand) return nullptr;
  // Room for every character in the longest local form.
  const size_t wlen = wcslen(operand);
  // MB_LEN_MAX bytes for each wide character and one for the terminator, so length alone cannot
  // make the conversion fail.
  std::string narrow(wlen * MB_LEN_MAX + 1, '\0');
  const bool converted =
      psUcsToLocal(operand, 0, narrow.data(), static_cast<unsigned>(narrow.size())) >= 0;
  narrow.resize(strlen(narrow.c_str()));
  if (TR_ENTER && TR_DEBUG)
    trPrintf(trSrcFile, __LINE__, "parseDestOperand: enter with '%s'\n", narrow.c_str());

  Building b(pool);
  if (!b.spec()) return nullptr;
  // Comes before the conversion result is looked at, so an operand that is too long gets its
  // message even when it could not be converted.
  if (wlen > DSP_DEST_OPERAND_MAX) {
    logDestTooLong("", "", narrow.c_str());
    return nullptr;
  }
  if (!converted || !b.newVolume()) return nullptr;
  if (clmAnyWildCards(narrow.c_str())) return nullptr;
  fileSpec_t* s = b.spec();
  volSpec_t* v = b.vol();
  // The delimiter read next follows from the name space of the source, so this order matters.
  fmSetVolNameSpace(v, source->nameSpace);
  const char delim = v->dirDelimiter;

  char cwd[DSP_CWD_SIZE] = "";
  int rc;
  const bool relativeStays = keepsRelativeDestination();
  std::string name = narrow;
  if (!relativeStays) {
    if (!readCwd(cwd, &rc)) return nullptr;
    // An empty operand also lands here and becomes the current directory followed by a delimiter.
    if (name.empty() || name[0] != delim)
      name = absoluteOf(cwd, v->dirDelimiterStr[0], narrow.c_str());
  }
  DoCanon(name.data(), delim);
  name.resize(strlen(name.c_str()));
  std::string fs, rest;
  splitLocal(name, &fs, &rest, v, nullptr);

  if (copyVolumeOrigin(s, v) != RC_OK || fmSetNameSpace(s, source->nameSpace) != RC_OK ||
      fmSetServerNameSpace(s, source->serverNameSpace) != RC_OK ||
      fmSetDelimiters(s, static_cast<int>(v->nameSpace)) != RC_OK ||
      copyVolumeAccess(s, v) != RC_OK)
    return nullptr;

  std::string path, fname;
  if (!splitPathName(rest, s->dirDelimiter, 0, DSP_NAME_MAX, false, &path, &fname)) return nullptr;
  // A name that yields no file space is placed in that of the current directory. Client kinds that
  // keep relative names have not read that directory yet, so it is fetched now; only the file
  // space of this split is used.
  if (fs.empty()) {
    if (relativeStays && !readCwd(cwd, &rc)) return nullptr;
    std::string here = cwd, unused;
    splitLocal(here, &fs, &unused, v, nullptr);
  }
  shapePath(&path, s->dirDelimiter);
  // Measured after shapePath, so an added leading delimiter counts and a removed trailing one does
  // not.
  if (path.size() > DSP_DEST_PATH_MAX) {
    logDestTooLong("", path.c_str(), "");
    return nullptr;
  }
  if (!componentsFit(path)) return nullptr;

  if (fmSetBIsMacHfsFS(s, v->bIsMacHfsFS) != RC_OK) return nullptr;
  fmSetFSCaseSensitivity(s, v->bIsFSCaseSensitive);
  if (setNames(s, v, fs, path, fname) != RC_OK) return nullptr;
  s->backupDest = 1;  // no setter: the destination mark is the parser's alone
  traceSpec("ParseDestOperand fileSpec:\n", s);
  return b.release();
}

fileSpec_t* parseDestOperand(fileSpec_t* source, wchar_t* operand) {
  return parseDestOperand(source, operand, -1);
}

fileSpec_t* parseDestOperand(fileSpec_t* source, char* operand, int pool) {
  if (!operand) return nullptr;
  wchar_t wide[DSP_DEST_CONVERT_MAX + 1];
  unsigned written = 0;
  // An operand longer than the buffer converts to its first characters and
  // is then refused as too long.
  std::string cut = operand;
  // Counts characters while i counts bytes, so the cut falls on a character boundary. The 2304
  // characters kept still exceed the 2302 the wide form accepts; DSP_DEST_CONVERT_MAX must stay
  // the larger of the two or a cut operand would pass as a complete one.
  for (size_t chars = 0, i = 0; i < cut.size(); ++chars) {
    if (chars == DSP_DEST_CONVERT_MAX) {
      cut.resize(i);
      break;
    }
    const int n = CharSize(cut.c_str() + i);
    // An invalid byte refuses the operand here, whereas DoCanon would take it as a character of
    // its own.
    if (n <= 0) return nullptr;
    i += static_cast<size_t>(n);
  }
  // An empty operand is refused at this point; the wide form has no such check and would use the
  // current directory.
  if (psLocalToUcs(cut.c_str(), 0, wide, sizeof wide, &written) < 0 || wide[0] == L'\0')
    return nullptr;
  return parseDestOperand(source, wide, pool);
}

fileSpec_t* parseDestOperand(fileSpec_t* source, char* operand) {
  return parseDestOperand(source, operand, -1);
}

// ---------------------------------------------------------------------------
// Journal names and mail-server databases

fileSpec_t* parseFullQName(char* name, char*** fsList) {
  TRACE(TR_ENTER, "Enter parseFullQName with %s\n", name ? name : "");
  if (!name) return nullptr;
  Building b(-1);
  if (!b.spec() || !b.newVolume()) return nullptr;
  fileSpec_t* s = b.spec();
  volSpec_t* v = b.vol();
  std::string work = name, fs, rest, path, fname;
  // The name goes straight to the split, without DoCanon, so "." and ".." components stay as they
  // were recorded.
  splitLocal(work, &fs, &rest, v, fsList);
  if (!splitPathName(rest, s->dirDelimiter, 0, DSP_NAME_MAX, false, &path, &fname)) return nullptr;
  if (setNames(s, v, fs, path, fname) != RC_OK || fmSetVolume(s, v->volume) != RC_OK)
    return nullptr;
  traceSpec("ParseBackOperand fileSpec:\n", s);
  return b.release();
}

fileSpec_t* parseMvxOperand(char* operand) {
  TRACE(TR_ENTER, "Enter ParseMvxOperand with %s\n", operand ? operand : "");
  if (!operand) return nullptr;
  Building b(-1);
  if (!b.spec()) return nullptr;
  fileSpec_t* s = b.spec();
  fmSetTsaType(s, FM_TSA_PLAIN);
  fmSetNameSpace(s, 0);
  fmSetFSCaseSensitivity(s, fmIsCaseSensitive(s));
  if (fmSetDelimiters(s, 0) != RC_OK) return nullptr;
  std::string path, fname;
  if (!splitPathName(operand, s->dirDelimiter, 0, DSP_NAME_MAX, false, &path, &fname))
    return nullptr;
  if (fmSetFileSpace(s, kMvxFileSpace) != RC_OK || fmSetPathName(s, path.c_str()) != RC_OK ||
      fmSetFileName(s, fname.c_str()) != RC_OK)
    return nullptr;
  // No volume is built for this kind of operand, so the flags setNames would copy from one are set
  // to 0 by hand.
  fmSetDriveLetter(s, 0);
  fmSetFsIsUncName(s, 0);
  fmSetFsIsLocal(s, 0);
  fmSetFsIsVMP(s, 0);
  traceSpec("ParseMvxOperand fileSpec:\n", s);
  return b.release();
}

// ---------------------------------------------------------------------------
// Command-line pre-scan

namespace {

// The blank-delimited word at p, for a message.
std::string wordAt(char* p) {
  // The pointer is a copy, so reading the word for a message does not move the caller's cursor.
  char word[DSP_PRESCAN_TOKEN_MAX + 1];
  GetToken(&p, word, sizeof word);
  return word;
}

// Gives the first entry the word abbreviates its value; false when the copy fails.
bool recordOption(preScan_t* table, const char* word, const char* value) {
  // The first match in table order wins, so where two names share an abbreviation their order
  // decides. A word that matches no entry is ignored and still counts as success.
  for (preScan_t* e = table; e->name; ++e) {
    if (!Abbrev(word, e->name, e->minAbbrev)) continue;
    const size_t n = strlen(value) + 1;
    char* copy = static_cast<char*>(dsMalloc(n));
    // The copy is made before the old value is freed, so an entry keeps its earlier value when
    // memory runs out. An option without '=' gets an empty string, not null.
    if (!copy) return false;
    memcpy(copy, value, n);
    if (e->value) dsFree(e->value);
    e->value = copy;
    e->given = 1;
    return true;
  }
  return true;
}

}  // namespace

int clPreScan(preScan_t* table, char* cmdLine) {
  if (!table) return RC_OK;
  // Old pointers are overwritten, not freed, so values from an earlier scan must be released by
  // then. The given marks are not touched here; the caller provides them cleared.
  for (preScan_t* e = table; e->name; ++e) e->value = nullptr;
  if (!cmdLine) return RC_OK;
  char* cur = cmdLine;
  char word[DSP_PRESCAN_TOKEN_MAX + 1];
  char value[MAX_QUOTED_TOKEN + 1];
  for (;;) {
    while (*cur && isspace(static_cast<unsigned char>(*cur))) ++cur;
    if (!*cur) return RC_OK;
    char* start = cur;
    // A quoted word is passed over whole, so a "-name" inside it is not taken for an option; value
    // serves only as scratch space.
    if (*cur == '"') {
      if (GetQuotedToken(&cur, value) != RC_OK) {
        nlfprintf(stderr, DSP_MSG_UNMATCHED_QUOTES, wordAt(start).c_str());
        return 1;
      }
      continue;
    }
    GetToken(&cur, word, sizeof word);
    if (!word[0]) return RC_OK;
    if (word[0] != '-') continue;
    value[0] = '\0';
    if (char* eq = strchr(word, '=')) {
      *eq = '\0';
      // GetToken may have stopped at a blank inside quotes, so the cursor goes back to just behind
      // the '='. For -subdir="a b" the '=' is at offset 7, reading resumes at start + 8, and the
      // whole quoted value is taken.
      cur = start + (eq - word) + 1;
      char* valueStart = cur;
      if (GetQuotedToken(&cur, value) != RC_OK) {
        nlfprintf(stderr, DSP_MSG_UNMATCHED_QUOTES, wordAt(valueStart).c_str());
        return 1;
      }
    }
    // Only the name is raised to upper case; the value was read into its own buffer and keeps its
    // case.
    StrUpper(word);
    if (!recordOption(table, word + 1, value)) return RC_NO_MEMORY;
  }
}

// ---------------------------------------------------------------------------
// Path components, pointer arrays, network names

char* parsePath(pathParse_t* st, char* path) {
  if (TR_DIRDETAIL) trPrintf(trSrcFile, __LINE__, "parsePath: path: '%s'\n", path ? path : "Null");
  if (!st) return nullptr;
  if (path) {
    // Cut at a character boundary so the copy fits its field.
    size_t n = 0;
    while (path[n]) {
      int c = CharSize(path + n);
      if (c <= 0) c = 1;
      // Stops while there is still a byte for the terminator, so at most 1023 bytes are kept.
      if (n + static_cast<size_t>(c) >= sizeof st->path) break;
      n += static_cast<size_t>(c);
    }
    memcpy(st->path, path, n);
    st->path[n] = '\0';
    // The path is expected to begin with its delimiter, whatever character that is. "/a/b" then
    // yields "/a", "/b" and null; "/a//b" yields a bare "/" in between, and a trailing delimiter
    // adds no component.
    st->delim = st->path[0];
    st->scan = n ? st->path + 1 : st->path;
    st->component[0] = '\0';
    return nullptr;
  }
  if (!st->scan || !*st->scan) return nullptr;
  // The result lives in the state and is overwritten by the next call. It cannot overflow: one
  // delimiter plus text taken from behind the first byte of path is never longer than path itself.
  char* out = st->component;
  *out++ = st->delim;
  char* p = st->scan;
  while (*p) {
    int c = CharSize(p);
    if (c <= 0) c = 1;
    // With '\' as escape, "/a\/b" is a single component, and the escape character stays in it.
    if (c == 1 && *p == st->delim && !(st->escape && p > st->path && p[-1] == st->escape)) {
      ++p;  // behind the delimiter
      break;
    }
    memcpy(out, p, static_cast<size_t>(c));
    out += c;
    p += c;
  }
  *out = '\0';
  st->scan = p;
  if (TR_DIRDETAIL) trPrintf(trSrcFile, __LINE__, "parsePath: Returning '%s'\n", st->component);
  return st->component;
}

int getParsingSpace(char*** array, int* used, int* capacity) {
  // For an absent array the incoming counts are ignored and set afresh.
  if (!*array) {
    *array = static_cast<char**>(dsCalloc(kSlotStep, sizeof(char*)));
    if (!*array) return RC_NO_MEMORY;
    *used = 0;
    *capacity = kSlotStep;
    return RC_OK;
  }
  if (*used < *capacity) return RC_OK;
  const int grown = *capacity + kSlotStep;
  auto* bigger = static_cast<char**>(dsRealloc(*array, static_cast<size_t>(grown) * sizeof(char*)));
  if (!bigger) {
    // Only the array is freed, not what its slots point to; a caller that owns those strings needs
    // another way to reach them.
    dsFree(*array);
    *array = nullptr;
    *used = 0;
    *capacity = 0;
    return RC_NO_MEMORY;
  }
  // Unlike the first block from dsCalloc, the added slots have to be cleared one by one; growing
  // from 20 to 40 clears slots 20 to 39.
  for (int i = *capacity; i < grown; ++i) bigger[i] = nullptr;
  *array = bigger;
  *capacity = grown;
  return RC_OK;
}

void parseUncName(char* name, char* server, char* share, char** rest) {
  // "SRV/Share/dir/f" gives server "srv", share "share" and rest "/dir/f"; with rest null the
  // share is "share/dir/f". Without a '/' the share is empty and rest points to the terminator.
  const char* slash = strchr(name, '/');
  const size_t serverLen = slash ? static_cast<size_t>(slash - name) : strlen(name);
  memcpy(server, name, serverLen);
  server[serverLen] = '\0';
  share[0] = '\0';
  if (rest) *rest = name + strlen(name);
  if (slash) {
    const char* from = slash + 1;
    const char* end = rest ? strchr(from, '/') : nullptr;
    if (!end) end = from + strlen(from);
    memcpy(share, from, static_cast<size_t>(end - from));
    share[end - from] = '\0';
    // Points into name itself, so it is valid only as long as that buffer, and its text keeps its
    // case.
    if (rest) *rest = const_cast<char*>(end);
  }
  StrLower(server);
  StrLower(share);
}
