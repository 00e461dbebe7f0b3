// A temporary directory for one test, removed with everything in it when the
// object goes; environment variables set through it are restored then too.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string file(const std::string& rel) const;
  // Writes text to path()/rel (creating it), returns its full path.
  std::string write(const std::string& rel, const std::string& text) const;
  // Sets an environment variable for the life of this object.
  void setEnv(const char* name, const std::string& value);

 private:
  std::string path_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedEnv_;
};

// Reads a whole file; empty when it cannot be read.
std::string readFile(const std::string& path);
// The places what stands in text (overlapping ones too).
size_t countOf(const std::string& text, const std::string& what);

}  // namespace testsupport
