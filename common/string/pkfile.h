// Formatted output, line input and output, opening, removing and renaming of
// files for both text widths, the line-by-line copy of a text file, and the
// rewriting of format strings for wide arguments. No state, no locks;
// pkCopyFile yields through the program hook SwitchProcess after every line.
#pragma once

#include <cstdio>
#include <cwchar>

// Room for the narrow form of a wide path (bytes, terminator included) for
// open, remove and copy, and for each path of a rename.
constexpr size_t PK_WPATH_BUF = 1024;
constexpr size_t PK_WRENAME_BUF = 257;

// Formatted output. For the buffer forms the first argument is the buffer's
// capacity (bytes, or wide characters): output is cut to fit and always
// terminated, and the result is the number of characters stored. A capacity of
// 0, a null buffer or format, or a narrow format error gives -1 (a buffer of at
// least one element then holds ""). The stream forms ignore the first argument and
// give what vprintf/vfprintf give (-1 for a null stream or format).
int pkPrintf(unsigned unused, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int pkSprintf(unsigned size, char* buf, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int pkSprintf(unsigned size, wchar_t* buf, const wchar_t* fmt, ...);
// args is a va_list, passed as it decays (or its address).
int pkVsprintf(unsigned size, char* buf, const char* fmt, void* args);
int pkVsprintf(unsigned size, wchar_t* buf, const wchar_t* fmt, void* args);
int pkFprintf(unsigned unused, FILE* f, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// fputs, fputws, fgets, fgetws; a null argument gives EOF or null.
int pkFputs(const char* text, FILE* f);
int pkFputs(const wchar_t* text, FILE* f);
char* pkFgets(char* buf, int size, FILE* f);
wchar_t* pkFgets(wchar_t* buf, int size, FILE* f);

// fopen with large-file support; the wide path is converted to narrow text
// first. Null (errno set) when the path is null, cannot be converted, or does
// not fit PK_WPATH_BUF (ENAMETOOLONG).
FILE* pkFopen(const char* path, const char* mode);
FILE* pkFopen(const wchar_t* path, const char* mode);

// remove and rename; 0 or -1 (errno set), as a short.
short pkRemove(char* path);
short pkRemove(wchar_t* path);
short pkRename(const char* from, const char* to);
short pkRename(const wchar_t* from, const wchar_t* to);

// Copies a text file line by line (pieces of at most 511 bytes), calling
// SwitchProcess(0) after each; the target is opened with "w" (created or
// truncated). 1 when the whole source reached the target; 0 when either file
// could not be opened or a read, write, flush or close failed (errno set).
int pkCopyFile(char* source, char* target);
int pkCopyFile(wchar_t* source, wchar_t* target);

// Not available on this platform: always 0.
int pkLocateFile(char* a, char* b, char* c, char* d, unsigned* e);

// A new format (tagged memory, free with dsFree) in which each conversion whose
// mask bit is set (lowest bit: first conversion, "%%" counting as one) and that
// is 's' or 'c' gains the size prefix 'l'. Null for a null format or short memory.
wchar_t* scanstr(unsigned mask, wchar_t* fmt);
