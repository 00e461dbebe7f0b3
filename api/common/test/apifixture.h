// A temporary installation of the interface library for one test: the
// catalogue and the crypto library of the build tree linked in, a system
// options file, a client options file and a log directory, named by
// RVQI_DIR, RVQI_CONFIG and RVQI_LOG.
#pragma once

#include <unistd.h>

#include <string>

#include "common/testsupport/tempdir.h"

namespace apitest {

class Installation {
 public:
  explicit Installation(const std::string& sysOptions = "SERVERNAME local\n"
                                                        "COMMMETHOD TCPIP\n"
                                                        "TCPSERVERADDRESS 127.0.0.1\n"
                                                        "TCPPORT 1500\n",
                        bool withCatalogue = true) {
    dir_.write("inst/rvq.sys", sysOptions);
    if (withCatalogue)
      (void)!symlink(RVQ_NLS_DIR "/en_US", dir_.file("inst/en_US").c_str());
    (void)!symlink(RVQ_BUILD_ROOT "/vyr", dir_.file("inst/vyr").c_str());
    dir_.write("rvq.opt", "* the caller's options\nTESTFLAGS LOCALVYR\n");
    dir_.write("log/.keep", "");
    dir_.setEnv("RVQI_DIR", dir_.file("inst"));
    dir_.setEnv("RVQI_CONFIG", dir_.file("rvq.opt"));
    dir_.setEnv("RVQI_LOG", dir_.file("log"));
  }
  const testsupport::TempDir& dir() const { return dir_; }
  std::string errorLog() const { return testsupport::readFile(dir_.file("log/rvqierror.log")); }

 private:
  testsupport::TempDir dir_;
};

}  // namespace apitest
