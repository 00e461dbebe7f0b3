/*
 * Keeps an options file in memory as a linked list of text lines, so that single options can be
 * looked up, replaced, added or removed and the untouched lines go back as they were read. getFile
 * must come first: it opens the file through the subclass, fills the list and leaves the path in
 * pathFileName, which setFile later needs to write the list back. Several edits empty a line by
 * setting its text to null instead of unlinking it; lookups and setFile skip such elements. The
 * user file is one flat range, while system file edits work within a stanza, from a server header
 * to the next header. The free functions at the end copy, filter and join statement lists without
 * changing their sources.
 */
#include "client/comgui/optfileclass.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/psfile.h"
#include "common/unx/psrewrite.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "optfileclass.cpp";

namespace {

// One more than the longest keyword, for the terminator; ofcFirstWord cuts a longer word to fit.
constexpr unsigned kWordLen = OPT_KEYWORD_MAX + 1;
constexpr unsigned kServerNameMax = 255;
const char kWizardServer[] = "SETUPWIZARDDEFAULTSERVERNAME";

// The statement options, looked up by id so each keeps its own minimum.
const unsigned short kInclExclIds[] = {
    OPT_EXCLUDE,          OPT_EXCLUDE_BACKUP,      OPT_EXCLUDE_RESTORE,
    OPT_EXCLUDE_COMPRESSION, OPT_EXCLUDE_DIR,     OPT_EXCLUDE_ENCRYPTION,
    OPT_EXCLUDE_FILE,     OPT_EXCLUDE_FILE_BACKUP, OPT_EXCLUDE_FILE_SPACEMGMT,
    OPT_EXCLUDE_FS,       OPT_EXCLUDE_IMAGE,       OPT_EXCLUDE_SPACEMGMT,
    OPT_EXCLUDE_SUBFILE,  OPT_EXCLUDE_ARCHIVE,     OPT_EXCLUDE_FS_NAS,
    OPT_INCLUDE,          OPT_INCLUDE_COMPRESSION, OPT_INCLUDE_FILE,
    OPT_INCLUDE_IMAGE,    OPT_INCLUDE_FS,          OPT_INCLUDE_BACKUP,
    OPT_INCLUDE_ENCRYPTION, OPT_INCLUDE_SUBFILE,   OPT_INCLUDE_SYSTEMOBJECT,
    OPT_INCLUDE_SYSTEMSTATE, OPT_INCLUDE_FS_NAS,   OPT_INCLUDE_ARCHIVE,
};

// The carriage return counts as blank, so a line read from a file with CR LF line ends still
// splits into clean words although its text keeps the CR.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void upcase(char* s) {
  for (; *s; ++s)
    if (*s >= 'a' && *s <= 'z') *s = static_cast<char>(*s - 'a' + 'A');
}

// The word after the first one, as given.
void secondWord(const char* text, char* word, size_t size) {
  // Stops just behind the first word; ofcFirstWord then skips the blanks. "servername  alpha x"
  // gives "alpha", and a line of one word gives an empty string.
  const char* p = text;
  while (*p && isBlank(*p)) ++p;
  while (*p && !isBlank(*p)) ++p;
  ofcFirstWord(p, word, size);
}

// An empty word counts as a comment too, so blank lines never match an option.
bool isCommentWord(const char* word) { return word[0] == '\0' || word[0] == '*'; }

// The password value never reaches a trace.
const char* traceable(const char* text) {
  char word[kWordLen];
  ofcFirstWord(text, word, sizeof word);
  upcase(word);
  if (ofcWordNames(word, "PASSWORD", 8)) return "PASSWORD ****";
  return text;
}

// head and tail must both be null or belong to the same list. The element is linked only once its
// text is copied, so a failed allocation returns false and leaves the list as it was.
template <typename E>
bool appendCopyTo(E** head, E** tail, const char* text) {
  E* n = static_cast<E*>(dsCalloc(1, sizeof(E)));
  if (!n) return false;
  n->text = StrDup(text);
  if (!n->text) {
    dsFree(n);
    return false;
  }
  n->term = '\n';
  if (*tail)
    (*tail)->next = n;
  else
    *head = n;
  *tail = n;
  return true;
}

// Copies of the texts of src that keep says to keep.
template <typename Out, typename In, typename Keep>
Out* copyList(const In* src, Keep keep) {
  Out* head = nullptr;
  Out* tail = nullptr;
  // Elements without text are skipped, so the copy can be shorter than its source.
  for (const In* e = src; e; e = e->next)
    if (e->text && keep(e->text)) appendCopyTo(&head, &tail, e->text);
  return head;
}

bool hasMemEff(const char* text) {
  std::string up(text);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return up.find("MEMORYEF") != std::string::npos;
}

bool keepAll(const char*) { return true; }

// The line as an edit from the editor. "ASNODENAME " alone removes the
// line and is valid; a node name, trace file or trace flags without a value
// is not (the node would lose its name).
bool validEdit(clientOptions* options, const char* line) {
  // This test must stay ahead of ofcIsRemovingLine, which accepts the same string and would turn
  // the permitted removal into a refusal.
  if (strcmp(line, "ASNODENAME ") == 0) return true;
  if (ofcIsRemovingLine(line)) return false;
  // The validator gets a private copy, so nothing it does to the buffer reaches the caller's line.
  std::string check(line);
  return options->optValidateAnyOptionStr(check.data(), 0, OPT_FROM_EDITOR) == 0;
}

// The text may already be null when an edit has emptied the line.
void freeElement(osListElement_t* e) {
  if (e->text) dsFree(e->text);
  dsFree(e);
}

}  // namespace

// Null text gives an empty word. size must be at least 1, because the terminator is written in
// every case; longer words are cut to size - 1 characters.
void ofcFirstWord(const char* text, char* word, size_t size) {
  size_t n = 0;
  if (text) {
    while (*text && isBlank(*text)) ++text;
    while (*text && !isBlank(*text) && n + 1 < size) word[n++] = *text++;
  }
  word[n] = '\0';
}

// The comparison is case-sensitive, so callers fold the word first. With keyword NODENAME and
// minimum 3, "NODEN" compares five characters and matches; "NO" compares three, meets its own
// terminator where the keyword has D, and fails. A word longer than the keyword never matches.
bool ofcWordNames(const char* word, const char* keyword, unsigned minimum) {
  size_t w = strlen(word), k = strlen(keyword);
  if (w == 0 || w > k) return false;
  size_t need = w > minimum ? w : minimum;
  if (need > k) return false;
  return strncmp(word, keyword, need) == 0;
}

// The match is exact: the keyword, one blank and nothing else. "NODENAME" without the blank is not
// a removing line.
bool ofcIsRemovingLine(const char* line) {
  return strcmp(line, "NODENAME ") == 0 || strcmp(line, "ASNODENAME ") == 0 ||
         strcmp(line, "TRACEFILE ") == 0 || strcmp(line, "TRACEFLAGS ") == 0;
}

// ---------------------------------------------------------------------------
// optionFileClass

optionFileClass::optionFileClass(clientOptions* opts) : options(opts) {}

optionFileClass::~optionFileClass() { freeResources(); }

void optionFileClass::freeResources() {
  if (filePtr) fclose(filePtr);
  filePtr = nullptr;
  ::freeResources(&firstLine, &lastLine, &cursor);
  lineCount = 0;
  // An empty path makes the next openFile an ordinary open; with a path in place, a "w" mode would
  // be taken as a rewrite of the file read before.
  pathFileName[0] = '\0';
}

int optionFileClass::unGetFile() {
  freeResources();
  return 1;
}

// Drops whatever was loaded, then reads the whole file. After success the stream stays open until
// setFile or freeResources closes it; after a failure no lines are kept.
int optionFileClass::getFile(const char* mode) {
  if (!options || !mode) return 0;
  freeResources();
  filePtr = openFile(mode);
  if (!filePtr) return 0;
  // Lines are read whole, however long, so a line the editor does not touch
  // goes back byte for byte; a last line without a line end gets one.
  std::string line;
  int c;
  // True while characters have been read that no newline has ended yet. "a\nb" leaves it true for
  // b, "a\n" leaves it false, so no extra empty line is added at the end.
  bool any = false;
  auto add = [&](char term) {
    osListElement_t* e = newElement(line.c_str());
    if (!e) return false;
    e->term = term;
    appendElement(e);
    ++lineCount;
    line.clear();
    any = false;
    return true;
  };
  while ((c = getc(filePtr)) != EOF) {
    if (c == '\n') {
      // Leaving the loop here keeps c at the newline, not EOF, which is how the test below
      // recognises a failed allocation.
      if (!add('\n')) break;
      continue;
    }
    line += static_cast<char>(c);
    any = true;
  }
  bool ok = c == EOF && !ferror(filePtr);
  if (ok && any) {
    // The last line has no newline: a carriage return at its end is its
    // terminator, else it gets a newline.
    char term = '\n';
    // Only the unterminated last line gets this treatment. In "a\r\nb\r" the first line keeps its
    // CR as part of the text and is written with a newline, while b loses the CR from its text and
    // carries it as its terminator.
    if (line.back() == '\r') {
      line.pop_back();
      term = '\r';
    }
    ok = add(term);
  }
  // A read cut short would lose the rest of the file when written back.
  if (!ok) {
    freeResources();
    return 0;
  }
  cursor = firstLine;
  return 1;
}

// Needs a successful getFile before it: the list is then the complete file, and the recorded path
// sends openFile down its rewrite branch. The list and the path survive the call, unlike after
// freeResources.
int optionFileClass::setFile() {
  if (filePtr) fclose(filePtr);
  filePtr = nullptr;
  // A "w" open of an options file is a rewrite beside it: the new content
  // replaces the file (owner and mode kept) only once it is all on disk, so
  // a failed write leaves the file as it was.
  FILE* f = openFile("w+");
  if (!f) return 0;
  for (osListElement_t* e = firstLine; e; e = e->next) {
    // A null text marks a line removed by an edit; skipping it drops its terminator as well, so no
    // blank line is left behind.
    if (!e->text) continue;
    fputs(e->text, f);
    fputc(e->term == '\r' ? '\r' : '\n', f);
  }
  bool good = ferror(f) == 0;
  int rc = psRewriteClose(f, good);
  // Zero or more settles the outcome, with zero as success. A negative result means the stream was
  // not finished there, and the ordinary flush and close below do it.
  if (rc >= 0) return rc == 0 ? 1 : 0;
  // The close still runs after a failed flush, so the stream is released either way, and a failure
  // of either one makes the result 0.
  if (fflush(f) != 0) good = false;
  if (fclose(f) != 0) good = false;
  return good ? 1 : 0;
}

// Copies the full OFC_PATH_LEN bytes whatever the length of the name, so buffer must have at least
// that much room.
int optionFileClass::getPathFileName(char* buffer) {
  if (!buffer || !pathFileName[0]) return 0;
  memcpy(buffer, pathFileName, OFC_PATH_LEN);
  return 1;
}

// Starts a walk that getNextString continues. The returned pointer is the line's own text, not a
// copy, and an edit of that line frees it.
char* optionFileClass::getFirstString() {
  if (!firstLine || !firstLine->text) return nullptr;
  cursor = firstLine;
  return cursor->text;
}

// Null can mean the end of the list or a line emptied by an edit. In the second case the cursor
// has moved on, and a further call continues behind that line.
char* optionFileClass::getNextString() {
  if (!cursor || !cursor->next) return nullptr;
  cursor = cursor->next;
  return cursor->text;
}

// The first row that accepts the word wins, so table order decides between keywords sharing an
// abbreviation. No case folding happens here: the keyword must come in the table's own case.
const optSharedOptionTableEntry_t* optionFileClass::resolveKeyword(const char* keyword) const {
  if (!options || !keyword || !*keyword) return nullptr;
  for (const optSharedOptionTableEntry_t* r = options->keywordTable; r->id != OPT_ZZZLASTENTRY; ++r)
    if (r->keyword && ofcWordNames(keyword, r->keyword, r->minAbbrev)) return r;
  return nullptr;
}

const optSharedOptionTableEntry_t* optionFileClass::rowOfId(unsigned short id) const {
  if (!options || !options->keywordTable) return nullptr;
  // Every line of a file asks for a few rows: the table is walked once.
  if (rowsOfTable != options->keywordTable) {
    rowsById.clear();
    for (const optSharedOptionTableEntry_t* r = options->keywordTable; r->id != OPT_ZZZLASTENTRY;
         ++r) {
      if (!r->keyword) continue;
      // The vector grows to the highest id met so far: id 7 with five slots makes it eight, the
      // gaps being null. If an id has several rows, the first one with a keyword stays.
      if (r->id >= rowsById.size()) rowsById.resize(r->id + 1u, nullptr);
      if (!rowsById[r->id]) rowsById[r->id] = r;
    }
    rowsOfTable = options->keywordTable;
  }
  return id < rowsById.size() ? rowsById[id] : nullptr;
}

// Matches in either case because the word is folded before the comparison. Null text is accepted
// and matches nothing, which lets the scans run over emptied lines.
bool optionFileClass::firstWordNames(const char* text, const optSharedOptionTableEntry_t* row) {
  if (!text || !row) return false;
  char word[kWordLen];
  ofcFirstWord(text, word, sizeof word);
  if (isCommentWord(word)) return false;
  upcase(word);
  return ofcWordNames(word, row->keyword, row->minAbbrev);
}

// INCLEXCL is not among these ids; the stanza functions that also want that line test for it
// separately.
bool optionFileClass::isInclExclLine(const char* text) const {
  for (unsigned short id : kInclExclIds)
    if (firstWordNames(text, rowOfId(id))) return true;
  return false;
}

osListElement_t* optionFileClass::locateOption(const char* keyword, int* optionKnown) {
  if (optionKnown) *optionKnown = 0;
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (!row) return nullptr;
  if (optionKnown) *optionKnown = 1;
  bool first = row->id == OPT_NODENAME;
  osListElement_t* found = nullptr;
  for (osListElement_t* e = firstLine; e; e = e->next) {
    if (!firstWordNames(e->text, row)) continue;
    if (first) return e;
    found = e;
  }
  return found;
}

char* optionFileClass::getOptionString(const char* keyword) {
  int known = 0;
  osListElement_t* e = locateOption(keyword, &known);
  return e ? e->text : nullptr;
}

// The keyword and the line are checked before anything changes, so a refused line leaves the list
// alone. The option's existing line is edited in place; without one, the new line goes to the end
// of the file.
int optionFileClass::setOptionString(const char* line) {
  if (!options || !line || !*line) return 0;
  char word[kWordLen];
  ofcFirstWord(line, word, sizeof word);
  if (isCommentWord(word)) return 0;
  int known = 0;
  osListElement_t* e = locateOption(word, &known);
  if (!known) return 0;
  if (!validEdit(options, line)) return 0;
  if (e) return replaceOptionString(e->text, line);
  // Removing an option that has no line counts as success.
  if (ofcIsRemovingLine(line)) return 1;
  osListElement_t* n = newElement(line);
  if (!n) return 0;
  appendElement(n);
  return 1;
}

// Keeps the indentation and trailing comment of the old line. "  TCPP 1500  * old" with the new
// line "TCPPORT 1600" gives "  TCPPORT 1600   * old": the two blanks before the star travel with
// the comment and one more is added. line must not point into text, which is freed before line is
// used.
int optionFileClass::replaceOptionString(char*& text, const char* line) {
  std::string indent, comment;
  bool haveComment = false;
  if (text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') indent += *p++;
    // The comment begins at the first word starting with "*"; the white
    // space before it goes with it.
    const char* afterWord = p;
    while (*afterWord) {
      const char* w = afterWord;
      while (*w && isBlank(*w)) ++w;
      if (!*w) break;
      if (*w == '*') {
        comment = afterWord;
        haveComment = true;
        break;
      }
      while (*w && !isBlank(*w)) ++w;
      afterWord = w;
    }
    dsFree(text);
    text = nullptr;
  }
  // The element stays in the list with null text, which setFile does not write.
  if (ofcIsRemovingLine(line)) return 1;
  std::string made = indent + line;
  if (haveComment) made += " " + comment;
  text = StrDup(made.c_str());
  if (!text) return 0;
  TRACE(TR_CONFIG, "replaceOptionString(): Replaced by: '%s'\n", traceable(text));
  return 1;
}

// The element belongs to the caller until it is linked in. Null text becomes an empty string and
// so a blank line in the file, not a removed one.
osListElement_t* optionFileClass::newElement(const char* text) {
  osListElement_t* e = static_cast<osListElement_t*>(dsCalloc(1, sizeof(osListElement_t)));
  if (!e) return nullptr;
  e->text = StrDup(text ? text : "");
  if (!e->text) {
    dsFree(e);
    return nullptr;
  }
  e->term = '\n';
  TRACE(TR_CONFIG, "newElement(): Added: '%s'\n", traceable(e->text));
  return e;
}

void optionFileClass::appendElement(osListElement_t* e) {
  e->next = nullptr;
  if (lastLine)
    lastLine->next = e;
  else
    firstLine = e;
  lastLine = e;
}

void optionFileClass::insertAfter(osListElement_t* after, osListElement_t* e) {
  e->next = after->next;
  after->next = e;
  // Without this, a later append would start from the old last line and cut off the element just
  // inserted.
  if (lastLine == after) lastLine = e;
}

// Walks from the top because the list has no back links. Null means e is the first line or is not
// in the list.
osListElement_t* optionFileClass::predecessor(const osListElement_t* e) const {
  for (osListElement_t* p = firstLine; p; p = p->next)
    if (p->next == e) return p;
  return nullptr;
}

void optionFileClass::removeElement(osListElement_t* element) {
  if (!element) return;
  osListElement_t* prev = nullptr;
  osListElement_t* e = firstLine;
  while (e && e != element) {
    prev = e;
    e = e->next;
  }
  if (!e) return;
  if (prev)
    prev->next = e->next;
  else
    firstLine = e->next;
  if (lastLine == e) lastLine = prev;
  // Stepping the cursor back lets getNextString carry on with the line after the removed one. When
  // the first line goes, the cursor becomes null and the walk must be started again.
  if (cursor == e) cursor = prev;
  freeElement(e);
}

// Unlinks and frees the matching elements, so pointers to them held elsewhere become invalid.
void optionFileClass::removeLines(const char* keyword) {
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (!row) return;
  osListElement_t* prev = nullptr;
  osListElement_t* e = firstLine;
  while (e) {
    osListElement_t* next = e->next;
    if (firstWordNames(e->text, row)) {
      if (prev)
        prev->next = next;
      else
        firstLine = next;
      if (cursor == e) cursor = prev;
      freeElement(e);
    } else {
      prev = e;
    }
    e = next;
  }
  // prev is the last line kept, or null when none is left, in which case firstLine is null too.
  lastLine = prev;
}

// Empties the statement lines but leaves their elements linked, so the first can serve as the
// place where insertInclExclStmt puts the new ones. With lines A, INCLUDE x, B, EXCLUDE y, the
// result is the second element and new statements land before B. Without statements it is the last
// line, or null for an empty file.
osListElement_t* optionFileClass::removeInclExclStmt(osListElement_t*, int* found) {
  osListElement_t* first = nullptr;
  for (osListElement_t* e = firstLine; e; e = e->next) {
    if (!isInclExclLine(e->text)) continue;
    dsFree(e->text);
    e->text = nullptr;
    if (!first) first = e;
  }
  if (found) *found = first ? 1 : 0;
  return first ? first : lastLine;
}

// The keyword must be written in full, in either case; the three dots may stand anywhere in the
// line.
bool optionFileClass::isDfsExclude(const char* line) {
  if (!line) return false;
  char word[kWordLen];
  ofcFirstWord(line, word, sizeof word);
  upcase(word);
  return strcmp(word, "EXCLUDE.FS") == 0 && strstr(line, "...") != nullptr;
}

// Inserts copies, so list stays the caller's. A null after is refused even for an empty list.
int optionFileClass::insertInclExclStmt(osListElement_t* after, const osListElement_t* list) {
  if (!after) return 0;
  if (!list) return 1;
  osListElement_t* copies = listElementListDuplicate(static_cast<osListElement_t*>(nullptr), list);
  osListElement_t* at = after;
  for (osListElement_t* e = copies; e;) {
    // Read before the element is linked in, since insertAfter overwrites its next pointer.
    osListElement_t* next = e->next;
    if (isDfsExclude(e->text)) {
      freeElement(e);
    } else {
      insertAfter(at, e);
      // Moving the insertion point along keeps the statements in list order; a fixed point would
      // reverse them.
      at = e;
    }
    e = next;
  }
  return 1;
}

bool optionFileClass::editInclExclStmt(const std::vector<std::string>& was,
                                       const std::vector<std::string>& now) {
  return editStatementLines(firstLine, nullptr, was, now);
}

// Changes only the statements that differ between was and now, in the range from "from" up to but
// not including "to". The range's lines must pair one to one, in order, with was. Otherwise it
// returns false with the file unchanged.
bool optionFileClass::editStatementLines(osListElement_t* from, const osListElement_t* to,
                                         const std::vector<std::string>& was,
                                         const std::vector<std::string>& now) {
  const optSharedOptionTableEntry_t* inclExcl = rowOfId(OPT_INCLEXCL);
  std::vector<osListElement_t*> lines;
  osListElement_t* before = nullptr;  // the line before the first statement line
  osListElement_t* prev = nullptr;
  for (osListElement_t* e = from; e && e != to; prev = e, e = e->next) {
    if (!e->text || (!isInclExclLine(e->text) && !firstWordNames(e->text, inclExcl))) continue;
    // These statements stay where they are and are not counted, so was must not contain them
    // either.
    if (ofcIsMemEfficientStatement(e->text)) continue;
    // When the range begins with a statement, prev is still null and the line before it is looked
    // up; in a stanza that is the header. If the statement is the first line of the file there is
    // none, and the edit is refused below.
    if (lines.empty()) before = prev ? prev : predecessor(e);
    lines.push_back(e);
  }
  if (lines.empty() || !before || lines.size() != was.size()) return false;
  // Each line and its text name the same keyword (a line may abbreviate it).
  for (size_t k = 0; k < lines.size(); ++k) {
    char word[kWordLen], keyword[kWordLen];
    ofcFirstWord(lines[k]->text, word, sizeof word);
    ofcFirstWord(was[k].c_str(), keyword, sizeof keyword);
    upcase(word);
    upcase(keyword);
    // Compares as many letters as the file's word has: "excl /t" passes against "EXCLUDE /t" on
    // four letters, while INCLUDE against EXCLUDE fails.
    if (!*word || strncmp(word, keyword, strlen(word)) != 0) return false;
  }
  // The longest common subsequence of was and now stays in place.
  const size_t n = was.size(), m = now.size();
  // Bounds the table below to about 4.2 million cells: 2048 by 2048 statements still pass, 2049 by
  // 2048 do not.
  if (n * m > (1u << 22)) return false;
  std::vector<unsigned> len((n + 1) * (m + 1), 0);
  // at(i, j) is the length of the longest common subsequence of was from i on and now from j on.
  // The extra row and column stay zero, so the loops fill it from the end backwards.
  auto at = [&](size_t i, size_t j) -> unsigned& { return len[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = was[i] == now[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
  std::vector<bool> kept(n, false);
  std::vector<osListElement_t*> placed(m, nullptr);
  // Walks the table from the front. For was A, B, C and now A, C, D, at(0, 0) is 2: A and C keep
  // their lines, B is passed over because at(2, 1) = 1 beats at(1, 2) = 0, and D is left without a
  // line.
  for (size_t i = 0, j = 0; i < n && j < m;) {
    if (was[i] == now[j]) {
      kept[i] = true;
      placed[j] = lines[i];
      ++i;
      ++j;
    } else if (at(i + 1, j) >= at(i, j + 1)) {
      ++i;
    } else {
      ++j;
    }
  }
  std::vector<osListElement_t*> added;
  for (size_t j = 0; j < m; ++j) {
    if (placed[j] || isDfsExclude(now[j].c_str())) continue;
    osListElement_t* e = newElement(now[j].c_str());
    if (!e) {
      // The new elements are not linked in yet, so freeing them undoes everything done so far.
      for (osListElement_t* a : added) freeElement(a);
      return false;
    }
    added.push_back(e);
    placed[j] = e;
  }
  // Only now is the file changed.
  osListElement_t* anchor = before;
  // anchor is the line of the previous statement in now, so a new line goes directly behind it, or
  // behind before when it leads. In the example D follows C. Kept lines are never moved, as they
  // already stand in the right order.
  for (size_t j = 0; j < m; ++j) {
    if (!placed[j]) continue;
    if (std::find(added.begin(), added.end(), placed[j]) != added.end()) insertAfter(anchor, placed[j]);
    anchor = placed[j];
  }
  for (size_t i = 0; i < n; ++i) {
    // B of the example ends here: its text goes, its element stays.
    if (kept[i]) continue;
    dsFree(lines[i]->text);
    lines[i]->text = nullptr;
  }
  return true;
}

// out must hold OFC_PATH_LEN bytes. When the path cannot be resolved or its result is too long,
// the recorded name is used as it stands.
void optionFileClass::rewriteTarget(char* out) const {
  // A link at the file's name leads to the file that is rewritten: the link
  // stays and the file it names gets the new content.
  char resolved[PATH_MAX];
  if (psRealPath(pathFileName, resolved) && strlen(resolved) < OFC_PATH_LEN)
    strcpy(out, resolved);
  else
    strcpy(out, pathFileName);
}

// ---------------------------------------------------------------------------
// The user options file

optionUserFileClass::optionUserFileClass(clientOptions* opts, const char* fileName)
    : optionFileClass(opts) {
  if (fileName && strlen(fileName) < sizeof userFileName) strcpy(userFileName, fileName);
}

optionUserFileClass::~optionUserFileClass() { freeResources(); }

FILE* optionUserFileClass::openFile(const char* mode) {
  if (!options || !mode) return nullptr;
  char name[OFC_PATH_LEN];
  strcpy(name, userFileName);
  // Only a write after an earlier open counts as a rewrite; getFile clears the path first, so its
  // own open takes the other branch and records the name.
  bool rewrite = mode[0] == 'w' && pathFileName[0];
  if (rewrite) rewriteTarget(name);
  // The options object records the name it opened; a rewrite leaves the
  // name the files were read by.
  char saved[OPT_PATH_LEN];
  memcpy(saved, options->ctl.optFileName, sizeof saved);
  FILE* f = options->optOpenUserOptionFile(name, const_cast<char*>(mode));
  if (rewrite) {
    memcpy(options->ctl.optFileName, saved, sizeof saved);
  } else if (options->ctl.optFileName[0]) {
    strncpy(pathFileName, options->ctl.optFileName, OFC_PATH_LEN - 1);
    // strncpy leaves no terminator when the name fills the whole length.
    pathFileName[OFC_PATH_LEN - 1] = '\0';
  }
  return f;
}

// Neither the keyword table nor the validator is consulted, and an existing line of the same
// option stays, so this is the way to add repeated lines.
int optionUserFileClass::appendOptionString(const char* line) {
  if (!options || !line || !*line) return 0;
  char word[kWordLen];
  ofcFirstWord(line, word, sizeof word);
  if (isCommentWord(word)) return 0;
  osListElement_t* n = newElement(line);
  if (!n) return 0;
  appendElement(n);
  return 1;
}

// ---------------------------------------------------------------------------
// The system options file

optionSystemFileClass::optionSystemFileClass(clientOptions* opts) : optionFileClass(opts) {}

optionSystemFileClass::~optionSystemFileClass() { freeResources(); }

FILE* optionSystemFileClass::openFile(const char* mode) {
  if (!options || !mode) return nullptr;
  char name[OFC_PATH_LEN] = "";
  if (mode[0] == 'w' && pathFileName[0]) {
    rewriteTarget(name);
    return options->optOpenSystemOptionFile(name, const_cast<char*>(mode));
  }
  FILE* f = options->optOpenSystemOptionFile(name, const_cast<char*>(mode));
  // The options object opens the system file beside its installation
  // directory when no name is given.
  char path[OPT_PATH_LEN];
  // The path is built from the installation directory and recorded whether or not the open
  // succeeded.
  optBuildFullName(options->ctl.dsDir, "rvq.sys", "/", path);
  if (strlen(path) < OFC_PATH_LEN) strcpy(pathFileName, path);
  return f;
}

bool optionSystemFileClass::isHeader(const char* text) const {
  return firstWordNames(text, rowOfId(OPT_SERVERNAME));
}

// Names are compared in either case, and the first matching header wins. A header without a name
// matches no server.
osListElement_t* optionSystemFileClass::locateServer(const char* server) {
  if (!server || !*server) return nullptr;
  char want[kServerNameMax + 1];
  strncpy(want, server, kServerNameMax);
  want[kServerNameMax] = '\0';
  upcase(want);
  for (osListElement_t* e = firstLine; e; e = e->next) {
    if (!isHeader(e->text)) continue;
    char name[kWordLen];
    secondWord(e->text, name, sizeof name);
    upcase(name);
    if (name[0] && strcmp(name, want) == 0) return e;
  }
  return nullptr;
}

osListElement_t* optionSystemFileClass::locateFirstServer() {
  for (osListElement_t* e = firstLine; e; e = e->next)
    if (isHeader(e->text)) return e;
  return nullptr;
}

// The last matching line of the stanza is returned, for NODENAME as well, unlike in the whole-file
// search. optionKnown is already 1 when the server has no stanza, so setOptionString goes on to
// create one.
osListElement_t* optionSystemFileClass::locateOption(const char* server, const char* keyword,
                                                     int* optionKnown) {
  if (!server || !*server || !keyword || !*keyword || !optionKnown) return nullptr;
  *optionKnown = 0;
  const optSharedOptionTableEntry_t* row = resolveKeyword(keyword);
  if (!row) return nullptr;
  *optionKnown = 1;
  osListElement_t* header = locateServer(server);
  if (!header) return nullptr;
  osListElement_t* found = nullptr;
  for (osListElement_t* e = header->next; e; e = e->next) {
    if (isHeader(e->text)) break;
    if (firstWordNames(e->text, row)) found = e;
  }
  return found;
}

char* optionSystemFileClass::getOptionString(const char* server, const char* keyword) {
  int known = 0;
  osListElement_t* e = locateOption(server, keyword, &known);
  return e ? e->text : nullptr;
}

// A new stanza starts at the end of the file. The line end inside its text counts as blank, so
// locateServer still finds the bare name afterwards.
osListElement_t* optionSystemFileClass::headerOrNew(const char* server) {
  osListElement_t* header = locateServer(server);
  if (header) return header;
  // The header's own line end plus the element's make an empty line after it.
  std::string text = std::string("servername ") + server + "\n";
  header = newElement(text.c_str());
  if (header) appendElement(header);
  return header;
}

int optionSystemFileClass::setOptionString(const char* server, const char* line) {
  if (!options || !server || !*server || !line || !*line) return 0;
  char word[kWordLen];
  ofcFirstWord(line, word, sizeof word);
  if (isCommentWord(word)) return 0;
  int known = 0;
  osListElement_t* e = locateOption(server, word, &known);
  if (!known) return 0;
  if (!validEdit(options, line)) return 0;
  if (e) return replaceOptionString(e->text, line);
  if (ofcIsRemovingLine(line)) return 1;
  // Creates the stanza first when the server has none.
  return insertFirstInStanza(server, line);
}

int optionSystemFileClass::appendOptionString(const char* server, const char* line) {
  if (!options || !server || !*server || !line || !*line) return 0;
  char word[kWordLen];
  ofcFirstWord(line, word, sizeof word);
  if (isCommentWord(word)) return 0;
  return insertFirstInStanza(server, line);
}

// The line goes directly below the header, so repeated calls come out in reverse: adding A and
// then B gives header, B, A. A caller that needs an order must add the last line first.
int optionSystemFileClass::insertFirstInStanza(const char* server, const char* line) {
  osListElement_t* header = headerOrNew(server);
  if (!header) return 0;
  osListElement_t* n = newElement(line);
  if (!n) return 0;
  insertAfter(header, n);
  return 1;
}

// Takes any text, comment lines included, and puts it at the end of the file, where the scans
// count it to the last stanza.
int optionSystemFileClass::appendString(const char* text) {
  if (!options || !text || !*text) return 0;
  osListElement_t* n = newElement(text);
  if (!n) return 0;
  appendElement(n);
  return 1;
}

void optionSystemFileClass::removeTemporaryServer() {
  osListElement_t* header = locateServer(kWizardServer);
  if (!header) return;
  const optSharedOptionTableEntry_t* row = rowOfId(OPT_TCPSERVERADDRESS);
  // Only remembered during the scan and freed after it, so the loop never steps on from a freed
  // element. The last matching line is the one removed.
  osListElement_t* address = nullptr;
  for (osListElement_t* e = header->next; e && row; e = e->next) {
    if (isHeader(e->text)) break;
    if (firstWordNames(e->text, row)) address = e;
  }
  if (address) removeElement(address);
  removeElement(header);
}

// Without a stanza for the server, the statements of the whole file are emptied instead. Within a
// stanza an INCLEXCL line goes as well, which the whole-file version leaves in place.
osListElement_t* optionSystemFileClass::removeInclExclStmt(const char* server, int* found) {
  osListElement_t* header = locateServer(server);
  if (!header) return optionFileClass::removeInclExclStmt(static_cast<osListElement_t*>(nullptr), found);
  const optSharedOptionTableEntry_t* inclExcl = rowOfId(OPT_INCLEXCL);
  osListElement_t* first = nullptr;
  for (osListElement_t* e = header->next; e; e = e->next) {
    if (isHeader(e->text)) break;
    if (!isInclExclLine(e->text) && !firstWordNames(e->text, inclExcl)) continue;
    dsFree(e->text);
    e->text = nullptr;
    if (!first) first = e;
  }
  // A caller that passes no found gets the header, so its new statements go to the top of the
  // stanza instead of the place of the old ones.
  if (!found) return header;
  *found = first ? 1 : 0;
  return first ? first : header;
}

bool optionSystemFileClass::editInclExclStmt(const char* server, const std::vector<std::string>& was,
                                             const std::vector<std::string>& now) {
  osListElement_t* header = locateServer(server);
  if (!header) return optionFileClass::editInclExclStmt(was, now);
  const osListElement_t* end = header->next;
  while (end && !isHeader(end->text)) end = end->next;
  // Starting behind the header lets a statement directly below it find the header as the line to
  // insert after. An empty stanza yields no lines and so false.
  return editStatementLines(header->next, end, was, now);
}

// Empties every line of the option in the stanza; the elements stay linked, so insertion points
// held by a caller remain valid.
void optionSystemFileClass::removeOptionStmt(const char* server, unsigned short id) {
  osListElement_t* header = locateServer(server);
  const optSharedOptionTableEntry_t* row = rowOfId(id);
  if (!header || !row) return;
  for (osListElement_t* e = header->next; e; e = e->next) {
    if (isHeader(e->text)) break;
    if (!firstWordNames(e->text, row)) continue;
    dsFree(e->text);
    e->text = nullptr;
  }
}

// ---------------------------------------------------------------------------
// Free list helpers

bool ofcAppendCopy(osListElement_t** head, osListElement_t** tail, const char* text) {
  return appendCopyTo(head, tail, text);
}
bool ofcAppendCopy(listElement_t** head, listElement_t** tail, const char* text) {
  return appendCopyTo(head, tail, text);
}

// The unnamed first parameter selects the type of the list returned; its value is never used. The
// copy is independent and belongs to the caller.
osListElement_t* listElementListDuplicate(const osListElement_t*, const osListElement_t* src) {
  return copyList<osListElement_t>(src, keepAll);
}
osListElement_t* listElementListDuplicate(const osListElement_t*, const listElement_t* src) {
  return copyList<osListElement_t>(src, keepAll);
}
listElement_t* listElementListDuplicate(const listElement_t*, const listElement_t* src) {
  return copyList<listElement_t>(src, keepAll);
}
listElement_t* listElementListDuplicate(const listElement_t*, const osListElement_t* src) {
  return copyList<listElement_t>(src, keepAll);
}
listElement_t* listElementListDuplicate(const listElement_t* src) {
  return copyList<listElement_t>(src, keepAll);
}

bool ofcIsMemEfficientStatement(const char* text) { return text && hasMemEff(text); }

// Together with removeMemEfficientEntriesFromList this splits src in two: an entry with text
// passes exactly one of the two tests.
listElement_t* extractMemEfficientList(const listElement_t*, const listElement_t* src) {
  return copyList<listElement_t>(src, hasMemEff);
}

listElement_t* removeMemEfficientEntriesFromList(const listElement_t*, const listElement_t* src) {
  return copyList<listElement_t>(src, [](const char* t) { return !hasMemEff(t); });
}

// Pushes each copy to the front, so A, B, C becomes C, B, A. An element without text becomes an
// empty string here, where the duplicating functions drop it.
listElement_t* listElementListReversed(const listElement_t* src) {
  listElement_t* head = nullptr;
  for (const listElement_t* e = src; e; e = e->next) {
    listElement_t* n = static_cast<listElement_t*>(dsCalloc(1, sizeof(listElement_t)));
    if (!n) continue;
    n->text = StrDup(e->text ? e->text : "");
    if (!n->text) {
      dsFree(n);
      continue;
    }
    n->next = head;
    head = n;
  }
  return head;
}

// The entries of second come first: A, B as first and M as second give M, A, B. The result
// consists of copies, so the caller still owns both inputs.
listElement_t* mergeMemEfficientList(const listElement_t* first, const listElement_t* second) {
  listElement_t* head = listElementListDuplicate(second);
  listElement_t* rest = listElementListDuplicate(first);
  if (!head) return rest;
  listElement_t* t = head;
  while (t->next) t = t->next;
  t->next = rest;
  return head;
}

void listElementListDelete(osListElement_t* list) {
  while (list) {
    // Must be read before the element is freed.
    osListElement_t* next = list->next;
    freeElement(list);
    list = next;
  }
}
