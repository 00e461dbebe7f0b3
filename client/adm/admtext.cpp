#include "client/adm/admtext.h"

#include <cstring>

#include "client/adm/admglobals.h"

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }
bool isWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

void UpperCase(char* text) {
  char quote = 0;
  for (char* p = text; *p != '\0'; ++p) {
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (isQuote(*p)) {
      quote = *p;
    } else if (*p >= 'a' && *p <= 'z') {
      *p = static_cast<char>(*p - 'a' + 'A');
    }
  }
}

int ParseString(char* dst, const char* src) {
  // dst never runs ahead of src, so the two may be one buffer.
  char quote = 0;
  bool inComment = false;
  int kept = 0;
  for (const char* p = src; *p != '\0'; ++p) {
    if (inComment) {
      if (p[0] == '*' && p[1] == '/') {
        inComment = false;
        ++p;
      }
      continue;
    }
    if (quote != 0) {
      if (*p == quote) quote = 0;
    } else if (isQuote(*p)) {
      quote = *p;
    } else if (macrolevel >= 1 && p[0] == '/' && p[1] == '*') {
      inComment = true;
      ++p;
      continue;
    }
    dst[kept++] = *p;
  }
  dst[kept] = '\0';
  if (inComment) return -2;
  if (quote != 0) return -1;
  return kept;
}

void GetAToken(char* dst, const char* src, int n, size_t max) {
  if (max == 0) return;
  dst[0] = '\0';
  const char* p = src;
  for (int i = 1;; ++i) {
    while (*p != '\0' && isWhite(*p)) ++p;
    if (*p == '\0') return;
    const char* start = p;
    bool closed = true;
    if (isQuote(*p)) {
      const char q = *p++;
      while (*p != '\0' && *p != q) ++p;
      if (*p == q)
        ++p;
      else
        closed = false;
    } else {
      while (*p != '\0' && !isWhite(*p) && !isQuote(*p) &&
             static_cast<unsigned char>(*p) >= 0x20)
        ++p;
      // A control character ends the token and is passed over.
      if (p == start) ++p;
    }
    if (i == n) {
      if (!closed) return;
      size_t len = static_cast<size_t>(p - start);
      if (len > max - 1) len = max - 1;
      memcpy(dst, start, len);
      dst[len] = '\0';
      return;
    }
  }
}

void stripChar(char* dst, const char* src, char ch) {
  const size_t n = strlen(src);
  if (n >= 3 && src[0] == ch && src[n - 1] == ch) {
    memmove(dst, src + 1, n - 2);
    dst[n - 2] = '\0';
  } else if (dst != src) {
    memmove(dst, src, n + 1);
  }
}
