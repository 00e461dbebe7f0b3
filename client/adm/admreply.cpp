#include "client/adm/admreply.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/adm/admglobals.h"
#include "client/adm/admout.h"
#include "client/adm/admsession.h"
#include "client/clc/clcutil.h"
#include "common/com/session.h"
#include "common/cu/cucvt.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlsfmt.h"
#include "common/unx/byteorder.h"
#include "common/unx/clhooks.h"
#include "common/ut/nfdate.h"
#include "common/ut/numfmt.h"

static const char trSrcFile[] = "admreply.cpp";

namespace {

constexpr int kRedirectedWidth = 1545;
constexpr int kMsgEndNumber = 8003;
constexpr unsigned char kRecText = 1, kRecTable = 2, kRecBlock = 3, kRecConsole = 4,
                        kRecMessage = 5, kRecEnd = 255;
constexpr unsigned char kItemAggregate = 0, kItemText = 1, kItemUnsigned = 2, kItemInteger = 3,
                        kItemDecimal = 4, kItemDate = 10, kItemTime = 11, kItemDateTime = 12,
                        kItemAggregateEnd = 254, kItemNone = 253, kItemTableEnd = 255;
constexpr unsigned kItemHdrLen = 6, kMessageFixed = 51, kMessageFields = 9;
constexpr unsigned kNumberLen = 4, kDateLen = 7, kDecimalMax = 31;
constexpr unsigned char kAlignLeft = 1, kAlignRight = 2;
constexpr int kGapMax = 5;

// While the halt alias is read the reply is shown nowhere: the table's rows
// are kept here as tab-delimited lines of at most the redirected width.
std::vector<std::string>* silentRows = nullptr;

// Paging of the reply being shown: the page height (0: no paging), the lines
// written since the last stop, and whether the administrator stopped the
// display (the rest of the reply is read and not shown).
struct Pager {
  int height = 0;
  int lines = 0;
  bool stopped = false;
  int carry = 0;  // characters of a line the last text record left open
};
Pager pager;

constexpr int kMsgMorePrompt = 18025, kMsgDisplayStopped = 18027, kMsgLineBreak = 11281;
constexpr int kAnswerStop = 2;

// Counts a written line; at height - 1 lines asks whether to go on when
// someone at a terminal can answer.
void CheckPageScroll(int* lineCount, int pageHeight, bool* stopped) {
  if (pageHeight == 0 || redirectlevel >= 0 || quietmode || (mode == ADM_MODE_SINGLE && fileout))
    return;
  if (++*lineCount < pageHeight - 1) return;
  const bool terminalOut = !clUtIsStdoutRedirected();
  if (!clUtIsStdinRedirected() && terminalOut) {
    OutMsg(kMsgMorePrompt, 0);
    if (CheckResp(kMsgMorePrompt) == kAnswerStop) {
      *stopped = true;
      OutMsg(kMsgLineBreak, 0);
      OutMsg(kMsgDisplayStopped, 0);
    }
  }
  if (terminalOut && !*stopped) OutMsg(kMsgLineBreak, 0);
  *lineCount = 0;
}

// Writes one or more lines of the reply (each ending with a line break) and
// counts each for paging; nothing once the display was stopped or while the
// reply is read for no one.
void emit(const std::string& text, int redirectable) {
  if (silentRows != nullptr) return;
  size_t at = 0;
  while (at < text.size() && !pager.stopped) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    OutText(text.substr(at, end - at).c_str(), redirectable, 0);
    // A line still open counts once it is finished.
    if (text[end - 1] == '\n') CheckPageScroll(&pager.lines, pager.height, &pager.stopped);
    at = end;
  }
}

// The reply being read: its session and the first failure of a read.
struct Reader {
  Sess_o* sess;
  int rc = 0;
  bool u8(unsigned char* v) { return bytes(v, 1); }
  bool u16(unsigned* v) {
    unsigned char b[2];
    if (!bytes(b, 2)) return false;
    *v = GetTwo(b);
    return true;
  }
  bool u32(unsigned* v) {
    unsigned char b[4];
    if (!bytes(b, 4)) return false;
    *v = GetFour(b);
    return true;
  }
  bool bytes(void* p, unsigned n) {
    if (rc == 0 && n > 0) rc = GetResponseBytes(p, n, sess);
    return rc == 0;
  }
  // Text in the server's code page, given back in the client's.
  bool text(unsigned n, std::string* out) {
    out->assign(n, '\0');
    if (!bytes(n > 0 ? &(*out)[0] : nullptr, n)) return false;
    if (n > 0)
      Cvt2ClientCS(sess->sessGetUint8(sess, SESS_SERVER_CHARSET),
                   reinterpret_cast<unsigned char*>(&(*out)[0]), n);
    return true;
  }
  // A value of stated length n of which at most size bytes are kept (the rest
  // is read and dropped); the kept part is zero-filled to size.
  bool fixed(unsigned n, unsigned char* out, unsigned size) {
    memset(out, 0, size);
    const unsigned keep = n < size ? n : size;
    return bytes(out, keep) && (n <= keep || bytes(nullptr, n - keep));
  }
};

// Lines of text wrapped at width; the last one without its line break when
// the text ends without one.
std::vector<std::string> wrap(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::vector<char> line(static_cast<size_t>(width > 0 ? width : 1) + 2);
  unsigned at = 0;
  while (at < text.size()) {
    unsigned used = 0;
    if (admWrapLine(text.data() + at, static_cast<unsigned>(text.size() - at), &used, line.data(),
                    width) != 0 || used == 0)
      break;
    lines.emplace_back(line.data());
    at += used;
  }
  return lines;
}

void showText(const std::string& text, int width, int redirectable) {
  if (silentRows != nullptr) return;
  for (std::string& l : wrap(text, width)) {
    if (l.empty() || l.back() != '\n') l += '\n';
    emit(l, redirectable);
  }
}

// A text record: its last line, when the text ends without a line break,
// stays open for the next text record, which goes on in the rest of it.
void showRecordText(const std::string& text, int width, int redirectable) {
  if (silentRows != nullptr || width < 1) return;
  std::vector<char> line(static_cast<size_t>(width) + 2);
  unsigned at = 0;
  while (at < text.size()) {
    int room = width - pager.carry;
    if (room < 1) {
      emit("\n", redirectable);
      pager.carry = 0;
      room = width;
    }
    unsigned used = 0;
    if (admWrapLine(text.data() + at, static_cast<unsigned>(text.size() - at), &used, line.data(),
                    room) != 0 || used == 0)
      break;
    std::string l = line.data();
    at += used;
    if ((l.empty() || l.back() != '\n') && at < text.size()) l += '\n';
    emit(l, redirectable);
    pager.carry = !l.empty() && l.back() == '\n' ? 0 : pager.carry + static_cast<int>(l.size());
  }
}

// Writes a table line: one longer than the line width + 1 in pieces of that
// many characters, each a line of its own (a forced table wider than the
// screen), so that each is counted for paging.
void emitTableLine(const std::string& line, int lineWidth) {
  const size_t piece = static_cast<size_t>(lineWidth) + 1;
  if (line.size() <= piece) {
    emit(line + "\n", 1);
    return;
  }
  for (size_t at = 0; at < line.size(); at += piece) emit(line.substr(at, piece) + "\n", 1);
}

// Ends a line a text record left open before anything else is shown.
void finishLine() {
  if (pager.carry == 0) return;
  emit("\n", 1);
  pager.carry = 0;
}

// A value's lines within a column: the first within first characters, the
// others within rest; texts break as wrapped text does, numbers are cut.
std::vector<std::string> pieces(const std::string& v, int first, int rest, bool cut) {
  std::vector<std::string> out;
  if (first < 1) first = 1;
  if (rest < 1) rest = 1;
  if (cut) {
    for (size_t at = 0; at < v.size() || out.empty();) {
      const size_t n = static_cast<size_t>(out.empty() ? first : rest);
      out.push_back(v.substr(at, n));
      at += n;
    }
    return out;
  }
  std::vector<char> line(static_cast<size_t>(std::max(first, rest)) + 2);
  unsigned at = 0;
  while (at < v.size()) {
    unsigned used = 0;
    if (admWrapLine(v.data() + at, static_cast<unsigned>(v.size() - at), &used, line.data(),
                    out.empty() ? first : rest) != 0 || used == 0)
      break;
    std::string l = line.data();
    if (!l.empty() && l.back() == '\n') l.pop_back();
    out.push_back(l);
    at += used;
  }
  if (out.empty()) out.emplace_back();
  return out;
}

std::string aligned(const std::string& v, int width, unsigned char align) {
  if (static_cast<int>(v.size()) >= width) return v.substr(0, static_cast<size_t>(width));
  const size_t pad = static_cast<size_t>(width) - v.size();
  if (align == kAlignLeft) return v + std::string(pad, ' ');
  if (align == kAlignRight) return std::string(pad, ' ') + v;
  return std::string(pad / 2, ' ') + v + std::string(pad - pad / 2, ' ');
}

struct Column {
  int width;
  unsigned char align;
  std::string heading;
};

bool isNumber(unsigned char type) {
  return type == kItemUnsigned || type == kItemInteger || type == kItemDecimal;
}

// One item's text; false when reading failed or the type is unknown (*bad
// set to the type then).
bool formatItem(Reader& r, unsigned char type, unsigned char decimals, unsigned len,
                std::string* out, int* bad) {
  char buf[64];
  out->clear();
  switch (type) {
    case kItemText: return r.text(len, out);
    case kItemUnsigned:
    case kItemInteger: {
      unsigned char v[kNumberLen];
      if (!r.fixed(len, v, kNumberLen)) return false;
      const unsigned u = GetFour(v);
      // The formatter right-aligns in its buffer: the number starts where
      // it says.
      const char* at = type == kItemUnsigned
                           ? numFormatUint32ToString(u, buf, sizeof buf, 0)
                           : numFormatInt32ToString(static_cast<int>(u), buf, sizeof buf, 0);
      *out = at != nullptr ? at : "";
      return true;
    }
    case kItemDecimal: {
      unsigned char v[kDecimalMax + 1];
      if (!r.fixed(len, v, kDecimalMax)) return false;
      v[kDecimalMax] = '\0';
      snprintf(buf, sizeof buf, "%.*f", decimals, strtod(reinterpret_cast<char*>(v), nullptr));
      *out = buf;
      return true;
    }
    case kItemDate:
    case kItemTime:
    case kItemDateTime: {
      nfDate d;
      if (!r.fixed(len, reinterpret_cast<unsigned char*>(&d), kDateLen)) return false;
      char dt[DATE_TEXT_SIZE + 1] = {}, tm[TIME_TEXT_SIZE + 1] = {};
      dateFmt(&d, dt, tm);
      *out = type == kItemDate ? dt : type == kItemTime ? tm : std::string(dt) + " " + tm;
      return true;
    }
    case kItemNone: return r.bytes(nullptr, len);
    case kItemAggregate:
      for (;;) {
        unsigned char h[kItemHdrLen];
        if (!r.bytes(h, kItemHdrLen)) return false;
        if (h[0] == kItemAggregateEnd) return true;
        std::string sub;
        if (!formatItem(r, h[0], h[3], GetTwo(h + 4), &sub, bad)) return false;
        if (!out->empty()) *out += ' ';
        *out += sub;
      }
    default: *bad = type; return false;
  }
}

// The longest blank-free word of a heading.
int longestWord(const std::string& s) {
  int best = 0, run = 0;
  for (char c : s) {
    run = c == ' ' ? 0 : run + 1;
    if (run > best) best = run;
  }
  return best;
}

// One table record, from its column count on: 0 at its end, else a code.
int showTable(Reader& r, int termWidth) {
  unsigned n = 0, titleLen = 0;
  std::string title;
  if (!r.u16(&n) || !r.u16(&titleLen) || !r.text(titleLen, &title)) return r.rc;
  std::vector<Column> cols(n);
  int total = 0;
  size_t longestHeading = 0;
  for (Column& c : cols) {
    unsigned w = 0, hl = 0;
    if (!r.u16(&w) || !r.u8(&c.align) || !r.u16(&hl) || !r.text(hl, &c.heading)) return r.rc;
    c.width = std::max(static_cast<int>(w), longestWord(c.heading));
    if (c.width < 1) c.width = 1;
    total += c.width;
    longestHeading = std::max(longestHeading, c.heading.size());
  }
  const char delim = silentRows != nullptr ? '\t' : commadelim ? ',' : tabdelim ? '\t' : 0;
  const int lineWidth = delim ? kRedirectedWidth : termWidth;
  int gap = 1;
  bool list = false;
  admChooseLayout(static_cast<int>(n), total, lineWidth, displayMode, &gap, &list);
  const std::string sep(static_cast<size_t>(gap), ' ');
  if (!delim && !dataOnly) {
    if (!title.empty()) showText(title, lineWidth, 1);
    emit("\n", 1);
    if (!list) {
      // Headings wrap within their columns, aligned, until all are used up.
      std::vector<std::vector<std::string>> heads;
      size_t rows = 0;
      for (const Column& c : cols) {
        heads.push_back(pieces(c.heading, c.width, c.width, false));
        rows = std::max(rows, heads.back().size());
      }
      for (size_t row = 0; row < rows; ++row) {
        std::string head;
        for (size_t i = 0; i < cols.size(); ++i) {
          if (i) head += sep;
          head += aligned(row < heads[i].size() ? heads[i][row] : "", cols[i].width,
                          cols[i].align);
        }
        while (!head.empty() && head.back() == ' ') head.pop_back();
        emitTableLine(head, lineWidth);
      }
      std::string dashes;
      for (size_t i = 0; i < cols.size(); ++i) {
        if (i) dashes += sep;
        dashes += std::string(static_cast<size_t>(cols[i].width), '-');
      }
      emitTableLine(dashes, lineWidth);
    }
  }
  const int headWidth = static_cast<int>(longestHeading) + 2;
  for (;;) {
    std::vector<std::string> values;
    std::vector<bool> numbers;
    for (size_t i = 0; i < cols.size(); ++i) {
      unsigned char h[kItemHdrLen];
      if (!r.bytes(h, kItemHdrLen)) return r.rc;
      if (h[0] == kItemTableEnd) return 0;
      std::string v;
      int bad = 0;
      if (!formatItem(r, h[0], h[3], GetTwo(h + 4), &v, &bad)) return bad != 0 ? bad : r.rc;
      values.push_back(v);
      numbers.push_back(isNumber(h[0]));
    }
    if (cols.empty()) {
      unsigned char h[kItemHdrLen];
      if (!r.bytes(h, kItemHdrLen)) return r.rc;
      if (h[0] == kItemTableEnd) return 0;
      return h[0];
    }
    std::string line;
    if (delim) {
      for (size_t i = 0; i < values.size(); ++i) {
        if (i) line += delim;
        // A value that holds the delimiter, or that does not fit in what is
        // left of the line (less the room of its quotes), is quoted; its
        // text stays as the server sent it.
        const long room = static_cast<long>(lineWidth) - static_cast<long>(line.size()) - 4;
        const bool quoted = values[i].find(delim) != std::string::npos ||
                            static_cast<long>(values[i].size()) > room;
        line += quoted ? "\"" + values[i] + "\"" : values[i];
      }
      if (silentRows != nullptr)
        silentRows->push_back(line.substr(0, kRedirectedWidth));
      else
        emit(line + "\n", 1);
    } else if (list) {
      // The heading part right-aligned, the value in the rest of the line;
      // a longer value goes on below, indented past the headings.
      const int room = lineWidth - headWidth > 0 ? lineWidth - headWidth : lineWidth;
      const int indent = headWidth + 1;
      const int more = lineWidth - indent > 0 ? lineWidth - indent : 1;
      for (size_t i = 0; i < values.size(); ++i) {
        const std::vector<std::string> part = pieces(values[i], room, more, numbers[i]);
        line = aligned(cols[i].heading + ": ", headWidth, kAlignRight) + part[0] + "\n";
        for (size_t k = 1; k < part.size(); ++k)
          line += std::string(static_cast<size_t>(indent), ' ') + part[k] + "\n";
        emit(line, 1);
      }
      emit("\n", 1);
    } else {
      // A value longer than its column goes on in further lines of the row,
      // each piece after one blank; finished columns are blank.
      std::vector<std::vector<std::string>> part;
      size_t rows = 0;
      for (size_t i = 0; i < values.size(); ++i) {
        part.push_back(pieces(values[i], cols[i].width, cols[i].width - 1, numbers[i]));
        rows = std::max(rows, part.back().size());
      }
      for (size_t row = 0; row < rows; ++row) {
        line.clear();
        for (size_t i = 0; i < values.size(); ++i) {
          if (i) line += sep;
          if (row == 0)
            line += aligned(part[i][0], cols[i].width, cols[i].align);
          else if (row < part[i].size() && cols[i].width > 1)
            line += " " + aligned(part[i][row], cols[i].width - 1, cols[i].align);
          else
            line += std::string(static_cast<size_t>(cols[i].width), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        emitTableLine(line, lineWidth);
      }
    }
  }
}

constexpr int kTextSession = 14985, kTextServer = 14986;

std::string label(int num) {
  char* text = nullptr;
  nlsprintf(text, num);
  std::string out = text != nullptr ? text : "";
  if (text != nullptr) rvqFree(text, trSrcFile, __LINE__);
  return out;
}

// A server message record, from its fixed part on.
bool showMessage(Reader& r, int width) {
  unsigned char fixed[kMessageFixed];
  if (!r.bytes(fixed, kMessageFixed)) return false;
  const unsigned number = GetFour(fixed + 4);
  unsigned total = 0;
  unsigned off[kMessageFields], len[kMessageFields];
  for (unsigned i = 0; i < kMessageFields; ++i) {
    off[i] = GetTwo(fixed + 15 + 4 * i);
    len[i] = GetTwo(fixed + 17 + 4 * i);
    total += len[i];
  }
  std::string var;
  if (!r.text(total, &var)) return false;
  // A field outside the variable area is shown empty.
  auto field = [&](unsigned i) {
    return off[i] <= var.size() && len[i] <= var.size() - off[i] ? var.substr(off[i], len[i])
                                                                  : std::string();
  };
  std::string msg = field(8);
  std::string id(8, ' ');
  if (msg.compare(0, 3, "QBV") == 0) {
    id = msg.substr(0, 8);
    msg = msg.size() > 8 ? msg.substr(8) : std::string();
    if (!msg.empty() && msg[0] == ' ') msg.erase(0, 1);
  }
  char head[160];
  snprintf(head, sizeof head, "%.8s (%s: %u, %s: %s) ", id.c_str(), label(kTextSession).c_str(),
           number, label(kTextServer).c_str(), field(1).c_str());
  showText(head + msg, width, 1);
  return true;
}

}  // namespace

int admWrapLine(const char* text, unsigned length, unsigned* used, char* line, int width) {
  if (width < 1) return -1;
  int n = 0;
  unsigned i = 0, lastBlankSrc = 0, srcOfLast = 0;
  int lastBlank = -1;
  while (i < length) {
    const char c = text[i];
    if (n == width) {
      if (c == ' ') {
        ++i;
      } else if (lastBlank >= width / 2) {
        n = lastBlank;
        i = lastBlankSrc + 1;
      } else {
        line[n - 1] = '-';
        i = srcOfLast;
      }
      break;
    }
    if (c == '~') {
      line[n++] = '\n';
      ++i;
      break;
    }
    srcOfLast = i;
    if (c == '\\' && length - i >= 3 && text[i + 1] == '~') {
      line[n++] = '~';
      i += 2;
      continue;
    }
    if (c == ' ') {
      lastBlank = n;
      lastBlankSrc = i;
    }
    line[n++] = c;
    ++i;
  }
  line[n] = '\0';
  *used = i;
  return 0;
}

void admChooseLayout(int n, int w, int lineWidth, int mode, int* gap, bool* list) {
  int fits = 0;
  for (int g = kGapMax; g >= 1 && fits == 0; --g)
    if (g * (n > 0 ? n - 1 : 0) + w <= lineWidth) fits = g;
  if (fits > 0) {
    *gap = fits;
    *list = mode == ADM_DISPLAY_LIST;
  } else {
    *list = mode != ADM_DISPLAY_TABLE;
    *gap = 0;  // a forced table has no blank between its columns
  }
}

int ProcessCommandResponse(Sess_o* session) {
  int rows = 0, termWidth = 0;
  clUtGetScreenSize(&rows, &termWidth);
  pager = Pager{};
  pager.height = mode == ADM_MODE_CONSOLE || mode == ADM_MODE_MOUNT ? 0 : rows;
  const int width =
      redirectlevel >= 0 || clUtIsStdoutRedirected() || fileout ? kRedirectedWidth : termWidth;
  Reader r{session};
  for (;;) {
    unsigned char type = 0;
    if (!r.u8(&type)) return r.rc;
    unsigned len = 0;
    std::string text;
    switch (type) {
      case kRecText:
      case kRecConsole:
        if (!r.u16(&len) || !r.text(len, &text)) return r.rc;
        showRecordText(text, type == kRecConsole ? termWidth : width, type == kRecText);
        break;
      case kRecBlock:
        if (!r.bytes(nullptr, 10) || !r.u16(&len) || !r.text(len, &text)) return r.rc;
        finishLine();
        showText(text, width, 1);
        break;
      case kRecMessage:
        finishLine();
        if (!showMessage(r, width)) return r.rc;
        break;
      case kRecTable: {
        finishLine();
        const int rc = showTable(r, width);
        if (rc != 0) return rc;
        break;
      }
      case kRecEnd: {
        unsigned status = 0, number = 0;
        finishLine();
        if (!r.u16(&status) || !r.u32(&number)) return r.rc;
        if (status == 0 && number > 0 && silentRows == nullptr && !pager.stopped)
          OutMsg(kMsgEndNumber, 1, number);
        return static_cast<int>(status);
      }
      default: break;  // not a record start: passed over
    }
  }
}

int admReadReplyRows(Sess_o* session, std::vector<std::string>* rows) {
  silentRows = rows;
  const int rc = ProcessCommandResponse(session);
  silentRows = nullptr;
  return rc;
}
