// The one road on which a test's child runs as another user, and what that
// child needs from the build tree copied where the user can reach it: the
// program, the libraries it loads from outside the system's directories,
// and what its installation links to (catalogue, plug-ins, crypto library,
// options files). A checkout may lie below a directory only root may enter
// (root's home is 0700), and those directories are the user's to set, never
// a test's: the copy lies in a directory of root's below TMPDIR or /tmp that
// every user may read and search and only root may write. runProgram with a
// uid, runThisTestAs and the fixtures that start daemons as a user all start
// their child through UserCopy::start, which hides the build tree and the
// checkout from it where the kernel gives it a mount namespace, so that a
// path into them fails in every checkout, not only below a closed
// directory. Header only; a copy's state is guarded by its own lock.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "common/testsupport/spawn.h"
#include "common/testsupport/tempdir.h"

namespace testsupport {

// The build tree the running test program lies in (the nearest directory
// above it that holds CMakeCache.txt) and the checkout it was configured
// from; each "" when not found (a copy of a test program has neither).
struct BuildTree {
  std::string build, source;
};

inline const BuildTree& buildTree() {
  static const BuildTree tree = [] {
    BuildTree t;
    std::error_code ec;
    std::filesystem::path at = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return t;
    for (at = at.parent_path(); !at.empty(); at = at.parent_path()) {
      std::ifstream cache(at / "CMakeCache.txt");
      if (cache) {
        t.build = at.string();
        const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(cache, line);)
          if (line.rfind(key, 0) == 0) t.source = line.substr(key.size());
        break;
      }
      if (at == at.root_path()) break;
    }
    return t;
  }();
  return tree;
}

// Whether path is top or lies below it (top "" holds nothing).
inline bool isBelow(const std::string& path, const std::string& top) {
  return !top.empty() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '/' || top == "/");
}

// Whether what path names (links resolved) lies in the build tree or the
// checkout, where another user of a test cannot be sent.
inline bool inBuildTree(const std::string& path) {
  std::error_code ec;
  const std::string real = std::filesystem::weakly_canonical(path, ec).string();
  if (ec) return false;
  const BuildTree& t = buildTree();
  return isBelow(real, t.build) || isBelow(real, t.source);
}

class UserCopy {
 public:
  UserCopy() : owner_(getpid()) {
    chmod(dir_.path().c_str(), 0755);
    mkdir(dir_.file("lib").c_str(), 0755);
  }
  UserCopy(const UserCopy&) = delete;
  UserCopy& operator=(const UserCopy&) = delete;

  // The copy the runs as another user of this process share, made at the
  // first and removed when the process ends (by the process that made it,
  // never by a child of it that exits).
  static UserCopy& shared() {
    static std::mutex lock;
    static UserCopy* copy = nullptr;
    struct Holder {
      ~Holder() {
        if (copy != nullptr && copy->owner_ == getpid()) delete copy;
      }
    };
    static Holder holder;
    std::lock_guard<std::mutex> hold(lock);
    if (copy == nullptr) copy = new UserCopy;
    return *copy;
  }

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
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const std::string to = dir_.file(rel);
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    for (fs::path up = fs::path(to).parent_path(); isBelow(up.string(), path()) && up != path();
         up = up.parent_path())
      chmod(up.c_str(), 0755);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    if (ec) return "";
    if (!readableByAll(to)) return "";
    if (fs::is_directory(to)) {
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(to, ec))
        if (!readableByAll(e.path().string())) return "";
    }
    return ec ? "" : to;
  }

  // The copy of what path names (links resolved) at the same full path
  // below tree/, made at the first call: "" when it cannot be made. A
  // program copied so keeps its name and its place beside what was built
  // with it.
  std::string mirror(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::error_code ec;
    const std::string real = std::filesystem::canonical(path, ec).string();
    if (ec) return "";
    auto it = mirrored_.find(real);
    if (it != mirrored_.end()) return it->second;
    const std::string to = copy(real, "tree" + real);
    if (!to.empty()) mirrored_[real] = to;
    return to;
  }

  // Points the link at link to a copy of what it leads to, made as rel
  // (the link's own name when empty). false when it cannot.
  bool relink(const std::string& link, const std::string& rel = "") {
    const std::string to =
        rel.empty() ? copy(link, std::filesystem::path(link).filename().string()) : copy(link, rel);
    return !to.empty() && pointAt(link, to);
  }

  // The libraries the ELF file at path loads from outside the system's
  // directories, copied into lib/ under the names the loader asks for.
  bool libraries(const std::string& path) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const std::string seen = path + "\n" + std::to_string(st.st_ino) + "\n" +
                             std::to_string(st.st_mtim.tv_sec) + "." +
                             std::to_string(st.st_mtim.tv_nsec);
    if (librariesOf_.count(seen) != 0) return true;
    std::string listing;
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C"};
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    SpawnHow how;
    how.fd[1] = fds[1];
    how.path[2] = "/dev/null";
    how.env = &env;
    const pid_t pid = spawnProgram({"/usr/bin/ldd", path}, how);
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      return false;
    }
    // ldd fails for an ELF file it cannot list (a static program): nothing to copy.
    collectProgram(pid, fds[0], &listing);
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
      // "\tNAME => PATH (ADDRESS)"
      const size_t arrow = line.find(" => /");
      if (arrow == std::string::npos) continue;
      const size_t start = line.find_first_not_of(" \t");
      const std::string name = line.substr(start, arrow - start);
      const size_t from = arrow + 4;
      const std::string lib = line.substr(from, line.find(" (", from) - from);
      if (isSystemLibrary(lib)) continue;
      std::error_code ec;
      std::filesystem::copy_file(lib, dir_.file("lib/" + name),
                                 std::filesystem::copy_options::overwrite_existing, ec);
      if (ec || chmod(dir_.file("lib/" + name).c_str(), 0755) != 0) return false;
    }
    librariesOf_.insert(seen);
    return true;
  }

  // Makes the installation directory the environment's RVQ_DIR names one
  // the user's child can use: every link below it that leads into the build
  // tree or the checkout leads to a copy from then on, and the libraries of
  // the programs and plug-ins in it are copied. false when one cannot be.
  bool installation(const std::vector<std::string>& env) {
    namespace fs = std::filesystem;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string inst;
    for (const std::string& e : env)
      if (e.rfind("RVQ_DIR=", 0) == 0) inst = e.substr(8);
    std::error_code ec;
    if (inst.empty() || !fs::is_directory(inst, ec)) return true;
    // A name that goes while the walk runs (a daemon of the test writes
    // there) is passed over.
    std::vector<std::string> links, files;
    for (auto it = fs::recursive_directory_iterator(inst, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      std::error_code gone;
      if (it->is_symlink(gone))
        links.push_back(it->path().string());
      else if (it->is_regular_file(gone) && isElf(it->path().string()))
        files.push_back(it->path().string());
    }
    for (const std::string& link : links) {
      if (!inBuildTree(link)) continue;
      const std::string to = mirror(link);
      if (to.empty() || !pointAt(link, to)) return false;
    }
    for (const std::string& f : files)
      if (!libraries(f)) return false;
    return true;
  }

  // The environment e with the copied libraries first on the loader's path.
  std::vector<std::string> env(const std::vector<std::string>& e) const {
    return mergedEnv(e, {"LD_LIBRARY_PATH=" + dir_.file("lib")});
  }

  // Starts program with args as uid (with the group of the same number and
  // no supplementary groups), with exactly the environment env and the
  // loader's path to the copied libraries, its standard files and directory
  // as how gives them (how.env and how.searchPath play no part): the child's
  // pid, -1 when the program cannot be copied (errno says why). A program
  // in the build tree or the checkout runs from its copy; one elsewhere (a
  // staged installation in a temporary directory, a system program) where
  // it lies, with its libraries copied. The child exits 125 when it cannot
  // set up, 124 when it cannot take the ids, 126 when the program does not
  // run.
  pid_t start(uid_t uid, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env, const SpawnHow& how) {
    std::string run;
    std::vector<std::string> hide;
    {
      std::lock_guard<std::recursive_mutex> hold(lock_);
      run = inBuildTree(program) ? mirror(program) : program;
      if (run.empty() || !libraries(run)) {
        errno = ENOENT;
        return -1;
      }
      hide = hidden(how.dir);
    }
    std::vector<std::string> argv{run};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> envs = this->env(env);
    std::vector<char*> av, ev;
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    for (const std::string& e : envs) ev.push_back(const_cast<char*>(e.c_str()));
    ev.push_back(nullptr);
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only calls that are safe after a fork of a threaded process.
    for (int i = 0; i < 3; ++i) {
      int fd = how.fd[i];
      if (fd < 0 && !how.path[i].empty())
        fd = open(how.path[i].c_str(), i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 && !how.path[i].empty()) _exit(125);
      if (fd >= 0 && dup2(fd, i) < 0) _exit(125);
    }
    if (how.keep >= 0 && fcntl(how.keep, F_SETFD, 0) != 0) _exit(125);
    if (!how.dir.empty() && chdir(how.dir.c_str()) != 0) _exit(125);
    // Without the right to a mount namespace the child still runs from the
    // copy; only a path into the build tree goes unnoticed then.
    if (!hide.empty() && unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) {
      for (const std::string& h : hide)
        mount("rvqhidden", h.c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "size=4k,mode=0700");
    }
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(124);
    execve(av[0], av.data(), ev.data());
    _exit(126);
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
  // Replaces the link at link by one to to, in one rename.
  static bool pointAt(const std::string& link, const std::string& to) {
    const std::string next = link + ".usercopy";
    unlink(next.c_str());
    return symlink(to.c_str(), next.c_str()) == 0 && rename(next.c_str(), link.c_str()) == 0;
  }
  // What a child hides: the build tree and the checkout, but not one that
  // holds the copy, the child's directory or the temporary directories.
  std::vector<std::string> hidden(const std::string& childDir) const {
    const char* tmp = getenv("TMPDIR");
    const std::string keep[] = {path(), childDir, tmp != nullptr && *tmp != '\0' ? tmp : "/tmp"};
    std::vector<std::string> out;
    for (const std::string& top : {buildTree().build, buildTree().source}) {
      bool holds = top.empty();
      for (const std::string& k : keep) holds = holds || isBelow(k, top);
      if (!holds) out.push_back(top);
    }
    return out;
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
  const pid_t owner_;
  std::recursive_mutex lock_;
  std::map<std::string, std::string> mirrored_;  // what was copied -> its copy
  std::set<std::string> librariesOf_;            // path, inode and time of each file listed
};

// Runs the test filter of this test program as uid, from a copy of the
// program (and of the built catalogue, when RVQ_TEST_BUILD_DIR names the
// build tree, for the messages the tests read), with env added to the
// caller's environment: the exit code as runProgram gives it, what it
// printed in *out.
inline int runThisTestAs(uid_t uid, const std::string& filter, const std::vector<std::string>& env,
                         std::string* out) {
  UserCopy& copy = UserCopy::shared();
  std::vector<std::string> e;
  for (char** v = environ; *v != nullptr; ++v) e.push_back(*v);
  if (const char* build = getenv("RVQ_TEST_BUILD_DIR")) {
    const std::string rel = "/common/nls/en_US";
    const std::string nls = copy.mirror(std::string(build) + rel);
    if (nls.empty()) return -1;
    e = mergedEnv(e, {"RVQ_TEST_BUILD_DIR=" + nls.substr(0, nls.size() - rel.size())});
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  SpawnHow how;
  how.path[0] = "/dev/null";
  how.fd[1] = fds[1];
  how.fd[2] = fds[1];
  how.dir = "/";
  const pid_t pid = copy.start(uid, "/proc/self/exe", {"--gtest_filter=" + filter},
                               mergedEnv(e, env), how);
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return -1;
  }
  return collectProgram(pid, fds[0], out);
}

}  // namespace testsupport
