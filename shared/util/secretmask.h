// The one rule that hides secrets in what the programs show of a command
// line or an option string: traces, reports, messages and logs. Called by
// both command-line clients, the interface library's option string, the
// system-information report and the virtual-machine tools' argument lines.
// No lock; no allocation beyond the returned string.
#pragma once

#include <cstddef>
#include <string>

// What every hidden secret is shown as.
constexpr char SECRET_MASK[] = "****";

// Whether name (n bytes, without its dash, any case) names an option whose
// value is a secret: three letters or more that begin PASSWORD, VMCPW or
// ICATPASSWORD.
bool secretOptionName(const char* name, size_t n);

// The operands of a line that are secrets themselves: first (from 1) and
// the count of them, options not counted; none when first is 0.
struct SecretOperands {
  unsigned first = 0;
  unsigned count = 0;
};

// text as it may be shown: the value of every "-NAME=value" word whose NAME
// is a secret option, and each secret operand, as SECRET_MASK. Words are
// split at blanks and tabs; a word that begins with a quote, or a value
// quoted right after "=", runs to the matching quote.
std::string maskSecrets(const char* text, SecretOperands secret = {});
