// Build-time compiler of the message catalogue source into the input of the
// platform catalogue compiler (gencat). It checks every entry and encodes the
// body: printf form gets its leading byte 1; an ordered-form body ("@" first,
// inserts written {argument:specification} in text order) is laid out with
// its order bytes, descriptors and segments, zero bytes written as 0x10.
//
// Source lines:  NUMBER IDENTIFIER BODY     ("#" starts a comment line)
//   IDENTIFIER   "QBS", the number's digits (at least four), a severity letter
//   BODY         text with the escapes \n \t \\ and \ooo; in ordered form "{{"
//                stands for "{".
// With SIGNATURES it also writes a C++ source that records each message's
// signature (common/nls/nlssig.h), against which the programs check the
// entries they read, a translated catalogue's included.
// Usage: nlsmsgc SOURCE OUTPUT [SIGNATURES]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/nls/nlssig.h"

namespace {

const char kSevLetters[] = "ZTRKIWESL";
const unsigned char kPseudoNull = 0x10;

struct Failure {
  std::string what;
};

[[noreturn]] void fail(const std::string& what) { throw Failure{what}; }

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i >= s.size()) fail("backslash at the end of the line");
    char c = s[i];
    if (c == 'n')
      out.push_back('\n');
    else if (c == 't')
      out.push_back('\t');
    else if (c == '\\')
      out.push_back('\\');
    else if (c >= '0' && c <= '7') {
      int v = 0, k = 0;
      while (k < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7') v = v * 8 + (s[i++] - '0'), ++k;
      --i;
      if (v == 0) fail("a zero byte cannot stand in an entry");
      out.push_back(static_cast<char>(v));
    } else
      fail(std::string("unknown escape \\") + c);
  }
  return out;
}

// The conversion at s[0] == '%': its length, letter and "*" count; fails on
// anything an insert cannot be.
size_t parseSpec(const std::string& s, size_t at, char* conv, int* stars, bool* longMod) {
  size_t p = at + 1;
  *stars = 0;
  *longMod = false;
  while (p < s.size() && strchr("-+ #0'", s[p])) ++p;
  if (p < s.size() && s[p] == '*') ++*stars, ++p;
  while (p < s.size() && isdigit(static_cast<unsigned char>(s[p]))) ++p;
  if (p < s.size() && s[p] == '.') {
    ++p;
    if (p < s.size() && s[p] == '*') ++*stars, ++p;
    while (p < s.size() && isdigit(static_cast<unsigned char>(s[p]))) ++p;
  }
  while (p < s.size() && strchr("hlLqjzt", s[p])) {
    if (s[p] == 'l') *longMod = true;
    ++p;
  }
  if (p >= s.size() || !strchr("cdeEfgGiopsuxXaA", s[p])) fail("bad conversion in '" + s + "'");
  *conv = s[p];
  return p - at + 1;
}

void checkPrintf(const std::string& body) {
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '%') continue;
    if (i + 1 < body.size() && body[i + 1] == '%') {
      ++i;
      continue;
    }
    char conv;
    int stars;
    bool l;
    i += parseSpec(body, i, &conv, &stars, &l) - 1;
  }
}

int valueType(char conv, bool longMod) {
  switch (conv) {
    case 's':
    case 'p': return 0;
    case 'c': return longMod ? 0 : 1;
    case 'd':
    case 'i': return 1;
    case 'u':
    case 'o':
    case 'x':
    case 'X': return 2;
    default: return 3;
  }
}

std::string encodeOrdered(const std::string& text) {
  struct Insert {
    int arg;
    std::string spec;
  };
  std::vector<std::string> segs(1);
  std::vector<Insert> ins;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{' && i + 1 < text.size() && text[i + 1] == '{') {
      segs.back().push_back('{');
      ++i;
    } else if (text[i] == '{') {
      size_t close = text.find('}', i);
      size_t colon = text.find(':', i);
      if (close == std::string::npos || colon == std::string::npos || colon > close)
        fail("an insert is written {argument:specification}");
      Insert in{atoi(text.substr(i + 1, colon - i - 1).c_str()),
                text.substr(colon + 1, close - colon - 1)};
      ins.push_back(in);
      segs.emplace_back();
      i = close;
    } else {
      segs.back().push_back(text[i]);
    }
  }
  int n = static_cast<int>(ins.size());
  if (n > 10) fail("more than 10 inserts");
  std::vector<int> order(n, -1);
  for (int k = 0; k < n; ++k) {
    int a = ins[k].arg;
    if (a < 0 || a >= n || order[a] != -1) fail("the insert arguments must be 0..N-1, each once");
    order[a] = k;
  }
  auto byte = [](int v) { return static_cast<char>(v == 0 ? kPseudoNull : v); };
  std::string b;
  b.push_back(static_cast<char>(kPseudoNull));  // ordered form
  b.push_back(static_cast<char>(0x0E));         // flag: header bytes 2 and 3 are pseudo-nulls
  b.append(3, static_cast<char>(kPseudoNull));  // header
  b.push_back(byte(n));
  for (int a = 0; a < n; ++a) b.push_back(byte(order[a]));
  for (const Insert& in : ins) {
    char conv;
    int stars;
    bool l;
    if (in.spec.empty() || in.spec[0] != '%' ||
        parseSpec(in.spec, 0, &conv, &stars, &l) != in.spec.size())
      fail("bad specification '" + in.spec + "'");
    b.push_back(byte(stars));
    b.push_back(byte(valueType(conv, l)));
    b.append(in.spec);
    b.push_back(static_cast<char>(kPseudoNull));
  }
  for (size_t s = 0; s < segs.size(); ++s) {
    if (segs[s].find(static_cast<char>(kPseudoNull)) != std::string::npos)
      fail("byte 0x10 in a text");
    b.append(segs[s]);
    if (s + 1 < segs.size()) b.push_back(static_cast<char>(kPseudoNull));
  }
  return b;
}

// Bytes as gencat reads them: printable characters as they are, the rest octal.
// gencat takes every octal digit after a backslash into the escape, so an
// octal digit right after an escape (a response list "\02212") is escaped too.
std::string gencatText(const std::string& s) {
  std::string out;
  char oct[8];
  bool afterEscape = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool octalDigit = c >= '0' && c <= '7';
    if (c == '\\') {
      out += "\\\\";
      afterEscape = false;
    } else if (c < 0x20 || c >= 0x7F || (c == ' ' && i + 1 == s.size()) ||
               (afterEscape && octalDigit)) {
      snprintf(oct, sizeof oct, "\\%03o", c);
      out += oct;
      afterEscape = true;
    } else {
      out.push_back(static_cast<char>(c));
      afterEscape = false;
    }
  }
  return out;
}

// The signature of an encoded body as the programs see it once the
// pseudo-nulls are restored.
std::string signatureOf(const std::string& encoded) {
  std::string body = encoded;
  for (char& c : body)
    if ((unsigned char)c == kPseudoNull) c = '\0';
  std::string sig;
  if (!nlsBodySignature(body.data(), (unsigned)body.size(), sig))
    fail("a body without a signature");
  return sig;
}

// The signature table: one row per message, by number.
std::string signatureSource(const char* source, const std::map<long, std::string>& sigs) {
  std::ostringstream o;
  o << "// Generated by nlsmsgc from " << source << "; edit that file.\n"
    << "#include \"common/nls/nlssig.h\"\n\n#include <cstddef>\n\nnamespace {\n\n"
    << "struct Row {\n  unsigned num;\n  const char* sig;\n};\nconst Row kRows[] = {\n";
  for (const auto& r : sigs) o << "    {" << r.first << ", \"" << r.second << "\"},\n";
  o << "};\n\n}  // namespace\n\n"
    << "const char* nlsBuiltSignature(unsigned msgNum) {\n"
    << "  size_t lo = 0, hi = sizeof kRows / sizeof kRows[0];\n"
    << "  while (lo < hi) {\n    size_t mid = (lo + hi) / 2;\n"
    << "    if (kRows[mid].num < msgNum)\n      lo = mid + 1;\n    else\n      hi = mid;\n  }\n"
    << "  return lo < sizeof kRows / sizeof kRows[0] && kRows[lo].num == msgNum ? kRows[lo].sig "
       ": nullptr;\n}\n";
  return o.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: nlsmsgc SOURCE OUTPUT [SIGNATURES]\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << argv[1] << ": cannot be read\n";
    return 1;
  }
  std::ostringstream out;
  out << "$ Generated from " << argv[1] << "; edit that file.\n$set 1\n";
  std::set<long> seen;
  std::map<long, std::string> sigs;
  std::string line;
  int lineNo = 0;
  try {
    while (std::getline(in, line)) {
      ++lineNo;
      if (line.empty() || line[0] == '#') continue;
      size_t sp1 = line.find(' ');
      size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string::npos) fail("an entry is NUMBER IDENTIFIER BODY");
      std::string num = line.substr(0, sp1), id = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::string body = line.substr(sp2 + 1);
      if (num.empty() || num.find_first_not_of("0123456789") != std::string::npos)
        fail("bad number");
      long n = atol(num.c_str());
      if (n < 1 || n > 65535) fail("number out of range");
      if (!seen.insert(n).second) fail("number " + num + " given twice");
      if (id.size() < 8 || id.compare(0, 3, "QBS") != 0) fail("identifier must start QBS");
      std::string digits = id.substr(3, id.size() - 4);
      char letter = id.back();
      if (digits.size() < 4 || digits.find_first_not_of("0123456789") != std::string::npos ||
          atol(digits.c_str()) != n)
        fail("identifier " + id + " does not carry the number " + num);
      if (!strchr(kSevLetters, letter) || letter == '\0') fail("unknown severity letter in " + id);
      std::string encoded;
      if (!body.empty() && body[0] == '@') {
        encoded = encodeOrdered(unescape(body.substr(1)));
      } else {
        std::string text = unescape(body);
        checkPrintf(text);
        encoded = "\x01" + text;
      }
      sigs[n] = signatureOf(encoded);
      out << n << ' ' << id << ' ' << gencatText(encoded) << '\n';
    }
  } catch (const Failure& f) {
    std::cerr << argv[1] << ":" << lineNo << ": " << f.what << "\n";
    return 1;
  }
  std::ofstream o(argv[2], std::ios::trunc);
  o << out.str();
  if (!o) return 1;
  if (argc == 4) {
    std::ofstream so(argv[3], std::ios::trunc);
    so << signatureSource(argv[1], sigs);
    if (!so) return 1;
  }
  return 0;
}
