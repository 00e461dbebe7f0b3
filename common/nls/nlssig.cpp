// Conversions of message bodies and their signatures.
#include "common/nls/nlssig.h"

#include <cstring>

bool nlsParseSpec(const char* spec, nlsSpecInfo* info) {
  if (spec == nullptr || spec[0] != '%' || info == nullptr) return false;
  *info = nlsSpecInfo{};
  info->width = info->precision = -1;
  const char* p = spec + 1;
  while (*p && strchr("-+ #0'", *p)) {
    if (*p == '-') info->leftAlign = true;
    ++p;
  }
  if (*p == '*') {
    info->widthStar = true;
    ++info->stars;
    ++p;
  } else if (*p >= '0' && *p <= '9') {
    info->width = 0;
    while (*p >= '0' && *p <= '9' && info->width < 100000)
      info->width = info->width * 10 + (*p++ - '0');
  }
  if (*p == '.') {
    ++p;
    if (*p == '*') {
      info->precStar = true;
      ++info->stars;
      ++p;
    } else {
      info->precision = 0;
      while (*p >= '0' && *p <= '9' && info->precision < 100000)
        info->precision = info->precision * 10 + (*p++ - '0');
    }
  }
  if (*p >= '0' && *p <= '9') return false;  // a width or precision too large
  while (*p && strchr("hlLqjzt", *p)) {
    if (*p == 'l') info->longMod = true;
    ++p;
  }
  if (*p == '\0' || strchr("cdeEfgGiopsuxXaA", *p) == nullptr) return false;
  info->conv = *p;
  info->len = static_cast<unsigned>(p - spec) + 1;
  return true;
}

char nlsPrintfArgKind(const char* spec, const nlsSpecInfo& si) {
  const char* letter = spec + si.len - 1;
  const char* m = letter;
  while (m > spec + 1 && strchr("hlLqjzt", m[-1]) != nullptr) --m;
  const std::string mods(m, letter);
  switch (si.conv) {
    case 's': return si.longMod ? 'w' : 's';
    case 'c': return si.longMod ? 'W' : 'i';
    case 'p': return 'p';
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
    case 'a':
    case 'A': return mods == "L" ? 'F' : 'f';
    default:
      if (mods == "l") return 'l';
      if (mods == "ll" || mods == "q") return 'q';
      if (mods == "j" || mods == "z" || mods == "t") return mods[0];
      return 'i';
  }
}

namespace {

bool printfSignature(const char* fmt, const char* end, std::string& out) {
  for (const char* p = fmt; p < end && *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    nlsSpecInfo si;
    if (!nlsParseSpec(p, &si)) return false;
    out.append(static_cast<size_t>(si.stars), 'i');
    out.push_back(nlsPrintfArgKind(p, si));
    p += si.len - 1;
  }
  return true;
}

// The ordered form: byte 5 the count N, then N order bytes (argument i takes
// text position order[i]), then N descriptors in text order: "*" count, value
// type, zero-terminated specification.
bool orderedSignature(const unsigned char* b, unsigned len, std::string& out) {
  if (len < 6) return false;
  int n = (signed char)b[5];
  if (n < 0 || n > 10 || 6u + static_cast<unsigned>(n) > len) return false;
  std::string kinds[10];
  unsigned pos = 6 + static_cast<unsigned>(n);
  for (int k = 0; k < n; ++k) {
    if (pos + 2 >= len) return false;
    unsigned stars = b[pos], type = b[pos + 1];
    const char* spec = reinterpret_cast<const char*>(b) + pos + 2;
    const void* z = memchr(spec, 0, len - (pos + 2));
    nlsSpecInfo si;
    if (z == nullptr || stars > 2 || !nlsParseSpec(spec, &si)) return false;
    char kind = type == 3 ? 'f' : type != 0 ? 'i' : si.conv == 'p' ? 'p' : si.longMod ? 'w' : 's';
    kinds[k] = std::string(stars, 'i') + kind;
    pos = static_cast<unsigned>(reinterpret_cast<const unsigned char*>(z) - b) + 1;
  }
  for (int i = 0; i < n; ++i) {
    if (b[6 + i] >= static_cast<unsigned>(n)) return false;
    out += kinds[b[6 + i]];
  }
  return true;
}

}  // namespace

bool nlsBodySignature(const char* body, unsigned len, std::string& out) {
  out.clear();
  if (body == nullptr || len == 0) return true;
  if ((unsigned char)body[0] == 0) return orderedSignature((const unsigned char*)body, len, out);
  const char* fmt = body[0] == 1 ? body + 1 : body;
  return printfSignature(fmt, body + len, out);
}
