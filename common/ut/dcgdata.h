// Small text files held as lists of lines: TextStoreClass over TextLineClass,
// a file of "key=value" lines accessed by key (DcgBaseDataServer), and a file
// remembered so that it can be overwritten and put back (DcgRestorableFile).
// The agent keeps its own data file with them. An object belongs to one
// thread; no lock.
#pragma once

#include "common/string/dstring.h"

// A heap copy of text; an empty text for none. Freed with delete[].
char* NewString(const char* text);

class TextLineClass {
 public:
  explicit TextLineClass(const char* text);
  ~TextLineClass();
  TextLineClass(const TextLineClass&) = delete;
  TextLineClass& operator=(const TextLineClass&) = delete;
  void changeText(const char* text);

  char* text;  // never null: an empty text stands for none
  TextLineClass* next;
};

class TextStoreClass {
 public:
  TextStoreClass();
  // Loaded from the file (empty when it cannot be read).
  explicit TextStoreClass(const char* fileName);
  ~TextStoreClass();
  TextStoreClass(const TextStoreClass&) = delete;
  TextStoreClass& operator=(const TextStoreClass&) = delete;

  void clearAccess();
  void setAccess(TextLineClass* line, int index);
  void deleteAllLines();
  void addLine(const char* text);
  int getNumberOfLines() const { return count; }
  // Null for an index outside 0..count-1. Reading in order walks the list once.
  const char* getLine(int index);
  void changeLine(int index, const char* text);
  void deleteLine(int index);
  // Before line index; at the end when index is at or past the count.
  void insertLine(int index, const char* text);
  void print() const;  // to standard error
  // Appends the file's lines (at most 2047 characters each, a longer one is
  // split; line ends stripped): 0, or -1 when it cannot be opened or is no
  // regular file (with callersOnly, no regular file of the process's real
  // user). A symbolic link is not followed, and a FIFO does not block the open.
  int loadFromFile(const char* fileName, bool callersOnly = false);
  // Replaces the file by the lines, each ended by a line feed: written to a
  // new file beside it, which is then renamed over it, so that a link in its
  // place is replaced, never written through. 0, or -1 (the file unchanged).
  int saveToFile(const char* fileName) const;

 private:
  TextLineClass* walkTo(int index);

  TextLineClass* first;
  TextLineClass* last;
  TextLineClass* cursor;
  int count;
  int cursorIndex;  // -1: no cursor
};

class DcgBaseDataServer {
 public:
  // Without a name the store stays empty and nothing is saved.
  explicit DcgBaseDataServer(const char* fileName = nullptr);
  ~DcgBaseDataServer();
  DcgBaseDataServer(const DcgBaseDataServer&) = delete;
  DcgBaseDataServer& operator=(const DcgBaseDataServer&) = delete;

  // The value text of the first line that begins with key (blanks and one
  // "=" after the key skipped) and the line's index; null and -1 when none.
  const char* locateLine(const char* key, int* index);
  // 1 found (value set), 0 not found (value unchanged).
  int getInt(const char* key, int* value);
  // Not found: the default.
  int getInt(const char* key, int* value, int dflt);
  // Found values at or below minimum, and above maximum, become minimum.
  int getInt(const char* key, int* value, int dflt, int minimum, int maximum);
  int setInt(const char* key, int value);
  int getDouble(const char* key, double* value);
  int setDouble(const char* key, double value);
  // A heap copy of the value (delete[]), null when not found.
  int getString(const char* key, char** value);
  // 0 also when key and value together have 490 characters or more.
  int setString(const char* key, const char* value);
  int cgDeleteItem(const char* key);
  // Writes a changed store to its file (or to fileName): 0, or -1 when the
  // save failed (the store then counts as changed still).
  int saveAllData();
  int saveAllData(const char* fileName);
  const char* getDataFilename() const { return fileName; }
  int hasDataChanged() const { return changed; }
  int wasLoaded() const { return loaded; }

 private:
  int setLine(const char* key, const char* line);

  TextStoreClass* store;
  int loaded;
  int changed;
  char* fileName;
};

class DcgRestorableFile {
 public:
  DcgRestorableFile();
  ~DcgRestorableFile();
  DcgRestorableFile(const DcgRestorableFile&) = delete;
  DcgRestorableFile& operator=(const DcgRestorableFile&) = delete;

  // Remembers the file and its lines (none when it does not exist).
  void Backup(const char* fileName);
  // Puts the remembered state back: a file that did not exist is removed,
  // an overwritten one gets its lines back. 1 when something was done.
  int Restore();
  // Copies source over the remembered file: 1, or 0 (empty or equal names,
  // a file that does not open).
  int Overwrite(const char* source);

 private:
  int overwritten;
  TextStoreClass* lines;
  DString fileName;
};
