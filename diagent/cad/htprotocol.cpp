/*
 * Answers one HTTP request on one browser connection with a page, a file, a log or a help member.
 * ExecuteProtocol is meant for one call per object: GetRequest gathers the head and feeds its
 * lines to ProcessLine, which fills the method, URL and host members; ProcessRequest then has
 * htParseUrl pick the kind and calls the matching sender. Output goes through SendBuffer, and the
 * page senders chain their pieces on rc, so a failed send skips the pieces that depend on it.
 * EndProtocol closes the connection and must come before the object is deleted.
 */
#include "diagent/cad/htprotocol.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/cu/cucvt.h"
#include "common/mem/rvqmem.h"
#include "common/nls/nlprint.h"
#include "common/nls/nlsfmt.h"
#include "common/string/dstrtok.h"
#include "common/unx/psfile.h"
#include "common/unx/trseam.h"
#include "common/ut/trace.h"
#include "diagent/cad/cadstate.h"
#include "diagent/cad/htmllib.h"
#include "diagent/common/psdiproc.h"

static const char trSrcFile[] = "htprotocol.cpp";

namespace {

constexpr int kMsgPeer = 3006;
constexpr int kMsgHostTooLong = 7501;
constexpr int kMsgUrlTooLong = 7502;
constexpr int kMsgTitle = 15322;
// ExecuteProtocol tells this code and the next one apart from other failures to log a message for
// each; the browser gets the same 400 page either way.
constexpr int kRcHostTooLong = -53;
constexpr int kRcUrlTooLong = 119;
constexpr int kRcBadHost = 109;
constexpr int kRcRequestUnread = 131;
// ASCII, the code set of every page: the conversions leave it unchanged.
constexpr unsigned char kAsciiCodeSet = 21;
// The same length as the precision in SendFile's log line for a name that is too long.
constexpr int kMaxFilePath = 1279;
constexpr int kMaxMemberName = 256;
constexpr unsigned kPieceSize = 32768;

#define SERVER_LINE "Server: KVR_HTTP/0.1\n"
#define HTML_TYPE "Content-type: text/html\n"

// Holds the status and server lines without a blank line: the sender still has to end the head,
// with entity_header or with a Content-Length line of its own.
const char* const response_header[] = {"HTTP/1.0 200 OK\n", SERVER_LINE};
const char* const entity_header[] = {"\n\n"};
// The head is left open here too; SendFile adds the Content-Length line and the blank line after
// it.
const char* const preview_header[] = {
    "HTTP/1.0 200 OK\n", SERVER_LINE,
    "Content-type: application/force-download\r\nContent-Disposition: attachment; "
    "filename=rvqprev.txt\r\nContent-Transfer-Encoding: binary\r\n"};
// DetermineWhatToSend puts the Location line between this table and entity_header.
const char* const redirect_header[] = {"HTTP/1.0 302 Redirected\n", "WWW-Authenticate: Basic\n",
                                       SERVER_LINE};
// A complete response, like the tables for 404, 500 and 501 below: head, blank line and page go
// out with a single SendStaticResponse call.
const char* const bad_request[] = {"HTTP/1.0 400 Bad Request\n",
                                   SERVER_LINE,
                                   HTML_TYPE,
                                   "\n\n",
                                   "<HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n",
                                   "<BODY><H1>400 Bad Request</H1>\n",
                                   "The request is not recognized by this server.\n",
                                   "</BODY>\n"};
const char* const file_not_found[] = {"HTTP/1.0 404 Not Found\n",
                                      SERVER_LINE,
                                      HTML_TYPE,
                                      "\n\n",
                                      "<HEAD><TITLE>404 Not Found</TITLE></HEAD>\n",
                                      "<BODY><H1>404 Not Found</H1>\n",
                                      "The requested URL was not found on this server.\n",
                                      "</BODY>\n"};
const char* const internal_error[] = {"HTTP/1.0 500 Internal Error\n",
                                      SERVER_LINE,
                                      HTML_TYPE,
                                      "\n\n",
                                      "<HEAD><TITLE>500 Internal Error</TITLE></HEAD>\n",
                                      "<BODY><H1>500 Internal Error</H1>\n",
                                      "The server encountered an unexpected condition ",
                                      "which prevented it from fulfilling the request.\n",
                                      "</BODY>\n"};
const char* const notImplemented_response[] = {
    "HTTP/1.0 501 Not Implemented\n",
    SERVER_LINE,
    HTML_TYPE,
    "\n\n",
    "<HEAD><TITLE>501 Not Implemented</TITLE></HEAD>\n",
    "<BODY><H1>501 Not Implemented</H1>\n",
    "The requested method is not implemented on this server.\n",
    "</BODY>\n"};
const char* const htmlPRE_TagStart[] = {"<BODY>\n", "<PRE>\n"};
const char* const htmlPRE_TagEnd[] = {"</PRE>\n", "</BODY>\n"};

// Takes the length from the array's type, so a table that has decayed to a pointer does not
// compile.
template <size_t N>
constexpr unsigned countOf(const char* const (&)[N]) {
  return N;
}
#define PIECES(table) table, countOf(table)

// The applet as every page names it.
#define APPLET_CLASS "COM.orvane.storage.xolt.cadmin.clientgui.DRvqApplet.class"
constexpr const char* kPlatformName = "SUN SOLARIS";
constexpr const char* kVersionSuffix = " ";
// The pages join these numbers and the suffix with dots, which gives "5.5.4.0. " with the suffix's
// blank at the end.
constexpr int kVer = 5, kRel = 5, kLev = 4, kSub = 0;

// Where the pages send a browser without a Java plug-in: settings of this
// installation, served from its own directory.
constexpr const char* kIePlugin150 = "/plugins/java-plugin-1.5.0_02-windows.cab";
constexpr const char* kIePlugin142 = "/plugins/java-plugin-1.4.2_01-windows.cab#Version=1,4,2,0";
constexpr const char* kUxoPluginPage = "/plugins/uxo-jdk.htm";
constexpr const char* kHpuxPluginPage = "/plugins/hpux-java2-1.4.htm";
constexpr const char* kIrixPluginPage = "/plugins/irix-java-plugin-1.4.1.htm";
constexpr const char* kIrixProductsPage = "/plugins/irix-software.htm";
constexpr const char* kKestixPluginPage = "/plugins/kestix-linux-jdk.htm";
constexpr const char* kDefaultPluginPage = "/plugins/java2-se-1.4.2_01.htm";

// Script text for the browser: it walks the plug-ins and sets hasPlugin on a matching type.
// SendBAHub sends it once in each of the four named platform branches, behind the branch's opening
// brace and ahead of its EMBED piece.
const char* const ns_plugin_detection[] = {
    "for (x = 0; x < numPlugins; x++)\n{\n",
    "\tplugin = navigator.plugins[x]\n",
    "\tif ((plugin.name.indexOf(\"Java\") >= 0) && !(hasPlugin))\n\t{\n",
    "\t\tnumTypes = plugin.length;\n",
    "\t\tfor (y = 0; y < numTypes; y++)\n\t\t{\n",
    "\t\t\tmimetype = plugin[y];\n",
    "\t\t\tif(_info.indexOf(\"UXO\") <= 0)\n\t\t\t{\n",
    "\t\t\t\tif(mimetype.type.indexOf(\"application/x-java-applet;version=1.4\") >= 0)\n",
    "\t\t\t\t\thasPlugin = true;\n",
    "\t\t\t}\n\t\t\telse\n\t\t\t{\n",
    "\t\t\t\tif(mimetype.type.indexOf(\"application/x-java-applet;jpi-version=1.4.1\") >= 0)\n",
    "\t\t\t\t\thasPlugin = true;\n",
    "\t\t\t}\n\t\t}\n",
    "\t}\n}\n"};
static_assert(countOf(ns_plugin_detection) == 14);

// One plug-in notice: opening and test, heading, advice (or none), link.
struct Notice {
  const char* opening;
  const char* heading;
  const char* advice;
  const char* linkHead;
  const char* page;
  const char* linkTail;
};
// Each opening starts a script and an if block that the entry leaves open; SendBAHub adds the
// closing brace and the end of the script after the link. The kestix notice has no advice line,
// hence the null.
const Notice kNotices[] = {
    {"<BR><SCRIPT LANGUAGE=\"JavaScript\"><!--\n if ((_info.indexOf(\"UXO\") > 0) && (hasPlugin == "
     "false)){\n",
     "document.writeln(\"<B>UXO Plugin needed </B><BR>\");\n",
     "document.writeln(\"Please download and install the latest UXO JRE 1.4.2 Plugin <BR>\");\n",
     "document.writeln(\"<A HREF ='", kUxoPluginPage, "'>UXO Plugin Page</A> <BR>\");\n"},
    {"<BR><SCRIPT LANGUAGE=\"JavaScript\"><!--\n if (_info.indexOf(\"HP-UX\") > 0 && hasPlugin == "
     "false) {\n",
     "document.writeln(\"<B>HP Plugin needed </B><BR>\");\n",
     "document.writeln(\"Please download and install the latest HP JRE 1.4.2 Plugin currently "
     "available<BR>\");\n",
     "document.writeln(\"<A HREF ='", kHpuxPluginPage, "'>HP Plugin Page</A> <BR>\");\n"},
    {"<BR><SCRIPT LANGUAGE=\"JavaScript\"><!--\n if (_info.indexOf(\"IRIX\") > 0 && hasPlugin == "
     "false) {\n",
     "document.writeln(\"<B>IRIX Plugin needed </B><BR>\");\n",
     "document.writeln(\"Please download and install the latest IRIX JRE 1.4.1 Plugin currently "
     "available<BR>\");\n",
     "document.writeln(\"<A HREF ='", kIrixProductsPage, "'>IRIX Plugin Page</A> <BR>\");\n"},
    {"<BR><SCRIPT LANGUAGE=\"JavaScript\"><!--\n if (_info.indexOf(\"kestix\") > 0 && hasPlugin == "
     "false) {\n",
     "document.writeln(\"<B>Linux kestix Plugin needed </B><BR>\");\n", nullptr,
     "document.writeln(\"<A HREF ='", kKestixPluginPage,
     "'>Linux kestix Plugin Page</A> <BR>\");\n"},
};

int64_t nowMs() {
  // A steady clock is used so that a change of the system time neither stretches nor cuts the
  // header deadline.
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The text of a catalogue message, empty when it has none.
std::string messageText(int msgNum) {
  char* text = nullptr;
  nlsprintf(text, msgNum);
  std::string s = text != nullptr ? text : "";
  // The message block belongs to this function after the call, so its text is copied first and the
  // block is then freed.
  rvqFree(text, trSrcFile, __LINE__);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

bool containsAfterFirst(const std::string& s, const char* what) {
  const size_t at = s.find(what);
  // Only the first occurrence is looked at, and one at position 0 does not count.
  return at != std::string::npos && at > 0;
}

DString withSlash(const char* dir) {
  DString d(dir != nullptr ? dir : "");
  // An empty directory stays empty; a slash added to it would turn relative names into names below
  // the root.
  if (!d.isEmpty() && !d.endsWith(DString("/"))) d.concat("/");
  return d;
}

// The cast is needed because isalnum is undefined for negative values, which bytes above 0x7f have
// where char is signed.
bool hostLabelChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

}  // namespace

// Follows the same rule as GetRequest: a line of nothing but "\r" ends the head. In "GET /
// HTTP/1.0\r\n\r\n" the first "\n" closes a line with text and the second an empty one, so the
// result is 1. More bytes than the limit also count as whole, since GetRequest refuses such a head
// and waiting for the rest would gain nothing.
int htWholeHead(const unsigned char* bytes, unsigned n) {
  if (n > HT_MAX_HEADER_BYTES) return 1;
  bool empty = true;  // the line so far holds nothing but "\r"
  for (unsigned i = 0; i < n; ++i) {
    if (bytes[i] == '\n') {
      if (empty) return 1;
      empty = true;
    } else if (bytes[i] != '\r') {
      empty = false;
    }
  }
  return 0;
}

// Accepts an address in brackets, or a name of letters, digits, '-' and '.', each with an optional
// port. The value is repeated in the redirect's Location line and in the pages, so blanks, quotes
// and line ends have to be kept out here.
int htHostValueIsSound(const char* value) {
  if (value == nullptr) return 0;
  const std::string v = value;
  // An empty value passes although it names no host; DetermineWhatToSend tests for that case
  // itself.
  if (v.empty()) return 1;
  size_t portAt = std::string::npos;
  if (v[0] == '[') {
    const size_t close = v.find(']');
    // close is 1 for "[]", which holds no address.
    if (close == std::string::npos || close == 1) return 0;
    for (size_t i = 1; i < close; ++i)
      if (!isxdigit(static_cast<unsigned char>(v[i])) && v[i] != ':' && v[i] != '.') return 0;
    // In "[::1]:8080" close is 4, the colon stands at 5 and the port starts at 6. Anything but a
    // colon behind the bracket is refused.
    if (close + 1 < v.size()) {
      if (v[close + 1] != ':') return 0;
      portAt = close + 2;
    }
  } else {
    const size_t colon = v.find(':');
    const size_t end = colon == std::string::npos ? v.size() : colon;
    if (end == 0) return 0;
    for (size_t i = 0; i < end; ++i)
      if (!hostLabelChar(v[i])) return 0;
    if (colon != std::string::npos) portAt = colon + 1;
  }
  if (portAt != std::string::npos) {
    const std::string port = v.substr(portAt);
    // A colon must be followed by one to five digits. "host:" fails because the port is empty, and
    // "a:b:80" fails because the port starts behind the first colon and so is "b:80".
    if (port.empty() || port.size() > 5) return 0;
    for (char c : port)
      if (!isdigit(static_cast<unsigned char>(c))) return 0;
  }
  return 1;
}

// Works in one pass, so the '&' of an entity written here is not escaped again; a second call on
// the result would do that. Null gives an empty string.
DString htHtmlEscape(const char* text) {
  std::string out;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += *p;
    }
  }
  return DString(out.c_str());
}

// Characters that could end a quoted script string or start a tag become \xNN, so a'b turns into
// a\x27b. Escaping '<' also keeps a closing script tag inside the text from ending the script
// block. Bytes from 0x80 up pass unchanged.
DString htScriptEscape(const char* text) {
  std::string out;
  char hex[8];
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\' || c == '\'' || c == '"' || c == '<' || c == '>' || c == '&' || c < 0x20) {
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return DString(out.c_str());
}

// The connection object and the work buffer may both come out null, and a constructor returns no
// code, so httpSessionThread asks isUsable before it runs the protocol. Both directories are
// copied, and the caller may free its strings.
DHttpProtocol::DHttpProtocol(Comm_p* conn, const char* inst, const char* log, int port, int view)
    : comm(new_HtComm(conn)),
      installDir(withSlash(inst)),
      logDir(withSlash(log)),
      tcpPort(port),
      logView(view),
      work(static_cast<unsigned char*>(rvqMalloc(HT_WORK_BUFFER, trSrcFile, __LINE__))) {}

// Does not call htTerm; httpSessionThreadCleanup calls EndProtocol first for that.
DHttpProtocol::~DHttpProtocol() {
  delete_HtComm(comm);
  rvqFree(work, trSrcFile, __LINE__);
}

void DHttpProtocol::EndProtocol() {
  if (comm != nullptr) comm->htTerm(comm);
}

int DHttpProtocol::ExecuteProtocol() {
  TRACE(TR_VERBINFO, "ExecuteProtocol(%p): Starting new HTTP Protocol Session.\n",
        static_cast<void*>(this));
  // The component bits and directEntry decide the links on the main page and the target of the
  // redirect, so they are read before a request is processed.
  psdiGetInstalledComponents(&components, &directEntry);
  comm->htInit(comm);
  const int rc = GetRequest();
  if (rc == 0) return ProcessRequest();
  if (rc == kRcHostTooLong) TRLOGPEER(TR_COMM, "%s\n", messageText(kMsgHostTooLong).c_str());
  if (rc == kRcUrlTooLong) TRLOGPEER(TR_COMM, "%s\n", messageText(kMsgUrlTooLong).c_str());
  // Reached for every GetRequest failure, a timeout or read error included. The page is tried even
  // though the connection may no longer carry it, and the result is 131 either way.
  SendStaticResponse(PIECES(bad_request));
  comm->htFlush(comm);
  return kRcRequestUnread;
}

int DHttpProtocol::ReceiveBuffer(std::string& out) {
  const int n = comm->htRecv(comm, work, HT_WORK_BUFFER - 1);
  // Zero bytes count as a failure too; otherwise GetRequest could go round on a connection that
  // yields nothing.
  if (n <= 0) {
    TRLOGPEER(TR_COMM, "Error reading http request.\n");
    return -1;
  }
  Cvt2ClientCS(kAsciiCodeSet, work, static_cast<unsigned>(n));
  out.append(reinterpret_cast<const char*>(work), static_cast<size_t>(n));
  // Adds up over all receives of the request; GetRequest holds the sum against
  // HT_MAX_HEADER_BYTES.
  headerBytes += static_cast<unsigned>(n);
  return n;
}

int DHttpProtocol::GetRequest() {
  // The time runs from the accept: a connection that waited for its thread
  // has had some of it already.
  const int fromAccept = htTimeLeft(comm);
  // A remaining time of 0 is a real limit that has run out. A negative value means that the
  // listener set none, and HT_HEADER_SECONDS counted from now applies instead.
  const int64_t deadline =
      nowMs() + (fromAccept >= 0 ? fromAccept : int64_t{HT_HEADER_SECONDS} * cadSecondMs());
  std::string pending;  // received bytes of a line whose "\n" has not come yet
  for (;;) {
    // A request that keeps its headers open, or never sends them, is not
    // allowed to hold its thread. What the listener gathered in time is read
    // however long the connection then waited for its thread.
    const int64_t left = deadline - nowMs();
    // Each wait gets what remains of one fixed deadline, so a browser that sends a byte at a time
    // does not get a fresh limit with each byte.
    if (!htWaitReadable(comm, left > 0 ? static_cast<int>(left) : 0)) {
      TRACE(TR_COMM, "GetRequest: the request's headers did not end in time.\n");
      return -1;
    }
    if (ReceiveBuffer(pending) < 0) return -1;
    // Tested before the lines are split, so pending cannot pass the limit by more than one
    // receive.
    if (headerBytes > HT_MAX_HEADER_BYTES) {
      TRACE(TR_COMM, "GetRequest: the request's headers exceed %u bytes.\n", HT_MAX_HEADER_BYTES);
      return -1;
    }
    // Lines end at "\n" (a "\r" anywhere in one is dropped); the first empty
    // one ends the head. A line not ended yet waits for the next receive.
    size_t from = 0;
    // from stands just behind the last "\n" handled. If "GET /a" arrives first and "b
    // HTTP/1.0\r\n" second, the first pass finds no line end and keeps the text, and the second
    // handles "GET /ab HTTP/1.0".
    for (size_t end; (end = pending.find('\n', from)) != std::string::npos; from = end + 1) {
      std::string text = pending.substr(from, end - from);
      text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
      if (text.empty()) {
        // An empty line at the very start gets here as well. The method is then still empty, and
        // ProcessRequest answers with 400.
        reqState = 3;
        return 0;
      }
      // A NUL inside a line ends its text there.
      DString line(text.c_str());
      const int rc = ProcessLine(line);
      if (rc != 0) return rc;
    }
    pending.erase(0, from);
  }
}

int DHttpProtocol::ProcessLine(DString& line) {
  // State 0 expects the request line, such as "GET /HUB HTTP/1.0"; the third word, the version, is
  // not looked at. With fewer words the URL stays empty, and htParseUrl takes an empty URL as the
  // root.
  if (reqState == 0) {
    DStringTokenizer words(line, DString(" "), 0);
    if (words.hasMoreTokens()) reqMethod = words.nextToken();
    if (words.hasMoreTokens()) reqUrl = words.nextToken();
    reqState = 1;
    if (reqUrl.length() > HT_MAX_URL) return kRcUrlTooLong;
    return 0;
  }
  const std::string text = line.getAsString();
  const size_t colon = text.find(':');
  // Without a colon the whole line is the name, and a Host line then has an empty value. Blanks
  // are dropped from the name below, so "Host :" is recognised too.
  std::string name = text.substr(0, colon);
  std::string squeezed;
  for (char c : name)
    if (c != ' ') squeezed += c;
  const DString header(squeezed.c_str());
  if (header.compareNoCase(DString("host")) == 0) {
    // Which of several would be the request's host is anyone's guess.
    if (++hostHeaders > 1) {
      TRACE(TR_COMM, "ProcessLine: a request with more than one Host header is refused.\n");
      return kRcBadHost;
    }
    DString value(colon == std::string::npos ? "" : text.substr(colon + 1).c_str());
    value.trim();
    // The length is tested before the form, so an overlong value yields the code that has its own
    // log message and not kRcBadHost.
    if (value.length() > HT_MAX_HOST_VALUE) return kRcHostTooLong;
    std::string v = value.getAsString();
    std::string host;
    // For "[::1]:8080" the text up to the closing bracket is "[::1", and dropping '[' leaves
    // "::1". Cutting at the first colon, as for a plain name, would leave just "[".
    if (!v.empty() && v[0] == '[') {
      host = v.substr(0, v.find(']'));
      std::string noBrackets;
      for (char c : host)
        if (c != '[') noBrackets += c;
      host = noBrackets;
    } else {
      host = v.substr(0, v.find(':'));
    }
    DString hostName(host.c_str());
    hostName.trim();
    if (hostName.length() > HT_MAX_HOST_NAME) return kRcHostTooLong;
    if (!htHostValueIsSound(value.getAsString())) {
      TRACE(TR_COMM, "ProcessLine: a Host value that names no host is refused.\n");
      return kRcBadHost;
    }
    // Both members are set after all checks have passed. reqHostHeader keeps the port, for URLs
    // that lead back to this daemon; reqHostName is without it, for the address lookup in
    // SetParameters.
    reqHostHeader = value;
    reqHostName = hostName;
  }
  // Content-Length and User-Agent are read and not used; others are ignored.
  return 0;
}

int DHttpProtocol::ProcessRequest() {
  if (reqMethod.compareNoCase(DString("GET")) == 0) {
    reqFunc_t kind = reqInvalid;
    DString loginId, secToken, rel;
    htParseUrl(reqUrl, &kind, loginId, secToken, rel, logView);
    // installDir ends in a slash unless it is empty, and rel does not begin with one, so the two
    // join into a path. It is used for the file and help kinds; for the others rel is empty.
    DString full(installDir);
    full.concat(rel);
    // The login and token from the URL are dropped, and the hub pages get empty strings, so
    // neither value appears in a page.
    loginId = "";
    secToken = "";
    switch (kind) {
      case reqMainHub: SendMainHub("", ""); break;
      case reqBAHub: SendBAHub("", ""); break;
      case reqHSMHub: SendHSMHub("", ""); break;
      case reqFile: SendFile(full); break;
      case reqWcHelp:
      case reqBAHelp:
      case reqHSMHelp: SendMember(full); break;
      case reqRoot: DetermineWhatToSend(); break;
      case reqPreview: SendPreviewHtml(); break;
      default: SendStaticResponse(PIECES(bad_request)); break;
    }
  } else if (reqMethod.compareNoCase(DString("POST")) == 0 ||
             reqMethod.compareNoCase(DString("HEAD")) == 0) {
    // Known methods that are not served get 501; an unknown or empty method gets 400.
    SendStaticResponse(PIECES(notImplemented_response));
  } else {
    SendStaticResponse(PIECES(bad_request));
  }
  comm->htFlush(comm);
  // The senders' codes are not passed on: 0 says that the request was dealt with, not that the
  // browser received the answer.
  return 0;
}

int DHttpProtocol::SendStaticResponse(const char* const* pieces, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const int rc = SendBuffer(pieces[i], 1);
    if (rc != 0) {
      TRACE(TR_COMM, "SendStaticResponse: Error writing to http socket.\n");
      return rc;
    }
  }
  return 0;
}

int DHttpProtocol::SendBuffer(const unsigned char* bytes, unsigned length, int convert) {
  if (length == 0) return 0;
  int rc;
  if (convert) {
    // The conversion works in place and the bytes may be a string literal, so it runs on a copy.
    // The length sent is the one given, which lets SendFile announce a converted file by its size
    // on disk.
    std::string copy(reinterpret_cast<const char*>(bytes), length);
    Cvt2ServerCS(kAsciiCodeSet, reinterpret_cast<unsigned char*>(copy.data()), length);
    rc = comm->htSend(comm, copy.data(), static_cast<int>(length));
  } else {
    rc = comm->htSend(comm, const_cast<unsigned char*>(bytes), static_cast<int>(length));
  }
  if (rc != 0) TRACE(TR_COMM, "SendBuffer: Error writing to http socket.\n");
  return rc;
}

// For text that ends at its NUL. File data has to use the form with a length, since a NUL inside
// it would cut it short here.
int DHttpProtocol::SendBuffer(const char* text, int convert) {
  return SendBuffer(reinterpret_cast<const unsigned char*>(text),
                    static_cast<unsigned>(strlen(text)), convert);
}

int DHttpProtocol::SendBuffer(const DString& text, int convert) {
  return SendBuffer(text.getAsString(), convert);
}

int DHttpProtocol::sendPage(const char* fmt, ...) {
  char stack[1024];
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The first vsnprintf uses up args, so a second run needs a copy of its own.
  va_copy(again, args);
  const int n = vsnprintf(stack, sizeof stack, fmt, args);
  va_end(args);
  int rc;
  // vsnprintf returns the length without the NUL. 1023 still fits the stack buffer; 1024 does not,
  // and the text is formatted again into a string of 1025 bytes.
  if (n >= 0 && static_cast<size_t>(n) < sizeof stack) {
    rc = SendBuffer(stack, 1);
  } else {
    std::string big(n > 0 ? static_cast<size_t>(n) + 1 : 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, again);
    rc = SendBuffer(big.c_str(), 1);
  }
  va_end(again);
  return rc;
}

// Issues message 3006 with the browser's address, then sends the status lines and the blank line
// that ends the head. No Content-Length is given, so the end of the connection marks the end of
// the page.
int DHttpProtocol::pageStart() {
  char peer[256] = "";
  comm->htGetCommAddrString(comm, peer);
  nlprintf(kMsgPeer, peer);
  int rc = SendStaticResponse(PIECES(response_header));
  if (rc == 0) rc = SendStaticResponse(PIECES(entity_header));
  return rc;
}

int DHttpProtocol::DetermineWhatToSend() {
  const char* target;
  if (directEntry == 1) {
    // The value 1 in components stands for the backup client and 2 for the HSM client, as in
    // SendMainHub. With both set the backup client is chosen.
    if (components & 1)
      target = "BACLIENT";
    else if (components & 2)
      target = "HSMCLIENT";
    else
      return kRcRequestUnread;
  } else {
    target = "MAIN";
  }
  // Without a Host header the redirect would name no host.
  if (reqHostHeader.isEmpty()) return SendStaticResponse(PIECES(bad_request));
  int rc = SendStaticResponse(PIECES(redirect_header));
  if (rc == 0) rc = sendPage("Location: %s://%.64s/%s\n", "http", reqHostHeader.getAsString(), target);
  if (rc == 0) rc = SendStaticResponse(PIECES(entity_header));
  return rc;
}

int DHttpProtocol::SendMainHub(const char*, const char*) {
  int rc = pageStart();
  if (rc == 0)
    rc = sendPage("<title>%s</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n",
                  htHtmlEscape(messageText(kMsgTitle).c_str()).getAsString());
  if (rc == 0) rc = SendBuffer("<body bgcolor=#FFFFFF bgproperties=fixed>\n", 1);
  if (rc == 0) rc = SendBuffer("<p><img src=wchelp/images/bannerx.gif>\n", 1);
  // A client that is not installed is still listed, but as plain text without a link.
  if (rc == 0)
    rc = (components & 1) ? sendPage("<p><A HREF=%s>Quelm Stovarn Backup/Archive client</A>\n",
                                     "BACLIENT")
                          : SendBuffer("<p>Quelm Stovarn Backup/Archive client - Not installed\n", 1);
  if (rc == 0)
    rc = (components & 2)
             ? sendPage("<p><A HREF=%s>Quelm Stovarn HSM client</A>\n", "HSMCLIENT")
             : SendBuffer("<p>Quelm Stovarn HSM client - Not installed\n", 1);
  if (rc == 0) rc = SendBuffer("</body>\n", 1);
  return rc;
}

int DHttpProtocol::SendHSMHub(const char* loginID, const char* secToken) {
  int rc = pageStart();
  if (rc == 0)
    rc = SendBuffer(
        "<title>Quelm Stovarn Web HSM Client</title>\n<meta name=\"pragma\" "
        "Content=\"no-cache\">\n",
        1);
  if (rc == 0) {
    // Receives the opening applet tag. The parameters sent below have to stand between it and the
    // closing tag at the end.
    char tag[1400];
    psdiSetAppletTag(tag, hsmTagKind, hsmTagFlag);
    rc = SendBuffer(tag, 1);
  }
  if (rc == 0) rc = sendPage("<param name=tcpp value=\"%d\">\n", tcpPort);
  // The login and the token stand between double quotes in the markup, so a quote character inside
  // them has to be replaced.
  if (rc == 0)
    rc = sendPage("<param name=loginID value=\"%s\">\n", htHtmlEscape(loginID).getAsString());
  if (rc == 0)
    rc = sendPage("<param name=sec_token value=\"%s\">\n", htHtmlEscape(secToken).getAsString());
  if (rc == 0)
    rc = sendPage("<param name=version value=\"%d.%d.%d.%d.%s\">\n", kVer, kRel, kLev, kSub,
                  kVersionSuffix);
  if (rc == 0) rc = sendPage("<param name=platform_name value=\"%s\">\n", kPlatformName);
  if (rc == 0) rc = SendBuffer("</applet>\n", 1);
  return rc;
}

int DHttpProtocol::SetParameters(const char* loginID, const char* secToken, const char* hostName,
                                 const char* hostHeader) {
  char address[256];
  snprintf(address, sizeof address, "%s", hostName);
  // address goes in as the host name and comes back as an address, or empty when none was found;
  // the next line then puts the name back.
  comm->htGetCommAddrStringFromName(comm, address);
  if (address[0] == '\0') snprintf(address, sizeof address, "%s", hostName);
  // codebase takes the header value with its port, so that the browser loads the applet from the
  // listener it already reached; the bare host name would lose the port.
  int rc = sendPage("<PARAM NAME=codebase VALUE=\"http://%s/\">\n",
                    htHtmlEscape(hostHeader).getAsString());
  if (rc == 0) rc = sendPage("<PARAM NAME=tcpp VALUE=\"%d\">\n", tcpPort);
  if (rc == 0)
    rc = sendPage("<PARAM NAME=agent_machine VALUE=\"%s\">\n", htHtmlEscape(address).getAsString());
  if (rc == 0)
    rc = sendPage("<PARAM NAME=loginID VALUE=\"%s\">\n", htHtmlEscape(loginID).getAsString());
  if (rc == 0) rc = SendBuffer("<PARAM NAME=loginPW VALUE=\"\">\n", 1);
  if (rc == 0)
    rc = sendPage("<PARAM NAME=sec_token VALUE=\"%s\">\n", htHtmlEscape(secToken).getAsString());
  if (rc == 0)
    rc = sendPage("<PARAM NAME=version VALUE=\"%d.%d.%d.%d.%s\">\n", kVer, kRel, kLev, kSub,
                  kVersionSuffix);
  if (rc == 0) rc = sendPage("<PARAM NAME=platform_name VALUE=\"%s\">\n", kPlatformName);
  if (rc == 0)
    rc = SendBuffer("<PARAM NAME = \"code\" VALUE =\"" APPLET_CLASS "\">\n", 1);
  if (rc == 0)
    rc = SendBuffer(
        "<PARAM NAME = \"width\" VALUE =\"760\">\n<PARAM NAME = \"height\" VALUE =\"600\">\n", 1);
  if (rc == 0) rc = SendBuffer("<PARAM NAME = \"archive\" VALUE =\"/rvq.jar\">\n", 1);
  return rc;
}

// One platform's EMBED piece between its prefix and suffix; every insert as
// it may stand in a quoted script string inside the page.
int DHttpProtocol::sendEmbed(const char* prefix, const char* page, const char* suffix,
                             bool defaultPiece) {
  const DString host = htScriptEscape(reqHostHeader.getAsString());
  const DString login = htScriptEscape("");
  const DString token = htScriptEscape("");
  // The prefix ends inside the quotes of a document.writeln call; the text below closes that
  // string and one brace, and the suffix opens the next platform's branch. The pieces therefore
  // fit together only in the order in which SendBAHub sends them.
  int rc = SendBuffer(prefix, 1);
  if (rc == 0)
    rc = sendPage(
        "<EMBED type=\"application/x-java-applet;%s CODE = \"" APPLET_CLASS
        "\" ARCHIVE = \"/rvq.jar\" WIDTH = 760 HEIGHT = 600 codebase = \"http://%s\" tcpp = "
        "\"%d\" loginID = \"%s\" loginPW = \"\" sec_token = \"%s\" version = \"%d.%d.%d.%d.%s\" "
        "platform_name = \"%s\" scriptable=false pluginspage=\"%s\"><NOEMBED><XMP>');\n\t\t}",
        defaultPiece ? "version=1.4.2\"" : "version=1.4\" ", host.getAsString(), tcpPort,
        login.getAsString(), token.getAsString(), kVer, kRel, kLev, kSub, kVersionSuffix,
        kPlatformName, htScriptEscape(page).getAsString());
  if (rc == 0) rc = SendBuffer(suffix, 1);
  return rc;
}

int DHttpProtocol::SendBAHub(const char* loginID, const char* secToken) {
  int rc = pageStart();
  if (rc != 0) return rc;
  // Pieces 1 to 10 stop at the first failed send.
  const char* const head[] = {
      "<SCRIPT LANGUAGE=\"JavaScript\"><!--\n",
      "var _info = navigator.userAgent; var _ns = false; var _ns6 = false;\n",
      "var _ie = (_info.indexOf(\"MSIE\") > 0 && _info.indexOf(\"Windows 3.1\") < 0);\n",
      "var numPlugins = navigator.plugins.length;var hasPlugin = false; var plugin = null;\n",
      "//--></SCRIPT>\n<COMMENT><SCRIPT LANGUAGE=\"JavaScript1.1\"><!--\n",
      "var _ns = (navigator.appName.indexOf(\"Netscape\") >= 0 && ((_info.indexOf(\"Win\") > 0 && "
      "_info.indexOf(\"Win16\") < 0 && java.lang.System.getProperty(\"os.version\").indexOf(\"3.5\") "
      "< 0) || (_info.indexOf(\"Sun\") > 0) || (_info.indexOf(\"Linux\") > 0) || "
      "(_info.indexOf(\"UXO\") > 0) || (_info.indexOf(\"HP-UX\") > 0) || (_info.indexOf(\"IRIX\") > "
      "0)));\n",
      "var _ns6 = ((_ns == true) && (_info.indexOf(\"Mozilla/5\") >= 0));\n//--></SCRIPT></COMMENT>\n",
      "<SCRIPT LANGUAGE=\"JavaScript\"><!--\nif (_ie == true)\n"};
  rc = sendPage("<title>%s</title>\n<meta name=\"pragma\" Content=\"no-cache\">\n",
                htHtmlEscape(messageText(kMsgTitle).c_str()).getAsString());
  // rc is tested before each send, so a failed title already keeps the first script piece back.
  for (const char* piece : head) {
    if (rc != 0) return rc;
    rc = SendBuffer(piece, 1);
  }
  // The order of the script's tests matters: a browser that reports WOW64 gets the first tag, one
  // that reports neither WOW64 nor Win64 gets the second, and one with Win64 alone gets no tag.
  if (rc == 0)
    rc = sendPage(
        "{\n\tif (_info.indexOf(\"Win\") > 0)\n\t{\n\t\tif (_info.indexOf(\"WOW64\") > 0)\n\t\t{\n"
        "\t\t\tdocument.writeln('<BR> <OBJECT classid=\"clsid:8AD9C840-044E-11D1-B3E9-"
        "00805F499D93\" WIDTH = 760 HEIGHT = 600 codebase=\"%s\"><NOEMBED><XMP>');\n\t\t}\n"
        "\t\telse if (_info.indexOf(\"Win64\") < 0)\n\t\t{\n"
        "\t\t\tdocument.writeln('<BR> <OBJECT classid=\"clsid:8AD9C840-044E-11D1-B3E9-"
        "00805F499D93\" WIDTH = 760 HEIGHT = 600 codebase=\"%s\"><NOEMBED><XMP>');\n\t\t}\n"
        "\t}\n}\n",
        htScriptEscape(kIePlugin150).getAsString(), htScriptEscape(kIePlugin142).getAsString());
  // Opens two braces: the _ns block, which the suffix of the default piece closes, and the UXO
  // branch, which sendEmbed closes.
  if (rc == 0) rc = SendBuffer("else if (_ns == true)\n{\n\tif (_info.indexOf(\"UXO\") > 0)\n\t{\n", 1);
  if (rc != 0) return rc;

  // From here the plug-in detection blocks and the notices go out whatever
  // failed before; every other piece only while nothing has.
  auto always = [&](const char* const* pieces, unsigned count) {
    // The send comes before the test of rc, so these pieces go out even after a failure, while rc
    // keeps the first code.
    const int r = SendStaticResponse(pieces, count);
    if (rc == 0) rc = r;
  };
  // Takes the send as a callable, so that once rc is set nothing is formatted, looked up or sent.
  auto whileSound = [&](auto&& send) {
    if (rc == 0) rc = send();
  };
  always(PIECES(ns_plugin_detection));
  whileSound([&] {
    return sendEmbed("\t\tif(hasPlugin)\n\t\t\tdocument.writeln('", kUxoPluginPage,
                     "\n \telse if (_info.indexOf(\"HP-UX\") > 0)\n\t{\n", false);
  });
  always(PIECES(ns_plugin_detection));
  whileSound([&] {
    return sendEmbed("\t\tdocument.writeln('", kHpuxPluginPage,
                     "\n \telse if (_info.indexOf(\"IRIX\") > 0)\n\t{\n", false);
  });
  always(PIECES(ns_plugin_detection));
  whileSound([&] {
    return sendEmbed("\t\tdocument.writeln('", kIrixPluginPage,
                     "\n \telse if (_info.indexOf(\"kestix\") > 0)\n\t{\n", false);
  });
  always(PIECES(ns_plugin_detection));
  whileSound([&] {
    return sendEmbed("\t\tdocument.writeln('", kKestixPluginPage, "\n \telse\n", false);
  });
  // The last branch, for platforms not named above: it asks for version 1.4.2 where the others ask
  // for 1.4, and its suffix closes the _ns block.
  whileSound([&] {
    return sendEmbed("\t\t{\n\t\t\tdocument.writeln('", kDefaultPluginPage, "\n}\n", true);
  });
  whileSound([&] { return SendBuffer("//--></SCRIPT>\n", 1); });
  whileSound([&] {
    return SendBuffer("<APPLET CODE=\"" APPLET_CLASS
                      "\" ARCHIVE=\"/rvq.jar\" WIDTH=760 HEIGHT=600></XMP>\n",
                      1);
  });
  const char* host = reqHostHeader.getAsString();
  const char* name = reqHostName.getAsString();
  // The parameters go out twice, here inside APPLET and below inside OBJECT, because a browser
  // reads the PARAM lines of the element it uses.
  whileSound([&] { return SetParameters(loginID, secToken, name, host); });
  whileSound([&] { return SendBuffer("</APPLET></NOEMBED></EMBED>\n", 1); });
  whileSound([&] { return SetParameters(loginID, secToken, name, host); });
  whileSound([&] { return SendBuffer("</OBJECT>\n", 1); });
  for (const Notice& n : kNotices) {
    std::string link = n.linkHead;
    // The order of the two escapes counts. The browser first reads the script string and then the
    // markup that writeln produces, so the HTML escape is applied first and the script escape
    // around it: '&' becomes an entity whose own '&' is then written as \x26.
    link += htScriptEscape(htHtmlEscape(n.page).getAsString()).getAsString();
    link += n.linkTail;
    // SendBuffer takes the strlen of each piece, so a missing advice must become an empty string,
    // which is then skipped.
    const char* pieces[] = {n.opening, n.heading, n.advice != nullptr ? n.advice : "", link.c_str(),
                            "}\n//--></SCRIPT>\n"};
    always(pieces, countOf(pieces));
  }
  return rc;
}

int DHttpProtocol::SendPreviewHtml() { return SendStaticResponse(PIECES(preview_header)); }

int DHttpProtocol::IsFileConvertCandidate(DString& path) {
  DStringTokenizer parts(path, DString("."), 0);
  if (parts.countTokens() < 2) return 0;
  parts.nextToken();
  // The part behind the first dot decides, in any case: "index.htm" is a candidate, "index.html"
  // is not.
  return parts.nextToken().compareNoCase(DString("htm")) == 0 ? 1 : 0;
}

int DHttpProtocol::sendLogBody(FILE* f) {
  std::string pending;
  pending.reserve(kPieceSize);
  int rc = SendStaticResponse(PIECES(htmlPRE_TagStart));
  std::string in(kPieceSize, '\0');
  while (rc == 0) {
    const size_t n = fread(in.data(), 1, in.size(), f);
    if (n == 0) break;
    for (size_t i = 0; i < n && rc == 0; ++i) {
      // '<' is replaced so that a log line cannot open a tag inside the PRE block.
      if (in[i] == '<')
        pending += "&lt;";
      else
        pending += in[i];
      // The limit leaves room for one more four-byte replacement: at 32764 bytes nothing is sent
      // yet, and the next character brings the text to 32768 at most, the size reserved above.
      if (pending.size() > kPieceSize - 4) {
        rc = SendBuffer(reinterpret_cast<const unsigned char*>(pending.data()),
                        static_cast<unsigned>(pending.size()), 0);
        pending.clear();
      }
    }
    // What is left of each read goes out before the next one, so nothing remains in pending when
    // the file ends.
    if (rc == 0 && !pending.empty()) {
      rc = SendBuffer(reinterpret_cast<const unsigned char*>(pending.data()),
                      static_cast<unsigned>(pending.size()), 0);
      pending.clear();
    }
  }
  if (rc == 0) rc = SendStaticResponse(PIECES(htmlPRE_TagEnd));
  // Any send code becomes -1, the value SendFile returns for a file it cannot open.
  return rc != 0 ? -1 : 0;
}

int DHttpProtocol::SendFile(DString& path) {
  const std::string p = path.getAsString();
  std::string file;
  bool convert;
  // Such a path is a keyword and not a file name: rvqprev.txt is served from the log directory, or
  // from the installation directory when no log directory is set.
  const bool preview = containsAfterFirst(p, "ownprev");
  if (preview) {
    const DString& dir = !logDir.isEmpty() ? logDir : installDir;
    file = std::string(dir.getAsString()) + "rvqprev.txt";
    convert = true;
  } else {
    // A name too long to be served whole is not served cut: the cut name
    // could be another file, unchecked.
    if (p.size() > static_cast<size_t>(kMaxFilePath)) {
      TRLOGPEER(TR_ERROR, "Error opening input file %.1279s\n", p.c_str());
      SendStaticResponse(PIECES(file_not_found));
      return -1;
    }
    file = p;
    convert = IsFileConvertCandidate(path) != 0;
  }
  const bool isLog = containsAfterFirst(p, ".log");
  // The preview lies in the log directory, which others may write: only the
  // daemon's own regular file there is served, never through a link nor
  // waiting on a FIFO planted at its name.
  FILE* f = preview ? psOpenOwnStream(file.c_str(), O_RDONLY, "rb") : fopen(file.c_str(), "rb");
  struct stat st;
  // Only a regular file has bytes to serve: a directory opens but reads nothing.
  if (f != nullptr && fstat(fileno(f), &st) == 0 && !S_ISREG(st.st_mode)) {
    // Closing and clearing f sends anything but a regular file down the same way as a failed open:
    // 404 and -1.
    fclose(f);
    f = nullptr;
  }
  if (f == nullptr) {
    TRLOGPEER(TR_ERROR, "Error opening input file %s\n", file.c_str());
    SendStaticResponse(PIECES(file_not_found));
    return -1;
  }
  TRACE(TR_GENERAL, "Convert file %s ebcdic->ascii? %s\n", file.c_str(), convert ? "True" : "False");
  // If the first fstat failed, f is still open and this call reports the error. On success st
  // holds the size announced below.
  if (fstat(fileno(f), &st) != 0) {
    TRLOG(TR_ERROR, "Error obtaining size of file %s\n", file.c_str());
    SendStaticResponse(PIECES(internal_error));
    fclose(f);
    return -1;
  }
  int rc = preview ? SendStaticResponse(PIECES(preview_header))
                   : SendStaticResponse(PIECES(response_header));
  comm->htFlush(comm);
  // A log is sent as a page whose length is not known before it is built:
  // the body ends with the connection.
  if (rc == 0)
    rc = isLog ? SendBuffer("\n", 1)
               : sendPage("Content-Length: %lld\n\n", static_cast<long long>(st.st_size));
  TRACE(TR_GENERAL, "Sending file \"%s\"\n", file.c_str());
  if (rc == 0 && isLog) {
    rc = sendLogBody(f);
  } else if (rc == 0) {
    std::string buf(kPieceSize, '\0');
    for (;;) {
      const size_t n = fread(buf.data(), 1, buf.size(), f);
      if (n == 0) break;
      // The bytes go out as read unless the name is a candidate for conversion or the preview is
      // served. A failed send ends the loop with -1, and the file is still closed below.
      if (SendBuffer(reinterpret_cast<const unsigned char*>(buf.data()), static_cast<unsigned>(n),
                     convert ? 1 : 0) != 0) {
        rc = -1;
        break;
      }
    }
  }
  comm->htFlush(comm);
  fclose(f);
  return rc;
}

int DHttpProtocol::SendMember(DString& path) {
  const std::string full = path.getAsString();
  // The library name ends at the first ".htl:" below the installation
  // directory; everything after it is the member's name, looked up only in
  // the library's table.
  const size_t base = static_cast<size_t>(installDir.length());
  // With installDir "/inst/" and the path "/inst/en_US/wchelp.htl:a.htm", base is 6 and at is 18.
  // The library is then the first 22 characters and the member what follows position 22, "a.htm".
  // Starting at base keeps a ".htl:" in the directory's own name from being taken for the library.
  const size_t at = full.find(".htl:", base <= full.size() ? base : full.size());
  if (at == std::string::npos) {
    TRLOGPEER(TR_ERROR, "Error invalid file name\n");
    SendStaticResponse(PIECES(file_not_found));
    return -1;
  }
  const std::string library = full.substr(0, at + 4);
  const std::string member = full.substr(at + 5);
  // Names beyond these lengths are refused and not cut, since a cut name could match another file
  // or member.
  if (library.size() > static_cast<size_t>(kMaxFilePath) ||
      member.size() > static_cast<size_t>(kMaxMemberName)) {
    TRLOGPEER(TR_ERROR, "Error invalid file name\n");
    SendStaticResponse(PIECES(file_not_found));
    return -1;
  }
  dsDirentry_t* toc = nullptr;
  int16_t count = 0;
  // This may open the default language's library instead; the member is then looked up and served
  // from that one.
  FILE* f = htmlLibOpen(library.c_str(), &toc, &count);
  if (f == nullptr) {
    TRLOGPEER(TR_ERROR, "Error opening input file %s\n", library.c_str());
    SendStaticResponse(PIECES(file_not_found));
    return -1;
  }
  int rc = 0;
  const dsDirentry_t* e = htmlFindEntry(member.c_str(), toc, count);
  struct stat st;
  // The offset and the length are added in 64 bits, because in 32 bits 0xFFFFFFF0 plus 0x20 would
  // wrap to 0x10 and pass the test against the file size.
  if (e == nullptr) {
    TRLOGPEER(TR_ERROR, "Could not find help member '%s'\n", member.c_str());
    SendStaticResponse(PIECES(file_not_found));
    rc = -1;
  } else if (fstat(fileno(f), &st) != 0 ||
             uint64_t{htmlEntryOffset(e)} + htmlEntryLength(e) > static_cast<uint64_t>(st.st_size)) {
    // A table that points past the library's end describes no member.
    TRLOG(TR_ERROR, "Error positioning the library file for read.\n");
    SendStaticResponse(PIECES(internal_error));
    rc = -1;
  } else if (fseek(f, static_cast<long>(htmlEntryOffset(e)), SEEK_SET) != 0) {
    TRLOG(TR_ERROR, "Error positioning the library file for read.\n");
    SendStaticResponse(PIECES(internal_error));
    rc = -1;
  } else {
    rc = SendStaticResponse(PIECES(response_header));
    comm->htFlush(comm);
    // Counts down from the announced length, so that data behind the member in the library is not
    // sent.
    uint32_t left = htmlEntryLength(e);
    if (rc == 0) rc = sendPage("Content-Length: %u\n\n", left);
    std::string buf(kPieceSize, '\0');
    while (rc == 0 && left > 0) {
      const size_t n = fread(buf.data(), 1, left < kPieceSize ? left : kPieceSize, f);
      // A read without bytes ends the loop even when left is not 0; otherwise it would not end on
      // a library that became shorter.
      if (n == 0) break;
      if (SendBuffer(reinterpret_cast<const unsigned char*>(buf.data()), static_cast<unsigned>(n),
                     0) != 0)
        rc = -1;
      left -= static_cast<uint32_t>(n);
    }
  }
  comm->htFlush(comm);
  // Every branch above comes through here, the failures included, so the table and the file of an
  // opened library are released once.
  rvqFree(toc, trSrcFile, __LINE__);
  fclose(f);
  return rc;
}
