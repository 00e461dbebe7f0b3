// The process privilege record for one test: password-authorised or not, put
// in place for the scope and the former record put back after it.
#pragma once

#include "common/unxsvc/psperms.h"

namespace testsupport {

class PermsScope {
 public:
  explicit PermsScope(int authorised) {
    rec_.pswdAuthorized = authorised;
    former_ = psSetExtPerms(&rec_);
  }
  ~PermsScope() { psSetExtPerms(former_); }
  PermsScope(const PermsScope&) = delete;
  PermsScope& operator=(const PermsScope&) = delete;

 private:
  extPerms rec_{};
  extPerms* former_ = nullptr;
};

}  // namespace testsupport
