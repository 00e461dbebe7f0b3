#include "common/ba/restore/restprompt.h"

#include <gtest/gtest.h>

#include "common/ba/restore/restlist.h"
#include "common/ba/restore/restspec.h"
#include "common/filem/fmname.h"

namespace {

// Which answered directories a request restores. The request is for
// /home/user/dir/* unless a case names another source; the object is the
// query's specification.
TEST(RestIsDirectoryNeeded, ByPathOptionsAndRequestKind) {
  struct Case {
    const char* what;
    int dirsOnly, singleFile, preserve;
    bool dest;
    int caseSensitive;
    const char *srcHl, *srcLl;
    uint32_t objNs;
    uint32_t targetLen;
    const char *path, *name;
    int want;
  };
  const int P0 = RL_PRESERVE_NONE, P1 = RL_PRESERVE_PARTIAL, P2 = RL_PRESERVE_COMPLETE;
  const Case kCases[] = {
      {"volume root query", 0, 0, P0, true, 1, "/home/user/dir", "/*", RP_NS_VOLUME_ROOT, 0, "", "/", 1},
      {"root under a deeper query", 0, 0, P1, false, 1, "/home/user/dir", "/*", 0, 0, "", "/", 0},
      {"below the source", 0, 0, P1, true, 1, "/home/user/dir", "/*", 0, 0, "/home/user/dir", "/sub", 1},
      {"the source itself, partial", 0, 0, P1, true, 1, "/home/user/dir", "/*", 0, 0, "/home/user", "/dir", 1},
      {"an ancestor, partial", 0, 0, P1, true, 1, "/home/user/dir", "/*", 0, 0, "/home", "/user", 0},
      {"an ancestor, complete", 0, 0, P2, true, 1, "/home/user/dir", "/*", 0, 0, "/home", "/user", 1},
      {"an ancestor, no destination, deeper than what exists", 0, 0, P1, false, 1, "/home/user/dir", "/*", 0, 5, "/home", "/user", 1},
      {"an ancestor, no destination, all exists", 0, 0, P1, false, 1, "/home/user/dir", "/*", 0, 40, "/home", "/user", 0},
      {"none with a destination", 0, 0, P0, true, 1, "/home/user/dir", "/*", 0, 0, "/home/user/dir", "/sub", 0},
      {"none without a destination", 0, 0, P0, false, 1, "/home/user/dir", "/*", 0, 5, "/home/user/dir", "/sub", 1},
      {"single file names it", 0, 1, P1, true, 1, "/home/user", "/dir", 0, 0, "/home/user", "/dir", 1},
      {"single file names another", 0, 1, P1, true, 1, "/home/user", "/dir", 0, 0, "/home/user", "/Dir", 0},
      {"single file, case-blind destination", 0, 1, P1, true, 0, "/home/user", "/dir", 0, 0, "/home/user", "/Dir", 1},
      {"single file, no destination", 0, 1, P1, false, 1, "/home/user", "/dir", 0, 0, "/home", "/other", 1},
      {"directories only, none", 1, 0, P0, true, 1, "/home/user/dir", "/*", 0, 0, "/home", "/user", 1},
      {"directories only, single file", 1, 1, P1, true, 1, "/home/user", "/dir", 0, 0, "/home/user", "/Dir", 0},
      {"directories only, partial ancestor", 1, 0, P1, true, 1, "/home/user/dir", "/*", 0, 0, "/home", "/user", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    RestoreSpec_t spec{};
    spec.bDirsOnly = c.dirsOnly;
    spec.bSingleFile = c.singleFile;
    spec.preservePath = c.preserve;
    spec.targetPathLen = c.targetLen;
    spec.srcFileSpec = fmNewFileSpec("/", c.srcHl, c.srcLl);
    fileSpec_t* dest = c.dest ? fmNewFileSpec("/", "/tmp/x/", "") : nullptr;
    if (dest) dest->bIsFSCaseSensitive = c.caseSensitive;
    fileSpec_t* object = fmNewFileSpec("/", c.srcHl, c.srcLl);
    object->nameSpace = c.objNs;
    EXPECT_EQ(rcIsDirectoryNeeded(&spec, dest, object, const_cast<char*>(c.path),
                                  const_cast<char*>(c.name)),
              c.want);
    fmDeleteFileSpec(object);
    fmDeleteFileSpec(dest);
    fmDeleteFileSpec(spec.srcFileSpec);
  }
}

}  // namespace
