// Test helper for console output checked in a forked child: the child's
// message system started afresh on the built catalogue.
#pragma once

#include "common/nls/test/nlstestutil.h"
#include "common/ut/globalrc.h"

namespace clctest {

// In a forked child: the message system on the built catalogue, the global
// return code cleared; false when the catalogue cannot be opened.
inline bool startChildMessages() {
  destroyNlsGlobalCache();
  nlsGlobalObject.termMsgSys();
  newNlsGlobalObject(nullptr, 0);
  gRC = GlobalRC::Instance();
  gRC->clearAllRC();
  return nlsGlobalObject.initMsgSys(nullptr, nullptr, ctCLBackup, 10,
                                    nlstest::builtInstallDir().c_str(), nullptr) == 0;
}

}  // namespace clctest
