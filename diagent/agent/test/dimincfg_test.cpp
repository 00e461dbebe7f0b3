/*
 * Feeds XML setup documents to CreateMinmalConfig and compares the two option files it leaves
 * behind. The helpers doc and tcpip put the documents together from fragments, so a case can drop
 * or replace a single element. RVQ_DIR names the directory of rvq.sys and RVQ_CONFIG the client
 * options file, and both have to be set before the call. Accepted documents must return 0 and give
 * the exact text and file mode; refused ones must return 136, with the old files unchanged and no
 * further file beside them.
 */
#include "diagent/agent/dimincfg.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include <string>

#include "common/testsupport/tempdir.h"

namespace {

using testsupport::readFile;

// The names in a directory, sorted, each followed by a blank.
std::string entries(const std::string& path) {
  // The set gives a fixed order whatever order readdir returns, so the result can be compared with
  // one literal such as "rvq.opt rvq.sys ". Names that begin with a dot are skipped, which drops
  // the directory's own two entries. A directory that cannot be opened gives an empty string.
  std::set<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.insert(e->d_name);
    closedir(d);
  }
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// The comm part goes beside GeneralPanel, not inside it, so an empty comm yields a well-formed
// document that has no CommPanel at all.
std::string doc(const std::string& general, const std::string& comm) {
  return "<Options><GeneralPanel>" + general + "</GeneralPanel>" + comm + "</Options>";
}

// The attribute on ServerName shows that a tag with attributes is still found by its name.
const std::string kSN = "<ServerName available=\"no\">S</ServerName><NodeName>N</NodeName>";

// The port argument is a whole element, so an empty string leaves the Port tag out altogether.
// Method 0 is plain TCP/IP, 1 is V6TCPIP, and 2 and 3 are shared memory. ShmPort 1510 is present
// whatever the method is, and the cases expect no SHMPORT line for it.
std::string tcpip(const std::string& method, const std::string& port) {
  return "<CommPanel><CommMethodListItemSelected>" + method +
         "</CommMethodListItemSelected><ShmPort>1510</ShmPort><TcpipPanel>"
         "<ServerAddress>A</ServerAddress>" + port + "</TcpipPanel></CommPanel>";
}

// Values equal to a default are left out of the stanza: port 1500 gives no TCPPORT line while 1501
// does, and shared memory port 1510 gives no SHMPORT line while 1600 does. A port that is not a
// number is dropped in the same way rather than refused. Blanks and line order count, because the
// whole file is compared.
TEST(CreateMinmalConfig, WritesTheServerStanza) {
  struct Case {
    const char* what;
    std::string xml;
    std::string sys;
  } cases[] = {
      {"tcpip", doc(kSN, tcpip("0", "<Port>1500</Port>")),
       "SERVERNAME S\nNODENAME N\n   TCPSERVERADDRESS     A\n"},
      {"tcpip v6", doc(kSN, tcpip("1", "")),
       "SERVERNAME S\nNODENAME N\n   COMMMETHOD V6TCPIP\n   TCPSERVERADDRESS     A\n"},
      {"own port", doc(kSN, tcpip("0", "<Port>1501</Port>")),
       "SERVERNAME S\nNODENAME N\n   TCPSERVERADDRESS     A\n   TCPPORT 1501\n"},
      {"highest port", doc(kSN, tcpip("0", "<Port>32767</Port>")),
       "SERVERNAME S\nNODENAME N\n   TCPSERVERADDRESS     A\n   TCPPORT 32767\n"},
      {"port not a number", doc(kSN, tcpip("0", "<Port>x</Port>")),
       "SERVERNAME S\nNODENAME N\n   TCPSERVERADDRESS     A\n"},
      {"shared memory", doc("<ServerName>S</ServerName><NodeName/>", tcpip("2", "")),
       "SERVERNAME S\nCOMMMETHOD SHAREDMEM\n"},
      {"shared memory port",
       doc("<ServerName>S</ServerName>",
           "<CommPanel><CommMethodListItemSelected>3</CommMethodListItemSelected>"
           "<ShmPort>1600</ShmPort></CommPanel>"),
       "SERVERNAME S\nCOMMMETHOD SHAREDMEM\nSHMPORT 1600\n"},
      // Without the panels in between, the values are looked for one level up.
      {"flat", "<Options><ServerName>S</ServerName><ServerAddress>A</ServerAddress></Options>",
       "SERVERNAME S\n   TCPSERVERADDRESS     A\n"},
      {"host addresses",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>1</CommMethodListItemSelected><TcpipPanel>"
           "<ServerAddress>fe80::1%eth0</ServerAddress></TcpipPanel></CommPanel>"),
       "SERVERNAME S\nNODENAME N\n   COMMMETHOD V6TCPIP\n   TCPSERVERADDRESS     fe80::1%eth0\n"},
      {"host name",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>0</CommMethodListItemSelected><TcpipPanel>"
           "<ServerAddress>backup-1.example.org</ServerAddress></TcpipPanel></CommPanel>"),
       "SERVERNAME S\nNODENAME N\n   TCPSERVERADDRESS     backup-1.example.org\n"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so the files read below can only come from this call.
    testsupport::TempDir dir;
    // A directory given with its slash still gets one separator's worth.
    dir.setEnv("RVQ_DIR", dir.path() + "/");
    dir.setEnv("RVQ_CONFIG", dir.file("client.opt"));
    // With no mask in force, the 0644 checked below has to come from the function itself. Under a
    // usual mask of 022, a file created with 0666 would also end up as 0644 and the check would
    // prove nothing.
    mode_t old = umask(0);
    EXPECT_EQ(CreateMinmalConfig(c.xml.c_str()), 0) << c.what;
    umask(old);
    EXPECT_EQ(readFile(dir.file("rvq.sys")), c.sys) << c.what;
    EXPECT_EQ(readFile(dir.file("client.opt")), "SERVERNAME S\n") << c.what;
    struct stat st;
    // The check has to stop the test on failure, since st would otherwise be read without having
    // been filled.
    ASSERT_EQ(stat(dir.file("rvq.sys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
    ASSERT_EQ(stat(dir.file("client.opt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << c.what;
  }
}

// Character references such as &#10; turn into real line ends once the document is parsed, so
// values have to be judged after decoding. The port limits are met from both sides: 32767 is
// accepted in the test above, while 32768 and 0 are refused here.
TEST(CreateMinmalConfig, FailsWithoutTouchingEitherFile) {
  struct Case {
    const char* what;
    std::string xml;
    // Points RVQ_CONFIG into a subdirectory that is not created, so the client file has nowhere to
    // go.
    bool optDirMissing;
    // Puts a directory where the client file belongs, so the failure comes at the last step
    // instead of the first.
    bool optIsDirectory = false;
  } cases[] = {
      {"no comm panel", doc(kSN, ""), false},
      {"no server name", doc("<NodeName>N</NodeName>", tcpip("0", "")), false},
      {"empty server name", doc("<ServerName/>", tcpip("2", "")), false},
      {"not a document", "<Options><GeneralPanel>", false},
      {"empty", "", false},
      {"client file cannot be made", doc(kSN, tcpip("0", "")), true},
      // The system file is in place before the client file's rename fails.
      {"client file cannot be replaced", doc(kSN, tcpip("0", "")), false, true},
      // A value that would add option lines of its own, or that its option
      // does not take.
      {"server name with line ends",
       doc("<ServerName>S&#10;PASSWORDACCESS GENERATE&#10;MAILPROG /tmp/x.sh</ServerName>"
           "<NodeName>N</NodeName>",
           tcpip("0", "")),
       false},
      {"server name with a blank", doc("<ServerName>S X</ServerName>", tcpip("0", "")), false},
      {"server name with a tab", doc("<ServerName>S&#9;X</ServerName>", tcpip("0", "")), false},
      {"server name too long",
       doc("<ServerName>" + std::string(65, 'S') + "</ServerName>", tcpip("0", "")), false},
      {"node name with a line end",
       doc("<ServerName>S</ServerName><NodeName>N&#13;MAILPROG /tmp/x.sh</NodeName>",
           tcpip("0", "")),
       false},
      {"node name with a star",
       doc("<ServerName>S</ServerName><NodeName>N*</NodeName>", tcpip("0", "")), false},
      {"address with a line end",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>0</CommMethodListItemSelected><TcpipPanel>"
           "<ServerAddress>A&#10;PASSWORDACCESS GENERATE</ServerAddress></TcpipPanel></CommPanel>"),
       false},
      {"address not a host",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>0</CommMethodListItemSelected><TcpipPanel>"
           "<ServerAddress>a;b</ServerAddress></TcpipPanel></CommPanel>"),
       false},
      // Ports the options reader refuses would stop every program at start.
      {"port -1", doc(kSN, tcpip("0", "<Port>-1</Port>")), false},
      {"port 99999999", doc(kSN, tcpip("1", "<Port>99999999</Port>")), false},
      {"port 0", doc(kSN, tcpip("0", "<Port>0</Port>")), false},
      {"port 32768", doc(kSN, tcpip("0", "<Port>32768</Port>")), false},
      {"shared memory port -5",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>2</CommMethodListItemSelected>"
           "<ShmPort>-5</ShmPort></CommPanel>"),
       false},
      {"shared memory port 999",
       doc(kSN,
           "<CommPanel><CommMethodListItemSelected>2</CommMethodListItemSelected>"
           "<ShmPort>999</ShmPort></CommPanel>"),
       false},
  };
  for (const Case& c : cases) {
    testsupport::TempDir dir;
    dir.setEnv("RVQ_DIR", dir.path());
    std::string opt = c.optDirMissing ? dir.file("none/rvq.opt") : dir.file("rvq.opt");
    dir.setEnv("RVQ_CONFIG", opt);
    // Known old text makes a rewritten or truncated file visible after the refusal.
    dir.write("rvq.sys", "old system\n");
    // The file x keeps the directory from being empty; a regular file cannot be renamed over a
    // directory.
    if (c.optIsDirectory)
      dir.write("rvq.opt/x", "");
    else if (!c.optDirMissing)
      dir.write("rvq.opt", "old client\n");
    EXPECT_EQ(CreateMinmalConfig(c.xml.c_str()), 136) << c.what;
    // In the case whose client file cannot be replaced, the new system file was already in place,
    // so this also shows that the old one is brought back.
    EXPECT_EQ(readFile(dir.file("rvq.sys")), "old system\n") << c.what;
    // The two cases without an old client file have no text to compare.
    if (!c.optDirMissing && !c.optIsDirectory) EXPECT_EQ(readFile(opt), "old client\n") << c.what;
    // Nothing is left beside them.
    EXPECT_EQ(entries(dir.path()), c.optDirMissing ? "rvq.sys " : "rvq.opt rvq.sys ") << c.what;
  }
}

}  // namespace
