// The names of owner and group ids.
#include "common/unx/idnames.h"

#include <grp.h>
#include <pwd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/unx/pwdb.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "idnames.cpp";

namespace {

// Shared by users and groups: the error log gets only the first shortening.
std::atomic<bool> gLongNameLogged{false};

// Copies the database's name, or the shortened form of a long one.
void nameOrShortened(const char* dbName, unsigned id, char* name, bool isUser) {
  size_t len = strlen(dbName);
  if (len <= PS_ID_NAME_MAX) {
    memcpy(name, dbName, len + 1);
    return;
  }
  // 53 characters, "/" and at most 10 digits fit the 64.
  snprintf(name, PS_ID_NAME_MAX + 1, "%.53s/%ld", dbName, static_cast<long>(id));
  TRACE(TR_ACL, "Mangled %s to %s\n", dbName, name);
  if (!gLongNameLogged.exchange(true)) {
    if (isUser)
      TRLOG(TR_ERROR, "Long user name found.  Mangled %s to %s\n", dbName, name);
    else
      TRLOG(TR_ERROR, "Long group name found.  Mangled %s to %s\n", dbName, name);
  }
}

}  // namespace

void UidToName(unsigned uid, char* name) {
  if (!name) return;
  PwdbBuffer buf;
  passwd pw{};
  passwd* found = pwdbGetPwUid(static_cast<uid_t>(uid), &pw, buf);
  if (!found || !found->pw_name) {
    snprintf(name, PS_ID_NAME_MAX + 1, "%ld", static_cast<long>(uid));
    return;
  }
  if (uid == 0) {
    strcpy(name, "root");
    return;
  }
  nameOrShortened(found->pw_name, uid, name, true);
}

void GidToName(unsigned gid, char* name) {
  if (!name) return;
  PwdbBuffer buf;
  group gr{};
  group* found = pwdbGetGrGid(static_cast<gid_t>(gid), &gr, buf);
  if (!found || !found->gr_name) {
    snprintf(name, PS_ID_NAME_MAX + 1, "%ld", static_cast<long>(gid));
    return;
  }
  nameOrShortened(found->gr_name, gid, name, false);
}
