// The option vocabulary: every client option as one row of optionTable, the
// keyword table with abbreviation minimums, the keyword lists of enumerated
// options, the communication-method and language tables, and optionObject, the
// base of the options object that indexes them and runs the generic checks.
// Read by every options unit; the tables are constant, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/unx/clitype.h"

class clientOptions;

// Data type of an option's value field.
enum optionType_e : unsigned {
  optTypeI16 = 0,   // signed 16-bit integer
  optTypeU16 = 1,   // unsigned 16-bit integer
  optTypeI32 = 2,   // signed 32-bit integer
  optTypeU32 = 3,   // unsigned 32-bit integer
  optTypeU64 = 4,   // unsigned 64-bit integer
  optTypeBool = 5,  // 0 or 1 in 32 bits
  optTypeFix = 6,   // fixed text of size bytes inside the object
  optTypePtr = 7,   // allocated text owned by the object
  optTypeList = 8,  // list owned by the object
  optTypeBlk = 9,   // block of size bytes
};

// How a row's text value is parsed (see optGeneralCallback).
enum optParseKind_e : unsigned {
  optParseText = 0,       // the whole remaining text, unquoted
  optParseToggle = 1,     // a toggle word: minimum for yes, maximum for no
  optParseOptToggle = 2,  // the keyword alone means the minimum; a toggle only from the server
  optParseWord = 3,       // a word of length [minimum, maximum], case by the modifier
  optParseWordKeep = 4,   // as 3, never case-changed
  optParseSigned = 5,     // a signed number in C syntax
  optParseNumber = 6,     // a number in C syntax within [minimum, maximum], scaled
  optParseAbsPath = 7,    // a path beginning with "/"
  optParsePath = 8,       // a quoted path of length [minimum, maximum]
  optParseStatement = 9,  // an include/exclude statement
  optParseKSize = 10,     // kilobytes with an optional unit letter K, M or G
  optParseOwn = 11,       // the row's own callback
  optParseKeyword = 12,   // a word of the row's keyword list
  optParseCommand = 13,   // a command parameter, never an option value
  optParseEnd = 14,       // the end row
};

// Modifiers: scaling or case rule of a row.
constexpr unsigned OPTMOD_NONE = 0;    // no stored value, no default
constexpr unsigned OPTMOD_NORMAL = 1;  // text of kind 3 is upper-cased (7-bit)
constexpr unsigned OPTMOD_KB = 2;      // stored times 1024
constexpr unsigned OPTMOD_MB = 3;      // stored times 1 048 576
constexpr unsigned OPTMOD_KEEPCASE = 4;
constexpr unsigned OPTMOD_NOVALUE = 5;  // the keyword takes no value
constexpr unsigned OPTMOD_DIR = 6;      // a directory: no leading blank, trailing "/" removed

// The platform set of this build; a row whose set shares no bit with it does
// not exist here (accepted silently, nothing stored).
constexpr unsigned OPT_PLATFORM_SET = 0x10000482u;
constexpr unsigned OPT_PLATFORM_ALL = 0xFFFFFFFFu;
constexpr unsigned short OPT_CLIENT_ALL = 0xFFFF;
constexpr unsigned short OPT_SOURCE_ANY = 255;

// Validation modes (which source is being read) and the valid-source bits of a row.
constexpr unsigned OPT_SRC_SINGLEFILE = 0x01;   // an options file read as the only one
constexpr unsigned OPT_SRC_SYSFILE = 0x02;      // the system options file
constexpr unsigned OPT_SRC_USERFILE = 0x04;     // the user options file; the initial mode
constexpr unsigned OPT_SRC_INCLEXCL = 0x08;     // a file named by INCLEXCL
constexpr unsigned OPT_SRC_DFSINCLEXCL = 0x10;  // a file named by DFSINCLEXCL

// Source bytes handed to callbacks and recorded per option.
constexpr unsigned char OPT_FROM_FILE = 0x01;
constexpr unsigned char OPT_FROM_SERVER = 0x02;
constexpr unsigned char OPT_FROM_SERVER_FORCED = 0x04;
constexpr unsigned char OPT_FROM_APPL = 0x08;
constexpr unsigned char OPT_FROM_EDITOR = 0x10;
constexpr unsigned char OPT_FROM_UPD_USER = 0x20;
constexpr unsigned char OPT_FROM_UPD_SYS = 0x40;
constexpr unsigned char OPT_FROM_VALIDATE = 0x80;  // ValidateOption's own calls

// Ids: the end row and every failed lookup answer OPT_ZZZLASTENTRY.
constexpr int OPT_HIGHEST_ID = 999;
constexpr unsigned OPT_WORK_BUF_LEN = 1280;  // room of a callback's work buffer

// The option ids, from optiontable.def (wire values).
enum optId_e : unsigned short {
#define OPT_ROW(name, id, ...) OPT_##name = id,
#define OPT_SHARE(name, id, ...) OPT_##name = id,
#define OPT_NOVAL(name, id, ...) OPT_##name = id,
#define OPT_ROW_NOKW(name, id, ...) OPT_##name = id,
#define OPT_NOVAL_NOKW(name, id, ...) OPT_##name = id,
#define OPT_ALIAS(...)
#define OPT_EXPIRED(...)
#include "common/opt/optiontable.def"
#undef OPT_ROW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
#undef OPT_ALIAS
#undef OPT_EXPIRED
  OPT_ZZZLASTENTRY = 999,
};

// One accepted word of an enumerated option; a list ends with a null keyword.
struct keywordListEntry {
  const char* keyword;
  int minAbbrev;
  int value;
};

struct optionEntry;

// Every option callback: (options, trimmed value, work buffer of
// OPT_WORK_BUF_LEN bytes, line number, the row, apply flag, source byte);
// 0 accepts. With apply 0 the value is only checked.
typedef int (*optCallback_t)(clientOptions* opts, char* value, char* work, int line,
                             const optionEntry* row, int apply, unsigned char source);

// One row of optionTable. Fields in order.
struct optionEntry {
  unsigned short id;
  unsigned field;  // value field position + 1 in optValues_t; 0: no stored value
  optionType_e type;
  unsigned size;  // capacity of a fixed text (terminator included) or block length
  unsigned platforms;
  unsigned short clientTypes;
  unsigned short validSources;
  unsigned parseKind;
  unsigned long long minimum;  // number or length bound, or a toggle's yes value
  unsigned long long maximum;  // number or length bound, or a toggle's no value
  unsigned modifier;
  optCallback_t callback;
  unsigned keep;  // 1: read by the early passes, kept across a re-read
  const keywordListEntry* keywords;
  unsigned long long dflt;
  const char* dfltText;
};

// One row of the keyword table.
struct optSharedOptionTableEntry_t {
  const char* keyword;  // upper case
  unsigned short minAbbrev;
  unsigned short id;
  unsigned short administered;   // 1: the server's client option set may set it
  unsigned short notFromServer;  // 1: a server value is announced and ignored
};

// Options that no longer exist.
struct optExpiredOptionEntry_t {
  const char* keyword;
  unsigned short minAbbrev;
  unsigned short formerId;
  unsigned short administered;  // 1: the server's client option set could set it
  unsigned short unused;
  unsigned short version;  // the version and release that retired it
  unsigned short release;
};

// A communication method; index 5 ends the table.
constexpr int OPT_COMM_NAME_LEN = 84;
struct optCommMethodEntry_t {
  unsigned index;
  unsigned platforms;
  char keyword[OPT_COMM_NAME_LEN];
  unsigned minAbbrev;
  unsigned method;
  char displayName[OPT_COMM_NAME_LEN];
};
constexpr unsigned OPT_COMM_END = 5;

// A language; index 14 ends the table and is the fallback.
struct optLangEntry_t {
  unsigned index;
  char abbrev[27];
  char word[81];
};
constexpr unsigned OPT_LANG_END = 14;
constexpr unsigned OPT_LANG_ABBREV_LEN = 26;

extern const optionEntry optionTable[];
extern const int optionTableEntries;  // rows, the end row included
extern const optSharedOptionTableEntry_t optSharedOptionTable[];
extern const int optOptTableEntries;  // rows, the end row included
extern const optExpiredOptionEntry_t optExpiredOptionTable[];
extern const optCommMethodEntry_t optCommMethodTable[];
extern const optCommMethodEntry_t optLanFreeCommMethodTable[];
extern const optLangEntry_t optLangTable[];

extern const keywordListEntry encTypeList[], encAccList[], passAccList[], optFormList[],
    schedModeList[], sessInitList[], clientGuiList[], guiStatList[], vmBackupTypeList[],
    snapProviderNames[], cadModeNames[], auditModes[], memEffModes[], renameList[], replList[];

// The keyword of the first row with the value; "Unknown" when none.
const char* getKeywordString(const keywordListEntry* list, int value);

// The client-type bit of a program kind; 0 for a kind that has none.
unsigned short optClientTypeBit(cliType_t type);

// The keyword index: rows by id (a later row of the same id replaces an earlier one).
struct optSharedTable {
  const optSharedOptionTableEntry_t* keywords;
  const optSharedOptionTableEntry_t** byId;  // highestId + 1 entries
  int highestId;
  // The rows with a keyword by its first byte, each group in table order:
  // byLetter[letterStart[c]] up to byLetter[letterStart[c + 1]].
  const optSharedOptionTableEntry_t** byLetter;
  unsigned letterStart[257];
};
optSharedTable* new_optSharedTable(const optSharedOptionTableEntry_t* keywords, int highestId);
void delete_optSharedTable(optSharedTable* table);
unsigned short optSTStringToId(optSharedTable* table, const char* word);  // 999 when unknown
const optSharedOptionTableEntry_t* optSTGetEntry(optSharedTable* table, unsigned short id);
const char* optSTGetKeyWord(optSharedTable* table, unsigned short id);  // null when none
int optSTGetMinLen(optSharedTable* table, unsigned short id);
int optSTGetAdministered(optSharedTable* table, unsigned short id);
bool optSTAbbrev(optSharedTable* table, const char* word, unsigned short id);

// The id of the first keyword row, in table order, that the (upper-case) word
// abbreviates; 999 when none.
unsigned short optGetOptionId(const char* word);

// The generic parser of the option rows (parse kinds 0-8, 10, 12).
int optGeneralCallback(clientOptions* opts, char* value, char* work, int line,
                       const optionEntry* row, int apply, unsigned char source);
// The include/exclude statement rows: the include/exclude unit parses them
// through optIEStatementHook; without it a statement is refused with 400.
int optInclExclStmtCallback(clientOptions* opts, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source);
extern optCallback_t optIEStatementHook;
// INCLEXCL and DFSINCLEXCL: the name is stored as the row says, then the
// include/exclude unit reads the file through optIEFileHook (none: only stored).
int optInclExclFileCallback(clientOptions* opts, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source);
extern optCallback_t optIEFileHook;

// The indexed vocabulary and the generic checks. The value record is the
// derived object's; its address and size are handed in.
class optionObject {
 public:
  optionObject(const optionEntry* table, int highestId, const optSharedOptionTableEntry_t* keywords,
               void* values, size_t valuesSize);
  ~optionObject();
  optionObject(const optionObject&) = delete;
  optionObject& operator=(const optionObject&) = delete;

  void* GetFieldAddress(unsigned field);
  unsigned short optGetOptionId(const char* word);
  const char* optGetFullOptName(const char* word);
  const char* optGetOptionInfo(unsigned short id, optionType_e* type, void** field);
  const optionEntry* optGetOptEntry(unsigned short id);
  int optGetValidMode(unsigned* mode);
  int optSetValidMode(unsigned mode);
  optSharedTable* optGetShTabP() { return shTab; }
  void setDefaults(int initial);
  // Puts one row's table default back into its field.
  void setRowDefault(const optionEntry* row);
  int ValidateOption(char* value, char* keyword, int apply);
  int optValidateOption2(char* value, char* keyword, int line, int apply, unsigned char source,
                         unsigned short id);

  int constructed;  // 1 once built
  const optionEntry* optTable;
  short highestId;
  const optSharedOptionTableEntry_t* keywordTable;
  optSharedTable* shTab;
  const optionEntry** rowIndex;  // highestId + 1 entries
  unsigned validMode;

  // Client-type bit and platform set in force (the derived object sets them).
  unsigned clientBit = OPT_CLIENT_ALL;
  unsigned platformSet = OPT_PLATFORM_SET;

 private:
  char* values_;
  size_t valuesSize_;
};
