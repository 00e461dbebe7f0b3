// Loop devices for the volume tests, in a mount namespace of the test
// process's own: one left raw, one carrying a mounted ext2 file system.
// Skipped without root, loop devices or a namespace.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/testsupport/tempdir.h"

namespace imgtest {

class LoopVolumes {
 public:
  // Empty text when set up, else why it cannot be.
  std::string setUp() {
    if (geteuid() != 0 || access("/dev/loop-control", F_OK) != 0) return "needs root and loop devices";
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return "needs a mount namespace";
    raw = attach("raw.img");
    fs = attach("fs.img");
    if (raw.empty() || fs.empty()) return "no free loop device";
    mnt = dir.file("mnt");
    if (run("/usr/sbin/mkfs.ext2 -q -F " + fs) != 0 ||
        run("mkdir -p " + mnt + " && mount -t ext2 " + fs + " " + mnt) != 0) {
      mnt.clear();
      return "cannot make the file system";
    }
    return "";
  }
  ~LoopVolumes() {
    if (!mnt.empty()) umount2(mnt.c_str(), MNT_DETACH);
    for (const auto& d : {raw, fs})
      if (!d.empty()) run("losetup -d " + d);
    for (const auto& d : others_) run("losetup -d " + d);
  }
  // One more raw loop device of 8 MiB over a file of the given name; empty
  // when none can be had. Detached with the others.
  std::string another(const std::string& name) {
    std::string dev = attach(name);
    if (!dev.empty()) others_.push_back(dev);
    return dev;
  }
  // The command's output is dropped, but not what it sends elsewhere itself:
  // a redirection of its own (its last one above all) is left alone.
  static int run(const std::string& cmd) {
    return system(("{ " + cmd + "\n} >/dev/null 2>&1").c_str());
  }

  testsupport::TempDir dir;
  std::string raw, fs, mnt;

 private:
  std::vector<std::string> others_;
  std::string attach(const std::string& name) {
    std::string img = dir.write(name, "");
    if (truncate(img.c_str(), 8 << 20) != 0) return "";
    FILE* p = popen(("losetup -f --show " + img + " 2>/dev/null").c_str(), "r");
    if (!p) return "";
    char line[256] = {};
    if (!fgets(line, sizeof line, p)) line[0] = '\0';
    pclose(p);
    std::string dev = line;
    while (!dev.empty() && dev.back() == '\n') dev.pop_back();
    return dev;
  }
};

}  // namespace imgtest
