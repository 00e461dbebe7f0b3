// The platform's report sections; see pssysinfo.h.
#include "common/unxsvc/pssysinfo.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <ctime>
#include <string>

#include "common/unxsvc/fssubsys.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/sireport.h"

extern char** environ;

namespace {

constexpr size_t kHostNameSize = 257;

const char* fileType(mode_t m) {
  if (S_ISREG(m)) return "file\n";
  if (S_ISDIR(m)) return "directory\n";
  if (S_ISCHR(m)) return "character special file\n";
  if (S_ISBLK(m)) return "block special file\n";
  if (S_ISFIFO(m)) return "pipe or FIFO\n";
  if (S_ISLNK(m)) return "symbolic link\n";
  if (S_ISSOCK(m)) return "socket\n";
  return "<unknown>\n";
}

// Nine characters as ls shows them, the special bits in the execute places.
void permissions(mode_t m, char out[10]) {
  struct Place {
    mode_t read, write, exec, special;
    char withExec, withoutExec;
  };
  const Place places[3] = {
      {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
      {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
      {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
  };
  for (int i = 0; i < 3; i++) {
    const Place& p = places[i];
    out[3 * i] = (m & p.read) ? 'r' : '-';
    out[3 * i + 1] = (m & p.write) ? 'w' : '-';
    if (m & p.special)
      out[3 * i + 2] = (m & p.exec) ? p.withExec : p.withoutExec;
    else
      out[3 * i + 2] = (m & p.exec) ? 'x' : '-';
  }
  out[9] = '\0';
}

void timeLine(const char* label, time_t t, FILE* out) {
  struct tm tmv {};
  localtime_r(&t, &tmv);
  fprintf(out, "%s%02d/%02d/%04d %02d:%02d:%02d\n", label, tmv.tm_mon + 1, tmv.tm_mday,
          tmv.tm_year + 1900, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
}

void limitValue(const char* label, rlim_t v, FILE* out) {
  fputs(label, out);
  if (v == RLIM_INFINITY)
    fputs("infinite\n", out);
  else
    fprintf(out, "%" PRIu64 "\n", static_cast<uint64_t>(v));
}

}  // namespace

void psQuerySystemInfoCLUSTER(const char* name, FILE* out) {
  if (getFileSubsystemInfoHandle()->platform.clusterHandle == nullptr) return;
  siWriteHeader(name, out);
  fprintf(out, "Cluster name=%s\n", fsubGetClusterName());
}

void psQuerySystemInfoRVQSYSFILE(const char* installDir, const char* name, FILE* out,
                                 bool hideSecrets) {
  siWriteHeader(name, out);
  std::string path = SI_DEFAULT_SYS_FILE;
  if (installDir != nullptr)
    path = std::string(installDir) + "/" + (strrchr(SI_DEFAULT_SYS_FILE, '/') + 1);
  if (hideSecrets)
    siWriteOptionsFile(path.c_str(), out);
  else
    siWriteFile(path.c_str(), "r", out);
}

void psQuerySystemInfoENV(const char* name, FILE* out) {
  siWriteHeader(name, out);
  if (environ == nullptr) return;
  for (char** e = environ; *e != nullptr; e++) fprintf(out, "%s\n", *e);
}

void psQuerySystemInfoFILE(const char* file, const char* name, FILE* out) {
  siWriteHeader(name, out);
  siGetFileInfo("", file != nullptr ? file : SI_DEFAULT_INSTALL_DIR, out);
}

void psQuerySystemInfoOSINFO(const char* name, FILE* out) {
  siWriteHeader(name, out);
  char host[kHostNameSize] = "";
  if (gethostname(host, sizeof host - 1) == 0)
    fprintf(out, "hostname:         %s\n", host);
  else
    fprintf(out, "ERROR: gethostname() failed with rc %d\n", errno);
  fputc('\n', out);

  struct utsname u;
  if (uname(&u) < 0) {
    fprintf(out, "ERROR: uname() failed with rc %d\n", errno);
  } else {
    fprintf(out, "Operating System: %s\n", u.sysname);
    fprintf(out, "Version:          %s\n", u.version);
    fprintf(out, "Release:          %s\n", u.release);
    fprintf(out, "Machine:          %s\n", u.machine);
  }
  fputc('\n', out);

  struct Limit {
    const char* label;
    int resource;
  };
  const Limit limits[] = {
      {"Max core size", RLIMIT_CORE},
      {"Max CPU seconds", RLIMIT_CPU},
      {"Max data segment size", RLIMIT_DATA},
      {"Max file size", RLIMIT_FSIZE},
      {"Max open files", RLIMIT_NOFILE},
      {"Max stack size", RLIMIT_STACK},
      {"Max mapped address space size", RLIMIT_AS},
  };
  for (const Limit& l : limits) siShowLimit(l.label, l.resource, out);
}

void psQuerySystemInfoFILESNOTTOBACKUP(const char*, FILE*) {}
void psQuerySystemInfoKEYSNOTTORESTORE(const char*, FILE*) {}
void psQuerySystemInfoTOKENPRIVILEGES(const char*, FILE*) {}
void psQuerySystemInfoMSINFO(const char*, FILE*) {}
void psQuerySystemInfoREGISTRY(const char*, FILE*) {}
void psQuerySystemInfoSFP(const char*, const char*, FILE*) {}
void psQuerySystemInfoSYSTEMOBJECT(Sess_o*, const char*, FILE*) {}

void siShowLimit(const char* label, int resource, FILE* out) {
  struct rlimit64 rl;
  if (getrlimit64(static_cast<__rlimit_resource_t>(resource), &rl) != 0) {
    fprintf(out, "ERROR: getrlimit() for %s failed\n", label);
  } else {
    fprintf(out, "%s\n", label);
    limitValue("   Current limit: ", rl.rlim_cur, out);
    limitValue("   Maximum limit: ", rl.rlim_max, out);
  }
  fputc('\n', out);
}

void siGetFileInfo(const char* dir, const char* name, FILE* out) {
  std::string path =
      (dir == nullptr || dir[0] == '\0') ? std::string(name) : std::string(dir) + "/" + name;
  struct stat st;
  int err = 0;
  if (rvqNFSsyscalls(path.c_str(), 0, &st, NFS_OP_LSTAT, err) != 0) {
    fprintf(out, "ERROR: lstat() for '%s' failed, errno = %d\n", path.c_str(), err);
    return;
  }
  siWriteFileInfo(path.c_str(), &st, out);
  if (!S_ISDIR(st.st_mode)) return;
  DIR* d = opendir(path.c_str());
  if (d == nullptr) return;
  while (struct dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    siGetFileInfo(path.c_str(), e->d_name, out);
  }
  closedir(d);
}

void siWriteFileInfo(const char* path, const struct stat* st, FILE* out) {
  fprintf(out, "\nFile name: %s\n", path);
  fprintf(out, "   File type:           %s", fileType(st->st_mode));
  char perms[10];
  permissions(st->st_mode, perms);
  fprintf(out, "   Permissions:         %s\n", perms);
  fprintf(out, "   File size:           %" PRId64 "\n", static_cast<int64_t>(st->st_size));
  fprintf(out, "   Best I/O block size: %ld\n", static_cast<long>(st->st_blksize));
  fprintf(out, "   512 KB blocks:       %" PRId64 "\n", static_cast<int64_t>(st->st_blocks));
  fprintf(out, "   Owner ID:            %u\n", static_cast<unsigned>(st->st_uid));
  fprintf(out, "   Group ID:            %u\n", static_cast<unsigned>(st->st_gid));
  fprintf(out, "   Number of links:     %lu\n", static_cast<unsigned long>(st->st_nlink));
  timeLine("   Create time:         ", st->st_ctime, out);
  timeLine("   Modification time:   ", st->st_mtime, out);
  timeLine("   Access time:         ", st->st_atime, out);
  fputc('\n', out);
}
