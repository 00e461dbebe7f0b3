// The terminal side of the line editor.
#include "common/unxsvc/pseditor.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "pseditor.cpp";

namespace {

constexpr int kEscWaitMs = 800;  // how long a lone ESC waits for the rest of a sequence
constexpr int MSG_TERMINAL_OPEN_FAILED = 7534;
constexpr unsigned char ESC = 0x1B;
constexpr unsigned char DEL = 0x7F;

std::atomic<psEditorMsgPrinter> gMsgPrinter{nullptr};
std::atomic<psEditorInterrupted> gInterrupted{nullptr};

// The single bytes every table maps, BackSpace being bs.
#define RVQ_SINGLE_KEYS(bs)                                                         \
  {KEY_CTRL_C, {0x03}, 1, "Ctrl-C"}, {KEY_CTRL_D, {0x04}, 1, "Ctrl-D"},             \
      {KEY_BEEP, {0x07}, 1, "Beep"}, {KEY_BACKSPACE, {bs}, 1, "BackSpace"},         \
      {KEY_TAB_RIGHT, {0x09}, 1, "Tab right"}, {KEY_ENTER, {0x0A}, 1, "Enter key"}, \
      {KEY_CTRL_L, {0x0C}, 1, "Ctrl-L"}, {KEY_ENTER2, {0x0D}, 1, "Enter key 2"},    \
      {KEY_CTRL_R, {0x12}, 1, "Ctrl-R"}, {KEY_CTRL_Z, {0x1A}, 1, "Ctrl-Z"}, {       \
    KEY_ESC, {ESC}, 1, "Esc"                                                        \
  }

// Of two keys that send the same bytes the first listed is reported: Tab
// right before Tab left, the arrows before their Ctrl forms, Delete before
// Ctrl delete. A length of 0 is an entry that never matches.
const psKeyEntry_t kXterm[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', '2', '~'}, 4, "Insert"},
    {KEY_END, {ESC, '[', 0x00}, 3, "End"},
    {KEY_F1, {ESC, '[', '1', '1', '~'}, 5, "F1"},
    {KEY_F3, {ESC, '[', '1', '3', '~'}, 5, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', 'D'}, 3, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', 'C'}, 3, "Ctrl right"},
    {KEY_HOME, {ESC, '[', 0x00}, 3, "Home"},
    {KEY_DELETE, {DEL}, 1, "Delete"},
    {KEY_TAB_LEFT, {0x09}, 1, "Tab left"},
    {KEY_CTRL_DELETE, {DEL}, 1, "Ctrl delete"},
};

const psKeyEntry_t kKonsole[] = {
    RVQ_SINGLE_KEYS(DEL),
    {KEY_INSERT, {ESC, '[', '2', '~'}, 4, "Insert"},
    {KEY_END, {ESC, '[', 'F'}, 3, "End"},
    {KEY_F1, {ESC, '[', '1', '1', '~'}, 5, "F1"},
    {KEY_F3, {ESC, '[', '1', '3', '~'}, 5, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', 'D'}, 3, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', 'C'}, 3, "Ctrl right"},
    {KEY_HOME, {ESC, '[', 'H'}, 3, "Home"},
    {KEY_DELETE, {ESC, '[', '3'}, 3, "Delete"},
    {KEY_TAB_LEFT, {0x09}, 1, "Tab left"},
    {KEY_CTRL_DELETE, {ESC, '[', '3'}, 3, "Ctrl delete"},
};

const psKeyEntry_t kUxoterm[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', '1', '3', '9', 'q'}, 6, "Insert"},
    {KEY_END, {ESC, '[', '1', '4', '6', 'q'}, 6, "End"},
    {KEY_F1, {ESC, '[', '0', '0', '1', 'q'}, 6, "F1"},
    {KEY_F3, {ESC, '[', '0', '0', '3', 'q'}, 6, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', '1', '5', '9', 'q'}, 6, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', '1', '6', '8', 'q'}, 6, "Ctrl right"},
    {KEY_HOME, {ESC, '[', 'H'}, 3, "Home"},
    {KEY_DELETE, {ESC, '[', 'P'}, 3, "Delete"},
    {KEY_TAB_LEFT, {ESC, '[', 'Z'}, 3, "Tab left"},
    {KEY_CTRL_DELETE, {ESC, '[', '1', '4', '2', 'q'}, 6, "Ctrl delete"},
};

const psKeyEntry_t kDtterm[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', '2', '~'}, 4, "Insert"},
    {KEY_END, {}, 0, "End"},
    {KEY_F1, {ESC, '[', '1', '1', '~'}, 5, "F1"},
    {KEY_F3, {ESC, '[', '1', '3', '~'}, 5, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', 'D'}, 3, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', 'C'}, 3, "Ctrl right"},
    {KEY_HOME, {}, 0, "Home"},
    {KEY_DELETE, {ESC, '[', '3', '~'}, 4, "Delete"},
    {KEY_TAB_LEFT, {ESC, '[', 'Z'}, 3, "Tab left"},
    {KEY_CTRL_DELETE, {ESC, '[', '3', '~'}, 4, "Ctrl delete"},
};

const psKeyEntry_t kIrisAnsi[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', '1', '3', '9', 'q'}, 6, "Insert"},
    {KEY_END, {}, 0, "End"},
    {KEY_F1, {ESC, '[', '0', '0', '1', 'q'}, 6, "F1"},
    {KEY_F3, {ESC, '[', '0', '0', '3', 'q'}, 6, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', '1', '5', '9', 'q'}, 6, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', '1', '6', '8', 'q'}, 6, "Ctrl right"},
    {KEY_HOME, {}, 0, "Home"},
    {KEY_DELETE, {DEL}, 1, "Delete"},
    {KEY_TAB_LEFT, {ESC, '[', 'Z'}, 3, "Tab left"},
    {KEY_CTRL_DELETE, {ESC, '[', '1', '4', '2', 'q'}, 6, "Ctrl delete"},
};

const psKeyEntry_t kAnsiTerm[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', 'L'}, 3, "Insert"},
    {KEY_END, {ESC, '[', 'F'}, 3, "End"},
    {KEY_F1, {ESC, '[', 'M'}, 3, "F1"},
    {KEY_F3, {ESC, '[', 'O'}, 3, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', 'D'}, 3, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', 'C'}, 3, "Ctrl right"},
    {KEY_HOME, {ESC, '[', 'H'}, 3, "Home"},
    {KEY_TAB_LEFT, {ESC, '[', 'Z'}, 3, "Tab left"},
};

const psKeyEntry_t kVt100[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_F1, {ESC, 'O', 'P'}, 3, "F1"},
    {KEY_F3, {ESC, 'O', 'R'}, 3, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_HOME, {ESC, '[', 'H'}, 3, "Home"},
};

const psKeyEntry_t kLink220[] = {
    RVQ_SINGLE_KEYS(0x08),
    {KEY_INSERT, {ESC, '[', '1', '~'}, 4, "Insert"},
    {KEY_END, {ESC, '[', '5', '~'}, 4, "End"},
    {KEY_F1, {ESC, 'O', 'P'}, 3, "F1"},
    {KEY_F3, {ESC, 'O', 'R'}, 3, "F3"},
    {KEY_UP, {ESC, '[', 'A'}, 3, "Up arrow"},
    {KEY_DOWN, {ESC, '[', 'B'}, 3, "Down arrow"},
    {KEY_RIGHT, {ESC, '[', 'C'}, 3, "Right arrow"},
    {KEY_LEFT, {ESC, '[', 'D'}, 3, "Left arrow"},
    {KEY_CTRL_LEFT, {ESC, '[', 'D'}, 3, "Ctrl left"},
    {KEY_CTRL_RIGHT, {ESC, '[', 'C'}, 3, "Ctrl right"},
    {KEY_HOME, {ESC, '[', '2', '~'}, 4, "Home"},
    {KEY_DELETE, {ESC, '[', '4', '~'}, 4, "Delete"},
    {KEY_CTRL_DELETE, {ESC, '[', '4', '~'}, 4, "Ctrl delete"},
};

#undef RVQ_SINGLE_KEYS

struct KeyTable {
  const char* term;  // the TERM value that chooses it
  const psKeyEntry_t* entries;
  int count;
};

#define RVQ_TABLE(term, t) \
  { term, t, static_cast<int>(sizeof t / sizeof t[0]) }
const KeyTable kTables[] = {
    RVQ_TABLE("xterm", kXterm),        RVQ_TABLE("xterm-color", kXterm),
    RVQ_TABLE("uxoterm", kUxoterm),    RVQ_TABLE("dtterm", kDtterm),
    RVQ_TABLE("iris-ansi", kIrisAnsi), RVQ_TABLE("ansi-term", kAnsiTerm),
    RVQ_TABLE("vt100", kVt100),        RVQ_TABLE("link220", kLink220),
};
const KeyTable kKonsoleTable = RVQ_TABLE("xterm", kKonsole);
#undef RVQ_TABLE

const KeyTable& tableFor(const char* term, const char* konsole) {
  if (term != nullptr)
    for (const KeyTable& t : kTables)
      if (strcmp(t.term, term) == 0)
        // Only a TERM that names xterm looks at KONSOLE_DCOP.
        return t.entries == kXterm && konsole != nullptr ? kKonsoleTable : t;
  return kTables[0];  // any other TERM, or none: xterm
}

// SetupTerm: the table is chosen once per process, by the environment then.
const KeyTable& setupTerm() {
  static const KeyTable& chosen = tableFor(getenv("TERM"), getenv("KONSOLE_DCOP"));
  return chosen;
}

// The first entry at or after from whose sequence begins with seq[0, n).
int findEntry(const KeyTable& t, int from, const unsigned char* seq, int n) {
  for (int i = from; i < t.count; ++i)
    if (t.entries[i].len >= n && memcmp(t.entries[i].seq, seq, static_cast<size_t>(n)) == 0)
      return i;
  return -1;
}

// Whether a read broken off by a signal is to end the line rather than be
// tried again.
bool interruptTaken() {
  psEditorInterrupted check = gInterrupted.load();
  return check != nullptr && check() != 0;
}

int readByte(FILE* stream) {
  int c;
  do {
    clearerr(stream);
    errno = 0;
    c = fgetc(stream);
  } while (c == EOF && ferror(stream) && errno == EINTR && !interruptTaken());
  return c;
}

void writeOut(const char* bytes, size_t n) {
  fwrite(bytes, 1, n, stdout);
  fflush(stdout);
}

// Reads the rest of an escape sequence after its ESC; the key code, 27 when
// the bytes that waited stopped short of any whole sequence.
int decodeEscape(const KeyTable& t, FILE* input) {
  unsigned char seq[sizeof(psKeyEntry_t::seq)] = {ESC};
  int n = 1;
  int at = 0;
  while (psRemainingBytes(input) > 0) {
    int c = readByte(input);
    if (c == EOF) break;
    seq[n++] = static_cast<unsigned char>(c);
    at = findEntry(t, at, seq, n);
    if (at < 0) {
      psScarf(input);
      writeOut("\a", 1);
      return KEY_BEEP;
    }
    // No entry is longer than seq, so a match ends the sequence before it fills.
    if (t.entries[at].len == n) return t.entries[at].code;
  }
  return KEY_ESC;
}

EditorHandle_t* editor(void* handle) { return static_cast<EditorHandle_t*>(handle); }

}  // namespace

void psEditorSetMessagePrinter(psEditorMsgPrinter printer) { gMsgPrinter.store(printer); }

void psEditorSetInterruptCheck(psEditorInterrupted check) { gInterrupted.store(check); }

const psKeyEntry_t* psEditorKeyTable(int* count) {
  const KeyTable& t = setupTerm();
  if (count != nullptr) *count = t.count;
  return t.entries;
}

const psKeyEntry_t* psEditorKeyTableFor(const char* term, const char* konsole, int* count) {
  const KeyTable& t = tableFor(term, konsole);
  if (count != nullptr) *count = t.count;
  return t.entries;
}

int psInitialize(void* handle) {
  EditorHandle_t* h = editor(handle);
  if (clUtIsStdinRedirected()) return RC_NO_TERMINAL;

  FILE* stream = psOpenStream("/dev/tty", O_RDONLY, "r");
  if (stream == nullptr) {
    int err = errno;
    TRACE(TR_GENERAL, "psInitialize: /dev/tty cannot be opened, errno %d\n", err);
    if (psEditorMsgPrinter print = gMsgPrinter.load())
      print(MSG_TERMINAL_OPEN_FAILED, err, strerror(err));
    return RC_TTY_OPEN_FAILED;
  }
  // Unbuffered: the bytes waiting on the descriptor are all the bytes not yet read.
  setvbuf(stream, nullptr, _IONBF, 0);
  int fd = fileno(stream);

  // Without a settings block psCleanUp does nothing, so a failure from here
  // on closes the terminal itself rather than leave it open behind the handle.
  auto* st = static_cast<psEditorTTY_t*>(dsCalloc(1, sizeof(psEditorTTY_t)));
  int rc = RC_OK;
  if (st == nullptr)
    rc = RC_NO_MEMORY;
  else if (psTermGetModeOf(fd, &st->ttySaved) != 0 ||
           psTermGetModeOf(STDOUT_FILENO, &st->outSaved) != 0)
    rc = RC_NO_TERMINAL;
  if (rc != RC_OK) {
    if (st != nullptr) dsFree(st);
    fclose(stream);
    return rc;
  }
  h->ttyStream = stream;
  h->ttyFd = fd;
  h->openThread = psThreadSelf();
  st->outCopy = st->outSaved;
  st->editing = st->ttySaved;
  // Without ISIG, Ctrl-C and Ctrl-Z reach the editor as keys: it enters
  // QUIT for the one and stops the process itself for the other.
  st->editing.mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  st->editing.mode.c_cc[VMIN] = 1;
  st->editing.mode.c_cc[VTIME] = 0;
  h->ttyState = st;
  setupTerm();
  return RC_OK;
}

void psSetTTYState(void* handle) {
  EditorHandle_t* h = editor(handle);
  if (h->ttyState != nullptr) psTermSetModeOf(h->ttyFd, &h->ttyState->editing);
}

void psResetTTYState(void* handle) {
  EditorHandle_t* h = editor(handle);
  if (h->ttyState != nullptr) psTermSetModeOf(h->ttyFd, &h->ttyState->ttySaved);
}

void psCleanUp(void* handle) {
  EditorHandle_t* h = editor(handle);
  psEditorTTY_t* st = h->ttyState;
  if (st == nullptr) return;
  psTermSetModeOf(STDOUT_FILENO, &st->outSaved);
  psTermSetModeOf(h->ttyFd, &st->ttySaved);
  if (h->ttyStream != nullptr && h->ttyStream != stdin &&
      psThreadEqual(h->openThread, psThreadSelf())) {
    fclose(h->ttyStream);
    h->ttyStream = nullptr;
    h->ttyFd = -1;
  }
  h->ttyState = nullptr;
  dsFree(st);
}

int psGetch(void* handle) { return readByte(editor(handle)->ttyStream); }

int psRemainingBytes(FILE* stream) {
  if (stream == nullptr) return 0;
  int n = 0;
  if (ioctl(fileno(stream), FIONREAD, &n) != 0) return 0;
  return n;
}

void psScarf(FILE* stream) {
  for (int n = psRemainingBytes(stream); n > 0; n = psRemainingBytes(stream))
    while (n-- > 0)
      if (readByte(stream) == EOF) return;
}

void psRemapControlChar(int* key, int* flag2, int* controlFlag, FILE* input, int* mapped) {
  *mapped = 0;
  *flag2 = 0;
  const KeyTable& t = setupTerm();
  if (*key != ESC) {
    unsigned char byte = static_cast<unsigned char>(*key);
    // Only a byte can begin a sequence: EOF or a code above 255 stays as it is.
    int at = *key >= 0 && *key <= 0xFF ? findEntry(t, 0, &byte, 1) : -1;
    if (at < 0) return;
    *key = t.entries[at].code;
  } else {
    if (psRemainingBytes(input) == 0) {
      psThreadDelay(kEscWaitMs);
      if (psRemainingBytes(input) == 0) {
        *key = KEY_ESC;
        return;
      }
    }
    *key = decodeEscape(t, input);
  }
  *mapped = 1;
  if (*key == KEY_ENTER2) *key = KEY_ENTER;
  *controlFlag = 1;
}

void psPreDetermineControl(EditorHandle_t*, int code, int*, int* isControl, int, int) {
  *isControl = 0;
  switch (code) {
    case KEY_CTRL_Z: kill(getpid(), SIGTSTP); break;
    case KEY_CTRL_D:
    case KEY_CTRL_L:
    case KEY_CTRL_R:
    case KEY_CTRL_DELETE: *isControl = 1; break;
    default: break;
  }
}

void psPostDetermineControl(EditorHandle_t*, int, int* flag1, int* flag2, int* flag3, int) {
  *flag1 = 0;
  *flag2 = 0;
  *flag3 = 0;
}

void MoveFwd(int ch, int* column, int lastColumn, int firstColumn, int* row, int indent) {
  fputc(ch, stdout);
  if (*column >= lastColumn) {
    *column = firstColumn;
    ++*row;
    for (int i = 0; i < indent; ++i) fputc(' ', stdout);
  } else {
    ++*column;
  }
  fflush(stdout);
}

void psLineUp(int width, int indent, char* text, int length, int* column, int* row, int,
              int firstColumn) {
  const int perRow = width - firstColumn;
  if (*row <= 0 || perRow <= 0 || text == nullptr || length <= 0) return;
  const int target = *column;
  --*row;
  // Up one row, back to its first column (the prompt or the indent stays).
  char move[32];
  int n = firstColumn > 0 ? snprintf(move, sizeof move, "\x1b[A\r\x1b[%dC", firstColumn)
                          : snprintf(move, sizeof move, "\x1b[A\r");
  writeOut(move, static_cast<size_t>(n));
  *column = firstColumn;
  int at = *row * perRow;
  while (*column < target && at < length)
    MoveFwd(text[at++], column, width - 1, firstColumn, row, indent);
}

void psDisplayInputCursor() {}
void psHideInputCursor() {}
int psGetCursorSize() { return 0; }
int psGetCursorShape() { return 0; }
void psSetCursorShape(int) {}
