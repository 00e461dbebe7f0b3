// Shared set-up of the local-open and file-data tests: an options object
// published for the test, file specifications in a temporary directory, and
// attributes of a regular file owned by the caller.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/hlopen.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/tempdir.h"

namespace fiotest {

// Publishes an options object for the life of a test.
struct PublishedOptions {
  clientOptions o{ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable};
  clientOptions* saved;
  PublishedOptions() : saved(optionsP) { optionsP = &o; }
  ~PublishedOptions() { optionsP = saved; }
};

// A specification of dir/name, deleted with the object.
struct Spec {
  fileSpec_t* spec;
  Spec(const std::string& dir, const std::string& name)
      : spec(fmNewFileSpec(dir.c_str(), "", ("/" + name).c_str())) {}
  ~Spec() { fmDeleteFileSpec(spec); }
  Spec(const Spec&) = delete;
  Spec& operator=(const Spec&) = delete;
  operator fileSpec_t*() const { return spec; }
};

inline Attrib fileAttrib(uint64_t size, mode_t perm, bool possiblySparse) {
  Attrib a;
  memset(&a, 0, sizeof a);
  a.os = 12;
  a.client = 1;
  a.size = size;
  a.type = ATTRIB_KIND_FILE | (1u << 3) | (1u << 6) | (1u << 9);
  if (possiblySparse) a.flags |= ATTRIB_FLAG_POSSIBLY_SPARSE;
  a.dep.depType = ATTRIBDEP_VERSION_CURRENT;
  a.dep.mode = S_IFREG | perm;
  a.dep.uid = geteuid();
  a.dep.gid = getegid();
  a.dep.mtime = 1500000000;
  a.dep.atime = 1500000100;
  return a;
}

// The record a scan of path makes (the object itself, links not followed):
// fileAttrib with the file's size, mode, device, inode and owner.
inline Attrib scannedAttrib(const std::string& path) {
  struct stat st;
  memset(&st, 0, sizeof st);
  lstat(path.c_str(), &st);
  Attrib a = fileAttrib(static_cast<uint64_t>(st.st_size), st.st_mode & 07777, false);
  a.dep.mode = st.st_mode;
  a.dep.inode = static_cast<uint32_t>(st.st_ino);
  a.dev = st.st_dev;
  a.ino = st.st_ino;
  a.dep.uid = st.st_uid;
  a.dep.gid = st.st_gid;
  return a;
}

}  // namespace fiotest
