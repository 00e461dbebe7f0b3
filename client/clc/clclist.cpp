// The LIST and SHOW OPTTABLE commands.
#include "client/clc/clclist.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/clc/clcutil.h"
#include "common/mem/rvqmem.h"
#include "common/opt/optiontable.h"
#include "common/string/dstringutils.h"
#include "common/string/match.h"
#include "common/unx/rcodes.h"

namespace {

constexpr unsigned kKeywordMax = CLC_KEYWORD_SHOWN - 1;
constexpr int kMaxRowsCounted = 255;
const char kError[] = "<ERROR>";

// Items of one listing, separated by ", " and wrapped at the screen width.
class ItemLine {
 public:
  ItemLine() {
    int rows = 0;
    clcGetScreenSize(&rows, &width_);
  }
  void add(const char* item, bool last) {
    int len = static_cast<int>(strlen(item)) + (last ? 0 : 2);
    if (column_ > 0 && column_ + len > width_) {
      fputc('\n', stdout);
      column_ = 0;
    }
    printf("%s%s", item, last ? "" : ", ");
    column_ += len;
  }
  void end() { fputc('\n', stdout); }

 private:
  int width_ = 0;
  int column_ = 0;
};

// A word names a row when it is the row's name, ignoring case, over the
// larger of its length and the row's minimum.
bool matches(const char* word, const cmdtab& row) {
  char upper[MAX_QUOTED_TOKEN + 1];
  snprintf(upper, sizeof upper, "%s", word);
  StrUpper7Bit(upper);
  return Abbrev(upper, row.name, static_cast<int>(row.minAbbrev & 0xFF)) != 0;
}

bool hasSubCommands(const cmdtab& row) {
  return row.subCmdTable != nullptr && row.subCmdTable[0].name != nullptr;
}

const char* shown(const cmdtab& row, char* out) {
  return PrintMinAbbrev(row.name, static_cast<unsigned char>(row.minAbbrev), out);
}

int listOneCommand(const char* word) {
  char name[CLC_KEYWORD_SHOWN];
  for (const cmdtab* row = cmdTable; row->name != nullptr; ++row) {
    if (!matches(word, *row)) continue;
    shown(*row, name);
    int rc = 0;
    if (!hasSubCommands(*row)) {
      printf("No sub-commands for command: '%s'\n", name);
    } else {
      printf("Sub-command Table for Command '%s':\n", name);
      rc = SortAndPrintCmdTable(row->subCmdTable);
    }
    if (row->options == nullptr) {
      printf("\nNo options are valid for command: '%s'\n", name);
    } else {
      printf("\nValid Options for Command '%s':\n", name);
      PrintOptTable(row->options);
    }
    fputc('\n', stdout);
    return rc;
  }
  // Not a command: perhaps a sub-command of some.
  bool found = false;
  char sub[CLC_KEYWORD_SHOWN];
  for (const cmdtab* row = cmdTable; row->name != nullptr; ++row) {
    if (row->subCmdTable == nullptr) continue;
    for (const cmdtab* s = row->subCmdTable; s->name != nullptr; ++s)
      if (matches(word, *s)) {
        printf("'%s' is a sub-command of command: '%s'\n", shown(*s, sub), shown(*row, name));
        found = true;
      }
  }
  if (!found) printf("'%s' is not a known command or sub-command.\n", word);
  return 0;
}

void listOneSubCommand(const char* word1, const char* word2) {
  bool found = false;
  char name[CLC_KEYWORD_SHOWN], sub[CLC_KEYWORD_SHOWN];
  for (const cmdtab* row = cmdTable; row->name != nullptr; ++row) {
    if (row->subCmdTable == nullptr || !matches(word1, *row)) continue;
    for (const cmdtab* s = row->subCmdTable; s->name != nullptr; ++s) {
      if (!matches(word2, *s)) continue;
      found = true;
      shown(*row, name);
      shown(*s, sub);
      if (s->options == nullptr) {
        printf("No options are valid for command: '%s %s'\n", name, sub);
      } else {
        printf("Valid Options for Command '%s %s':\n", name, sub);
        PrintOptTable(s->options);
      }
    }
  }
  if (!found) printf("'%s %s' is not a known command.\n", word1, word2);
}

const char* yesNo(unsigned short flag) { return flag ? "YES" : "NO"; }

}  // namespace

char* PrintMinAbbrev(const char* keyword, unsigned char minimum, char* out) {
  size_t len = strlen(keyword);
  if (len > kKeywordMax) {
    printf("String %s too long!\n", keyword);
    snprintf(out, CLC_KEYWORD_SHOWN, "%s", kError);
    return out;
  }
  if (minimum > len) {
    printf("Min abbrev %d for %s is greater then string length!\n", minimum, keyword);
    snprintf(out, CLC_KEYWORD_SHOWN, "%s", kError);
    return out;
  }
  for (size_t i = 0; i <= len; ++i) {
    unsigned char c = static_cast<unsigned char>(keyword[i]);
    out[i] = static_cast<char>(i < minimum ? toupper(c) : tolower(c));
  }
  return out;
}

int CommandCompare(const void* a, const void* b) {
  return strcasecmp(static_cast<const cmdtab*>(a)->name, static_cast<const cmdtab*>(b)->name);
}

int SortAndPrintCmdTable(const cmdtab* table) {
  int count = 0;
  while (count < kMaxRowsCounted && table[count].name != nullptr) ++count;
  auto* rows = static_cast<cmdtab*>(dsMalloc(sizeof(cmdtab) * (count > 0 ? count : 1)));
  if (rows == nullptr) return RC_NO_MEMORY;
  memcpy(rows, table, sizeof(cmdtab) * count);
  qsort(rows, static_cast<size_t>(count), sizeof(cmdtab), CommandCompare);
  ItemLine line;
  char name[CLC_KEYWORD_SHOWN];
  for (int i = 0; i < count; ++i) line.add(shown(rows[i], name), i == count - 1);
  line.end();
  dsFree(rows);
  return 0;
}

int PrintOptTable(const unsigned short* list) {
  ItemLine line;
  char name[CLC_KEYWORD_SHOWN];
  for (const unsigned short* id = list; id != nullptr && *id != 0; ++id) {
    bool lastId = id[1] == 0;
    for (const optSharedOptionTableEntry_t* e = optSharedOptionTable; e->id != OPT_ZZZLASTENTRY;
         ++e)
      if (e->id == *id && e->keyword != nullptr)
        line.add(PrintMinAbbrev(e->keyword, static_cast<unsigned char>(e->minAbbrev), name),
                 lastId);
  }
  line.end();
  return 0;
}

int clcPrintTable(char* word1, char* word2) {
  if (word1 == nullptr) {
    printf("Command Table: \n");
    return SortAndPrintCmdTable(cmdTable);
  }
  if (word2 == nullptr) return listOneCommand(word1);
  listOneSubCommand(word1, word2);
  return 0;
}

int clcShowOptTable(char* pattern) {
  char* copy = nullptr;
  if (pattern != nullptr) {
    copy = StrDup(pattern);
    if (copy == nullptr) return RC_NO_MEMORY;
  }
  auto selected = [copy](const char* keyword) {
    return copy == nullptr || Match(keyword, static_cast<unsigned>(strlen(keyword)), copy,
                                    static_cast<unsigned>(strlen(copy)), '*', '?', 1) != 0;
  };
  char name[CLC_KEYWORD_SHOWN];
  for (const optSharedOptionTableEntry_t* e = optSharedOptionTable; e->id != OPT_ZZZLASTENTRY;
       ++e) {
    if (e->keyword == nullptr || !selected(e->keyword)) continue;
    printf("Option Name         : %s\nServer administered : %s\n\n",
           PrintMinAbbrev(e->keyword, static_cast<unsigned char>(e->minAbbrev), name),
           yesNo(e->administered));
  }
  for (const optExpiredOptionEntry_t* e = optExpiredOptionTable; e->formerId != OPT_ZZZLASTENTRY;
       ++e) {
    if (e->keyword == nullptr || !selected(e->keyword)) continue;
    printf(
        "Option Name         : %s\nServer administered : %s\n*** This option retired at version "
        "%d release %d ***\n\n",
        PrintMinAbbrev(e->keyword, static_cast<unsigned char>(e->minAbbrev), name),
        yesNo(e->administered), e->version, e->release);
  }
  if (copy != nullptr) dsFree(copy);
  return 0;
}
