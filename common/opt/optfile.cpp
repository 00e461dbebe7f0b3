// Options files and option processing: the reads of the user and the system
// options file, the early passes, single-option validation, completion, the
// USERS/GROUPS check and the editor's line lists.
#include "common/opt/optfile.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/string/pkfile.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/envtable.h"
#include "common/ut/trace.h"
#include "common/ut/trobject.h"

static const char trSrcFile[] = "optfile.cpp";

void (*optIESetOriginHook)(void* inclExcl, int origin) = nullptr;

namespace {

// A write open of an options file starts a rewrite beside it (named after the
// file): the file is replaced only once the whole new content is on disk, and
// a link at its name is replaced, not written through.
FILE* openOptionsFile(const char* path, const char* mode) {
  if (mode[0] != 'w') return pkFopen(path, mode);
  const char* slash = strrchr(path, '/');
  return psRewriteOpen(path, slash ? slash + 1 : path);
}

const char kApiOptFile[] = "/opt/quelm/kvr/client/api/bin/rvq.opt";
const char kBaOptFile[] = "/opt/quelm/kvr/client/ba/bin/rvq.opt";
const char kSysOptBase[] = "rvq.sys";

constexpr unsigned kNameWordLen = OPT_KEYWORD_MAX + 1;

// Client-type bits of the programs named below.
constexpr unsigned kBitAdmin = 0x0002;
constexpr unsigned kBitApi = 0x0040;

int noSystemExcludes(LinkedList_t*) { return RC_OK; }
optSysExclFunc_t sysExclFunc = noSystemExcludes;

// The real user and his groups, from the password and group databases.
int processIdentity(optUserIdentity_t* who) {
  memset(who, 0, sizeof *who);
  who->uid = getuid();
  osUserInfo_t* info = psGetUserInfo(who->uid);
  if (!info) return RC_UNKNOWN_USER;
  snprintf(who->user, sizeof who->user, "%s", info->name ? info->name : "");
  gid_t primary = info->gid;
  psFreeUserInfo(info);
  gid_t ids[OPT_MAX_GROUPS];
  ids[0] = primary;
  int n = 1;
  gid_t extra[256];
  int got = getgroups(256, extra);
  for (int i = 0; i < got && n < OPT_MAX_GROUPS; ++i)
    if (extra[i] != primary) ids[n++] = extra[i];
  for (int i = 0; i < n; ++i) {
    char name[OPT_ID_NAME_LEN] = "";
    if (GetSingleIDName(ids[i], name, 1) == 0 && name[0])
      snprintf(who->groups[who->groupCount++], OPT_ID_NAME_LEN, "%s", name);
  }
  return RC_OK;
}
optIdentityFunc_t identityFunc = processIdentity;

// The origin last told to the include/exclude object.
int currentIEOrigin = OPT_IE_ORIGIN_FILE;

void setIEOrigin(clientOptions* o, int origin) {
  currentIEOrigin = origin;
  if (optIESetOriginHook) optIESetOriginHook(o->inclExcl, origin);
}

// Copies src into dst[0, size); false (dst holds the cut copy) when it did not fit.
bool copyBounded(char* dst, const char* src, size_t size) {
  if (!dst || size == 0) return false;
  if (!src) src = "";
  size_t n = strlen(src);
  bool fits = n < size;
  if (!fits) n = size - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return fits;
}

bool isWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

char* trim(char* s) {
  while (isWhite(*s)) ++s;
  size_t n = strlen(s);
  while (n > 0 && isWhite(s[n - 1])) s[--n] = '\0';
  return s;
}

// Up to the first double quote every white-space character becomes a blank
// and runs of blanks shrink to one; a value opening with a double quote stays.
void normaliseValue(char* s) {
  if (*s == '"') return;
  char* out = s;
  const char* in = s;
  bool quoted = false;
  while (*in) {
    if (!quoted && *in == '"') quoted = true;
    if (!quoted && isWhite(*in)) {
      if (out == s || out[-1] != ' ') *out++ = ' ';
      ++in;
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

bool fileIsThere(const char* name) {
  struct stat st;
  return name && *name && stat(name, &st) == 0;
}

// Reads an options file line by line. A line longer than the buffer, or one
// holding a NUL byte, is refused whole: its tail is never taken for an option.
class LineReader {
 public:
  explicit LineReader(FILE* f) : f_(f) {}
  enum Kind { kEnd = 0, kLine = 1, kBad = -1, kIoError = -2 };

  // The next physical line into buf_ without its terminator. The file is
  // this read's own, opened for it: no other thread reads it, so the bytes
  // are taken without the stream's lock.
  Kind physical() {
    size_t n = 0;
    bool any = false, tooLong = false, nul = false;
    int c;
    while ((c = getc_unlocked(f_)) != EOF) {
      any = true;
      if (c == '\n') break;
      if (n < OPT_LINE_BUF_LEN - 1) {
        buf_[n++] = static_cast<char>(c);
        if (c == 0) nul = true;
        continue;
      }
      // The buffer is full: only a carriage return before the end of the line fits.
      if (c == '\r' && !tooLong) {
        int d = getc_unlocked(f_);
        if (d == '\n' || d == EOF) {
          c = '\n';
          break;
        }
        ungetc(d, f_);
      }
      tooLong = true;
    }
    if (ferror(f_)) return kIoError;
    if (!any) return kEnd;
    buf_[n] = '\0';
    ++lineNo;
    // A line ended by a carriage return, or by both (a file written elsewhere).
    if (n > 0 && buf_[n - 1] == '\r') buf_[--n] = '\0';
    return tooLong || nul ? kBad : kLine;
  }

  // The next option line (comments skipped): keyword upper-cased, value
  // trimmed. The record gets the line, its number and the keyword.
  Kind next(optError* err, char* keyword, char** value) {
    for (;;) {
      Kind k = physical();
      if (k == kEnd || k == kIoError) return k;
      char* p = buf_;
      while (isWhite(*p)) ++p;
      // A comment is skipped whatever its length: it is never parsed.
      if (!*p || *p == '*') continue;
      keyword[0] = '\0';
      GetToken(&p, keyword, kNameWordLen);
      StrUpper7Bit(keyword);
      if (err) {
        copyBounded(err->line, buf_, sizeof err->line);
        err->lineNumber = lineNo;
        copyBounded(err->keyword, keyword, sizeof err->keyword);
      }
      if (k == kBad) {
        TRACE(TR_CONFIG, "options file line %d is too long or not text\n", lineNo);
        return kBad;
      }
      *value = trim(p);
      return kLine;
    }
  }

  void restart() {
    rewind(f_);
    lineNo = 0;
  }

  int lineNo = 0;

 private:
  FILE* f_;
  char buf_[OPT_LINE_BUF_LEN];
};

int readerCode(LineReader::Kind k) {
  return k == LineReader::kIoError ? RC_OPT_FILE_NOT_FOUND : RC_OPT_INVALID;
}

// The server name word of a SERVERNAME (or DEFAULTSERVER) line, upper-cased;
// false unless it has 1 to 64 characters.
bool serverNameWord(const char* value, char* out) {
  char word[kNameWordLen];
  char* p = const_cast<char*>(value);
  GetToken(&p, word, sizeof word);
  size_t n = strlen(word);
  if (n == 0 || n > OPT_SERVER_NAME_MAX) return false;
  memcpy(out, word, n + 1);
  StrUpper7Bit(out);
  return true;
}

// Whether the stanza named name (already upper-cased) is that of server.
bool isStanzaOf(const char* name, const char* server) {
  char wanted[OPT_SERVER_NAME_MAX + 1];
  copyBounded(wanted, server, sizeof wanted);
  StrUpper7Bit(wanted);
  return strcmp(name, wanted) == 0;
}

// Once the first stanza (named name) is met: SERVERNAME falls back to
// DEFAULTSERVER, MIGRATESERVER to DEFAULTSERVER or else the first stanza.
void settleServerNames(optValues_t& opt, const char* name) {
  if (!opt.SERVERNAME[0] && opt.DEFAULTSERVER[0])
    copyBounded(opt.SERVERNAME, opt.DEFAULTSERVER, sizeof opt.SERVERNAME);
  if (!opt.MIGRATESERVER[0])
    copyBounded(opt.MIGRATESERVER, opt.DEFAULTSERVER[0] ? opt.DEFAULTSERVER : name,
                sizeof opt.MIGRATESERVER);
}

bool isGlobalSysOption(unsigned short id) {
  switch (id) {
    case OPT_DEFAULTSERVER:
    case OPT_MIGRATESERVER:
    case OPT_CHECKTHRESHOLDS:
    case OPT_RECONCILEINTERVAL:
    case OPT_CANDIDATESINTERVAL:
    case OPT_MAXTHRESHOLDPROC:
    case OPT_MAXRECONCILEPROC:
    case OPT_MINRECALLDAEMONS:
    case OPT_MAXRECALLDAEMONS:
    case OPT_MIGFILEEXPIRATION:
    case OPT_MINMIGFILESIZE:
    case OPT_MAXMIGRATORS:
    case OPT_MAXCANDPROCS:
    case OPT_OVERLAPRECALL:
    case OPT_CHECKFORORPHANS:
    case OPT_KERNELMESSAGES: return true;
    default: return false;
  }
}

// The next line of the list for validation: keyword and value; false at the end.
// *kind is 0 for an option line, 1 for a comment, 2 for a line too long.
bool nextListLine(osListElement_t* head, osListElement_t** cursor, int* lineNo, char* keyword,
                  char** value, char* buf, int* kind) {
  char* text = getNextString(head, cursor);
  if (!text) return false;
  ++*lineNo;
  if (strlen(text) >= OPT_LINE_BUF_LEN) {
    *kind = 2;
    return true;
  }
  strcpy(buf, text);
  char* p = buf;
  while (isWhite(*p)) ++p;
  keyword[0] = '\0';
  GetToken(&p, keyword, kNameWordLen);
  StrUpper7Bit(keyword);
  if (!keyword[0] || keyword[0] == '*') {
    *kind = 1;
    return true;
  }
  *value = trim(p);
  *kind = 0;
  return true;
}

// The option lines of a system options file for the stanza walk: comments
// are skipped; kBad is a line that cannot be an option, kIoError a failed read.
class OptLineSource {
 public:
  virtual ~OptLineSource() = default;
  virtual LineReader::Kind next(char* keyword, char** value) = 0;
  virtual void restart() = 0;      // back to the first line
  virtual int lineNo() const = 0;  // of the line next() gave last
};

// The lines of an open file; each option line is recorded in the error record.
class FileLines : public OptLineSource {
 public:
  FileLines(FILE* f, optError* err) : rd_(f), err_(err) {}
  LineReader::Kind next(char* keyword, char** value) override {
    return rd_.next(err_, keyword, value);
  }
  void restart() override { rd_.restart(); }
  int lineNo() const override { return rd_.lineNo; }

 private:
  LineReader rd_;
  optError* err_;
};

// The lines of the editor's list; the caller's cursor and line number follow
// the walk.
class ListLines : public OptLineSource {
 public:
  ListLines(osListElement_t* head, osListElement_t** cursor, int* lineNumber)
      : head_(head), cursor_(cursor), lineNumber_(lineNumber) {}
  LineReader::Kind next(char* keyword, char** value) override {
    int kind = 0;
    while (nextListLine(head_, cursor_, lineNumber_, keyword, value, buf_, &kind)) {
      if (kind == 1) continue;
      return kind == 2 ? LineReader::kBad : LineReader::kLine;
    }
    return LineReader::kEnd;
  }
  void restart() override {
    *cursor_ = nullptr;
    *lineNumber_ = 0;
  }
  int lineNo() const override { return *lineNumber_; }

 private:
  osListElement_t* head_;
  osListElement_t** cursor_;
  int* lineNumber_;
  char buf_[OPT_LINE_BUF_LEN];
};

// How a walk of the system options file takes what it meets.
struct StanzaRules {
  bool editor;            // validated as the editor's (else as the current source)
  bool reRead;            // options marked keep are not read again
  bool adoptFirstStanza;  // no server named yet: the first stanza's name becomes SERVERNAME
};

// The walk of a system options file: the global options before the first
// stanza, then the stanza of the server (SERVERNAME, else DEFAULTSERVER, else
// the first), then that stanza's lines up to the next. 0, or the first
// failure: 410 for a stanza option before the first stanza, 409 (with
// *noStanza set) when the server has no stanza, 406 for a failed read, 400 for
// a line that cannot be an option, else the option's own code.
int walkSysStanzas(clientOptions& o, OptLineSource& src, const StanzaRules& rules, bool* noStanza) {
  char keyword[kNameWordLen];
  char name[OPT_SERVER_NAME_MAX + 1];
  char* value = nullptr;
  bool sawStanza = false, found = false;
  *noStanza = false;
  auto validate = [&] {
    return o.optValidateOption(
        value, keyword, src.lineNo(), 1,
        rules.editor ? static_cast<unsigned char>(OPT_FROM_EDITOR) : o.ctl.curSource);
  };

  // The global part: only the global options stand before the first stanza.
  for (;;) {
    LineReader::Kind k = src.next(keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) return readerCode(k);
    unsigned short id = o.optGetOptionId(keyword);
    if (id == OPT_ZZZLASTENTRY) return RC_OPT_INVALID;
    if (id == OPT_SERVERNAME) {
      sawStanza = true;
      break;
    }
    if (!isGlobalSysOption(id)) return RC_OPT_BEFORE_STANZA;
    if (validate()) return RC_OPT_INVALID;
  }

  if (sawStanza) {
    if (!serverNameWord(value, name)) return RC_OPT_INVALID;
    settleServerNames(o.opt, name);
    src.restart();
    // Find the stanza of the server.
    for (;;) {
      LineReader::Kind k = src.next(keyword, &value);
      if (k == LineReader::kEnd) break;
      if (k != LineReader::kLine) return readerCode(k);
      if (o.optGetOptionId(keyword) != OPT_SERVERNAME) continue;
      if (!serverNameWord(value, name)) return RC_OPT_INVALID;
      if (rules.adoptFirstStanza && !o.opt.SERVERNAME[0])
        copyBounded(o.opt.SERVERNAME, name, sizeof o.opt.SERVERNAME);
      if (isStanzaOf(name, o.opt.SERVERNAME[0] ? o.opt.SERVERNAME : name)) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    *noStanza = true;
    return RC_OPT_NO_SERVER_STANZA;
  }

  // The stanza's lines, up to the next stanza.
  for (;;) {
    LineReader::Kind k = src.next(keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) return readerCode(k);
    unsigned short id = o.optGetOptionId(keyword);
    if (id == OPT_SERVERNAME) break;
    if (rules.reRead) {
      if (id == OPT_ZZZLASTENTRY) return RC_OPT_INVALID;
      const optionEntry* row = o.optGetOptEntry(id);
      if (row && row->keep) continue;
    }
    int rc = validate();
    if (rc) return rc;
  }
  return RC_OK;
}

// Keeps a copy of the object while a read runs: a read that fails leaves the
// values, and the include/exclude statements, as they were before it.
class Snapshot {
 public:
  explicit Snapshot(clientOptions* o) : o_(o) {
    ouCloneOptions(o, copy_);
    if (o->inclExcl && optIEHooks.clone) {
      ie_ = optIEHooks.clone(o->inclExcl);
      ieOk_ = ie_ != nullptr;
    }
  }
  ~Snapshot() {
    if (copy_) ouDeleteShadowOpts(copy_);
    if (ie_ && optIEHooks.destroy) optIEHooks.destroy(ie_);
  }
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  bool ok() const { return copy_ != nullptr && ieOk_; }
  void restore() {
    if (copy_) o_->optCopyState(*copy_);
    if (ie_) {
      if (o_->inclExcl && optIEHooks.destroy) optIEHooks.destroy(o_->inclExcl);
      o_->inclExcl = ie_;
      ie_ = nullptr;
    }
  }

 private:
  clientOptions* o_;
  clientOptions* copy_ = nullptr;
  void* ie_ = nullptr;  // the include/exclude object as it was, owned until restored
  bool ieOk_ = true;
};

// The system options file: the given name, else the installation directory's.
FILE* openSysFile(clientOptions* o, const char* name, const char* mode, char* path) {
  path[0] = '\0';
  bool fits;
  if (name && *name) {
    fits = copyBounded(path, name, OPT_PATH_LEN);
  } else {
    size_t dir = strlen(o->ctl.dsDir);
    fits = dir + 1 + sizeof kSysOptBase <= OPT_PATH_LEN;
    if (fits) optBuildFullName(o->ctl.dsDir, kSysOptBase, "/", path);
  }
  if (!fits) {
    TRACE(TR_CONFIG, "optOpenSystemOptionFile(): the name is too long\n");
    return nullptr;
  }
  FILE* f = openOptionsFile(path, mode);
  if (!f && TR_CONFIG) trNlsPrintf(trSrcFile, __LINE__, 21301, path);
  return f;
}

}  // namespace

bool optIsServerName(const char* name) {
  if (!name || strpbrk(name, " \t")) return false;
  char word[kNameWordLen];
  return strlen(name) < sizeof word && serverNameWord(name, word);
}

void optSetSystemExcludeFunc(optSysExclFunc_t func) {
  sysExclFunc = func ? func : noSystemExcludes;
}

void optSetIdentityFunc(optIdentityFunc_t func) { identityFunc = func ? func : processIdentity; }

// ---------------------------------------------------------------------------
// Opening the files

FILE* clientOptions::optOpenUserOptionFile(char* name, char* mode) {
  const char* use = nullptr;
  if (name && *name) {
    use = name;
  } else if (clientBit & kBitApi) {
    use = ctl.optFileName[0] ? ctl.optFileName : envRVQI_CONFIG;
  } else {
    use = envRVQ_CONFIG;
  }
  if (!use || !*use) use = (clientBit & kBitApi) ? kApiOptFile : kBaOptFile;
  char path[OPT_PATH_LEN];
  if (!copyBounded(path, use, sizeof path)) {
    TRACE(TR_CONFIG, "optOpenUserOptionFile(): the name is too long\n");
    copyBounded(ctl.optFileName, path, sizeof ctl.optFileName);
    return nullptr;
  }
  copyBounded(ctl.optFileName, path, sizeof ctl.optFileName);
  TRACE(TR_CONFIG, "optOpenUserOptionFile(): Opening user options file '%s' .\n", path);
  return openOptionsFile(path, mode ? mode : "r");
}

FILE* clientOptions::optOpenSystemOptionFile(char* name, char* mode) {
  char path[OPT_PATH_LEN];
  return openSysFile(this, name, mode ? mode : "r", path);
}

// ---------------------------------------------------------------------------
// The stores

int clientOptions::optProcessOptions(optionStore_e store, char* file, unsigned char source,
                                     optError* error, int reRead) {
  if (!error) return RC_INVALID_PARM;
  if (store < optStoreSingleFile || store > optStoreUpdate) return RC_INVALID_PARM;
  Snapshot snap(this);
  if (!snap.ok()) {
    error->rc = RC_NO_MEMORY;
    return RC_NO_MEMORY;
  }
  unsigned char savedSource = ctl.curSource;
  ctl.curSource = source;
  copyBounded(error->fileName, file, sizeof error->fileName);
  int rc;
  switch (store) {
    case optStoreSingleFile:
      setIEOrigin(this, OPT_IE_ORIGIN_FILE);
      optSetValidMode(OPT_SRC_SINGLEFILE);
      rc = optProcOptions(error, file, reRead);
      optSetValidMode(OPT_SRC_USERFILE);
      break;
    case optStoreUserFile:
      setIEOrigin(this, OPT_IE_ORIGIN_FILE);
      rc = optProcUserOptions(error, file, reRead);
      break;
    case optStoreSysFile:
      setIEOrigin(this, OPT_IE_ORIGIN_FILE);
      rc = optProcSysOptions(error, file, reRead);
      break;
    default: rc = optProcUpdateOptions(error, file); break;
  }
  if (!error->fileName[0]) copyBounded(error->fileName, file, sizeof error->fileName);
  // USEDIRECTORY has no directory service behind it on this platform; it never
  // turns a failed read into success.
  if (rc != RC_OK) snap.restore();
  if (error->rc != RC_OPT_IE_FILE_OPEN_FAILED) error->rc = rc;
  ctl.curSource = savedSource;
  return rc;
}

int clientOptions::optProcOptions(optError* error, char* file, int reRead) {
  optSetOptionDefaults(0);
  errRec = error;
  if (clientBit != kBitAdmin && !ctl.preNodeName) {
    char host[PS_HOST_NAME_LEN + 1] = "";
    psGetComputerName(host);
    copyBounded(opt.NODENAME, host, sizeof opt.NODENAME);
    StrUpper7Bit(opt.NODENAME);
  }
  FILE* f = optOpenUserOptionFile(file, const_cast<char*>("r"));
  copyBounded(error->fileName, ctl.optFileName, sizeof error->fileName);
  if (!f) return RC_OPT_FILE_NOT_FOUND;
  if (!opt.OPTFILE[0]) copyBounded(opt.OPTFILE, ctl.optFileName, sizeof opt.OPTFILE);

  LineReader rd(f);
  char keyword[kNameWordLen];
  char* value = nullptr;
  int rc = RC_OK;
  for (;;) {
    LineReader::Kind k = rd.next(error, keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) {
      rc = readerCode(k);
      break;
    }
    if (reRead) {
      unsigned short id = optGetOptionId(keyword);
      if (id == OPT_ZZZLASTENTRY) {
        rc = RC_OPT_INVALID;
        break;
      }
      const optionEntry* row = optGetOptEntry(id);
      if (row && row->keep) continue;  // taken by the early pass
    }
    normaliseValue(value);
    rc = optValidateOption(value, keyword, rd.lineNo, 1, ctl.curSource);
    if (rc) break;
  }
  fclose(f);
  return rc;
}

int clientOptions::optProcUserOptions(optError* error, char* file, int reRead) {
  if (!error || !file) return RC_INVALID_PARM;
  optSetValidMode(OPT_SRC_USERFILE);
  int rc = optProcOptions(error, file, reRead);
  if (rc != RC_OPT_FILE_NOT_FOUND) return rc;
  copyBounded(error->fileName, ctl.optFileName, sizeof error->fileName);
  // Only a file that does not exist may be passed over; one that is there but
  // cannot be read is an error wherever its name came from.
  if (fileIsThere(ctl.optFileName)) return RC_OPT_FILE_NOT_FOUND;
  if (clientBit & kBitApi) return ctl.optFileName[0] ? 406 : RC_OK;
  if (*file) return RC_OPT_FILE_NOT_FOUND;
  return envRVQ_CONFIG ? 406 : RC_OK;
}

int clientOptions::optProcSysOptions(optError* error, char* file, int reRead) {
  if (!error || !file) return RC_INVALID_PARM;
  errRec = error;
  char path[OPT_PATH_LEN];
  FILE* f = openSysFile(this, file, "r", path);
  copyBounded(error->fileName, path, sizeof error->fileName);
  if (!f) return RC_OPT_FILE_NOT_FOUND;
  optSetValidMode(OPT_SRC_SYSFILE);

  FileLines lines(f, error);
  bool noStanza = false;
  int rc = walkSysStanzas(*this, lines, StanzaRules{false, reRead != 0, true}, &noStanza);
  if (noStanza) {
    // Name the server that was looked for.
    copyBounded(error->keyword, opt.SERVERNAME[0] ? opt.SERVERNAME : opt.DEFAULTSERVER,
                sizeof error->keyword);
  }
  if (rc) goto done;
  fclose(f);
  f = nullptr;

  // Programs that expand DOMAIN: unless an explicit list without ALL-* groups
  // exists, what is listed now stays first and the rest is expanded later.
  if (clientBit & (0x0001 | 0x0004 | 0x0020 | 0x0100 | 0x0200)) {
    const unsigned groups = OPT_DOM_ALL_LOCAL | OPT_DOM_ALL_NFS | OPT_DOM_ALL_AUTO_NFS |
                            OPT_DOM_ALL_LOFS | OPT_DOM_ALL_AUTO_LOFS;
    if (!(domainList && !(ctl.domainKeywords & groups))) {
      DomainEntryList* last = domainList;
      while (last && last->next) last = last->next;
      domainExplicitTail = last;
      ctl.expansionPending = 1;
    }
  }

done:
  if (f) fclose(f);
  optSetValidMode(OPT_SRC_USERFILE);
  return rc;
}

int clientOptions::optProcUpdateOptions(optError* error, char* file) {
  if (!error || !file) return RC_INVALID_PARM;
  optSetValidMode(OPT_SRC_USERFILE);
  copyBounded(error->fileName, file, sizeof error->fileName);
  FILE* f = *file ? pkFopen(file, "r") : nullptr;
  if (!f) return RC_OPT_FILE_NOT_FOUND;
  LineReader rd(f);
  char keyword[kNameWordLen];
  char* value = nullptr;
  int rc = RC_OK;
  for (;;) {
    LineReader::Kind k = rd.next(error, keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) {
      rc = readerCode(k);
      break;
    }
    rc = optValidateOption(value, keyword, rd.lineNo, 1, ctl.curSource);
    if (rc) break;
  }
  fclose(f);
  return rc;
}

// ---------------------------------------------------------------------------
// Early passes

int clientOptions::optPrescanTrOpt(const char* file, optError* error) {
  int rc = optPrescanOptFile(const_cast<char*>(file ? file : ""), error);
  if (rc == RC_OK && opt.TRACEFILE[0]) rc = trBegin(opt.TRACEFILE, 1);
  return rc;
}

int clientOptions::optPrescanTrOpt(const char* file) {
  optError* err = new_optError();
  if (!err) return RC_NO_MEMORY;
  int rc = optPrescanTrOpt(file, err);
  delete_optError(err);
  return rc;
}

int clientOptions::optPrescanOptFile(char* file, optError* error) {
  if (!error) return RC_INVALID_PARM;
  Snapshot snap(this);
  if (!snap.ok()) return RC_NO_MEMORY;
  FILE* f = optOpenUserOptionFile(file, const_cast<char*>("r"));
  copyBounded(error->fileName, ctl.optFileName, sizeof error->fileName);
  if (!f) {
    error->rc = RC_OPT_FILE_NOT_FOUND;
    return RC_OPT_FILE_NOT_FOUND;
  }
  LineReader rd(f);
  char keyword[kNameWordLen];
  char* value = nullptr;
  int rc = RC_OK;
  for (;;) {
    LineReader::Kind k = rd.next(error, keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) {
      rc = readerCode(k);
      break;
    }
    unsigned short id = optGetOptionId(keyword);
    if (id == OPT_ZZZLASTENTRY) {
      rc = RC_OPT_INVALID;
      break;
    }
    const optionEntry* row = optGetOptEntry(id);
    if (!row || !row->keep) continue;
    // The log settings belong to the system options file on this platform.
    if (id == OPT_ERRORLOGMAX || id == OPT_ERRORLOGRETENTION || id == OPT_SCHEDLOGMAX ||
        id == OPT_SCHEDLOGRETENTION || id == OPT_ERRORLOGNAME || id == OPT_AUDITLOGNAME ||
        id == OPT_SCHEDLOGNAME) {
      rc = RC_OPT_INVALID;
      break;
    }
    if (id == OPT_LANGUAGE) {
      if (ctl.preLanguage) continue;
    } else if (id == OPT_SERVERNAME) {
      if (ctl.preServerName) continue;
    } else if (row->type == optTypeFix) {
      const char* field = static_cast<const char*>(GetFieldAddress(row->field));
      if (field && field[0]) continue;  // the first value wins
    }
    if ((id == OPT_TRACEMAX && opt.TRACEMAX) || (id == OPT_TRACESEGSIZE && opt.TRACESEGSIZE))
      continue;
    rc = optValidateOption(value, keyword, rd.lineNo, 1, OPT_FROM_APPL);
    if (rc) break;
  }
  fclose(f);
  if (rc) {
    snap.restore();
  } else {
    fsubSetClusterNodeFlag(opt.CLUSTERNODE);
    fsubSetClusterDisksOnlyFlag(opt.CLUSTERDISKSONLY);
  }
  error->rc = rc;
  return rc;
}

int clientOptions::optPrescanSysOptFile(optError* error) {
  TRACE(TR_CONFIG, "Entering optPrescanSysOptFile\n");
  if (!error) return RC_INVALID_PARM;
  Snapshot snap(this);
  if (!snap.ok()) return RC_NO_MEMORY;
  char path[OPT_PATH_LEN];
  FILE* f = openSysFile(this, nullptr, "r", path);
  copyBounded(error->fileName, path, sizeof error->fileName);
  if (!f) {
    error->rc = RC_OPT_FILE_NOT_FOUND;
    return RC_OPT_FILE_NOT_FOUND;
  }
  optSetValidMode(OPT_SRC_SYSFILE);
  unsigned char source = ctl.curSource;
  if (source == 0 || source == OPT_FROM_VALIDATE) source = OPT_FROM_FILE;

  LineReader rd(f);
  char keyword[kNameWordLen];
  char name[OPT_SERVER_NAME_MAX + 1];
  char* value = nullptr;
  int rc = RC_OK;
  bool passedStanza = false, inStanza = false, found = false;
  for (;;) {
    LineReader::Kind k = rd.next(error, keyword, &value);
    if (k == LineReader::kEnd) break;
    if (k != LineReader::kLine) {
      rc = readerCode(k);
      break;
    }
    unsigned short id = optGetOptionId(keyword);
    if (id == OPT_ZZZLASTENTRY) {
      rc = RC_OPT_INVALID;
      break;
    }
    if (id == OPT_SERVERNAME) {
      if (inStanza) break;  // the chosen stanza ends here
      if (!serverNameWord(value, name)) {
        rc = RC_OPT_INVALID;
        break;
      }
      if (!opt.SERVERNAME[0] || isStanzaOf(name, opt.SERVERNAME)) {
        TRACE(TR_CONFIG, "Looking for server: %s\n", name);
        inStanza = found = true;
      } else {
        passedStanza = true;
      }
      continue;
    }
    if (!inStanza) {
      if (!passedStanza && id == OPT_DEFAULTSERVER && !opt.SERVERNAME[0]) {
        if (!serverNameWord(value, name)) {
          rc = RC_OPT_INVALID;
          break;
        }
        copyBounded(opt.DEFAULTSERVER, name, sizeof opt.DEFAULTSERVER);
        copyBounded(opt.SERVERNAME, name, sizeof opt.SERVERNAME);
      }
      continue;
    }
    const optionEntry* row = optGetOptEntry(id);
    if (!row || !row->keep) continue;
    if (id == OPT_ERRORLOGNAME) {
      if (ctl.preErrLogName) continue;
    } else if (id == OPT_SCHEDLOGNAME) {
      if (ctl.preSchLogName) continue;
    } else if (id == OPT_AUDITLOGNAME) {
      if (ctl.preAudLogName) continue;
    } else if (id == OPT_ERRORLOGMAX || id == OPT_SCHEDLOGMAX) {
      if ((id == OPT_ERRORLOGMAX ? opt.ERRORLOGMAX : opt.SCHEDLOGMAX) != 0) continue;
    } else if (row->type == optTypeFix) {
      const char* field = static_cast<const char*>(GetFieldAddress(row->field));
      if (field && field[0]) continue;
    }
    rc = optValidateOption(value, keyword, rd.lineNo, 1, source);
    if (rc) break;
  }
  fclose(f);
  if (rc == RC_OK && !found) {
    copyBounded(error->keyword, opt.SERVERNAME, sizeof error->keyword);
    rc = RC_OPT_NO_SERVER_STANZA;
  }
  optSetValidMode(OPT_SRC_USERFILE);
  if (rc) snap.restore();
  error->rc = rc;
  return rc;
}

// ---------------------------------------------------------------------------
// Single options

int clientOptions::optValidateOption(char* value, char* keyword, int line, int apply,
                                     unsigned char source) {
  if (!keyword || !*keyword) return RC_OPT_INVALID;
  char kw[kNameWordLen];
  copyBounded(kw, keyword, sizeof kw);
  StrUpper7Bit(kw);
  unsigned short id = optGetOptionId(kw);
  if (id == OPT_ZZZLASTENTRY) return RC_OPT_INVALID;
  const optionEntry* row = optGetOptEntry(id);
  if (!row) return RC_OPT_INVALID;

  switch (id) {
    case OPT_DRECOVER: return RC_OK;
    case OPT_CLUSTERNODE:
      if (ctl.preClusterNode) return RC_OK;
      break;
    case OPT_SERVERNAME:
      if (ctl.preServerName) return RC_OK;
      break;
    case OPT_NODENAME:
      if (ctl.preNodeName && ctl.clientType != ctCLAPI) return RC_OK;
      break;
    case OPT_OPTFILE:
      if (opt.OPTFILE[0]) return RC_OK;
      break;
    case OPT_ENABLELANFREE:
      if (!psSupportsLanFree()) return RC_OK;
      break;
    case OPT_COMPRESSION:
      // A value the application set wins over the options file.
      if (ctl.clientType == ctCLBackup && sourceFlags && (sourceFlags[id] & OPT_FROM_APPL) &&
          source == OPT_FROM_FILE)
        return optValidateOption2(value, kw, line, 0, source, id);
      break;
    case OPT_REVOKEREMOTEACCESS:
      if (row->validSources < OPT_SOURCE_ANY && !(row->validSources & validMode)) {
        nlprintf(1670, kw);
        return RC_OK;
      }
      break;
    case OPT_MAILPROG: nlprintf(1677, kw); return RC_OK;
    default: break;
  }

  // Options this client cannot honour are refused before anything is stored.
  if (apply) {
    if ((id == OPT_SNAPSHOTCACHESIZE || id == OPT_SNAPSHOTCACHELOCATION ||
         id == OPT_SNAPSHOTFSIDLERETRIES) &&
        !psSupportsSnapshot() && !statementValues)
      return RC_OPT_INVALID;
    if (id == OPT_IMAGEGAPSIZE && !psSupportsImage()) return RC_OPT_INVALID;
    if (id == OPT_SSL) return RC_OPT_INVALID;
  }

  int rc = optValidateOption2(value, kw, line, apply, source, id);
  if (rc == RC_OPT_INVALID && id == OPT_SERVERNAME) {
    nlprintf(1691, kw, ctl.optFileName, line);
    return RC_OK;
  }
  if (rc) return rc;
  if (apply == 1 && sourceFlags && id < OPT_SOURCE_FLAGS)
    sourceFlags[id] |= source == OPT_FROM_VALIDATE ? OPT_FROM_FILE : source;
  if (!apply) return RC_OK;

  switch (id) {
    case OPT_PASSWORDACCESS:
      if (ctl.virtualNodeInEffect) opt.PASSWORDACCESS = 0;  // PROMPT
      break;
    case OPT_ENCRYPTKEY:
      if (ctl.virtualNodeInEffect && opt.ENCRYPTKEY == 1) opt.ENCRYPTKEY = 0;  // SAVE -> PROMPT
      break;
    case OPT_ERRORPROG: trSetErrorProg(opt.ERRORPROG); break;
    case OPT_AUDITLOGNAME: optSetPreparsedAudLogName(); break;
    case OPT_SCHEDLOGNAME: optSetPreparsedSchLogName(); break;
    case OPT_TRACEMAX:
      if (opt.TRACEMAX) trSetMaxTraceSize(opt.TRACEMAX);
      break;
    case OPT_TRACESEGSIZE:
      if (opt.TRACESEGSIZE) trSetMaxTraceSegSize(opt.TRACESEGSIZE);
      break;
    case OPT_IMAGEGAPSIZE: {
      ctl.imageGapSet = 1;
      size_t n = value ? strlen(value) : 0;
      while (n > 0 && isWhite(value[n - 1])) --n;
      char last = n ? static_cast<char>(toupper(static_cast<unsigned char>(value[n - 1]))) : 0;
      ctl.imageGapUnit = last == 'G' ? OPT_UNIT_G : last == 'M' ? OPT_UNIT_M : OPT_UNIT_K;
      break;
    }
    default: break;
  }
  return RC_OK;
}

int clientOptions::optValidateOptionCL(char* value, char* keyword, int line, int apply,
                                       unsigned char source) {
  unsigned savedMode = validMode;
  validMode = OPT_SOURCE_ANY;
  const char* v = value ? value : "";
  char kw[kNameWordLen];
  copyBounded(kw, keyword, sizeof kw);
  StrUpper7Bit(kw);
  unsigned short id = optGetOptionId(kw);
  char buf[OPT_LINE_BUF_LEN];
  int rc = RC_OK;
  if (!strpbrk(v, " \t")) {
    char* cur = const_cast<char*>(v);
    rc = GetQuotedToken(&cur, buf);
    if (rc == RC_QUOTE_ERROR)
      rc = RC_OPT_BAD_QUOTES;
    else if (rc)
      rc = RC_OPT_INVALID;
  } else if (v[0] != '"' && v[0] != '\'' &&
             (id == OPT_ERRORLOGNAME || id == OPT_SCHEDLOGNAME || id == OPT_AUDITLOGNAME ||
              id == OPT_PRESNAPSHOTCMD || id == OPT_POSTSNAPSHOTCMD ||
              id == OPT_SNAPSHOTCACHELOCATION || id == OPT_OPTFILE || id == OPT_TRACEFILE)) {
    // A name with blanks stays one value.
    if (strlen(v) > 1275)
      rc = RC_OPT_INVALID;
    else
      snprintf(buf, sizeof buf, "\"%s\"", v);
  } else if (!copyBounded(buf, v, sizeof buf)) {
    rc = RC_OPT_INVALID;
  }
  if (rc == RC_OK) rc = optValidateOption(buf, kw, line, apply, source);
  validMode = savedMode;
  return rc;
}

int clientOptions::optValidateOptionStr(char* text, int apply, unsigned char source) {
  if (!text) return RC_INVALID_PARM;
  char kw[kNameWordLen];
  char* cur = text;
  GetToken(&cur, kw, sizeof kw);
  while (isWhite(*cur)) ++cur;
  return optValidateOption(cur, kw, 0, apply, source);
}

int clientOptions::optValidateAnyOptionStr(char* text, int apply, unsigned char source) {
  unsigned savedBit = clientBit;
  unsigned savedMode = validMode;
  optSetClientTypeAny();
  validMode = OPT_SOURCE_ANY;
  int rc = optValidateOptionStr(text, apply, source);
  clientBit = savedBit;
  validMode = savedMode;
  return rc;
}

int clientOptions::optValidateAnyOptionStr(wchar_t* text, int apply, unsigned char source) {
  if (!text) return RC_INVALID_PARM;
  size_t bytes = wcstombs(nullptr, text, 0);
  if (bytes == static_cast<size_t>(-1)) return RC_OPT_INVALID;
  char* narrow = static_cast<char*>(dsMalloc(bytes + 1));
  if (!narrow) return RC_NO_MEMORY;
  wcstombs(narrow, text, bytes + 1);
  int rc = optValidateAnyOptionStr(narrow, apply, source);
  dsFree(narrow);
  return rc;
}

// ---------------------------------------------------------------------------
// Completion

namespace {

// Creates the password directory: missing parents as the other option
// directories are, the directory itself for its owner only, since the stored
// passwords live in it. An existing directory is left as it is.
void createPasswordDir(const char* dir) {
  if (!dir || !*dir || !strchr(dir, '/')) return;
  char path[OPT_DIR_LEN];
  if (!copyBounded(path, dir, sizeof path)) return;
  size_t n = strlen(path);
  while (n > 1 && path[n - 1] == '/') path[--n] = '\0';
  struct stat st;
  if (stat(path, &st) == 0) return;
  optCreateDirPath(path, 1);
  if (mkdir(path, 0700) != 0 && errno != EEXIST)
    TRACE(TR_CONFIG, "optPostProcessOptions: cannot create '%s', errno %d\n", path, errno);
}

// dir(errorLogName) + "/" + base into field; false when it does not fit.
bool placeBeside(const char* errorLogName, const char* base, char* field, size_t size) {
  char dir[OPT_PATH_LEN];
  copyBounded(dir, errorLogName, sizeof dir);
  char* slash = strrchr(dir, '/');
  if (slash)
    slash[slash == dir ? 1 : 0] = '\0';
  else
    dir[0] = '\0';
  if (strlen(dir) + 1 + strlen(base) >= size) return false;
  optBuildFullName(dir, base, "/", field);
  return true;
}

}  // namespace

int clientOptions::optPostProcessOptions(optError* error) {
  int rc = RC_OK;
  auto fail = [&](int code) {
    if (error) error->rc = code;
    return code;
  };

  // 1. The platform's own excludes.
  if (!TEST_SKIPSYSTEMEXCLUDE.set && !(clientBit & kBitApi)) {
    setIEOrigin(this, OPT_IE_ORIGIN_PLATFORM);
    LinkedList_t* list = new_LinkedList(StandardFreeDestructor, 0);
    if (!list) return fail(RC_NO_MEMORY);
    rc = sysExclFunc(list);
    if (rc == RC_NOT_SUPPORTED) rc = RC_OK;
    if (rc == RC_OK) {
      OptMakeListUnique(list);
      for (llNode_t* n = list->llGetNextItem(list, nullptr); n && rc == RC_OK;
           n = list->llGetNextItem(list, n))
        rc =
            optValidateAnyOptionStr(static_cast<char*>(list->llGetData(list, n)), 1, OPT_FROM_APPL);
    }
    delete_LinkedList(list);
    if (rc) return fail(rc);
  }

  // 2. The program's own files are never backed up.
  int savedOrigin = currentIEOrigin;
  setIEOrigin(this, OPT_IE_ORIGIN_BUILTIN);
  if (!(clientBit & kBitApi) && opt.TRACEFILE[0]) {
    char stmt[OPT_PATH_LEN + 64];
    const char* forms[] = {"EXCLUDE", "EXCLUDE.ARCHIVE"};
    for (const char* form : forms) {
      snprintf(stmt, sizeof stmt, "%s \"%s\"", form, opt.TRACEFILE);
      int src = optValidateAnyOptionStr(stmt, 1, OPT_FROM_APPL);
      if (src) TRACE(TR_CONFIG, "optPostProcessOptions: '%s' not applied, rc %d\n", stmt, src);
    }
  }
  // The backup disk cache lies below the file space it serves: a backup
  // must never send its own scratch database, traced or not.
  if (!(clientBit & kBitApi)) {
    char stmt[64];
    snprintf(stmt, sizeof stmt, "EXCLUDE.DIR %s", "/.../.KvrCacheDir");
    int src = optValidateAnyOptionStr(stmt, 1, OPT_FROM_APPL);
    if (src) TRACE(TR_CONFIG, "optPostProcessOptions: '%s' not applied, rc %d\n", stmt, src);
  }
  setIEOrigin(this, savedOrigin);

  // 3. The stored passwords' directory.
  createPasswordDir(opt.PASSWORDDIR);

  // 4. A wrapping log cannot also be pruned by age.
  if (opt.ERRORLOGMAX != 0 && opt.ERRORLOGRETENTION != 10000) return fail(RC_ERRLOG_MAX_RETENTION);
  if (opt.SCHEDLOGMAX != 0 && opt.SCHEDLOGRETENTION != 10000)
    return fail(RC_SCHEDLOG_MAX_RETENTION);

  // 5. Schedule and audit logs beside the error log unless named.
  bool schedNamed = ctl.preSchLogName || (sourceFlags && sourceFlags[OPT_SCHEDLOGNAME]);
  bool auditNamed = ctl.preAudLogName || (sourceFlags && sourceFlags[OPT_AUDITLOGNAME]);
  if (!schedNamed &&
      !placeBeside(opt.ERRORLOGNAME, "rvqsched.log", opt.SCHEDLOGNAME, sizeof opt.SCHEDLOGNAME))
    return fail(RC_OPT_INVALID);
  if (!auditNamed &&
      !placeBeside(opt.ERRORLOGNAME, "rvqaudit.log", opt.AUDITLOGNAME, sizeof opt.AUDITLOGNAME))
    return fail(RC_OPT_INVALID);

  // 6. Cluster support.
  if (opt.CLUSTERNODE) {
    int crc = fsubCheckClusterInit();
    if (!fsubIsClusterAvailable()) {
      int code = fsubGetClusterRC();
      if (!code) code = crc ? crc : FSUB_CLUSTER_RC_UNAVAILABLE;
      return fail(code);
    }
  }
  fsubSetClusterNodeFlag(opt.CLUSTERNODE);
  fsubSetClusterDisksOnlyFlag(opt.CLUSTERDISKSONLY);

  // 7. The node name.
  char host[PS_HOST_NAME_LEN + 1] = "";
  psGetComputerName(host);
  StrUpper7Bit(host);
  if (!ctl.nodeNameSet && !ctl.preNodeName) {
    if (fsubIsClusterEnabled())
      copyBounded(opt.NODENAME, fsubGetClusterName(), sizeof opt.NODENAME);
    else
      copyBounded(opt.NODENAME, host, sizeof opt.NODENAME);
    StrUpper7Bit(opt.NODENAME);
  } else if (opt.CLUSTERNODE && fsubIsClusterAvailable() && strcasecmp(opt.NODENAME, host) == 0) {
    rc = RC_OPT_NODENAME_IS_MACHINE;
  }

  // 8.
  fsubSetCaseSensitiveAware(opt.CASESENSITIVEAWARE);
  if (error) error->rc = rc;

  // 9. Communication buffers.
  if (opt.DISKBUFFSIZE != 0) {
    opt.LARGECOMMBUFFERS = opt.DISKBUFFSIZE > 32 ? 1 : 0;
  } else if (clientBit & (0x20 | kBitApi)) {
    opt.DISKBUFFSIZE = opt.ENABLELANFREE ? 32 : 1023;
    opt.LARGECOMMBUFFERS = opt.ENABLELANFREE ? 0 : 1;
  } else {
    opt.DISKBUFFSIZE = 32;
    opt.LARGECOMMBUFFERS = 0;
  }
  return rc;
}

int clientOptions::optPostProcessAdminOptions() {
  if (opt.TCPADMINPORT) opt.TCPPORT = opt.TCPADMINPORT;
  return RC_OK;
}

// ---------------------------------------------------------------------------
// USERS and GROUPS

namespace {
bool framedIn(const char* list, const char* name) {
  if (!list || !name || !*name) return false;
  char framed[OPT_ID_NAME_LEN + 2];
  snprintf(framed, sizeof framed, " %s ", name);
  return strstr(list, framed) != nullptr;
}
}  // namespace

int clientOptions::optCheckUser() {
  if (!(platformSet & (0x02 | 0x20))) return RC_INVALID_PARM;
  if (!(clientBit & (0x0001 | 0x0004 | 0x0100 | 0x0200))) return RC_OPT_USER_AUTHORIZED;
  if (!opt.USERS && !opt.GROUPS) return RC_OPT_USER_AUTHORIZED;
  optUserIdentity_t who;
  memset(&who, 0, sizeof who);
  // Who cannot be told is not authorised.
  if (identityFunc(&who) != RC_OK) return RC_OPT_USER_NOT_AUTHORIZED;
  if (who.uid == 0) return RC_OPT_USER_AUTHORIZED;
  if (opt.USERS) {
    if (framedIn(opt.USERS, who.user)) return RC_OPT_USER_AUTHORIZED;
    if (!opt.GROUPS) return RC_OPT_USER_NOT_AUTHORIZED;
  }
  int n = who.groupCount < OPT_MAX_GROUPS ? who.groupCount : OPT_MAX_GROUPS;
  for (int i = 0; i < n; ++i)
    if (framedIn(opt.GROUPS, who.groups[i])) return RC_OPT_USER_AUTHORIZED;
  return RC_OPT_USER_NOT_AUTHORIZED;
}

// ---------------------------------------------------------------------------
// The editor's check of a file held as a line list

namespace {

// Every run of blanks, tabs and newlines becomes one blank.
void collapseWhite(char* s) {
  char* out = s;
  for (const char* in = s; *in; ++in) {
    if (isWhite(*in)) {
      if (out == s || out[-1] != ' ') *out++ = ' ';
    } else {
      *out++ = *in;
    }
  }
  *out = '\0';
}

}  // namespace

int clientOptions::optGetNextErrorString(osListElement_t** head, osListElement_t** tail,
                                         osListElement_t** cursor, int* lineNumber, int keepMode,
                                         int systemFile) {
  (void)tail;
  if (!head || !cursor || !lineNumber) return RC_INVALID_PARM;
  setIEOrigin(this, OPT_IE_ORIGIN_FILE);
  unsigned savedMode = validMode;
  if (!keepMode) optSetValidMode(OPT_SRC_SINGLEFILE);
  char keyword[kNameWordLen];
  char buf[OPT_LINE_BUF_LEN];
  char* value = nullptr;
  int kind = 0;
  int rc = RC_OK;

  if (!systemFile) {
    while (nextListLine(*head, cursor, lineNumber, keyword, &value, buf, &kind)) {
      if (kind == 1) continue;
      if (kind == 2) {
        rc = RC_OPT_INVALID;
        break;
      }
      collapseWhite(value);
      rc = optValidateOption(value, keyword, *lineNumber, 1, OPT_FROM_EDITOR);
      if (rc) break;
    }
    validMode = savedMode;
    return rc;
  }

  optSetValidMode(OPT_SRC_SYSFILE);
  *cursor = nullptr;
  *lineNumber = 0;
  ListLines lines(*head, cursor, lineNumber);
  bool noStanza = false;
  rc = walkSysStanzas(*this, lines, StanzaRules{true, false, false}, &noStanza);
  validMode = savedMode;
  return rc;
}

// ---------------------------------------------------------------------------
// Line lists

namespace {

// An options file line as a trace may show it: a PASSWORD statement's value
// never reaches the trace.
const char* traceableLine(const char* text) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  static const char kWord[] = "PASSWORD";
  size_t n = 0;
  while (n < sizeof kWord - 1 && p[n] != '\0' &&
         toupper(static_cast<unsigned char>(p[n])) == kWord[n])
    ++n;
  const char after = p[n];
  if (n == sizeof kWord - 1 && (after == '\0' || after == ' ' || after == '\t' || after == '='))
    return "PASSWORD ****";
  return text;
}

// Reads one physical line of any length into a new heap text; false at the end.
bool readWholeLine(FILE* f, char** text, char* term) {
  size_t cap = 128, n = 0;
  char* buf = static_cast<char*>(dsMalloc(cap));
  if (!buf) {
    // Not the end of the file: the caller sees the missing text and gives up.
    *text = nullptr;
    return true;
  }
  int c;
  bool any = false;
  *term = 0;
  while ((c = getc(f)) != EOF) {
    any = true;
    if (c == '\n') {
      *term = '\n';
      break;
    }
    if (n + 1 >= cap) {
      char* grown = static_cast<char*>(dsRealloc(buf, cap * 2));
      if (!grown) {
        dsFree(buf);
        *text = nullptr;
        return true;  // no memory: the caller sees a null text
      }
      buf = grown;
      cap *= 2;
    }
    buf[n++] = static_cast<char>(c);
  }
  if (!any) {
    dsFree(buf);
    return false;
  }
  if (!*term && n > 0 && buf[n - 1] == '\r') {
    *term = '\r';
    --n;
  }
  buf[n] = '\0';
  *text = buf;
  return true;
}

template <typename E>
void freeList(E** head) {
  if (!head) return;
  E* e = *head;
  while (e) {
    E* next = e->next;
    if (e->text) dsFree(e->text);
    dsFree(e);
    e = next;
  }
  *head = nullptr;
}

template <typename E>
int getFile(FILE* f, E** head, E** tail, E** cursor, unsigned* count) {
  if (head) freeList(head);
  if (tail) *tail = nullptr;
  if (cursor) *cursor = nullptr;
  if (count) *count = 0;
  if (!f || !head) return 0;
  E* last = nullptr;
  char* text = nullptr;
  char term = 0;
  while (readWholeLine(f, &text, &term)) {
    E* e = text ? static_cast<E*>(dsCalloc(1, sizeof(E))) : nullptr;
    if (!e) {
      if (text) dsFree(text);
      freeList(head);
      if (tail) *tail = nullptr;
      if (count) *count = 0;
      return 0;
    }
    e->text = text;
    e->term = term;
    TRACE(TR_CONFIG, "newElement(): Added: '%s'\n", traceableLine(text));
    if (last)
      last->next = e;
    else
      *head = e;
    last = e;
    if (count) ++*count;
  }
  // A read error is not the end of the file: a list cut short would lose the
  // rest of the file when it is written back.
  if (ferror(f)) {
    freeList(head);
    if (count) *count = 0;
    return 0;
  }
  if (tail) *tail = last;
  if (cursor) *cursor = *head;
  return 1;
}

// Flushes and closes a written options file: 1 when every byte reached the
// file, 0 on a write, flush or close failure (a full disk, a quota). A
// rewrite replaces the file only then; on failure the file stays as it was.
int closeWritten(FILE* f) {
  bool bad = ferror(f) != 0;
  int rewrite = psRewriteClose(f, !bad);
  if (rewrite >= 0) return rewrite == 0 ? 1 : 0;
  if (fflush(f) != 0) bad = true;
  if (fclose(f) != 0) bad = true;
  return bad ? 0 : 1;
}

}  // namespace

int optGetFile(FILE* f, osListElement_t** head, osListElement_t** tail, osListElement_t** cursor,
               unsigned* count) {
  return getFile(f, head, tail, cursor, count);
}

int optGetFile(FILE* f, listElement_t** head, listElement_t** tail, listElement_t** cursor,
               unsigned* count) {
  return getFile(f, head, tail, cursor, count);
}

int optSetFile(FILE* f, osListElement_t** head) {
  if (!f) return 0;
  for (osListElement_t* e = head ? *head : nullptr; e; e = e->next) {
    if (!e->text) continue;
    if (e->term)
      fprintf(f, "%s%c", e->text, e->term);
    else
      fprintf(f, "%s", e->text);
    TRACE(TR_CONFIG, "setFile(): Wrote: '%s'\n", traceableLine(e->text));
  }
  return closeWritten(f);
}

int optSetFile(FILE* f, listElement_t** head, int unused) {
  (void)unused;
  if (!f) return 0;
  // Whole texts are written: a line is never cut to a buffer on its way back.
  for (listElement_t* e = head ? *head : nullptr; e; e = e->next) {
    if (!e->text) continue;
    pkFputs(e->text, f);
    if (e->term) fputc(e->term, f);
    TRACE(TR_CONFIG, "setFile(): Wrote: '%s'\n", traceableLine(e->text));
  }
  return closeWritten(f);
}

char* getNextString(osListElement_t* list, osListElement_t** cursor) {
  if (!list || !cursor) return nullptr;
  osListElement_t* next = *cursor ? (*cursor)->next : list;
  if (!next) return nullptr;
  *cursor = next;
  return next->text;
}

osListElement_t* newElement(osListElement_t** head, osListElement_t** tail, const char* text,
                            char term) {
  if (!head) return nullptr;
  osListElement_t* e = static_cast<osListElement_t*>(dsCalloc(1, sizeof(osListElement_t)));
  if (!e) return nullptr;
  e->text = StrDup(text ? text : "");
  if (!e->text) {
    dsFree(e);
    return nullptr;
  }
  e->term = term;
  osListElement_t* last = tail ? *tail : nullptr;
  if (!last)
    for (last = *head; last && last->next; last = last->next) {
    }
  if (last)
    last->next = e;
  else
    *head = e;
  if (tail) *tail = e;
  TRACE(TR_CONFIG, "newElement(): Added: '%s'\n", traceableLine(e->text));
  return e;
}

void freeResources(osListElement_t** head, osListElement_t** tail, osListElement_t** cursor) {
  freeList(head);
  if (tail) *tail = nullptr;
  if (cursor) *cursor = nullptr;
}

void listElementListDelete(listElement_t** head) { freeList(head); }

char* optCommentOutString(osListElement_t* cursor) {
  if (!cursor || !cursor->text) return nullptr;
  size_t n = strlen(cursor->text);
  char* text = static_cast<char*>(dsMalloc(n + 2));
  if (!text) return nullptr;
  text[0] = '*';
  memcpy(text + 1, cursor->text, n + 1);
  dsFree(cursor->text);
  cursor->text = text;
  return text;
}

// ---------------------------------------------------------------------------
// Unique text lists

int OptSortCompare(const void* nodeA, const void* nodeB, const void* context) {
  (void)context;
  const char* a = static_cast<const char*>(static_cast<const llNode_t*>(nodeA)->data);
  const char* b = static_cast<const char*>(static_cast<const llNode_t*>(nodeB)->data);
  return strcmp(a ? a : "", b ? b : "");
}

void OptMakeListUnique(LinkedList_t* list) {
  if (!list || list->llIsEmpty(list)) return;
  list->llSortList(list, OptSortCompare, nullptr);
  llNode_t* prev = list->llGetNextItem(list, nullptr);
  while (prev) {
    llNode_t* next = list->llGetNextItem(list, prev);
    if (next && OptSortCompare(prev, next, nullptr) == 0) {
      list->llDeleteItem(list, next);
      continue;
    }
    prev = next;
  }
}
