// The web client's HTTP service of rvqcad: the URL grammar, the help
// library reader, and the answers of a running daemon byte for byte over a
// raw socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/mem/rvqmem.h"
#include "common/testsupport/enginerun.h"
#include "common/testsupport/loopback.h"
#include "common/testsupport/planted.h"
#include "common/testsupport/tempdir.h"
#include "diagent/cad/htcomm.h"
#include "diagent/cad/htmllib.h"
#include "diagent/cad/htprotocol.h"
#include "diagent/cad/test/cadrun.h"
#include "diagent/cad/test/htfixture.h"
#include "diagent/test/heldconns.h"

namespace {

using cadtest::CadRun;

TEST(HttpUrl, KindsAndPaths) {
  struct Case {
    const char* url;
    int logView;
    reqFunc_t kind;
    const char* path;
  };
  const Case cases[] = {
      {"/", 0, reqRoot, ""},
      {"/MAIN", 0, reqMainHub, ""},
      {"/main", 0, reqMainHub, ""},
      {"/BACLIENT", 0, reqBAHub, ""},
      {"/hub", 0, reqBAHub, ""},
      {"/HSMCLIENT", 0, reqHSMHub, ""},
      {"/BACLIENT/PREVIEW.HTM", 0, reqPreview, ""},
      {"/BACLIENT/WCHELP/en_US/index.htm", 0, reqBAHelp, "en_US/wchelp.htl:index.htm"},
      {"/HSMCLIENT/WCHELP/en_US/a/b.gif", 0, reqHSMHelp, "en_US/wchelp.htl:a/b.gif"},
      {"/WCHELP/images/bannerx.gif", 0, reqWcHelp, "images/wchelp.htl:bannerx.gif"},
      {"/WCXHELP/de_DE/x.htm", 0, reqWcHelp, "de_DE/wcxhelp.htl:x.htm"},
      {"/WCHELP/en_US", 0, reqInvalid, ""},
      {"/WCHELP", 0, reqInvalid, ""},
      {"/WCHELP/../x.htm", 0, reqInvalid, ""},
      {"/BACLIENT/rvq.jar", 0, reqFile, "rvq.jar"},
      {"/rvq.jar", 0, reqFile, "rvq.jar"},
      {"/BACLIENT/img/a.gif", 0, reqFile, "img/a.gif"},
      {"/BACLIENT/WCHELP", 0, reqInvalid, ""},
      {"/FILE/page.htm", 0, reqFile, "page.htm"},
      {"/FILE", 0, reqInvalid, ""},
      {"//etc/passwd", 0, reqInvalid, ""},
      {"/FILE/../x.txt", 0, reqInvalid, ""},
      {"/x.sh", 0, reqInvalid, ""},
      {"/noType", 0, reqInvalid, ""},
      {"/x.log", 0, reqInvalid, ""},
      {"/x.log", 1, reqFile, "x.log"},
      {"/X.JAR", 0, reqFile, "X.JAR"},
      {"/ADMIN/a/b/MAIN", 0, reqMainHub, ""},
      {"/ADMIN/a/b", 0, reqRoot, ""},
      {"/COM/orvane/storage/xolt/cadmin/nls/DRvqResources_de_DE.properties", 0, reqFile,
       "de_DE/DRvqResources.properties"},
      {"/COM/orvane/storage/xolt/cadmin/nls/DRvqResources.properties", 0, reqFile,
       "DRvqResources.properties"},
  };
  for (const Case& c : cases) {
    DString url(c.url), login, token, path;
    reqFunc_t kind = reqRoot;
    htParseUrl(url, &kind, login, token, path, c.logView);
    EXPECT_EQ(kind, c.kind) << c.url;
    EXPECT_STREQ(path.getAsString(), c.path) << c.url;
  }
}

TEST(HttpUrl, AdministratorPrefix) {
  struct Case {
    const char* url;
    const char* after;
    const char* login;
    const char* token;
  };
  const Case cases[] = {
      {"/ADMIN", "/ADMIN", "", ""},
      {"/ADMIN/a", "/ADMIN/a", "", ""},
      {"/ADMIN/a/b", "/", "a", "b"},
      {"/admin/a/b/MAIN/x", "/MAIN/x", "a", "b"},
      {"/MAIN/a/b", "/MAIN/a/b", "", ""},
  };
  for (const Case& c : cases) {
    DString url(c.url), login, token;
    ExtractAdminInfo(url, login, token);
    EXPECT_STREQ(url.getAsString(), c.after) << c.url;
    EXPECT_STREQ(login.getAsString(), c.login) << c.url;
    EXPECT_STREQ(token.getAsString(), c.token) << c.url;
  }
}

TEST(HttpHost, OnlyAHostWithAnOptionalPortIsSound) {
  struct Case {
    const char* value;
    int sound;
  };
  const Case cases[] = {
      {"", 1},           {"h", 1},           {"h:1581", 1},      {"node-1.example.org:80", 1},
      {"10.0.0.1", 1},   {"[::1]", 1},       {"[::1]:1581", 1},  {"[fe80::1]:1", 1},
      {"\"><script>", 0}, {"h:15x1", 0},     {"h:", 0},          {":80", 0},
      {"h:123456", 0},   {"[::1", 0},        {"[::1]x", 0},      {"[zz::1]", 0},
      {"h/x", 0},        {"h'x", 0},         {"a b", 0},         {"h:80:81", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(htHostValueIsSound(c.value), c.sound) << c.value;
  EXPECT_STREQ(htHtmlEscape("a<b>&\"'").getAsString(), "a&lt;b&gt;&amp;&quot;&#39;");
  EXPECT_STREQ(htScriptEscape("a'\\<").getAsString(), "a\\x27\\x5c\\x3c");
}

// The table the damaged libraries below change.
void unterminatedName(std::vector<unsigned char>& table) { memset(table.data(), 'x', 64); }
void pastTheEnd(std::vector<unsigned char>& table) {
  const uint16_t big[2] = {0x7FFF, 0};
  memcpy(table.data() + 68, big, sizeof big);
}

TEST(HelpLibrary, OpensFallsBackAndFindsByExactName) {
  testsupport::TempDir dir;
  const std::string big(65536, 'z');
  dir.write("en_US/wchelp.htl", httest::helpLibrary({{"b", "BB"}, {"a", "A"}, {"large", big}}));
  dir.write("en_US/empty.htl", httest::helpLibrary({}));
  dir.write("en_US/noterm.htl", httest::helpLibrary({{"a", "A"}}, unterminatedName));
  std::string negative = httest::helpLibrary({{"a", "A"}});
  negative[0] = '\xff';
  negative[1] = '\xff';
  dir.write("en_US/negative.htl", negative);

  dsDirentry_t* toc = nullptr;
  int16_t count = -1;
  FILE* f = htmlLibOpen(dir.file("en_US/wchelp.htl").c_str(), &toc, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 3);
  const dsDirentry_t* e = htmlFindEntry("large", toc, count);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lengthHigh, 1);
  EXPECT_EQ(htmlEntryLength(e), 65536u);
  EXPECT_NE(htmlFindEntry("a", toc, count), nullptr);
  EXPECT_EQ(htmlFindEntry("A", toc, count), nullptr);  // case matters
  EXPECT_EQ(htmlFindEntry("c", toc, count), nullptr);
  rvqFree(toc, "test", __LINE__);
  fclose(f);

  // Another language's library that is not there comes from the default one.
  f = htmlLibOpen(dir.file("fr_FR/wchelp.htl").c_str(), &toc, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 3);
  rvqFree(toc, "test", __LINE__);
  fclose(f);

  f = htmlLibOpen(dir.file("en_US/empty.htl").c_str(), &toc, &count);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(htmlFindEntry("a", toc, count), nullptr);
  rvqFree(toc, "test", __LINE__);
  fclose(f);

  for (const char* bad : {"en_US/missing.htl", "en_US/noterm.htl", "en_US/negative.htl",
                          "nolanguage.htl"}) {
    EXPECT_EQ(htmlLibOpen(dir.file(bad).c_str(), &toc, &count), nullptr) << bad;
    EXPECT_EQ(toc, nullptr) << bad;
  }
}

// A daemon serving the pages from a prepared installation directory.
class HttpDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    run.options("TESTFLAGS NODETACH DISABLECADREGISTRATION\n");
    httest::servePages(run, RVQ_TEST_NLS_DIR);
  }
  void startWith(const std::string& sys = "", const std::vector<std::string>& env = {}) {
    run.sys("HTTPPORT " + std::to_string(testsupport::freeOptionPort()) + "\n" + sys);
    std::vector<std::string> e = {"RVQCAD_TEST_SECOND_MS=200"};
    e.insert(e.end(), env.begin(), env.end());
    ASSERT_TRUE(run.start(e));
    port = run.port("HTTP");
    verbPort = run.port("TCP/IP");
    ASSERT_GT(port, 0) << run.output();
  }
  std::string ask(const std::string& request) {
    const std::vector<unsigned char> got =
        cadtest::exchange(port, std::vector<unsigned char>(request.begin(), request.end()));
    return std::string(got.begin(), got.end());
  }
  std::string get(const std::string& url, const std::string& host = "h:1581") {
    return ask("GET " + url + " HTTP/1.0\r\nHost: " + host + "\r\nUser-Agent: t\r\n\r\n");
  }

  CadRun run{RVQCAD_PATH, RVQ_TEST_NLS_DIR};
  int port = 0;
  int verbPort = 0;
};

const std::string kBadRequest =
    "HTTP/1.0 400 Bad Request\nServer: KVR_HTTP/0.1\nContent-type: text/html\n\n\n"
    "<HEAD><TITLE>400 Bad Request</TITLE></HEAD>\n<BODY><H1>400 Bad Request</H1>\n"
    "The request is not recognized by this server.\n</BODY>\n";

TEST_F(HttpDaemon, FixedAnswersByteForByte) {
  startWith();
  EXPECT_EQ(ask("GET / HTTP/1.0\r\nHost: h:1581\r\n\r\n"),
            "HTTP/1.0 302 Redirected\nWWW-Authenticate: Basic\nServer: KVR_HTTP/0.1\n"
            "Location: http://h:1581/BACLIENT\n\n\n");
  EXPECT_EQ(ask("PUT /x.txt HTTP/1.0\r\nHost: h\r\n\r\n"), kBadRequest);
  for (const char* m : {"POST", "HEAD", "post"})
    EXPECT_EQ(ask(std::string(m) + " / HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 501 Not Implemented\n", 0),
              0u)
        << m;
  const std::string missing = get("/nothere.htm");
  EXPECT_EQ(missing.rfind("HTTP/1.0 404 Not Found\n", 0), 0u) << missing;
  EXPECT_NE(missing.find("The requested URL was not found on this server.\n"), std::string::npos);
  EXPECT_EQ(get("/BACLIENT/PREVIEW.HTM"),
            "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-type: application/force-download\r\n"
            "Content-Disposition: attachment; filename=rvqprev.txt\r\n"
            "Content-Transfer-Encoding: binary\r\n");
  EXPECT_EQ(get("/x.sh"), kBadRequest);
  EXPECT_EQ(get("//etc/passwd"), kBadRequest);
  // A Host value that is not a host would reach the redirect and the scripts.
  EXPECT_EQ(ask("GET / HTTP/1.0\r\nHost: \"><script>alert(1)</script>\r\n\r\n"), kBadRequest);
  EXPECT_EQ(ask("GET / HTTP/1.0\r\nHost: " + std::string(70, 'h') + "\r\n\r\n"), kBadRequest);
  // Several Host headers name no one host; without one the redirect has none.
  EXPECT_EQ(ask("GET / HTTP/1.0\r\nHost: h:1581\r\nHost: evil.example\r\n\r\n"), kBadRequest);
  EXPECT_EQ(ask("GET /BACLIENT HTTP/1.0\r\nHost: h\r\nhost: h\r\n\r\n"), kBadRequest);
  EXPECT_EQ(ask("GET / HTTP/1.0\r\nUser-Agent: t\r\n\r\n"), kBadRequest);
  EXPECT_EQ(ask("GET /" + std::string(1281, 'a') + ".htm HTTP/1.0\r\n\r\n"), kBadRequest);
  EXPECT_EQ(run.stop(), 0);
  EXPECT_NE(run.errorLog().find("The host named in the HTTP request is too long."), std::string::npos)
      << run.errorLog();
  EXPECT_NE(run.errorLog().find("The URL of the HTTP request is too long."), std::string::npos);
}

TEST_F(HttpDaemon, FilesMembersAndLogs) {
  startWith("CLIENTVIEW LUMEX\n");
  const std::string jar = testsupport::readFile(run.dir.file("inst/rvq.jar"));
  EXPECT_EQ(get("/rvq.jar"), "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-Length: " +
                                 std::to_string(jar.size()) + "\n\n" + jar);
  EXPECT_EQ(get("/COM/orvane/storage/xolt/cadmin/nls/DRvqResources_de_DE.properties"),
            "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-Length: 15\n\ngreeting=Hallo\n");
  const std::string index = "<html><body><h1>Help index</h1></body></html>\n";
  EXPECT_EQ(get("/BACLIENT/WCHELP/en_US/index.htm"),
            "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-Length: " +
                std::to_string(index.size()) + "\n\n" + index);
  EXPECT_EQ(get("/WCHELP/en_US/empty.htm"),
            "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-Length: 0\n\n");
  EXPECT_EQ(get("/WCHELP/en_US/nothere.htm").rfind("HTTP/1.0 404 Not Found\n", 0), 0u);
  // The library of another language falls back to the default one.
  EXPECT_EQ(get("/WCHELP/images/bannerx.gif").rfind("HTTP/1.0 200 OK\n", 0), 0u);
  // A log is a page: markup escaped, its end the connection's.
  EXPECT_EQ(get("/x.log"),
            "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\n\n<BODY>\n<PRE>\n"
            "12/29/2026 a &lt;b>marked&lt;/b> line\n</PRE>\n</BODY>\n");
  // A directory has no bytes to serve.
  std::filesystem::create_directory(run.dir.file("inst/dir.htm"));
  EXPECT_EQ(get("/dir.htm").rfind("HTTP/1.0 404 Not Found\n", 0), 0u);
  EXPECT_EQ(run.stop(), 0);
  const std::string log = run.errorLog();
  EXPECT_NE(log.find("Error opening given input file"), std::string::npos) << log;
  EXPECT_NE(log.find("Attempting to open the library in the default language (en_US)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Could not find help member 'nothere.htm'"), std::string::npos) << log;
}

// The preview lies in the log directory, where others may write: only the
// daemon's own regular file there is served, promptly; a link, a FIFO or
// another user's file at its name is answered as a missing file.
TEST_F(HttpDaemon, OnlyItsOwnPreviewFileIsServed) {
  startWith();
  const std::string preview = run.dir.file("log/rvqprev.txt");
  const std::string secret = run.dir.write("secret.txt", "ROOT-ONLY-BYTES\n");
  chmod(secret.c_str(), 0600);
  struct Case {
    const char* what;
    std::function<bool()> plant;
    bool served;
  } const kCases[] = {
      {"own file", [&] { return run.dir.write("log/rvqprev.txt", "PREVIEWED\n") != ""; }, true},
      {"link", [&] { return symlink(secret.c_str(), preview.c_str()) == 0; }, false},
      {"second name", [&] { return link(secret.c_str(), preview.c_str()) == 0; }, false},
      {"FIFO", [&] { return mkfifo(preview.c_str(), 0666) == 0; }, false},
      {"another user's file",
       [&] { return testsupport::plantAsOtherUser(preview, "PLANTED-BYTES\n"); }, false},
  };
  for (const Case& c : kCases) {
    unlink(preview.c_str());
    if (!c.plant()) {
      ADD_FAILURE() << c.what << " could not be made";
      continue;
    }
    const auto began = std::chrono::steady_clock::now();
    const std::string got = get("/ownprev.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(got.find("ROOT-ONLY-BYTES"), std::string::npos) << c.what;
    EXPECT_EQ(got.find("PLANTED-BYTES"), std::string::npos) << c.what;
    if (c.served)
      EXPECT_NE(got.find("PREVIEWED"), std::string::npos) << got;
    else
      EXPECT_EQ(got.rfind("HTTP/1.0 404 Not Found\n", 0), 0u) << c.what << ": " << got;
  }
  unlink(preview.c_str());
  EXPECT_EQ(run.stop(), 0);
}

TEST_F(HttpDaemon, ALogNeedsTheLogViewAndDamagedLibrariesAreRefused) {
  run.dir.write("inst/en_US/wcxhelp.htl",
                httest::helpLibrary({{"a.htm", "A"}, {"b.htm", "B"}}, pastTheEnd));
  startWith();
  EXPECT_EQ(get("/x.log"), kBadRequest);
  // A member whose table entry points past the library's end is not read.
  EXPECT_EQ(get("/WCXHELP/en_US/a.htm").rfind("HTTP/1.0 500 Internal Error\n", 0), 0u);
  // The member name is looked up, never taken as a part of the library's path.
  EXPECT_EQ(get("/WCHELP/en_US/x:y.htm").rfind("HTTP/1.0 404 Not Found\n", 0), 0u);
  EXPECT_EQ(run.stop(), 0);
}

TEST_F(HttpDaemon, PagesCarryTheVerbPortAndEmptyCredentials) {
  startWith();
  const std::string main = get("/MAIN");
  EXPECT_EQ(main.rfind("HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\n\n\n<title>", 0), 0u) << main;
  EXPECT_NE(main.find("<p><A HREF=BACLIENT>Quelm Stovarn Backup/Archive client</A>\n"),
            std::string::npos);
  EXPECT_NE(main.find("<p>Quelm Stovarn HSM client - Not installed\n"), std::string::npos);
  EXPECT_NE(main.find("<p><img src=wchelp/images/bannerx.gif>\n"), std::string::npos);

  const std::string ba = get("/ADMIN/someone/sometoken/BACLIENT", "[::1]:4321");
  const std::string port = std::to_string(verbPort);
  EXPECT_NE(ba.find("<PARAM NAME=tcpp VALUE=\"" + port + "\">\n"), std::string::npos) << ba;
  EXPECT_NE(ba.find("<PARAM NAME=codebase VALUE=\"http://[::1]:4321/\">\n"), std::string::npos);
  EXPECT_NE(ba.find("<PARAM NAME=loginID VALUE=\"\">\n"), std::string::npos);
  EXPECT_NE(ba.find("<PARAM NAME=sec_token VALUE=\"\">\n"), std::string::npos);
  EXPECT_EQ(ba.find("someone"), std::string::npos);
  EXPECT_NE(ba.find("codebase = \"http://[::1]:4321\" tcpp = \"" + port + "\""), std::string::npos);
  EXPECT_NE(ba.find("version=1.4.2\" CODE"), std::string::npos);
  EXPECT_NE(ba.find("version=1.4\"  CODE"), std::string::npos);
  EXPECT_NE(ba.find("<B>Linux kestix Plugin needed </B>"), std::string::npos);

  const std::string hsm = get("/HSMCLIENT");
  EXPECT_NE(hsm.find("<applet code=\"COM.orvane.storage.xolt.cadmin.clientgui.DRvqApplet.class\" "
                     "archive=\"/rvq.jar\" width=415 height=350>\n<param name=tcpp value=\"" +
                     port + "\">\n"),
            std::string::npos)
      << hsm;
  EXPECT_EQ(run.stop(), 0);
  EXPECT_NE(run.output().find("QBS3006I A browser connection from 127.0.0.1."), std::string::npos)
      << run.output();
}

TEST_F(HttpDaemon, RequestsThatNeverEndAreRefused) {
  startWith();
  // Headers without their end, sent and left open: closed unanswered at the
  // deadline (30 daemon seconds, 6 s here), never given a thread.
  int fd = cadtest::connectTo(port);
  ASSERT_GE(fd, 0);
  const std::string start = "GET / HTTP/1.0\r\nHost: h\r\n";
  ASSERT_EQ(write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  const auto sentAt = std::chrono::steady_clock::now();
  std::vector<unsigned char> got = cadtest::readAll(fd, 30000);
  close(fd);
  EXPECT_EQ(std::string(got.begin(), got.end()), "");
  EXPECT_LT(std::chrono::steady_clock::now() - sentAt, std::chrono::milliseconds(30000));
  // Lines ended by LF alone: the head ends at its empty line, with the
  // connection left open (else the deadline would answer 400).
  fd = cadtest::connectTo(port);
  ASSERT_GE(fd, 0);
  const std::string lf = "GET / HTTP/1.0\nHost: h\n\n";
  ASSERT_EQ(write(fd, lf.data(), lf.size()), static_cast<ssize_t>(lf.size()));
  got = cadtest::readAll(fd, 30000);
  close(fd);
  EXPECT_EQ(std::string(got.begin(), got.end()),
            "HTTP/1.0 302 Redirected\nWWW-Authenticate: Basic\nServer: KVR_HTTP/0.1\n"
            "Location: http://h/BACLIENT\n\n\n");
  // More header bytes than a request may have.
  std::string flood = "GET / HTTP/1.0\r\n";
  while (flood.size() < 40000) flood += "X-Filler: " + std::string(100, 'f') + "\r\n";
  EXPECT_EQ(ask(flood), kBadRequest);
  EXPECT_EQ(run.stop(), 0);
}

// A name a peer sent reaches the error log with its control characters
// shown, never as the bytes a terminal would run; the text of an ordinary
// name, UTF-8 included, stays as it was sent.
TEST_F(HttpDaemon, APeersControlCharactersReachTheLogShownEscaped) {
  startWith();
  struct Case {
    std::string name;
    std::string logged;
  } const kCases[] = {
      {"\x1b[2J\x1b]0;owned\x07x.zzz", "\\x1b[2J\\x1b]0;owned\\x07x.zzz"},
      {"a\x01-b\x7f\xc2\x9b[6n.zzz", "a\\x01-b\\x7f\\xc2\\x9b[6n.zzz"},
      {"caf\xc3\xa9\tx.zzz", "caf\xc3\xa9\tx.zzz"},
  };
  for (const Case& c : kCases) EXPECT_EQ(get("/" + c.name), kBadRequest);
  EXPECT_EQ(run.stop(), 0);
  const std::string log = run.errorLog();
  for (const Case& c : kCases)
    EXPECT_NE(log.find("Invalid file name " + c.logged + " - file type not allowed."),
              std::string::npos)
        << log;
  for (const unsigned char b : log)
    EXPECT_FALSE((b < 0x20 && b != '\n' && b != '\t') || b == 0x7f || b == 0x9b) << int(b);
}

// Browsers from two addresses that ask for a large file and never read, more
// than the port has sessions: each holds its session no longer than the
// send deadline (30 daemon seconds, 3 s here) and is closed, and a browser
// that reads gets the whole file byte for byte after them.
TEST_F(HttpDaemon, ABrowserThatNeverReadsHoldsItsSessionNoLongerThanTheSendDeadline) {
  std::string big(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  run.dir.write("inst/big.jar", big);
  startWith("", {"RVQCAD_TEST_SECOND_MS=100"});
  const int idle = ditest::threadsOf(run.pid());
  const std::string request = "GET /FILE/big.jar HTTP/1.0\r\n\r\n";
  std::vector<int> stalled;
  for (const char* source : {"127.0.0.2", "127.0.0.3"})
    for (int i = 0; i < 7; ++i) {
      const int fd = testsupport::connectFrom(source, port, 2000, 1024);
      ASSERT_GE(fd, 0) << source;
      stalled.push_back(fd);
      ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(request.size()));
    }
  // Twelve of them are being answered: every session of the port is theirs.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t answered = 0;
  while (answered < 12 && std::chrono::steady_clock::now() < end) {
    std::vector<pollfd> polls;
    for (int fd : stalled) polls.push_back(pollfd{fd, POLLIN, 0});
    poll(polls.data(), polls.size(), 100);
    answered = 0;
    for (const pollfd& p : polls) answered += (p.revents & POLLIN) != 0;
  }
  ASSERT_EQ(answered, 12u);
  const std::string whole =
      "HTTP/1.0 200 OK\nServer: KVR_HTTP/0.1\nContent-Length: " + std::to_string(big.size()) +
      "\n\n" + big;
  const std::string got = get("/FILE/big.jar");
  EXPECT_EQ(got.size(), whole.size()) << got.substr(0, 300);
  EXPECT_TRUE(got == whole);
  // Every session ends, those of the two that waited for one too: each that
  // never read is sent what it was sent, then the end.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ditest::threadsOf(run.pid()) > idle && std::chrono::steady_clock::now() < quiet)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(ditest::threadsOf(run.pid()), idle);
  for (int fd : stalled) {
    EXPECT_LT(cadtest::readAll(fd).size(), whole.size());
    close(fd);
  }
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace

namespace {

// What a user sees in a real browser (headless chromium through WebDriver):
// the redirect, the pages built by their scripts without an error, the
// banner image and a help page.
TEST_F(HttpDaemon, ABrowserShowsThePages) {
  startWith();
  const std::string cmd = std::string("/usr/bin/python3 ") + HTTP_BROWSER_SCRIPT + " " +
                          std::to_string(port) + " " + std::to_string(verbPort) + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_EQ(run.stop(), 0);
}

}  // namespace
