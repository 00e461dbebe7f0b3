// DStringTokenizer splits a DString at a set of delimiter characters, either
// dropping the delimiters (no empty token ever appears) or handing each one
// out as a token of its own. The delimiter set may be replaced between
// tokens; an empty set makes the next token the whole remaining text. A
// multibyte character is never split. One thread at a time.
#pragma once

#include "common/string/dstring.h"

class DStringTokenizer {
 public:
  DStringTokenizer(const DString& text, const DString& delims, int returnDelims);
  virtual ~DStringTokenizer();

  // The next token; empty at the end of the text.
  DString nextToken();
  // 1 when the character at p is one of the delimiters (never the terminator).
  int isDelim(const char* p) const;
  // The number of tokens of the whole text, however many were taken.
  int countTokens() const;
  // 1 while the position is not at the end of the text.
  int hasMoreTokens() const { return *pos != '\0'; }
  // The delimiter set for the tokens after this call.
  void setDelims(const DString& d) { delims = d; }

 private:
  void skipDelims();

  DString text;  // a copy sharing the caller's buffer: pos stays valid
  DString delims;
  int returnDelims;
  const char* pos;
};
