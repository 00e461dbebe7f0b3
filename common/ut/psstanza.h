// Stanza files: text files of named stanzas ("[name]") holding key=value
// lines, with ';' comments, names compared without regard to case and
// ${NAME} environment references in values. Every call reads the file, and a
// put rewrites it, whole; the caller serialises the use of one file (the
// file-space statistics hold a lock file around each call). No locks here.
//
// File format (one line each, ending in a newline):
//   [name]        stanza header; found by the bracketed name anywhere in a
//                 non-comment line, compared in upper case (a-z folded)
//   key=value     key: from the first non-blank character to the first '='
//                 (blanks before the '=' belong to it); value: all after the
//                 '=', leading blanks kept, trailing white space dropped
//   ; text        comment (first non-blank character ';'); blank lines
// A stanza runs to the next line whose first non-blank character is '['. A
// line holds at most STANZA_LINE_MAX characters before its newline; the
// readers refuse a longer one.
#pragma once

#include <cstdio>

constexpr int STANZA_LINE_MAX = 1059;
// Room of a value buffer (GetPrivateProfileString, ExpandEnvironmentStrings):
// one line and its terminator.
constexpr unsigned STANZA_VALUE_BUF = STANZA_LINE_MAX + 1;

// The key's value with its environment references expanded (tagged memory,
// free with dsFree); null when the file cannot be read or the value (or the
// default, for a missing key) is empty.
char* psGetStanzaStringValue(char* stanza, char* key, char* defaultValue, char* fileName);
// Puts key=value first in the stanza (creating the file or the stanza when
// missing) and drops the key's old line: 1 when written; 0 for a null or
// empty key or value, or when the file cannot be opened or rewritten (it is
// then left as it was).
int psPutStanzaStringValue(char* stanza, char* key, char* value, char* fileName);
// The stanza's entry lines (trailing white space dropped, references
// expanded), each new in tagged memory, into lines (room for maximum + 1
// pointers) followed by a null; *count the number. 0; 104 when the stanza is
// missing or empty or the file cannot be read; 146 when it holds more than
// maximum lines (no line is returned).
int psGetStanzaStrings(char* fileName, char* stanza, char** lines, unsigned short* count,
                       unsigned short maximum);
// Replaces the stanza's entries (its comments kept) by the null-terminated
// lines: 1 when written, 0 when the file cannot be opened or rewritten.
int psPutStanzaStrings(char* fileName, char* stanza, char** lines);

// The key's raw value (no expansion), or the default, into out (of
// STANZA_VALUE_BUF bytes; cut to fit): its length. 0 with out unchanged when
// the file cannot be opened or a line is too long.
int GetPrivateProfileString(char* stanza, char* key, char* defaultValue, char* out, char* fileName);
// The stanza's raw entry lines as new strings followed by a null (room for
// maximum + 1 pointers): their number; 0 when the file cannot be opened, the
// stanza is missing or a line is too long; maximum + 1 when it holds more
// than maximum lines (the lines gathered are freed and their slots cleared).
unsigned short GetPrivateProfileSection(char* stanza, char** lines, char* fileName,
                                        unsigned short maximum);
// Reads from the file's position to just after the stanza's header: 1 when
// found; 0 when not found, on a read error or a too long line.
int FindStanza(char* stanza, FILE* file);
// in with its ${NAME} references replaced by the variables' values (nothing
// for an unset one; an unclosed reference names the rest) into out, of
// STANZA_VALUE_BUF bytes; a longer result is cut.
void ExpandEnvironmentStrings(char* in, char* out);

// A writer of a put: writes the new content of the stanza to the file; its
// result becomes the put's.
typedef int (*stanzaWriter_t)(FILE* file, void* key, void* data);
// The rewrite step of the puts, for a file whose stanza was found: file (open
// for reading, closed here) is read whole, and the rewritten file holds the
// lines up to the stanza's header, what writer writes, and the rest of the
// stanza: comment lines (';' in the first column) kept, from the first line
// holding '[' on everything unchanged, of the others none for a stanza write
// (key null) and all but the first line of that key for a value write. The
// writer's result; 0 when the file cannot be read or rewritten (it is then
// left as it was).
int InsertStanzaStuff(char* fileName, char* stanza, FILE* file, void* key, void* data,
                      stanzaWriter_t writer);
// Writers: each line of the null-terminated array (char**) and a newline; and
// "key=value\n" (char*). 1.
int ArrayInsert(FILE* file, void* key, void* lines);
int ValueInsert(FILE* file, void* key, void* value);
