/*
 * Runs a console list as a redraw-and-ask loop: ProcessPick measures the screen, DisplayList draws
 * a page and reports its height, an answer is read, and its first character moves the view,
 * changes marks, ends the loop or hands the answer to ProcessAnswer for numbers and ranges. The
 * view is a first line and a sideways offset, both local to ProcessPick, while the marks live in
 * the caller's array and outlast the call. The line texts are built beforehand with pkFormatEntry
 * and freed afterwards by DeletePickArray.
 */
#include "client/clc/pklist.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/clc/clcutil.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/dstringutils.h"
#include "common/string/strutils.h"
#include "common/ut/globalrc.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"

namespace {

constexpr int kMsgScreenTooSmall = 1828;
constexpr int kMsgOutOfRange = 10896;
// Nine rows go to the title, headings, ruler, footers and prompt, so ten are the least that show
// one entry.
constexpr int kMinColumns = 20, kMinRows = 10;
constexpr int kMaxWidth = 1280;
constexpr int kRulerEnd = 1277;
constexpr int kDefaultShift = 20;
// The minus sign is no delimiter, so "L -5" reads as -5 and ProcessPick can ignore it.
constexpr const char* kNumberDelims = " :,\t\n";

// Footer messages and prompt of each mode.
struct Footer {
  int lines[3];
  int prompt;
};
// DisplayList indexes this table by the mode's value: the rows must stay in scrollFunc_t order,
// and a new mode needs a row. A 0 leaves that footer out.
constexpr Footer kFooters[] = {
    {{11300, 11301, 11302}, 11303},  // pick lists
    {{11307, 11314, 0}, 11392},      // file-space deletion (10896 after a bad number)
    {{11307, 0, 0}, 11399},          // paged display
    {{11300, 12084, 0}, 11303},      // database levels
    {{11300, 12085, 0}, 11303},      // withdraw and partition level
    {{11300, 12084, 0}, 11303},      // shadow-copy query
    {{11300, 12085, 0}, 11303},      // its single-line form
};

bool marks(scrollFunc_t mode) { return mode != PK_SCROLL_PAGED; }

// Lines of a list show names any local user chose: on a terminal their
// control bytes are written out instead of sent.
const char* shown(const char* text, std::string* buf) {
  *buf = pkShownText(text);
  // The pointer leads into the caller's buffer and holds until that buffer is next filled.
  return buf->c_str();
}

// A catalogue message fitted to the width on its own line.
void footerLine(int msg, int width) {
  char* text = nullptr;
  nlsprintf(text, msg);
  std::vector<char> fitted(static_cast<size_t>(width) * 2 + 8);
  FitStringToScreenSize(fitted.data(), text != nullptr ? text : "", 0, width);
  // The printf below adds the newline, so one kept from the message would cost an extra screen
  // row.
  size_t n = strlen(fitted.data());
  while (n > 0 && fitted[n - 1] == '\n') fitted[--n] = '\0';
  printf("%s\n", fitted.data());
  if (text != nullptr) dsFree(text);
}

// The number after the answer's first character, or dflt.
long numberAfter(const char* answer, long dflt) {
  // strtok_r writes into its input, hence the copy. The answer must not be empty, as its first
  // character is skipped unseen. "R 40" gives 40, a bare "R" gives dflt.
  std::string rest(answer + 1);
  char* save = nullptr;
  char* tok = strtok_r(rest.data(), kNumberDelims, &save);
  return tok != nullptr ? strtol(tok, nullptr, 10) : dflt;
}

void markAll(pickTextEntry* lines, int count, int on) {
  for (int i = 0; i < count; ++i) lines[i].selected = on;
}

}  // namespace

void pkHighlightEntry(pickTextEntry* lines, int count, int number, int action) {
  if (lines == nullptr || number < 1 || number > count) return;
  int& s = lines[number - 1].selected;
  s = action == 2 ? !s : action;
}

void FitStringToScreenSize(char* dest, const char* src, int skip, int width) {
  if (dest == nullptr) return;
  dest[0] = '\0';
  if (src == nullptr) return;
  // This compares bytes, while the skipping below goes by characters. "abc" with skip 5 gives one
  // blank, with skip 3 the empty text.
  if (strlen(src) < static_cast<size_t>(skip < 0 ? 0 : skip)) {
    strcpy(dest, " ");
    return;
  }
  const char* p = src;
  for (int i = 0; i < skip && *p != '\0'; ++i) p = CharAdv(p);
  char* out = dest;
  int used = 0;
  while (*p != '\0' && used < width) {
    const char* next = CharAdv(p);
    const size_t n = static_cast<size_t>(next - p);
    memcpy(out, p, n);
    out += n;
    // The width is tested before the copy, so a two-column character may overrun it by one: width
    // 5 takes three of them and uses 6. Buffers need room for that.
    used += n > 1 ? 2 : 1;
    p = next;
  }
  *out = '\0';
}

void DeletePickArray(pickTextEntry* lines, int count) {
  if (lines == nullptr) return;
  // Stopping at the first null lets pkInitEntries hand over a zeroed array that it filled only in
  // part.
  for (int i = 0; i < count && lines[i].text != nullptr; ++i) free(lines[i].text);
  free(lines);
}

int ProcessAnswer(pickTextEntry* lines, int count, const char* answer, int singleLine,
                  int initial) {
  int result = initial;
  std::string copy(answer != nullptr ? answer : "");
  // strtok_r overwrites the delimiters in copy, so they are looked up in this untouched text.
  const std::string typed = copy;
  long start = -1, end = -1;
  size_t at = 0;  // where the character after the token is looked for
  bool firstToken = true;
  char* save = nullptr;
  for (char* tok = strtok_r(copy.data(), " +-:,\t\n", &save); tok != nullptr;
       tok = strtok_r(nullptr, " +-:,\t\n", &save), firstToken = false) {
    const long n = strtol(tok, nullptr, 10);
    // One delimiter between tokens is assumed.
    at += strlen(tok) + (firstToken ? 0 : 1);
    // In "3:7+", at is 1 after the first token, where ':' stands, and 1 + 1 + 1 = 3 after the
    // second, where '+' stands.
    const char after = at < typed.size() ? typed[at] : '\0';
    if (after == ':') {
      start = n;
    } else if (after == '+' || after == '-') {
      end = n;
      if (start == -1) start = n;
      // A range reaching past the list is dropped whole, not cut to the count.
      if (end > count) {
        result = 1;
        continue;
      }
      for (long i = start; i <= end; ++i) pkHighlightEntry(lines, count, static_cast<int>(i), after == '+');
      start = end = -1;
    } else if (n >= 1 && n <= count) {
      if (lines[n - 1].unselectable) continue;
      // Clearing first turns the toggle below into a plain mark, so typing the number of the line
      // already marked leaves it marked.
      if (singleLine) markAll(lines, count, 0);
      pkHighlightEntry(lines, count, static_cast<int>(n), 2);
    } else if (n > count) {
      result = 1;
    }
  }
  return result;
}

int DisplayList(pickTextEntry* lines, int count, int first, int rows, int columns, int offset,
                pickHeader* header, scrollFunc_t mode, int lastInvalid) {
  const int width = columns < kMaxWidth ? columns : kMaxWidth;
  std::vector<char> fit(static_cast<size_t>(kMaxWidth) * 4 + 8);
  std::string esc;
  ClearScrn();
  FitStringToScreenSize(fit.data(), header != nullptr ? header->title : "", 0, width);
  printf("%s\n\n", fit.data());
  FitStringToScreenSize(fit.data(), header != nullptr ? header->columns : "", offset, width - 10);
  printf("     #    %s\n", fit.data());
  printf("        %s\n", std::string(width > 8 ? width - 8 : 0, '-').c_str());
  // Entries get rows - 8 lines. For a 24-row screen ProcessPick passes 23, the counter runs from
  // 19 down to 5, and 15 lines are drawn.
  int counter = rows - 4, printed = 0;
  for (int i = first; i < count && counter >= 5; ++i, --counter, ++printed) {
    FitStringToScreenSize(fit.data(), shown(lines[i].text, &esc), offset, width - 12);
    printf("%c%5d. | %s\n", lines[i].selected ? 'x' : ' ', i + 1, fit.data());
  }
  // Filler rows count as printed, so the result is the page height even on a short last page;
  // ProcessPick scrolls by it.
  for (; counter > 4; --counter, ++printed) fputs("        | \n", stdout);
  std::string ruler;
  for (int c = offset; c <= kRulerEnd && c < offset + width; ++c) {
    // A label starts at its own column and uses up as many columns as it has digits: "10" covers
    // 10 and 11, and the dashes resume at 12.
    if (c % 10 == 0) {
      char num[16];
      snprintf(num, sizeof num, "%i", c);
      ruler += num;
      c += static_cast<int>(strlen(num)) - 1;
    } else {
      ruler += '-';
    }
  }
  FitStringToScreenSize(fit.data(), ruler.c_str(), 0, width - 8);
  printf("        %s\n", fit.data());
  const Footer& f = kFooters[mode];
  for (int m : f.lines)
    if (m != 0) footerLine(m, width);
  if (mode == PK_SCROLL_FSDELETE && lastInvalid) footerLine(kMsgOutOfRange, width);
  nlprintf(f.prompt);
  fflush(stdout);
  return printed;
}

int ProcessPick(pickTextEntry* lines, int count, pickHeader* header, scrollFunc_t mode,
                int singleLine) {
  int first = 0, offset = 0, page = 0, invalid = 0;
  char answer[PK_ANSWER_MAX + 1];
  for (;;) {
    int rows = 0, columns = 0;
    clcGetScreenSize(&rows, &columns);
    if ((mode == PK_SCROLL_FSDELETE || mode == PK_SCROLL_PAGED) && optionsP != nullptr &&
        optionsP->opt.SCROLLPROMPT) {
      const int lines9 = count < optionsP->opt.SCROLLLINES ? count : optionsP->opt.SCROLLLINES;
      // Nine rows of frame are added to the wanted lines: 50 entries with SCROLLLINES 20 give 29
      // rows, and DisplayList then draws 20 lines.
      rows = lines9 + 9;
    }
    if (columns < kMinColumns || rows < kMinRows) {
      nlprintf(kMsgScreenTooSmall);
      return 0;
    }
    page = DisplayList(lines, count, first, rows - 1, columns, offset, header, mode, invalid);
    answer[0] = '\0';
    ReadAnswer(answer, PK_ANSWER_MAX);
    // With the input at its end no answer can come: a cancel, not a screen
    // redrawn for ever.
    if (answer[0] == '\0' && (feof(stdin) || ferror(stdin))) return 0;
    const char c = static_cast<char>(toupper(static_cast<unsigned char>(answer[0])));
    const bool pick = mode == PK_SCROLL_PICK;
    switch (c) {
      case '\0': break;
      case '+': if (pick) markAll(lines, count, 1); break;
      case '-': if (pick) markAll(lines, count, 0); break;
      case 'T': if (pick) first = 0; break;
      case 'B':
        // With 40 lines and a page of 15 the last page starts at index 25, so it is full.
        if (pick && first + page < count) first = count - page > 0 ? count - page : 0;
        break;
      case 'D': if (first + page < count) first += page; break;
      case 'U': first = first - page > 0 ? first - page : 0; break;
      case 'G':
        if (pick) {
          const long n = numberAfter(answer, 0);
          if (n >= 1 && n <= count) first = static_cast<int>(n - 1);
        }
        break;
      case 'L': case 'R': {
        const long n = numberAfter(answer, kDefaultShift);
        if (n < 0) break;
        if (c == 'L') offset = offset - n > 0 ? static_cast<int>(offset - n) : 0;
        else offset = offset + n < PK_MAX_OFFSET ? static_cast<int>(offset + n) : PK_MAX_OFFSET;
        break;
      }
      // Marks made so far stay in the array, so the caller must check the result before using
      // them.
      case 'C': case 'Q': return 0;
      case 'E':
        if (mode == PK_SCROLL_DB || mode == PK_SCROLL_SHADOW) return 2;
        break;
      case 'O': return mode == PK_SCROLL_SHADOW_ONE ? 2 : 1;
      default:
        // No other answer changes invalid, so the out-of-range footer stays up while the user
        // scrolls.
        if (marks(mode)) invalid = ProcessAnswer(lines, count, answer, singleLine, 0);
    }
  }
}

void ScaleFileSizeForPick(uint64_t size, char* out) {
  // The largest 32-bit value and the largest 64-bit value both stand for an unknown size.
  if (size == 0xFFFFFFFFull || size == ~0ull) {
    strcpy(out, "API UNKNOWN ");
    return;
  }
  char num[64];
  numFormatUint64ToMegKB(size, num, 17);
  sprintf(out, "API %s", num);
}

// out is written without a bound: it must hold the fixed columns plus the full lengths of extra,
// fs, path and name.
void pkFormatEntry(int kind, int active, const Attrib* attr, const char* extra, const char* fs,
                   const char* path, const char* name, char* out, uint8_t objType,
                   const nfDate* when) {
  char size[64];
  if (attr != nullptr && attr->client == 2) ScaleFileSizeForPick(attr->size, size);
  else numFormatUint64ToMegKB(attr != nullptr ? attr->size : 0, size, 14);
  nfDate d{};
  if (when != nullptr)
    d = *when;
  else if (attr != nullptr)
    fioAttrToNfdate(const_cast<Attrib*>(attr), &d, FIO_DATE_MTIME, 0);
  char date[DATE_TEXT_SIZE] = "", time[TIME_TEXT_SIZE] = "";
  dateFmt(&d, date, time);
  // The file space's column (empty for the root), read only.
  const char* fsCol = strCheckRoot(const_cast<char*>(fs), const_cast<char*>(path));
  if (fsCol == nullptr) fsCol = "";
  const char state = active ? 'A' : 'I';
  const char* n = name != nullptr ? name : "";
  const char* pa = path != nullptr ? path : "";
  // The layouts differ in the middle columns: the first group has no A/I state, kind 3 puts extra
  // before it, and kinds 6 to 8 add DIFF for objType 21 or else FULL.
  switch (kind) {
    case 1: case 2: case 9: case 10: case 11:
      sprintf(out, "%s %s %13s   %s%s%s", date, time, size, fsCol, pa, n);
      break;
    case 3:
      sprintf(out, "%s %s %13s %11s  %c   %s%s%s", date, time, size, extra != nullptr ? extra : "",
              state, fsCol, pa, n);
      break;
    case 6: case 7: case 8:
      sprintf(out, "%s %s %13s  %c   %s %s%s%s", date, time, size, state,
              objType == 21 ? "DIFF" : "FULL", fsCol, pa, n);
      break;
    default:
      sprintf(out, "%s %s %13s  %c   %s%s%s", date, time, size, state, fsCol, pa, n);
  }
}

std::string pkShownText(const char* text) {
  if (text == nullptr) return std::string();
  return isatty(STDOUT_FILENO) ? strEscapeControls(text) : std::string(text);
}
