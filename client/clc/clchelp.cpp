// The HELP command and its help file.
#include "client/clc/clchelp.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/clc/clcmsgs.h"
#include "client/clc/clcutil.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"

namespace {

constexpr int kIndexPageMargin = 10;  // screen rows the index page keeps for itself
constexpr int kPageMargin = 2;        // a topic page keeps two rows for its question
constexpr int kRepeatedLines = 3;     // the next page repeats the last three lines
constexpr int kBackMargin = 5;
constexpr int kMaxButtons = 255;

struct TocEntry {
  uint16_t type;
  uint16_t next;
  uint32_t offset;
  uint32_t lines;
  char title[HLP_TITLE_LEN];
};

// The help file as loaded once per process.
struct Loaded {
  bool ready = false;
  std::vector<uint16_t> links;  // 3 per entry; entry 0: L, T, reserved
  std::vector<TocEntry> toc;
  FILE* file = nullptr;         // open for text reading
  std::vector<uint16_t> index;  // table-of-contents indexes of the menu items
  int topicLines = 0;           // lines of the topic GetHelpText read last
};
Loaded help;

uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v >> 8 & 0xFF);
  out += static_cast<char>(v & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

unsigned linkCount() { return help.links.empty() ? 0 : help.links[0]; }

std::string installDir() {
  std::string dir;
  if (optionsP != nullptr && optionsP->ctl.dsDir[0] != '\0')
    dir = optionsP->ctl.dsDir;
  else if (const char* env = getenv("RVQ_DIR"); env != nullptr && env[0] != '\0')
    dir = env;
  else
    dir = HLP_DEFAULT_DIR;
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The lines of the entry's run: its own and those of its chain, which the
// load checked to end within T entries.
uint32_t runLines(uint16_t entry) {
  uint32_t total = 0;
  for (size_t steps = 0; steps < help.toc.size(); ++steps) {
    total += help.toc[entry].lines;
    if (help.toc[entry].next == 0) break;
    entry = help.toc[entry].next;
  }
  return total;
}

// A page of the index; false when the screen has no room for one.
bool pageSize(int* rows, int* page) {
  int columns = 0;
  clcGetScreenSize(rows, &columns);
  *page = *rows - kIndexPageMargin;
  if (*page > 0) return true;
  nlprintf(CLC_MSG_HELP_SCREEN_TOO_SMALL);
  return false;
}

void blankLine() {
  printf("\r%79s\r", "");
  fflush(stdout);
}

}  // namespace

std::string HelpLanguage(const char* lang) {
  if (lang == nullptr || lang[0] == '\0') return HLP_DEFAULT_LANG;
  if (strcmp(lang, "zh_TW.BIG5") == 0) return "Zh_TW";
  std::string name(lang, strcspn(lang, "."));
  // C and POSIX, with or without a code set (C.UTF-8), are the default.
  if (name == "C" || name == "POSIX") return HLP_DEFAULT_LANG;
  // The value becomes a directory name: only letters and "_" may reach it.
  if (name.empty()) return HLP_DEFAULT_LANG;
  for (char c : name)
    if (!isalpha(static_cast<unsigned char>(c)) && c != '_') return HLP_DEFAULT_LANG;
  return name;
}

int retrieve_toc(FILE* file) {
  unsigned char head[HLP_HEADER_SIZE];
  if (fread(head, 1, sizeof head, file) != sizeof head) return 0;
  unsigned links = be16(head), entries = be16(head + 2);
  std::vector<uint16_t> linkTable;
  std::vector<TocEntry> toc;
  try {
    linkTable.assign(static_cast<size_t>(links > 0 ? links : 1) * 3, 0);
    toc.resize(entries);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  linkTable[0] = static_cast<uint16_t>(links);
  linkTable[1] = static_cast<uint16_t>(entries);
  linkTable[2] = be16(head + 4);
  for (unsigned n = 1; n < links; ++n) {
    unsigned char e[HLP_LINK_SIZE];
    if (fread(e, 1, sizeof e, file) != sizeof e) return 0;
    linkTable[n * 3] = be16(e);
    linkTable[n * 3 + 1] = be16(e + HLP_LINK_ID_OFF);
    linkTable[n * 3 + 2] = be16(e + HLP_LINK_TEXT_OFF);
    // A text index from T would read past the table.
    if (linkTable[n * 3 + 2] >= entries) return 0;
  }
  for (TocEntry& t : toc) {
    unsigned char e[HLP_TOC_SIZE];
    if (fread(e, 1, sizeof e, file) != sizeof e) return 0;
    t.type = be16(e + HLP_TOC_TYPE_OFF);
    t.next = be16(e + HLP_TOC_NEXT_OFF);
    t.offset = be32(e + HLP_TOC_OFFSET_OFF);
    t.lines = be32(e + HLP_TOC_LINES_OFF);
    memcpy(t.title, e + HLP_TOC_TITLE_OFF, HLP_TITLE_LEN);
    if (t.next >= entries) return 0;
  }
  // A chain longer than T entries runs in a circle.
  for (unsigned i = 0; i < entries; ++i) {
    unsigned at = i, steps = 0;
    while (toc[at].next != 0) {
      at = toc[at].next;
      if (++steps > entries) return 0;
    }
  }
  help.links = std::move(linkTable);
  help.toc = std::move(toc);
  return 1;
}

unsigned char CountButtons() {
  int n = 0;
  for (const TocEntry& t : help.toc)
    if (t.type == HLP_TYPE_MENU && n < kMaxButtons) ++n;
  return static_cast<unsigned char>(n);
}

unsigned short get_menu_item(unsigned short start) {
  for (size_t i = start; i < help.toc.size(); ++i)
    if (help.toc[i].type == HLP_TYPE_MENU || help.toc[i].type == HLP_TYPE_MENU_UNCOUNTED)
      return static_cast<unsigned short>(i);
  return HLP_NO_ITEM;
}

int GetLinkIndex(int id) {
  unsigned links = linkCount();
  if (links < 2) return -1;
  for (unsigned n = 1; n < links; ++n)
    if (help.links[n * 3 + 1] == id) return static_cast<int>(n);
  return -1;
}

void freeHelpText(char** lines) {
  if (lines == nullptr) return;
  for (char** l = lines; *l != nullptr; ++l) dsFree(*l);
  dsFree(lines);
}

char** GetHelpText(int id) {
  help.topicLines = 0;
  int link = GetLinkIndex(id);
  if (link < 0 || help.file == nullptr) return nullptr;
  uint16_t entry = help.links[link * 3 + 2];
  uint32_t count = runLines(entry);
  if (fseek(help.file, static_cast<long>(help.toc[entry].offset), SEEK_SET) != 0) return nullptr;
  auto** lines = static_cast<char**>(dsCalloc(static_cast<size_t>(count) + 1, sizeof(char*)));
  if (lines == nullptr) return nullptr;
  char buf[HLP_LINE_MAX + 3];
  for (uint32_t i = 0; i < count; ++i) {
    if (fgets(buf, sizeof buf, help.file) == nullptr) {
      freeHelpText(lines);
      return nullptr;
    }
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') {
      buf[--n] = '\0';
    } else {
      // A line over the limit: the rest of it is dropped.
      int c;
      while ((c = fgetc(help.file)) != EOF && c != '\n') {
      }
    }
    lines[i] = StrDup(buf);
    if (lines[i] == nullptr) {
      freeHelpText(lines);
      return nullptr;
    }
  }
  help.topicLines = static_cast<int>(count);
  return lines;
}

int InitHelp(int kind) {
  const char* name = kind == 2 ? HLP_FILE_OTHER : HLP_FILE_CLIENT;
  std::string path = installDir() + HelpLanguage(getenv("LANG")) + "/" + name;
  if (access(path.c_str(), R_OK) != 0) {
    nlprintf(CLC_MSG_HELP_FILE_MISSING, path.c_str());
    path = installDir() + HLP_DEFAULT_LANG + "/" + name;
  }
  FILE* bin = fopen(path.c_str(), "rb");
  if (bin == nullptr) {
    nlprintf(CLC_MSG_HELP_FILE_MISSING, path.c_str());
    return -1;
  }
  int loaded = retrieve_toc(bin);
  fclose(bin);
  if (!loaded) {
    nlprintf(CLC_MSG_HELP_TABLES_UNREADABLE);
    return -1;
  }
  FILE* text = fopen(path.c_str(), "r");
  if (text == nullptr) {
    std::string why = path + " Reason: " + strerror(errno);
    nlprintf(CLC_MSG_HELP_FILE_MISSING, why.c_str());
    return -1;
  }
  if (help.file != nullptr) fclose(help.file);
  help.file = text;
  help.index.clear();
  unsigned count = CountButtons();
  unsigned short at = 0;
  for (unsigned i = 0; i < count; ++i) {
    unsigned short item = get_menu_item(at);
    if (item == HLP_NO_ITEM) break;
    help.index.push_back(item);
    at = static_cast<unsigned short>(item + 1);
  }
  help.ready = true;
  return 0;
}

void DispHelpIndex(int first, int count) {
  nlprintf(CLC_MSG_HELP_TITLE);
  nlprintf(CLC_MSG_HELP_MENU);
  for (int i = first; i < first + count && i < static_cast<int>(help.index.size()); ++i)
    printf("           %3d - %.*s\n", i,
           static_cast<int>(strnlen(help.toc[help.index[i]].title, HLP_TITLE_LEN)),
           help.toc[help.index[i]].title);
  printf("\n");
  fflush(stdout);
}

void DispHelpText(char** lines, int screenRows) {
  int total = help.topicLines;
  int perPage = screenRows - kPageMargin;
  if (perPage < 1) perPage = 1;
  int i = 0, pageStart = 0, onPage = 0;
  while (i < total) {
    printf("%s\n", lines[i]);
    ++i;
    ++onPage;
    if (onPage < perPage && i < total) continue;
    bool last = i >= total;
    int msg = last ? CLC_MSG_HELP_END : CLC_MSG_HELP_MORE;
    printf("\n");
    nlprintf(msg);
    printf("\n");
    int answer = CheckResp(static_cast<unsigned>(msg));
    if (answer == 1 || answer == 3) {
      if (last) return;
      ClearScrn();
      i = i > kRepeatedLines ? i - kRepeatedLines : 0;
    } else if (answer == 2) {
      if (pageStart == 0) return;
      ClearScrn();
      i -= screenRows + onPage - kBackMargin;
      if (i < 0) i = 0;
    } else {
      // Q, or no more input.
      return;
    }
    pageStart = i;
    onPage = 0;
  }
}

int Help(int kind) {
  if (!help.ready && InitHelp(kind) != 0) return -1;
  int rows = 0, page = 0;
  if (!pageSize(&rows, &page)) return 0;
  const int count = static_cast<int>(help.index.size());
  int first = 0;
  for (;;) {
    ClearScrn();
    DispHelpIndex(first, page < count - first ? page : count - first);
    int answer = CheckResp(CLC_MSG_HELP_MENU);
    // 0 is topic 0, unless standard input has ended: then it is the stop answer.
    if (answer == 1 || (answer == 0 && feof(stdin))) {
      ClearScrn();
      return 0;
    }
    if (answer == 2) {
      first += page;
      if (first >= count) first = 0;
    } else if (answer == 3) {
      first = first == 0 ? (count > page ? count - page : 0) : (first > page ? first - page : 0);
    } else if (answer <= 0 && -answer < count) {
      ClearScrn();
      char** lines = GetHelpText(help.index[-answer]);
      if (lines == nullptr) {
        nlprintf(CLC_MSG_HELP_TOPIC_UNREADABLE);
        return 0;
      }
      DispHelpText(lines, rows);
      freeHelpText(lines);
    } else {
      blankLine();
    }
    if (!pageSize(&rows, &page)) return 0;
  }
}

void HelpCleanup() {}

void HelpUnload() {
  if (help.file != nullptr) fclose(help.file);
  help = Loaded{};
}

std::string WriteHelpFile(const std::vector<HelpTopic>& topics) {
  const unsigned t = static_cast<unsigned>(topics.size());
  const unsigned links = t + 1;
  std::string out;
  put16(out, links);
  put16(out, t);
  put16(out, 0);
  for (unsigned i = 0; i < t; ++i) {
    put16(out, 0);
    put16(out, i);  // the menu item's own entry
    put16(out, i);  // and its text
  }
  uint32_t offset = HLP_HEADER_SIZE + HLP_LINK_SIZE * t + HLP_TOC_SIZE * t;
  std::string texts;
  for (const HelpTopic& topic : topics) {
    put16(out, HLP_TYPE_MENU);
    put16(out, 0);
    put32(out, offset + static_cast<uint32_t>(texts.size()));
    put32(out, static_cast<uint32_t>(topic.lines.size()));
    std::string title = topic.title.substr(0, HLP_TITLE_LEN);
    title.resize(HLP_TITLE_LEN, '\0');
    out += title;
    for (const std::string& l : topic.lines) texts += l + "\n";
  }
  return out + texts;
}

bool ParseHelpSource(const std::string& source, std::vector<HelpTopic>* topics,
                     std::string* error) {
  topics->clear();
  size_t pos = 0;
  int lineNo = 0;
  const std::string mark = "@topic ";
  while (pos < source.size()) {
    size_t end = source.find('\n', pos);
    std::string line = source.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? source.size() : end + 1;
    ++lineNo;
    if (line.rfind(mark, 0) == 0) {
      std::string title = line.substr(mark.size());
      if (title.empty() || title.size() > HLP_TITLE_LEN) {
        *error = "line " + std::to_string(lineNo) + ": a title of 1 to 48 characters";
        return false;
      }
      topics->push_back({title, {}});
    } else if (!topics->empty()) {
      if (line.size() > HLP_LINE_MAX) {
        *error = "line " + std::to_string(lineNo) + ": over 999 characters";
        return false;
      }
      topics->back().lines.push_back(line);
    }
  }
  for (HelpTopic& t : *topics) {
    while (!t.lines.empty() && t.lines.back().empty()) t.lines.pop_back();
    if (t.lines.empty()) {
      *error = "topic '" + t.title + "' has no text";
      return false;
    }
  }
  if (topics->empty()) *error = "no topics";
  return !topics->empty();
}
