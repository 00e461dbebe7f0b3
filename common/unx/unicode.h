// Local and Unicode text conversion: the process locale, separators, code page
// and message language (psEnvInit), the converters between the local code set,
// UTF-8 and four-byte wide text (psNlsInit), case mapping and number parsing of
// local text, and forwarding of messages to the system log. psEnvInit and
// psNlsInit run once at start-up; conversions take a converter lock each.
#pragma once

#include <cwchar>

// Language code of the process: 3 for the double-byte message languages, 4
// for Zh_CN, 1 for all others.
enum dsNLSCode_t : int {
  dsNLS_SBCS = 1,
  dsNLS_DBCS = 3,
  dsNLS_ZHCN = 4,
};

// Process-wide locale values. Longer names from the environment are cut to
// the field.
extern char CodePage[64];   // the locale's code set name
extern char Locale[256];    // the locale name
extern char Language[256];  // the normalised language name
extern char rvqLocale[64];  // the language when it is one of the message languages
extern char thousand_sep;
extern char decimal_sep;
extern char subsecond_sep;  // always the decimal separator
extern int CodePageId;      // 819, 850 or 367, set by psNlsInit

// With 1 sets the process locale from the environment, else only reads it.
dsNLSCode_t psEnvInit(int mode);
// The locale's one-byte thousands and decimal separators ("," and "." when the
// locale gives none; a multibyte thousands separator becomes a blank, a
// multibyte decimal separator ".").
void psGetLocaleSeparators(char* thousand, char* decimal);
// The code page number of a code set name: 819, 850 or 367.
int psCodePageIdOf(const char* codeSet);

// Makes the converter record once: 0 (also when a converter failed to open;
// the conversions report it), -1 when memory runs out.
int psNlsInit();
// Closes every converter and forgets the record.
void psNlsTerm();

// Local text to wide text. out receives 4 bytes per character, zero-terminated
// when outSize leaves room; *written the bytes of the characters. -1 when a
// converter is missing, the text is not valid in the local code set, or out
// is too small for the whole text (nothing is written beyond outSize).
int psLocalToUcs(const char* src, unsigned ignored, wchar_t* out, unsigned outSize,
                 unsigned* written);
// Wide text to local text, zero-terminated within outSize bytes; -1 when a
// converter is missing, a character has no local form, or out is too small.
int psUcsToLocal(const wchar_t* src, unsigned ignored, char* out, unsigned outSize);
// The wide-to-wide forms: the first is not provided (traces, returns 0); the
// second copies count characters (bounded by outSize bytes) and terminates.
int psLocalToUcs(const wchar_t* src, unsigned ignored, wchar_t* out, unsigned outSize,
                 unsigned* written);
int psUcsToLocal(const wchar_t* src, unsigned count, wchar_t* out, unsigned outSize);
int psDoesWcsMapToMbs(const wchar_t* text);

// The current time of day.
void psGetTimeOfDay(long* seconds, long* microseconds);

// Locale-aware case mapping in place; a character whose mapped form would
// take more bytes keeps its own form, so the text never grows. Null ignored.
void psStrUpper(char* text);
void psStrLower(char* text);

unsigned long psStrToUl(const char* text, char** end, int base);
long long psStrToLL(const char* text, char** end, int base);
unsigned long long psStrToUll(const char* text, char** end, int base);
unsigned long psStrToUl(const wchar_t* text, wchar_t** end, int base);
long long psStrToLL(const wchar_t* text, wchar_t** end, int base);
unsigned long long psStrToUll(const wchar_t* text, wchar_t** end, int base);

// Kind 7 with send set writes the text to the system log at error priority
// (as plain text); other kinds are not logged on this platform. Returns 0.
int psLogMsg(short kind, const char* text, int send);

void getDefaultLangAbbrev(char* out);  // "enu"
void getDefaultLangRepos(char* out);   // "rvqclientV3.cat"
int queryRegistryForLanguages();       // 0: no language packs are listed here
