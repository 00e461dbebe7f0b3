#include "common/unx/pwdb.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

PwdbBuffer::~PwdbBuffer() { reset(0); }

void PwdbBuffer::reset(size_t n) {
  if (wipe_ && !bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  // A fresh vector, not resize: resize would copy the old bytes and free the
  // old block without clearing it.
  std::vector<char>(n).swap(bytes_);
}

namespace {

// The system's suggestion for a lookup buffer; glibc gives one for the
// password and group databases, none for shadow (which uses the password one).
size_t suggestedSize(int which) {
  long n = sysconf(which);
  return n > 0 ? static_cast<size_t>(n) : 1024;
}

// fn is one of the reentrant lookups (getpwuid_r and its kin), all of one
// shape: key, entry, buffer, size, &found, returning an errno value.
template <typename Key, typename Entry>
Entry* lookUp(int (*fn)(Key, Entry*, char*, size_t, Entry**), Key key, Entry* entry,
              PwdbBuffer& buf, size_t size, int sizeHint) {
  if (entry == nullptr) return nullptr;
  if (size == 0) size = suggestedSize(sizeHint);
  if (size > PWDB_MAX_BUF) size = PWDB_MAX_BUF;
  buf.reset(size);
  for (;;) {
    Entry* found = nullptr;
    int rc = fn(key, entry, buf.data(), buf.size(), &found);
    if (rc == EINTR) continue;
    if (rc == ERANGE && buf.size() < PWDB_MAX_BUF) {
      size_t next = buf.size() * 2;
      buf.reset(next < PWDB_MAX_BUF ? next : PWDB_MAX_BUF);
      continue;
    }
    return rc == 0 ? found : nullptr;
  }
}

}  // namespace

passwd* pwdbGetPwUid(uid_t uid, passwd* entry, PwdbBuffer& buf, size_t startSize) {
  return lookUp(getpwuid_r, uid, entry, buf, startSize, _SC_GETPW_R_SIZE_MAX);
}

passwd* pwdbGetPwNam(const char* name, passwd* entry, PwdbBuffer& buf, size_t startSize) {
  if (name == nullptr) return nullptr;
  return lookUp(getpwnam_r, name, entry, buf, startSize, _SC_GETPW_R_SIZE_MAX);
}

group* pwdbGetGrGid(gid_t gid, group* entry, PwdbBuffer& buf, size_t startSize) {
  return lookUp(getgrgid_r, gid, entry, buf, startSize, _SC_GETGR_R_SIZE_MAX);
}

spwd* pwdbGetSpNam(const char* name, spwd* entry, PwdbBuffer& buf, size_t startSize) {
  if (name == nullptr) return nullptr;
  return lookUp(getspnam_r, name, entry, buf, startSize, _SC_GETPW_R_SIZE_MAX);
}
