// Test helpers of the message system: the built catalogue's installation
// directory, catalogues made on the fly with gencat, and output functions that
// record what each severity printed.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "common/nls/nlprint.h"
#include "common/testsupport/tempdir.h"
#include "common/ut/globalrc.h"

namespace nlstest {

// The installation directory whose en_US holds the catalogue the build made.
inline std::string builtInstallDir() {
  if (const char* b = getenv("RVQ_TEST_BUILD_DIR")) return std::string(b) + "/common/nls";
  return RVQ_NLS_DIR;
}

// Lines handed to the output functions: (severity, text).
inline std::vector<std::pair<int, std::string>>& printed() {
  static std::vector<std::pair<int, std::string>> v;
  return v;
}

template <int S>
void record(char* text) {
  printed().emplace_back(S, text);
}

inline nlsOutFunc_t* recordingOutFuncs() {
  static nlsOutFunc_t f[NLS_SEV_COUNT] = {record<0>, record<1>, record<2>, record<3>, record<4>,
                                          record<5>, record<6>, record<7>, record<8>};
  return f;
}

// Writes gencat input (lines after "$set 1") for language lang under dir and
// compiles it to dir/lang/rvqclientV3.cat; true on success.
inline bool makeCatalogue(const testsupport::TempDir& dir, const std::string& lang,
                          const std::string& entries, const std::string& file = "rvqclientV3.cat") {
  std::string src = dir.write(lang + ".msg", "$set 1\n" + entries);
  std::string cmd = "mkdir -p '" + dir.file(lang) + "' && " RVQ_GENCAT " --new '" +
                    dir.file(lang + "/" + file) + "' '" + src + "'";
  return system(cmd.c_str()) == 0;
}

// A fresh message object recording its output, the English catalogue of
// installDir opened, and a cleared return code.
inline int startMessages(const std::string& installDir, int capacity = 10) {
  printed().clear();
  destroyNlsGlobalCache();
  nlsGlobalObject.termMsgSys();
  newNlsGlobalObject(recordingOutFuncs(), 0);
  gRC = GlobalRC::Instance();
  gRC->clearAllRC();
  return nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, capacity, installDir.c_str(),
                                    nullptr);
}

inline void stopMessages() {
  nlsGlobalObject.termMsgSys();
  destroyNlsGlobalCache();
  destroyNlsGlobalObject();
}

}  // namespace nlstest
