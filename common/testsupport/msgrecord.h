// The message system for tests: output functions that record what each
// severity printed, and a fresh message object that uses them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/nls/nlprint.h"
#include "common/ut/globalrc.h"

namespace testsupport {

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

// A fresh message object recording its output, the English catalogue of
// installDir opened, and a cleared return code; 0 when the catalogue opened.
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

}  // namespace testsupport
