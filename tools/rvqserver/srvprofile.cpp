/*
 * Turns the text of a server profile, one "key value" pair per line, into the fields of a
 * SrvProfile. Loading reads the file whole and hands the text to the parser, which strips comments
 * and blanks and applies the lines in order to a working copy. Each line goes through a chain of
 * key comparisons, then a table of plain number keys, then the keys with several numbers or
 * special forms. Helpers report failure by a bool or by a constant reason text, and the parser
 * puts the line number before that reason. The caller's profile changes only when every line was
 * accepted, so helpers may write into the copy before a line is fully checked.
 */
#include "tools/rvqserver/srvprofile.h"

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <cstring>

#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/ut/verbcat.h"
#include "tools/rvqserver/srvbset.h"
#include "tools/rvqserver/srvevents.h"
#include "tools/rvqserver/srvremote.h"
#include "tools/rvqserver/srvsched.h"

namespace {

// Removing '\r' as well lets files with CRLF line ends parse like those with plain newlines.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "V.R.L.S" with each part a decimal 0-65535.
bool parseLevel(const std::string& v, unsigned short out[4]) {
  const char* p = v.c_str();
  for (int i = 0; i < 4; ++i) {
    // strtoul alone would skip leading blanks and take a sign, so a digit is required first.
    if (*p < '0' || *p > '9') return false;
    char* end = nullptr;
    unsigned long n = strtoul(p, &end, 10);
    // A number too large for unsigned long comes back as the largest value and fails this test
    // too.
    if (n > 0xffff || end == p) return false;
    out[i] = static_cast<unsigned short>(n);
    p = end;
    // A dot must follow each of the first three parts: "7.1" fails after its second part, where
    // the text ends instead.
    if (i < 3) {
      if (*p != '.') return false;
      ++p;
    }
  }
  return *p == '\0';
}

bool parseMap(const std::string& v, unsigned char out[SRV_FUNCMAP_LEN]) {
  // Every byte needs its two digits; a shorter map is refused, not padded with zeros.
  if (v.size() != 2 * SRV_FUNCMAP_LEN) return false;
  for (unsigned i = 0; i < SRV_FUNCMAP_LEN; ++i) {
    int hi = hexDigit(v[2 * i]), lo = hexDigit(v[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // The first digit of a pair is the high half, so "84" gives 0x84.
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// A decimal 0 to 255 starting at *p; p moves past it.
bool parseByte(const char*& p, int* out) {
  if (*p < '0' || *p > '9') return false;
  char* end = nullptr;
  unsigned long n = strtoul(p, &end, 10);
  if (n > 255) return false;
  *out = static_cast<int>(n);
  p = end;
  return true;
}

// With b null the text must be exactly one number, otherwise exactly two separated by blanks. *a
// may be set even when the second number fails.
bool parseBytes(const std::string& v, int* a, int* b) {
  const char* p = v.c_str();
  if (!parseByte(p, a)) return false;
  if (b != nullptr) {
    if (*p != ' ' && *p != '\t') return false;
    while (*p == ' ' || *p == '\t') ++p;
    if (!parseByte(p, b)) return false;
  }
  return *p == '\0';
}

// Up to three decimals separated by blanks; *count says how many were read.
bool parseNumbers(const std::string& v, unsigned long out[3], unsigned* count) {
  const char* p = v.c_str();
  *count = 0;
  while (*p != '\0') {
    if (*count == 3 || *p < '0' || *p > '9') return false;
    char* end = nullptr;
    unsigned long n = strtoul(p, &end, 10);
    // Leading zeros count towards the nine digits.
    if (end - p > 9) return false;  // keeps n within unsigned
    out[(*count)++] = n;
    p = end;
    // A number must end at a blank or at the end of the text, so "12x" is refused, not read as 12.
    if (*p != '\0' && *p != ' ' && *p != '\t') return false;
    while (*p == ' ' || *p == '\t') ++p;
  }
  return true;
}

// "N" or "N-M" items separated by blanks, each within the event vector's
// messages; all of them appended to *out, or false and *out untouched.
bool parseEvents(const std::string& v, std::vector<unsigned>* out) {
  std::vector<unsigned> got;
  const char* p = v.c_str();
  while (*p != '\0') {
    unsigned long range[2] = {};
    // The second pass runs only for "N-M". A lone "14005" leaves at the break with both ends
    // equal, and "14005-14007" goes on past the '-' and yields three numbers.
    for (int i = 0; i < 2; ++i) {
      if (*p < '0' || *p > '9') return false;
      char* end = nullptr;
      range[i] = strtoul(p, &end, 10);
      // Five digits are enough for the event numbers, and the limit rules out overflow before the
      // range test.
      if (end - p > 5) return false;
      p = end;
      if (i == 0 && *p != '-') {
        range[1] = range[0];
        break;
      }
      if (i == 0) ++p;
    }
    // A reversed range such as "14007-14005" is an error, not an empty range.
    if (range[0] < SRV_EVENT_FIRST || range[1] > SRV_EVENT_LAST || range[0] > range[1])
      return false;
    for (unsigned long m = range[0]; m <= range[1]; ++m) got.push_back(static_cast<unsigned>(m));
    if (*p != '\0' && *p != ' ' && *p != '\t') return false;
    while (*p == ' ' || *p == '\t') ++p;
  }
  // An empty value would otherwise pass, since the loop above never runs for it.
  if (got.empty()) return false;
  out->insert(out->end(), got.begin(), got.end());
  return true;
}

// The reasons accepted here are also listed in the error text for endtxnvote, so the two must
// change together.
bool isEndTxnReason(unsigned long r) {
  static const unsigned long kReasons[] = {2, 4, 9, 11, 12, 13, 32, 41, 44};
  for (unsigned long k : kReasons)
    if (r == k) return true;
  return false;
}

// The keys that take a number min to max: where it goes.
struct NumberKey {
  const char* key;
  // Both ends are inclusive.
  unsigned long min, max;
  // Given both for a value outside the range and for one that is not a single number.
  const char* reason;
};
// A key added here also needs a branch in storeNumber; without one its line would be accepted and
// have no effect.
constexpr NumberKey kNumberKeys[] = {
    {"txngrouplimit", 1, 65535, "txngrouplimit must be 1 to 65535"},
    {"commtimeout", 0, 0xffffffffUL, "commtimeout must be a number of seconds"},
    {"subfile", 0, 255, "subfile must be 0 to 255"},
    {"maxmountpoints", 0, 65535, "maxmountpoints must be 0 to 65535"},
    {"dropverb", 1, 0xffffffffUL, "dropverb must be a count from 1"},
    {"schedresultdrop", 1, 0xffffffffUL, "schedresultdrop must be a count from 1"},
    {"confirmno", 1, 0xffffffffUL, "confirmno must be a count from 1"},
    {"rtrvconfirm", 1, 0xffffffffUL, "rtrvconfirm must be a count from 1"},
    {"descconfirm", 1, 0xffffffffUL, "descconfirm must be a count from 1"},
    {"rtrvreason5", 1, 0xffffffffUL, "rtrvreason5 must be a count from 1"},
    {"dropdata", 1, 0xffffffffUL, "dropdata must be a count from 1"},
    {"slowdata", 1, 10000, "slowdata must be 1 to 10000 milliseconds"},
    {"nqrcut", 1, 0xffffffffUL, "nqrcut must be a count from 1"},
    {"clockahead", 1, 86400, "clockahead must be 1 to 86400 seconds"},
    {"restoresessions", 1, 255, "restoresessions must be 1 to 255"},
    {"restorejoinwait", 1, 3600, "restorejoinwait must be 1 to 3600 seconds"},
    {"admrespsize", 1, 32000, "admrespsize must be 1 to 32000"},
    {"archdel", 1, 2, "archdel must be 1 (permitted) or 2 (not permitted)"},
    {"backdel", 1, 2, "backdel must be 1 (permitted) or 2 (not permitted)"},
    {"remoteinitresult", 0, 65535, "remoteinitresult must be 0 to 65535"},
    {"archretain", 0, SRV_ARCH_RETAIN_NOLIMIT, "archretain must be 0 to 9999 days, or 10000"},
};

// Expects n already checked against the key's table entry. Those limits make the narrowing casts
// exact: fields cast to unsigned short have a maximum of 65535 or less, those cast to unsigned
// char 255 or less.
void storeNumber(const std::string& key, unsigned long n, SrvProfile* p) {
  SrvFaults& f = p->faults;
  if (key == "remoteinitresult") p->remoteInitResult = static_cast<unsigned>(n);
  else if (key == "txngrouplimit") p->txnGroupLimit = static_cast<unsigned short>(n);
  else if (key == "commtimeout") p->commTimeout = static_cast<unsigned>(n);
  else if (key == "subfile") p->subfileBackup = static_cast<unsigned char>(n);
  else if (key == "maxmountpoints") p->maxMountPoints = static_cast<unsigned short>(n);
  else if (key == "dropverb") f.dropVerb = static_cast<unsigned>(n);
  else if (key == "schedresultdrop") f.schedResultDropAt = static_cast<unsigned>(n);
  else if (key == "confirmno") f.confirmNoAt = static_cast<unsigned>(n);
  else if (key == "rtrvconfirm") f.rtrvConfirmAfter = static_cast<unsigned>(n);
  else if (key == "descconfirm") f.descConfirmAfter = static_cast<unsigned>(n);
  else if (key == "rtrvreason5") f.rtrvReason5At = static_cast<unsigned>(n);
  else if (key == "dropdata") f.dropDataAfter = static_cast<unsigned>(n);
  else if (key == "slowdata") f.slowDataMs = static_cast<unsigned>(n);
  else if (key == "nqrcut") f.nqrCutAfter = static_cast<unsigned>(n);
  else if (key == "clockahead") f.clockAheadSec = static_cast<unsigned>(n);
  else if (key == "restoresessions") p->restoreSessions = static_cast<unsigned>(n);
  else if (key == "restorejoinwait") p->restoreJoinWait = static_cast<unsigned>(n);
  else if (key == "admrespsize") p->admRespSize = static_cast<unsigned>(n);
  else if (key == "archretain") p->archRetainDays = static_cast<unsigned>(n);
  else if (key == "archdel") p->archDel = static_cast<unsigned char>(n);
  else if (key == "backdel") p->backDel = static_cast<unsigned char>(n);
}

// "V N...": *code the verb V of that catalogue name, n[0, *count) the
// numbers after it; false when V names no verb or the numbers do not parse.
bool parseVerbLine(const std::string& value, unsigned* code, unsigned long n[3], unsigned* count) {
  // One space has to separate the verb from its numbers: a tab there becomes part of the name and
  // matches no verb, and a second space makes parseNumbers fail on its first character.
  const size_t blank = value.find(' ');
  if (blank == std::string::npos) return false;
  const std::string name = value.substr(0, blank);
  *code = 0;
  // The name must match in full and in case. The code stays 0 when no entry matches, which the
  // return below takes as an unknown verb.
  for (const verbEntry_t& e : verbTable)
    if (name == e.name) *code = e.code;
  return *code != 0 && parseNumbers(value.substr(blank + 1), n, count);
}

// "V R [K [C]]": verb V by its catalogue name; "" or the reason.
const char* applyVerbAbort(const std::string& value, SrvFaults* f) {
  static const char kReason[] = "verbabort must be V R [K [C]], V a verb name, R 1 to 255";
  unsigned code = 0;
  unsigned long n[3] = {};
  unsigned count = 0;
  // K is checked only when given; its default is set below.
  if (!parseVerbLine(value, &code, n, &count) || count < 1 || n[0] < 1 || n[0] > 255 ||
      (count >= 2 && n[1] < 1))
    return kReason;
  f->verbAbortCode = code;
  f->verbAbortReason = static_cast<unsigned char>(n[0]);
  // K and C both default to 1: "V 5" stores reason 5, at 1, count 1, while "V 5 3 2" stores reason
  // 5, at 3, count 2.
  f->verbAbortAt = count >= 2 ? static_cast<unsigned>(n[1]) : 1;
  f->verbAbortCount = count == 3 ? static_cast<unsigned>(n[2]) : 1;
  return "";
}

// "V L": verb V by its catalogue name, L the length its header declares; ""
// or the reason.
const char* applyRaiseLength(const std::string& value, SrvFaults* f) {
  static const char kReason[] =
      "raiselength must be V L, V a verb name, L 1 to 65535 (to 4294967295 for an extended verb)";
  unsigned code = 0;
  unsigned long n[3] = {};
  unsigned count = 0;
  // The limit depends on the verb found: codes up to 0xFF are held to a 16-bit length.
  if (!parseVerbLine(value, &code, n, &count) || count != 1 || n[0] < 1 ||
      n[0] > (code > 0xFF ? 0xffffffffUL : 0xffffUL))
    return kReason;
  f->raiseVerbCode = code;
  f->raisedLength = static_cast<uint32_t>(n[0]);
  return "";
}

// The keys whose values are counts, codes and attributes; null when key is
// none of them, else "" or the reason.
const char* applyFaultLine(const std::string& key, const std::string& value, SrvProfile* p) {
  unsigned long n[3] = {};
  unsigned count = 0;
  // Parsed once up front for all the number forms. A failure here is not yet an error, because
  // verbabort, raiselength and endtxnhold take text; the branches that need numbers test parsed
  // themselves.
  const bool parsed = parseNumbers(value, n, &count);
  for (const NumberKey& k : kNumberKeys) {
    if (key != k.key) continue;
    // Testing the count refuses both an empty value and extra numbers.
    if (!parsed || count != 1 || n[0] < k.min || n[0] > k.max) return k.reason;
    storeNumber(key, n[0], p);
    return "";
  }
  SrvFaults& f = p->faults;
  if (key == "endtxnvote") {
    // The count is tested before the numbers are used. "2 11" votes with reason 11 at 2 and a
    // count of 1; "2 11 3" sets the count to 3.
    if (!parsed || count < 2 || n[0] < 1 || !isEndTxnReason(n[1]))
      return "endtxnvote must be K R [C], R one of 2 4 9 11 12 13 32 41 44";
    f.endTxnVoteAt = static_cast<unsigned>(n[0]);
    f.endTxnReason = static_cast<unsigned char>(n[1]);
    f.endTxnVoteCount = count == 3 ? static_cast<unsigned>(n[2]) : 1;
  } else if (key == "deleteabort") {
    if (!parsed || count < 2 || n[0] < 1 || n[1] < 1 || n[1] > 255)
      return "deleteabort must be K R [C], R 1 to 255";
    f.deleteAbortAt = static_cast<unsigned>(n[0]);
    f.deleteAbortReason = static_cast<unsigned char>(n[1]);
    f.deleteAbortCount = count == 3 ? static_cast<unsigned>(n[2]) : 1;
  } else if (key == "verbabort") {
    // Returns "" on success, which keeps a handled key distinct from the null that means an
    // unknown one.
    return applyVerbAbort(value, &f);
  } else if (key == "raiselength") {
    return applyRaiseLength(value, &f);
  } else if (key == "lanpaths") {
    if (!parsed || count != 2 || n[0] < 1 || n[1] < 1 || n[1] > 255)
      return "lanpaths must be K N, N 1 to 255";
    f.lanPathsAfter = static_cast<unsigned>(n[0]);
    f.lanPaths = static_cast<unsigned char>(n[1]);
  } else if (key == "imagertrvrefuse") {
    if (!parsed || count != 2 || n[0] < 1 || n[1] < 1 || n[1] > 255)
      return "imagertrvrefuse must be K R, R 1 to 255";
    f.imageRtrvRefuseAt = static_cast<unsigned>(n[0]);
    f.imageRtrvRefuseReason = static_cast<unsigned char>(n[1]);
  } else if (key == "restartrefuse") {
    // The key alone sets the flag, and no value can clear it again.
    if (!value.empty()) return "restartrefuse takes no value";
    f.restartRefuse = true;
  } else if (key == "endtxnhold") {
    // Only the leading '/' is checked, not whether the file exists. Blanks inside the value remain
    // part of the path.
    if (value.empty() || value[0] != '/') return "endtxnhold must name a file by its full path";
    f.endTxnHoldFile = value;
  } else {
    return nullptr;
  }
  return "";
}

// Applies one "key value" line; the reason on failure.
const char* applyLine(const std::string& key, const std::string& value, SrvProfile* p) {
  // Returns null on success, unlike applyFaultLine, where null means an unknown key. Keys that
  // hold a single value overwrite, so the last such line wins; list keys such as events, schedule
  // or consoleline add to what is there.
  if (key == "name") {
    if (value.empty() || value.size() > SRV_NAME_MAX) return "name must have 1 to 64 bytes";
    p->name = value;
  } else if (key == "type") {
    if (value.empty() || value.size() > SRV_TYPE_MAX) return "type must have 1 to 32 bytes";
    p->type = value;
  } else if (key == "level") {
    if (!parseLevel(value, p->level)) return "level must be V.R.L.S";
  } else if (key == "charset") {
    if (value == "21")
      p->charSet = 21;
    else if (value == "22")
      p->charSet = 22;
    else
      return "charset must be 21 or 22";
  } else if (key == "funcmap") {
    // The map is stored before the test below, because srvHasCap reads it from the profile. Both
    // bits lie in the third byte: 0x84 there has bits 16 and 21 and passes, 0x04 has bit 21 alone
    // and is refused.
    if (!parseMap(value, p->funcMap)) return "funcmap must be 32 hex digits";
    // A server that holds another server's database serves only through
    // that one: it always says so with bit 16 beside bit 21.
    if (srvHasCap(*p, 21) && !srvHasCap(*p, 16))
      return "funcmap with bit 21 must have bit 16";
  } else if (key == "authentication" || key == "signonresult") {
    int n = 0;
    // parseBytes limits n to 255, so the cast below loses nothing.
    if (!parseBytes(value, &n, nullptr)) return "the value must be 0 to 255";
    (key == "authentication" ? p->authentication : p->signOnResult) = static_cast<unsigned char>(n);
  } else if (key == "authresult") {
    if (!parseBytes(value, &p->authResult, nullptr)) return "authresult must be 0 to 255";
  } else if (key == "adminauthresult") {
    // The first number is for the node, the second for the user; both must be given.
    if (!parseBytes(value, &p->adminAuthNode, &p->adminAuthUser))
      return "adminauthresult must be two numbers 0 to 255";
  } else if (key == "authresultex") {
    if (!parseBytes(value, &p->authResultNode, &p->authResultUser))
      return "authresultex must be two numbers 0 to 255";
  } else if (key == "registration") {
    if (value != "open" && value != "closed") return "registration must be open or closed";
    p->openRegistration = value == "open";
  } else if (key == "leaderanswers") {
    if (value != "plain" && value != "enhanced") return "leaderanswers must be plain or enhanced";
    p->enhancedLeaderAnswers = value == "enhanced";
  } else if (key == "expiry") {
    if (value == "none")
      p->expiry = SrvExpiry::none;
    else if (value == "signon")
      p->expiry = SrvExpiry::signOn;
    else if (value == "auth")
      p->expiry = SrvExpiry::auth;
    else
      return "expiry must be none, signon or auth";
  } else if (key == "compression") {
    if (value == "yes")
      p->compression = SRV_COMPRESSION_YES;
    else if (value == "no")
      p->compression = SRV_COMPRESSION_NO;
    else if (value == "client")
      p->compression = SRV_COMPRESSION_CLIENT;
    else
      return "compression must be yes, no or client";
  } else if (key == "confirm") {
    if (value == "yes")
      p->confirmResp = SRV_CONFIRM_YES;
    else if (value == "no")
      p->confirmResp = SRV_CONFIRM_NO;
    else
      return "confirm must be yes or no";
  } else if (key == "registercad") {
    char* end = nullptr;
    const long n = strtol(value.c_str(), &end, 10);
    // The empty test is needed because strtol reads "" as 0 with nothing left over. Values that
    // overflow long are clamped by strtol and then fail the range test.
    if (value.empty() || *end != '\0' || n < 0 || n > 65535)
      return "registercad must be 0 to 65535";
    p->registerCadOpRc = static_cast<unsigned>(n);
  } else if (key == "events") {
    // Several events lines add up, and a number named twice is stored twice.
    if (!parseEvents(value, &p->events))
      return "events must be N or N-M items within 14000 to 14999";
  } else if (key == "mgmtclass") {
    const bool named = !value.empty() && value.size() <= 30 &&
                       value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                           std::string::npos;
    if (!named) return "mgmtclass must be 1 to 30 upper-case letters, digits or '_'";
    // The order of the lines is kept, and srvLoadPolicySet numbers the classes it is given by
    // their order.
    p->mgmtClasses.push_back(value);
  } else if (key == "schedule") {
    SrvSchedDef def;
    // The srvParse helpers used from here on follow the same convention, null for success or a
    // reason. Entries for lists are parsed into a local first, so a refused line adds no entry.
    if (const char* reason = srvParseSchedule(value, &def)) return reason;
    p->schedules.push_back(def);
  } else if (key == "schedparms") {
    if (const char* reason = srvParseSchedParms(value, &p->schedSettings)) return reason;
  } else if (key == "schedmode") {
    if (value.size() != 1 || value[0] < '0' || value[0] > '3') return "schedmode must be 0 to 3";
    p->schedSettings.mode = static_cast<unsigned>(value[0] - '0');
  } else if (key == "aliashalt") {
    if (value.empty() || value.size() > SRV_NAME_MAX) return "aliashalt must have 1 to 64 bytes";
    p->aliasHalt = value;
  } else if (key == "consoleline") {
    // The value is taken as it is, even when empty. It has already lost its outer blanks and
    // anything from a '#' on.
    p->consoleLines.push_back(value);
  } else if (key == "mountline") {
    p->mountLines.push_back(value);
  } else if (key == "backupset") {
    SrvBackupSetDef def;
    if (const char* reason = srvParseBackupSet(value, &def)) return reason;
    p->backupSets.push_back(def);
  } else if (key == "remoteop") {
    SrvRemoteOpDef def;
    if (const char* reason = srvParseRemoteOp(value, &def)) return reason;
    p->remoteOps.push_back(def);
  } else if (key == "authnode") {
    SrvAuthNodeDef def;
    if (const char* reason = srvParseAuthNode(value, &def)) return reason;
    p->authNodes.push_back(def);
  } else if (key == "remotefs") {
    SrvRemoteFsDef def;
    if (const char* reason = srvParseRemoteFs(value, &def)) return reason;
    p->remoteFs.push_back(def);
  } else if (key == "tocload") {
    if (const char* reason = srvParseTocLoad(value, &p->tocLoad)) return reason;
  } else if (key == "remoteprogress") {
    SrvProgressScript def;
    if (const char* reason = srvParseRemoteProgress(value, &def)) return reason;
    p->remoteProgress.push_back(def);
  } else if (key == "remotehandles") {
    unsigned long n[3];
    unsigned count = 0;
    // n is not initialised, so n[0] may be read only after the count is known to be 1; the order
    // of these tests ensures that.
    if (!parseNumbers(value, n, &count) || count != 1 || n[0] > 1000)
      return "remotehandles must be 0 to 1000";
    p->remoteHandles = static_cast<int>(n[0]);
  } else if (const char* reason = applyFaultLine(key, value, p)) {
    // A non-null result means the key was known; its "" for success becomes the null that this
    // function returns for success.
    return *reason != '\0' ? reason : nullptr;
  } else {
    return "unknown key";
  }
  return nullptr;
}

}  // namespace

// The result is local time, moved forward by clockAheadSec; a null f means no shift. localtime_r
// fills the caller's own tm, so concurrent calls share no buffer.
void srvServerNow(const SrvFaults* f, nfDate* out) {
  const time_t now = time(nullptr) + (f != nullptr ? static_cast<time_t>(f->clockAheadSec) : 0);
  std::tm tm;
  localtime_r(&now, &tm);
  dateConvert(&tm, out);
}

// Bits count from the high end of the first byte: bit 21 is in byte 2 under mask 0x80 >> 5, which
// is 0x04. A bit past the end of the map reads as not set.
bool srvHasCap(const SrvProfile& p, unsigned bit) {
  return bit / 8 < SRV_FUNCMAP_LEN && (p.funcMap[bit / 8] & (0x80 >> (bit % 8))) != 0;
}

int srvParseProfile(const std::string& text, SrvProfile* out, std::string* why) {
  // Starting from *out lets the caller's values stand for keys the text does not name; list keys
  // append to the entries already there.
  SrvProfile work = *out;
  size_t start = 0;
  for (unsigned lineNo = 1; start <= text.size(); ++lineNo) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Without a further newline, start moves past text.size() and ends the loop. After a final
    // newline one more empty line is seen and skipped.
    start = nl == std::string::npos ? text.size() + 1 : nl + 1;
    size_t hash = line.find('#');
    // A '#' starts a comment anywhere in the line, so no value can contain one.
    if (hash != std::string::npos) line.erase(hash);
    line = trim(line);
    // Skipped lines still count in lineNo, which keeps the reported number equal to the line in
    // the file.
    if (line.empty()) continue;
    size_t sp = line.find_first_of(" \t");
    // For a key without a value sp is npos, and substr then takes the whole line.
    std::string key = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : trim(line.substr(sp));
    if (const char* reason = applyLine(key, value, &work)) {
      if (why) *why = "line " + std::to_string(lineNo) + ": " + reason;
      return RC_INVALID_PARM;
    }
  }
  *out = work;
  return RC_OK;
}

int srvLoadProfile(const char* path, SrvProfile* out, std::string* why) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  int fd = psOpen(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (why) *why = std::string("cannot open ") + path + ": " + strerror(errno);
    // Every failure to open gives this code, whatever its cause; the text in *why tells them
    // apart.
    return RC_NOT_FOUND;
  }
  std::string text;
  char chunk[4096];
  ssize_t n;
  // A profile is a few lines; anything past 64 KiB is not one.
  while ((n = psRead(fd, chunk, sizeof chunk)) > 0 && text.size() < 65536) text.append(chunk, n);
  psClose(fd);
  // The loop ends at end of file, on a read error or at the size limit, so the last two are told
  // from the first here. A text of exactly 65536 bytes is already refused. The descriptor is
  // closed before this test, so no return below leaks it.
  if (n < 0 || text.size() >= 65536) {
    if (why) *why = std::string("cannot read ") + path;
    return RC_INVALID_PARM;
  }
  return srvParseProfile(text, out, why);
}
