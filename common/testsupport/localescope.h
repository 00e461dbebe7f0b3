// A test's locale for the life of a scope: the process locale is set on
// construction and the one before restored on destruction. Tests only.
#pragma once

#include <clocale>
#include <string>

namespace testsupport {

class LocaleScope {
 public:
  // A null name keeps the current locale (and restores it afterwards).
  explicit LocaleScope(const char* name) {
    saved_ = setlocale(LC_ALL, nullptr);
    ok_ = name == nullptr || setlocale(LC_ALL, name) != nullptr;
  }
  ~LocaleScope() { setlocale(LC_ALL, saved_.c_str()); }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;
  // False when the locale is not installed.
  bool ok() const { return ok_; }

 private:
  std::string saved_;
  bool ok_;
};

}  // namespace testsupport
