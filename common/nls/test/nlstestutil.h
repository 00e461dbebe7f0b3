// Test helpers of the message system: the built catalogue's installation
// directory, catalogues made on the fly with gencat, and the recording message
// object of common/testsupport/msgrecord.h.
#pragma once

#include <cstdlib>
#include <string>

#include "common/testsupport/msgrecord.h"
#include "common/testsupport/tempdir.h"

namespace nlstest {

// The installation directory whose en_US holds the catalogue the build made.
inline std::string builtInstallDir() {
  if (const char* b = getenv("RVQ_TEST_BUILD_DIR")) return std::string(b) + "/common/nls";
  return RVQ_NLS_DIR;
}

using testsupport::printed;
using testsupport::record;
using testsupport::recordingOutFuncs;
using testsupport::startMessages;
using testsupport::stopMessages;

// Writes gencat input (lines after "$set 1") for language lang under dir and
// compiles it to dir/lang/rvqclientV3.cat; true on success.
inline bool makeCatalogue(const testsupport::TempDir& dir, const std::string& lang,
                          const std::string& entries, const std::string& file = "rvqclientV3.cat") {
  std::string src = dir.write(lang + ".msg", "$set 1\n" + entries);
  std::string cmd = "mkdir -p '" + dir.file(lang) + "' && " RVQ_GENCAT " --new '" +
                    dir.file(lang + "/" + file) + "' '" + src + "'";
  return system(cmd.c_str()) == 0;
}

}  // namespace nlstest
