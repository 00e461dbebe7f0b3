/*
 * Cuts tokens by moving one pointer through the text a character at a time; dropped delimiters are
 * skipped ahead, at construction and after each token.
 */
#include "common/string/dstrtok.h"

#include <cstring>
#include <string>

#include "common/string/dstringutils.h"

namespace {

// The character after p, never past the terminator.
const char* step(const char* p) {
  const char* next = CharAdv(p);
  return next != nullptr ? next : p + strlen(p);
}

}  // namespace

DStringTokenizer::DStringTokenizer(const DString& t, const DString& d, int r)
    : text(t), delims(d), returnDelims(r), pos(text.getAsString()) {
  if (!returnDelims) skipDelims();
}

DStringTokenizer::~DStringTokenizer() = default;

void DStringTokenizer::skipDelims() {
  while (*pos != '\0' && isDelim(pos)) pos = step(pos);
}

int DStringTokenizer::isDelim(const char* p) const {
  // strchr also finds the set's own terminator, so without this test the end of the text would
  // count as a delimiter.
  if (p == nullptr || *p == '\0') return 0;
  return strchr(delims.getAsString(), *p) != nullptr ? 1 : 0;
}

DString DStringTokenizer::nextToken() {
  if (*pos == '\0') return DString();
  const char* start = pos;
  if (isDelim(pos)) {  // only with returnDelims: the delimiter itself
    pos = step(pos);
  } else {
    while (*pos != '\0' && !isDelim(pos)) pos = step(pos);
  }
  const std::string piece(start, static_cast<size_t>(pos - start));
  // Skipping now keeps hasMoreTokens right: "a," split at "," is at its end once "a" is taken.
  if (!returnDelims) skipDelims();
  return DString(piece.c_str());
}

int DStringTokenizer::countTokens() const {
  // A second scan with the current delimiter set leaves this one's position alone.
  DStringTokenizer again(text, delims, returnDelims);
  int n = 0;
  while (again.hasMoreTokens()) {
    again.nextToken();
    ++n;
  }
  return n;
}
