// Code pages and the date, time and number formats: the format numbers chosen
// by DATEFORMAT, TIMEFORMAT and NUMBERFORMAT, the patterns and separators the
// date and number functions use, the check of a locale's own patterns, and
// four single-byte code pages with their 16-bit Unicode values. Written only
// while options are applied, read by every thread; no lock.
#pragma once

#include "common/unx/unicode.h"  // thousand_sep, decimal_sep, subsecond_sep

constexpr int NLS_FMT_STR_LEN = 12;            // room of date_fmt_str and time_fmt_str
constexpr int NLS_AMPM_LEN = 6;                // room of am_str and pm_str
constexpr unsigned short NLS_NO_UCS = 0xFFFF;  // a byte without Unicode value

extern unsigned date_fmt;                   // DATEFORMAT number
extern unsigned time_fmt;                   // TIMEFORMAT number
extern unsigned number_fmt;                 // NUMBERFORMAT number
extern char date_fmt_str[NLS_FMT_STR_LEN];  // strftime pattern, "%m/%d/%Y" at start
extern char time_fmt_str[NLS_FMT_STR_LEN];  // "%H:%M:%S" at start
extern char am_str[NLS_AMPM_LEN];           // the texts for %p
extern char pm_str[NLS_AMPM_LEN];
extern char date_sep;  // third character of the date pattern
extern char time_sep;  // third character of the time pattern

// Store the number and derive the pattern or separators; the forms without
// argument derive from the stored number.
void setDateFmt(int fmt);
void setTimeFmt(int fmt);
void setNumberFmt(int fmt);
void setDateFmt();
void setTimeFmt();
void setNumberFmt();

// 1 when the system can parse dates (times) written with the pattern, else 0.
int validateDateFmtStr(const char* pattern);
int validateTimeFmtStr(const char* pattern);

// The 256-entry table of code page 367, 819, 437 or 850; null for any other.
extern const unsigned short ucsUSASCII[256];
extern const unsigned short ucsISO88591[256];
extern const unsigned short ucsOrvane437[256];
extern const unsigned short ucsOrvane850[256];
const unsigned short* nlsGetUCSTable(int codePage);

// Single-byte text to 16-bit Unicode (two bytes a character, host order).
// 0; -1 unknown code page or an output smaller than twice the input; -2 a
// byte without value (the output so far stays).
int nlsLocalToUcs(int codePage, const char* in, unsigned inBytes, char* out, unsigned outSize,
                  unsigned* outBytes);
// 16-bit Unicode (host order) to single-byte text, zero-terminated. 0; -1
// unknown code page or an output smaller than half the input plus one; -2 a
// character the code page lacks.
int nlsUcsToLocal(int codePage, const char* in, unsigned inBytes, char* out, unsigned outSize,
                  unsigned* outBytes);
