// Outside programs that the benchmarks measure the system's own work beside
// (compress, gzip, openssl): where one is installed, and one run of it over a
// file with the processor time it took. Header only; used by bench/ files.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/testsupport/spawn.h"

namespace testsupport {

// The program's path where the Debian package puts it, "" when it is not
// installed.
inline std::string yardstickProgram(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"}) {
    std::string path = std::string(dir) + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

// The calling thread's processor seconds so far: what Google Benchmark
// counts for the system's own side.
inline double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs argv (argv[0] a full path) with standard input from inPath and
// standard output into outPath, standard error thrown away. The child's
// processor seconds, user and system, so that both sides are measured alike
// however busy the machine is; -1 when it did not run or ended with a code
// not in okCodes.
inline double runYardstick(const std::vector<std::string>& argv, const std::string& inPath,
                           const std::string& outPath, std::initializer_list<int> okCodes = {0}) {
  SpawnHow how;
  how.path[0] = inPath;
  how.path[1] = outPath;
  how.path[2] = "/dev/null";
  rusage use{};
  const pid_t pid = spawnProgram(argv, how);
  int status = 0;
  if (pid < 0 || wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status)) return -1;
  bool ok = false;
  for (int code : okCodes) ok = ok || WEXITSTATUS(status) == code;
  if (!ok) return -1;
  auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
  };
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

}  // namespace testsupport
