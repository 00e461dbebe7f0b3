// An ACL as its short text form, for tests that compare the ACLs of files
// after a copy or a restore.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <string>

namespace testsupport {

// The entries of path's ACL of the given type, comma-separated; "error" when
// it cannot be read.
inline std::string aclText(const std::string& path, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t a = acl_get_file(path.c_str(), type);
  if (!a) return "error";
  char* t = acl_to_any_text(a, nullptr, ',', 0);
  std::string s = t ? t : "";
  acl_free(t);
  acl_free(a);
  return s;
}

}  // namespace testsupport
