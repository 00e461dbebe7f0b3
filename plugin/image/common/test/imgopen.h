// The steps every server-side image test and benchmark takes before its own
// work, without a test framework: start the plug-in with a host whose
// installation lives in one directory, sign a node on through the interface
// library with a file space registered, and open a control object on that
// session. Each returns 0 or the failing call's code.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "api/common/rvqapi.h"
#include "common/startup/clientutil.h"
#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgentry.h"

namespace imgtest {

// piImgInit with host and the given installation directory, options file
// and log directory.
inline int startPlugin(const std::string& inst, const std::string& options, const std::string& log,
                       ClientUtil* host) {
  piImgInitIn_t pin{};
  piImgInitOut_t pout{};
  pin.stVersion = 1;
  pin.callerVer = {5, 5, 4};
  snprintf(pin.instDir, sizeof pin.instDir, "%s", inst.c_str());
  snprintf(pin.configFile, sizeof pin.configFile, "%s", options.c_str());
  snprintf(pin.logDir, sizeof pin.logDir, "%s", log.c_str());
  pin.hostUtil = host;
  return piImgInit(&pin, &pout);
}

// A session of node signed on into *h, with file space fs of type
// registered (a file space the server knows already, 2062, is taken).
inline int openSession(const char* node, const char* password, const char* fs, const char* type,
                       uint32_t* h) {
  kvrApiVersionEx ver{};
  ver.stVersion = 2;
  ver.version = 5;
  ver.release = 5;
  ver.level = 4;
  kvrInitExIn_t in{};
  kvrInitExOut_t out{};
  in.stVersion = 4;
  in.apiVersion = &ver;
  std::string nodeName = node, pw = password, appl = "KVRIMG";
  in.nodeName = nodeName.data();
  in.nodePassword = pw.data();
  in.applType = appl.data();
  out.stVersion = 2;
  int rc = kvrInitEx(h, &in, &out);
  if (rc != 0) return rc;
  std::string fsName = fs, fsType = type;
  kvrRegFSData reg{};
  reg.stVersion = 1;
  reg.fsName = fsName.data();
  reg.fsType = fsType.data();
  rc = kvrRegisterFS(*h, &reg);
  return rc == 2062 ? 0 : rc;
}

// An opened control object for session h: its handle, 0 when none was made.
inline uint32_t openControl(uint32_t h) {
  CtrlObject templ;
  initUpdateCopy(&templ);
  templ.kvrHandle = h;
  templ.state = IMG_STATE_OPENED;
  templ.queryType = PI_IMG_QUERY_OPENED;
  return uint32_t(
      piImgglobalObjP->AccessctrlObj()->InsertItem(&templ, sizeof(CtrlObject), AddCtrlObj));
}

}  // namespace imgtest
