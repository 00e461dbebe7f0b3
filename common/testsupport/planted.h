// Names planted where a program writes: a directory another user may write
// to, and a file that user made there, for tests of what a program run as
// root does with a file, link or FIFO it did not make at its log, trace or
// preview name. The other user's file is made by a child under that user's
// ids, so it is theirs as a planted one would be.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

// The user who plants: nobody's ids on Debian.
constexpr uid_t kPlantingUser = 65534;

// A directory below base that every user may write to. It is not sticky, so
// the kernel's protection of such directories stays out of what a test sees.
// base is opened for search by all. Empty when it cannot be made.
inline std::string makeWritableByAll(const std::string& base, const std::string& name) {
  const std::string dir = base + "/" + name;
  if (chmod(base.c_str(), 0755) != 0 || mkdir(dir.c_str(), 0777) != 0 ||
      chmod(dir.c_str(), 0777) != 0)
    return "";
  return dir;
}

// Creates path holding text as kPlantingUser, readable and writable by all
// (as a planting user leaves it so that root's writes succeed). false when
// it cannot (the caller is not root, or the child failed).
inline bool plantAsOtherUser(const std::string& path, const std::string& text) {
  if (geteuid() != 0) return false;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (setgid(kPlantingUser) != 0 || setuid(kPlantingUser) != 0) _exit(2);
    umask(0);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) _exit(3);
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(close(fd) == 0 && ok ? 0 : 4);
  }
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// What a test plants at a name.
enum class Planted {
  kFifo,            // a FIFO no one reads
  kOtherUsersFile,  // a regular file of kPlantingUser holding "planted\n"
  kSecondName,      // a second name (hard link) of the file other
  kLink,            // a symbolic link to the file other
};

// Every kind, with what it is: the rows of a test's table of planted names.
struct PlantedCase {
  const char* what;
  Planted kind;
};
inline constexpr PlantedCase kPlantedCases[] = {
    {"a link to another file", Planted::kLink},
    {"a FIFO no one reads", Planted::kFifo},
    {"another user's file", Planted::kOtherUsersFile},
    {"a second name of another file", Planted::kSecondName},
};

// Plants kind at path (nothing may stand there); other names the file a
// second name leads to. false when it cannot be made (another user's file
// needs root).
inline bool plant(Planted kind, const std::string& path, const std::string& other = "") {
  switch (kind) {
    case Planted::kFifo: return mkfifo(path.c_str(), 0666) == 0;
    case Planted::kOtherUsersFile: return plantAsOtherUser(path, "planted\n");
    case Planted::kSecondName: return link(other.c_str(), path.c_str()) == 0;
    case Planted::kLink: return symlink(other.c_str(), path.c_str()) == 0;
  }
  return false;
}

// Whether what plant(kind, path, other) made stands at path as it was made:
// nothing was written into it or put in its place (what a link or second
// name leads to the caller checks itself).
inline bool stillAsPlanted(Planted kind, const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Planted::kFifo: return S_ISFIFO(st.st_mode);
    case Planted::kSecondName: return S_ISREG(st.st_mode) && st.st_nlink == 2;
    case Planted::kLink: return S_ISLNK(st.st_mode);
    case Planted::kOtherUsersFile: {
      if (!S_ISREG(st.st_mode) || st.st_uid != kPlantingUser) return false;
      char buf[16];
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;
      const ssize_t n = read(fd, buf, sizeof buf);
      close(fd);
      return n == 8 && std::string(buf, 8) == "planted\n";
    }
  }
  return false;
}

}  // namespace testsupport
