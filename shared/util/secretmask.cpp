#include "shared/util/secretmask.h"

#include <cctype>
#include <cstring>

namespace {

constexpr size_t kMinSecretName = 3;  // the shortest abbreviation taken as a secret option

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isQuote(char c) { return c == '"' || c == '\''; }

// The end of the word at p: the next blank, past any quoted stretch that
// opens the word or follows its "=".
const char* wordEnd(const char* word) {
  const char* p = word;
  while (*p != '\0' && !isBlank(*p)) {
    if (isQuote(*p) && (p == word || p[-1] == '=')) {
      const char* close = strchr(p + 1, *p);
      if (close == nullptr) return p + strlen(p);
      p = close + 1;
      continue;
    }
    ++p;
  }
  return p;
}

}  // namespace

bool secretOptionName(const char* name, size_t n) {
  static const char* const kSecrets[] = {"PASSWORD", "VMCPW", "ICATPASSWORD"};
  if (name == nullptr || n < kMinSecretName) return false;
  for (const char* kw : kSecrets) {
    if (n > strlen(kw)) continue;
    size_t i = 0;
    while (i < n && toupper(static_cast<unsigned char>(name[i])) == kw[i]) ++i;
    if (i == n) return true;
  }
  return false;
}

std::string maskSecrets(const char* text, SecretOperands secret) {
  std::string shown;
  const char* p = text != nullptr ? text : "";
  unsigned operand = 0;
  while (*p != '\0') {
    if (isBlank(*p)) {
      shown += *p++;
      continue;
    }
    const char* end = wordEnd(p);
    if (*p == '-') {
      const char* eq = static_cast<const char*>(memchr(p, '=', static_cast<size_t>(end - p)));
      if (eq != nullptr && secretOptionName(p + 1, static_cast<size_t>(eq - p - 1))) {
        shown.append(p, eq + 1);
        shown += SECRET_MASK;
      } else {
        shown.append(p, end);
      }
    } else {
      ++operand;
      if (secret.first != 0 && operand >= secret.first && operand - secret.first < secret.count)
        shown += SECRET_MASK;
      else
        shown.append(p, end);
    }
    p = end;
  }
  return shown;
}
