// The interactive prompt's line editor and its history.
#include "client/clc/clcedit.h"

#include <cstdio>
#include <cstring>

#include "client/clc/clcmsgs.h"
#include "client/clc/clcutil.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/pseditor.h"

namespace {

constexpr int kTabStep = 5;
constexpr int kFirstText = 32, kLastText = 168;  // bytes taken as text
constexpr char kEscapeLine = 27;
constexpr int kDelByte = 127;  // what most terminals send for BackSpace

// A history entry; the list always ends with one node without text, the
// slot of the line being typed.
struct HistNode {
  char* text;
  HistNode* next;
  HistNode* prev;
};

struct Editor {
  EditorHandle_t tty;  // first: the platform layer reads the handle as its own
  HistNode* head;      // oldest entry
  HistNode* current;   // where Up and Down stand
  int limit;
  int count;
  int plain;
};

Editor* asEditor(void* h) { return static_cast<Editor*>(h); }

HistNode* newNode(char* text) {
  auto* n = static_cast<HistNode*>(dsCalloc(1, sizeof(HistNode)));
  if (n != nullptr) n->text = text;
  return n;
}

HistNode* lastNode(Editor* ed) {
  HistNode* n = ed->head;
  while (n != nullptr && n->next != nullptr) n = n->next;
  return n;
}

void beep() {
  fputc('\a', stdout);
  fflush(stdout);
}

// The cursor on the screen: the line's character index it stands on, its
// column and its row below the prompt's row.
struct Screen {
  char* buf;
  int len = 0;  // characters of the line
  int cur = 0;  // cursor index, 0 to len
  int first;    // the prompt's length: where every row's text begins
  int column;
  int row = 0;
  int width = 80, height = 24;

  int perRow() const { return width - first > 0 ? width - first : 1; }
  void measure() {
    int rows = 0, cols = 0;
    clUtGetScreenSize(&rows, &cols);
    // The editor's last column is one before the usable width.
    width = cols + 1;
    height = rows + 1;
  }
  // The longest line the screen rows below the prompt can hold.
  int screenRoom() const { return perRow() * (height > 1 ? height - 1 : 1); }

  void forward() {
    MoveFwd(static_cast<unsigned char>(buf[cur]), &column, width - 1, first, &row, first);
    ++cur;
  }
  void back() {
    if (cur == 0) return;
    if (column <= first && row > 0) {
      // To the last column of the row above.
      column = width - 1;
      psLineUp(width, first, buf, len, &column, &row, 0, first);
    } else {
      fputc('\b', stdout);
      --column;
    }
    --cur;
  }
  void moveTo(int target) {
    while (cur > target) back();
    while (cur < target) forward();
    fflush(stdout);
  }
  // Draws the line from the cursor to its end, blanks the erased positions
  // after it, and puts the cursor back where it was.
  void redrawRest(int erased) {
    int at = cur;
    while (cur < len) forward();
    for (int i = 0; i < erased; ++i) {
      buf[cur] = ' ';
      forward();
    }
    moveTo(at);
  }
};

void addHistory(Editor* ed, const char* line) {
  if (line[0] == '\0' || line[0] == kEscapeLine) return;
  HistNode* slot = lastNode(ed);
  if (slot == nullptr) return;
  if (slot->prev != nullptr && strcmp(slot->prev->text, line) == 0) return;
  char* copy = StrDup(line);
  HistNode* fresh = copy != nullptr ? newNode(nullptr) : nullptr;
  if (fresh == nullptr) {
    // Without memory the history goes; the line itself is still entered.
    if (copy != nullptr) dsFree(copy);
    DeleteLinesInMemory(ed);
    return;
  }
  slot->text = copy;
  slot->next = fresh;
  fresh->prev = slot;
  if (++ed->count > ed->limit) DeleteFirst(ed);
}

// Replaces the line on the screen with text, the cursor at its end.
void showRecalled(Screen& s, const char* text, int maxLen) {
  int old = s.len;
  s.moveTo(0);
  int n = static_cast<int>(strlen(text));
  if (n > maxLen) n = maxLen;
  memcpy(s.buf, text, static_cast<size_t>(n));
  for (int i = n; i < old; ++i) s.buf[i] = ' ';
  s.len = old > n ? old : n;
  s.moveTo(s.len);
  s.len = n;
  s.moveTo(n);
}

bool isBlank(const Screen& s, int i) { return s.buf[i] == ' '; }

}  // namespace

void DeleteFirst(void* handle) {
  Editor* ed = asEditor(handle);
  HistNode* first = ed->head;
  if (first == nullptr || first->next == nullptr) return;
  ed->head = first->next;
  ed->head->prev = nullptr;
  if (ed->current == first) ed->current = ed->head;
  if (first->text != nullptr) dsFree(first->text);
  dsFree(first);
  --ed->count;
}

void DeleteLinesInMemory(void* handle) {
  Editor* ed = asEditor(handle);
  HistNode* n = ed->head;
  while (n != nullptr) {
    HistNode* next = n->next;
    if (n->text != nullptr) dsFree(n->text);
    dsFree(n);
    n = next;
  }
  ed->head = ed->current = newNode(nullptr);
  ed->count = 0;
}

int StartEditor(void** handle, int plain) {
  auto* ed = static_cast<Editor*>(dsCalloc(1, sizeof(Editor)));
  if (ed == nullptr) return RC_NO_MEMORY;
  ed->tty.ttyFd = -1;
  ed->limit = CLC_HISTORY_LIMIT;
  ed->head = ed->current = newNode(nullptr);
  if (ed->head == nullptr) {
    dsFree(ed);
    return RC_NO_MEMORY;
  }
  ed->plain = plain ? 1 : 0;
  if (!ed->plain) {
    psEditorSetMessagePrinter(nlprintf);
    int rc = psInitialize(ed);
    if (rc == RC_TTY_OPEN_FAILED) nlprintf(CLC_MSG_EDITOR_PLAIN);
    if (rc != 0) ed->plain = 1;
  }
  *handle = ed;
  return 0;
}

char* Edit(void* handle, char* buffer, int size, int promptLength) {
  Editor* ed = asEditor(handle);
  if (ed == nullptr || buffer == nullptr || size <= 0) return nullptr;
  if (ed->plain) return fgets(buffer, size, stdin);

  memset(buffer, ' ', static_cast<size_t>(size));
  Screen s;
  s.buf = buffer;
  s.first = promptLength;
  s.column = promptLength;
  s.measure();
  bool insert = false;
  psSetTTYState(ed);
  for (bool done = false; !done;) {
    int key = psGetch(ed);
    if (key == EOF) {
      // The terminal has gone: no line will come, and an empty one would
      // only be asked for again.
      psResetTTYState(ed);
      fputs("\n\r", stdout);
      fflush(stdout);
      return nullptr;
    }
    int mapped = 0, flag2 = 0, control = 0;
    psRemapControlChar(&key, &flag2, &control, ed->tty.ttyStream, &mapped);
    int isControl = 0, u1 = 0;
    psPreDetermineControl(&ed->tty, key, &u1, &isControl, 0, 0);
    s.measure();
    int maxLen = size - 1 < s.screenRoom() ? size - 1 : s.screenRoom();
    if (!mapped && !isControl) {
      // Bytes no key table named: the plain control characters the editor
      // knows, text, or nothing.
      if (key == KEY_ENTER2) key = KEY_ENTER;
      if (key == kDelByte) key = KEY_BACKSPACE;
      // A lone Esc comes back unmapped once no sequence followed it.
      bool known = key == KEY_ENTER || key == KEY_CTRL_C || key == KEY_BACKSPACE ||
                   key == KEY_TAB_RIGHT || key == KEY_ESC;
      if (!known && (key < kFirstText || key > kLastText)) continue;
    }
    if (!mapped && !isControl && key >= kFirstText) {
      if (insert) {
        if (s.len >= maxLen) {
          beep();
          continue;
        }
        memmove(s.buf + s.cur + 1, s.buf + s.cur, static_cast<size_t>(s.len - s.cur));
        s.buf[s.cur] = static_cast<char>(key);
        ++s.len;
        s.forward();
        s.redrawRest(0);
      } else {
        if (s.cur >= maxLen) {
          beep();
          continue;
        }
        s.buf[s.cur] = static_cast<char>(key);
        if (s.cur == s.len) ++s.len;
        s.forward();
      }
      fflush(stdout);
      continue;
    }
    switch (key) {
      case KEY_ENTER: done = true; break;
      case KEY_INSERT: insert = !insert; break;
      case KEY_LEFT: s.moveTo(s.cur > 0 ? s.cur - 1 : 0); break;
      case KEY_RIGHT: s.moveTo(s.cur < s.len ? s.cur + 1 : s.len); break;
      case KEY_TAB_RIGHT: s.moveTo(s.cur + kTabStep < s.len ? s.cur + kTabStep : s.len); break;
      case KEY_TAB_LEFT: s.moveTo(s.cur > kTabStep ? s.cur - kTabStep : 0); break;
      case KEY_HOME: s.moveTo(0); break;
      case KEY_END: s.moveTo(s.len); break;
      case KEY_CTRL_L:
      case KEY_CTRL_LEFT: {
        int i = s.cur;
        while (i > 0 && isBlank(s, i - 1)) --i;
        while (i > 0 && !isBlank(s, i - 1)) --i;
        s.moveTo(i);
        break;
      }
      case KEY_CTRL_R:
      case KEY_CTRL_RIGHT: {
        int i = s.cur;
        while (i < s.len && isBlank(s, i)) ++i;
        while (i < s.len && !isBlank(s, i)) ++i;
        while (i < s.len && isBlank(s, i)) ++i;
        s.moveTo(i);
        break;
      }
      case KEY_BACKSPACE:
        if (s.cur == 0) break;
        s.moveTo(s.cur - 1);
        [[fallthrough]];
      case KEY_DELETE:
        if (s.cur >= s.len) break;
        memmove(s.buf + s.cur, s.buf + s.cur + 1, static_cast<size_t>(s.len - s.cur - 1));
        s.buf[--s.len] = ' ';
        s.redrawRest(1);
        break;
      case KEY_CTRL_D:
      case KEY_CTRL_DELETE: {
        int erased = s.len - s.cur;
        s.len = s.cur;
        s.redrawRest(erased);
        break;
      }
      case KEY_UP:
        if (ed->current == nullptr || ed->current->prev == nullptr) {
          beep();
          break;
        }
        ed->current = ed->current->prev;
        showRecalled(s, ed->current->text, maxLen);
        break;
      case KEY_DOWN:
        if (ed->current == nullptr || ed->current->next == nullptr) {
          beep();
          break;
        }
        ed->current = ed->current->next;
        showRecalled(s, ed->current->text != nullptr ? ed->current->text : "", maxLen);
        break;
      case KEY_CTRL_C:
        showRecalled(s, "QUIT", maxLen);
        done = true;
        break;
      case KEY_ESC:
      case KEY_F3:
        s.moveTo(0);
        s.buf[0] = kEscapeLine;
        s.len = 1;
        done = true;
        break;
      default: break;
    }
    fflush(stdout);
  }
  s.moveTo(s.len);
  buffer[s.len] = '\0';
  addHistory(ed, buffer);
  ed->current = lastNode(ed);
  psResetTTYState(ed);
  fputs("\n\r", stdout);
  fflush(stdout);
  return buffer;
}

void EndEditor(void* handle) {
  Editor* ed = asEditor(handle);
  if (ed == nullptr) return;
  psCleanUp(ed);
  HistNode* n = ed->head;
  while (n != nullptr) {
    HistNode* next = n->next;
    if (n->text != nullptr) dsFree(n->text);
    dsFree(n);
    n = next;
  }
  dsFree(ed);
}
