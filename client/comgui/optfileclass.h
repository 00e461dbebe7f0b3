// The options files as line lists for the preferences editor: optionFileClass
// holds one file as a list of lines and edits option lines in place, so every
// line it does not touch is written back as it was read; the user and the
// system file forms know how to open their file, the system form also how its
// server stanzas are laid out. One object belongs to one thread; no lock.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/opt/clientopt.h"
#include "common/opt/optfile.h"

constexpr unsigned OFC_PATH_LEN = 1280;  // pathFileName and userFileName

class optionFileClass {
 public:
  explicit optionFileClass(clientOptions* options);
  virtual ~optionFileClass();
  optionFileClass(const optionFileClass&) = delete;
  optionFileClass& operator=(const optionFileClass&) = delete;

  // Opens the file with a stream mode and records its name in pathFileName.
  virtual FILE* openFile(const char* mode) = 0;

  // 1 for success, 0 for failure throughout.
  int getFile(const char* mode);  // reads the whole file; the stream stays open
  int setFile();                  // writes the list over the file; the list stays
  int unGetFile();
  void freeResources();
  int createFile() { return 0; }
  FILE* getFileP() const { return filePtr; }
  int getPathFileName(char* buffer);  // buffer of OFC_PATH_LEN bytes
  int getStringCount() const { return lineCount; }
  char* getFirstString();
  char* getNextString();

  // The line that sets the option: the last one, for NODENAME the first.
  osListElement_t* locateOption(const char* keyword, int* optionKnown);
  char* getOptionString(const char* keyword);
  // Validates the line as an edit and replaces the option's line or appends it.
  int setOptionString(const char* line);
  // Puts line in place of text, keeping its indentation and trailing comment.
  int replaceOptionString(char*& text, const char* line);
  osListElement_t* newElement(const char* text);  // unlinked, newline-terminated
  void removeElement(osListElement_t* element);
  void removeLines(const char* keyword);
  // Empties every include/exclude statement line; the first emptied line
  // (found 1) or the last line of the file (found 0).
  osListElement_t* removeInclExclStmt(osListElement_t* unused, int* found);
  listElement_t* removeInclExclStmt(listElement_t*, int*) { return nullptr; }
  // Links copies of the statements of list after element.
  int insertInclExclStmt(osListElement_t* after, const osListElement_t* list);
  int insertInclExclStmt(listElement_t*, const listElement_t*) { return 1; }
  static bool isDfsExclude(const char* line);
  // Edits the statement lines of the whole file from was to now (texts in
  // file order, was what the options reader made of those lines);
  // editStatementLines below.
  bool editInclExclStmt(const std::vector<std::string>& was, const std::vector<std::string>& now);

  osListElement_t* getFirstLine() const { return firstLine; }
  osListElement_t* getLastLine() const { return lastLine; }

 protected:
  // The keyword table row the keyword names (the first in table order), or null.
  const optSharedOptionTableEntry_t* resolveKeyword(const char* keyword) const;
  // The keyword row of an option id, or null.
  const optSharedOptionTableEntry_t* rowOfId(unsigned short id) const;
  // Whether the first word of text (upper-cased) names row's keyword; false
  // for blank and comment lines and texts of none.
  static bool firstWordNames(const char* text, const optSharedOptionTableEntry_t* row);
  bool isInclExclLine(const char* text) const;
  void appendElement(osListElement_t* e);
  void insertAfter(osListElement_t* after, osListElement_t* e);
  // The element before e, or null when e is the first or not in the list.
  osListElement_t* predecessor(const osListElement_t* e) const;
  // The name a rewrite goes to: the file a link at pathFileName leads to.
  void rewriteTarget(char* out) const;
  // Edits the include/exclude statement lines from `from` up to `to` (null:
  // the end) from was to now, both texts in file order, where the k-th text
  // of was is what the options reader made of the k-th statement line there
  // (memory-efficient ones aside, an INCLEXCL line counted as one): the line
  // of a statement now leaves out is emptied, a statement now adds is linked
  // after the one it follows in now, and every other line stays as it is.
  // False, the lines unchanged, when they do not pair with was.
  bool editStatementLines(osListElement_t* from, const osListElement_t* to,
                          const std::vector<std::string>& was,
                          const std::vector<std::string>& now);

  FILE* filePtr = nullptr;
  osListElement_t* firstLine = nullptr;
  osListElement_t* lastLine = nullptr;
  int lineCount = 0;  // lines the last getFile read; edits leave it
  char pathFileName[OFC_PATH_LEN] = {};
  osListElement_t* cursor = nullptr;
  clientOptions* options;  // not owned

 private:
  // rowOfId's index of the keyword table, made on first use: the first row
  // with a keyword for each id.
  mutable std::vector<const optSharedOptionTableEntry_t*> rowsById;
  mutable const optSharedOptionTableEntry_t* rowsOfTable = nullptr;
};

// The first word of text (leading blanks skipped, at most 1279 characters),
// as given; the empty word for a blank text.
void ofcFirstWord(const char* text, char* word, size_t size);
// True for the four options whose keyword alone, with one blank, removes the line.
bool ofcIsRemovingLine(const char* line);
// Whether word names keyword with the minimum: a prefix of it at least
// minimum characters long, byte for byte.
bool ofcWordNames(const char* word, const char* keyword, unsigned minimum);

class optionUserFileClass : public optionFileClass {
 public:
  optionUserFileClass(clientOptions* options, const char* fileName);
  ~optionUserFileClass() override;
  FILE* openFile(const char* mode) override;
  int appendOptionString(const char* line);
  const char* getUserFileName() const { return userFileName; }

 private:
  char userFileName[OFC_PATH_LEN] = {};  // empty: the options object chooses
};

class optionSystemFileClass : public optionFileClass {
 public:
  explicit optionSystemFileClass(clientOptions* options);
  ~optionSystemFileClass() override;
  FILE* openFile(const char* mode) override;

  osListElement_t* locateServer(const char* server);
  osListElement_t* locateFirstServer();
  osListElement_t* locateOption(const char* server, const char* keyword, int* optionKnown);
  char* getOptionString(const char* server, const char* keyword);
  int setOptionString(const char* server, const char* line);
  int appendOptionString(const char* server, const char* line);
  int appendString(const char* text);
  void removeTemporaryServer();
  osListElement_t* removeInclExclStmt(const char* server, int* found);
  // editStatementLines over the server's stanza (the whole file when it has
  // none).
  bool editInclExclStmt(const char* server, const std::vector<std::string>& was,
                        const std::vector<std::string>& now);
  void removeOptionStmt(const char* server, unsigned short id);

 private:
  bool isHeader(const char* text) const;
  // The stanza header of server, made at the end of the file when missing.
  osListElement_t* headerOrNew(const char* server);
  // The line as the stanza's first, after its header (made when missing).
  int insertFirstInStanza(const char* server, const char* line);
};

// Appends a copy of text (newline-terminated) to the list; false when memory
// runs out, the list unchanged.
bool ofcAppendCopy(osListElement_t** head, osListElement_t** tail, const char* text);
bool ofcAppendCopy(listElement_t** head, listElement_t** tail, const char* text);

// Free helpers on line lists. Each copy is a new list of fresh texts; an
// entry that cannot be copied is left out; an empty source gives null.
osListElement_t* listElementListDuplicate(const osListElement_t*, const osListElement_t* src);
osListElement_t* listElementListDuplicate(const osListElement_t*, const listElement_t* src);
listElement_t* listElementListDuplicate(const listElement_t*, const listElement_t* src);
listElement_t* listElementListDuplicate(const listElement_t*, const osListElement_t* src);
listElement_t* listElementListDuplicate(const listElement_t* src);
// Copies from the last entry to the first (the processing order of a list in
// file order, and back); an entry that cannot be copied is left out.
listElement_t* listElementListReversed(const listElement_t* src);
listElement_t* extractMemEfficientList(const listElement_t*, const listElement_t* src);
// Whether the statement belongs to the memory-efficient list (it names
// MEMORYEFFICIENTBACKUP, in any case): what extractMemEfficientList keeps.
bool ofcIsMemEfficientStatement(const char* text);
listElement_t* removeMemEfficientEntriesFromList(const listElement_t*, const listElement_t* src);
listElement_t* mergeMemEfficientList(const listElement_t* first, const listElement_t* second);
void listElementListDelete(osListElement_t* list);
