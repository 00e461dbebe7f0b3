// The platform's mount table and process table pointed into a test's
// temporary directory for the life of the object, so that tests see the file
// systems and processes they wrote rather than the machine's.
#pragma once

#include <string>

#include "common/testsupport/tempdir.h"
#include "common/unxsvc/psmount.h"

namespace testsupport {

class FakeMounts {
 public:
  // Empty mount files (no file system mounted), an empty fstab and an empty
  // process table, all under dir.
  explicit FakeMounts(const TempDir& dir)
      : dir_(dir),
        mounts_(dir.write("fake/mounts", "")),
        mountInfo_(dir.write("fake/mountinfo", "")),
        fstab_(dir.write("fake/fstab", "")),
        procRoot_(dir.file("fake/proc")) {
    dir.write("fake/proc/self/comm", "test\n");
    apply();
  }
  ~FakeMounts() { psSetMountPaths(nullptr); }
  FakeMounts(const FakeMounts&) = delete;
  FakeMounts& operator=(const FakeMounts&) = delete;

  // Lines in the form of /proc/self/mounts and /proc/self/mountinfo.
  void setMounts(const std::string& text) const { dir_.write("fake/mounts", text); }
  void setMountInfo(const std::string& text) const { dir_.write("fake/mountinfo", text); }
  void setFstab(const std::string& text) const { dir_.write("fake/fstab", text); }
  // A process with this command name, as process id pid.
  void addProcess(int pid, const std::string& comm) const {
    dir_.write("fake/proc/" + std::to_string(pid) + "/comm", comm + "\n");
  }
  // The automount daemon runs.
  void addAutomounter() const { addProcess(4242, "automount"); }
  const std::string& mountsPath() const { return mounts_; }

 private:
  void apply() const {
    psMountPaths p = {mounts_.c_str(), mountInfo_.c_str(), fstab_.c_str(), procRoot_.c_str()};
    psSetMountPaths(&p);
  }

  const TempDir& dir_;
  std::string mounts_, mountInfo_, fstab_, procRoot_;
};

}  // namespace testsupport
