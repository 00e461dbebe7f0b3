#include "common/ba/restore/restspec.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restobj.h"
#include "common/com/session.h"
#include "common/filem/fmname.h"
#include "common/mem/mempool.h"
#include "common/testsupport/tempdir.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/ut/linklist.h"

namespace {

struct SpecDeleter {
  void operator()(RestoreSpec_t* s) const { delete_RestoreSpec(s); }
};
using SpecPtr = std::unique_ptr<RestoreSpec_t, SpecDeleter>;

TEST(RestoreSpec, NamesLiveInTheRequestsPoolAndEmptyNamesStoreNull) {
  SpecPtr spec(new_RestoreSpec(-1));
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(*spec->pOwnsPool, 1);
  char name[] = "weekly";
  ASSERT_EQ(spec->setObjectSetName(spec.get(), name), RC_OK);
  ASSERT_NE(spec->objectSetName, nullptr);
  EXPECT_NE(spec->objectSetName, name);
  EXPECT_STREQ(spec->objectSetName, "weekly");
  char empty[] = "";
  EXPECT_EQ(spec->setObjectSetName(spec.get(), empty), RC_OK);
  EXPECT_EQ(spec->objectSetName, nullptr);
  EXPECT_EQ(spec->setRegHiveName(spec.get(), nullptr), RC_OK);
  EXPECT_EQ(spec->regHiveName, nullptr);
}

TEST(RestoreSpec, ARequestInACallersPoolLivesAsLongAsThePool) {
  const int pool = rvqpCreate(0, __FILE__, __LINE__);
  ASSERT_NE(pool, -1);
  RestoreSpec_t* spec = new_RestoreSpec(pool);
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(*spec->pOwnsPool, 0);
  char name[] = "keep";
  ASSERT_EQ(spec->setRegSavePath(spec, name), RC_OK);
  delete_RestoreSpec(spec);
  // Still the caller's: reading it after the delete is no use after free.
  EXPECT_STREQ(spec->regSavePath, "keep");
  rvqpDestroy(pool, __FILE__, __LINE__);
}

TEST(RestoreSpec, CopyKeepsTheTargetsPoolSoDeletingTheCopySparesTheSource) {
  SpecPtr src(new_RestoreSpec(-1));
  RestoreSpec_t* copy = new_RestoreSpec(-1);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(copy, nullptr);
  char name[] = "set1";
  ASSERT_EQ(src->setObjectSetName(src.get(), name), RC_OK);
  src->func = FUNC_RETRIEVE;
  const int copyPool = copy->memPool;
  int32_t* copyOwns = copy->pOwnsPool;
  src->nameLimitsP[2] = 1024;
  uint16_t* copyLimits = copy->nameLimitsP;
  copy->copySpec(copy, src.get());
  EXPECT_EQ(copy->func, FUNC_RETRIEVE);
  // Each copy has its own name limits: setting them never reaches the source.
  EXPECT_EQ(copy->nameLimitsP, copyLimits);
  EXPECT_EQ(copy->nameLimitsP[2], 1024);
  copy->nameLimitsP[2] = 8192;
  EXPECT_EQ(src->nameLimitsP[2], 1024);
  EXPECT_EQ(copy->objectSetName, src->objectSetName);  // shared, not copied
  EXPECT_EQ(copy->memPool, copyPool);
  EXPECT_EQ(copy->pOwnsPool, copyOwns);
  EXPECT_EQ(*copy->pOwnsPool, 1);
  delete_RestoreSpec(copy);
  EXPECT_STREQ(src->objectSetName, "set1");
}

TEST(RestoreSpec, ObjectTypePresets) {
  struct Case {
    unsigned type;
    int matchAll, wildcard, subDirs, wholeTree, volInfo, singleFile;
    const char* ll;
  };
  const Case kCases[] = {
      {1, 0, 0, 0, 0, 0, 1, "/f"},
      {2, 1, 1, 1, 0, 0, 7, "/f/*"},
      {4, 1, 1, 1, 1, 1, 7, "/f/*"},
      {3, 7, 7, 7, 7, 7, 7, "/f"},  // only the type is stored
  };
  for (const Case& c : kCases) {
    SpecPtr spec(new_RestoreSpec(-1));
    spec->bMatchAll = spec->bWildcard = spec->procSubDirs = 7;
    spec->bWholeTree = spec->bVolInfo = spec->bSingleFile = 7;
    spec->srcFileSpec = fmNewFileSpec("/fs", "/d", "/f");
    EXPECT_EQ(rmSetSpecByObjType(spec.get(), c.type), RC_OK);
    EXPECT_EQ(spec->objType, c.type);
    EXPECT_EQ(spec->bMatchAll, c.matchAll) << c.type;
    EXPECT_EQ(spec->bWildcard, c.wildcard) << c.type;
    EXPECT_EQ(spec->procSubDirs, c.subDirs) << c.type;
    EXPECT_EQ(spec->bWholeTree, c.wholeTree) << c.type;
    EXPECT_EQ(spec->bVolInfo, c.volInfo) << c.type;
    EXPECT_EQ(spec->bSingleFile, c.singleFile) << c.type;
    EXPECT_STREQ(spec->srcFileSpec->ll, c.ll) << c.type;
    rmDestroyRestSpec(spec.get());
  }
}

// The marks a source name gives, and the shape of a request for every object
// of a directory: the preserve-path value is never changed (the destination
// rule is the engine's alone), and only a no-query request that takes the
// subdirectories names the directory alone.
TEST(RestoreSpec, WildcardMarksAndTheShapeOfAllObjectsOfADirectory) {
  struct Marks {
    const char *hl, *ll;
    int wildcard, matchAll;
  } const kMarks[] = {
      {"/d", "/*", 1, 1}, {"/d", "/f*", 1, 0}, {"/d?", "/f", 1, 0},
      {"/d", "/f", 0, 0}, {"/d", "/*x", 1, 0}, {"/d/*", "/f", 1, 0},
  };
  for (const Marks& m : kMarks) {
    SpecPtr spec(new_RestoreSpec(-1));
    spec->srcFileSpec = fmNewFileSpec("/fs", m.hl, m.ll);
    rmSetWildcardMarks(spec.get());
    EXPECT_EQ(spec->bWildcard, m.wildcard) << m.hl << m.ll;
    EXPECT_EQ(spec->bMatchAll, m.matchAll) << m.hl << m.ll;
    rmDestroyRestSpec(spec.get());
  }
  for (const int noQuery : {0, 1}) {
    for (const int subDirs : {0, 1}) {
      for (const int32_t preserve :
           {RL_PRESERVE_NONE, RL_PRESERVE_PARTIAL, RL_PRESERVE_COMPLETE, RL_PRESERVE_NOBASE}) {
        SCOPED_TRACE(std::to_string(noQuery) + std::to_string(subDirs) + std::to_string(preserve));
        SpecPtr spec(new_RestoreSpec(-1));
        spec->srcFileSpec = fmNewFileSpec("/fs", "/d", "/*");
        spec->destFileSpec = fmNewFileSpec("/to", "/x", "/*");
        spec->noQryRestore = noQuery;
        spec->procSubDirs = subDirs;
        spec->preservePath = preserve;
        EXPECT_EQ(rmShapeAllObjects(spec.get()), RC_OK);
        EXPECT_EQ(spec->preservePath, preserve);
        EXPECT_EQ(spec->objType, subDirs ? RS_OBJ_DIR_TREE : RS_OBJ_DIR_CONTENTS);
        const bool named = !(noQuery && subDirs);
        EXPECT_STREQ(spec->srcFileSpec->ll != nullptr ? spec->srcFileSpec->ll : "",
                     named ? "/*" : "");
        EXPECT_STREQ(spec->destFileSpec->ll != nullptr ? spec->destFileSpec->ll : "",
                     named ? "/*" : "");
        EXPECT_STREQ(spec->srcFileSpec->hl, "/d");
        rmDestroyRestSpec(spec.get());
      }
    }
  }
}

TEST(RestoreSpec, SystemObjectKinds) {
  struct Case {
    unsigned kind;
    int setup;
    int matchAll, wildcard, filesOnly, subDirs;
  };
  const Case kCases[] = {
      {0x20, 0, 1, 0, 1, 0},   {0x40000, 1, 1, 0, 1, 0}, {0x100, 0, 1, 1, 0, 1},
      {0x2000, 1, 1, 1, 0, 1}, {0x800, 0, 0, 1, 1, 0},   {0x800, 1, 1, 0, 1, 0},
      {0x8000, 0, 0, 0, 1, 1}, {0x200000, 1, 0, 0, 1, 1}, {0x400, 0, 9, 9, 9, 9},
  };
  for (const Case& c : kCases) {
    SpecPtr spec(new_RestoreSpec(-1));
    spec->bMatchAll = spec->bWildcard = spec->bFilesOnly = spec->procSubDirs = 9;
    spec->bWholeTree = spec->bVolInfo = 1;
    if (c.setup) {
      rmApplySysObjKind(spec.get(), c.kind, 1);
    } else {
      ASSERT_EQ(rmInitSysObjSpec(spec.get(), c.kind, 1), RC_OK);
      EXPECT_EQ(spec->objType, c.kind);
      EXPECT_EQ(spec->bWholeTree, 0);
      EXPECT_EQ(spec->bVolInfo, 0);
      EXPECT_NE(spec->singleAttrP, nullptr);
    }
    EXPECT_EQ(spec->bMatchAll, c.matchAll) << std::hex << c.kind << " setup " << c.setup;
    EXPECT_EQ(spec->bWildcard, c.wildcard) << std::hex << c.kind << " setup " << c.setup;
    EXPECT_EQ(spec->bFilesOnly, c.filesOnly) << std::hex << c.kind << " setup " << c.setup;
    EXPECT_EQ(spec->procSubDirs, c.subDirs) << std::hex << c.kind << " setup " << c.setup;
  }
}

TEST(RestoreSpec, TargetPathExistsFindsTheLongestExistingLeadingPart) {
  testsupport::TempDir dir;
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir.file("a/b").c_str(), 0700), 0);
  struct Case {
    const char* hl;
    int want;
    std::string wantPath;
  };
  const Case kCases[] = {
      {"/a/b", 1, dir.file("a/b")},
      {"/a/x/y", 0, dir.file("a")},
      {"/x/y/z", 0, dir.path()},
  };
  for (const Case& c : kCases) {
    fileSpec_t* dest = fmNewFileSpec(dir.path().c_str(), c.hl, "/file");
    fileSpec_t* src = fmNewFileSpec("/nowhere", "/n", "/file");
    unsigned len = 99;
    EXPECT_EQ(DoesTargetPathExist(src, dest, &len), c.want) << c.hl;
    EXPECT_EQ(len, c.wantPath.size()) << c.hl;
    EXPECT_STREQ(dest->ll, "/file");  // the caller's specification is untouched
    fmDeleteFileSpec(dest);
    fmDeleteFileSpec(src);
  }
  fileSpec_t* none = fmNewFileSpec("nowhere", "", "/file");
  unsigned len = 99;
  EXPECT_EQ(DoesTargetPathExist(none, nullptr, &len), 0);
  EXPECT_EQ(len, 0u);
  fmDeleteFileSpec(none);
}

TEST(RestoreReqList, ListTypeOfEveryOperation) {
  const REQUEST_LIST_TYPE kWant[18] = {RL_DEFAULT, RL_DEFAULT, RL_DEFAULT,  RL_IMAGE,   RL_BACKUPSET,
                                       RL_SYSTEM_OBJECT, RL_IMAGE, RL_OWNLIST, RL_DEFAULT, RL_NAS,
                                       RL_NAS, RL_DEFAULT, RL_DEFAULT, RL_DEFAULT, RL_MAILSERVER,
                                       RL_IMAGE, RL_DATABASE, RL_DEFAULT};
  for (int f = 0; f < 18; ++f)
    EXPECT_EQ(DccRestoreReqList::GetRequestListType(static_cast<func_t>(f)), kWant[f]) << f;
  EXPECT_EQ(DccRestoreReqList::GetRequestListType(static_cast<func_t>(99)), RL_DEFAULT);
}

TEST(RestoreReqList, AddGetAndCountPerType) {
  DccRestoreReqList lists;
  ASSERT_EQ(lists.init(), RC_OK);
  RestoreSpec_t a{}, b{}, c{};
  EXPECT_EQ(lists.addRequestItem(&a, RL_SYSTEM_OBJECT), RC_OK);
  EXPECT_EQ(lists.addRequestItem(&b, RL_SYSTEM_OBJECT), RC_OK);
  EXPECT_EQ(lists.addRequestItem(&c, RL_IMAGE), RC_OK);
  EXPECT_EQ(lists.getNumRequestItems(RL_SYSTEM_OBJECT), 2u);
  EXPECT_EQ(lists.getNumRequestItems(RL_IMAGE), 1u);
  EXPECT_EQ(lists.getNumRequestItems(RL_DEFAULT), 0u);
  EXPECT_EQ(lists.getRequestItem(0, RL_SYSTEM_OBJECT), &a);
  EXPECT_EQ(lists.getRequestItem(1, RL_SYSTEM_OBJECT), &b);
  EXPECT_EQ(lists.getRequestItem(2, RL_SYSTEM_OBJECT), nullptr);
  EXPECT_EQ(lists.getRequestItem(0, RL_IMAGE), &c);

  const auto bad = static_cast<REQUEST_LIST_TYPE>(8);
  LinkedList_t* out = reinterpret_cast<LinkedList_t*>(&a);
  EXPECT_EQ(lists.GetRequestList(bad, &out), RC_UNKNOWN_REQUEST);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(lists.addRequestItem(&a, bad), RC_UNKNOWN_REQUEST);
  EXPECT_EQ(lists.getRequestItem(0, bad), nullptr);
  EXPECT_EQ(lists.getNumRequestItems(static_cast<REQUEST_LIST_TYPE>(-1)), 0u);

  // Removing through the list leaves the others in order; the requests are not owned.
  LinkedList_t* sys = nullptr;
  ASSERT_EQ(lists.GetRequestList(RL_SYSTEM_OBJECT, &sys), RC_OK);
  sys->llDeleteItem(sys, sys->head);
  EXPECT_EQ(lists.getRequestItem(0, RL_SYSTEM_OBJECT), &b);
  EXPECT_EQ(lists.getNumRequestItems(RL_SYSTEM_OBJECT), 1u);
}

TEST(RestoreReqList, ControllersListObjectKeepsTypesZeroToFour) {
  RequestListObj_t* obj = new_RequestListObj();
  ASSERT_NE(obj, nullptr);
  RestoreSpec_t specs[5] = {};
  for (int t = 0; t < RLO_NUM_TYPES; ++t)
    EXPECT_EQ(obj->addRequestItem(obj, &specs[t], static_cast<REQUEST_LIST_TYPE>(t)), RC_OK);
  for (int t = 0; t < RLO_NUM_TYPES; ++t) {
    const auto type = static_cast<REQUEST_LIST_TYPE>(t);
    EXPECT_EQ(obj->getNumRequestItems(obj, type), 1u) << t;
    EXPECT_EQ(obj->getRequestItem(obj, 0, type), &specs[t]) << t;
    EXPECT_EQ(obj->getRequestItem(obj, 1, type), nullptr) << t;
    LinkedList_t* l = nullptr;
    EXPECT_EQ(getRequestList(obj, type, &l), RC_OK);
    EXPECT_NE(l, nullptr);
  }
  LinkedList_t* l = nullptr;
  EXPECT_EQ(getRequestList(obj, RL_NAS, &l), RC_UNKNOWN_REQUEST);
  EXPECT_EQ(obj->getNumRequestItems(obj, RL_NAS), 0u);
  delete_RequestListObj(obj);
}

// A session record whose capability maps a test sets.
struct FakeCaps {
  static bool longLl, level55, clientLong;
  static int testFuncMap(Sess_o*, unsigned bit) {
    return (bit == 28 && longLl) || (bit == 40 && level55);
  }
  static int testClientFuncMap(Sess_o*, unsigned bit) { return bit == 31 && clientLong; }
};
bool FakeCaps::longLl, FakeCaps::level55, FakeCaps::clientLong;

TEST(RestoreSpec, NameLimitsFollowTheCapabilitiesAndNeverGiveArchivesLongPaths) {
  Sess_o sess{};
  sess.sessTestFuncMap = FakeCaps::testFuncMap;
  sess.sessTestClientFuncMap = FakeCaps::testClientFuncMap;
  struct Case {
    func_t func;
    bool longLl, level55, clientLong, testOff;
    uint16_t ll, hl;
  };
  const Case kCases[] = {
      {FUNC_RESTORE, false, true, true, false, 256, 1024},
      {FUNC_RESTORE, true, false, true, false, 512, 1024},
      {FUNC_RESTORE, true, true, false, false, 512, 1024},
      {FUNC_RESTORE, true, true, true, false, 512, 8192},
      {FUNC_RESTORE, true, true, true, true, 512, 1024},
      {FUNC_BACKUP_DELETE, true, true, true, false, 512, 8192},
      {FUNC_RETRIEVE, true, true, true, false, 512, 1024},
      {FUNC_ARCH_DELETE, true, true, true, false, 512, 1024},
  };
  for (const Case& c : kCases) {
    FakeCaps::longLl = c.longLl;
    FakeCaps::level55 = c.level55;
    FakeCaps::clientLong = c.clientLong;
    TEST_DISABLE_LONG_NAME.set = c.testOff ? 1 : 0;
    SpecPtr spec(new_RestoreSpec(-1));
    spec->func = c.func;
    EXPECT_EQ(SetNameLimits(&sess, spec.get()), RC_OK);
    EXPECT_EQ(spec->nameLimitsP[1], c.ll) << c.func << c.longLl << c.level55 << c.clientLong;
    EXPECT_EQ(spec->nameLimitsP[2], c.hl) << c.func << c.longLl << c.level55 << c.clientLong;
  }
  TEST_DISABLE_LONG_NAME.set = 0;
  EXPECT_EQ(SetNameLimits(nullptr, nullptr), RC_OK);
}

TEST(RestoreSpec, FinalSetUpNarrowsDeletesAndSetsTheQueryFilters) {
  struct Case {
    func_t func;
    int matchAll, subDirs, filesOnly, dirsOnly, latest, inactive, deleteVersions;
    uint8_t wantState, wantType;
    int wantFilesOnly;
  };
  const Case kCases[] = {
      {FUNC_RESTORE, 0, 0, 0, 0, 0, 0, 0, RM_STATE_ACTIVE, RM_ANY, 0},
      {FUNC_RESTORE, 0, 0, 1, 0, 1, 0, 0, RM_ANY, RM_OBJ_FILE, 1},
      {FUNC_RESTORE, 0, 0, 0, 1, 0, 1, 0, RM_ANY, RM_OBJ_DIR, 0},
      {FUNC_ARCH_DELETE, 1, 0, 0, 0, 0, 0, 0, RM_STATE_ACTIVE, RM_OBJ_FILE, 1},
      {FUNC_ARCH_DELETE, 1, 1, 0, 0, 0, 0, 0, RM_STATE_ACTIVE, RM_ANY, 0},
      {FUNC_BACKUP_DELETE, 0, 1, 0, 0, 0, 0, 1, RM_STATE_INACTIVE, RM_OBJ_FILE, 1},
      {FUNC_BACKUP_DELETE, 1, 0, 0, 0, 0, 0, 5, RM_ANY, RM_ANY, 0},  // all versions: whole tree
      {FUNC_IMAGE_DELETE, 0, 1, 0, 0, 0, 0, 0, RM_STATE_ACTIVE, RM_OBJ_FILE, 1},
  };
  for (const Case& c : kCases) {
    RestorePrivObject_t* ro = static_cast<RestorePrivObject_t*>(new_RestoreObj(nullptr, RP_BACKUP, nullptr, nullptr));
    ASSERT_NE(ro, nullptr);
    SpecPtr spec(new_RestoreSpec(-1));
    spec->srcFileSpec = fmNewFileSpec("/nofs", "/d", "/f");
    spec->func = c.func;
    spec->bMatchAll = c.matchAll;
    spec->procSubDirs = c.subDirs;
    spec->bFilesOnly = c.filesOnly;
    spec->bDirsOnly = c.dirsOnly;
    spec->bLatest = c.latest;
    spec->bInactive = c.inactive;
    spec->deleteVersions = c.deleteVersions;
    Comm_p* conn = reinterpret_cast<Comm_p*>(ro);  // any non-null connection
    spec->jnlConnP = conn;
    EXPECT_EQ(rmInitFinalSpec(ro, spec.get()), RC_OK);
    EXPECT_EQ(ro->activeState, c.wantState) << c.func;
    EXPECT_EQ(ro->objType, c.wantType) << c.func << " matchAll " << c.matchAll;
    EXPECT_EQ(spec->bFilesOnly, c.wantFilesOnly) << c.func;
    EXPECT_EQ(spec->jnlConnP, nullptr);  // no journal on this platform
    EXPECT_NE(ro->dirTreeP, nullptr);
    if (c.latest) {
      EXPECT_EQ(spec->bInactive, 1);
    }
    rmDestroyRestSpec(spec.get());
    delete_RestoreObj(ro);
  }
}

}  // namespace
