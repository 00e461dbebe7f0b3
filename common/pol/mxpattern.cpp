// Wildcard pattern engine.
//
// The matcher walks the program once and carries the set of name positions at
// which the current element may begin (ascending, no duplicates). A closure
// turns each position into the positions its following element may begin at:
// exactly the lengths a depth-first search over closure lengths would try, so
// the answers are those of a backtracking matcher, but every element is visited
// once per match and no pattern can make the work exceed elements x name length.
#include "common/pol/mxpattern.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/string/dstringutils.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "mxpattern.cpp";

int APIcaseInSensitive = 1;

namespace {

// ---- Special-character sets ---------------------------------------------

struct SetRow {
  int code1, code2;  // the codes served by the row (code2 -1 = none)
  wchar_t ch[12];    // fields 1..12
  int anchorRule;    // -1: the set's anchor rule is left as it was
};

const SetRow kSetRows[] = {
    {11, 21, {L'%', L'*', 0, 0, L'[', L'-', L']', L'\\', 0, L'\\', L'\\', L'*'}, -1},
    {12, 18, {L'?', L'*', L'/', 0, L'[', L'-', L']', L'\\', L'.', L'\\', L'\\', L'*'}, 1},
    {20, -1, {L'?', L'*', L'/', L':', L'[', L'-', L']', L'\\', L'.', L'\\', L'\\', L'*'}, 1},
    {22, -1, {L'?', L'*', L'\\', L':', L'[', L'-', L']', L'\\', L'.', L'\\', L'\\', L'*'}, 1},
    {23, -1, {L'?', L'*', L'/', 0, L'[', L'-', L']', L'\\', L'.', L'\\', L'\\', L'*'}, 1},
    {24, -1, {L'?', L'*', L'/', 0, L'[', L'-', L']', L'\\', L'.', L'\\', L'\\', L'*'}, 0},
};

constexpr int kStandardSet = 12;
constexpr int kNasSet = 24;

// ---- Program words --------------------------------------------------------
// Programs live in callers' byte buffers of any alignment: words are read and
// written through memcpy.

inline uint32_t word(const unsigned char* prog, size_t idx) {
  uint32_t w;
  memcpy(&w, prog + 4 * idx, 4);
  return w;
}

inline wchar_t wordChar(const unsigned char* prog, size_t idx) {
  return static_cast<wchar_t>(word(prog, idx));
}

struct Header {
  int16_t minLen;
  int16_t closures;
};

Header header(const unsigned char* prog) {
  Header h;
  memcpy(&h.minLen, prog, 2);
  memcpy(&h.closures, prog + 2, 2);
  return h;
}

// Where the members of the class whose code word is at idx begin.
struct ClassView {
  size_t members;  // word index of member 0
  uint32_t count;
  uint32_t marks;
  size_t next;  // word index of the following element
};

ClassView classAt(const unsigned char* prog, size_t idx) {
  size_t j = idx + 1;
  while (word(prog, j) == MX_CLASS_FILLER) ++j;
  ClassView v;
  v.count = word(prog, j);
  v.marks = word(prog, j + 1);
  v.members = j + 2;
  v.next = v.members + v.count;
  return v;
}

inline bool rangeMarked(uint32_t marks, uint32_t k) { return (marks >> (31 - k % 32)) & 1u; }

// ---- Text conversion --------------------------------------------------------
// A narrow byte that starts no valid character becomes 0xDC00 + byte, the value
// the text family reads such bytes as; display turns it back into the byte.

constexpr wchar_t kRawByteBase = 0xDC00;

size_t widenInto(const char* s, size_t len, wchar_t* out) {
  mbstate_t st{};
  bool initial = true;  // st is in its initial state
  size_t n = 0;
  size_t at = 0;
  while (at < len) {
    const unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 0x80 && initial) {
      // Every locale of the platform is a superset of ASCII.
      out[n++] = static_cast<wchar_t>(b);
      ++at;
      continue;
    }
    wchar_t wc;
    size_t r = mbrtowc(&wc, s + at, len - at, &st);
    if (r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2) || r == 0) {
      st = mbstate_t{};
      wc = kRawByteBase + static_cast<unsigned char>(s[at]);
      r = 1;
    }
    initial = mbsinit(&st) != 0;
    out[n++] = wc;
    at += r;
  }
  out[n] = L'\0';
  return n;
}

// Wide text to multibyte text within outSize bytes (terminator included). A
// character with no multibyte form ends the text, as the text family's copy does.
int narrowInto(const wchar_t* w, char* out, int outSize) {
  mbstate_t st{};
  size_t at = 0;
  const size_t room = static_cast<size_t>(outSize);
  for (; *w; ++w) {
    char tmp[MB_LEN_MAX];
    size_t r;
    if (*w > kRawByteBase && *w <= kRawByteBase + 0xFF) {
      tmp[0] = static_cast<char>(*w - kRawByteBase);
      r = 1;
    } else {
      r = wcrtomb(tmp, *w, &st);
      if (r == static_cast<size_t>(-1)) break;
    }
    if (at + r + 1 > room) {
      out[at] = '\0';
      return RC_PATTERN_TOO_LONG;
    }
    memcpy(out + at, tmp, r);
    at += r;
  }
  out[at] = '\0';
  return RC_OK;
}

// ---- Compiler ---------------------------------------------------------------

struct Emitter {
  unsigned char* out;
  long limit;    // bytes the caller gave
  long len = 0;  // bytes written

  // Appends one word; 146 when it would pass the limit.
  int copychar(uint32_t w) {
    if (len + 4 > limit) return RC_PATTERN_TOO_LONG;
    memcpy(out + len, &w, 4);
    len += 4;
    return RC_OK;
  }
  // Appends a block; the write position advances by whole words.
  int copyandbump(const void* block, long size) {
    if (len + size > limit) return RC_PATTERN_TOO_LONG;
    memcpy(out + len, block, static_cast<size_t>(size));
    len += size / 4 * 4;
    return RC_OK;
  }
  void put(long at, uint32_t w) { memcpy(out + at, &w, 4); }
};

#define MX_TRY(expr)              \
  do {                            \
    int rc_ = (expr);             \
    if (rc_ != RC_OK) return rc_; \
  } while (0)

class Compiler {
 public:
  Compiler(const specialchars& sc, unsigned char kind, Emitter& em)
      : sc_(sc), kind_(kind), em_(em) {}

  int run(const wchar_t* pat) {
    MX_TRY(em_.copychar(0));  // header, filled at the end
    if (sc_.anchorRule == 1 && pat[0] != sc_.dirSep) {
      // A relative pattern behaves as "/.../pattern": it matches at any depth.
      MX_TRY(separatorRun());
      MX_TRY(element(MX_DIRWILD));
      MX_TRY(separatorRun());
      ++closures_;
    }
    const int dots = (kind_ == MX_KIND_FOURDOT) ? 4 : 3;
    size_t i = 0;
    while (pat[i] != L'\0') {
      const wchar_t c = pat[i];
      switch (state_) {
        case kBetween:
        case kLiteral:
          if (c == sc_.multiChar) {
            MX_TRY(element(MX_MULTI));
            ++closures_;
            ++i;
          } else if (c == sc_.oneChar) {
            MX_TRY(element(MX_ONECHAR));
            ++minLen_;
            ++i;
          } else if (c == sc_.classOpen) {
            ++minLen_;
            MX_TRY(element(MX_CLASS));
            classAt_ = em_.len;
            MX_TRY(em_.copychar(0));  // member count
            MX_TRY(em_.copychar(0));  // range marks
            members_.clear();
            rangeStart_.clear();
            state_ = kClassFirst;
            ++i;
          } else if (isDirWild(pat + i, dots)) {
            if (sc_.anchorRule == 1 || i != 0) {
              if (!lastIsSep_) return RC_PATTERN_DIR_NO_SEP_BEFORE;
              --minLen_;  // the separator before the dots is shared with the one after
            }
            MX_TRY(element(MX_DIRWILD));
            ++closures_;
            i += dots;
            state_ = (kind_ == MX_KIND_FOURDOT && pat[i] == L'\0') ? kBetween : kAfterDirWild;
          } else {
            MX_TRY(literal(c));
            ++i;
          }
          break;
        case kClassFirst:
        case kClass: MX_TRY(classChar(pat, &i)); break;
        case kAfterDirWild:
          if (c != sc_.dirSep) return RC_PATTERN_DIR_NO_SEP_AFTER;
          state_ = kBetween;
          MX_TRY(literal(c));
          ++i;
          break;
      }
    }
    if (state_ == kClassFirst || state_ == kClass || state_ == kAfterDirWild)
      return RC_PATTERN_UNFINISHED;
    MX_TRY(element(MX_END));
    if (minLen_ < INT16_MIN || minLen_ > INT16_MAX || closures_ > INT16_MAX)
      return RC_PATTERN_TOO_LONG;
    const int16_t h[2] = {static_cast<int16_t>(minLen_), static_cast<int16_t>(closures_)};
    memcpy(em_.out, h, 4);
    return RC_OK;
  }

 private:
  enum State { kBetween, kLiteral, kClassFirst, kClass, kAfterDirWild };

  bool isDirWild(const wchar_t* p, int dots) const {
    if (sc_.dirWild == 0) return false;
    for (int k = 0; k < dots; ++k)
      if (p[k] != sc_.dirWild) return false;
    return true;
  }

  bool isSeparator(wchar_t c) const {
    return c == sc_.dirSep || (sc_.driveSep != 0 && c == sc_.driveSep);
  }

  int element(uint32_t code) {
    lastIsSep_ = false;
    if (state_ == kLiteral) state_ = kBetween;
    return em_.copychar(code);
  }

  // The anchoring's separator runs: they add nothing to the minimum length.
  int separatorRun() {
    MX_TRY(element(MX_LITERAL));
    MX_TRY(em_.copychar(1));
    MX_TRY(em_.copychar(static_cast<uint32_t>(sc_.dirSep)));
    lastIsSep_ = true;
    return RC_OK;
  }

  int literal(wchar_t c) {
    if (state_ != kLiteral) {
      MX_TRY(element(MX_LITERAL));
      runAt_ = em_.len;
      runCount_ = 0;
      MX_TRY(em_.copychar(0));
      state_ = kLiteral;
    }
    MX_TRY(em_.copychar(static_cast<uint32_t>(c)));
    em_.put(runAt_, ++runCount_);
    ++minLen_;
    lastIsSep_ = (c == sc_.dirSep);
    return RC_OK;
  }

  // Separators never become members. Every member counts one word against the
  // caller's size as it is read.
  int addMember(wchar_t c) {
    if (isSeparator(c)) return RC_OK;
    if (em_.len + 4 * static_cast<long>(members_.size() + 1) > em_.limit)
      return RC_PATTERN_TOO_LONG;
    members_.push_back(c);
    rangeStart_.push_back(0);
    return RC_OK;
  }

  // Reads one character of a class at *i (states kClassFirst and kClass).
  int classChar(const wchar_t* pat, size_t* i) {
    const wchar_t c = pat[*i];
    const bool first = (state_ == kClassFirst);
    state_ = kClass;
    if (c == sc_.escape) {
      if (pat[*i + 1] == L'\0') return RC_PATTERN_UNFINISHED;
      MX_TRY(addMember(pat[*i + 1]));
      *i += 2;
      return RC_OK;
    }
    if (first || (c != sc_.rangeMark && c != sc_.classClose)) {
      MX_TRY(addMember(c));  // a leading range mark or class close is a member
      ++*i;
      return RC_OK;
    }
    if (c == sc_.classClose) {
      ++*i;
      state_ = kBetween;
      return finishClass();
    }
    // Range mark.
    if (members_.empty()) {
      // Nothing before it to join (a dropped separator): an ordinary member.
      ++*i;
      return addMember(c);
    }
    size_t j = *i + 1;
    wchar_t hi;
    if (pat[j] == sc_.escape) {
      if (pat[j + 1] == L'\0') return RC_PATTERN_UNFINISHED;
      hi = pat[j + 1];
      j += 2;
    } else {
      if (pat[j] == L'\0') return RC_PATTERN_UNFINISHED;
      hi = pat[j];
      j += 1;
    }
    *i = j;
    if (isSeparator(hi)) return RC_OK;  // a range cannot end on a separator: only its start stays
    const size_t k = members_.size() - 1;
    const wchar_t lo = members_[k];
    MX_TRY(addMember(hi < lo ? lo : hi));
    if (hi < lo) members_[k] = hi;  // the lower bound always first
    rangeStart_[k] = 1;
    return RC_OK;
  }

  // Writes the class header and its members. The range marks are one word, a
  // bit per member index modulo 32; in a class of more than 32 members a mark
  // may thus also fall on a pair that is no range. When that would let the
  // class take characters it does not hold, every single member and range is
  // written as a pair at an even index (c, c or lo, hi): marked pairs are then
  // ranges or harmless (c, c), and odd pairs are never marked.
  int finishClass() {
    const size_t m = members_.size();
    uint32_t bitsByIndex = 0;  // bit k % 32 set when some range starts at such a k
    for (size_t k = 0; k < m; ++k)
      if (rangeStart_[k]) bitsByIndex |= 1u << (k % 32);
    bool aliased = false;
    for (size_t k = 0; k + 1 < m && !aliased; ++k)
      aliased =
          !rangeStart_[k] && ((bitsByIndex >> (k % 32)) & 1u) && members_[k] != members_[k + 1];

    std::vector<uint32_t> words;
    uint32_t marks = 0;
    if (!aliased) {
      words.assign(members_.begin(), members_.end());
      for (size_t k = 0; k < m; ++k)
        if (rangeStart_[k]) marks |= 1u << (31 - k % 32);
    } else {
      for (size_t k = 0; k < m; ++k) {
        const bool endsRange = k > 0 && rangeStart_[k - 1];
        if (rangeStart_[k] && k + 1 < m) {
          marks |= 1u << (31 - words.size() % 32);
          words.push_back(static_cast<uint32_t>(members_[k]));
          words.push_back(static_cast<uint32_t>(members_[k + 1]));
        } else if (!endsRange) {
          words.push_back(static_cast<uint32_t>(members_[k]));
          words.push_back(static_cast<uint32_t>(members_[k]));
        }
      }
    }
    // A count equal to the filler word would be skipped as padding when the
    // program is read back: such a class cannot be written.
    if (words.size() == MX_CLASS_FILLER) return RC_PATTERN_TOO_LONG;
    em_.put(classAt_, static_cast<uint32_t>(words.size()));
    em_.put(classAt_ + 4, marks);
    if (!words.empty()) MX_TRY(em_.copyandbump(words.data(), static_cast<long>(words.size() * 4)));
    return RC_OK;
  }

  const specialchars& sc_;
  const unsigned char kind_;
  Emitter& em_;
  State state_ = kBetween;
  long minLen_ = 0;
  long closures_ = 0;
  bool lastIsSep_ = false;  // the last word written is a literal separator
  long runAt_ = 0;          // byte offset of the open literal run's count word
  uint32_t runCount_ = 0;
  long classAt_ = 0;  // byte offset of the open class's member count word
  std::vector<wchar_t> members_;
  std::vector<char> rangeStart_;  // members k and k+1 form a range
};

#undef MX_TRY

// ---- Matcher ----------------------------------------------------------------

struct MatchCtx {
  const unsigned char* prog;
  const wchar_t* name;
  int n;  // name length
  specialchars sc;
  bool sensitive;   // literal runs and class members compare exactly
  bool searchFold;  // a closure looks for a literal's first character ignoring case
  bool partial;     // the name may be the beginning of a matching name
};

inline bool sameChar(wchar_t a, wchar_t b, bool sensitive) {
  return a == b || (!sensitive && ToUpper(a) == ToUpper(b));
}

bool inClass(const MatchCtx& c, const ClassView& v, wchar_t ch) {
  const wchar_t x = c.sensitive ? ch : ToUpper(ch);
  for (uint32_t k = 0; k < v.count; ++k) {
    wchar_t lo = wordChar(c.prog, v.members + k);
    if (!c.sensitive) lo = ToUpper(lo);
    if (x == lo) return true;
    if (k + 1 < v.count && rangeMarked(v.marks, k)) {
      wchar_t hi = wordChar(c.prog, v.members + k + 1);
      if (!c.sensitive) hi = ToUpper(hi);
      if (lo < x && x < hi) return true;
    }
  }
  return false;
}

bool literalAt(const MatchCtx& c, size_t chars, int p, uint32_t len) {
  for (uint32_t k = 0; k < len; ++k)
    if (!sameChar(c.name[p + k], wordChar(c.prog, chars + k), c.sensitive)) return false;
  return true;
}

// Ascending position set with capacity n + 1; push ignores a repeat of the last.
struct PosSet {
  int* v;
  int count = 0;
  void push(int p) {
    if (count == 0 || v[count - 1] != p) v[count++] = p;
  }
  bool has(int p) const { return count > 0 && v[count - 1] == p; }  // p is the largest possible
};

// Whether the element following a closure may begin at name position q: the
// positions where matchto would let the closure stop.
struct Follower {
  uint32_t code;
  wchar_t first = 0;  // literal run: its first character
  bool emptyRun = false;
  ClassView cls{};

  Follower(const MatchCtx& c, size_t idx) : code(word(c.prog, idx) & 0xFF) {
    if (code == MX_LITERAL) {
      emptyRun = word(c.prog, idx + 1) == 0;
      if (!emptyRun) first = wordChar(c.prog, idx + 2);
    } else if (code == MX_CLASS) {
      cls = classAt(c.prog, idx);
    }
  }

  bool may(const MatchCtx& c, int q) const {
    switch (code) {
      case MX_END: return q == c.n;
      case MX_LITERAL: return emptyRun || (q < c.n && sameChar(c.name[q], first, !c.searchFold));
      case MX_CLASS: return q < c.n && inClass(c, cls, c.name[q]);
      default: return true;
    }
  }
};

// "*": from each start the closure may stop anywhere up to and including the
// next separator, where the follower may begin.
void multiClosure(const MatchCtx& c, const Follower& f, const PosSet& cur, PosSet* next) {
  int idx = 0;
  bool active = false;
  for (int q = cur.v[0]; q <= c.n;) {
    if (idx < cur.count && cur.v[idx] == q) {
      active = true;
      ++idx;
    }
    if (!active) {
      if (idx >= cur.count) break;
      q = cur.v[idx];
      continue;
    }
    if (f.may(c, q)) next->push(q);
    if (q < c.n && c.name[q] == c.sc.dirSep) active = false;
    ++q;
  }
}

// "...": starts on the separator the preceding run consumed (unless at the
// beginning of the name) and may stop anywhere after, at a literal run's first
// character. Later starts add nothing to what the first one reaches.
bool dirClosure(const MatchCtx& c, const Follower& f, const PosSet& cur, PosSet* next) {
  if (f.code != MX_LITERAL) {
    trLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL, "matchto: We cannot be here (in matchto)\n");
    return false;
  }
  const int start = cur.v[0] > 0 ? cur.v[0] - 1 : 0;
  for (int q = start; q <= c.n; ++q)
    if (f.may(c, q)) next->push(q);
  return true;
}

// matchto of the drive or network-name closure: from start + len, past the
// network name's second separator or just past the next drive separator.
int matchtoDriveNet(const MatchCtx& c, int start, int len) {
  const int pos = start + len;
  auto find = [&](wchar_t ch, int from) {
    if (ch == 0) return -1;
    for (int q = from; q < c.n; ++q)
      if (c.name[q] == ch) return q;
    return -1;
  };
  if (c.sc.netName1 != 0 && pos + 1 < c.n && c.name[pos] == c.sc.netName1 &&
      c.name[pos + 1] == c.sc.netName2) {
    const int a = find(c.sc.dirSep, pos + 2);
    const int b = a < 0 ? -1 : find(c.sc.dirSep, a + 1);
    return b < 0 ? -1 : b - start;
  }
  const int d = find(c.sc.driveSep, pos);
  return d < 0 ? -1 : d + 1 - start;
}

// The drive or network-name closure follows each start's chain of lengths. Only
// hand-made programs hold it; positions are gathered in a map of the name.
bool driveNetClosure(const MatchCtx& c, const PosSet& cur, PosSet* next) {
  std::unique_ptr<char, RvqFreeDeleter> seen(
      static_cast<char*>(dsCalloc(static_cast<size_t>(c.n) + 1, 1)));
  if (!seen) return false;
  for (int i = 0; i < cur.count; ++i) {
    const int s = cur.v[i];
    for (int len = matchtoDriveNet(c, s, 0); len >= 0;) {
      seen.get()[s + len] = 1;
      if (s + len >= c.n) break;
      len = matchtoDriveNet(c, s, len + 1);
    }
  }
  for (int q = 0; q <= c.n; ++q)
    if (seen.get()[q]) next->push(q);
  return true;
}

constexpr int kStackPositions = 512;

int runProgram(const MatchCtx& c) {
  int stackA[kStackPositions];
  int stackB[kStackPositions];
  std::unique_ptr<int, RvqFreeDeleter> heap;
  PosSet cur{stackA}, next{stackB};
  const size_t cap = static_cast<size_t>(c.n) + 1;
  if (cap > kStackPositions) {
    heap.reset(static_cast<int*>(dsMalloc(2 * cap * sizeof(int))));
    if (!heap) {
      trLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL,
                  "mxMatch: no memory to match a name of %d characters\n", c.n);
      return 0;
    }
    cur.v = heap.get();
    next.v = heap.get() + cap;
  }
  cur.push(0);
  size_t pp = 1;  // the element after the header
  for (;;) {
    if (c.partial && cur.has(c.n)) return 1;
    const uint32_t code = word(c.prog, pp) & 0xFF;
    next.count = 0;
    switch (code) {
      case MX_END: return cur.has(c.n) ? 1 : 0;
      case MX_LITERAL: {
        const uint32_t len = word(c.prog, pp + 1);
        const size_t chars = pp + 2;
        for (int i = 0; i < cur.count; ++i) {
          const int p = cur.v[i];
          const uint32_t left = static_cast<uint32_t>(c.n - p);
          if (c.partial) {
            const uint32_t r = std::min(len, left);
            if (literalAt(c, chars, p, r)) next.push(p + static_cast<int>(r));
          } else if (len <= left && literalAt(c, chars, p, len)) {
            next.push(p + static_cast<int>(len));
          }
        }
        pp = chars + len;
        break;
      }
      case MX_ONECHAR:
        for (int i = 0; i < cur.count; ++i) {
          const int p = cur.v[i];
          if (p < c.n && c.name[p] != c.sc.dirSep) next.push(p + 1);
        }
        pp += 1;
        break;
      case MX_CLASS: {
        const ClassView v = classAt(c.prog, pp);
        for (int i = 0; i < cur.count; ++i) {
          const int p = cur.v[i];
          if (p < c.n && inClass(c, v, c.name[p])) next.push(p + 1);
        }
        pp = v.next;
        break;
      }
      case MX_MULTI:
        multiClosure(c, Follower(c, pp + 1), cur, &next);
        pp += 1;
        break;
      case MX_DIRWILD:
        if (!dirClosure(c, Follower(c, pp + 1), cur, &next)) return 0;
        pp += 1;
        break;
      case MX_DRIVENET:
        if (!driveNetClosure(c, cur, &next)) return 0;
        pp += 1;
        break;
      default:
        if (!c.partial)
          trLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL,
                      "mxCompile: We cannot be here -- flagbyte = %.2X\n", code);
        return 0;
    }
    if (next.count == 0) return 0;
    std::swap(cur, next);
  }
}

int matchWide(const void* compiled, const wchar_t* name, size_t len, const specialchars& set,
              int caseFlag, bool partial) {
  if (len >= static_cast<size_t>(INT_MAX)) return 0;
  MatchCtx c;
  c.prog = static_cast<const unsigned char*>(compiled);
  c.name = name;
  c.n = static_cast<int>(len);
  c.sc = set;
  c.partial = partial;
  if (!partial && c.n < header(c.prog).minLen) return 0;
  const bool flag = caseFlag != 0;
  c.sensitive = partial ? (flag || APIcaseInSensitive == 0)
                        : (flag || (APIcaseInSensitive == 0 && set.setCode != kNasSet));
  c.searchFold = !flag;
  return runProgram(c);
}

constexpr size_t kNameChars = 1280;  // names up to 1279 characters convert on the stack

int matchNarrow(const void* compiled, const char* name, const specialchars& set, int caseFlag,
                bool partial) {
  if (!compiled || !name) return 0;
  const size_t bytes = strlen(name);
  // Characters never outnumber bytes: a name too short in bytes is too short.
  if (!partial &&
      static_cast<long>(bytes) < header(static_cast<const unsigned char*>(compiled)).minLen)
    return 0;
  wchar_t local[kNameChars];
  std::unique_ptr<wchar_t, RvqFreeDeleter> heap;
  wchar_t* wide = local;
  if (bytes + 1 > kNameChars) {
    if (bytes >= static_cast<size_t>(INT_MAX) / sizeof(wchar_t)) return 0;
    heap.reset(static_cast<wchar_t*>(dsMalloc((bytes + 1) * sizeof(wchar_t))));
    if (!heap) {
      trLogPrintf(trSrcFile, __LINE__, TR_INCLEXCL,
                  "mxMatch: no memory to match a name of %zu bytes\n", bytes);
      return 0;
    }
    wide = heap.get();
  }
  const size_t chars = widenInto(name, bytes, wide);
  return matchWide(compiled, wide, chars, set, caseFlag, partial);
}

// Writes a class so that compiling the text gives back a class of the same
// characters: the class characters are escaped; a range shows its members one
// by one, except one that holds the separator, which no member can stand for;
// a member equal to the one before it is left out (a class of more than 32
// members may hold each member twice, see finishClass); an empty class shows
// as the separator alone, which compiles to no member. add(ch) is false when
// the text is full.
template <typename Add>
bool showClass(const unsigned char* prog, const ClassView& v, Add& add) {
  specialchars sc{};
  mxSetSpecialChars(kStandardSet, &sc);
  auto member = [&](wchar_t ch) {
    if (ch == sc.escape || ch == sc.classClose || ch == sc.rangeMark)
      if (!add(sc.escape)) return false;
    return add(ch);
  };
  if (!add(sc.classOpen)) return false;
  if (v.count == 0 && !add(sc.dirSep)) return false;
  for (uint32_t k = 0; k < v.count; ++k) {
    const wchar_t lo = wordChar(prog, v.members + k);
    if ((k == 0 || lo != wordChar(prog, v.members + k - 1)) && !member(lo)) return false;
    if (k + 1 >= v.count || !rangeMarked(v.marks, k)) continue;
    const wchar_t hi = wordChar(prog, v.members + k + 1);
    if (lo < sc.dirSep && sc.dirSep < hi) {
      if (!add(sc.rangeMark)) return false;  // hi follows as the next member
      continue;
    }
    for (long between = static_cast<long>(lo) + 1; between < static_cast<long>(hi); ++between)
      if (!member(static_cast<wchar_t>(between))) return false;
  }
  return add(sc.classClose);
}

}  // namespace

// ---- Interface ----------------------------------------------------------------

int mxSetSpecialChars(int code, specialchars* set) {
  if (!set) return RC_INVALID_PARM;
  for (const SetRow& row : kSetRows) {
    if (code != row.code1 && code != row.code2) continue;
    wchar_t* f[12] = {&set->oneChar,   &set->multiChar, &set->dirSep,     &set->driveSep,
                      &set->classOpen, &set->rangeMark, &set->classClose, &set->escape,
                      &set->dirWild,   &set->netName1,  &set->netName2,   &set->multiChar2};
    for (int k = 0; k < 12; ++k) *f[k] = row.ch[k];
    if (row.anchorRule >= 0) set->anchorRule = row.anchorRule;
    set->setCode = code;
    return RC_OK;
  }
  return RC_INVALID_PARM;
}

int mxCompile(const wchar_t* pattern, void* out, int outSize, int* outLen, specialchars /*set*/,
              unsigned char kind) {
  if (!pattern || !out || !outLen) return RC_INVALID_PARM;
  *outLen = 0;
  specialchars sc{};
  mxSetSpecialChars(kind == MX_KIND_NAS ? kNasSet : kStandardSet, &sc);
  Emitter em{static_cast<unsigned char*>(out), outSize < 0 ? 0 : outSize};
  int rc;
  try {
    Compiler comp(sc, kind, em);
    rc = comp.run(pattern);
  } catch (const std::bad_alloc&) {
    rc = RC_NO_MEMORY;
  }
  *outLen = static_cast<int>(em.len);
  return rc;
}

int mxCompile(const unsigned char* pattern, void* out, int outSize, int* outLen, specialchars set,
              unsigned char kind) {
  if (!pattern || !out || !outLen) return RC_INVALID_PARM;
  const char* text = reinterpret_cast<const char*>(pattern);
  const size_t bytes = strlen(text);
  if (bytes > (static_cast<size_t>(INT_MAX) - 4) / 4) return RC_NO_MEMORY;
  std::unique_ptr<wchar_t, RvqFreeDeleter> wide(static_cast<wchar_t*>(dsMalloc(4 * bytes + 4)));
  if (!wide) return RC_NO_MEMORY;
  widenInto(text, bytes, wide.get());
  return mxCompile(wide.get(), out, outSize, outLen, set, kind);
}

int mxMatch(const void* compiled, const wchar_t* name, specialchars set, int caseFlag) {
  if (!compiled || !name) return 0;
  return matchWide(compiled, name, wcslen(name), set, caseFlag, false);
}

int mxMatch(const void* compiled, const char* name, specialchars set, int caseFlag) {
  return matchNarrow(compiled, name, set, caseFlag, false);
}

int partialMatch(const void* compiled, const wchar_t* name, specialchars set, int caseFlag) {
  if (!compiled || !name) return 0;
  return matchWide(compiled, name, wcslen(name), set, caseFlag, true);
}

int partialMatch(const void* compiled, const char* name, specialchars set, int caseFlag) {
  return matchNarrow(compiled, name, set, caseFlag, true);
}

int mxDisplayPattern(const void* compiled, char* out, int outSize) {
  if (!compiled || !out) return RC_INVALID_PARM;
  if (outSize > 0) out[0] = '\0';
  const int cap = outSize / 4;  // characters, the terminator included
  if (cap < 1) return RC_PATTERN_TOO_LONG;
  std::unique_ptr<wchar_t, RvqFreeDeleter> text(
      static_cast<wchar_t*>(dsMalloc(static_cast<size_t>(cap) * sizeof(wchar_t))));
  if (!text) return RC_NO_MEMORY;
  wchar_t* w = text.get();
  int used = 0;
  auto add = [&](wchar_t ch) {
    if (used + 1 >= cap) return false;
    w[used++] = ch;
    return true;
  };
  const unsigned char* prog = static_cast<const unsigned char*>(compiled);
  size_t pp = 1;
  for (bool done = false; !done;) {
    const uint32_t code = word(prog, pp) & 0xFF;
    bool fits = true;
    switch (code) {
      case MX_END: done = true; break;
      case MX_LITERAL: {
        const uint32_t len = word(prog, pp + 1);
        for (uint32_t k = 0; k < len && fits; ++k) fits = add(wordChar(prog, pp + 2 + k));
        pp += 2 + len;
        break;
      }
      case MX_ONECHAR:
        fits = add(L'?');
        ++pp;
        break;
      case MX_MULTI:
      case MX_DRIVENET:
        fits = add(L'*');
        ++pp;
        break;
      case MX_DIRWILD:
        fits = add(L'.') && add(L'.') && add(L'.');
        ++pp;
        break;
      case MX_CLASS: {
        const ClassView v = classAt(prog, pp);
        fits = showClass(prog, v, add);
        pp = v.next;
        break;
      }
      default: return RC_INVALID_PARM;
    }
    if (!fits) return RC_PATTERN_TOO_LONG;
  }
  w[used] = L'\0';
  return narrowInto(w, out, outSize);
}
