#include "common/string/match.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <memory>

#include "common/mem/rvqmem.h"
#include "common/string/cvtcharset.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/unx/clhooks.h"
#include "common/unx/rcodes.h"

namespace {

using WideBuf = std::unique_ptr<wchar_t, RvqFreeDeleter>;

// Characters of a text converted without allocating.
constexpr unsigned kLocalChars = 512;

// A byte that does not start a valid character becomes this value plus the
// byte: a lone surrogate, which no valid text converts to, so such a byte
// matches only the same byte.
constexpr unsigned kInvalidByteBase = 0xDC00;

// Converts len bytes of narrow text into out (room for len + 1); returns the
// character count.
unsigned toWide(const char* text, unsigned len, wchar_t* out) {
  mbstate_t st{};
  unsigned n = 0;
  unsigned i = 0;
  while (i < len) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // At a character boundary a byte below 0x80 is that character in every
    // encoding the C library offers as a locale (trail bytes of the double-byte
    // encodings are consumed with their lead byte below).
    if (b != 0 && b < 0x80) {
      out[n++] = b;
      ++i;
      continue;
    }
    wchar_t wc = 0;
    size_t r = mbrtowc(&wc, text + i, len - i, &st);
    if (r == 0) {  // embedded terminator ends the text
      break;
    } else if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) {
      wc = static_cast<wchar_t>(kInvalidByteBase | b);
      st = mbstate_t{};
      r = 1;
    }
    out[n++] = wc;
    i += static_cast<unsigned>(r);
  }
  out[n] = 0;
  return n;
}

inline bool sameChar(wchar_t a, wchar_t b, int ignoreCase) {
  if (a == b) return true;
  return ignoreCase && towupper(static_cast<wint_t>(a)) == towupper(static_cast<wint_t>(b));
}

// Iterative wildcard match. Only the last match-any code seen needs a
// backtrack point: whatever an earlier one absorbed, a later one can absorb
// too, so moving the latest one's mark forward explores every alternative
// that recursion would. Cost is at most s x p character compares.
int matchWide(const wchar_t* str, unsigned s, const wchar_t* pat, unsigned p, wchar_t any,
              wchar_t one, int ignoreCase) {
  unsigned si = 0;
  unsigned pi = 0;
  unsigned starPi = UINT_MAX;  // index behind the latest match-any code
  unsigned mark = 0;           // string index that code has absorbed up to
  while (si < s) {
    if (pi < p && pat[pi] == any) {
      starPi = ++pi;
      mark = si;
    } else if (pi < p && (pat[pi] == one || sameChar(pat[pi], str[si], ignoreCase))) {
      ++pi;
      ++si;
    } else if (starPi != UINT_MAX) {
      pi = starPi;
      si = ++mark;
    } else {
      return 0;
    }
  }
  while (pi < p && pat[pi] == any) ++pi;
  return pi == p ? 1 : 0;
}

// Characters from the cursor: the byte length of the character at p
// (1 for an invalid sequence, 0 at the terminator).
inline int charLen(const char* p) {
  if (!*p) return 0;
  // A byte below 0x80 at a character boundary is a character by itself (see
  // toWide); only the others need the code page.
  if (static_cast<unsigned char>(*p) < 0x80) return 1;
  int n = mblen(p, MB_CUR_MAX);
  return n < 1 ? 1 : n;
}
inline int charLen(const wchar_t* p) { return *p ? 1 : 0; }

inline bool isBlank(const char* p) { return charLen(p) == 1 && IsSpace(*p); }
inline bool isBlank(const wchar_t* p) { return *p && IsSpace(*p); }

// A quote character that is a whole character by itself.
template <class C>
inline bool isQuote(const C* p) {
  return (*p == C('"') || *p == C('\'')) && charLen(p) == 1;
}

template <class C>
int abbrevImpl(const C* word, const C* keyword, int minLen) {
  if (!word || !keyword) return 0;
  // The word must be a leading part of the keyword, at least minLen long
  // unless it is the whole keyword.
  size_t w = 0;
  while (word[w] && word[w] == keyword[w]) ++w;
  if (word[w] || w == 0) return 0;
  return !keyword[w] || static_cast<long>(w) >= static_cast<long>(minLen) ? 1 : 0;
}

template <class C>
void getTokenImpl(C** cursor, C* token, unsigned size) {
  if (!token || size == 0) return;
  token[0] = 0;
  if (!cursor || !*cursor) return;
  C* p = *cursor;
  while (isBlank(p)) p += charLen(p);
  SwitchProcess(0);
  unsigned n = 0;
  if (*p && size > 1) {
    while (*p && !isBlank(p)) {
      unsigned len = static_cast<unsigned>(charLen(p));
      if (n + len > size - 1) break;
      for (unsigned i = 0; i < len; ++i) token[n++] = *p++;
    }
  }
  SwitchProcess(0);
  token[n] = 0;
  *cursor = p;
}

template <class C>
int getQuotedTokenImpl(C** cursor, C* token) {
  if (!token) return RC_INVALID_PARM;
  token[0] = 0;
  if (!cursor || !*cursor) return RC_INVALID_PARM;
  C* p = *cursor;
  while (isBlank(p)) p += charLen(p);
  C* start = p;
  SwitchProcess(0);
  bool quoteError = false;

  if (isQuote(p)) {
    C quote = *p++;
    start = p;
    while (*p && *p != quote) p += charLen(p);
    if (!*p) {
      quoteError = true;  // no closing quote
    } else if (p[1] && !isBlank(p + 1)) {
      quoteError = true;  // closing quote inside a word
    }
  } else {
    const C* prev = nullptr;  // the character before p within the word
    while (*p && !isBlank(p)) {
      if (isQuote(p) && prev && *prev == C('=')) {
        C quote = *p;
        p += 1;
        while (*p && *p != quote) p += charLen(p);
        if (!*p) {
          quoteError = true;  // quoted value never closed
          break;
        }
        p += 1;  // behind the closing quote
        if (*p && *p != C(' ')) quoteError = true;
        break;
      }
      if (isQuote(p) && !p[1]) {
        quoteError = true;  // a lone quote ends the text
        p += 1;
        break;
      }
      prev = p;
      p += charLen(p);
    }
  }

  SwitchProcess(0);
  size_t len = static_cast<size_t>(p - start);
  if (len > MAX_QUOTED_TOKEN) {
    *cursor = p;
    return RC_TOKEN_TOO_LONG;
  }
  if (quoteError) {
    *cursor = p;
    return RC_QUOTE_ERROR;
  }
  memcpy(token, start, len * sizeof(C));
  token[len] = 0;
  *cursor = *p ? p + 1 : p;
  return 0;
}

// Every character of data[0, count) is one byte long.
bool isSingleByteData(const unsigned char* data, int count) {
  mbstate_t st{};
  for (int i = 0; i < count; ++i) {
    if (data[i] == 0) continue;
    wchar_t wc;
    size_t r =
        mbrtowc(&wc, reinterpret_cast<const char*>(data + i), static_cast<size_t>(count - i), &st);
    if (r != 1) return false;
  }
  return true;
}

// Renders each byte's piece through emit(text, length): one call per piece,
// then after(): the stream printer yields there.
template <class Emit, class After>
void renderBytes(const unsigned char* data, int count, CharForm form, Emit emit, After after) {
  static const char hex[] = "0123456789ABCDEF";
  if (!data || count <= 0) return;
  if (form == CF_AUTO && !isSingleByteData(data, count)) form = CF_HEX;
  unsigned blanks = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char b = data[i];
    if (form == CF_HEX || form == CF_HEXDUMP) {
      if (form == CF_HEXDUMP && i > 0 && i % 4 == 0) {
        emit(" ", 1);
        if (++blanks % 8 == 0) emit("\n", 1);
      }
      char two[2] = {hex[b >> 4], hex[b & 0x0F]};
      emit(two, 2);
    } else {
      if (form == CF_EBCDIC) b = ebcdictoascii[b];
      char c = IsPrint(static_cast<char>(b)) ? static_cast<char>(b) : '.';
      emit(&c, 1);
    }
    after();
  }
}

}  // namespace

int Match(const char* string, unsigned stringLen, const char* pattern, unsigned patternLen,
          char matchAny, char matchOne, int ignoreCase) {
  if (!string || !pattern) return 0;
  if (stringLen == patternLen && memcmp(string, pattern, stringLen) == 0) return 1;
  // Path names and patterns are mostly short: those are converted on the
  // stack, longer texts into tagged memory.
  wchar_t localS[kLocalChars];
  wchar_t localP[kLocalChars];
  WideBuf heapS, heapP;
  wchar_t* ws = localS;
  wchar_t* wp = localP;
  if (stringLen >= kLocalChars) {
    heapS.reset(static_cast<wchar_t*>(dsCalloc(stringLen + 1, sizeof(wchar_t))));
    ws = heapS.get();
  }
  if (patternLen >= kLocalChars) {
    heapP.reset(static_cast<wchar_t*>(dsCalloc(patternLen + 1, sizeof(wchar_t))));
    wp = heapP.get();
  }
  if (!ws || !wp) return 0;
  unsigned s = toWide(string, stringLen, ws);
  unsigned p = toWide(pattern, patternLen, wp);
  // The codes are converted as the texts are, so that each compares equal to
  // its own byte in them.
  wchar_t any[2];
  wchar_t one[2];
  if (toWide(&matchAny, 1, any) != 1) any[0] = static_cast<unsigned char>(matchAny);
  if (toWide(&matchOne, 1, one) != 1) one[0] = static_cast<unsigned char>(matchOne);
  return matchWide(ws, s, wp, p, any[0], one[0], ignoreCase);
}

int Match(const wchar_t* string, unsigned stringLen, const wchar_t* pattern, unsigned patternLen,
          wchar_t matchAny, wchar_t matchOne, int ignoreCase) {
  if (!string || !pattern) return 0;
  return matchWide(string, stringLen, pattern, patternLen, matchAny, matchOne, ignoreCase);
}

int Abbrev(const char* word, const char* keyword, int minLen) {
  return abbrevImpl(word, keyword, minLen);
}
int Abbrev(const wchar_t* word, const wchar_t* keyword, int minLen) {
  return abbrevImpl(word, keyword, minLen);
}

void GetToken(char** cursor, char* token, unsigned size) { getTokenImpl(cursor, token, size); }
void GetToken(wchar_t** cursor, wchar_t* token, unsigned size) {
  getTokenImpl(cursor, token, size);
}

int GetQuotedToken(char** cursor, char* token) { return getQuotedTokenImpl(cursor, token); }
int GetQuotedToken(wchar_t** cursor, wchar_t* token) { return getQuotedTokenImpl(cursor, token); }

void PrintStr(FILE* stream, const unsigned char* data, int count, CharForm form) {
  if (!stream) return;
  renderBytes(
      data, count, form,
      [stream](const char* piece, int len) { pkFprintf(0, stream, "%.*s", len, piece); },
      [] { SwitchProcess(0); });
}

void PrintStrToBuf(char* buf, const unsigned char* data, int count, CharForm form) {
  if (!buf) return;
  char* out = buf;
  renderBytes(
      data, count, form,
      [&out](const char* piece, int len) {
        memcpy(out, piece, static_cast<size_t>(len));
        out += len;
      },
      [] {});
  *out = 0;
}
