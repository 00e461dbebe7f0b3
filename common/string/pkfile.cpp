// Formatted output, stream and file wrappers, text-file copy and format
// rewriting; see pkfile.h.
#include "common/string/pkfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/mem/rvqmem.h"
#include "common/unx/clhooks.h"
#include "common/unx/psfile.h"

namespace {

// Formats into buf[0, size), cut to fit and always terminated.
int boundedFormat(unsigned size, char* buf, const char* fmt, va_list ap) {
  if (!buf || size == 0) return -1;
  buf[0] = '\0';
  if (!fmt) return -1;
  int n = vsnprintf(buf, size, fmt, ap);
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  return n < static_cast<int>(size) ? n : static_cast<int>(size) - 1;
}

int boundedFormat(unsigned size, wchar_t* buf, const wchar_t* fmt, va_list ap) {
  if (!buf || size == 0) return -1;
  buf[0] = L'\0';
  if (!fmt) return -1;
  int n = vswprintf(buf, size, fmt, ap);
  if (n >= 0) return n;
  // -1 means cut short (glibc leaves the first size - 1 characters without a
  // terminator) or a conversion failed part way (terminated where it stopped).
  buf[size - 1] = L'\0';
  return static_cast<int>(wcslen(buf));
}

// The narrow form of a wide path into out[0, room); false (errno set) when the
// path is null, cannot be converted or does not fit.
bool narrowPath(const wchar_t* path, char* out, size_t room) {
  if (!path) {
    errno = EINVAL;
    return false;
  }
  size_t n = wcstombs(out, path, room);
  if (n == static_cast<size_t>(-1)) {
    errno = EILSEQ;
    return false;
  }
  if (n >= room) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

}  // namespace

int pkPrintf(unsigned, const char* fmt, ...) {
  if (!fmt) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vprintf(fmt, ap);
  va_end(ap);
  return n;
}

int pkSprintf(unsigned size, char* buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = boundedFormat(size, buf, fmt, ap);
  va_end(ap);
  return n;
}

int pkSprintf(unsigned size, wchar_t* buf, const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = boundedFormat(size, buf, fmt, ap);
  va_end(ap);
  return n;
}

namespace {

// On x86_64 a va_list decays to the address of its one element, which is also
// the address of the va_list itself: both ways of passing it arrive alike.
template <typename Ch>
int formatFromArgs(unsigned size, Ch* buf, const Ch* fmt, void* args) {
  if (!args) return boundedFormat(size, buf, nullptr, nullptr);
  va_list ap;
  va_copy(ap, *static_cast<va_list*>(args));
  int n = boundedFormat(size, buf, fmt, ap);
  va_end(ap);
  return n;
}

}  // namespace

int pkVsprintf(unsigned size, char* buf, const char* fmt, void* args) {
  return formatFromArgs(size, buf, fmt, args);
}

int pkVsprintf(unsigned size, wchar_t* buf, const wchar_t* fmt, void* args) {
  return formatFromArgs(size, buf, fmt, args);
}

int pkFprintf(unsigned, FILE* f, const char* fmt, ...) {
  if (!f || !fmt) return -1;
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(f, fmt, ap);
  va_end(ap);
  return n;
}

int pkFputs(const char* text, FILE* f) { return text && f ? fputs(text, f) : EOF; }
int pkFputs(const wchar_t* text, FILE* f) { return text && f ? fputws(text, f) : EOF; }

char* pkFgets(char* buf, int size, FILE* f) {
  return buf && f && size > 0 ? fgets(buf, size, f) : nullptr;
}

wchar_t* pkFgets(wchar_t* buf, int size, FILE* f) {
  return buf && f && size > 0 ? fgetws(buf, size, f) : nullptr;
}

// The build defines _FILE_OFFSET_BITS=64, so fopen is the large-file open.
FILE* pkFopen(const char* path, const char* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return fopen(path, mode);
}

FILE* pkFopen(const wchar_t* path, const char* mode) {
  char narrow[PK_WPATH_BUF];
  if (!narrowPath(path, narrow, sizeof narrow)) return nullptr;
  return pkFopen(narrow, mode);
}

short pkRemove(char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<short>(remove(path));
}

short pkRemove(wchar_t* path) {
  char narrow[PK_WPATH_BUF];
  if (!narrowPath(path, narrow, sizeof narrow)) return -1;
  return pkRemove(narrow);
}

short pkRename(const char* from, const char* to) {
  if (!from || !to) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<short>(psRename(from, to));
}

short pkRename(const wchar_t* from, const wchar_t* to) {
  char nFrom[PK_WRENAME_BUF], nTo[PK_WRENAME_BUF];
  if (!narrowPath(from, nFrom, sizeof nFrom) || !narrowPath(to, nTo, sizeof nTo)) return -1;
  return pkRename(nFrom, nTo);
}

int pkCopyFile(char* source, char* target) {
  if (!source || !target) {
    errno = EINVAL;
    return 0;
  }
  FILE* in = fopen(source, "r");
  if (!in) return 0;
  FILE* out = fopen(target, "w");
  if (!out) {
    int err = errno;
    fclose(in);
    errno = err;
    return 0;
  }
  char line[512];  // pieces of at most 511 bytes
  bool ok = true;
  while (fgets(line, sizeof line, in)) {
    if (fputs(line, out) == EOF) {
      ok = false;
      break;
    }
    SwitchProcess(0);
  }
  if (ferror(in)) ok = false;
  int err = ok ? 0 : errno;
  if (fflush(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (fclose(out) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fclose(in);
  if (!ok) errno = err;
  return ok ? 1 : 0;
}

int pkCopyFile(wchar_t* source, wchar_t* target) {
  char nSource[PK_WPATH_BUF], nTarget[PK_WPATH_BUF];
  if (!narrowPath(source, nSource, sizeof nSource) || !narrowPath(target, nTarget, sizeof nTarget))
    return 0;
  return pkCopyFile(nSource, nTarget);
}

int pkLocateFile(char*, char*, char*, char*, unsigned*) { return 0; }

wchar_t* scanstr(unsigned mask, wchar_t* fmt) {
  if (!fmt) return nullptr;
  static const wchar_t conversions[] = L"cdeEfgGinopsuxX%";
  size_t len = wcslen(fmt);
  // Every character is copied once and every conversion gains at most one 'l'.
  wchar_t* out = static_cast<wchar_t*>(dsMalloc((2 * len + 1) * sizeof(wchar_t)));
  if (!out) return nullptr;
  size_t o = 0;
  const wchar_t* p = fmt;
  while (*p) {
    if (*p != L'%') {
      out[o++] = *p++;
      continue;
    }
    const wchar_t* conv = p + 1;
    while (*conv && !wcschr(conversions, *conv)) ++conv;
    if (!*conv) break;  // no conversion behind the last '%': the rest goes as it is
    while (p < conv) out[o++] = *p++;
    if ((mask & 1) && (*conv == L's' || *conv == L'c')) out[o++] = L'l';
    out[o++] = *conv;
    p = conv + 1;
    mask >>= 1;
  }
  while (*p) out[o++] = *p++;
  out[o] = L'\0';
  return out;
}
