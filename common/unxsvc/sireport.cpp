// The report's framing and file copies; see sireport.h.
#include "common/unxsvc/sireport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "common/mem/rvqmem.h"
#include "common/unx/psfile.h"
#include "common/unx/trseam.h"
#include "shared/util/secretmask.h"

static const char trSrcFile[] = "sireport.cpp";

void siWriteSeparatorLine(const char* piece, unsigned count, const char* prefix, const char* suffix,
                          FILE* out) {
  if (out == nullptr) return;
  if (prefix != nullptr) fputs(prefix, out);
  if (piece != nullptr)
    for (unsigned i = 0; i < count; i++) fputs(piece, out);
  if (suffix != nullptr) fputs(suffix, out);
  fputc('\n', out);
}

void siWriteSeparatorLine(const wchar_t* piece, unsigned count, const wchar_t* prefix,
                          const wchar_t* suffix, FILE* out) {
  if (out == nullptr) return;
  if (prefix != nullptr) fputws(prefix, out);
  if (piece != nullptr)
    for (unsigned i = 0; i < count; i++) fputws(piece, out);
  if (suffix != nullptr) fputws(suffix, out);
  fputwc(L'\n', out);
}

void siWriteHeader(const char* name, FILE* out) {
  if (out == nullptr) return;
  siWriteSeparatorLine("=", SI_SEPARATOR_COUNT, nullptr, nullptr, out);
  fprintf(out, "%s\n", name != nullptr ? name : "");
  siWriteSeparatorLine("=", SI_SEPARATOR_COUNT, nullptr, nullptr, out);
}

void siWriteHeader(const wchar_t* name, FILE* out) {
  if (out == nullptr) return;
  siWriteSeparatorLine(L"=", SI_SEPARATOR_COUNT, nullptr, nullptr, out);
  fwprintf(out, L"%ls\n", name != nullptr ? name : L"");
  siWriteSeparatorLine(L"=", SI_SEPARATOR_COUNT, nullptr, nullptr, out);
}

void siWriteFile(const char* path, const char* mode, FILE* out) {
  if (out == nullptr || path == nullptr) return;
  auto* buf = static_cast<char*>(dsMalloc(SI_COPY_BUFFER_SIZE));
  if (buf == nullptr) {
    fputs("ERROR: Memory allocation failure for buf\n", stdout);
    TRACE(TR_QUERY, "ERROR: Memory allocation failure for buf\n");
    return;
  }
  FILE* in = psOpenStream(path, O_RDONLY, mode != nullptr ? mode : "r");
  if (in == nullptr) {
    dsFree(buf);
    fprintf(out, "Unable to open file '%s' (it may not exist)\n", path);
    return;
  }
  // Block copies keep every byte, a NUL inside a line included; lines of any
  // length arrive whole in the report.
  size_t n;
  while ((n = fread(buf, 1, SI_COPY_BUFFER_SIZE, in)) > 0) fwrite(buf, 1, n, out);
  dsFree(buf);
  fputc('\n', out);
  fclose(in);
}

void siWriteOptionsFile(const char* path, FILE* out) {
  if (out == nullptr || path == nullptr) return;
  FILE* in = psOpenStream(path, O_RDONLY, "r");
  if (in == nullptr) {
    fprintf(out, "Unable to open file '%s' (it may not exist)\n", path);
    return;
  }
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, in)) > 0) {
    const size_t len = static_cast<size_t>(n);
    size_t at = 0;
    while (at < len && (line[at] == ' ' || line[at] == '\t')) ++at;
    size_t end = at;
    while (end < len && line[end] != ' ' && line[end] != '\t' && line[end] != '=' &&
           line[end] != '\n' && line[end] != '\r')
      ++end;
    if (secretOptionName(line + at, end - at)) {
      fwrite(line, 1, end, out);
      fprintf(out, " %s\n", SECRET_MASK);
    } else {
      fwrite(line, 1, len, out);
    }
  }
  free(line);
  fputc('\n', out);
  fclose(in);
}

void siWriteFile(const wchar_t* path, const char* mode, FILE* out) {
  if (path == nullptr) return;
  size_t len = wcstombs(nullptr, path, 0);
  if (len == static_cast<size_t>(-1)) {
    if (out != nullptr) fprintf(out, "Unable to open file '%ls' (it may not exist)\n", path);
    return;
  }
  std::string narrow(len, '\0');
  wcstombs(narrow.data(), path, len + 1);
  siWriteFile(narrow.c_str(), mode, out);
}

FILE* siOpenReport(const char* path) {
  int fd = psOpenOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return nullptr;
  // A report left by an earlier run may be readable by others: narrow it
  // before the first byte is written.
  FILE* f = psFchmod(fd, 0600) == 0 ? fdopen(fd, "w") : nullptr;
  if (f == nullptr) {
    int e = errno;
    psClose(fd);
    errno = e;
  }
  return f;
}
