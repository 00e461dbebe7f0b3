// The system information report's framing: section headers, separator lines,
// whole files copied into the report, and the creation of the report file.
// Called by the report's common sections (common/ut/sysinfo.h) and by the
// platform sections (common/unxsvc/pssysinfo.h). No lock: one caller per stream.
#pragma once

#include <cstdio>

// Characters of the separator line framing every section header.
constexpr unsigned SI_SEPARATOR_COUNT = 79;
// A file copied into the report passes through a buffer of this size.
constexpr unsigned SI_COPY_BUFFER_SIZE = 32768;

// The prefix when given, piece count times (nothing for a null piece or a
// count of 0), the suffix when given, and a line end.
void siWriteSeparatorLine(const char* piece, unsigned count, const char* prefix, const char* suffix,
                          FILE* out);
void siWriteSeparatorLine(const wchar_t* piece, unsigned count, const wchar_t* prefix,
                          const wchar_t* suffix, FILE* out);

// A section header: 79 "=", the name, 79 "=", each on a line of its own.
void siWriteHeader(const char* name, FILE* out);
void siWriteHeader(const wchar_t* name, FILE* out);

// Copies the file at path (opened with the stdio read mode given) into the
// report unchanged, then one empty line. A file that cannot be opened writes
// "Unable to open file '<path>' (it may not exist)" instead; a buffer that
// cannot be had writes an error line to standard output and copies nothing.
void siWriteFile(const char* path, const char* mode, FILE* out);
void siWriteFile(const wchar_t* path, const char* mode, FILE* out);
// Copies an options file as siWriteFile does, except that the value of a
// statement whose keyword names a secret option (secretOptionName) is shown
// as SECRET_MASK: the report may be mailed around, the passwords must not be.
void siWriteOptionsFile(const char* path, FILE* out);

// Creates or replaces the report file for writing, readable by its owner
// only: it carries the options files and the environment. A final symbolic
// link, anything but a regular file and another user's file are refused
// (psOpenOwnFile). Null with errno set.
FILE* siOpenReport(const char* path);
