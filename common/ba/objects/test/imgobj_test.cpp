// The image object over the fake image plug-in (test/fakeimage), loaded by
// the plug-in loader from a temporary installation: the blocks it is handed,
// the codes it answers, and ImageCallback's reports, also from several
// threads at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/ba/objects/imgobj.h"
#include "common/ba/status/rcbdata.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/testsupport/tempdir.h"
#include "common/thrd/psthread.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psproc.h"
#include "common/ut/globalrc.h"
#include "common/ut/linklist.h"
#include "common/ut/picommon.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The last value the fake dumped under name; "<none>" when it never did.
std::string dumped(const std::string& text, const std::string& name) {
  std::string value = "<none>";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "=") == 0) value = line.substr(name.size() + 1);
  return value;
}

// The program's arguments as the plug-in's option string reads them.
class Argv {
 public:
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    for (auto& a : args_) ptrs_.push_back(a.data());
    ptrs_.push_back(nullptr);
    psSetArgcArgv(static_cast<int>(args_.size()), ptrs_.data());
  }
  ~Argv() { psSetArgcArgv(0, nullptr); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> ptrs_;
};

class ImageObjectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { psSetThreadMode(1); }
  void SetUp() override {
    fs::create_directories(dir.file("inst/plugins"));
    dir.setEnv("RVQ_DIR", dir.file("inst"));
    dir.setEnv("FAKE_IMG_DUMP", dir.file("dump.txt"));
    dir.setEnv("FAKE_IMG_SCRIPT", dir.file("script.txt"));
    dir.write("script.txt", "");
    ASSERT_EQ(logtest::startMessages(), 0);
    sessGlobalInit();
    opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
    sess = new_SessionObject(opts, 0);
    ASSERT_NE(sess, nullptr);
    sess->sessSetString(sess, SESS_NODE_NAME, const_cast<char*>("NODE1"));
    sess->sessSetString(sess, SESS_OWNER, const_cast<char*>("root"));
    sess->sessSetPassword(sess, const_cast<char*>("secret1"));
  }
  void TearDown() override {
    piGlobalTerminate();
    delete_SessionObject(sess);
    sessGlobalDestroy();
    delete opts;
    logtest::stopMessages();
  }
  // One variant at a time; each under its own name, as a library unloaded
  // may stay mapped.
  void install(const char* variant = "full") {
    for (const auto& e : fs::directory_iterator(dir.file("inst/plugins"))) fs::remove(e.path());
    const std::string to = dir.file(std::string("inst/plugins/libPlugImage_") + variant + ".so");
    fs::copy_file(std::string(RVQ_FAKE_IMAGE_DIR) + "/librvqfakeimg_" + variant + ".so", to);
    chmod(to.c_str(), 0755);
    piInitGlobalPluginTable();
  }
  imageObject_t* make(int* rc) { return new_ImageObject(sess, rc, 1, nullptr, 0); }
  std::string dump() { return slurp(dir.file("dump.txt")); }

  testsupport::TempDir dir;
  clientOptions* opts = nullptr;
  Sess_o* sess = nullptr;
};

// The option string the plug-in's session gets from the program's arguments,
// and the credentials the open block carries.
TEST_F(ImageObjectTest, OpenBlockCarriesTheArgumentsAndCredentials) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  install();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    unsigned passwordAccess;
    const char* fromNode;
    const char* fromOwner;
    std::string options, node, password;
  } cases[] = {
      {"plain and quoted values",
       {"rvqc", "-subdir=yes", "-desc=two words", "noequals", "-quiet"},
       0,
       "",
       "",
       "-IGNOREFAIL=YES  -subdir=yes -desc=\"two words\" -TAPEPROMPT=NO",
       "NODE1",
       "SECRET1"},
      {"password argument and a quote in a value are left out",
       {"rvqc", "-password=secret1", "-PASSWORD=x", "-desc=a\"b", "-x=1"},
       0,
       "",
       "",
       "-IGNOREFAIL=YES  -x=1 -TAPEPROMPT=NO",
       "NODE1",
       "SECRET1"},
      {"generated password: no node, owner or password",
       {"rvqc"},
       1,
       "",
       "",
       "-IGNOREFAIL=YES  -TAPEPROMPT=NO",
       "",
       ""},
      {"from-node and from-owner follow the fixed options",
       {"rvqc"},
       0,
       "OTHER",
       "someone",
       "-IGNOREFAIL=YES  -TAPEPROMPT=NO -FROMNODE=OTHER -FROMOWNER=someone",
       "NODE1",
       "SECRET1"},
      {"the session's own node and owner are not named",
       {"rvqc"},
       0,
       "node1",
       "root",
       "-IGNOREFAIL=YES  -TAPEPROMPT=NO",
       "NODE1",
       "SECRET1"},
  };
  for (const Case& c : cases) {
    Argv argv(c.argv);
    opts->opt.PASSWORDACCESS = c.passwordAccess;
    sess->sessSetString(sess, SESS_FROM_NODE, const_cast<char*>(c.fromNode));
    sess->sessSetString(sess, SESS_FROM_OWNER, const_cast<char*>(c.fromOwner));
    dir.write("dump.txt", "");
    int rc = -1;
    imageObject_t* img = make(&rc);
    ASSERT_NE(img, nullptr) << c.what << " rc " << rc;
    EXPECT_EQ(imgOpen(img), 0) << c.what;
    EXPECT_EQ(img->imgHandle, 77u) << c.what;
    const std::string d = dump();
    EXPECT_EQ(dumped(d, "open.options"), c.options) << c.what;
    EXPECT_EQ(dumped(d, "open.node"), c.node) << c.what;
    EXPECT_EQ(dumped(d, "open.owner"), c.node.empty() ? "" : "root") << c.what;
    EXPECT_EQ(dumped(d, "open.password"), c.password) << c.what;
    EXPECT_EQ(dumped(d, "open.applType"), "KVRIMG") << c.what;
    EXPECT_EQ(imgClose(img), 0);
    delete_ImageObject(img);
  }
}

// Anyone but the superuser gets 928 and the plug-in is never called.
TEST_F(ImageObjectTest, OnlyTheSuperuserMakesAnObject) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  install();
  dir.write("dump.txt", "");
  const int child = testsupport::inChild([&] {
    if (seteuid(65534) != 0) return 90;
    int rc = 0;
    imageObject_t* img = make(&rc);
    return img == nullptr && rc == RC_NOT_SUPERUSER ? 0 : 91;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(dump(), "");
}

// The queries: a volume without images leaves a cleared image information
// and 0, the last response is kept, the list holds every response, and a
// plug-in without a disk query answers 4105.
TEST_F(ImageObjectTest, QueriesAndTheDiskQuery) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  install();
  int rc = -1;
  imageObject_t* img = make(&rc);
  ASSERT_NE(img, nullptr) << rc;
  ASSERT_EQ(imgOpen(img), 0);
  fileSpec_t* src = fmNewFileSpec("/vol", "/", "*");
  img->srcFileSpec = src;
  img->imageInfo.objState = 9;
  EXPECT_EQ(imgGetImageInfo(img), 0);
  piImgGetQueryRespOut cleared{};
  EXPECT_EQ(memcmp(&img->imageInfo, &cleared, sizeof cleared), 0);
  EXPECT_EQ(dumped(dump(), "query.state"), "1");

  dir.write("script.txt", "resp /vol 2 0 100\nresp /vol 1 1 200\n");
  EXPECT_EQ(imgGetImageInfo(img), 0);
  EXPECT_STREQ(img->imageInfo.fsName, "/vol");
  EXPECT_EQ(imgStruct64(img->imageInfo.sizeEstimate), 200u);

  LinkedList_t* list = nullptr;
  EXPECT_EQ(imgMakeImageList(img, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->llGetNumItems(list), 2u);
  delete_LinkedList(list);
  // The next query names the image the information holds.
  EXPECT_EQ(dumped(dump(), "query.objInfo"), "INFO2");

  void* cursor = nullptr;
  void* context = nullptr;
  char n1[64], n2[128];
  unsigned value = 0;
  EXPECT_EQ(imgQueryDisk(img, &cursor, &context, n1, n2, &value), RC_IMG_QUERY_END);
  EXPECT_EQ(cursor, nullptr);
  imgClose(img);
  delete_ImageObject(img);

  piGlobalTerminate();
  install("nodisk");
  img = make(&rc);
  ASSERT_NE(img, nullptr) << rc;
  img->srcFileSpec = src;
  EXPECT_EQ(imgQueryDisk(img, &cursor, &context, n1, n2, &value), RC_IMG_NO_QUERY_DISK);
  delete_ImageObject(img);
  fmDeleteFileSpec(src);
}

// DoImageQuery asks the plug-in in a session of its own whether images of
// the volume exist, and always leaves the session closed.
TEST_F(ImageObjectTest, ImageQueryTellsWhetherAVolumeHasImages) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  install();
  const struct Case {
    const char* what;
    const char* script;
    int rc;
    bool queried;
  } kCases[] = {
      {"a volume with images", "resp /vol 1 0 100\nresp /vol 2 0 100\n", RC_FINISHED, true},
      {"a volume without images", "qend 2\n", RC_SRV_NO_MATCH, true},
      {"the responses end with an error", "resp /vol 1 0 100\nqend 4110\n", 3, true},
      {"the open fails", "open 12\nresp /vol 1 0 100\n", 12, false},
  };
  fileSpec_t* src = fmNewFileSpec("/vol", "", "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    dir.write("script.txt", c.script);
    dir.write("dump.txt", "");
    int rc = -1;
    imageObject_t* img = make(&rc);
    ASSERT_NE(img, nullptr) << rc;
    img->srcFileSpec = src;
    EXPECT_EQ(DoImageQuery(img), c.rc);
    EXPECT_EQ(img->bOpened, 0);
    const std::string d = dump();
    EXPECT_EQ(dumped(d, "query.vol"), c.queried ? "/vol" : "<none>");
    EXPECT_EQ(dumped(d, "query.type"), c.queried ? "1" : "<none>");
    EXPECT_EQ(dumped(d, "query.end"), c.queried ? "1" : "<none>");
    EXPECT_EQ(dumped(d, "close.handle"), c.queried ? "77" : "<none>");
    delete_ImageObject(img);
  }
  fmDeleteFileSpec(src);
}

// What the restore status callback saw.
struct RestReports {
  std::vector<std::pair<int, int>> seen;  // (kind, rc)
  std::vector<std::string> texts;         // the record's text at each report
  int answer = 0;
  static int cb(int kind, rCallBackData* rec, void* data, int rc, uint64_t, double, int) {
    auto* r = static_cast<RestReports*>(data);
    r->seen.emplace_back(kind, rc);
    r->texts.emplace_back(rec != nullptr && rec->msgText != nullptr ? rec->msgText : "");
    return r->answer;
  }
};

// A get the plug-in ends with 4130 is reported restored with 4130, then
// finished; another failure is reported failed with its code.
TEST_F(ImageObjectTest, RestoreOutcomesAreReported) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  install();
  struct Case {
    int getRc;
    std::vector<std::pair<int, int>> reports;
  } cases[] = {
      {0, {{1, 0}, {2, 0}, {3, 0}, {9, 0}}},
      {4130, {{1, 0}, {2, 0}, {3, 4130}, {9, 0}}},
      {4160, {{1, 0}, {2, 0}, {4, 4160}}},
  };
  for (const Case& c : cases) {
    dir.write("script.txt", "get " + std::to_string(c.getRc) + "\n");
    int rc = -1;
    imageObject_t* img = make(&rc);
    ASSERT_NE(img, nullptr) << rc;
    RestReports reports;
    Attrib attr{};
    rCallBackData rec{};
    rec.attrP = &attr;
    imgSetRCallback(img, RestReports::cb, &reports, &rec);
    ASSERT_EQ(imgOpen(img), 0);
    strcpy(img->imageInfo.fsName, "/");  // a mounted file system
    EXPECT_EQ(imgRestorePick(img), c.getRc);
    EXPECT_EQ(reports.seen, c.reports) << c.getRc;
    EXPECT_EQ(dumped(dump(), "get.src"), "/");
    EXPECT_EQ(dumped(dump(), "get.writeSize"), "262144");
    imgClose(img);
    delete_ImageObject(img);
  }
}

// A destination that is no volume (neither a mounted file system nor a
// device) is refused with the volume check's code and reported failed; the
// plug-in's get is never called. A restore into a file is not checked.
TEST_F(ImageObjectTest, ADestinationThatIsNoVolumeIsRefusedBeforeTheGet) {
  if (geteuid() != 0) GTEST_SKIP() << "image objects are the superuser's";
  install();
  struct Case {
    std::string dest;
    bool toFile;
    int rc;
  } cases[] = {
      {dir.file("nowhere"), false, RC_NO_MOUNT_POINT},
      {"/dev/null", false, RC_NOT_RAW_VOLUME},
      {dir.file("image.out"), true, 0},
  };
  for (const Case& c : cases) {
    dir.write("script.txt", "get 0\n");
    dir.write("dump.txt", "");
    int rc = -1;
    imageObject_t* img = make(&rc);
    ASSERT_NE(img, nullptr) << rc;
    RestReports reports;
    Attrib attr{};
    rCallBackData rec{};
    rec.attrP = &attr;
    imgSetRCallback(img, RestReports::cb, &reports, &rec);
    ASSERT_EQ(imgOpen(img), 0);
    strcpy(img->imageInfo.fsName, "/");
    fileSpec_t* dest = fmNewFileSpec(c.dest.c_str(), "", "");
    img->destFileSpec = dest;
    img->bImageToFile = c.toFile ? 1 : 0;
    EXPECT_EQ(imgRestorePick(img), c.rc) << c.dest;
    EXPECT_EQ(dumped(dump(), "get.dest") != "<none>", c.rc == 0) << c.dest;
    if (c.rc != 0) EXPECT_EQ(reports.seen.back(), std::make_pair(4, c.rc)) << c.dest;
    img->destFileSpec = nullptr;
    fmDeleteFileSpec(dest);
    imgClose(img);
    delete_ImageObject(img);
  }
}

// ---- ImageCallback ----

// What the backup status callback saw.
struct BackReports {
  std::atomic<int> timer{0}, wait{0}, start{0}, failed{0}, status{0};
  int answer = 0;
  // The kind and text of the last status record (one thread only).
  uint32_t statusKind = 0;
  std::string statusText;
  static int cb(int kind, TxnBlock* item, void* data) {
    auto* r = static_cast<BackReports*>(data);
    switch (kind) {
      case 67: ++r->timer; break;
      case 70: ++r->wait; break;
      case 64: ++r->start; break;
      case 66: ++r->failed; break;
      case 83: {
        ++r->status;
        const auto* rec = reinterpret_cast<const TxnStatusRec*>(item);
        r->statusKind = rec->statusKind;
        r->statusText = rec->text3 != nullptr ? rec->text3 : "";
        break;
      }
      default: break;
    }
    return r->answer;
  }
};

piImgCallBackIn report(imageObject_t* img, uint32_t type, uint32_t kind = PI_IMG_CBKIND_SEND) {
  piImgCallBackIn in{};
  in.stVersion = 1;
  in.cbType = type;
  in.cbKind = kind;
  in.imgObj = img;
  in.msgNum = 1112;
  in.totalToApi = {0, 10};
  in.totalCompressed = {0, 20};
  in.lanFreeBytes = {0, 30};
  in.totalSize = {0, 4096};
  return in;
}

uint32_t call(piImgCallBackIn in) {
  piImgCallBackOut out{};
  ImageCallback(&in, &out);
  EXPECT_EQ(out.stVersion, 1);
  return out.verdict;
}

class ImageCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(logtest::startMessages(), 0);
    imgSetCallback(&img, BackReports::cb);
    imgSetCBData(&img, &back);
    img.item = &item;
  }
  void TearDown() override { logtest::stopMessages(); }
  imageObject_t img;
  TxnBlock item{};
  BackReports back;
};

// The process return code: message 1112 never raises it; with 1112 and a
// plug-in code the code's own message does; another message raises it for
// itself.
TEST_F(ImageCallbackTest, ReturnCodeFollowsTheMessageOrThePluginCode) {
  struct Case {
    uint16_t msg;
    int16_t piRc;
    bool raised;
  } cases[] = {{1112, 0, false}, {1112, 102, true}, {5250, 0, true}};
  for (const Case& c : cases) {
    GlobalRC::Instance()->clearAllRC();
    piImgCallBackIn in = report(&img, PI_IMG_CB_COUNTERS);
    in.msgNum = c.msg;
    in.rc = c.piRc;
    call(in);
    EXPECT_EQ(GlobalRC::Instance()->get() > 0, c.raised) << c.msg << " " << c.piRc;
  }
}

// Send reports: the answers follow the status callback, a second wait is
// not reported, a failure carries its code into the item, counters add up.
TEST_F(ImageCallbackTest, SendReports) {
  EXPECT_EQ(call(report(&img, PI_IMG_CB_START)), 0u);
  EXPECT_EQ(back.start, 1);
  EXPECT_EQ(item.attr.size, 4096u);
  EXPECT_EQ(call(report(&img, PI_IMG_CB_WAIT)), 0u);
  EXPECT_EQ(call(report(&img, PI_IMG_CB_WAIT)), 0u);
  EXPECT_EQ(back.wait, 1);
  back.answer = 140;
  EXPECT_EQ(call(report(&img, PI_IMG_CB_PROGRESS)), 0u);
  back.answer = 101;
  EXPECT_EQ(call(report(&img, PI_IMG_CB_PROGRESS)), 1u);
  EXPECT_EQ(back.timer, 2);
  piImgCallBackIn failed = report(&img, PI_IMG_CB_FAILED);
  failed.cbData = reinterpret_cast<void*>(intptr_t{4160});
  EXPECT_EQ(call(failed), 1u);
  EXPECT_EQ(item.itemRc, 4160);
  back.answer = 0;
  call(report(&img, PI_IMG_CB_COUNTERS));
  call(report(&img, PI_IMG_CB_STATS));
  EXPECT_EQ(img.status.bytes[0], 20u);
  EXPECT_EQ(img.status.bytes[1], 40u);
  EXPECT_EQ(img.status.bytes[2], 30u);
}

// A message of the plug-in during a send reaches the display as its text,
// which the display shows as it is; a message without text says nothing.
TEST_F(ImageCallbackTest, SendMessagesCarryThePluginsText) {
  char text[] = "QBS1012I A static image of /vol is taken.\n";
  piImgCallBackIn in = report(&img, PI_IMG_CB_MESSAGE);
  in.cbData = text;
  in.msgNum = 1012;
  EXPECT_EQ(call(in), 0u);
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.statusKind, TXN_STATUS_TEXT);
  EXPECT_EQ(back.statusText, text);
  char empty[] = "";
  for (void* none : {static_cast<void*>(nullptr), static_cast<void*>(empty)}) {
    in.cbData = none;
    EXPECT_EQ(call(in), 0u);
  }
  EXPECT_EQ(back.status, 1);
}

// A message of the plug-in during a get reaches the display as its text,
// which the record carries for that report only; the record's other fields
// (the phase the restored line reads) stay as they were. A message without
// text says nothing.
TEST_F(ImageCallbackTest, GetMessagesCarryThePluginsText) {
  RestReports rest;
  rCallBackData rec{};
  imgSetRCallback(&img, RestReports::cb, &rest, &rec);
  char text[] = "QBS1424W The image of /vol failed and is sent again.\n";
  piImgCallBackIn in = report(&img, PI_IMG_CB_MESSAGE, PI_IMG_CBKIND_GET);
  in.cbData = text;
  in.msgNum = 1424;
  EXPECT_EQ(call(in), 0u);
  ASSERT_EQ(rest.seen.size(), 1u);
  EXPECT_EQ(rest.seen[0].first, 88);
  EXPECT_EQ(rest.texts[0], text);
  EXPECT_EQ(rec.msgText, nullptr);
  EXPECT_EQ(rec.msgExtra, 0);
  char empty[] = "";
  for (void* none : {static_cast<void*>(nullptr), static_cast<void*>(empty)}) {
    in.cbData = none;
    EXPECT_EQ(call(in), 0u);
  }
  EXPECT_EQ(rest.seen.size(), 1u);
}

// Get reports: with the no-prompt flag a larger destination is accepted
// without asking; otherwise the user's answer decides.
TEST_F(ImageCallbackTest, LargerDestinationAsksUnlessNoPrompt) {
  RestReports rest;
  rest.answer = 101;
  imgSetRCallback(&img, RestReports::cb, &rest, nullptr);
  img.bNoPrompt = 1;
  EXPECT_EQ(call(report(&img, PI_IMG_CB_PROMPT, PI_IMG_CBKIND_GET)), 0u);
  EXPECT_TRUE(rest.seen.empty());
  img.bNoPrompt = 0;
  EXPECT_EQ(call(report(&img, PI_IMG_CB_PROMPT, PI_IMG_CBKIND_GET)), 1u);
  ASSERT_EQ(rest.seen.size(), 1u);
  EXPECT_EQ(rest.seen[0].first, 37);
  call(report(&img, PI_IMG_CB_WAIT, PI_IMG_CBKIND_GET));
  call(report(&img, PI_IMG_CB_WAIT, PI_IMG_CBKIND_GET));
  EXPECT_EQ(rest.seen.size(), 2u);
}

// The time-stamp update needs the server: with no server to sign on to the
// answer stops the backup.
TEST_F(ImageCallbackTest, TimeStampWithoutServerStopsTheBackup) {
  sessGlobalInit();
  auto* opts = new clientOptions(ctCLBackup, optionTable, OPT_HIGHEST_ID, optSharedOptionTable);
  // A port nothing listens on.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  snprintf(opts->opt.TCPSERVERADDRESS, sizeof opts->opt.TCPSERVERADDRESS, "127.0.0.1");
  opts->opt.TCPPORT = ntohs(a.sin_port);
  opts->opt.PASSWORDACCESS = 1;
  Sess_o* sess = new_SessionObject(opts, 0);
  ASSERT_NE(sess, nullptr);
  img.sessP = sess;
  EXPECT_EQ(call(report(&img, PI_IMG_CB_FS_TIMESTAMP)), 1u);
  img.sessP = nullptr;
  delete_SessionObject(sess);
  sessGlobalDestroy();
  delete opts;
}

// Four threads reporting at once: every counter addition and every progress
// report arrives, and one wait report for all of them.
TEST_F(ImageCallbackTest, ReportsFromFourThreadsAllArrive) {
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        call(report(&img, PI_IMG_CB_STATS));
        call(report(&img, PI_IMG_CB_COUNTERS));
        if (i % 500 == 0) call(report(&img, PI_IMG_CB_WAIT));
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(back.timer, 4 * kPerThread);
  EXPECT_EQ(back.wait, 1);
  EXPECT_EQ(img.status.bytes[0], 4u * kPerThread * 20);
  EXPECT_EQ(img.status.bytes[1], 4u * kPerThread * 40);
  EXPECT_EQ(img.status.bytes[2], 4u * kPerThread * 30);
}

}  // namespace
