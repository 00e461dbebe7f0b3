/*
 * Opens a help library, checks its table of contents and finds members in it. A caller opens
 * first, searches the table it receives with htmlFindEntry, reads the member through the returned
 * file, and then frees the table and closes the file. The names are checked once at opening,
 * because the search compares them as C strings and reads up to the NUL.
 */
#include "diagent/cad/htmllib.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "htmllib.cpp";

namespace {

FILE* openDefaultLanguage(const char* path) {
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) return nullptr;
  const std::string dir(path, static_cast<size_t>(slash - path));
  const size_t langAt = dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/') + 1;
  if (dir.compare(langAt, std::string::npos, HTML_DEFAULT_LANG) == 0) return nullptr;
  TRLOGPEER(TR_ERROR, "Attempting to open the library in the default language (%s)\n",
            HTML_DEFAULT_LANG);
  // For "/inst/de_DE/wchelp.htl" langAt is 6 and the result is "/inst/en_US/wchelp.htl"; slash
  // still carries the file name.
  const std::string other = dir.substr(0, langAt) + HTML_DEFAULT_LANG + slash;
  return fopen(other.c_str(), "rb");
}

// A library whose table could be trusted: every name ends inside its field.
bool namesTerminated(const dsDirentry_t* toc, int16_t count) {
  for (int i = 0; i < count; ++i)
    if (memchr(toc[i].name, '\0', sizeof toc[i].name) == nullptr) return false;
  return true;
}

}  // namespace

FILE* htmlLibOpen(const char* path, dsDirentry_t** toc, int16_t* count) {
  *toc = nullptr;
  *count = 0;
  FILE* f = fopen(path, "rb");
  if (f == nullptr) {
    TRLOGPEER(TR_ERROR, "Error opening given input file %s\n", path);
    f = openDefaultLanguage(path);
    if (f == nullptr) return nullptr;
  }
  int16_t n = 0;
  if (fread(&n, sizeof n, 1, f) != 1 || n < 0) {
    fclose(f);
    return nullptr;
  }
  // An empty library gets a one-byte block, so that a null table can only mean that memory ran
  // out.
  auto* table = static_cast<dsDirentry_t*>(
      rvqMalloc(n > 0 ? static_cast<size_t>(n) * sizeof(dsDirentry_t) : 1, trSrcFile, __LINE__));
  if (table == nullptr) {
    fclose(f);
    return nullptr;
  }
  if ((n > 0 && fread(table, sizeof(dsDirentry_t), static_cast<size_t>(n), f) !=
                    static_cast<size_t>(n)) ||
      !namesTerminated(table, n)) {
    rvqFree(table, trSrcFile, __LINE__);
    fclose(f);
    return nullptr;
  }
  *toc = table;
  *count = n;
  return f;
}

int compareToc(const void* a, const void* b) {
  return strcmp(static_cast<const dsDirentry_t*>(a)->name,
                static_cast<const dsDirentry_t*>(b)->name);
}

dsDirentry_t* htmlFindEntry(const char* name, dsDirentry_t* toc, int16_t count) {
  if (name == nullptr || toc == nullptr || count <= 0) return nullptr;
  dsDirentry_t key{};
  // A name that does not fit a table entry is in no table.
  if (strlen(name) >= sizeof key.name) return nullptr;
  strcpy(key.name, name);
  // bsearch needs the table sorted in strcmp order, the order compareToc uses; an entry out of
  // place may not be found.
  return static_cast<dsDirentry_t*>(
      bsearch(&key, toc, static_cast<size_t>(count), sizeof *toc, compareToc));
}
