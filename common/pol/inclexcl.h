// The include/exclude object of an options object: the compiled include and
// exclude statements in their lists, newest first, the include/exclude files
// read and the searches binding, the directory scan and the transaction code
// make. Filled by option processing, the session check and the web agent while
// other threads search: every list change takes the object's lock exclusively,
// every search and listing takes it shared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/pol/mxpattern.h"

class clientOptions;
struct optionEntry;
struct S_mclass;
class DccIEOptVal;

// Statement modes.
constexpr unsigned short IE_MODE_INCLUDE = 1;
constexpr unsigned short IE_MODE_EXCLUDE = 2;

// Statement functions (what a statement decides).
enum ieFunction_e : unsigned char {
  FUNC_IE_ALL = 1,
  FUNC_IE_ARCHIVE = 2,
  FUNC_IE_BACKUP = 3,
  FUNC_IE_HSM = 4,
  FUNC_IE_HSM_IMPL = 5,
  FUNC_IE_DIR = 6,
  FUNC_IE_FILE = 7,
  FUNC_IE_FILE_BACKUP = 8,
  FUNC_IE_FILE_SPACEMGMT = 9,
  FUNC_IE_FS = 10,
  FUNC_IE_IMAGE = 11,
  FUNC_IE_ENCRYPT = 12,
  FUNC_IE_COMPRESS = 13,
  FUNC_IE_SUBFILE = 14,
  FUNC_IE_SYSOBJECT = 15,
  FUNC_IE_NAS = 16,
  FUNC_IE_RESTORE = 17,
  FUNC_IE_SYSSTATE = 18,
  FUNC_IE_SYSSERVICE = 19,
  FUNC_IE_SYMLINK = 20,
  FUNC_IE_SIZE = 21,
};

// Where a statement came from: 0 the options files, 1 the server's client
// option set, 2 and 3 the platform's and the program's own excludes, n >= 4
// the (n - 3)-th include/exclude file read.
constexpr unsigned IE_SRC_OPTFILE = 0;
constexpr unsigned IE_SRC_SERVER = 1;
constexpr unsigned IE_SRC_FIRST_FILE = 4;

// Size of a compiled pattern, and the longest pattern and name taken.
constexpr int IE_COMPILED_MAX = 2046;
constexpr size_t IE_PATTERN_MAX = 1023;
constexpr size_t IE_NAME_MAX = 1279;       // a searched name: at most this many bytes
constexpr size_t IE_FILE_NAME_MAX = 1023;  // an include/exclude file's stored name, quotes included
// Room for the text mxDisplayPattern writes of any compiled pattern: it
// counts 4 bytes a character, and no element of a program shows as more
// characters than the bytes it takes.
constexpr size_t IE_DISPLAY_MAX = 4 * (static_cast<size_t>(IE_COMPILED_MAX) + 1);

// Messages of the unit.
constexpr int IE_MSG_NO_MEMORY = 1075;
constexpr int IE_MSG_DUPLICATE = 1496;         // a statement read twice
constexpr int IE_MSG_DUPLICATE_SERVER = 1497;  // the server sent a statement twice
constexpr int IE_MSG_OBSOLETE_VALUE = 1665;
constexpr int IE_MSG_LIST_HEAD1 = 11424;
constexpr int IE_MSG_LIST_HEAD2 = 11425;
constexpr int IE_MSG_LIST_HEAD3 = 11426;
constexpr int IE_MSG_NO_DFS = 11427;
constexpr int IE_MSG_NO_MAIN = 11428;
constexpr int IE_MSG_NO_FS = 11436;
constexpr int IE_MSG_NO_DIR = 11437;
constexpr int IE_MSG_COMPILED = 11438;
constexpr int IE_MSG_ORIGIN_PLATFORM = 11567;
constexpr int IE_MSG_ORIGIN_SERVER = 15082;
constexpr int IE_MSG_ORIGIN_BUILTIN = 15640;
constexpr int IE_MSG_TR_FILE_OPEN = 21302;
constexpr int IE_MSG_TR_NO_ENTRY = 21318;

// One file statement. Every field is written before the entry is linked in
// and is not changed while it is in a list (the class pointer excepted: the
// policy-set load fills it under the object's lock).
struct mxInclExcl {
  mxInclExcl* next = nullptr;
  std::string mcName;  // upper case; empty when none was given
  S_mclass* mclass = nullptr;
  unsigned sourceCode = 0;
  unsigned short lineNumber = 0;  // 0: from the server
  unsigned short mode = 0;
  unsigned char function = 0;
  unsigned char optSource = 0;  // OPT_FROM_* bits
  unsigned textFlag = 0;        // 1: pattern holds the text; 0: sysObjCode is the object
  unsigned long long sizeThreshold = 0;
  DccIEOptVal* optVals = nullptr;             // optValsOwner's, or null
  std::shared_ptr<DccIEOptVal> optValsOwner;  // shared by the copies of the entry
  std::string pattern;
  unsigned sysObjCode = 0;
  std::vector<uint32_t> compiled;
};

// One EXCLUDE.DIR or EXCLUDE.FS entry.
struct mxDirExcl {
  mxDirExcl* next = nullptr;
  unsigned char optSource = 0;
  unsigned sourceCode = 0;
  std::vector<uint32_t> compiled;
};

// The lists a search walks.
enum ieList_e { ieListMain, ieListDfs, ieListSize };

class inclExclObj {
 public:
  explicit inclExclObj(const clientOptions* owner = nullptr);
  ~inclExclObj();
  inclExclObj(const inclExclObj&) = delete;
  inclExclObj& operator=(const inclExclObj&) = delete;

  // Chooses the list the next file statement goes to (takes the lock).
  void SetFileAnchorList(unsigned long long function, unsigned platformSet,
                         unsigned validationMode);
  int ResetIncludeExcludeList();
  // A copy with lists of their own (the option values are shared: they do not
  // change once an entry is linked in); null when memory is short.
  inclExclObj* clone() const;

  // Adds one compiled file statement (apply 0: compiles only). The entry gets
  // mode, function, option source and, for insert mode 1 (the web agent),
  // sourceCode; for insert mode 0 the object's current source code.
  // 0, 102, 109, 148, 149, 411, 412.
  int AddIncludeExcludeEntry(clientOptions* opts, int apply, const wchar_t* pattern, int mode,
                             int function, unsigned char optionSource, int insertMode,
                             unsigned sourceCode, int exact);
  int AddIncludeExcludeEntry(clientOptions* opts, int apply, const char* pattern, int mode,
                             int function, unsigned char optionSource, int insertMode,
                             unsigned sourceCode, int exact);
  int AddExcludeDir(clientOptions* opts, const char* pattern, unsigned sourceCode);
  int RemoveExcludeDir(clientOptions* opts, const char* pattern, unsigned& sourceCode);
  // Removes the statements of the option sources in mask, or of one source
  // code (sourceCode -1: by mask).
  void TypeFreeInExList(unsigned char sourceMask, int sourceCode);

  // Searches. The mode (1 or 2) of the newest entry of that function whose
  // pattern matches the name, 0 when none, 119 when the name is longer than
  // IE_NAME_MAX (no statement was asked).
  int checkIncludeExclude(ieList_e list, const char* name, unsigned char function, int caseFlag);
  // The option values of the newest matching entry (null when it has none),
  // *found 1; *found 0 when none matches or the name is too long.
  DccIEOptVal* checkIncludeExcludeForOptValues(ieList_e list, const char* name,
                                               unsigned char function, int caseFlag, int* found);
  // 0 when an EXCLUDE.FS pattern matches, else 3.
  int CheckFsExclude(const char* fileSpaceName, int caseFlag);
  // 0 when an EXCLUDE.DIR pattern matches the directory, else 3.
  int CheckDirExclude(const char* dirName, int caseFlag);
  int CheckSysObjExclude(unsigned objectCode);
  int CheckSysWriterExclude(const char* serviceName);
  void GetSystemStateMC(char* out, size_t outSize);

  // The origin of a source code, bounded by outSize; "" for a file that was
  // never read.
  void GetIEFileName(unsigned sourceCode, char* out, size_t outSize);

  // Prints the list in force (pattern null or empty) or how pattern compiles.
  void DispInclExclList(const char* pattern, int detailed, FILE* out);

  // Current origin (the options manager sets it), and the wildcard set.
  void setSourceCode(unsigned code);
  unsigned sourceCode();
  specialchars specialChars() const { return special_; }

  // A read guard for callers that walk the list heads themselves.
  std::shared_lock<std::shared_mutex> readGuard() const {
    return std::shared_lock<std::shared_mutex>(lock_);
  }
  mxInclExcl* head(ieList_e list) const;
  mxDirExcl* dirHead() const { return dirList_; }
  mxDirExcl* fsHead() const { return fsList_; }
  // The head fields themselves, for the policy object, which keeps their
  // addresses so that statements added later are seen at once; and the
  // exclusive guard under which the policy load writes the entries' classes.
  mxInclExcl** headField(ieList_e list);
  mxDirExcl** dirHeadField() { return &dirList_; }
  mxDirExcl** fsHeadField() { return &fsList_; }
  mxDirExcl** dfsDirHeadField() { return &dfsDirList_; }
  std::unique_lock<std::shared_mutex> writeGuard() const {
    return std::unique_lock<std::shared_mutex>(lock_);
  }
  // The statement texts, newest first; and whether an EXCLUDE.RESTORE exists.
  std::vector<std::string> statementTexts() const;
  unsigned restoreExclude() const { return restoreExclude_; }

  // Reading one statement, one include/exclude file (option callbacks).
  friend int mxIECallBack(clientOptions*, char*, char*, int, const optionEntry*, int,
                          unsigned char);
  friend int mxInclExclCallBack(clientOptions*, char*, char*, int, const optionEntry*, int,
                                unsigned char);
  friend int mxAddExcludeEntry(clientOptions*, const char*, int);
  friend int mxRemoveExcludeEntry(clientOptions*, const char*, int, unsigned&);

 private:
  struct Report;
  void chooseList(unsigned long long function, unsigned platformSet, unsigned validationMode);
  mxInclExcl** currentHead();
  mxInclExcl* findDuplicate(const mxInclExcl& e, int exact) const;
  void insertEntry(mxInclExcl* e, int insertMode);
  void dropEntry(mxInclExcl* dup);  // unlinks and frees an entry of the current list
  int addEntryLocked(clientOptions* opts, int apply, const wchar_t* pattern, int mode, int function,
                     unsigned char optionSource, int insertMode, unsigned sourceCode, int exact,
                     Report* report, mxInclExcl** added);
  int addDirLocked(const wchar_t* pattern, int isDir, unsigned char optSource, unsigned code);
  void freeAllLocked();

  mutable std::shared_mutex lock_;
  const clientOptions* owner_;  // whose installation directory names the options file
  mxInclExcl* mainList_ = nullptr;
  mxInclExcl* dfsList_ = nullptr;
  mxInclExcl* sizeList_ = nullptr;
  ieList_e current_ = ieListMain;
  bool dfsMode_ = false;                // the directory list in use is the DFS one
  std::vector<std::string> stmtTexts_;  // oldest first; statementTexts() turns it round
  unsigned fileRecorded_ = 0;
  mxDirExcl* dirList_ = nullptr;
  mxDirExcl* fsList_ = nullptr;
  mxDirExcl* dfsDirList_ = nullptr;
  std::vector<std::string> fileNames_;  // each between double quotes
  unsigned sourceCode_ = IE_SRC_OPTFILE;
  specialchars special_{};
  specialchars nasSet_{};
  unsigned restoreExclude_ = 0;
};

inclExclObj* new_InclExclObject(const clientOptions* owner = nullptr);
void delete_InclExclObject(inclExclObj* obj);
void cleanUp_InclExclObject(inclExclObj* obj);

// The option callbacks of the statement rows and of INCLEXCL.
int mxIECallBack(clientOptions* opts, char* value, char* keyword, int line, const optionEntry* row,
                 int apply, unsigned char source);
int mxInclExclCallBack(clientOptions* opts, char* value, char* keyword, int line,
                       const optionEntry* row, int apply, unsigned char source);
// Reads one include/exclude file: 0, 400 (cannot be opened; option error
// code 420), or the first failing statement's code.
int ProcIEFile(clientOptions* opts, int isDfs, const char* fileName);

// Whether the option of id is an include/exclude statement.
bool mxIsStatementOption(unsigned short id);

int mxAddExcludeEntry(clientOptions* opts, const char* pattern, int isDir);
int mxRemoveExcludeEntry(clientOptions* opts, const char* pattern, int isDir, unsigned& sourceCode);

// Whether a statement of function concerns operation (3 archive, 5 restore,
// others backup).
int mxIEFuncMatches(unsigned char operation, unsigned char function);
// 0, or 400 for an INCLUDE.SIZE entry without a class or a threshold.
int mxVerifyFileInclExclEntry(unsigned long long mode, unsigned long long function,
                              const mxInclExcl* entry);

// Display names (out: at least 16 bytes).
void mxGetDisplayMode(unsigned short mode, char* out);
void mxGetDisplayFunction(unsigned char function, char* out);
void sysObjDisplayPattern(unsigned code, char* out, int outSize);

// Plugs the object into the options: its creation, the statement rows, the
// include/exclude file rows and the origin the options manager tells.
void inclExclInstallHooks();

// The web agent's line matcher: 966 the line holds this statement, 967 an
// INCLEXCL line or (anyMode) a statement of the same kind, 968 a server
// stanza, 969 anything else.
constexpr int IE_LINE_SAME = 966;
constexpr int IE_LINE_RELATED = 967;
constexpr int IE_LINE_STANZA = 968;
constexpr int IE_LINE_OTHER = 969;
int matchOptionValue(clientOptions* opts, const char* line, const char* keyword,
                     const char* pattern, int anyMode);
int matchOptionValue(clientOptions* opts, const wchar_t* line, const char* keyword,
                     const wchar_t* pattern, int anyMode);
