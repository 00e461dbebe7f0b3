// Conversions of message bodies: parsing one conversion, and the signature of
// a body, the kinds of the arguments its callers pass in argument order. The
// catalogue compiler records the signature of every message of our own source
// at build time; reading a catalogue entry compares against that record. No
// lock; nothing here depends on the rest of the library.
//
// Signature letters, one per argument (a "*" width or precision is an int):
//   i  int: %d %i %o %u %x %X %c (also with h or hh); ordered types 1 and 2
//   l  long (l)     q  long long (ll, q)   j  intmax_t   z  size_t   t  ptrdiff_t
//   f  double       F  long double (L)
//   s  narrow text  w  wide text (%ls; ordered %lc of text type)
//   W  wide character (%lc of the printf form)   p  pointer (%p)
#pragma once

#include <string>

// One conversion of a format: "%", flags, width, precision, length modifiers and
// the conversion letter. Width and precision are -1 when not given as digits.
struct nlsSpecInfo {
  unsigned len;    // characters from the "%" up to and including the letter
  char conv;       // the conversion letter
  int stars;       // "*" values the conversion takes (0 to 2)
  bool widthStar;  // the width is a "*"
  bool precStar;   // the precision is a "*"
  bool leftAlign;  // "-" among the flags
  bool longMod;    // an "l" modifier (with s and c: a wide text)
  int width;
  int precision;
};
// Parses the conversion at spec (which starts with "%"); false when it is not
// one that inserts take ("%n" never is).
bool nlsParseSpec(const char* spec, nlsSpecInfo* info);

// The signature letter of the value of one printf-form conversion (its "*"
// values aside); spec is the conversion that info describes.
char nlsPrintfArgKind(const char* spec, const nlsSpecInfo& info);

// The signature of a body of len bytes (after pseudo-null restoration): a
// printf-form body (first byte 1, or any byte but 0) or an ordered-form body
// (first byte 0). False when the body cannot be read as either.
bool nlsBodySignature(const char* body, unsigned len, std::string& out);

// The signature our catalogue source gives message msgNum, or null when the
// source has no such message. Generated from the source at build time.
const char* nlsBuiltSignature(unsigned msgNum);
