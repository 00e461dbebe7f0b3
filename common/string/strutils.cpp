// Name helpers: path compression, file-space comparison and display, two-byte
// code units, and the case bit map; see strutils.h.
#include "common/string/strutils.h"

#include <cstdio>
#include <cstring>

#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "strutils.cpp";

namespace {

char emptyText[] = "";

// Bytes of the character at p; an invalid sequence steps one byte.
int charBytes(const char* p) {
  int n = CharSize(p);
  return n < 1 ? 1 : n;
}

// The letter rule of the case bit map.
bool isCaseLetter(char c) { return IsAlpha(c) || ToLower(c) != c || ToUpper(c) != c; }

// Order of two names when at least one is null: true with *order set.
bool nullOrder(const void* a, const void* b, int* order) {
  if (a && b) return false;
  *order = a ? 1 : (b ? -1 : 0);
  return true;
}

const char* orNull(const char* s) { return s ? s : "(null)"; }
const wchar_t* orNull(const wchar_t* s) { return s ? s : L"(null)"; }

// Bit cursor over a case bit map: letter bits start at bit 2 of byte 0.
struct CaseBitCursor {
  unsigned byteIx = 0;
  unsigned bit = 2;
  // Moves to the next byte once bit 7 is used; true when it did.
  bool advance() {
    if (bit <= 7) return false;
    ++byteIx;
    bit = 0;
    return true;
  }
};

template <typename C>
void inQuotes(C* text) {
  if (!text) return;
  size_t len = StrLen(text);
  if (len == 0) return;
  if (text[0] == C('"') && text[len - 1] == C('"')) return;
  bool blank = false;
  for (size_t i = 0; i < len && !blank; ++i) blank = text[i] == C(' ') || text[i] == C('\t');
  if (!blank) return;
  memmove(text + 1, text, len * sizeof(C));
  text[0] = C('"');
  text[len + 1] = C('"');
  text[len + 2] = C('\0');
}

}  // namespace

void strCompressPathName(char* path, unsigned short maxLen) {
  if (!path) return;
  size_t len = strlen(path);
  if (len <= maxLen) return;
  const char* first = strchr(path + 1, '/');
  const char* last = strrchr(path, '/');
  if (!first || last <= first) return;

  size_t head = static_cast<size_t>(first - path) + 1;  // path[0, head) is kept
  auto resultLen = [&](size_t cut) { return head + 3 + (len - cut); };
  size_t cut = static_cast<size_t>(last - path);
  for (size_t k = cut; k-- > head;) {
    if (path[k] != '/') continue;
    if (resultLen(k) >= maxLen) break;
    cut = k;
  }
  // "..." stands for at least four bytes, or the path would grow and overrun
  // the caller's buffer.
  if (resultLen(cut) >= len) return;
  memmove(path + head + 3, path + cut, len - cut + 1);
  memcpy(path + head, "...", 3);
}

void strStripTrailingSpaces(char* text) {
  if (!text) return;
  char* end = text;  // just behind the last character that is not white space
  for (char* p = text; *p;) {
    int n = charBytes(p);
    if (!IsSpace(*p)) end = p + n;
    p += n;
  }
  *end = '\0';
}

int strStrCmpFS(char* a, char* b) {
  TRACE(TR_MAC_DETAIL, "strStrCmpFS called with %s and %s. Make sure these are not hl or ll\n",
        orNull(a), orNull(b));
  int order;
  if (nullOrder(a, b, &order)) return order;
  return StrCmp(a, b);
}

int strStrCmpFS(char* a, wchar_t* b) {
  TRACE(TR_MAC_DETAIL, "strStrCmpFS called with %s and %ls. Make sure these are not hl or ll\n",
        orNull(a), orNull(b));
  int order;
  if (nullOrder(a, b, &order)) return order;
  return StrCmp(a, b);
}

int strStrCmpFS(char* a, char* b, int caseSensitive) {
  int order;
  if (nullOrder(a, b, &order)) return order;
  return caseSensitive == 1 ? StrCmp(a, b) : StriCmp(a, b);
}

int strStrnCmpFS(char* a, char* b, unsigned n) {
  TRACE(TR_FS, "strStrnCmpFS called with %s and %s. Make sure these are not hl or ll\n", orNull(a),
        orNull(b));
  int order;
  if (nullOrder(a, b, &order)) return order;
  // Compared in place rather than through a copy, so no length is too long.
  size_t m = strnlen(a, n);
  int r = strncmp(a, b, m);
  if (r != 0) return r;
  return b[m] ? -1 : 0;
}

char* strCheckRoot(char* fs, char* path) {
  if (!fs) return emptyText;
  if (path && path[0] != '\0' && path[0] != '/') return fs;
  return strcmp(fs, "/") == 0 ? emptyText : fs;
}

int strLocalToUcs(char* text, unsigned, char* out, unsigned outSize, unsigned* outLen) {
  if (!text || !out || !outLen) return RC_INVALID_PARM;
  unsigned n = 0;  // n <= outSize throughout
  for (const char* p = text; *p; ++p) {
    if (outSize - n < 2) {
      *outLen = n;
      return RC_FILE_NAME_TOO_LONG;
    }
    out[n] = '\0';
    out[n + 1] = *p;
    n += 2;
  }
  *outLen = n;
  return RC_OK;
}

int strUcsToLocal(char* ucs, unsigned ucsLen, char* out, unsigned outSize, unsigned* outLen) {
  if (!ucs || !out || !outLen || outSize == 0) return RC_INVALID_PARM;
  unsigned n = 0;
  int rc = RC_OK;
  for (unsigned i = 0; i + 1 < ucsLen; i += 2) {
    if (n + 1 >= outSize) {
      rc = RC_FILE_NAME_TOO_LONG;
      break;
    }
    out[n++] = ucs[i + 1];
  }
  out[n] = '\0';
  *outLen = n;
  return rc;
}

void strConvertChar(char* text, char from, char to, unsigned n) {
  if (!text || from == to) return;
  char* p = text;
  for (unsigned i = 0; i < n && *p; ++i) {
    int size = charBytes(p);
    if (size == 1 && *p == from) *p = to;
    p += size;
  }
}

void UpperCase(char* name, unsigned char* map, int* mapLen, int) {
  if (!name || !map || !mapLen) {
    if (mapLen) *mapLen = 0;
    return;
  }
  map[0] = 0;
  CaseBitCursor cur;
  bool sawLower = false, sawUpper = false, sawMultibyte = false;
  for (char* p = name; *p;) {
    int n = charBytes(p);
    if (n > 1) {
      sawMultibyte = true;
      p += n;
      continue;
    }
    char c = *p;
    if (isCaseLetter(c)) {
      if (cur.advance()) map[cur.byteIx] = 0;  // cleared only once a bit goes there
      if (IsLower(c)) {
        *p = ToUpper(c);
        map[cur.byteIx] |= static_cast<unsigned char>(1u << cur.bit);
        sawLower = true;
      } else {
        sawUpper = true;
      }
      ++cur.bit;
    }
    ++p;
  }
  if (sawLower && !sawUpper && !sawMultibyte) {
    map[0] |= CASE_ALL_LOWER;
    *mapLen = 1;
  } else if (!sawLower && !sawMultibyte && sawUpper) {
    map[0] |= CASE_ALL_UPPER;
    *mapLen = 1;
  } else {
    map[0] |= CASE_MIXED;
    *mapLen = static_cast<int>(cur.byteIx) + 1;
  }
}

void MixCase(char* name, unsigned char* map, unsigned char, int byteWise) {
  if (!name || !map) return;
  switch (map[0] & CASE_MODE_MASK) {
    case CASE_ALL_LOWER:
      if (byteWise == 0) {
        StrLower(name);
      } else {
        for (char* p = name; *p; ++p) *p = ToLower(*p);
      }
      return;
    case CASE_MIXED: {
      CaseBitCursor cur;
      for (char* p = name; *p;) {
        int n = charBytes(p);
        if (n > 1) {
          p += n;
          continue;
        }
        if (isCaseLetter(*p)) {
          cur.advance();
          if (map[cur.byteIx] & (1u << cur.bit)) *p = ToLower(*p);
          ++cur.bit;
        }
        ++p;
      }
      return;
    }
    default:  // all upper: nothing to restore
      return;
  }
}

void InQuotes(char* text) { inQuotes(text); }
void InQuotes(wchar_t* text) { inQuotes(text); }

std::string strEscapeControls(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
       *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7F) {
      char octal[5];
      snprintf(octal, sizeof octal, "\\%03o", *p);
      out += octal;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}
