// The machine identifier file. A rewrite goes to a new file in the same
// directory that is renamed over the old one, so a crash or a full disk never
// leaves a truncated identifier behind.
#include "shared/guid/qlmguid.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kHeader[] = "This is the Quelm GUID file do not change or delete.\n";
constexpr size_t kHeaderLen = sizeof kHeader - 1;  // 53: written without a terminating zero
static_assert(kHeaderLen == 53, "header line is 53 bytes");
const char kDefaultPath[] = "/etc/QLMGUID";

std::string gPath = kDefaultPath;

bool writeAll(int fd, const void* buf, size_t len) {
  const char* p = static_cast<const char*>(buf);
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

std::string dirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

const char* psGuidFilePath() { return gPath.c_str(); }
void psSetGuidFilePath(const char* path) { gPath = path ? path : kDefaultPath; }

unsigned qlm_guid_init() { return guid_s_ok; }
unsigned qlm_guid_terminate() { return guid_s_ok; }
unsigned qlm_guid_read(unsigned char id[16]) { return psReadGuid(id); }
unsigned qlm_guid_write(const unsigned char id[16]) { return psWriteGuid(id); }
unsigned qlm_guid_generate(unsigned char id[16]) { return psGenerateGuid(id); }

unsigned psGenerateGuid(unsigned char id[16]) {
  memset(id, 0, 16);
  rvqUuid_t u;
  unsigned st;
  guid_create(&u, &st);
  if (st != guid_s_ok) return st;
  memcpy(id, &u, 16);
  return guid_s_ok;
}

unsigned psWriteGuid(const unsigned char id[16]) {
  std::string dir = dirOf(gPath);
  struct stat sb;
  if (stat(dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) return guid_s_file_unwritable;

  std::string tmp = gPath + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return guid_s_file_unwritable;
  bool ok = fchmod(fd, 0644) == 0 && writeAll(fd, kHeader, kHeaderLen) && writeAll(fd, id, 16) &&
            fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(tmp.c_str(), gPath.c_str()) != 0) {
    unlink(tmp.c_str());
    return guid_s_file_unwritable;
  }
  // Make the rename itself durable.
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    close(dfd);
  }
  return guid_s_ok;
}

unsigned psReadGuid(unsigned char id[16]) {
  FILE* f = fopen(gPath.c_str(), "rb");
  if (f == nullptr) return guid_s_file_invalid;
  unsigned st = guid_s_file_invalid;
  char line[256];
  unsigned char buf[17];
  static const unsigned char kZero[16] = {};
  if (fgets(line, sizeof line, f) != nullptr && strncmp(line, kHeader, kHeaderLen - 1) == 0 &&
      strlen(line) == kHeaderLen && fread(buf, 1, 17, f) == 16 && memcmp(buf, kZero, 16) != 0) {
    memcpy(id, buf, 16);
    st = guid_s_ok;
  }
  fclose(f);
  return st;
}

int psSetNlsPath() {
  const char* loc = setlocale(LC_MESSAGES, "");
  if (loc == nullptr || *loc == '\0' || strcmp(loc, "C") == 0) loc = "en_US";
  if (setenv("LANG", loc, 1) != 0) return -1;
  std::string path = "/opt/quelm/guid/%L/%N.cat";
  if (const char* old = getenv("NLSPATH")) {
    path += ":";
    path += old;
  }
  return setenv("NLSPATH", path.c_str(), 1) == 0 ? 0 : -1;
}

int psGetInstallPath(char* buf) {
  strcpy(buf, "/opt/quelm/guid/");
  return 0;
}
