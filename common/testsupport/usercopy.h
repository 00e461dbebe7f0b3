// What a test's child that runs as another user needs from the build tree,
// copied where that user can reach it: the program, the libraries it loads
// from outside the system's directories, and the files it reads (catalogue,
// plug-ins, crypto library, options files). A checkout may lie below a
// directory only root may enter (root's home is 0700), and those
// directories are the user's to set, never a test's: the copy lies in a
// directory of root's below TMPDIR or /tmp that every user may read and
// search and only root may write. Removed with the object. Header only.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/testsupport/childproc.h"
#include "common/testsupport/tempdir.h"

namespace testsupport {

class UserCopy {
 public:
  UserCopy() {
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.file("lib").c_str(), 0755);
  }
  UserCopy(const UserCopy&) = delete;
  UserCopy& operator=(const UserCopy&) = delete;

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& rel) const { return dir_.file(rel); }

  // A copy of the program at path as bin/NAME, with its libraries: the
  // copy's path, "" when it cannot be made.
  std::string program(const std::string& path) {
    return copy(path, "bin/" + std::filesystem::path(path).filename().string());
  }

  // A copy of the file or directory tree at from as rel, links followed, so
  // that a link into the build tree becomes what it leads to. The libraries
  // of every program and shared object in it are copied too. The copy's
  // path, "" when it cannot be made.
  std::string copy(const std::string& from, const std::string& rel) {
    namespace fs = std::filesystem;
    const std::string to = dir_.file(rel);
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return "";
    if (!readableByAll(to)) return "";
    if (fs::is_directory(to)) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(to, ec))
        if (!readableByAll(e.path().string())) return "";
    }
    return ec ? "" : to;
  }

  // Points the link at link to a copy of what it leads to, made as rel
  // (the link's own name when empty). false when it cannot.
  bool relink(const std::string& link, const std::string& rel = "") {
    const std::string name =
        rel.empty() ? std::filesystem::path(link).filename().string() : rel;
    const std::string to = copy(link, name);
    return !to.empty() && unlink(link.c_str()) == 0 && symlink(to.c_str(), link.c_str()) == 0;
  }

  // The libraries the ELF file at path loads from outside the system's
  // directories, copied into lib/ under the names the loader asks for.
  bool libraries(const std::string& path) {
    std::string listing;
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C"};
    if (runProgram("/usr/bin/ldd", {path}, env, "/", &listing) != 0) return false;
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      // "\tNAME => PATH (ADDRESS)"
      const size_t arrow = line.find(" => /");
      if (arrow == std::string::npos) continue;
      const std::string name = line.substr(line.find_first_not_of(" \t"), arrow - line.find_first_not_of(" \t"));
      const size_t from = arrow + 4;
      const std::string lib = line.substr(from, line.find(" (", from) - from);
      if (isSystemLibrary(lib)) continue;
      std::error_code ec;
      std::filesystem::copy_file(lib, dir_.file("lib/" + name),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec || chmod(dir_.file("lib/" + name).c_str(), 0755) != 0) return false;
    }
    return true;
  }

  // The environment e with the copied libraries first on the loader's path.
  std::vector<std::string> env(const std::vector<std::string>& e) const {
    return mergedEnv(e, {"LD_LIBRARY_PATH=" + dir_.file("lib")});
  }

 private:
  static bool isSystemLibrary(const std::string& lib) {
    for (const char* d : {"/lib/", "/lib64/", "/usr/lib/", "/usr/lib64/", "/usr/local/lib/"})
      if (lib.rfind(d, 0) == 0) return true;
    return false;
  }
  static bool isElf(const std::string& path) {
    char magic[4] = {};
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    const bool elf = fread(magic, 1, 4, f) == 4 && magic[0] == 0x7f && magic[1] == 'E' &&
                     magic[2] == 'L' && magic[3] == 'F';
    fclose(f);
    return elf;
  }
  // Directories searchable and files readable by all, written by the owner
  // only; an ELF file's libraries copied.
  bool readableByAll(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) return chmod(path.c_str(), 0755) == 0;
    const mode_t mode = (st.st_mode & S_IXUSR) != 0 ? 0755 : 0644;
    if (chmod(path.c_str(), mode) != 0) return false;
    return !S_ISREG(st.st_mode) || !isElf(path) || libraries(path);
  }

  TempDir dir_;
};

// Runs the test filter of this test program as uid, from a copy of the
// program (and of the built catalogue, when RVQ_TEST_BUILD_DIR names the
// build tree, for the messages the tests read), with env added to the
// caller's environment: the exit code as runProgram gives it, what it
// printed in *out.
inline int runThisTestAs(uid_t uid, const std::string& filter, const std::vector<std::string>& env,
                         std::string* out) {
  UserCopy copy;
  char self[4096] = {};
  if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
  const std::string program = copy.program(self);
  if (program.empty()) return -1;
  std::vector<std::string> e;
  for (char** v = environ; *v != nullptr; ++v) e.push_back(*v);
  if (const char* build = getenv("RVQ_TEST_BUILD_DIR")) {
    if (copy.copy(std::string(build) + "/common/nls/en_US", "common/nls/en_US").empty()) return -1;
    e = mergedEnv(e, {"RVQ_TEST_BUILD_DIR=" + copy.path()});
  }
  RunHow how;
  how.uid = uid;
  how.nullStdin = true;
  return runProgram(program, {"--gtest_filter=" + filter}, copy.env(mergedEnv(e, env)), "/", out,
                    how);
}

}  // namespace testsupport
