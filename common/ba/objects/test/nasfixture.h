// The NAS tests' setting: a signed-on session against the stand-in server
// (function 22 unless the profile says otherwise), the test NAS plug-in in
// the plug-in directory of a temporary installation, its script, and the
// lines it dumped.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/testsupport/enginefixture.h"
#include "common/ut/picommon.h"

namespace nastest {

inline std::string nasProfile(std::initializer_list<unsigned> more = {}) {
  std::vector<unsigned> bits = {22};
  bits.insert(bits.end(), more.begin(), more.end());
  unsigned char m[16] = {};
  for (unsigned b : bits) m[b / 8] |= static_cast<unsigned char>(0x80 >> (b % 8));
  char hex[33];
  for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", m[i]);
  return std::string("funcmap ") + hex + "\n";
}

// The lines of the plug-in's dump file at path that begin with prefix.
inline std::vector<std::string> dumpedLines(const std::string& path, const std::string& prefix) {
  std::istringstream in(testsupport::readFile(path));
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

class NasFixture : public ::testing::Test {
 protected:
  // The server with profile; the plug-in with script unless withPlugin is false.
  void start(const std::string& script, const std::string& profile = nasProfile(),
             bool withPlugin = true) {
    fx = std::make_unique<testsupport::EngineFixture>(RVQSERVER_PATH, profile);
    ASSERT_TRUE(fx->ok()) << fx->serverLog();
    namespace fs = std::filesystem;
    const std::string plugins = fx->dir().file("inst/plugins");
    fs::create_directories(plugins);
    if (withPlugin) {
      const std::string to = plugins + "/libPlugNas.so";
      fs::copy_file(RVQ_FAKE_NAS_PLUGIN, to);
      chmod(to.c_str(), 0755);
    }
    setenv("RVQ_DIR", fx->dir().file("inst").c_str(), 1);
    setenv("FAKENAS_SCRIPT", fx->dir().write("nas.script", script).c_str(), 1);
    dumpPath = fx->dir().file("nas.dump");
    setenv("FAKENAS_DUMP", dumpPath.c_str(), 1);
    piInitGlobalPluginTable();
  }
  void TearDown() override {
    piGlobalTerminate();
    unsetenv("RVQ_DIR");
    unsetenv("FAKENAS_SCRIPT");
    unsetenv("FAKENAS_DUMP");
    fx.reset();
  }
  // The dumped lines that begin with prefix.
  std::vector<std::string> dumped(const std::string& prefix) const {
    return dumpedLines(dumpPath, prefix);
  }

  std::unique_ptr<testsupport::EngineFixture> fx;
  std::string dumpPath;
};

}  // namespace nastest
