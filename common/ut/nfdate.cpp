// Dates and times in the seven-byte nfDate form.
#include "common/ut/nfdate.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/nls/codepage.h"
#include "common/string/dstringutils.h"
#include "common/string/pkfile.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfilehlp.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"

static const char trSrcFile[] = "nfdate.cpp";

namespace {

// Days before each month; the 13th value is the length of the year.
const unsigned short kSofar[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

constexpr long kDaysPer400Years = 146097;

int isLeap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
long yearLength(long year) { return kSofar[isLeap(year)][12]; }
int monthLength(long year, int mon) {
  return kSofar[isLeap(year)][mon] - kSofar[isLeap(year)][mon - 1];
}

unsigned short yearOf(const nfDate* d) { return GetTwo(d->year); }

// The platform's local time of a time in seconds since 1970.
void localTime(long seconds, std::tm& out) { psLocalTime(&seconds, out); }

// Stores the year; a year an nfDate cannot hold makes the whole date minus or
// plus infinite instead (false), since a wrapped year would put the date
// among real dates at the wrong place.
bool setYearOrInfinite(long year, nfDate* out) {
  if (year < 0) {
    dateSetMinusInfinite(out);
    return false;
  }
  if (year > NFDATE_MAX_YEAR) {
    dateSetPlusInfinite(out);
    return false;
  }
  SetTwo(out->year, static_cast<unsigned short>(year));
  return true;
}

// Sets month and day from a day of the year in 1 .. the year's length.
void setMonthDay(long year, long doy, nfDate* out) {
  const unsigned short* sofar = kSofar[isLeap(year)];
  int mon = 1;
  while (mon < 12 && sofar[mon] < doy) mon++;
  out->mon = static_cast<uint8_t>(mon);
  out->day = static_cast<uint8_t>(doy - sofar[mon - 1]);
}

// A separator of a scan format: white space matches any run of white space
// (none included), any other character itself.
bool matchSep(const char*& p, char sep) {
  if (isspace(static_cast<unsigned char>(sep))) {
    while (isspace(static_cast<unsigned char>(*p))) p++;
    return true;
  }
  if (*p != sep) return false;
  p++;
  return true;
}

// One "%d": optional white space, an optional sign and digits. A number that
// does not fit an int sets *overflow instead of wrapping.
bool scanInt(const char*& p, int* value, bool* overflow) {
  const char* s = p;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  const char* digits = (*s == '+' || *s == '-') ? s + 1 : s;
  if (!isdigit(static_cast<unsigned char>(*digits))) return false;
  char* end = nullptr;
  long v = StrToL(s, &end, 10);
  if (v > INT_MAX || v < INT_MIN) {
    *overflow = true;
    return false;
  }
  *value = static_cast<int>(v);
  p = end;
  return true;
}

// Reads "%d" sep "%d" sep "%d" as far as the text allows: the count read;
// p is left after the last number read.
int scanNumbers(const char*& p, char sep, int n[3], bool* overflow) {
  int count = 0;
  const char* at = p;
  while (count < 3) {
    const char* q = at;
    if (count > 0 && !matchSep(q, sep)) break;
    if (!scanInt(q, &n[count], overflow)) break;
    at = q;
    count++;
  }
  p = at;
  return count;
}

}  // namespace

void dateLocal(nfDate* out) {
  std::tm tm;
  localTime(static_cast<long>(time(nullptr)), tm);
  dateConvert(&tm, out);
}

void GetTimeOfDay(nfDate* out, long* microseconds) {
  long seconds = 0, usec = 0;
  psGetTimeOfDay(&seconds, &usec);
  if (microseconds != nullptr) *microseconds = usec;
  std::tm tm;
  localTime(seconds, tm);
  dateConvert(&tm, out);
}

void dateConvert(const std::tm* tm, nfDate* out) {
  if (!setYearOrInfinite(static_cast<long>(tm->tm_year) + 1900, out)) return;
  out->mon = static_cast<uint8_t>(tm->tm_mon + 1);
  out->day = static_cast<uint8_t>(tm->tm_mday);
  out->hour = static_cast<uint8_t>(tm->tm_hour);
  out->min = static_cast<uint8_t>(tm->tm_min);
  out->sec = static_cast<uint8_t>(tm->tm_sec);
}

std::tm dateNFDate2Tm(const nfDate* date) {
  std::tm tm;
  memset(&tm, 0, sizeof tm);
  tm.tm_year = static_cast<int>(yearOf(date)) - 1900;
  tm.tm_mon = static_cast<int>(date->mon) - 1;
  tm.tm_mday = date->day;
  tm.tm_hour = date->hour;
  tm.tm_min = date->min;
  tm.tm_sec = date->sec;
  tm.tm_wday = 0;
  tm.tm_yday = 0;
  tm.tm_isdst = 1;
  return tm;
}

int dateCmp(const nfDate* a, const nfDate* b) {
  unsigned short ya = yearOf(a), yb = yearOf(b);
  if (ya != yb) return ya < yb ? -1 : 1;
  const uint8_t* pa = &a->mon;
  const uint8_t* pb = &b->mon;
  for (int i = 0; i < 5; i++) {
    if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
  }
  return 0;
}

unsigned makeday(const nfDate* date) {
  if (date->mon < 1 || date->mon > 12) return 0;
  unsigned year = yearOf(date);
  return (year << 16) | (kSofar[isLeap(year)][date->mon - 1] + date->day);
}

nfDate* makedate(unsigned dayValue, nfDate* out) {
  long year = dayValue >> 16;
  long d = dayValue & 0xFFFF;
  while (d > yearLength(year)) {
    d -= yearLength(year);
    year++;
  }
  if (year > NFDATE_MAX_YEAR) {
    // Past the last year an nfDate holds: the date part of plus infinite.
    SetTwo(out->year, NFDATE_PLUS_INFINITE_YEAR);
    out->mon = 0;
    out->day = 0;
    return out;
  }
  SetTwo(out->year, static_cast<unsigned short>(year));
  setMonthDay(year, d, out);
  return out;
}

void dateIncr(const nfDate* a, int days, nfDate* out) {
  nfDate r = *a;
  if (a->mon < 1 || a->mon > 12) {
    *out = r;
    return;
  }
  long year = yearOf(a);
  long d = static_cast<long>(makeday(a) & 0xFFFF) + days;
  // Whole 400-year cycles first, so large counts cost no long loops.
  if (d > kDaysPer400Years || d < -kDaysPer400Years) {
    long cycles = d / kDaysPer400Years;
    year += cycles * 400;
    d -= cycles * kDaysPer400Years;
  }
  while (d < 1) {
    year--;
    d += yearLength(year);
  }
  while (d > yearLength(year)) {
    d -= yearLength(year);
    year++;
  }
  if (setYearOrInfinite(year, &r)) setMonthDay(year, d, &r);
  *out = r;
}

int dateSub(const nfDate* a, const nfDate* b) {
  unsigned va = makeday(a), vb = makeday(b);
  if (va < vb) return 0;
  // Held wide: dates far apart must not wrap to a small count.
  long sum = va & 0xFFFF;
  for (long y = static_cast<long>(va >> 16) - 1; y >= static_cast<long>(vb >> 16); y--)
    sum += yearLength(y);
  return static_cast<int>(sum - static_cast<long>(vb & 0xFFFF));
}

void dateSetMinusInfinite(nfDate* date) { memset(date, 0, sizeof *date); }

void dateSetPlusInfinite(nfDate* date) {
  memset(date, 0, sizeof *date);
  SetTwo(date->year, NFDATE_PLUS_INFINITE_YEAR);
}

void dateNfdateToDsdate(const nfDate* in, dsDate_t* out) {
  out->year = yearOf(in);
  out->mon = in->mon;
  out->day = in->day;
  out->hour = in->hour;
  out->min = in->min;
  out->sec = in->sec;
}

void dateDsdateToNfdate(const dsDate_t* in, nfDate* out) {
  SetTwo(out->year, in->year);
  out->mon = in->mon;
  out->day = in->day;
  out->hour = in->hour;
  out->min = in->min;
  out->sec = in->sec;
}

namespace {

// The pattern with every %p replaced by the text of the half of the day, so
// that the chosen AM and PM texts appear whatever the locale's own are.
std::string withAmPm(const char* pattern, int hour) {
  const char* ampm = hour < 12 ? am_str : pm_str;
  std::string out;
  for (const char* p = pattern; *p; p++) {
    if (p[0] == '%' && p[1] == 'p') {
      for (const char* a = ampm; *a; a++) {
        if (*a == '%') out += '%';
        out += *a;
      }
      p++;
    } else if (p[0] == '%' && p[1] != '\0') {
      out += p[0];
      out += p[1];
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

void formatPart(const struct tm& tm, const char* pattern, char* out) {
  std::string f = withAmPm(pattern, tm.tm_hour);
  if (strftime(out, PS_DATE_TEXT_LEN, f.c_str(), &tm) == 0) out[0] = '\0';
}

}  // namespace

void psDateFormat(const nfDate* date, char* dateText, char* timeText) {
  if (date == nullptr) return;
  // A month outside 1-12 is printed as it stands, so that a text of a date
  // that is no date never reads back as a real one (the C library names no
  // month for it). An nfDate carries no daylight-saving flag.
  struct tm tm = dateNFDate2Tm(date);
  tm.tm_isdst = -1;
  if (dateText) {
    formatPart(tm, date_fmt_str, dateText);
    size_t n = strlen(dateText);
    if (n < 9) strcpy(dateText + n, "  ");
  }
  if (timeText) formatPart(tm, time_fmt_str, timeText);
}

void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText) {
  char d[PS_DATE_TEXT_LEN], t[PS_DATE_TEXT_LEN];
  psDateFormat(date, dateText ? d : nullptr, timeText ? t : nullptr);
  if (date == nullptr) return;
  auto widen = [](wchar_t* out, const char* in) {
    size_t n = mbstowcs(out, in, PS_DATE_TEXT_LEN - 1);
    out[n == static_cast<size_t>(-1) ? 0 : n] = 0;
  };
  if (dateText) widen(dateText, d);
  if (timeText) widen(timeText, t);
}

char* psDateTimeToString(const long* time, char* out) {
  static_assert(PS_DATETIME_TEXT_LEN >= DATETIME_TEXT_SIZE, "room of a date-and-time text");
  if (out == nullptr) return out;
  struct tm tm;
  if (psLocalTime(time, tm) != 0) {
    out[0] = '\0';
    return out;
  }
  nfDate date;
  dateConvert(&tm, &date);
  return dateNfDateToString(&date, out);
}

void dateFmt(const nfDate* date, char* dateText, char* timeText) {
  psDateFormat(date, dateText, timeText);
}

char* dateNfDateToString(const nfDate* date, char* out) {
  char d[DATE_TEXT_SIZE], t[TIME_TEXT_SIZE];
  dateFmt(date, d, t);
  pkSprintf(DATETIME_TEXT_SIZE, out, "%s %s", d, t);
  return out;
}

char* dateDsdateToString(const dsDate_t* date, char* out) {
  nfDate nf;
  dateDsdateToNfdate(date, &nf);
  return dateNfDateToString(&nf, out);
}

char* dateNfTimeToString(const nfDate* date, char* out) {
  pkSprintf(TIME24_TEXT_SIZE, out, "%2.2d%c%2.2d%c%2.2d", date->hour, time_sep, date->min, time_sep,
            date->sec);
  return out;
}

wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* out) {
  wint_t sep = btowc(static_cast<unsigned char>(time_sep));
  if (sep == WEOF) sep = static_cast<unsigned char>(time_sep);
  pkSprintf(TIME24_TEXT_SIZE, out, L"%2.2d%lc%2.2d%lc%2.2d", static_cast<int>(date->hour), sep,
            static_cast<int>(date->min), sep, static_cast<int>(date->sec));
  return out;
}

int dateParse(const char* text, nfDate* out) {
  if (text == nullptr || out == nullptr) return DATE_PARSE_BAD_TEXT;
  if (text[0] != '+') return strpDate(text, date_fmt_str, out);
  char* end = nullptr;
  long days = StrToL(text + 1, &end, 10);
  if (days > INT_MAX || days < INT_MIN) {
    TRACE(TR_GENERAL, "dateParse: day count of '%s' is out of range\n", text);
    return DATE_PARSE_BAD_TEXT;
  }
  nfDate now, r;
  dateLocal(&now);
  dateIncr(&now, static_cast<int>(days), &r);
  if (r.mon == 0) {
    TRACE(TR_GENERAL, "dateParse: '%s' leads outside the years a date holds\n", text);
    return DATE_PARSE_BAD_TEXT;
  }
  *out = r;
  return DATE_PARSE_OK;
}

int timeParse(const char* text, nfDate* out) { return strpTime(text, time_fmt_str, out); }

int strpDate(const char* text, const char* pattern, nfDate* out) {
  if (text == nullptr || pattern == nullptr || out == nullptr) return DATE_PARSE_BAD_TEXT;
  int ypos = -1, dpos = -1, mpos = -1;
  int conv = 0;
  for (const char* p = pattern; *p != '\0' && conv < 3; p++) {
    if (*p != '%') continue;
    if (*++p == '\0') break;
    if (*p == 'Y' || *p == 'y')
      ypos = conv;
    else if (*p == 'd')
      dpos = conv;
    else if (*p == 'm')
      mpos = conv;
    conv++;
  }
  if (ypos < 0 || dpos < 0 || mpos < 0) {
    TRACE(TR_GENERAL, "strpDate: pattern '%s' lacks a year, month or day\n", pattern);
    return DATE_PARSE_BAD_TEXT;
  }

  int n[3] = {0, 0, 0};
  bool overflow = false;
  const char* p = text;
  if (scanNumbers(p, date_sep, n, &overflow) < 3 || overflow) return DATE_PARSE_BAD_TEXT;

  int year = n[ypos], mon = n[mpos], day = n[dpos];
  if (year < 0) return DATE_PARSE_BAD_TEXT;
  if (year >= 100) {
    if (year < 1990 || year > NFDATE_MAX_YEAR) return DATE_PARSE_BAD_TEXT;
  } else {
    if (mon < 1 || mon > 12) return DATE_PARSE_BAD_TEXT;
    year += year < 90 ? 2000 : 1900;
  }
  if (mon < 1 || mon > 12) return DATE_PARSE_BAD_TEXT;
  if (day < 1 || day > monthLength(year, mon)) return DATE_PARSE_BAD_TEXT;

  SetTwo(out->year, static_cast<unsigned short>(year));
  out->mon = static_cast<uint8_t>(mon);
  out->day = static_cast<uint8_t>(day);
  return DATE_PARSE_OK;
}

int strpTime(const char* text, const char* pattern, nfDate* out) {
  if (text == nullptr || pattern == nullptr || out == nullptr) return DATE_PARSE_BAD_TEXT;
  int hpos = -1, mpos = -1, spos = -1;
  bool h12 = false, h24 = false, hasP = false;
  int conv = 0;
  for (const char* p = pattern; *p != '\0' && conv < 4; p++) {
    if (*p != '%') continue;
    if (*++p == '\0') break;
    // Only the first three conversions can name a number of the text.
    bool numbered = conv < 3;
    switch (*p) {
      case 'H':
        h24 = true;
        if (numbered) hpos = conv;
        break;
      case 'I':
        h12 = true;
        if (numbered) hpos = conv;
        break;
      case 'M':
        if (numbered) mpos = conv;
        break;
      case 'S':
        if (numbered) spos = conv;
        break;
      case 'p': hasP = true; break;
      default: break;
    }
    conv++;
  }
  // A pattern that names no clock kind, or both, or lacks a field cannot be
  // read at all: the same answer as a 12-hour clock without AM and PM.
  if (h12 != hasP || (h12 && h24) || hpos < 0 || mpos < 0 || spos < 0) {
    TRACE(TR_GENERAL, "strpTime: pattern '%s' is not usable\n", pattern);
    return DATE_PARSE_BAD_PATTERN;
  }

  int n[3] = {0, 0, 0};
  bool overflow = false;
  const char* p = text;
  int count = scanNumbers(p, time_sep, n, &overflow);
  if (overflow) return DATE_PARSE_BAD_TEXT;

  char ampm[6] = "";  // "%5s"
  bool haveAmpm = false;
  if (count == 3) {
    while (isspace(static_cast<unsigned char>(*p))) p++;
    size_t k = 0;
    while (k < 5 && p[k] != '\0' && !isspace(static_cast<unsigned char>(p[k]))) {
      ampm[k] = p[k];
      k++;
    }
    ampm[k] = '\0';
    haveAmpm = k > 0;
  }

  bool isAm = false, isPm = false;
  if (count == 1 || count == 2) {
    char* end = nullptr;
    if (count == 1 && hpos == 0) {
      StrToL(text, &end, 10);
    } else if (hpos + mpos >= 2) {
      return DATE_PARSE_BAD_TEXT;
    } else {
      const char* sep = strchr(text, time_sep);
      if (sep == nullptr) return DATE_PARSE_BAD_TEXT;
      StrToL(sep + 1, &end, 10);
    }
    const char* rest = end;
    if (*rest == time_sep) rest++;
    if (h12) {
      if (StriCmp(rest, am_str) == 0)
        isAm = true;
      else if (StriCmp(rest, pm_str) == 0)
        isPm = true;
      else
        return DATE_PARSE_BAD_TEXT;
    } else if (*rest != '\0') {
      return DATE_PARSE_BAD_TEXT;
    }
  } else if (h12) {
    if (count != 3 || !haveAmpm) return DATE_PARSE_BAD_TEXT;
    if (StriCmp(ampm, am_str) == 0)
      isAm = true;
    else if (StriCmp(ampm, pm_str) == 0)
      isPm = true;
    else
      return DATE_PARSE_BAD_TEXT;
  } else if (count != 3 || haveAmpm) {
    return DATE_PARSE_BAD_TEXT;
  }

  int hour = n[hpos], min = n[mpos], sec = n[spos];
  if (h12 ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return DATE_PARSE_BAD_TEXT;
  if (min < 0 || min > 59 || sec < 0 || sec > 59) return DATE_PARSE_BAD_TEXT;
  if (isAm && hour == 12) hour = 0;
  if (isPm && hour < 12) hour += 12;

  out->hour = static_cast<uint8_t>(hour);
  out->min = static_cast<uint8_t>(min);
  out->sec = static_cast<uint8_t>(sec);
  return DATE_PARSE_OK;
}

int dateValidateDsDate(const dsDate_t* date) {
  if (date == nullptr) return 0;
  char text[DATETIME_TEXT_SIZE];
  dateDsdateToString(date, text);
  nfDate parsed;
  memset(&parsed, 0, sizeof parsed);
  if (strpDate(text, date_fmt_str, &parsed) != DATE_PARSE_OK) return 0;
  return (date->hour < 24 && date->min < 60 && date->sec < 60) ? 1 : 0;
}
