#include "common/ut/psstanza.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/unx/psfile.h"
#include "common/unx/psrewrite.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "psstanza.cpp";

namespace {

// One line and its newline and terminator: a line that does not fit is too
// long.
constexpr int kLineBuf = STANZA_LINE_MAX + 2;

enum class LineRead { Line, End, TooLong };

// Reads one line into buf (newline kept). A last line without a newline is
// a line; any other line without one did not fit.
LineRead readLine(FILE* f, char* buf) {
  if (fgets(buf, kLineBuf, f) == nullptr) return LineRead::End;
  size_t n = strlen(buf);
  if ((n == 0 || buf[n - 1] != '\n') && !feof(f)) return LineRead::TooLong;
  return LineRead::Line;
}

const char* skipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void trimTrailing(char* s) {
  size_t n = strlen(s);
  while (n > 0 && isSpace(s[n - 1])) s[--n] = '\0';
}

// Blank lines and comments are skipped by every reader.
bool isSkipped(const char* line) {
  const char* p = line;
  while (isSpace(*p)) ++p;
  return *p == '\0' || *p == ';';
}

bool startsStanza(const char* line) { return *skipBlanks(line) == '['; }

bool sameNoCase(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The value of an entry line whose key is key, or null: the key runs from
// the first non-blank character to the first '='.
const char* valueOf(const char* line, const char* key) {
  const char* k = skipBlanks(line);
  const char* eq = strchr(k, '=');
  if (eq == nullptr) return nullptr;
  size_t len = strlen(key);
  if (static_cast<size_t>(eq - k) != len || !sameNoCase(k, key, len)) return nullptr;
  return eq + 1;
}

std::string headerPattern(const char* stanza) {
  std::string p = std::string("[") + stanza + "]";
  StrUpper7Bit(p.data());
  return p;
}

// A line is the stanza's header when, folded, it holds the pattern.
bool isHeader(const char* line, const std::string& pattern) {
  if (isSkipped(line)) return false;
  std::string folded(line);
  StrUpper7Bit(folded.data());
  return folded.find(pattern) != std::string::npos;
}

enum class Find { Found, Missing, TooLong };

Find findStanza(const char* stanza, FILE* f) {
  std::string pattern = headerPattern(stanza);
  char line[kLineBuf];
  for (;;) {
    switch (readLine(f, line)) {
      case LineRead::End: return Find::Missing;
      case LineRead::TooLong:
        pkPrintf(0,
                 "A line longer than %d was found while searching for stanza %s. Processing for "
                 "that stanza terminated.\n",
                 STANZA_LINE_MAX, stanza);
        TRLOG(TR_ERROR, "FindStanza(): input line too long in stanza %s\n", stanza);
        return Find::TooLong;
      case LineRead::Line:
        if (isHeader(line, pattern)) return Find::Found;
    }
  }
}

// The one expansion of ${NAME} references.
std::string expand(const char* in) {
  std::string out;
  const char* p = in;
  while (const char* ref = strstr(p, "${")) {
    out.append(p, ref);
    const char* name = ref + 2;
    const char* close = strchr(name, '}');
    std::string var = close ? std::string(name, close) : std::string(name);
    if (const char* v = getenv(var.c_str())) out += v;
    if (close == nullptr) return out;
    p = close + 1;
  }
  out += p;
  return out;
}

void copyBounded(char* out, const char* text, size_t room) {
  size_t n = strnlen(text, room - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

void freeLines(char** lines, unsigned n) {
  for (unsigned i = 0; i < n; ++i) {
    dsFree(lines[i]);
    lines[i] = nullptr;
  }
}

// The file's lines, each with its newline (a last line may lack one).
bool readAllLines(FILE* f, std::vector<std::string>* lines) {
  try {
    std::string cur;
    int c;
    while ((c = getc(f)) != EOF) {
      cur += static_cast<char>(c);
      if (c == '\n') {
        lines->push_back(std::move(cur));
        cur.clear();
      }
    }
    if (!cur.empty()) lines->push_back(std::move(cur));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ferror(f) == 0;
}

// Writes the file's lines with the new stanza behind them, through a
// rewrite: a failed write leaves the file as it was.
int appendStanza(char* fileName, char* stanza, const std::vector<std::string>& lines, void* key,
                 void* data, stanzaWriter_t writer) {
  const char* slash = strrchr(fileName, '/');
  FILE* out = psRewriteOpen(fileName, slash ? slash + 1 : fileName);
  if (out == nullptr) return 0;
  for (const std::string& l : lines) fputs(l.c_str(), out);
  // A last line without its newline would swallow the new header.
  if (!lines.empty() && lines.back().back() != '\n') fputc('\n', out);
  fprintf(out, "[%s]\n", stanza);
  int rc = writer(out, key, data);
  return psRewriteClose(out, true) == 0 ? rc : 0;
}

// The put operations: create the file, add the stanza, or rewrite it.
int putStanza(char* fileName, char* stanza, void* key, void* data, stanzaWriter_t writer) {
  FILE* in = psOpenStream(fileName, O_RDONLY, "r");
  if (in == nullptr) {
    FILE* out = psOpenStream(fileName, O_WRONLY | O_CREAT | O_EXCL, "w");
    if (out == nullptr) return 0;
    fprintf(out, "[%s]\n", stanza);
    int rc = writer(out, key, data);
    bool ok = ferror(out) == 0;
    if (fclose(out) != 0 || !ok) {
      psUnlink(fileName);  // no half-written file is left behind
      return 0;
    }
    return rc;
  }
  if (findStanza(stanza, in) == Find::Found)
    return InsertStanzaStuff(fileName, stanza, in, key, data, writer);
  rewind(in);
  std::vector<std::string> lines;
  bool read = readAllLines(in, &lines);
  fclose(in);
  return read ? appendStanza(fileName, stanza, lines, key, data, writer) : 0;
}

}  // namespace

int FindStanza(char* stanza, FILE* file) {
  return file != nullptr && stanza != nullptr && findStanza(stanza, file) == Find::Found ? 1 : 0;
}

void ExpandEnvironmentStrings(char* in, char* out) {
  copyBounded(out, expand(in).c_str(), STANZA_VALUE_BUF);
}

int GetPrivateProfileString(char* stanza, char* key, char* defaultValue, char* out,
                            char* fileName) {
  FILE* f = psOpenStream(fileName, O_RDONLY, "r");
  if (f == nullptr) return 0;
  const char* dflt = defaultValue ? defaultValue : "";
  Find found = findStanza(stanza, f);
  if (found == Find::TooLong) {
    fclose(f);
    return 0;
  }
  char line[kLineBuf];
  const char* result = dflt;
  for (bool more = found == Find::Found; more;) {
    switch (readLine(f, line)) {
      case LineRead::End: more = false; break;
      case LineRead::TooLong:
        pkPrintf(0,
                 "A line longer than %d was found in stanza %s. Processing of the stanza "
                 "terminated.\n",
                 STANZA_LINE_MAX, stanza);
        TRLOG(TR_ERROR, "GetPrivateProfileString(): input line too long in stanza %s\n", stanza);
        fclose(f);
        return 0;
      case LineRead::Line:
        if (isSkipped(line)) break;
        if (startsStanza(line)) {
          more = false;
        } else if (const char* v = valueOf(line, key)) {
          trimTrailing(line);
          result = v;
          more = false;
        }
        break;
    }
  }
  copyBounded(out, result, STANZA_VALUE_BUF);
  fclose(f);
  return static_cast<int>(strlen(out));
}

unsigned short GetPrivateProfileSection(char* stanza, char** lines, char* fileName,
                                        unsigned short maximum) {
  FILE* f = psOpenStream(fileName, O_RDONLY, "r");
  if (f == nullptr) return 0;
  unsigned n = 0;
  bool ok = findStanza(stanza, f) == Find::Found;
  char line[kLineBuf];
  while (ok) {
    LineRead r = readLine(f, line);
    if (r == LineRead::End) break;
    if (r == LineRead::TooLong) {
      pkPrintf(0, "A line longer than %d was found in stanza %s. Processing terminated.\n",
               STANZA_LINE_MAX, stanza);
      TRLOG(TR_ERROR, "GetPrivateProfileSection(): input line too long in stanza %s\n", stanza);
      ok = false;
      break;
    }
    if (isSkipped(line)) continue;
    if (startsStanza(line)) break;
    if (n == maximum) {
      freeLines(lines, n);
      fclose(f);
      return static_cast<unsigned short>(maximum + 1);
    }
    trimTrailing(line);
    lines[n] = StrDup(line);
    if (lines[n] == nullptr) {
      ok = false;
      break;
    }
    ++n;
  }
  fclose(f);
  if (!ok) {
    freeLines(lines, n);
    n = 0;
  }
  lines[n] = nullptr;
  return static_cast<unsigned short>(n);
}

char* psGetStanzaStringValue(char* stanza, char* key, char* defaultValue, char* fileName) {
  TRACE(TR_ENTER, "psGetStanzaStringValue(): Entry, file: %s, stanza: %s, value name: %s\n",
        fileName, stanza, key);
  char raw[STANZA_VALUE_BUF] = "";
  GetPrivateProfileString(stanza, key, defaultValue, raw, fileName);
  try {
    // The expansion is not cut: a value may grow beyond one line.
    std::string value = expand(raw);
    return value.empty() ? nullptr : StrDup(value.c_str());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int psGetStanzaStrings(char* fileName, char* stanza, char** lines, unsigned short* count,
                       unsigned short maximum) {
  *count = 0;
  unsigned short n = GetPrivateProfileSection(stanza, lines, fileName, maximum);
  if (n == 0) return RC_NOT_FOUND;
  if (n > maximum) return RC_PATTERN_TOO_LONG;
  for (unsigned short i = 0; i < n; ++i) {
    char* expanded = nullptr;
    try {
      expanded = StrDup(expand(lines[i]).c_str());
    } catch (const std::bad_alloc&) {
    }
    if (expanded == nullptr) {
      freeLines(lines, n);
      return RC_NO_MEMORY;
    }
    dsFree(lines[i]);
    lines[i] = expanded;
  }
  *count = n;
  return RC_OK;
}

int psPutStanzaStringValue(char* stanza, char* key, char* value, char* fileName) {
  if (key == nullptr || key[0] == '\0' || value == nullptr || value[0] == '\0') return 0;
  return putStanza(fileName, stanza, key, value, ValueInsert);
}

int psPutStanzaStrings(char* fileName, char* stanza, char** lines) {
  return putStanza(fileName, stanza, nullptr, lines, ArrayInsert);
}

int ArrayInsert(FILE* file, void*, void* lines) {
  for (char** l = static_cast<char**>(lines); l != nullptr && *l != nullptr; ++l)
    fprintf(file, "%s\n", *l);
  return 1;
}

int ValueInsert(FILE* file, void* key, void* value) {
  fprintf(file, "%s=%s\n", static_cast<char*>(key), static_cast<char*>(value));
  return 1;
}

int InsertStanzaStuff(char* fileName, char* stanza, FILE* file, void* key, void* data,
                      stanzaWriter_t writer) {
  // Start over: the caller's stream stands just after the header.
  rewind(file);
  std::vector<std::string> lines;
  bool read = readAllLines(file, &lines);
  fclose(file);
  if (!read) return 0;

  // The new content goes to a file beside the old one and replaces it only
  // once complete: a failed write leaves the file as it was.
  const char* slash = strrchr(fileName, '/');
  FILE* out = psRewriteOpen(fileName, slash ? slash + 1 : fileName);
  if (out == nullptr) return 0;

  std::string pattern = headerPattern(stanza);
  size_t i = 0;
  while (i < lines.size()) {
    fputs(lines[i].c_str(), out);
    if (isHeader(lines[i++].c_str(), pattern)) break;
  }
  int rc = writer(out, key, data);

  const char* valueKey = static_cast<const char*>(key);
  bool keyDropped = valueKey == nullptr;  // a stanza write drops every entry line
  for (; i < lines.size(); ++i) {
    const char* l = lines[i].c_str();
    if (strchr(l, '[') != nullptr) break;  // the rest of the file
    if (l[0] == ';') {
      fputs(l, out);
    } else if (valueKey == nullptr) {
      continue;
    } else if (!keyDropped && valueOf(l, valueKey) != nullptr) {
      keyDropped = true;
    } else {
      fputs(l, out);
    }
  }
  for (; i < lines.size(); ++i) fputs(lines[i].c_str(), out);
  return psRewriteClose(out, true) == 0 ? rc : 0;
}
