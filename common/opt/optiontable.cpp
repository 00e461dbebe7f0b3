// The option vocabulary tables, the keyword index, optionObject and the
// generic option parser.
#include "common/opt/optiontable.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/opt/optcallbacks.h"
#include "common/string/ansutil.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/nfsstat.h"

static const char trSrcFile[] = "optiontable.cpp";

// rvqFree reports a null block; owned pointers here are often still none.
#define OPT_FREE(p)   \
  do {                \
    if (p) dsFree(p); \
  } while (0)

// ---------------------------------------------------------------------------
// Keyword lists

#define YES_WORDS(v)                                                                             \
  {"YUP", 3, v}, {"TRUE", 1, v}, {"ON", 2, v}, {"YOUBETCHA", 9, v}, {"OUI", 3, v}, {"SI", 2, v}, \
      {"JA", 2, v}, {"1", 1, v}, {"COOL", 4, v}, {"AFFIRMATIVE", 11, v}, {"10-4", 4, v},         \
      {"WAY", 3, v}, {"EXCELLENT", 9, v}, {"BODACIOUS", 9, v}, {                                 \
    "SURE", 4, v                                                                                 \
  }
// The v argument is the value that the words share, so one set of synonyms serves lists that code
// yes and no differently: replList passes 3 here, the others 0.
#define NO_WORDS(v)                                                                  \
  {"NOPE", 4, v}, {"FALSE", 1, v}, {"OFF", 2, v}, {"NOWAYMAN", 8, v}, {"NON", 3, v}, \
      {"NEIN", 4, v}, {"0", 1, v}, {"UNCOOL", 6, v}, {"NEGATIVE", 8, v}, {           \
    "BOGUS", 5, v                                                                    \
  }

// Each entry is a keyword, its minimum abbreviation length and the value to store. The null
// keyword closes the list; getKeywordString and the keyword parser run until they meet it, so no
// list may lose its last entry.
const keywordListEntry encTypeList[] = {{"DES56", 3, 0}, {"AES128", 3, 1}, {nullptr, 0, 0}};
const keywordListEntry encAccList[] = {
    {"PROMPT", 1, 0}, {"SAVE", 1, 1}, {"GENERATE", 1, 2}, {nullptr, 0, 0}};
const keywordListEntry passAccList[] = {{"PROMPT", 1, 0}, {"GENERATE", 1, 1}, {nullptr, 0, 0}};
const keywordListEntry optFormList[] = {{"SHORT", 2, 1}, {"STANDARD", 2, 0}, {nullptr, 0, 0}};
const keywordListEntry schedModeList[] = {{"POLLING", 2, 1}, {"PROMPTED", 2, 2}, {nullptr, 0, 0}};
const keywordListEntry sessInitList[] = {{"CLIENT", 1, 1}, {"SERVERONLY", 7, 2}, {nullptr, 0, 0}};
const keywordListEntry clientGuiList[] = {{"STANDARD", 2, 0}, {"LUMEX", 2, 1}, {nullptr, 0, 0}};
const keywordListEntry guiStatList[] = {{"ALL", 1, 0}, {"LOCAL", 1, 1}, {nullptr, 0, 0}};
const keywordListEntry vmBackupTypeList[] = {{"FILE", 2, 1}, {"FULLVM", 2, 2}, {nullptr, 0, 0}};
const keywordListEntry snapProviderNames[] = {{"NONE", 4, 0}, {nullptr, 0, 0}};
const keywordListEntry cadModeNames[] = {{"NONE", 4, 0},
                                         {"SCHEDULE", 5, 1},
                                         {"WEBCLIENT", 5, 2},
                                         {"SCHEDULE WEBCLIENT", 19, 3},
                                         {nullptr, 0, 0}};
// Several words share a value, and the first of them is the one getKeywordString reports: 0 reads
// back as OFF, 1 as BASIC and 4 as MAXIMUM. Moving entries changes the printed text and also which
// entry wins an abbreviation.
const keywordListEntry auditModes[] = {
    {"OFF", 3, 0},       {"NOPE", 4, 0},         {"FALSE", 1, 0}, {"NO", 1, 0},
    {"NOWAYMAN", 8, 0},  {"NON", 3, 0},          {"NEIN", 4, 0},  {"0", 1, 0},
    {"UNCOOL", 6, 0},    {"NEGATIVE", 8, 0},     {"BOGUS", 5, 0}, {"BASIC", 5, 1},
    {"YES", 3, 1},       {"YUP", 3, 1},          {"TRUE", 1, 1},  {"ON", 2, 1},
    {"YOUBETCHA", 9, 1}, {"OUI", 3, 1},          {"SI", 2, 1},    {"JA", 2, 1},
    {"COOL", 4, 1},      {"AFFIRMATIVE", 11, 1}, {"10-4", 4, 1},  {"WAY", 3, 1},
    {"EXCELLENT", 9, 1}, {"BODACIOUS", 9, 1},    {"SURE", 4, 1},  {"MAXIMUM", 3, 4},
    {"FULL", 4, 4},      {"UBER", 4, 4},         {"11", 2, 4},    {nullptr, 0, 0}};
const keywordListEntry memEffModes[] = {{"NO", 1, 0}, {"YES", 1, 1}, {"DISKCACHEMETHOD", 10, 2},
                                        YES_WORDS(1), NO_WORDS(0),   {nullptr, 0, 0}};
const keywordListEntry renameList[] = {{"YES", 1, 1}, {"NO", 1, 0}, {"PROMPT", 1, 2},
                                       YES_WORDS(1),  NO_WORDS(0),  {nullptr, 0, 0}};
// YES is 2 and NO is 3 here, so the synonym macros must be given the same numbers. Typing A picks
// ALL, since AFFIRMATIVE asks for all 11 letters.
const keywordListEntry replList[] = {{"YES", 1, 2}, {"NO", 1, 3}, {"PROMPT", 1, 1}, {"ALL", 1, 4},
                                     YES_WORDS(2),  NO_WORDS(3),  {nullptr, 0, 0}};

// Returns the first entry that carries the value. A null list, or a value the list lacks, gives
// the fixed text Unknown, so the result can be printed without a null check.
const char* getKeywordString(const keywordListEntry* list, int value) {
  for (const keywordListEntry* e = list; e && e->keyword; ++e)
    if (e->value == value) return e->keyword;
  return "Unknown";
}

// ---------------------------------------------------------------------------
// Communication methods and languages

const optCommMethodEntry_t optCommMethodTable[] = {
    {0, 0x200008AF, "TCPIP", 3, 1, "TCP/IP"},
    {1, 0x200008AF, "V6TCPIP", 3, 6, "V6TCP/IP"},
    {2, 0x00000004, "NAMEDPIPES", 4, 2, "Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, "Shared Memory"},
    {4, 0x00000004, "KVREM", 3, 5, "Thread Shared Memory"},
    {OPT_COMM_END, 0, "", 0, 0, "INVALID"},
};
const optCommMethodEntry_t optLanFreeCommMethodTable[] = {
    {0, 0x200008A7, "TCPIP", 3, 1, "TCP/IP"},
    {1, 0x200008A7, "V6TCPIP", 3, 6, "V6TCP/IP"},
    {2, 0x00000004, "NAMEDPIPES", 4, 2, "Named Pipe"},
    {3, 0x20000984, "SHAREDMEM", 5, 3, "Shared Memory"},
    {4, 0, "KVREM", 3, 5, "Thread Shared Memory"},
    {OPT_COMM_END, 0, "", 0, 0, "INVALID"},
};

// The closing row repeats the texts of entry 2, so code that stops on it still has real strings to
// read.
const optLangEntry_t optLangTable[] = {
    {0, "chs", "schinese"}, {1, "cht", "tchinese"}, {2, "enu", "ameng"},
    {3, "fra", "french"},   {4, "deu", "german"},   {5, "ita", "italian"},
    {6, "jpn", "japanese"}, {7, "kor", "korean"},   {8, "ptb", "bportuguese"},
    {9, "esp", "spanish"},  {10, "csy", "czech"},   {11, "hun", "hungarian"},
    {12, "plk", "polish"},  {13, "rus", "russian"}, {OPT_LANG_END, "enu", "ameng"},
};

// ---------------------------------------------------------------------------
// optionTable, optSharedOptionTable and optExpiredOptionTable from the .def

namespace {
// These aliases exist for token pasting: a row that says U32 becomes optType_U32 in the table
// macro and in the size checks below.
constexpr optionType_e optType_I16 = optTypeI16, optType_U16 = optTypeU16, optType_I32 = optTypeI32,
                       optType_U32 = optTypeU32, optType_U64 = optTypeU64,
                       optType_BOOL = optTypeBool, optType_FIX = optTypeFix,
                       optType_PTR = optTypePtr, optType_LIST = optTypeList,
                       optType_BLK = optTypeBlk;

// The bytes a field of the type takes.
constexpr size_t fieldBytes(optionType_e type, unsigned size) {
  // Only the fixed and block types take their length from the row. For the others the type alone
  // decides, so a pointer row with size 0 still counts as sizeof(void*).
  switch (type) {
    case optTypeI16:
    case optTypeU16: return 2;
    case optTypeI32:
    case optTypeU32:
    case optTypeBool: return 4;
    case optTypeU64: return 8;
    case optTypeFix:
    case optTypeBlk: return size;
    default: return sizeof(void*);
  }
}
}  // namespace

// One table entry whose value lives in the field `field` of optValues_t.
#define OPT_ENTRY(field, id, type, size, ...) \
  {id, static_cast<unsigned>(offsetof(optValues_t, field) + 1), optType_##type, size, __VA_ARGS__},
// The keyword columns kw, mn, ad and nfs are dropped here; the same row supplies them to the
// keyword table in a later pass over the .def.
#define OPT_ROW(name, id, kw, mn, ad, nfs, type, size, ...) \
  OPT_ENTRY(name, id, type, size, __VA_ARGS__)
// A shared row points at the field of another row, its owner, so both options read and write one
// storage place and the later of two settings wins.
#define OPT_SHARE(name, id, kw, mn, ad, nfs, owner, type, size, ...) \
  OPT_ENTRY(owner, id, type, size, __VA_ARGS__)
// An option without storage gets field 0, which GetFieldAddress turns into null. Its I16 type is
// only a filler and must not be used to store anything.
#define OPT_NOVAL(name, id, kw, mn, ad, nfs, plat, cli, src, kind, lo, hi, mod, cb, keep, list, \
                  dflt, dtext)                                                                  \
  {id, 0, optTypeI16, 0, plat, cli, src, kind, lo, hi, mod, cb, keep, list, dflt, dtext},
#define OPT_ROW_NOKW OPT_ROW
#define OPT_NOVAL_NOKW OPT_NOVAL
// Aliases and expired words add no row here: an alias is only another spelling that leads to an
// existing id.
#define OPT_ALIAS(...)
#define OPT_EXPIRED(...)
// The closing OPT_ZZZLASTENTRY row must stay last, because the constructor, the destructor and
// setDefaults walk the table until they reach that id and do not look at the entry count.
const optionEntry optionTable[] = {
#include "common/opt/optiontable.def"
    {OPT_ZZZLASTENTRY, 0, optTypeI16, 0, OPT_PLATFORM_ALL, OPT_CLIENT_ALL, OPT_SOURCE_ANY,
     optParseEnd, 0, 0, OPTMOD_NONE, optGeneralCallback, 0, nullptr, 0, nullptr},
};
#undef OPT_ENTRY
#undef OPT_ROW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
// The count includes the closing row.
const int optionTableEntries = sizeof(optionTable) / sizeof(optionTable[0]);

// Each field holds what its row's type and size say.
#define OPT_ROW(name, id, kw, mn, ad, nfs, type, size, ...) \
  static_assert(sizeof(optValues_t::name) == fieldBytes(optType_##type, size), #name);
// A sharing row must agree in size with its owner's field; otherwise a store through one option
// would spill over or fill only part of what the other reads.
#define OPT_SHARE(name, id, kw, mn, ad, nfs, owner, type, size, ...) \
  static_assert(sizeof(optValues_t::owner) == fieldBytes(optType_##type, size), #name);
#define OPT_NOVAL(...)
#define OPT_ROW_NOKW OPT_ROW
#define OPT_NOVAL_NOKW(...)
#include "common/opt/optiontable.def"
#undef OPT_ROW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
#undef OPT_ALIAS

// The third kind of pass keeps just the keyword columns. OPT_EXPIRED still expands to nothing from
// the first pass, so expired words cannot be found in this table.
#define OPT_ROW(name, id, kw, mn, ad, nfs, ...) {kw, mn, id, ad, nfs},
#define OPT_SHARE(name, id, kw, mn, ad, nfs, ...) {kw, mn, id, ad, nfs},
#define OPT_NOVAL(name, id, kw, mn, ad, nfs, ...) {kw, mn, id, ad, nfs},
// An alias carries the id of the option it names, so a lookup of either spelling ends at the same
// option row.
#define OPT_ALIAS(kw, mn, name, ad, nfs) {kw, mn, OPT_##name, ad, nfs},
// Options without a keyword stay out of this table; they can be reached by id but not by a typed
// word.
#define OPT_ROW_NOKW(...)
#define OPT_NOVAL_NOKW(...)
const optSharedOptionTableEntry_t optSharedOptionTable[] = {
#include "common/opt/optiontable.def"
    {"ZZZLASTENTRY", 12, OPT_ZZZLASTENTRY, 0, 0},
};
#undef OPT_ROW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ALIAS
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
#undef OPT_EXPIRED
const int optOptTableEntries = sizeof(optSharedOptionTable) / sizeof(optSharedOptionTable[0]);

#define OPT_ROW(...)
#define OPT_SHARE(...)
#define OPT_NOVAL(...)
#define OPT_ALIAS(...)
#define OPT_ROW_NOKW(...)
#define OPT_NOVAL_NOKW(...)
// Only the expired rows survive this pass. The fifth column is always 0, and the version and
// release follow it.
#define OPT_EXPIRED(kw, mn, id, admin, version, release) {kw, mn, id, admin, 0, version, release},
const optExpiredOptionEntry_t optExpiredOptionTable[] = {
#include "common/opt/optiontable.def"
    {"ZZZLASTENTRY", 12, OPT_ZZZLASTENTRY, 0, 0, 0, 0},
};
#undef OPT_ROW
#undef OPT_SHARE
#undef OPT_NOVAL
#undef OPT_ALIAS
#undef OPT_ROW_NOKW
#undef OPT_NOVAL_NOKW
#undef OPT_EXPIRED

// Turns a client type into a single bit of a client mask. The mapping is no plain shift: type 4
// gives 0x0040 while type 5 gives 0x0020. A type not listed gives 0, which matches no mask.
unsigned short optClientTypeBit(cliType_t type) {
  switch (type) {
    case 0: return 0x0001;
    case 1: return 0x0002;
    case 2: return 0x0004;
    case 3: return 0x0008;
    case 4: return 0x0040;
    case 5: return 0x0020;
    case 6: return 0x0080;
    case 7: return 0x0100;
    case 12: return 0x0200;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Keyword index

optSharedTable* new_optSharedTable(const optSharedOptionTableEntry_t* keywords, int highestId) {
  // Builds two indexes over a keyword table that stays the caller's: byId for lookups by number
  // and byLetter for lookups by word. The table must outlive the index, since only pointers to its
  // rows are kept.
  if (!keywords || highestId < 0) return nullptr;
  optSharedTable* t = static_cast<optSharedTable*>(dsCalloc(1, sizeof(optSharedTable)));
  if (!t) return nullptr;
  // One slot for each id from 0 to highestId; a slot without a row stays null and reads as an
  // unknown option.
  t->byId = static_cast<const optSharedOptionTableEntry_t**>(
      dsCalloc(highestId + 1, sizeof(optSharedOptionTableEntry_t*)));
  if (!t->byId) {
    OPT_FREE(t);
    return nullptr;
  }
  t->keywords = keywords;
  t->highestId = highestId;
  unsigned rows = 0;
  unsigned count[256] = {};
  // This pass fills byId and counts the rows of each first letter. The closing row may enter byId
  // too, but the break keeps it out of the counts.
  for (const optSharedOptionTableEntry_t* e = keywords;; ++e) {
    // When several rows carry one id, the last of them stays in the slot, so the order of the
    // keyword table decides which spelling is reported for an option.
    if (e->id <= highestId) t->byId[e->id] = e;
    if (e->id == OPT_ZZZLASTENTRY) break;
    if (e->keyword) {
      ++count[static_cast<unsigned char>(e->keyword[0])];
      ++rows;
    }
  }
  // The extra slot keeps the request above zero bytes even for a table without keywords.
  t->byLetter = static_cast<const optSharedOptionTableEntry_t**>(
      dsCalloc(rows + 1, sizeof(optSharedOptionTableEntry_t*)));
  if (!t->byLetter) {
    OPT_FREE(t->byId);
    OPT_FREE(t);
    return nullptr;
  }
  // Running totals turn the counts into ranges: with 3 rows under A, 2 under B and none before
  // them, A starts at 0, B at 3 and C at 5.
  unsigned at = 0;
  for (int c = 0; c < 256; ++c) {
    t->letterStart[c] = at;
    at += count[c];
  }
  // The entry at 256 closes the range of the last byte value, so a lookup can read
  // letterStart[first + 1] for every possible first byte.
  t->letterStart[256] = at;
  // The fill positions are a copy, because letterStart has to keep the starts of the ranges.
  unsigned fill[256];
  for (int c = 0; c < 256; ++c) fill[c] = t->letterStart[c];
  // Rows go in by table order, so within a letter the order stays as the table has it.
  // optSTStringToId needs this, as its first match wins.
  for (const optSharedOptionTableEntry_t* e = keywords; e->id != OPT_ZZZLASTENTRY; ++e)
    if (e->keyword) t->byLetter[fill[static_cast<unsigned char>(e->keyword[0])]++] = e;
  return t;
}

// Frees the two indexes and the table itself but not the keyword rows, which the index never
// owned. Null is accepted, so the optionObject destructor can call it after a failed construction.
void delete_optSharedTable(optSharedTable* table) {
  if (!table) return;
  OPT_FREE(table->byLetter);
  OPT_FREE(table->byId);
  OPT_FREE(table);
}

// Returns the id of the first row that the word abbreviates, or OPT_ZZZLASTENTRY when there is
// none. The range is chosen by the raw first byte, so case counts; ValidateOption upper-cases its
// keyword before it comes here.
unsigned short optSTStringToId(optSharedTable* table, const char* word) {
  if (!table || !word || !*word) return OPT_ZZZLASTENTRY;
  // A keyword that does not start as the word cannot be abbreviated by it:
  // only the rows of the word's first letter are tried, in table order.
  const unsigned char first = static_cast<unsigned char>(word[0]);
  for (unsigned i = table->letterStart[first]; i < table->letterStart[first + 1]; ++i) {
    const optSharedOptionTableEntry_t* e = table->byLetter[i];
    // A word that could shorten two keywords goes to the one that stands earlier in the table.
    if (Abbrev(word, e->keyword, e->minAbbrev)) return e->id;
  }
  return OPT_ZZZLASTENTRY;
}

// The not-found id OPT_ZZZLASTENTRY is turned down here, so the result of a failed word lookup can
// be passed straight in and yields null. The small getters below build on this and answer null or
// 0.
const optSharedOptionTableEntry_t* optSTGetEntry(optSharedTable* table, unsigned short id) {
  if (!table || id >= OPT_ZZZLASTENTRY || id > table->highestId) return nullptr;
  return table->byId[id];
}

const char* optSTGetKeyWord(optSharedTable* table, unsigned short id) {
  const optSharedOptionTableEntry_t* e = optSTGetEntry(table, id);
  return e ? e->keyword : nullptr;
}

int optSTGetMinLen(optSharedTable* table, unsigned short id) {
  const optSharedOptionTableEntry_t* e = optSTGetEntry(table, id);
  return e ? e->minAbbrev : 0;
}

int optSTGetAdministered(optSharedTable* table, unsigned short id) {
  const optSharedOptionTableEntry_t* e = optSTGetEntry(table, id);
  return e ? e->administered : 0;
}

// Compares the word with the one row that byId holds for the id; other spellings with the same id
// are not tried.
bool optSTAbbrev(optSharedTable* table, const char* word, unsigned short id) {
  const optSharedOptionTableEntry_t* e = optSTGetEntry(table, id);
  return e && word && Abbrev(word, e->keyword, e->minAbbrev);
}

// Does the same search straight over the static table, for callers that have no optionObject. It
// gives the same first-match result without an index, at the price of walking all rows.
unsigned short optGetOptionId(const char* word) {
  if (!word || !*word) return OPT_ZZZLASTENTRY;
  for (const optSharedOptionTableEntry_t* e = optSharedOptionTable; e->id != OPT_ZZZLASTENTRY; ++e)
    if (e->keyword && e->keyword[0] == word[0] && Abbrev(word, e->keyword, e->minAbbrev))
      return e->id;
  return OPT_ZZZLASTENTRY;
}

// ---------------------------------------------------------------------------
// optionObject

optionObject::optionObject(const optionEntry* table, int highest,
                           const optSharedOptionTableEntry_t* keywords, void* values,
                           size_t valuesSize)
    : constructed(0),
      optTable(table),
      highestId(static_cast<short>(highest)),
      keywordTable(keywords),
      shTab(nullptr),
      rowIndex(nullptr),
      validMode(OPT_SRC_USERFILE),
      values_(static_cast<char*>(values)),
      valuesSize_(valuesSize) {
  // The block must be zero before setDefaults runs: setRowDefault frees the old text of each
  // pointer field, and would otherwise free whatever bytes happened to be there.
  if (values_) memset(values_, 0, valuesSize_);
  // Each early return leaves constructed at 0, which is how a caller can tell that the object has
  // no usable tables.
  if (!table || !keywords || highest < 0) return;
  shTab = new_optSharedTable(keywords, highest);
  if (!shTab) return;
  rowIndex = static_cast<const optionEntry**>(dsCalloc(highest + 1, sizeof(optionEntry*)));
  // shTab is released and cleared so that a failed object holds neither index, and later lookups
  // fall into their null checks.
  if (!rowIndex) {
    delete_optSharedTable(shTab);
    shTab = nullptr;
    return;
  }
  for (const optionEntry* r = table;; ++r) {
    // Rows whose id lies above highest are left out of the index, so optGetOptEntry cannot find
    // them.
    if (r->id <= highest) rowIndex[r->id] = r;
    if (r->id == OPT_ZZZLASTENTRY) break;
  }
  // The argument 1 also sets the rows marked keep, which a later reset would pass over. Both
  // indexes are ready by now, and constructed is set last.
  setDefaults(1);
  constructed = 1;
}

optionObject::~optionObject() {
  // A null rowIndex means that construction failed before any default or option text was stored,
  // so there is nothing to free.
  if (rowIndex && values_) {
    for (const optionEntry* r = optTable; r->id != OPT_ZZZLASTENTRY; ++r) {
      // Only pointer fields hold text owned by the object. Clearing each pointer after the free
      // also covers two rows that share a field: the second finds null and does nothing.
      if (r->type != optTypePtr || r->field == 0) continue;
      char** p = static_cast<char**>(GetFieldAddress(r->field));
      OPT_FREE(*p);
      *p = nullptr;
    }
  }
  OPT_FREE(rowIndex);
  rowIndex = nullptr;
  delete_optSharedTable(shTab);
  shTab = nullptr;
}

// Table rows keep the offset plus one so that 0 can mean no storage. A field at offset 0 is stored
// as 1 and comes back as values_ + 0. Numbers beyond the block give null.
void* optionObject::GetFieldAddress(unsigned field) {
  if (field == 0 || field > valuesSize_) return nullptr;
  return values_ + field - 1;
}

unsigned short optionObject::optGetOptionId(const char* word) {
  return optSTStringToId(shTab, word);
}

// Expands an abbreviation to the full keyword. An unknown word gives the text ZZZLASTENTRY and
// never null.
const char* optionObject::optGetFullOptName(const char* word) {
  unsigned short id = optGetOptionId(word);
  const char* kw = optSTGetKeyWord(shTab, id);
  return kw ? kw : "ZZZLASTENTRY";
}

// Both outputs are optional. For an unknown id they are still set, to optTypeI16 and null, so the
// caller must test the field pointer before trusting the type.
const char* optionObject::optGetOptionInfo(unsigned short id, optionType_e* type, void** field) {
  const optionEntry* r = optGetOptEntry(id);
  if (type) *type = r ? r->type : optTypeI16;
  if (field) *field = r ? GetFieldAddress(r->field) : nullptr;
  return optSTGetKeyWord(shTab, id);
}

const optionEntry* optionObject::optGetOptEntry(unsigned short id) {
  if (!rowIndex || id > highestId) return nullptr;
  return rowIndex[id];
}

int optionObject::optGetValidMode(unsigned* mode) {
  if (mode) *mode = validMode;
  return RC_OK;
}

// Apart from OPT_SOURCE_ANY, a mode must have one of its low five bits set; a refused mode leaves
// the earlier one in force.
int optionObject::optSetValidMode(unsigned mode) {
  if (mode != OPT_SOURCE_ANY && (mode & 0x1F) == 0) return RC_INVALID_PARM;
  validMode = mode;
  return RC_OK;
}

void optionObject::setRowDefault(const optionEntry* r) {
  void* f = GetFieldAddress(r->field);
  if (!f) return;
  // Signed and unsigned types of one width share a case, since the same bits are stored. memcpy is
  // used because the field is known only as an address.
  switch (r->type) {
    case optTypeI16:
    case optTypeU16: {
      unsigned short v = static_cast<unsigned short>(r->dflt);
      memcpy(f, &v, sizeof v);
      break;
    }
    case optTypeI32:
    case optTypeU32:
    case optTypeBool: {
      unsigned v = static_cast<unsigned>(r->dflt);
      memcpy(f, &v, sizeof v);
      break;
    }
    case optTypeU64: memcpy(f, &r->dflt, sizeof r->dflt); break;
    case optTypeFix: {
      char* t = static_cast<char*>(f);
      t[0] = '\0';
      if (r->dfltText) {
        // A default longer than the field is cut to size - 1 characters, and the terminator is set
        // by hand because strncpy omits it when the text fills the space.
        strncpy(t, r->dfltText, r->size - 1);
        t[r->size - 1] = '\0';
      }
      break;
    }
    case optTypePtr: {
      // The object owns the text: free it rather than drop the pointer.
      char** p = static_cast<char**>(f);
      OPT_FREE(*p);
      *p = nullptr;
      break;
    }
    case optTypeList: *static_cast<void**>(f) = nullptr; break;
    case optTypeBlk: memset(f, 0, r->size); break;
  }
}

void optionObject::setDefaults(int initial) {
  if (!optTable) return;
  for (const optionEntry* r = optTable; r->id != OPT_ZZZLASTENTRY; ++r) {
    // Commands and OPTMOD_NONE rows have no default to set.
    if (r->parseKind == optParseCommand || r->modifier == OPTMOD_NONE) continue;
    // On a reset, with initial 0, the rows marked keep hold on to their current value.
    if (!initial && r->keep) continue;
    setRowDefault(r);
  }
}

int optionObject::ValidateOption(char* value, char* keyword, int apply) {
  // The keyword is upper-cased in a local copy, so the caller's text is left alone. Anything
  // beyond OPT_WORK_BUF_LEN - 1 characters is cut off.
  char kw[OPT_WORK_BUF_LEN];
  kw[0] = '\0';
  if (keyword) {
    strncpy(kw, keyword, sizeof kw - 1);
    kw[sizeof kw - 1] = '\0';
  }
  StrUpper7Bit(kw);
  unsigned short id = optGetOptionId(kw);
  return optValidateOption2(value, kw, 0, apply, OPT_FROM_VALIDATE, id);
}

int optionObject::optValidateOption2(char* value, char* keyword, int line, int apply,
                                     unsigned char source, unsigned short id) {
  (void)keyword;
  // The value is checked against the row's limits before its callback sees it. The order matters:
  // an option for another platform is passed over before its source is even looked at.
  const optionEntry* r = optGetOptEntry(id);
  if (!r) {
    nlprintf(9999, trSrcFile, __LINE__, "Mismatch between options arrays");
    return RC_OPT_INVALID;
  }
  // A row for other platforms is accepted and ignored, so one options file can serve several
  // platforms. The client type test below works likewise, while a wrong source is an error.
  if (r->platforms != OPT_PLATFORM_ALL && (r->platforms & platformSet) == 0) return RC_OK;
  if (r->validSources < OPT_SOURCE_ANY && (r->validSources & validMode) == 0) return RC_OPT_INVALID;
  if (r->clientTypes < OPT_CLIENT_ALL && (r->clientTypes & clientBit) == 0) return RC_OK;

  // Trim a copy: the caller's text stays as it was.
  const char* v = value ? value : "";
  while (*v == ' ' || *v == '\t') ++v;
  // Blanks go from both ends and line ends from the tail, so "  10 \r\n" is left as "10" with
  // length 2.
  size_t len = strlen(v);
  while (len > 0 &&
         (v[len - 1] == ' ' || v[len - 1] == '\t' || v[len - 1] == '\n' || v[len - 1] == '\r'))
    --len;
  // A line break inside a value would split it into two option lines when
  // the options file is written back.
  if (memchr(v, '\n', len) || memchr(v, '\r', len)) return RC_OPT_INVALID;
  // An empty value is allowed only for options that take none and for optional toggles, where the
  // bare keyword has a meaning.
  if (len == 0 && r->modifier != OPTMOD_NOVALUE && r->parseKind != optParseOptToggle)
    return RC_OPT_INVALID;
  if (len > 0 && r->modifier == OPTMOD_NOVALUE) return RC_OPT_INVALID;

  // The copy gives the trimmed text its own terminator and lets a callback change it in place, as
  // the text parser does when it upper-cases.
  char* copy = static_cast<char*>(dsMalloc(len + 1));
  if (!copy) return RC_NO_MEMORY;
  memcpy(copy, v, len);
  copy[len] = '\0';
  char work[OPT_WORK_BUF_LEN];
  work[0] = '\0';
  // The cast holds only if the object really is a clientOptions, so this method must not be called
  // on a bare optionObject.
  clientOptions* opts = static_cast<clientOptions*>(this);
  // With apply 0 the callback only judges the value. A row without a callback is refused.
  int rc = r->callback ? r->callback(opts, copy, work, line, r, apply, source) : RC_OPT_INVALID;
  OPT_FREE(copy);
  // The stat layer reads its time-out from here rather than from an object.
  if (rc == RC_OK && apply && id == OPT_NFSTIMEOUT && opts->opt.NFSTIMEOUT >= 0)
    virtStatSetNfsTimeout(static_cast<unsigned>(opts->opt.NFSTIMEOUT));
  return rc;
}

// ---------------------------------------------------------------------------
// The generic parser

optCallback_t optIEStatementHook = nullptr;

int optInclExclStmtCallback(clientOptions* opts, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source) {
  // Until a hook is installed, every include or exclude statement is refused.
  if (!optIEStatementHook) return RC_OPT_INVALID;
  return optIEStatementHook(opts, value, work, line, row, apply, source);
}

optCallback_t optIEFileHook = nullptr;

int optInclExclFileCallback(clientOptions* opts, char* value, char* work, int line,
                            const optionEntry* row, int apply, unsigned char source) {
  // The general parser runs first, so with apply set the file name is already stored when the hook
  // is called, and it stays stored if the hook then fails.
  int rc = optGeneralCallback(opts, value, work, line, row, apply, source);
  if (rc != RC_OK || !optIEFileHook) return rc;
  return optIEFileHook(opts, value, work, line, row, apply, source);
}

namespace {

bool onlyBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  // An empty rest counts as blank, so a token that ends the text passes.
  return *s == '\0';
}

// One blank-delimited token of the value into work.
void firstToken(char* value, char* work) {
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
}

// A number takes the whole value: "1600 * x" or "1 2" is not a number, so the
// token must be the only one. false (work emptied) when more follows.
bool soleToken(char* value, char* work) {
  // A cursor is moved instead of value, so the caller's pointer still marks the start of the text.
  char* cur = value;
  GetToken(&cur, work, OPT_WORK_BUF_LEN);
  if (!onlyBlanks(cur)) {
    *work = '\0';
    return false;
  }
  return true;
}

// A number in C syntax that fills the whole token. false on no digits,
// trailing characters or overflow.
bool readSigned(const char* tok, long long* out) {
  // Base 0 lets the prefix choose the base: "0x10" reads as 16, and "010" as 8, not 10.
  if (!*tok) return false;
  char* end = nullptr;
  // strtoll sets errno only on failure, so an ERANGE left by an earlier call would make a good
  // number look like an overflow.
  errno = 0;
  long long v = strtoll(tok, &end, 0);
  if (end == tok || errno == ERANGE || !onlyBlanks(end)) return false;
  *out = v;
  return true;
}

bool readUnsigned(const char* tok, unsigned long long* out) {
  const char* p = tok;
  while (*p == ' ' || *p == '\t') ++p;
  // strtoull would take "-1" as the largest number.
  if (!*p || *p == '-' || *p == '+') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(p, &end, 0);
  if (end == p || errno == ERANGE || !onlyBlanks(end)) return false;
  *out = v;
  return true;
}

// T decides how many bytes are written and must match the field's width; a wider T would overwrite
// the neighbouring option. Callers therefore name it outright.
template <typename T>
void storeAs(void* field, T v) {
  memcpy(field, &v, sizeof v);
}

// Stores a text into a fixed field or as an owned copy; a text that does not
// fit a fixed field with its terminator is refused.
int storeText(clientOptions* opts, const optionEntry* row, const char* text, int apply) {
  if (row->type == optTypeFix) {
    // Tested before apply, so a check-only call gives the same verdict as a real one. A field of
    // size 8 takes at most 7 characters.
    if (strlen(text) >= row->size) return RC_OPT_INVALID;
    if (!apply) return RC_OK;
    char* f = static_cast<char*>(opts->GetFieldAddress(row->field));
    if (!f) return RC_OPT_INVALID;
    strcpy(f, text);
    return RC_OK;
  }
  if (!apply) return RC_OK;
  char** p = static_cast<char**>(opts->GetFieldAddress(row->field));
  if (!p) return RC_OPT_INVALID;
  // The copy is made before the old text is freed, so running out of memory leaves the earlier
  // value intact.
  char* copy = StrDup(text);
  if (!copy) return RC_NO_MEMORY;
  OPT_FREE(*p);
  *p = copy;
  return RC_OK;
}

int quotedToken(char* value, char* work) {
  char* cur = value;
  int rc = GetQuotedToken(&cur, work);
  // Unbalanced quotes get their own code, so the user can be told about them apart from other bad
  // values.
  if (rc == RC_QUOTE_ERROR) return RC_OPT_BAD_QUOTES;
  if (rc != 0) return RC_OPT_INVALID;
  return RC_OK;
}

// Reads digits with an optional K, M or G, and K is assumed without a letter. The result is in K,
// or in bytes for OPTMOD_KB rows: "2M" gives 2048 or 2097152.
int parseKSize(clientOptions* opts, char* value, char* work, const optionEntry* row, int apply) {
  if (!soleToken(value, work)) return RC_OPT_INVALID;
  const char* p = work;
  if (*p < '0' || *p > '9') return RC_OPT_INVALID;
  unsigned long long v = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + static_cast<unsigned>(*p - '0');
    // Checking inside the loop keeps v small enough that the next digit cannot overflow 64 bits,
    // however long the input.
    if (v > 0xFFFFFFFFull) return RC_OPT_INVALID;
    ++p;
  }
  int muls = 0;
  unsigned char unit = OPT_UNIT_K;
  if (*p == 'K' || *p == 'k') {
    ++p;
  } else if (*p == 'M' || *p == 'm') {
    muls = 1, unit = OPT_UNIT_M, ++p;
  } else if (*p == 'G' || *p == 'g') {
    muls = 2, unit = OPT_UNIT_G, ++p;
  }
  if (*p) return RC_OPT_INVALID;
  for (int i = 0; i < muls; ++i) {
    // 4194303 * 1024 is 4294966272, the last product that fits 32 bits; one more would reach
    // 4294967296.
    if (v > 4194303) return RC_OPT_INVALID;
    v *= 1024;
  }
  if (row->modifier == OPTMOD_KB) {
    if (v > 4194303) return RC_OPT_INVALID;
    v *= 1024;
  }
  // The limits are compared after scaling, so for OPTMOD_KB rows they are in bytes. parseNumber
  // works the other way and compares before it multiplies.
  if (v < row->minimum || v > row->maximum || v > 0xFFFFFFFFull) return RC_OPT_INVALID;
  if (apply) {
    storeAs<unsigned>(opts->GetFieldAddress(row->field), static_cast<unsigned>(v));
    // The typed unit is kept for this option alone, because the stored number no longer shows it.
    if (row->id == OPT_IMAGEGAPSIZE) {
      opts->ctl.imageGapUnit = unit;
      opts->ctl.imageGapSet = 1;
    }
  }
  return RC_OK;
}

int parseNumber(clientOptions* opts, char* value, char* work, const optionEntry* row, int apply) {
  if (!soleToken(value, work)) return RC_OPT_INVALID;
  if (!*work) return RC_OPT_INVALID;
  void* f = opts->GetFieldAddress(row->field);
  if (!f) return RC_OPT_INVALID;
  const unsigned long long mb = 1048576ull;
  if (row->type == optTypeI16 || row->type == optTypeI32) {
    long long v;
    if (!readSigned(work, &v)) return RC_OPT_INVALID;
    // The limits apply to the number as typed, before any KB factor.
    if (v < static_cast<long long>(row->minimum) || v > static_cast<long long>(row->maximum))
      return RC_OPT_INVALID;
    if (row->type == optTypeI16) {
      if (v < SHRT_MIN || v > SHRT_MAX) return RC_OPT_INVALID;
      if (apply) storeAs<short>(f, static_cast<short>(v));
      return RC_OK;
    }
    if (row->modifier == OPTMOD_KB) v *= 1024;
    // Checked after scaling: with OPTMOD_KB, 2097151 gives 2147482624 and fits, while 2097152
    // gives 2147483648 and is refused.
    if (v < INT_MIN || v > INT_MAX) return RC_OPT_INVALID;
    if (apply) storeAs<int>(f, static_cast<int>(v));
    return RC_OK;
  }
  unsigned long long v;
  if (!readUnsigned(work, &v)) return RC_OPT_INVALID;
  if (v < row->minimum || v > row->maximum) return RC_OPT_INVALID;
  switch (row->type) {
    case optTypeU16:
      if (v > 0xFFFF) return RC_OPT_INVALID;
      if (apply) storeAs<unsigned short>(f, static_cast<unsigned short>(v));
      return RC_OK;
    case optTypeU32:
      if (row->modifier == OPTMOD_KB) {
        v *= 1024;
      } else if (row->modifier == OPTMOD_MB) {
        // A maximum above 1048576 is taken as bytes and divided: 4294967295 gives 4095, so 4096 is
        // refused. A smaller maximum counts megabytes and was already applied above.
        if (row->maximum > mb && v > row->maximum / mb) return RC_OPT_INVALID;
        v *= mb;
      }
      if (v > 0xFFFFFFFFull) return RC_OPT_INVALID;
      if (apply) storeAs<unsigned>(f, static_cast<unsigned>(v));
      return RC_OK;
    case optTypeU64:
      if (row->modifier == OPTMOD_MB) {
        // Here the maximum is always in bytes, so a row with a maximum below 1048576 would admit
        // only 0. The division also keeps the product within the maximum.
        if (v > row->maximum / mb) return RC_OPT_INVALID;
        v *= mb;
      }
      if (apply) storeAs<unsigned long long>(f, v);
      return RC_OK;
    default: return RC_OPT_INVALID;
  }
}

}  // namespace

// Parses one value by the row's parseKind and stores it when apply is set. Value may be altered in
// place, and work receives the token, so it must hold OPT_WORK_BUF_LEN bytes.
int optGeneralCallback(clientOptions* opts, char* value, char* work, int line,
                       const optionEntry* row, int apply, unsigned char source) {
  (void)line;
  if (!opts || !row || !value || !work) return RC_INVALID_PARM;
  // Null for rows without storage; the branches that write through f test it first, and storeText
  // looks the address up itself.
  void* f = opts->GetFieldAddress(row->field);
  switch (row->parseKind) {
    case optParseText: {
      if (row->type != optTypeFix && !(row->type == optTypePtr && row->size == 0))
        return RC_OPT_INVALID;
      // An empty text succeeds and leaves the stored value unchanged.
      if (!*value) return RC_OK;
      if (row->type == optTypeFix && strlen(value) >= row->size) return RC_OPT_INVALID;
      if (row->modifier != OPTMOD_KEEPCASE) StrUpper(value);
      return storeText(opts, row, value, apply);
    }
    case optParseToggle: {
      firstToken(value, work);
      // The row's minimum and maximum are no range here but the two values a toggle can yield.
      int v = utilParseToggle(work, static_cast<int>(row->minimum), static_cast<int>(row->maximum));
      if (v == TOGGLE_UNKNOWN || !f) return RC_OPT_INVALID;
      if (row->type == optTypeI32) {
        if (apply) storeAs<int>(f, v);
      } else if (row->type == optTypeBool) {
        // A result equal to the row's minimum is the on state and becomes 1; the other becomes 0.
        if (apply) storeAs<int>(f, v == static_cast<int>(row->minimum) ? 1 : 0);
      } else {
        return RC_OPT_INVALID;
      }
      return RC_OK;
    }
    case optParseOptToggle: {
      if (row->type != optTypeI32 || !f) return RC_OPT_INVALID;
      // The bare keyword means the minimum. A value after it is accepted only when it comes from
      // the server.
      int v = static_cast<int>(row->minimum);
      if (*value) {
        if (source != OPT_FROM_SERVER && source != OPT_FROM_SERVER_FORCED) return RC_OPT_INVALID;
        firstToken(value, work);
        v = utilParseToggle(work, static_cast<int>(row->minimum), static_cast<int>(row->maximum));
        if (v == TOGGLE_UNKNOWN) return RC_OPT_INVALID;
      }
      if (apply) storeAs<int>(f, v);
      return RC_OK;
    }
    case optParseWord:
    case optParseWordKeep: {
      // A fixed field needs a size, whereas an owned text must be declared with size 0.
      if (row->type == optTypeFix ? row->size == 0 : !(row->type == optTypePtr && row->size == 0))
        return RC_OPT_INVALID;
      int rc = quotedToken(value, work);
      if (rc) return rc;
      size_t len = strlen(work);
      // Minimum and maximum count characters here, after the quotes have been handled.
      if (len < row->minimum || len > row->maximum) return RC_OPT_INVALID;
      // optParseWordKeep skips this block and stores the token in the case it was typed.
      if (row->parseKind == optParseWord) {
        if (row->modifier == OPTMOD_NORMAL)
          StrUpper7Bit(work);
        else if (row->modifier != OPTMOD_KEEPCASE)
          return RC_OK;
      }
      return storeText(opts, row, work, apply);
    }
    case optParseSigned: {
      // Row limits are not consulted for this kind; the width and sign of the field alone bound
      // the number.
      long long v;
      if (!soleToken(value, work)) return RC_OPT_INVALID;
      if (!f || !readSigned(work, &v)) return RC_OPT_INVALID;
      if (row->type == optTypeU16 || row->type == optTypeU32) {
        if (v < 0) return RC_OPT_INVALID;
        if (row->type == optTypeU16 ? v > 0xFFFF : v > 0xFFFFFFFFll) return RC_OPT_INVALID;
        if (apply) {
          if (row->type == optTypeU16)
            storeAs<unsigned short>(f, static_cast<unsigned short>(v));
          else
            storeAs<unsigned>(f, static_cast<unsigned>(v));
        }
        return RC_OK;
      }
      if (row->type != optTypeI32) return RC_OPT_INVALID;
      if (row->modifier == OPTMOD_KB)
        v *= 1024;
      else if (row->modifier != OPTMOD_NORMAL)
        return RC_OK;
      if (v < INT_MIN || v > INT_MAX) return RC_OPT_INVALID;
      if (apply) storeAs<int>(f, static_cast<int>(v));
      return RC_OK;
    }
    case optParseNumber: return parseNumber(opts, value, work, row, apply);
    case optParseAbsPath: {
      if (row->type != optTypeFix) return RC_OPT_INVALID;
      // Empty is accepted without storing; any other value must start with a slash.
      if (!*value) return RC_OK;
      if (value[0] != '/') return RC_OPT_INVALID;
      if (strlen(value) > row->maximum) return RC_OPT_INVALID;
      return storeText(opts, row, value, apply);
    }
    case optParsePath: {
      if (row->type == optTypeFix ? row->size == 0 : !(row->type == optTypePtr && row->size == 0))
        return RC_OPT_INVALID;
      int rc = quotedToken(value, work);
      if (rc) return rc;
      size_t len = strlen(work);
      if (len == 0 || len < row->minimum || len > row->maximum) return RC_OPT_INVALID;
      // Trailing slashes and blanks are stripped, so "/tmp//" is stored as "/tmp". A lone "/"
      // becomes empty and is refused.
      if (row->modifier == OPTMOD_DIR) {
        if (work[0] == ' ') return RC_OPT_INVALID;
        while (len > 0 && (work[len - 1] == '/' || work[len - 1] == ' ')) work[--len] = '\0';
        if (len == 0) return RC_OPT_INVALID;
      }
      return storeText(opts, row, work, apply);
    }
    case optParseKSize:
      if (row->type != optTypeU32 || !f) return RC_OPT_INVALID;
      return parseKSize(opts, value, work, row, apply);
    case optParseKeyword: {
      int rc = quotedToken(value, work);
      if (rc) return rc;
      if (!*work || !row->keywords || !f) return RC_OPT_INVALID;
      StrUpper7Bit(work);
      // The first entry that fits wins, so list order settles ambiguous abbreviations. With
      // replList, "Y" stores 2.
      for (const keywordListEntry* e = row->keywords; e->keyword; ++e) {
        if (Abbrev(work, e->keyword, e->minAbbrev)) {
          // Four bytes are written whatever the row's type says, so keyword rows need a four-byte
          // field.
          if (apply) storeAs<unsigned>(f, static_cast<unsigned>(e->value));
          return RC_OK;
        }
      }
      return RC_OPT_INVALID;
    }
    // Commands and the closing row end here, as they have no value to parse.
    default: return RC_OPT_INVALID;
  }
}
