// Dates and times: the seven-byte nfDate every date travels in (wire, local
// databases, comparisons), its in-memory twin dsDate_t, day arithmetic, and the
// date and time texts in the configured DATEFORMAT and TIMEFORMAT. Called by
// tracing, logs, timers and the verb layer; no lock (the patterns and
// separators of codepage.h are read as they stand).
//
// nfDate (wire and file format, 7 bytes, no padding):
//   [0..1] year, unsigned big-endian (2006 = 0x07 0xD6)
//   [2] month 1-12   [3] day 1-31   [4] hour 0-23   [5] minute 0-59   [6] second 0-59
// Minus infinite is all seven bytes zero; plus infinite is year 0xFFFF and the
// other five bytes zero, so every real date compares between them.
#pragma once

#include <cstdint>
#include <ctime>
#include <cwchar>

struct nfDate {
  uint8_t year[2];  // big-endian
  uint8_t mon;
  uint8_t day;
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};
static_assert(sizeof(nfDate) == 7, "nfDate is a seven-byte wire form");

constexpr int NFDATE_YEAR_OFFSET = 0;
constexpr int NFDATE_MON_OFFSET = 2;
constexpr int NFDATE_DAY_OFFSET = 3;
constexpr int NFDATE_HOUR_OFFSET = 4;
constexpr int NFDATE_MIN_OFFSET = 5;
constexpr int NFDATE_SEC_OFFSET = 6;
constexpr unsigned short NFDATE_PLUS_INFINITE_YEAR = 0xFFFF;
constexpr unsigned short NFDATE_MAX_YEAR = 0xFFFE;  // the latest year of a real date

// The same fields in memory, the year in host byte order.
struct dsDate_t {
  uint16_t year;
  uint8_t mon;
  uint8_t day;
  uint8_t hour;
  uint8_t min;
  uint8_t sec;
};

constexpr int PS_DATE_TEXT_LEN = 16;                        // room of each text of psDateFormat
constexpr int PS_DATETIME_TEXT_LEN = 2 * PS_DATE_TEXT_LEN;  // room of a date-and-time text

// Room the text functions need in the caller's buffer, terminator included.
// The date and time texts are those of psDateFormat.
constexpr int DATE_TEXT_SIZE = PS_DATE_TEXT_LEN;                     // a date text of dateFmt
constexpr int TIME_TEXT_SIZE = PS_DATE_TEXT_LEN;                     // a time text of dateFmt
constexpr int DATETIME_TEXT_SIZE = DATE_TEXT_SIZE + TIME_TEXT_SIZE;  // date, blank, time
constexpr int TIME24_TEXT_SIZE = 9;  // "hh:mm:ss" of dateNfTimeToString

// Parser results.
constexpr int DATE_PARSE_OK = 0;
constexpr int DATE_PARSE_BAD_PATTERN = 1;  // a time pattern whose clock kind is inconsistent
constexpr int DATE_PARSE_BAD_TEXT = 2;     // text does not fit the pattern, or out of range

// The current local date and time; GetTimeOfDay also stores the microseconds
// of the current second.
void dateLocal(nfDate* out);
void GetTimeOfDay(nfDate* out, long* microseconds);

// Broken-down time to nfDate. A year outside 0 to 0xFFFE becomes minus or
// plus infinite rather than a wrapped year.
void dateConvert(const std::tm* tm, nfDate* out);
// nfDate to broken-down time: tm_wday and tm_yday 0, tm_isdst 1.
std::tm dateNFDate2Tm(const nfDate* date);

// Negative, 0 or positive as a is before, equal to or after b.
int dateCmp(const nfDate* a, const nfDate* b);
// Whole calendar days from b to a, times of day ignored; 0 when a is before b.
int dateSub(const nfDate* a, const nfDate* b);
// out = a plus days (negative goes back, across years too); the time of day
// is kept. A date that is no date (month outside 1-12, as the infinites) is
// copied unchanged; a result beyond the years an nfDate holds becomes minus
// or plus infinite. out may be a.
void dateIncr(const nfDate* a, int days, nfDate* out);

// The day value: year << 16 | day of the year (1 for 1 January); 0 when the
// month is not 1-12.
unsigned makeday(const nfDate* date);
// Sets out's year, month and day from a day value (time bytes untouched).
nfDate* makedate(unsigned dayValue, nfDate* out);

void dateSetMinusInfinite(nfDate* date);
void dateSetPlusInfinite(nfDate* date);

void dateNfdateToDsdate(const nfDate* in, dsDate_t* out);
void dateDsdateToNfdate(const dsDate_t* in, nfDate* out);

// Formats the date and the time with date_fmt_str and time_fmt_str (%p gives
// am_str or pm_str) into texts of at most 15 characters; a date text shorter
// than 9 characters gets two blanks appended. A null output is skipped.
void psDateFormat(const nfDate* date, char* dateText, char* timeText);
void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText);
// The time (seconds since 1970) in local time as dateNfDateToString writes
// it (date text, a blank, time text), within PS_DATETIME_TEXT_LEN bytes;
// returns out.
char* psDateTimeToString(const long* time, char* out);

// The date text (date_fmt_str; fewer than 9 characters get two blanks
// appended) and the time text (time_fmt_str), each into DATE_TEXT_SIZE or
// TIME_TEXT_SIZE bytes; a null text pointer is skipped. Formatted by
// psDateFormat.
void dateFmt(const nfDate* date, char* dateText, char* timeText);
// Date text, one blank, time text, into DATETIME_TEXT_SIZE bytes; returns out.
char* dateNfDateToString(const nfDate* date, char* out);
char* dateDsdateToString(const dsDate_t* date, char* out);
// hh, time_sep, mm, time_sep, ss, always on the 24-hour clock, into
// TIME24_TEXT_SIZE characters; returns out.
char* dateNfTimeToString(const nfDate* date, char* out);
wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* out);

// A date typed by a user: "+N" is now plus N days (the whole of out is
// written); anything else is read with date_fmt_str. 0 or 2.
int dateParse(const char* text, nfDate* out);
// A time of day typed by a user, read with time_fmt_str. 0, 1 or 2.
int timeParse(const char* text, nfDate* out);
// The parsers behind them. On failure out is untouched: strpDate writes year,
// month and day together and only on success, strpTime hour, minute and
// second likewise.
int strpDate(const char* text, const char* pattern, nfDate* out);
int strpTime(const char* text, const char* pattern, nfDate* out);

// 1 when the date reads back through date_fmt_str and its time of day is in
// range, else 0.
int dateValidateDsDate(const dsDate_t* date);
