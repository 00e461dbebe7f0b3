// The help libraries of the web client: one ".htl" file per language
// directory packing many members behind a sorted table of contents. The file
// starts with a signed 16-bit entry count, then the 72-byte entries (a
// NUL-terminated name of up to 64 bytes, offset and length each as a high
// and a low 16-bit half), all in the byte order of this machine; the member
// data follows at the offsets the entries give. Nothing here is shared
// between threads.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr const char* HTML_DEFAULT_LANG = "en_US";
constexpr int HTML_ENTRY_NAME_LEN = 64;

struct dsDirentry_t {
  char name[HTML_ENTRY_NAME_LEN];
  uint16_t offsetHigh;
  uint16_t offsetLow;
  uint16_t lengthHigh;
  uint16_t lengthLow;
};
static_assert(sizeof(dsDirentry_t) == 72, "a table entry is 72 bytes");

inline uint32_t htmlEntryOffset(const dsDirentry_t* e) {
  return static_cast<uint32_t>(e->offsetHigh) << 16 | e->offsetLow;
}
inline uint32_t htmlEntryLength(const dsDirentry_t* e) {
  return static_cast<uint32_t>(e->lengthHigh) << 16 | e->lengthLow;
}

// Opens the library at path, or, when that fails and the path's language
// directory is not the default one, the same library of the default language
// (both attempts are logged). The open file, with the table in *toc (freed by
// the caller with rvqFree) and its entry count in *count; null when neither
// library opens, the table cannot be read, or the library is not well formed
// (a negative count, or a name without its terminator).
FILE* htmlLibOpen(const char* path, dsDirentry_t** toc, int16_t* count);
// The entry named name (exact comparison), or null.
dsDirentry_t* htmlFindEntry(const char* name, dsDirentry_t* toc, int16_t count);
// The names of two entries compared as C strings.
int compareToc(const void* a, const void* b);
