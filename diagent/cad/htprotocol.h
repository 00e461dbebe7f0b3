// DHttpProtocol serves one browser request on an accepted HTTP connection
// and ends: the web client's entry pages (the hub, the page that embeds the
// browser applet, the HSM page), files below the installation directory,
// members of the help libraries, the preview output as a download and the
// fixed error answers. HTTP/1.0 only: no request body is read and no
// connection is kept for a second request. A request must end its headers
// within a deadline and a size limit, else it is refused. One object per
// session thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/string/dstring.h"
#include "diagent/cad/htcomm.h"

struct Comm_p;

constexpr unsigned HT_WORK_BUFFER = 32768;
constexpr int HT_MAX_URL = 1280;
constexpr int HT_MAX_HOST_VALUE = 69;
constexpr int HT_MAX_HOST_NAME = 64;
// What a request may take before its headers end: bytes, and seconds.
constexpr unsigned HT_MAX_HEADER_BYTES = 32768;
constexpr int HT_HEADER_SECONDS = 30;
// Seconds an answer's send may go without the browser taking a byte before
// the session ends: a browser that asks for a large file and never reads
// holds no session longer.
constexpr int HT_SEND_STALL_SECONDS = 30;

class DHttpProtocol {
 public:
  DHttpProtocol(Comm_p* conn, const char* installDir, const char* logDir, int tcpPort, int logView);
  virtual ~DHttpProtocol();
  DHttpProtocol(const DHttpProtocol&) = delete;
  DHttpProtocol& operator=(const DHttpProtocol&) = delete;
  // False when the connection object could not be made.
  bool isUsable() const { return comm != nullptr && work != nullptr; }

  // Serves one request: 0, or 131 when it could not be read.
  int ExecuteProtocol();
  void EndProtocol();

  int GetRequest();
  int ProcessLine(DString& line);
  int ProcessRequest();

  int SendMainHub(const char* loginID, const char* secToken);
  int SendBAHub(const char* loginID, const char* secToken);
  int SendHSMHub(const char* loginID, const char* secToken);
  int DetermineWhatToSend();
  int SendPreviewHtml();
  int SendFile(DString& path);
  int SendMember(DString& path);
  int SetParameters(const char* loginID, const char* secToken, const char* hostName,
                    const char* hostHeader);
  int SendStaticResponse(const char* const* pieces, unsigned count);
  int SendBuffer(const DString& text, int convert);
  int SendBuffer(const unsigned char* bytes, unsigned length, int convert);
  int SendBuffer(const char* text, int convert);
  // Appends the next bytes received to out: their count, or -1.
  int ReceiveBuffer(std::string& out);
  int IsFileConvertCandidate(DString& path);
  void AddToBody(DString) {}

  // For the tests: what the request's lines left.
  const DString& method() const { return reqMethod; }
  const DString& url() const { return reqUrl; }
  const DString& hostHeader() const { return reqHostHeader; }
  const DString& hostName() const { return reqHostName; }
  int state() const { return reqState; }

 private:
  int sendPage(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  int pageStart();
  int sendEmbed(const char* prefix, const char* page, const char* suffix, bool defaultPiece);
  int sendLogBody(FILE* f);

  htComm_o* comm = nullptr;
  DString installDir;
  DString logDir;
  int tcpPort;
  int reqState = 0;
  int logView;
  unsigned short components = 1;
  unsigned short directEntry = 1;
  unsigned short hsmTagKind = 0;
  int hsmTagFlag = 0;
  unsigned char* work = nullptr;
  DString reqMethod;
  DString reqUrl;
  DString reqHostHeader;
  DString reqHostName;
  unsigned headerBytes = 0;
  int hostHeaders = 0;
};

// 1 when bytes[0, n) hold a whole request head (lines end at "\n", a "\r"
// in one is dropped, the first empty one ends it) or more than a head may
// take; 0 while more of it is to come. The first message of an HTTP listener.
int htWholeHead(const unsigned char* bytes, unsigned n);

// 1 when a Host header value names a host the pages may carry: a host name
// or IPv4 address, or an IPv6 address in brackets, each with an optional
// ":port"; the empty value (no Host header) too. Anything else would reach
// the redirect and the pages' scripts unchecked.
int htHostValueIsSound(const char* value);
// The text with &, <, >, " and ' as HTML character references.
DString htHtmlEscape(const char* text);
// The text as it may stand inside a quoted script string that is itself in
// an HTML script element: quotes, backslashes and markup characters escaped.
DString htScriptEscape(const char* text);
