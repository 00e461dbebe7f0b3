/*
 * Makes a uniquely named directory, hands out paths below it, and on destruction first puts the
 * environment back and then deletes the tree. setEnv pushes each variable's old state onto
 * savedEnv_, which the destructor unwinds; the free functions keep no state.
 */
#include "common/testsupport/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/rvqtest.XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Newest first: a variable set from A to B and then to C goes back to B, then to A.
  for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
    if (it->second.first)
      setenv(it->first.c_str(), it->second.second.c_str(), 1);
    else
      unsetenv(it->first.c_str());
  }
  // With ec a failed removal is reported there instead of thrown, since an exception leaving a
  // destructor ends the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& rel) const { return path_ + "/" + rel; }

std::string TempDir::write(const std::string& rel, const std::string& text) const {
  std::string p = file(rel);
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

void TempDir::setEnv(const char* name, const std::string& value) {
  const char* old = getenv(name);
  savedEnv_.push_back({name, {old != nullptr, old ? old : ""}});
  setenv(name, value.c_str(), 1);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace testsupport
