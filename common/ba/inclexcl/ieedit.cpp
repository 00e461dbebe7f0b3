/*
 * Edits single include/exclude statements by loading an options or statement file into a linked
 * list of lines, changing the list and writing it back whole. iePrepareStatement is the entry for
 * changes: it checks the text, then either adds a statement through ieWriteToOptFile or lifts one
 * through ieRemoveExcludeDirFromFile. An addition reaches the file before memory, whereas a lift
 * starts in memory, because the entry found there tells which file to edit. Both file edits hold
 * the recursive options-file mutex from reading to writing. ieGetPattern stands apart and only
 * looks up which statement decides an object.
 */
#include "common/ba/inclexcl/ieedit.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <string>

#include "common/fio/pbbind.h"
#include "common/mem/rvqmem.h"
#include "common/opt/optfilelock.h"
#include "common/string/dstringutils.h"
#include "common/pol/inclexcl.h"
#include "common/string/pkfile.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "ieedit.cpp";

namespace {

// The function codes that change the keyword; other values get plain INCLUDE or EXCLUDE. With the
// include mode, kFuncDir means lifting an EXCLUDE.DIR.
constexpr int kFuncArchive = 2;
constexpr int kFuncDir = 6;

// A text that would end the statement's quotes or its line early.
bool breaksLine(const char* text) { return strpbrk(text, "\"\r\n") != nullptr; }

// rest is left at the first character after the word, so a second call picks up the next one: "
// SERVERNAME srv1" gives "SERVERNAME", then "srv1". Null or blank text gives an empty string.
std::string firstWord(const char* text, const char** rest = nullptr) {
  const char* p = text ? text : "";
  while (*p == ' ' || *p == '\t') ++p;
  const char* start = p;
  while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') ++p;
  if (rest) *rest = p;
  return std::string(start, p);
}

// The stanza test of these edits: the first word, upper-cased, is a piece
// of "SERVERNAME" and the second names the server.
bool isStanzaOf(const char* text, const char* server) {
  const char* rest = nullptr;
  std::string w = firstWord(text, &rest);
  if (w.empty()) return false;
  // The cast is needed because toupper is undefined for negative char values, which bytes above
  // 127 can be.
  for (char& c : w) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  // Abbreviations pass this way: "serv srv1" is a header of srv1, while a line starting with "*"
  // or "INCLEXCL" is not.
  if (strstr("SERVERNAME", w.c_str()) == nullptr) return false;
  std::string name = firstWord(rest);
  return !name.empty() && strcasecmp(name.c_str(), server) == 0;
}

// Owns the list and frees it on each return path, so the functions below need no clean-up of their
// own. A copy would free the same elements twice; pass it by pointer.
struct Lines {
  osListElement_t* head = nullptr;
  osListElement_t* tail = nullptr;
  osListElement_t* cursor = nullptr;
  ~Lines() { freeResources(&head, &tail, &cursor); }
};

// Takes over f and closes it, also when reading fails. A null f, from an open that failed, is
// accepted here so that callers can pass the result of the open straight in.
int readLines(FILE* f, Lines* lines) {
  if (!f) return IE_RC_NO_FILE;
  unsigned count = 0;
  int ok = optGetFile(f, &lines->head, &lines->tail, &lines->cursor, &count);
  fclose(f);
  return ok ? RC_OK : IE_RC_NO_FILE;
}

// prev must be the element just before e, or null when e is the head. The caller has to fetch
// e->next beforehand, since e is freed here.
void unlink(Lines* lines, osListElement_t* prev, osListElement_t* e) {
  (prev ? prev->next : lines->head) = e->next;
  if (lines->tail == e) lines->tail = prev;
  if (e->text) dsFree(e->text);
  dsFree(e);
}

// A new element after `after` (at the head for none).
bool insertAfter(Lines* lines, osListElement_t* after, const std::string& text) {
  osListElement_t* e = static_cast<osListElement_t*>(dsCalloc(1, sizeof(osListElement_t)));
  if (!e) return false;
  e->text = StrDup(text.c_str());
  if (!e->text) {
    dsFree(e);
    return false;
  }
  e->term = '\n';
  // A reference to the pointer that will lead to the new element, so the head and the middle of
  // the list need no separate cases. In an empty list tail and after are both null, and the test
  // below then sets tail as well.
  osListElement_t*& link = after ? after->next : lines->head;
  e->next = link;
  link = e;
  if (lines->tail == after) lines->tail = e;
  return true;
}

// The header of the current server's stanza, or null.
osListElement_t* stanzaOf(Lines* lines, clientOptions* opts) {
  for (osListElement_t* e = lines->head; e; e = e->next)
    if (e->text && isStanzaOf(e->text, opts->opt.SERVERNAME)) return e;
  return nullptr;
}

// Used only to find where a stanza ends, so it asks for the line's kind and not for a server's
// name.
bool isHeader(clientOptions* opts, const char* text) {
  return text && matchOptionValue(opts, text, "INCLEXCL", "", 0) == IE_LINE_STANZA;
}

int writeSystemFile(clientOptions* opts, char* path, Lines* lines) {
  FILE* f = opts->optOpenSystemOptionFile(path, const_cast<char*>("w"));
  if (!f || !optSetFile(f, &lines->head)) {
    trNlsLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL, IE_MSG_OPTFILE_NOT_WRITTEN, path);
    return IE_RC_NOT_WRITTEN;
  }
  return RC_OK;
}

}  // namespace

// pattern must not be null; source may be. A name longer than IE_NAME_MAX is cut to that length
// and a null one is looked up as empty. For other node types pattern stays empty and the source is
// 0.
void ieGetPattern(policyObject_t* pol, const char* name, int fsType, unsigned short type,
                  int funcType, int nodeType, char* pattern, unsigned* source) {
  pattern[0] = '\0';
  unsigned src = 0;
  char copy[IE_NAME_MAX + 1];
  snprintf(copy, sizeof copy, "%s", name ? name : "");
  const cliFuncState_t op = static_cast<cliFuncState_t>(funcType);
  if (nodeType == 1 || (nodeType == 2 && funcType == 3))
    pbGetIEFilePattern(pol, copy, op, fsType, type, pattern, src);
  else if (nodeType == 2)
    pbGetIEDirPattern(pol, copy, op, fsType, type, pattern, src);
  if (source) *source = src;
}

int ieWriteToOptFile(clientOptions* opts, const char* keyword, const char* pattern,
                     char* statementFile, int* existed) {
  if (statementFile) statementFile[0] = '\0';
  if (existed) *existed = 1;
  std::lock_guard<std::recursive_mutex> lock(optFileMutex());
  char path[OPT_PATH_LEN] = "";
  Lines lines;
  int rc = readLines(opts->optOpenSystemOptionFile(path, const_cast<char*>("r")), &lines);
  if (rc != RC_OK) return rc;

  // The stanza's lines up to the next header; an equal statement goes, the
  // new one comes last.
  osListElement_t* header = stanzaOf(&lines, opts);
  osListElement_t* last = header ? header : lines.tail;
  if (header) {
    // Starts at the header, so prev is never null in this loop and the head of the list stays put.
    // After the loop it is the last line kept, which is the header itself when the stanza has no
    // other lines.
    osListElement_t* prev = header;
    for (osListElement_t* e = header->next; e;) {
      osListElement_t* next = e->next;
      const int kind = e->text ? matchOptionValue(opts, e->text, keyword, pattern, 0) : IE_LINE_OTHER;
      // The next header ends the search; equal statements in other servers' stanzas are left
      // alone.
      if (kind == IE_LINE_STANZA) break;
      if (kind == IE_LINE_SAME) {
        unlink(&lines, prev, e);
      } else {
        prev = e;
      }
      e = next;
    }
    last = prev;
  }
  // An empty file gets nothing.
  if (last && !insertAfter(&lines, last, std::string(keyword) + " \"" + pattern + "\""))
    return RC_NO_MEMORY;
  return writeSystemFile(opts, path, &lines);
}

int searchAndRemoveFromFile(osListElement_t** head, osListElement_t** tail, osListElement_t* from,
                            osListElement_t* to, clientOptions* opts, const char* keyword,
                            const char* name, int* found) {
  *found = 0;
  // The list is singly linked, so the element before the range has to be found from the head. It
  // stays null when the range starts at the head, and removals then move *head.
  osListElement_t* prev = nullptr;
  for (osListElement_t* e = *head; e && e != from; e = e->next) prev = e;
  for (osListElement_t* e = from; e && e != to;) {
    osListElement_t* next = e->next;
    if (e->text && matchOptionValue(opts, e->text, keyword, name, 0) == IE_LINE_SAME) {
      (prev ? prev->next : *head) = next;
      if (*tail == e) *tail = prev;
      dsFree(e->text);
      dsFree(e);
      *found = 1;
    } else {
      prev = e;
    }
    e = next;
  }
  // The result is RC_OK whether or not a line matched; callers must look at *found.
  return RC_OK;
}

int ieRemoveExcludeDirFromFile(clientOptions* opts, const char* keyword, const char* name,
                               unsigned source) {
  std::lock_guard<std::recursive_mutex> lock(optFileMutex());
  char path[OPT_PATH_LEN] = "";
  Lines lines;
  FILE* f;
  if (source == IE_SRC_OPTFILE) {
    f = opts->optOpenSystemOptionFile(path, const_cast<char*>("r"));
  } else {
    inclExclObj* ie = static_cast<inclExclObj*>(opts->inclExcl);
    char stored[IE_FILE_NAME_MAX + 1] = "";
    // Without an inclExclObj stored stays empty, and the length test below turns that into
    // IE_RC_NO_FILE.
    if (ie) ie->GetIEFileName(source, stored, sizeof stored);
    // The origin keeps the name between double quotes.
    std::string n = stored;
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
    // The upper limit keeps the strcpy within path, including the terminating null.
    if (n.empty() || n.size() >= sizeof path) return IE_RC_NO_FILE;
    strcpy(path, n.c_str());
    f = pkFopen(path, "r");
  }
  int rc = readLines(f, &lines);
  if (rc != RC_OK) return rc;

  // The stanza of rvq.sys, or a statement file up to a header.
  osListElement_t* from = lines.head;
  if (source == IE_SRC_OPTFILE) {
    // Without a header for the server, from stays at the head, and the range covers just the lines
    // before the first header of another one.
    osListElement_t* header = stanzaOf(&lines, opts);
    if (header) from = header->next;
  }
  osListElement_t* to = from;
  while (to && !isHeader(opts, to->text)) to = to->next;
  int found = 0;
  searchAndRemoveFromFile(&lines.head, &lines.tail, from, to, opts, keyword, name, &found);
  // Leaves before anything is opened for writing, so a file without the statement is not
  // rewritten.
  if (!found) return IE_RC_NOT_ACTIVE;
  if (source == IE_SRC_OPTFILE)
    return writeSystemFile(opts, path, &lines) == RC_OK ? RC_OK : IE_RC_FILE_NOT_WRITTEN;
  FILE* w = psRewriteOpen(path, "rvqie");
  if (!w || !optSetFile(w, &lines.head)) return IE_RC_FILE_NOT_WRITTEN;
  return RC_OK;
}

int iePrepareStatement(clientOptions* opts, policyObject_t* pol, const char* pattern,
                       const char* rawPattern, int mode, int function) {
  (void)rawPattern;
  if (!opts || !pattern) return RC_INVALID_PARM;
  // No keyword is defined for another mode.
  if (mode != IE_MODE_INCLUDE && mode != IE_MODE_EXCLUDE) return IE_RC_BAD_STATEMENT;
  inclExclObj* ie = static_cast<inclExclObj*>(opts->inclExcl);

  if (mode == IE_MODE_INCLUDE && function == kFuncDir) {
    // The statement as displayed: keyword, blank, the name between quotes.
    const char* blank = strchr(pattern, ' ');
    // Takes the name out of the displayed text: EXCLUDE.DIR "/from/file" leaves "/from/file" with
    // its quotes, 12 characters, and substr(1, 10) drops both. Text without a blank gives an empty
    // name and ends as not active.
    std::string name = blank ? blank + 1 : "";
    if (name.size() < 2) return IE_RC_NOT_ACTIVE;
    name = name.substr(1, name.size() - 2);
    if (breaksLine(name.c_str())) return IE_RC_BAD_STATEMENT;
    // No source index has this value, so finding it unchanged after the call means that no entry
    // was removed, or that there is no inclExclObj.
    unsigned source = ~0u;
    if (ie) ie->RemoveExcludeDir(opts, name.c_str(), source);
    if (source == ~0u) return IE_RC_NOT_ACTIVE;
    int rc = ieRemoveExcludeDirFromFile(opts, "EXCLUDE.DIR", name.c_str(), source);
    // The file still holds the statement or never lost it through this call, so the entry goes
    // back into memory under its old source.
    if (rc != RC_OK && ie) ie->AddExcludeDir(opts, name.c_str(), source);
    return rc;
  }

  // A quote, carriage return or line feed would end the statement and start
  // option lines of its own in a file root's scheduler reads; an empty
  // pattern names nothing to include or exclude.
  if (!*pattern || breaksLine(pattern)) return IE_RC_BAD_STATEMENT;
  // Mode 2 with function 6 gives EXCLUDE.DIR and mode 1 with function 2 gives INCLUDE.ARCHIVE.
  // Mode 1 with function 6 has already returned above.
  const char* keyword = mode == IE_MODE_INCLUDE
                            ? (function == kFuncArchive ? "INCLUDE.ARCHIVE" : "INCLUDE")
                            : (function == kFuncArchive ? "EXCLUDE.ARCHIVE"
                               : function == kFuncDir   ? "EXCLUDE.DIR"
                                                        : "EXCLUDE");
  // The line as the options reader will read it: one it refuses would stop
  // every program reading the file at its start.
  std::string line = std::string(keyword) + " \"" + pattern + "\"";
  const int valid = opts->optValidateAnyOptionStr(line.data(), 0, OPT_FROM_FILE);
  if (valid != RC_OK) {
    TRACE(TR_INCLEXCL, "iePrepareStatement(): %s \"%s\" refused by the options reader: %d\n",
          keyword, pattern, valid);
    return IE_RC_BAD_STATEMENT;
  }
  char statementFile[OPT_PATH_LEN];
  int existed = 1;
  int rc = ieWriteToOptFile(opts, keyword, pattern, statementFile, &existed);
  if (rc != RC_OK) return rc;
  // Written into rvq.sys itself: source index 0.
  const unsigned source = IE_SRC_OPTFILE;
  // Without in-memory statements the edit of the file is the whole job.
  if (!ie) return RC_OK;
  if (function == kFuncDir) {
    rc = ie->AddExcludeDir(opts, pattern, source);
  } else {
    rc = ie->AddIncludeExcludeEntry(opts, 1, pattern, mode, function, OPT_FROM_FILE, 1, source, 0);
  }
  TRACE(TR_INCLEXCL, "iePrepareStatement(): %s \"%s\" added in memory: %d\n", keyword, pattern, rc);
  if (rc != RC_OK) return rc;
  // An include may have been added without a management class. The class is fetched before the
  // write guard is taken, and only the first entry with a null mclass receives it.
  if (mode == IE_MODE_INCLUDE && pol && pol->psqGetMC) {
    S_mclass* dflt = pol->psqGetMC(pol, nullptr, psqNodeSet);
    auto guard = ie->writeGuard();
    for (mxInclExcl* e = ie->head(ieListMain); e; e = e->next)
      if (!e->mclass) {
        e->mclass = dflt;
        break;
      }
  }
  return RC_OK;
}
