#include "diagent/agent/dimincfg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>

#include "common/opt/clientopt.h"
#include "common/opt/optcallbacks.h"
#include "common/opt/optfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/unx/unicode.h"
#include "diagent/agent/doptstrings.h"
#include "shared/xml/xmlutil/xmlutility.h"

static const char trSrcFile[] = "dimincfg.cpp";

namespace {

const char kInstallDir[] = "/opt/quelm/kvr/client/ba/bin";

int fail(const std::string& text) {
  psLogMsg(6, text.c_str(), 0);
  TRLOG(TR_CONFIG, "%s", text.c_str());
  return RC_SESSION_FAILURE;
}

// The text of the named child of the active element; false when there is
// none or it has no text.
bool childText(const cXML_Utility& xml, const std::string& name, std::string& text) {
  text.clear();
  if (!xml.ActivateNode(name)) return false;
  xml.ReadNodeData(text, coStr);
  xml.DeactivateNode();
  return !text.empty();
}

// A number by stream extraction; false when the text does not start with one.
template <class T>
bool childNumber(const cXML_Utility& xml, const std::string& name, T& value) {
  std::string text;
  if (!childText(xml, name, text)) return false;
  std::istringstream in(text);
  T v{};
  in >> v;
  if (in.fail()) return false;
  value = v;
  return true;
}

struct MinimalConfig {
  std::string server, node, address;
  long method = 0;
  unsigned long port = 1500, shmPort = 1510;
};

// Each value among the children of the element named before it; a missing
// element leaves the lookup one level up.
void collect(const cXML_Utility& xml, MinimalConfig& c) {
  bool general = xml.ActivateNode(coStrGeneralPanel);
  childText(xml, coStrServerName, c.server);
  childText(xml, coStrNodeName, c.node);
  if (general) xml.DeactivateNode();
  bool comm = xml.ActivateNode(coStrCommPanel);
  childNumber(xml, coStrCommMethodListItemSelected, c.method);
  childNumber(xml, coStrShmPort, c.shmPort);
  bool tcpip = xml.ActivateNode(coStrTcpipPanel);
  childText(xml, coStrServerAddress, c.address);
  childNumber(xml, coStrPort, c.port);
  if (tcpip) xml.DeactivateNode();
  if (comm) xml.DeactivateNode();
}

// A new file beside `path` holding `text`, mode 0644 whatever the umask,
// flushed to the disk; its name, or empty (errno set) on failure.
std::string writeTemporary(const std::string& path, const std::string& text) {
  std::string name = path + ".XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return "";
  bool ok = fchmod(fd, 0644) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && fsync(fd) == 0;
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (!ok) {
    unlink(name.c_str());
    errno = saved;
    return "";
  }
  return name;
}

// A value with a control character or a blank would end its option line
// early and start lines of its own.
bool oneWord(const std::string& v) {
  for (unsigned char c : v)
    if (c < 0x20 || c == 0x7F || c == ' ') return false;
  return true;
}

// A host name (letters, digits, '-', '_' and '.') or an address, IPv6 with
// its zone; as long as TCPSERVERADDRESS takes.
bool hostOrAddress(const std::string& v) {
  if (v.empty() || v.size() > OPT_SERVER_NAME_MAX) return false;
  for (unsigned char c : v)
    if (!isalnum(c) && !strchr("-_.:%", c)) return false;
  return true;
}

// The values the files get, each as its option line takes it; the first
// refused one's text, or empty.
std::string refused(const MinimalConfig& c, bool tcpip) {
  if (!oneWord(c.server) || !optIsServerName(c.server.c_str()))
    return "ERROR the server name is not valid\n";
  if (!c.node.empty() && (!oneWord(c.node) || !optIsNodeName(c.node.c_str())))
    return "ERROR the node name is not valid\n";
  if (tcpip && (!oneWord(c.address) || !hostOrAddress(c.address)))
    return "ERROR the server address is not valid\n";
  return "";
}

// Every line of a file as the options reader will read it: a line it
// refuses stops every program reading the file at its start.
bool readerTakesEveryLine(const std::string& text) {
  std::unique_ptr<clientOptions> opts(
      new (std::nothrow) clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable));
  if (!opts || !opts->constructed || !opts->shTab) return false;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const int rc = opts->optValidateAnyOptionStr(line.data(), 0, OPT_FROM_FILE);
    if (rc != 0) {
      TRACE(TR_CONFIG, "CreateMinmalConfig(): the options reader refuses \"%s\": %d\n",
            line.c_str(), rc);
      return false;
    }
  }
  return true;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v ? std::string(v) : fallback;
}

}  // namespace

int CreateMinmalConfig(const char* xmlText) {
  const std::string sysPath = envOr("RVQ_DIR", kInstallDir) + "/rvq.sys";
  const std::string optPath = envOr("RVQ_CONFIG", std::string(kInstallDir) + "/rvq.opt");

  MinimalConfig c;
  try {
    cXML_Utility xml(kXmlReadMode);
    size_t len = xmlText ? strlen(xmlText) : 0;
    if (len && xml.Parse(xmlText, static_cast<unsigned>(len), false)) collect(xml, c);
  } catch (const std::exception& e) {
    TRACE(TR_CONFIG, "CreateMinmalConfig(): %s\n", e.what());
  }
  if (c.server.empty()) return fail("ERROR no servername\n");
  if ((c.method == 0 || c.method == 1) && c.address.empty())
    return fail("ERROR serveraddress is empty\n");
  const std::string why = refused(c, c.method == 0 || c.method == 1);
  if (!why.empty()) return fail(why);

  std::string sys = "SERVERNAME " + c.server + "\n";
  if (!c.node.empty()) sys += "NODENAME " + c.node + "\n";
  if (c.method == 0 || c.method == 1) {
    if (c.method == 1) sys += "   COMMMETHOD V6TCPIP\n";
    sys += "   TCPSERVERADDRESS     " + c.address + "\n";
    if (c.port != 1500) sys += "   TCPPORT " + std::to_string(c.port) + "\n";
  } else {
    sys += "COMMMETHOD SHAREDMEM\n";
    if (c.shmPort != 1510) sys += "SHMPORT " + std::to_string(c.shmPort) + "\n";
  }
  const std::string opt = "SERVERNAME " + c.server + "\n";
  if (!readerTakesEveryLine(sys) || !readerTakesEveryLine(opt))
    return fail("ERROR a value is not valid for its option\n");

  // Both files are written aside first and then renamed into place; when the
  // second rename fails the first file is put back as it was.
  std::string sysTmp = writeTemporary(sysPath, sys);
  if (sysTmp.empty()) return fail("ERROR opening file \"" + sysPath + "\"\n");
  std::string optTmp = writeTemporary(optPath, opt);
  if (optTmp.empty()) {
    unlink(sysTmp.c_str());
    return fail("ERROR opening file \"" + optPath + "\"\n");
  }
  std::string keep = sysPath + ".keep";
  bool hadSys = access(sysPath.c_str(), F_OK) == 0;
  unlink(keep.c_str());
  if (hadSys && link(sysPath.c_str(), keep.c_str()) != 0) {
    unlink(sysTmp.c_str());
    unlink(optTmp.c_str());
    return fail("ERROR opening file \"" + sysPath + "\"\n");
  }
  if (rename(sysTmp.c_str(), sysPath.c_str()) != 0) {
    unlink(sysTmp.c_str());
    unlink(optTmp.c_str());
    if (hadSys) unlink(keep.c_str());
    return fail("ERROR opening file \"" + sysPath + "\"\n");
  }
  if (rename(optTmp.c_str(), optPath.c_str()) != 0) {
    unlink(optTmp.c_str());
    if (hadSys)
      rename(keep.c_str(), sysPath.c_str());
    else
      unlink(sysPath.c_str());
    return fail("ERROR opening file \"" + optPath + "\"\n");
  }
  if (hadSys) unlink(keep.c_str());
  return 0;
}
