/*
 * Tells the browser who the server and this agent are and what both can do, after a sign-on
 * attempt whose result is passed in. Fixed fields come from the server session, its options and
 * constants of this platform; two helpers turn plug-in, server and object-type checks into bit
 * maps. For one client view the date and file count of the last backup are added from the first
 * line of a report page next to the error log. The texts are appended last and the verb is sent on
 * the browser session.
 */
#include "diagent/dicu/dicusignon.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/com/session.h"
#include "common/cu/cuverb.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/fssubsys.h"
#include "common/ut/clntmisc.h"
#include "common/ut/picommon.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"
#include "diagent/dicu/dicuopt.h"
#include "diagent/dicu/dicutext.h"

static const char trSrcFile[] = "dicuident.cpp";

namespace {

// The browser reads the platform's name to choose its path rules.
constexpr char kAgentPlatform[] = "SUN SOLARIS";
constexpr unsigned kPathMax = 1023, kNameMax = 256, kVolNameMax = 1023, kFsNameMax = 1023;
constexpr unsigned char kAgentBuild = 38, kAgentMod = 0;
constexpr unsigned short kCharSetAscii = 21;
constexpr unsigned char kPiNas = 8, kPiAppServer = 10, kPiMailServer = 11, kPiDatabase = 12;
constexpr unsigned char kDestLanFree = 1;
constexpr char kReportPage[] = "rvqreport.html";
constexpr unsigned kReportLineMax = 50;

// Bits count from the most significant end of byte 0: bit 10 sets 0x20 in byte 1.
void setBit(unsigned char* map, unsigned bit) {
  map[bit / 8] |= static_cast<unsigned char>(0x80 >> (bit % 8));
}

// A session without the test function counts as a server that lacks the function, so the bits
// depending on it stay 0.
bool serverHas(Sess_o* server, unsigned bit) {
  return server->sessTestFuncMap != nullptr && server->sessTestFuncMap(server, bit) != 0;
}

// map must hold 16 bytes. Bit 0 is set without a condition, bit 3 needs just the plug-in and bit 4
// just the server's function; bits 1, 2 and 5 need both, so a plug-in the server cannot work with
// is not offered.
void agentFuncMap(Sess_o* server, unsigned char* map) {
  memset(map, 0, 16);
  setBit(map, 0);
  if (IsPluginAvailable(kPiNas) && serverHas(server, 22)) setBit(map, 1);
  if (IsPluginAvailable(kPiAppServer) && serverHas(server, 29)) setBit(map, 2);
  if (IsPluginAvailable(kPiMailServer)) setBit(map, 3);
  if (serverHas(server, 33)) setBit(map, 4);
  if (IsPluginAvailable(kPiDatabase) && serverHas(server, 33)) setBit(map, 5);
  // Bit 7 asks for a mail-server plug-in of version 5.4 or later: with no
  // such plug-in available it stays 0.
}

void supportBits(Sess_o* server, unsigned char* bits) {
  // The checks below only OR bits in, so the four bytes must start at zero. The last byte is never
  // set and stays 0.
  memset(bits, 0, 4);
  // The two checks report success as 0, unlike IsSupportedSystemObjType, whose nonzero result
  // means yes.
  auto sysObj = [server](unsigned type) { return clmCheckSysObjectType(type, server) == 0; };
  auto node = [server](unsigned char type, cliFuncState_t state) {
    return clmCheckNodeType(type, state, server);
  };
  if (IsSupportedSystemObjType(0)) bits[0] |= 0x80;
  // The position in the list chooses the bit, not the size of the type: 0x200 sets 0x40 and 0x80,
  // the last, sets 0x04. Reordering the list would change the meaning of the bits for the browser.
  const unsigned byte0[] = {0x200, 0x20, 0x40, 0x100, 0x80};
  for (unsigned i = 0; i < 5; ++i)
    if (sysObj(byte0[i])) bits[0] |= static_cast<unsigned char>(0x40 >> i);
  if (node(0x16, 0) == 0) bits[0] |= 0x02;
  if (node(0x0c, 5) == 0) bits[0] |= 0x01;
  // These eight types fill the whole byte, from 0x80 for type 0x1000 down to 0x01 for type
  // 0x200000.
  const unsigned byte1[] = {0x1000, 0x2000, 0x4000, 0x8000, 0x10000, 0x20000, 0x40000, 0x200000};
  for (unsigned i = 0; i < 8; ++i)
    if (sysObj(byte1[i])) bits[1] |= static_cast<unsigned char>(0x80 >> i);
  const int rc = node(0x16, 0x15);
  // A missing snapshot provider still counts as supported; other failures leave the bit 0.
  if (rc == 0 || rc == RC_SNAP_NO_PROVIDER) bits[2] |= 0x80;
}

std::string dirOf(const char* path) {
  // The slash is kept so that a file name can be appended directly: "/var/log/err.log" gives
  // "/var/log/". A path without a slash gives an empty string, and the report is then looked for
  // in the current directory.
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? std::string(path, slash - path + 1) : std::string();
}

}  // namespace

void dicuReadLastBackup(const char* reportPath, nfDate* date, unsigned* files) {
  // The outputs are cleared first, so a report that is absent or empty yields a zero date and zero
  // files, not an error.
  memset(date, 0, sizeof *date);
  *files = 0;
  FILE* f = fopen(reportPath, "re");
  if (f == nullptr) return;
  char line[kReportLineMax + 1] = "";
  // Just the first line matters, and at most kReportLineMax characters of it are read. The file is
  // closed before the result is tested, so both paths release it.
  const bool got = fgets(line, sizeof line, f) != nullptr;
  fclose(f);
  if (!got) return;
  // Numbers that sscanf does not reach keep their 0, so a line without the expected comment gives
  // a zero date as well.
  int v[7] = {0, 0, 0, 0, 0, 0, 0};
  sscanf(line, "<!-- %d %d %d %d %d %d %d -->", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]);
  // The year is stored high byte first: 2024 is 0x07E8 and becomes 7 and 0xE8.
  date->year[0] = static_cast<uint8_t>(v[0] >> 8);
  date->year[1] = static_cast<uint8_t>(v[0]);
  date->mon = static_cast<uint8_t>(v[1]);
  date->day = static_cast<uint8_t>(v[2]);
  date->hour = static_cast<uint8_t>(v[3]);
  date->min = static_cast<uint8_t>(v[4]);
  date->sec = static_cast<uint8_t>(v[5]);
  *files = static_cast<unsigned>(v[6]);
}

// rc is the sign-on result to be reported and does not stop the answer; failures of the building
// itself are kept apart in brc. server must be a usable session even when rc is an error, because
// most fields are read from it.
int dicuSendIdentifyResp(Sess_o* server, Sess_o* browser, int rc, int standAlone) {
  static const unsigned vb = VB_diIdentifyResp;
  static const unsigned oVersion = cuFieldOff(vb, "version");
  static const unsigned oDate = cuFieldOff(vb, "serverDateTime");
  static const unsigned oSrvName = cuFieldOff(vb, "serverName");
  static const unsigned oSrvType = cuFieldOff(vb, "serverType");
  static const unsigned oSrvVer = cuFieldOff(vb, "serverVer");
  static const unsigned oPlatform = cuFieldOff(vb, "agentPlatformName");
  static const unsigned oPathMax = cuFieldOff(vb, "agentPathMax");
  static const unsigned oDirDelim = cuFieldOff(vb, "agentDirDelimiter");
  static const unsigned oCasePres = cuFieldOff(vb, "casePreserving");
  static const unsigned oAgentMap = cuFieldOff(vb, "agentFuncMap");
  static const unsigned oFuncMap = cuFieldOff(vb, "funcMap");
  static const unsigned oAny = cuFieldOff(vb, "anyMatchChar");
  static const unsigned oExact = cuFieldOff(vb, "exactMatchChar");
  static const unsigned oAgentCs = cuFieldOff(vb, "agentCharSet");
  static const unsigned oSrvCs = cuFieldOff(vb, "serverCharSet");
  static const unsigned oOwner = cuFieldOff(vb, "owner");
  static const unsigned oMachine = cuFieldOff(vb, "machineName");
  static const unsigned oAuthNode = cuFieldOff(vb, "authNodeName");
  static const unsigned oAuth = cuFieldOff(vb, "authentication");
  static const unsigned oRc = cuFieldOff(vb, "resultCode");
  static const unsigned oWinComputer = cuFieldOff(vb, "win32ComputerName");
  static const unsigned oWinUser = cuFieldOff(vb, "win32UserName");
  static const unsigned oCluster = cuFieldOff(vb, "isClusterEnabled");
  static const unsigned oClusterOnly = cuFieldOff(vb, "bClusterDisksOnly");
  static const unsigned oSupported = cuFieldOff(vb, "isSupported");
  static const unsigned oProxy = cuFieldOff(vb, "proxyState");
  static const unsigned oLocalBs = cuFieldOff(vb, "isLocalBackupset");
  static const unsigned oSaName = cuFieldOff(vb, "SAName");
  static const unsigned oSaType = cuFieldOff(vb, "SAType");
  static const unsigned oSaVer = cuFieldOff(vb, "SAVer");
  static const unsigned oLanFree = cuFieldOff(vb, "isLanFreeMode");
  static const unsigned oBuild = cuFieldOff(vb, "agentBuild");
  static const unsigned oMod = cuFieldOff(vb, "agentMod");
  static const unsigned oView = cuFieldOff(vb, "clientView");
  static const unsigned oLastDate = cuFieldOff(vb, "lastBackupDate");
  static const unsigned oLastFiles = cuFieldOff(vb, "lastBackupFiles");
  static const unsigned oPrompt = cuFieldOff(vb, "cViewUpgradePrompt");
  static const unsigned oBoot = cuFieldOff(vb, "isBootDriveFound");

  CuBuild b;
  int brc = cuBuildStart(browser, vb, b);
  if (brc != RC_OK) return brc;
  cuPutU16(b, 12, 1);
  cuPutU8(b, oVersion, server->sessGetUint8(server, SESS_SERVER_IDENT_VERSION));
  cuPutDate(b, oDate, server->sessGetDate(server, SESS_LAST_ACCESS));
  unsigned short lv[4] = {0, 0, 0, 0};
  server->sessGetServerLevel(server, &lv[0], &lv[1], &lv[2], &lv[3]);
  // The four level numbers lie in adjacent 16-bit fields, so a single looked-up offset serves them
  // all. The 32-bit maxima and the delimiter bytes below are laid in the same way and rely on the
  // same adjacency.
  for (unsigned i = 0; i < 4; ++i) cuPutU16(b, oSrvVer + 2 * i, lv[i]);
  const unsigned maxima[] = {kPathMax, kNameMax, kVolNameMax, kFsNameMax};
  for (unsigned i = 0; i < 4; ++i) cuPutU32(b, oPathMax + 4 * i, maxima[i]);
  const char delims[] = {'/', '/', '.', '\\'};
  for (unsigned i = 0; i < 4; ++i) cuPutU8(b, oDirDelim + i, static_cast<unsigned char>(delims[i]));
  cuPutU8(b, oCasePres, 1);  // preserving, case-sensitive, no drive letters, no fs names
  unsigned char map[16];
  agentFuncMap(server, map);
  cuPutBytes(b, oAgentMap, map, sizeof map);
  const char* srvMap = server->sessGetString(server, SESS_SERVER_FUNCMAP);
  // Copied by length, not as text, since a bit map may contain zero bytes. The session's value
  // must therefore be at least 16 bytes long.
  if (srvMap != nullptr) cuPutBytes(b, oFuncMap, srvMap, 16);
  cuPutU8(b, oAny, '*');
  cuPutU8(b, oExact, '?');
  cuPutU16(b, oAgentCs, kCharSetAscii);
  cuPutU16(b, oSrvCs, server->sessGetUint8(server, SESS_SERVER_CHARSET));
  cuPutU8(b, oAuth, server->sessGetUint8(server, SESS_SRV_AUTHENTICATION));
  // Only the low 16 bits travel: a result of -50 is sent as 0xFFCE.
  cuPutU16(b, oRc, static_cast<unsigned short>(rc));
  cuPutU8(b, oCluster, fsubIsClusterEnabled() ? 1 : 0);
  cuPutU8(b, oClusterOnly, fsubClusterDisksOnly() ? 1 : 0);
  unsigned char bits[4];
  supportBits(server, bits);
  cuPutBytes(b, oSupported, bits, sizeof bits);
  cuPutU8(b, oProxy, server->sessGetBool(server, SESS_ASNODE_ACTIVE) ? 1 : 0);

  clientOptions* opts =
      server->sessGetOptions != nullptr ? server->sessGetOptions(server) : nullptr;
  // Without options the view is 0, which also skips the last-backup fields below.
  const unsigned view = opts != nullptr ? opts->opt.CLIENTVIEW : 0;
  // View 1 reports no local backup set, whatever the option says.
  cuPutU8(b, oLocalBs, view == 1 ? 0 : (opts != nullptr && opts->opt.LOCALBACKUPSET ? 1 : 0));
  const bool lanFree = server->sessGetUint8(server, SESS_DESTINATION) == kDestLanFree;
  cuPutU8(b, oLanFree, lanFree ? 1 : 0);
  cuPutU8(b, oBuild, kAgentBuild);
  cuPutU8(b, oMod, kAgentMod);
  // The view is passed on when the server has function 36 or 39, when the agent stands alone or
  // when the sign-on failed. Otherwise the browser gets 0.
  const bool showView = serverHas(server, 36) || serverHas(server, 39) || standAlone || rc < 0;
  cuPutU8(b, oView, showView ? static_cast<unsigned char>(view) : 0);
  // Tests the configured view, not the value just sent, so the last-backup fields can be filled
  // even where clientView went out as 0.
  if (view == 1 && opts != nullptr) {
    nfDate last;
    unsigned files = 0;
    dicuReadLastBackup((dirOf(opts->opt.ERRORLOGNAME) + kReportPage).c_str(), &last, &files);
    cuPutDate(b, oLastDate, last);
    cuPutU32(b, oLastFiles, files);
  }
  // Starts at 0 so that an option that is not stored leads to a prompt; the field carries the
  // opposite sense of the option.
  int suppress = 0;
  dicuReadOption(server, DICU_OPT_SUPPRESS_PROMPT, "", &suppress);
  cuPutU8(b, oPrompt, suppress != 0 ? 0 : 1);
  cuPutU8(b, oBoot, 1);  // no boot-drive test on this platform: its value is 0

  // The variable fields in the browser's order.
  dicuPutText(b, oSrvName, server->sessGetString(server, SESS_SERVER_NAME));
  dicuPutText(b, oSrvType, server->sessGetString(server, SESS_SERVER_TYPE));
  dicuPutText(b, oPlatform, kAgentPlatform);
  const bool virtualNode = opts != nullptr && opts->ctl.virtualNodeInEffect;
  // With a virtual node in effect the session's owner is replaced by root.
  dicuPutText(b, oOwner, virtualNode ? "root" : server->sessGetString(server, SESS_OWNER));
  dicuPutText(b, oMachine, server->sessGetString(server, SESS_NODE_NAME));
  dicuPutText(b, oAuthNode, server->sessGetString(server, SESS_OWN_NODE_NAME));
  dicuPutText(b, oWinComputer, nullptr);  // no such system information here
  dicuPutText(b, oWinUser, nullptr);
  // The SA names and level are read and sent just for a LAN-free destination, matching the
  // isLanFreeMode byte set earlier.
  if (lanFree) {
    dicuPutText(b, oSaName, server->sessGetString(server, SESS_SA_NAME));
    dicuPutText(b, oSaType, server->sessGetString(server, SESS_SA_TYPE));
    unsigned short sa[4] = {0, 0, 0, 0};
    server->sessGetSALevel(server, &sa[0], &sa[1], &sa[2], &sa[3]);
    for (unsigned i = 0; i < 4; ++i) cuPutU16(b, oSaVer + 2 * i, sa[i]);
  }
  TRACE(TR_VERBINFO, "dicuSendIdentifyResp(): result %d\n", rc);
  return cuBuildSend(browser, b);
}
