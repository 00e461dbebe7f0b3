// Reentrant lookups in the password, group and shadow databases for the
// platform layer (idnames, psperms, psproc): the entry's strings live in a
// buffer the caller owns, grown until the entry fits. Takes no lock.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/types.h>

#include <cstddef>
#include <vector>

// The largest buffer a lookup grows to; an entry that needs more is not found.
constexpr size_t PWDB_MAX_BUF = 1 << 20;

// Holds the strings of the entries looked up into it; they stay valid until
// the next lookup into the same holder or its destruction. A holder made with
// wipe set clears every buffer it gives back (password hashes live there).
class PwdbBuffer {
 public:
  explicit PwdbBuffer(bool wipe = false) : wipe_(wipe) {}
  ~PwdbBuffer();
  PwdbBuffer(const PwdbBuffer&) = delete;
  PwdbBuffer& operator=(const PwdbBuffer&) = delete;

  size_t size() const { return bytes_.size(); }

  // Replaces the buffer by one of n bytes, clearing the old one first when wiping.
  void reset(size_t n);
  char* data() { return bytes_.data(); }

 private:
  std::vector<char> bytes_;
  bool wipe_;
};

// Each fills *entry (its strings in buf) and returns entry, or null when there
// is no such entry or the lookup failed. Interrupted lookups are retried; the
// buffer starts at startSize bytes (0: the system's suggested size) and doubles,
// up to PWDB_MAX_BUF, while the entry does not fit.
passwd* pwdbGetPwUid(uid_t uid, passwd* entry, PwdbBuffer& buf, size_t startSize = 0);
passwd* pwdbGetPwNam(const char* name, passwd* entry, PwdbBuffer& buf, size_t startSize = 0);
group* pwdbGetGrGid(gid_t gid, group* entry, PwdbBuffer& buf, size_t startSize = 0);
spwd* pwdbGetSpNam(const char* name, spwd* entry, PwdbBuffer& buf, size_t startSize = 0);
