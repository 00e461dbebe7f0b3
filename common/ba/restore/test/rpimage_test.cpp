// The image, NAS and mail-server restores and the image delete against stub
// plug-in objects that return scripted codes and record what they were given.
#include "common/ba/restore/rpimage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "common/ba/objects/piobjects.h"
#include "common/ba/restore/restcontroller.h"
#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/ba/restore/restspec.h"
#include "common/ba/restore/restthreads.h"
#include "common/ba/status/rcbdata.h"
#include "common/cu/cuqrepos.h"
#include "common/filem/corrstable.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/testsupport/childproc.h"
#include "common/testsupport/logtestutil.h"
#include "common/unx/rcodes.h"
#include "common/ut/linklist.h"

namespace {

// A null name turns into the text "(null)", while an empty one stays "". Comparisons can therefore
// tell an absent name from an empty one, and no std::string is built from a null pointer, which
// would be undefined behaviour.
std::string str(const char* s) { return s != nullptr ? s : "(null)"; }

// The plug-in objects' calls, as start-up installs them, for one test.
class PluginCallsInstalled {
 public:
  // The initializer reads the current calls before the body installs the new ones. In the other
  // order the destructor would put back the plug-in calls instead of what was there before the
  // test.
  PluginCallsInstalled() : prev_(rpGetPluginCalls()) { piInstallRestoreCalls(); }
  ~PluginCallsInstalled() { rpSetPluginCalls(prev_); }
  PluginCallsInstalled(const PluginCallsInstalled&) = delete;
  PluginCallsInstalled& operator=(const PluginCallsInstalled&) = delete;

 private:
  const rpPluginCalls_t* prev_;
};

// The year is kept as two bytes, high byte first: 2026 is 0x07EA, so year[0] is 7 and year[1] is
// 234. The time of day stays zero, so two dates from this helper differ by whole days.
nfDate day(int year, int mon, int d) {
  nfDate n{};
  n.year[0] = static_cast<uint8_t>(year >> 8);
  n.year[1] = static_cast<uint8_t>(year & 0xFF);
  n.mon = static_cast<uint8_t>(mon);
  n.day = static_cast<uint8_t>(d);
  return n;
}

// Builds a server answer for one image, with fixed names and with the id, file-system type and
// date that the tests vary. It joins the two year bytes again: 7 << 8 | 234 gives 2026. The block
// is value-initialized first, so fields not set here are zero.
piImgGetQueryRespOut imageBlock(uint64_t id, uint8_t fsType, nfDate backup) {
  piImgGetQueryRespOut b{};
  b.objId = imgMakeStruct64(id);
  strcpy(b.fsName, "/vol");
  strcpy(b.hlName, "/");
  strcpy(b.llName, "img");
  b.fsType = fsType;
  b.insDate.year = static_cast<uint16_t>(backup.year[0] << 8 | backup.year[1]);
  b.insDate.month = backup.mon;
  b.insDate.day = backup.day;
  b.insDate.hour = backup.hour;
  b.insDate.minute = backup.min;
  b.insDate.second = backup.sec;
  return b;
}

// What the stub image plug-in answers and what it saw.
struct ImageScript {
  int makeRc = 0;
  // Each open takes the next code from the front, so one script can let the first attempt pass and
  // the repeated one fail, as {0, 33} does.
  std::deque<int> openRcs;  // empty: 0
  int infoRc = 0;
  piImgGetQueryRespOut info{};
  std::deque<int> pickRcs;  // empty: 0
  int listRc = 0;
  std::vector<piImgGetQueryRespOut> list;

  std::vector<std::string> calls;
  std::vector<int> retryAtOpen;
  uint8_t clientKindAtPick = 0;
  std::string recSrcFsAtPick, recFsAtPick;
  uint8_t objStateAtOpen = 0;
  // The value -1 means that open has not run yet. A plain 0 here could pass for a flag that was
  // really seen as off.
  int noPromptAtOpen = -1;
  int32_t modeAtOpen = -1, toFileAtOpen = -1, verifyAtOpen = -1;
  uint32_t fsIDAtOpen = 0;
  corrSTable_t* tableAtOpen = nullptr;
  rmCallback_t callbackAtPick = nullptr;
  uint8_t objStateAtPick = 0;
  nfDate pitAtPick{};
};
// The stub functions are lambdas without captures, as plain function pointers require, so they
// reach the running test's script through this pointer. They use it unchecked: it must be set
// before a plug-in call is made, which the fixture does in SetUp.
ImageScript* gImg = nullptr;

// Removes the code it returns, so successive calls walk through the script. An exhausted or empty
// queue answers 0, and a script need name codes only up to its last failure.
int pop(std::deque<int>& q) {
  if (q.empty()) return 0;
  const int v = q.front();
  q.pop_front();
  return v;
}

// Each function first adds its name to the call list, so one comparison of that list checks which
// steps ran, in what order and how often. Values are copied out of the object during the call,
// because it has been destroyed by the time the test looks.
const imageObjectOps_t kStubImageOps = {
    .open =
        [](imageObject_t* img) {
          gImg->calls.push_back("open");
          // The retry mark is collected for each open, while the settings below it are
          // overwritten. After a repeated restore the vector shows both attempts, for example {0,
          // 1}, and the other fields show the last one.
          gImg->retryAtOpen.push_back(img->bRetry);
          gImg->objStateAtOpen = img->objState;
          gImg->noPromptAtOpen = img->bNoPrompt;
          gImg->modeAtOpen = img->imageMode;
          gImg->toFileAtOpen = img->bImageToFile;
          gImg->verifyAtOpen = img->bVerify;
          gImg->fsIDAtOpen = img->fsID;
          gImg->tableAtOpen = img->fsTableP;
          return pop(gImg->openRcs);
        },
    .getImageInfo =
        [](imageObject_t* img) {
          gImg->calls.push_back("info");
          // The block is handed over even when the scripted code is a failure, so the caller has
          // to go by the code and not by the contents.
          img->imageInfo = gImg->info;
          return gImg->infoRc;
        },
    .recover =
        [](imageObject_t*, void*) {
          gImg->calls.push_back("recover");
          return 0;
        },
    .restorePick =
        [](imageObject_t* img) {
          gImg->calls.push_back("pick");
          rCallBackData* rec = img->cbDataP;
          // The record may be missing at this point. Kind 0 and empty names are then noted, and
          // the comparison in the test fails instead of the stub crashing.
          gImg->clientKindAtPick = rec && rec->attrP ? rec->attrP->client : 0;
          gImg->recSrcFsAtPick = rec ? str(rec->srcFs) : "";
          gImg->recFsAtPick = rec ? str(rec->fs) : "";
          gImg->callbackAtPick = img->callback;
          gImg->objStateAtPick = img->objState;
          gImg->pitAtPick = img->pitDate;
          return pop(gImg->pickRcs);
        },
    .makeImageList =
        [](imageObject_t* img, piImgGetQueryRespOut** items, uint32_t* count) {
          gImg->calls.push_back("list");
          // The object owns the blocks until it is deleted.
          auto* copy = static_cast<piImgGetQueryRespOut*>(
              dsCalloc(gImg->list.size() + 1, sizeof(piImgGetQueryRespOut)));
          // The array was allocated with one element more than needed, so an empty script still
          // asks for a block of nonzero size. The count reported below leaves the extra element
          // out.
          for (size_t i = 0; i < gImg->list.size(); ++i) copy[i] = gImg->list[i];
          img->pluginData = copy;
          *items = copy;
          *count = static_cast<uint32_t>(gImg->list.size());
          return gImg->listRc;
        },
    .close =
        [](imageObject_t*) {
          gImg->calls.push_back("close");
          return 0;
        },
    .destroy =
        [](imageObject_t* img) {
          gImg->calls.push_back("destroy");
          // The list array handed out by makeImageList is freed here and not at close. Pointers
          // into it are valid until the object is destroyed, and a request must drop them before
          // that.
          if (img->pluginData != nullptr) dsFree(img->pluginData);
        },
};

// On a scripted failure the object gets no function table, so no later step can be driven on it;
// the call list then holds just "new". On success the table is static and shared, so nothing about
// it needs freeing.
int stubMaker(imageObject_t* img) {
  gImg->calls.push_back("new");
  if (gImg->makeRc != 0) return gImg->makeRc;
  img->ops = &kStubImageOps;
  return 0;
}

// The neighbours of the reconcile, recorded.
struct ReconRecord {
  int pitRc = 0;
  int sendRc = 0, performRc = 0;
  std::vector<std::string> calls;
  nfDate from{}, to{};
  int bDeleteFiles = -1;
  uint32_t fsID = 0;
  std::string sendNames;  // the request's source at the no-query request
  int sendLast = -1;
  unsigned sendToken = 0;
  int sendSubDirs = -1, sendObjClass = -1, sendPreserve = -1;
};
// Serves the recorded neighbour calls as gImg serves the image stub: set in SetUp, cleared in
// TearDown, used without a check in between.
ReconRecord* gRecon = nullptr;

// Stands in for the calls the image restore makes outside itself, so no session or server is
// needed. The processFile entry is null because the image tests are not meant to get that far; the
// test of one object installs its own.
const rpImageCalls_t kRecordingCalls = {
    .pitRecon =
        [](void*, const char*, fileSpec_t*, fileSpec_t*, uint32_t fsID, const nfDate* from,
           const nfDate* to, int bDeleteFiles, int) {
          gRecon->calls.push_back("pitRecon");
          // The bounds arrive as pointers and are copied by value, so they can still be compared
          // after the request has returned.
          gRecon->from = *from;
          gRecon->to = *to;
          gRecon->bDeleteFiles = bDeleteFiles;
          gRecon->fsID = fsID;
          return gRecon->pitRc;
        },
    .checkSession =
        [](Sess_o*) {
          gRecon->calls.push_back("check");
          return 0;
        },
    .sendObjectNQR =
        [](void*, RestoreSpec_t* spec, int bLast, unsigned token) {
          gRecon->calls.push_back("send");
          // The source is read during the call because the reconcile lends the request a different
          // one for its duration. Afterwards the request has its own source back and the names
          // seen here would be lost.
          fileSpec_t* s = spec->srcFileSpec;
          gRecon->sendNames = str(s->fs) + "|" + str(s->hl) + "|" + str(s->ll);
          gRecon->sendLast = bLast;
          gRecon->sendToken = token;
          gRecon->sendSubDirs = spec->procSubDirs;
          gRecon->sendObjClass = spec->objClass;
          gRecon->sendPreserve = spec->preservePath;
          return gRecon->sendRc;
        },
    .performObjectNQR =
        [](void*, RestoreSpec_t*) {
          gRecon->calls.push_back("perform");
          return gRecon->performRc;
        },
    .processFile = nullptr,
};

// Its address matters as much as its answer: the status record test compares the callback found in
// the image object with this function.
int statusCallback(int, rCallBackData*, void*, int, uint64_t, double, int) { return 140; }

using SpecPtr = std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)>;
// The pointer owns the file specification and deletes it with fmDeleteFileSpec. Requests get the
// raw pointer from get() and merely borrow it, so the SpecPtr has to outlive the request.
SpecPtr newSpec(const char* fs, const char* hl, const char* ll) {
  return SpecPtr(fmNewFileSpec(fs, hl, ll), fmDeleteFileSpec);
}

// A stub plug-in, recorded neighbours, a restore object with a status
// callback, and the process options (LAN-free off) for the whole test.
class ImageRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gImg = &img;
    gRecon = &recon;
    // Both setters return what was installed before. TearDown hands those values back, so tests
    // that run later in the same process find the earlier state.
    prevMaker = piSetImageMaker(stubMaker);
    prevCalls = rpSetImageCalls(&kRecordingCalls);
    opts = std::make_unique<clientOptions>(ctCLBackup, optionTable, OPT_HIGHEST_ID,
                                           optSharedOptionTable);
    // The code under test reads options through the global optionsP. It points at this fixture's
    // own options during the test, so a test can switch LAN-free by writing to opts.
    savedOpts = optionsP;
    optionsP = opts.get();
    rObj = new_RestoreObj(nullptr, RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(rObj, nullptr);
    // The request borrows the fixture's source specification. Tests that swap in other fields
    // share this same request, and settings made in one case stay in place for the next unless the
    // case sets them again.
    spec.srcFileSpec = src.get();
    spec.func = FUNC_IMAGE_RESTORE;
  }
  // A restore object with an empty list.
  void freshRestoreObj() {
    // The request and the stubs are kept and just the object is replaced, so images listed by one
    // case cannot show up among the ids of the next.
    delete_RestoreObj(rObj);
    rObj = new_RestoreObj(nullptr, RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(rObj, nullptr);
  }
  // Runs before the fixture's members are destroyed. That is why optionsP is put back here: opts
  // is freed right after, and the global would otherwise point at freed options.
  void TearDown() override {
    delete_RestoreObj(rObj);
    optionsP = savedOpts;
    piSetImageMaker(prevMaker);
    rpSetImageCalls(&prevCalls);
    gImg = nullptr;
    gRecon = nullptr;
  }

  // A member, so the plug-in calls are in place before SetUp runs. Declared first, it is destroyed
  // last, after the other members.
  PluginCallsInstalled installed;
  ImageScript img;
  ReconRecord recon;
  piImageMaker_t prevMaker = nullptr;
  rpImageCalls_t prevCalls{};
  std::unique_ptr<clientOptions> opts;
  clientOptions* savedOpts = nullptr;
  void* rObj = nullptr;
  SpecPtr src = newSpec("/vol", "/", "img");
  RestoreSpec_t spec{};
};

// A raw volume has no file system to bring up to date; a file-system image
// is reconciled only with INCREMENTAL and only after a restore that worked.
TEST_F(ImageRestoreTest, OnlyRestoredFileSystemImagesWithIncrementalAreReconciled) {
  // The last two columns are the outcome. In the row {5, 1, 12, false, 12} INCREMENTAL is on and
  // the type is a file system, but the restore itself answers 12, so no reconcile may run and 12
  // comes back unchanged.
  struct Case {
    uint8_t fsType;
    int bIncremental, pickRc;
    bool wantRecon;
    int want;
  } kCases[] = {
      {PI_FSTYPE_RAW, 1, 0, false, 0},
      {PI_FSTYPE_RAW_VOLUME, 1, 0, false, 0},
      {5, 1, 0, true, 0},
      {5, 0, 0, false, 0},
      {5, 1, 12, false, 12},
      {PI_FSTYPE_RAW_VOLUME, 0, 0, false, 0},
  };
  for (const Case& k : kCases) {
    // The records are overwritten in place. The stubs' global pointers refer to these members, so
    // they stay valid and see the new script.
    img = ImageScript{};
    recon = ReconRecord{};
    img.info = imageBlock(9, k.fsType, day(2026, 3, 4));
    img.pickRcs = {k.pickRc};
    spec.bIncremental = k.bIncremental;
    EXPECT_EQ(DoImageRestore(rObj, &spec), k.want) << int(k.fsType) << " " << k.bIncremental;
    EXPECT_EQ(!recon.calls.empty(), k.wantRecon) << int(k.fsType) << " " << k.bIncremental;
    // The same six steps are expected in each row, the failing one included: after a restore that
    // answers 12 the object is still closed and destroyed.
    EXPECT_EQ(img.calls,
              (std::vector<std::string>{"new", "open", "info", "pick", "close", "destroy"}));
  }
}

// The reconcile runs from the image's backup date to the point in time (plus
// infinity without one), with the delete-files mark; its result is the
// request's, and 124 from the image is reported as 266.
TEST_F(ImageRestoreTest, ReconcileBoundsAndResults) {
  img.info = imageBlock(9, 5, day(2026, 3, 4));
  const nfDate infoDate = imgRespBackupDate(img.info);
  spec.bIncremental = 1;
  spec.bDeleteFiles = 1;
  // The image restore itself answers 0 here, so a result of 77 can only have come from the
  // reconcile.
  recon.pitRc = 77;
  EXPECT_EQ(DoImageRestore(rObj, &spec), 77);
  EXPECT_EQ(dateCmp(&recon.from, &infoDate), 0);
  nfDate plusInf;
  dateSetPlusInfinite(&plusInf);
  EXPECT_EQ(dateCmp(&recon.to, &plusInf), 0);
  EXPECT_EQ(recon.bDeleteFiles, 1);
  // The request is changed as well: its from date now holds the image's backup date, the same
  // lower bound the reconcile was given.
  EXPECT_EQ(dateCmp(&spec.fromDate, &infoDate), 0);

  // The fresh record also clears the scripted 77, so the second request is expected to end with 0.
  recon = ReconRecord{};
  img.calls.clear();
  spec.bPitDate = 1;
  spec.pitDate = day(2026, 5, 6);
  EXPECT_EQ(DoImageRestore(rObj, &spec), 0);
  EXPECT_EQ(dateCmp(&recon.to, &spec.pitDate), 0);

  img.calls.clear();
  img.pickRcs = {RC_NO_MOUNT_POINT};
  EXPECT_EQ(DoImageRestore(rObj, &spec), RC_IMG_NOT_MOUNTED);
}

// The front end's chosen image is used as it is; no server query.
TEST_F(ImageRestoreTest, ChosenImageBlockIsUsedWithoutAQuery) {
  // The block lives on the test's stack and is lent to the request. It is raw while the stub's own
  // block is left empty, so the missing reconcile shows that the type was taken from the chosen
  // block. The missing "info" step shows that the server was not asked.
  piImgGetQueryRespOut chosen = imageBlock(4, PI_FSTYPE_RAW, day(2025, 1, 1));
  spec.imageInfoP = &chosen;
  spec.bIncremental = 1;
  EXPECT_EQ(DoImageRestore(rObj, &spec), 0);
  EXPECT_EQ(img.calls, (std::vector<std::string>{"new", "open", "pick", "close", "destroy"}));
  EXPECT_TRUE(recon.calls.empty());
}

// 143 from the plug-in is retried once from scratch with the retry mark when
// LAN-free is on; otherwise 143 is the result.
TEST_F(ImageRestoreTest, RetryAnswerRestoresAgainOnlyWithLanFree) {
  // In the second row the repeated restore asks for a retry too, and that code is the result:
  // there is no third attempt. In the third row the first open answers 0 and the second 33, so the
  // request ends after one pick with 33. In the last row LAN-free is off and the 0 waiting in the
  // script is not used.
  struct Case {
    int lanFree;
    std::deque<int> pickRcs, openRcs;
    int want;
    std::vector<int> wantRetryAtOpen;
    int wantPicks;
  } kCases[] = {
      {1, {RC_IMG_RETRY, 0}, {}, 0, {0, 1}, 2},
      {1, {RC_IMG_RETRY, RC_IMG_RETRY}, {}, RC_IMG_RETRY, {0, 1}, 2},
      {1, {RC_IMG_RETRY}, {0, 33}, 33, {0, 1}, 1},
      {0, {RC_IMG_RETRY, 0}, {}, RC_IMG_RETRY, {0}, 1},
  };
  for (const Case& k : kCases) {
    img = ImageScript{};
    img.info = imageBlock(9, 5, day(2026, 3, 4));
    img.pickRcs = k.pickRcs;
    img.openRcs = k.openRcs;
    opts->opt.ENABLELANFREE = k.lanFree;
    EXPECT_EQ(DoImageRestore(rObj, &spec), k.want) << k.lanFree;
    EXPECT_EQ(img.retryAtOpen, k.wantRetryAtOpen) << k.lanFree;
    int picks = 0;
    // The comparison counts as 0 or 1, so the sum is the number of picks among the recorded calls.
    for (const std::string& c : img.calls) picks += c == "pick";
    EXPECT_EQ(picks, k.wantPicks) << k.lanFree;
    EXPECT_EQ(img.calls.back(), "destroy");
  }
}

// Each step's failure ends the request with the step's code; the object is
// always deleted once made.
TEST_F(ImageRestoreTest, FailuresEndTheRequestWithTheirCode) {
  // The expected calls show how far the cleanup goes. If making fails there is no object to
  // destroy; if open fails the object is destroyed but not closed; if the query fails after a good
  // open, it is both closed and destroyed.
  struct Case {
    const char* what;
    int makeRc, openRc, infoRc;
    int want;
    std::vector<std::string> wantCalls;
  } kCases[] = {
      {"make", 55, 0, 0, 55, {"new"}},
      {"open", 0, 56, 0, 56, {"new", "open", "destroy"}},
      {"info", 0, 0, 57, 57, {"new", "open", "info", "close", "destroy"}},
  };
  for (const Case& k : kCases) {
    img = ImageScript{};
    img.makeRc = k.makeRc;
    img.openRcs = {k.openRc};
    img.infoRc = k.infoRc;
    EXPECT_EQ(DoImageRestore(rObj, &spec), k.want) << k.what;
    EXPECT_EQ(img.calls, k.wantCalls) << k.what;
  }
}

// The request's settings are in the image object when it opens; the state
// selector and the point in time (plus infinity without one) when it
// restores. The request's file-space table stands in for the object's.
TEST_F(ImageRestoreTest, RequestSettingsReachTheImageObject) {
  // Only two functions of the table are filled in, the rest are null, so the restore must get by
  // with these two. Token 0 here contrasts with the nonzero token in the backup-set test below.
  corrSTable_t table{};
  table.ctGetTocSetToken = [](corrSTable_t*) -> uint32_t { return 0; };
  table.ctFindItem = [](corrSTable_t*, uint32_t, char*) -> _CorrSInfo* { return nullptr; };
  // Must be filled before the case table, because the first row copies it as its expected point in
  // time.
  nfDate plusInf;
  dateSetPlusInfinite(&plusInf);
  struct Case {
    int bLatest, bPitDate, bPromptDelete, imageMode, toFile, verify;
    bool withTable;
    uint8_t wantState;
    nfDate wantPit;
  } kCases[] = {
      {0, 0, 0, 0, 1, 0, false, PI_STATE_ACTIVE, plusInf},
      {1, 1, 1, 3, 0, 1, true, PI_STATE_ANY, day(2026, 5, 6)},
  };
  // The number is set on the source specification, not on the request, and is expected to turn up
  // in the image object at open.
  src->fsID = 17;
  for (const Case& k : kCases) {
    img = ImageScript{};
    img.info = imageBlock(9, PI_FSTYPE_RAW, day(2026, 3, 4));
    spec.bLatest = k.bLatest;
    spec.bPitDate = k.bPitDate;
    // The date is set in both rows, but the first leaves bPitDate off and expects plus infinity.
    // The flag decides, not the presence of a date.
    spec.pitDate = day(2026, 5, 6);
    spec.bPromptDelete = k.bPromptDelete;
    spec.imageMode = k.imageMode;
    spec.bImageToFile = k.toFile;
    spec.bVerifyImage = k.verify;
    spec.fsTableP = k.withTable ? &table : nullptr;
    EXPECT_EQ(DoImageRestore(rObj, &spec), 0);
    EXPECT_EQ(img.modeAtOpen, k.imageMode);
    EXPECT_EQ(img.toFileAtOpen, k.toFile);
    EXPECT_EQ(img.verifyAtOpen, k.verify);
    // The sense is reversed on the way: a request that prompts before deleting gives an object
    // whose no-prompt mark is 0, and one that does not gives 1.
    EXPECT_EQ(img.noPromptAtOpen, k.bPromptDelete ? 0 : 1);
    EXPECT_EQ(img.objStateAtOpen, k.wantState);
    EXPECT_EQ(img.fsIDAtOpen, 17u);
    EXPECT_EQ(img.tableAtOpen, spec.fsTableP);
    EXPECT_EQ(img.objStateAtPick, k.wantState);
    EXPECT_EQ(dateCmp(&img.pitAtPick, &k.wantPit), 0) << k.bPitDate;
  }
}

// The status record of the image: source names as stored, the destination's
// file space once the restore runs, the client kind 1, the restore object's
// callback.
TEST_F(ImageRestoreTest, ImageStatusRecordCarriesNamesAndClientKind) {
  // The destination differs from the source in its file space alone, so "/vol" and "/other" in the
  // record show which specification each name came from.
  SpecPtr dest = newSpec("/other", "/", "img");
  spec.destFileSpec = dest.get();
  img.info = imageBlock(9, 5, day(2026, 3, 4));
  EXPECT_EQ(DoImageRestore(rObj, &spec), 0);
  EXPECT_EQ(img.clientKindAtPick, RP_IMG_CLIENT_KIND);
  EXPECT_EQ(img.recSrcFsAtPick, "/vol");
  EXPECT_EQ(img.recFsAtPick, "/other");
  EXPECT_EQ(img.callbackAtPick, statusCallback);
}

// An image from a backup set with INCREMENTAL: a no-query restore of the
// whole file space with replace ALL; 2 (nothing found) counts as success and
// the request gets its own source back.
TEST_F(ImageRestoreTest, BackupSetImageReconcilesByWholeFileSpaceNoQueryRestore) {
  corrSTable_t table{};
  // The nonzero token is what sets this table apart from the one in the settings test. It must
  // also reach the no-query request unchanged, which is checked as 31 below.
  table.ctGetTocSetToken = [](corrSTable_t*) -> uint32_t { return 31; };
  table.ctFindItem = [](corrSTable_t*, uint32_t, char*) -> _CorrSInfo* { return nullptr; };
  spec.fsTableP = &table;
  spec.bIncremental = 1;
  img.info = imageBlock(9, 5, day(2026, 3, 4));
  // The reconcile stores its replace setting in the restore object's global data, so the object
  // needs one attached. It is a local of this test and has to be detached before the test ends,
  // since TearDown deletes the restore object later.
  DccRestoreGlobalData global;
  rmSetRestGlobalData(rObj, &global);
  struct Case {
    int sendRc, performRc, want;
    std::vector<std::string> wantCalls;
  } kCases[] = {
      {0, RC_SRV_NO_MATCH, 0, {"check", "send", "perform"}},
      {0, 8, 8, {"check", "send", "perform"}},
      {9, 0, 9, {"check", "send"}},
  };
  for (const Case& k : kCases) {
    recon = ReconRecord{};
    recon.sendRc = k.sendRc;
    recon.performRc = k.performRc;
    // Reset for each case, so the 1 seen at the send was set by the reconcile and is not left over
    // from the case before.
    spec.procSubDirs = 0;
    EXPECT_EQ(DoImageRestore(rObj, &spec), k.want);
    EXPECT_EQ(recon.calls, k.wantCalls);
    EXPECT_EQ(recon.sendNames, "/vol||/*");
    EXPECT_EQ(recon.sendLast, 1);
    EXPECT_EQ(recon.sendToken, 31u);
    EXPECT_EQ(recon.sendSubDirs, 1);
    EXPECT_EQ(recon.sendObjClass, 7);
    EXPECT_EQ(recon.sendPreserve, 2);
    // Holds in the failing cases too: the borrowed whole-file-space source must be taken out again
    // on each way out.
    EXPECT_EQ(spec.srcFileSpec, src.get());
    int replaceFile = 0, replaceMode = 0;
    global.getReplace(&replaceFile, &replaceMode);
    EXPECT_EQ(replaceFile, 4);
    EXPECT_EQ(replaceMode, 2);
  }
  rmSetRestGlobalData(rObj, nullptr);
}

// Without an image plug-in the object cannot be made: 4004 and message 5250
// in the error log for the superuser, 928 for anyone else.
TEST(ImageObjectBuiltIn, NoPluginOrNoSuperuserAnswersItsCode) {
  // Takes the image plug-in away for this test; the previous maker is put back at the end.
  piImageMaker_t prev = piSetImageMaker(nullptr);
  ASSERT_EQ(logtest::startMessages(), 0);
  {
    // The block limits the capture's lifetime, so it ends before the message system is stopped.
    logtest::ErrorLogCapture log;
    int rc = 0;
    EXPECT_EQ(new_ImageObject(nullptr, &rc, 0, 0, 0), nullptr);
    // The outcome depends on who runs the test, so the code and the message are checked just for
    // the superuser. The null object is expected either way.
    if (geteuid() == 0) {
      EXPECT_EQ(rc, RC_PI_NO_IMAGE_PLUGIN);
      EXPECT_NE(log.text().find("QBS5250E"), std::string::npos) << log.text();
    }
  }
  if (geteuid() == 0) {
    // Rights are given up in a child process, so the test process keeps its own. The child's
    // answer tells the cases apart: 90 means the user could not be changed, 91 a wrong object or
    // code, 0 success.
    const int child = testsupport::inChild([] {
      if (seteuid(65534) != 0) return 90;
      int rc = 0;
      imageObject_t* img = new_ImageObject(nullptr, &rc, 0, 0, 0);
      return img == nullptr && rc == RC_NOT_SUPERUSER ? 0 : 91;
    });
    EXPECT_EQ(child, 0);
  }
  logtest::stopMessages();
  piSetImageMaker(prev);
}

// ---- Image delete ----

std::vector<uint64_t> listedIds(void* rObj) {
  auto* ro = static_cast<RestorePrivObject_t*>(rObj);
  std::vector<uint64_t> out;
  auto** list = static_cast<RestEntry_t**>(ro->listP);
  // The list pointer may still be null when nothing has been listed, and the result is then an
  // empty vector. Ids come back in list order, so the comparisons check the order as well.
  for (uint32_t i = 0; list != nullptr && i < ro->listCount; ++i) out.push_back(list[i]->versId);
  return out;
}

// The images listed for a delete are those in the date range and not after
// the point in time; the version choice picks the state asked for.
TEST_F(ImageRestoreTest, ImageDeleteListsTheImagesInTheDateRange) {
  // One image a month, on the 10th, so each bound set below cuts between two of them.
  img.list = {imageBlock(1, 5, day(2026, 1, 10)), imageBlock(2, 5, day(2026, 2, 10)),
              imageBlock(3, 5, day(2026, 3, 10)), imageBlock(4, 5, day(2026, 4, 10))};
  // Each bound counts only with its flag. From 1 February drops image 1, up to 31 March drops
  // image 4, and the point in time of 28 February drops image 3, which leaves {2} in the last row.
  // The version choices 0, 1 and 2 give active, inactive and any; 7, which is none of these, falls
  // back to active.
  struct Case {
    int bFrom, bTo, bPit;
    int32_t versions;
    std::vector<uint64_t> want;
    uint8_t wantState;
  } kCases[] = {
      {0, 0, 0, 0, {1, 2, 3, 4}, PI_STATE_ACTIVE},
      {1, 0, 0, 1, {2, 3, 4}, PI_STATE_INACTIVE},
      {1, 1, 0, 2, {2, 3}, PI_STATE_ANY},
      {1, 1, 1, 7, {2}, PI_STATE_ACTIVE},
  };
  spec.func = FUNC_IMAGE_DELETE;
  spec.fromDate = day(2026, 2, 1);
  spec.toDate = day(2026, 3, 31);
  spec.pitDate = day(2026, 2, 28);
  for (const Case& k : kCases) {
    freshRestoreObj();
    img.calls.clear();
    spec.bFromDate = k.bFrom;
    spec.bToDate = k.bTo;
    spec.bPitDate = k.bPit;
    spec.deleteVersions = k.versions;
    EXPECT_EQ(DoImageDelete(rObj, &spec), 0);
    EXPECT_EQ(listedIds(rObj), k.want);
    EXPECT_EQ(img.objStateAtOpen, k.wantState);
    EXPECT_EQ(img.calls, (std::vector<std::string>{"new", "open", "list", "close", "destroy"}));
    // The listed blocks were freed when the image object was destroyed, so the request must not be
    // left pointing at one of them.
    EXPECT_EQ(spec.imageInfoP, nullptr);
  }
}

// A chosen image or one known object is listed without asking the plug-in;
// a failing open or list is the result.
TEST_F(ImageRestoreTest, ImageDeleteOfAKnownImageAndFailures) {
  spec.func = FUNC_IMAGE_DELETE;
  piImgGetQueryRespOut chosen = imageBlock(42, 5, day(2026, 1, 1));
  spec.imageInfoP = &chosen;
  EXPECT_EQ(DoImageDelete(rObj, &spec), 0);
  EXPECT_EQ(listedIds(rObj), std::vector<uint64_t>{42});
  spec.imageInfoP = nullptr;

  freshRestoreObj();
  ServerAttrib one{};
  one.objId = 43;
  spec.singleSrvAttrP = &one;
  EXPECT_EQ(DoImageDelete(rObj, &spec), 0);
  EXPECT_EQ(listedIds(rObj), std::vector<uint64_t>{43});
  // Covers both requests above, since the call list was not cleared between them: neither made an
  // image object.
  EXPECT_TRUE(img.calls.empty());
  spec.singleSrvAttrP = nullptr;

  freshRestoreObj();
  // The script holds one code, which the first delete uses up. The next delete therefore opens
  // with 0 and gets as far as the list step, where 62 stops it.
  img.openRcs = {61};
  EXPECT_EQ(DoImageDelete(rObj, &spec), 61);
  img.listRc = 62;
  // An image is handed out along with the failing code, and the check below shows that it is still
  // not added to the restore object.
  img.list = {imageBlock(1, 5, day(2026, 1, 10))};
  EXPECT_EQ(DoImageDelete(rObj, &spec), 62);
  EXPECT_TRUE(listedIds(rObj).empty());
}

// The consumer lists the images and then runs the backup delete on them.
int gBackDels = 0;
TEST_F(ImageRestoreTest, ConsumerDeletesTheListedImages) {
  img.list = {imageBlock(1, 5, day(2026, 1, 10)), imageBlock(2, 5, day(2026, 2, 10))};
  // Starts from the default operations and replaces the backup delete, so the consumer's own path
  // to the image listing stays in use.
  rcRequestOps_t ops = rcDefaultRequestOps();
  ops.attachServices = 1;
  ops.backDel = [](void* r, RestoreSpec_t*) {
    // Noting the list size at this moment proves the order: a delete that ran before the listing
    // would see fewer than the two images.
    gBackDels = static_cast<int>(rmGetListSize(r));
    return 0;
  };
  rcRequestOps_t prev = rcSetRequestOps(&ops);
  DccRestoreController c;
  DccRestoreConsumer con(&c);
  spec.func = FUNC_IMAGE_DELETE;
  // With -1 a delete that was not called at all can be told from one that was called with an empty
  // list.
  gBackDels = -1;
  EXPECT_EQ(con.ProcessRequest(rObj, &spec, 0, 0, 1), 0);
  EXPECT_EQ(gBackDels, 2);
  rcSetRequestOps(&prev);
}

// ---- NAS ----

struct NasRecord {
  int pickRc = 0;
  std::string src, dest;
  int bRestore = -1, bLatest = -1;
  uint8_t clientKind = 0;
  std::string recSrcFs, recSrcHl, recFs;
  int closes = 0, destroys = 0;
};
// Points at the record of the case being run. The NAS tests have no fixture, so each sets and
// clears it itself.
NasRecord* gNas = nullptr;

const nasObjectOps_t kStubNasOps = {
    .restorePick =
        [](nasObject_t* nas) {
          // Writes a specification as one string and gives "none" for a missing one, so a lost
          // destination fails the comparison instead of crashing the stub.
          auto names = [](fileSpec_t* s) {
            return s ? str(s->fs) + "|" + str(s->hl) + "|" + str(s->ll) : std::string("none");
          };
          gNas->src = names(nas->srcFileSpec);
          gNas->dest = names(nas->destFileSpec);
          gNas->bRestore = nas->bRestore;
          gNas->bLatest = nas->bLatest;
          rCallBackData* rec = nas->cbDataP;
          gNas->clientKind = rec && rec->attrP ? rec->attrP->client : 0;
          gNas->recSrcFs = rec ? str(rec->srcFs) : "";
          gNas->recSrcHl = rec ? str(rec->srcHl) : "";
          gNas->recFs = rec ? str(rec->fs) : "";
          // The plug-in leaves its chosen images for the restore to free.
          nas->imageList = static_cast<void**>(dsCalloc(1, sizeof(void*)));
          nas->imageList[0] = dsMalloc(16);
          nas->imageCount = 1;
          return gNas->pickRc;
        },
    .close =
        [](nasObject_t*) {
          ++gNas->closes;
          return 0;
        },
    .destroy = [](nasObject_t*) { ++gNas->destroys; },
};

// The NAS objects are named "/NAS" "/IMAGE" under the request's file space
// and under the destination's; the object is closed and deleted, and the
// restore's result is the result.
TEST(NasRestore, NamesItsObjectsAndEndsTheObject) {
  PluginCallsInstalled installed;
  struct Case {
    const char* destFs;  // null: no destination
    int pickRc;
    const char* wantDest;
  } kCases[] = {
      {nullptr, 0, "/filer/vol1|/NAS|/IMAGE"},
      {"/filer/vol2", 0, "/filer/vol2|/NAS|/IMAGE"},
      {"/filer/vol2", 71, "/filer/vol2|/NAS|/IMAGE"},
  };
  for (const Case& k : kCases) {
    NasRecord rec;
    gNas = &rec;
    SpecPtr src = newSpec("/filer/vol1", "/dir", "/file");
    // Built even when the case has no destination, so that it lives as long as the request; the
    // request itself then gets null below.
    SpecPtr dest = newSpec(k.destFs ? k.destFs : "", "/x", "/y");
    RestoreSpec_t spec{};
    spec.func = FUNC_NAS_RESTORE;
    spec.srcFileSpec = src.get();
    spec.destFileSpec = k.destFs ? dest.get() : nullptr;
    spec.bLatest = 1;
    // Allocated on the heap because the request takes the object over: after the restore
    // appObjectP is null and the test does not free it.
    auto* nas = static_cast<nasObject_t*>(dsCalloc(1, sizeof(nasObject_t)));
    nas->ops = &kStubNasOps;
    spec.appObjectP = nas;
    rec.pickRc = k.pickRc;
    EXPECT_EQ(DoNasRestore(nullptr, &spec), k.pickRc);
    // The request's own "/dir" and "/file" do not appear. Just the file space is kept and the two
    // fixed names take the place of the rest.
    EXPECT_EQ(rec.src, "/filer/vol1|/NAS|/IMAGE");
    EXPECT_EQ(rec.dest, k.wantDest);
    EXPECT_EQ(rec.bRestore, 1);
    EXPECT_EQ(rec.bLatest, 1);
    EXPECT_EQ(rec.clientKind, RP_APP_CLIENT_KIND);
    EXPECT_EQ(rec.recSrcFs, "(null)");  // a NAS record carries no source file space
    EXPECT_EQ(rec.recSrcHl, "/NAS");
    // The record names the source's file space in each row, also when the restore goes to
    // "/filer/vol2".
    EXPECT_EQ(rec.recFs, "/filer/vol1");
    EXPECT_EQ(rec.closes, 1);
    EXPECT_EQ(rec.destroys, 1);
    EXPECT_EQ(spec.appObjectP, nullptr);
    gNas = nullptr;
  }
}

// ---- Mail server ----

struct MvxCall {
  std::string name;
  int bLast;
  int32_t kind, s1, s2, s3, subDirs;
};
struct MvxRecord {
  std::vector<MvxCall> calls;
  std::deque<int> rcs;
  std::deque<std::string> msgs;
  uint8_t clientKind = 0;
  bool msgTextSet = false;
};
MvxRecord* gMvx = nullptr;

const mvxObjectOps_t kStubMvxOps = {
    .recv =
        [](mvxObject_t* mvx, int32_t kind, const char* name, void*, mvxqryRespBackupData*,
           uint32_t size, char* msg, int32_t s1, int32_t s2, int32_t s3, int32_t subDirs,
           const nfDate*, const int32_t*, int bLast) {
          // The name is copied into a string here, so the record does not depend on the item after
          // the call.
          gMvx->calls.push_back({name, bLast, kind, s1, s2, s3, subDirs});
          gMvx->clientKind = mvx->cbDataP->attrP->client;
          gMvx->msgTextSet = mvx->cbDataP->msgText != nullptr;
          EXPECT_EQ(size, RP_MVX_MSG_SIZE);
          // Each message serves one call. With a single message scripted, the first item leaves a
          // text and the later ones do not touch the buffer.
          if (!gMvx->msgs.empty()) {
            snprintf(msg, size, "%s", gMvx->msgs.front().c_str());
            gMvx->msgs.pop_front();
          }
          return pop(gMvx->rcs);
        },
};

// One call per backup item, the last one marked; the last item's result is
// the request's; an item that leaves a message has it in the error log.
TEST(MailServerRestore, OneCallPerItemLastMarked) {
  PluginCallsInstalled installed;
  struct Case {
    std::vector<std::string> items;
    std::deque<int> rcs;
    int want;
  } kCases[] = {
      {{"db1", "db2", "db3"}, {5, 6, 0}, 0},
      {{"db1", "db2", "db3"}, {0, 0, 7}, 7},
      {{"only"}, {8}, 8},
      {{}, {}, 0},
  };
  for (const Case& k : kCases) {
    MvxRecord rec;
    rec.rcs = k.rcs;
    rec.msgs = {"first stopped"};
    gMvx = &rec;
    // The list gets no destructor function, since its entries belong to the vector below. That
    // vector has its full size from the start, so the addresses put into the list do not move.
    LinkedList_t* list = new_LinkedList(nullptr, 0);
    std::vector<mvxqryRespBackupData> items(k.items.size());
    for (size_t i = 0; i < k.items.size(); ++i) {
      items[i].name = const_cast<char*>(k.items[i].c_str());
      list->llInsertAtBottom(list, &items[i]);
    }
    // Lives on the stack, unlike the NAS object: its function table has no destroy entry and the
    // test keeps it.
    mvxObject_t mvx{};
    mvx.ops = &kStubMvxOps;
    RestoreSpec_t spec{};
    spec.func = FUNC_MAILSERVER;
    spec.appObjectP = &mvx;
    spec.appItemListP = list;
    spec.mailRecvKind = 4;
    spec.mailSetting1 = 1;
    spec.mailSetting2 = 2;
    spec.mailSetting3 = 3;
    spec.procSubDirs = 1;
    logtest::ErrorLogCapture log;
    EXPECT_EQ(DoMvxRestore(nullptr, &spec), k.want);
    ASSERT_EQ(rec.calls.size(), k.items.size());
    for (size_t i = 0; i < k.items.size(); ++i) {
      EXPECT_EQ(rec.calls[i].name, k.items[i]);
      // The mark depends on the position alone. With three items the calls carry 0, 0 and 1.
      EXPECT_EQ(rec.calls[i].bLast, i + 1 == k.items.size() ? 1 : 0) << i;
      EXPECT_EQ(rec.calls[i].kind, 4);
      EXPECT_EQ(rec.calls[i].s3, 3);
      EXPECT_EQ(rec.calls[i].subDirs, 1);
    }
    if (!k.items.empty()) {
      EXPECT_EQ(rec.clientKind, RP_APP_CLIENT_KIND);
      EXPECT_TRUE(rec.msgTextSet);
      EXPECT_NE(
          log.text().find("Restore for " + k.items[0] + " terminated with msg \n first stopped"),
          std::string::npos)
          << log.text();
    }
    delete_LinkedList(list);
    gMvx = nullptr;
  }
}

// Without the plug-in object a NAS or mail-server request is not supported
// here; a database restore is neither.
TEST(PluginRestores, WithoutAnObjectNothingIsReportedAsRestored) {
  // Nothing but the missing object is set up here, so the refusal has to come before the request's
  // names or items are needed.
  RestoreSpec_t spec{};
  EXPECT_EQ(DoNasRestore(nullptr, &spec), RC_NOT_SUPPORTED);
  EXPECT_EQ(DoMvxRestore(nullptr, &spec), RC_NOT_SUPPORTED);
}

// Until the objects' subsystem has handed in its calls no plug-in object is
// made or driven: each such request is not supported, none is reported as
// restored, a NAS object stays the request's; only the delete of one known
// object, which needs no plug-in, lists it.
TEST(PluginRestores, WithoutTheObjectsCallsNothingIsDriven) {
  const rpPluginCalls_t* prevCalls = rpGetPluginCalls();
  rpSetPluginCalls(nullptr);
  // Static, so the maker lambda can count in it without a capture. It is set to 0 separately
  // because a static keeps its value if the test is run again in the same process.
  static int made;
  made = 0;
  piImageMaker_t prevMaker = piSetImageMaker([](imageObject_t*) { return ++made, 0; });
  void* rObj = new_RestoreObj(nullptr, RP_BACKUP, statusCallback, nullptr);
  ASSERT_NE(rObj, nullptr);
  SpecPtr src = newSpec("/vol", "/", "img");
  piImgGetQueryRespOut chosen = imageBlock(42, 5, day(2026, 1, 1));
  ServerAttrib one{};
  one.objId = 43;
  NasRecord nasRec;
  gNas = &nasRec;
  auto* nas = static_cast<nasObject_t*>(dsCalloc(1, sizeof(nasObject_t)));
  nas->ops = &kStubNasOps;
  MvxRecord mvxRec;
  gMvx = &mvxRec;
  mvxObject_t mvx{};
  mvx.ops = &kStubMvxOps;
  LinkedList_t* items = new_LinkedList(nullptr, 0);
  mvxqryRespBackupData item{};
  item.name = const_cast<char*>("db1");
  items->llInsertAtBottom(items, &item);

  struct Case {
    const char* what;
    // A pointer to the operation, so one loop can drive the restores and the deletes with the same
    // checks.
    int (*op)(void*, RestoreSpec_t*);
    void* imageInfo;
    ServerAttrib* single;
    void* appObject;
    int want;
    std::vector<uint64_t> wantListed;
  } kCases[] = {
      {"image restore", DoImageRestore, nullptr, nullptr, nullptr, RC_NOT_SUPPORTED, {}},
      {"image restore of a chosen image", DoImageRestore, &chosen, nullptr, nullptr,
       RC_NOT_SUPPORTED, {}},
      {"image delete", DoImageDelete, nullptr, nullptr, nullptr, RC_NOT_SUPPORTED, {}},
      {"image delete of a chosen image", DoImageDelete, &chosen, nullptr, nullptr,
       RC_NOT_SUPPORTED, {}},
      {"image delete of one known object", DoImageDelete, nullptr, &one, nullptr, 0, {43}},
      {"NAS restore", DoNasRestore, nullptr, nullptr, nas, RC_NOT_SUPPORTED, {}},
      {"mail-server restore", DoMvxRestore, nullptr, nullptr, &mvx, RC_NOT_SUPPORTED, {}},
  };
  for (const Case& k : kCases) {
    // A new object for each row, so the id listed by the known-object delete is not counted
    // against the rows after it.
    delete_RestoreObj(rObj);
    rObj = new_RestoreObj(nullptr, RP_BACKUP, statusCallback, nullptr);
    ASSERT_NE(rObj, nullptr);
    RestoreSpec_t spec{};
    spec.srcFileSpec = src.get();
    spec.imageInfoP = k.imageInfo;
    spec.singleSrvAttrP = k.single;
    spec.appObjectP = k.appObject;
    spec.appItemListP = items;
    EXPECT_EQ(k.op(rObj, &spec), k.want) << k.what;
    EXPECT_EQ(listedIds(rObj), k.wantListed) << k.what;
    EXPECT_EQ(spec.appObjectP, k.appObject) << k.what;
  }
  EXPECT_EQ(made, 0);
  // Still the initial -1, so the NAS stub's restore was not reached; the counters below show that
  // it was not ended either.
  EXPECT_EQ(nasRec.bRestore, -1);
  EXPECT_EQ(nasRec.closes + nasRec.destroys, 0);
  EXPECT_TRUE(mvxRec.calls.empty());

  delete_LinkedList(items);
  // The refused request left the object with its caller, so the test frees it. After an accepted
  // NAS restore this would be wrong, because the object is then no longer the test's.
  dsFree(nas);
  gNas = nullptr;
  gMvx = nullptr;
  delete_RestoreObj(rObj);
  piSetImageMaker(prevMaker);
  rpSetPluginCalls(prevCalls);
}

// The fills of the status record per kind: names absent stay null.
TEST(PluginStatusRecord, FillsPerKind) {
  PluginCallsInstalled installed;
  SpecPtr src = newSpec("/fs", "/dir", "/f");
  src->fsID = 12;
  SpecPtr dest = newSpec("/d", "/x", "/y");
  imageObject_t img{};
  img.srcFileSpec = src.get();
  img.destFileSpec = dest.get();
  // Not a real session. The value is compared and must not be dereferenced; the NAS object gets a
  // different one, so a mix-up would show.
  img.sessP = reinterpret_cast<Sess_o*>(0x10);
  nasObject_t nas{};
  nas.srcFileSpec = src.get();
  nas.destFileSpec = dest.get();
  nas.sessP = reinterpret_cast<Sess_o*>(0x20);
  mvxObject_t mvx{};
  struct Row {
    const char* kind;
    uint32_t fsID;
    std::string srcFs, srcHl, srcLl, fs, hl, ll;
    Sess_o* sess;
    fileSpec_t* destSpec;
  };
  auto fill = [&](int which) {
    auto* rec = static_cast<rCallBackData*>(dsCalloc(1, sizeof(rCallBackData)));
    if (which == 0) rpSetupImgRCBData(&img, rec);
    if (which == 1) rpSetupNasRCBData(&nas, rec);
    if (which == 2) rpSetupMvxRCBData(&mvx, rec);
    // The names are copied into strings before the record is freed on the next line. The kind
    // stays empty because failure messages take it from the expected row.
    Row r{"",           rec->fsID,    str(rec->srcFs), str(rec->srcHl), str(rec->srcLl),
          str(rec->fs), str(rec->hl), str(rec->ll),    rec->cbSessP,    rec->destSpecP};
    rpFreeRCBData(rec);
    return r;
  };
  const Row kWant[] = {
      {"image", 12, "/fs", "/dir", "/f", "/fs", "/dir", "/f", img.sessP, dest.get()},
      {"nas", 12, "(null)", "/dir", "/f", "/fs", "/dir", "/f", nas.sessP, dest.get()},
      {"mvx", 0, "(null)", "(null)", "(null)", "(null)", "(null)", "(null)", nullptr, nullptr},
  };
  for (int i = 0; i < 3; ++i) {
    const Row got = fill(i);
    const Row& w = kWant[i];
    EXPECT_EQ(got.fsID, w.fsID) << w.kind;
    EXPECT_EQ(got.srcFs + got.srcHl + got.srcLl, w.srcFs + w.srcHl + w.srcLl) << w.kind;
    EXPECT_EQ(got.fs + got.hl + got.ll, w.fs + w.hl + w.ll) << w.kind;
    EXPECT_EQ(got.sess, w.sess) << w.kind;
    EXPECT_EQ(got.destSpec, w.destSpec) << w.kind;
  }
}

// ---- One object ----

std::deque<int> gProcessRcs;
int gProcessCalls = 0;
uint64_t gProcessId = 0;

// The one object is fetched again while the restore answers retry.
TEST(RestoreOneObject, RetriesWhileTheRestoreAsksForIt) {
  // Only processFile is filled in; the other calls are null, so restoring one object must not
  // depend on them.
  rpImageCalls_t calls{};
  calls.processFile = [](void*, RestoreSpec_t*, RestEntry_t* e) {
    ++gProcessCalls;
    gProcessId = e->versId;
    return pop(gProcessRcs);
  };
  rpImageCalls_t prev = rpSetImageCalls(&calls);
  struct Case {
    std::deque<int> rcs;
    int want, wantCalls;
  } kCases[] = {
      {{0}, 0, 1},
      {{RC_RB_RETRY, RC_RB_RETRY_MOUNT, 0}, 0, 3},
      {{RC_RB_RETRY, 12}, 12, 2},
  };
  for (const Case& k : kCases) {
    gProcessRcs = k.rcs;
    gProcessCalls = 0;
    RestoreSpec_t spec{};
    Attrib attr{};
    // The id 99 passed here is expected as the version id of the entry that reaches processFile,
    // on the last attempt too.
    EXPECT_EQ(rpOneFile(nullptr, &spec, 3, "/d", "/f", "/fs", nullptr, nullptr, &attr, 99, 0, 0),
              k.want);
    EXPECT_EQ(gProcessCalls, k.wantCalls);
    EXPECT_EQ(gProcessId, 99u);
  }
  rpSetImageCalls(&prev);
}

}  // namespace
