// The table of server builds.
#include "common/ut/vrlm.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unx/trseam.h"

// Both lookups scan the same constant table row by row until the row whose build is 0. vrlmGetInfo
// goes from a build to its details, vrlmGetBuild from the details back to a build, and vrlmVerify
// uses the second as a self-test that aborts the process when it finds nothing.
static const char trSrcFile[] = "vrlm.cpp";

namespace {

// Rows are ordered by build, not by level: build 21 is 6.1.0 while build 22 is 5.5.2, so a higher
// build number does not mean a later level.
struct vrlmRow {
  unsigned char build, version, release, level, product;
};

// Builds 31 and 32 were never shipped.
const vrlmRow vrlmTable[] = {
    {1, 5, 1, 0, 3},  {2, 5, 1, 1, 3},  {3, 5, 1, 5, 3},  {4, 5, 1, 6, 3},  {5, 5, 2, 0, 4},
    {6, 5, 2, 2, 4},  {7, 5, 1, 7, 3},  {8, 5, 2, 3, 4},  {9, 5, 3, 0, 4},  {10, 5, 2, 4, 4},
    {11, 5, 3, 2, 4}, {12, 5, 3, 3, 4}, {13, 5, 2, 5, 4}, {14, 5, 3, 4, 4}, {15, 5, 4, 0, 4},
    {16, 5, 3, 5, 4}, {17, 5, 4, 1, 4}, {18, 5, 5, 0, 4}, {19, 5, 4, 2, 4}, {20, 5, 5, 1, 4},
    {21, 6, 1, 0, 4}, {22, 5, 5, 2, 4}, {23, 6, 1, 1, 4}, {24, 5, 4, 3, 4}, {25, 6, 2, 0, 4},
    {26, 6, 1, 2, 4}, {27, 5, 5, 3, 4}, {28, 6, 1, 3, 4}, {29, 6, 2, 1, 4}, {30, 6, 2, 2, 4},
    {33, 6, 3, 0, 4}, {34, 6, 1, 5, 4}, {35, 6, 2, 4, 4}, {36, 6, 3, 1, 4}, {37, 6, 4, 0, 4},
    {38, 5, 5, 4, 4}, {0, 0, 0, 0, 0},
};

const char* productName(unsigned char product) {
  switch (product) {
    case 1: return "GRELD";
    case 2: return "XOLT";
    case 3: return "KVR";
    case 4: return "Orvane KVR";
    default: return "INVALID";
  }
}

}  // namespace

void vrlmGetInfo(unsigned char build, unsigned char sublevelAndFlag, vrlmInfo* out) {
  if (out == nullptr) return;
  memset(out, 0, sizeof *out);
  // Build 0 ends the scan and so cannot name a row; an unknown build leaves the zeros of the
  // memset, an empty product name included.
  for (const vrlmRow* r = vrlmTable; r->build != 0; ++r) {
    if (r->build != build) continue;
    out->version = r->version;
    out->release = r->release;
    out->level = r->level;
    // For example, 0x83 gives sublevel 3 and flag 1.
    out->sublevel = sublevelAndFlag & 0x7F;
    out->flag = (sublevelAndFlag & 0x80) ? 1 : 0;
    out->product = r->product;
    // The longest name, "Orvane KVR", fills the 11 bytes exactly with its terminator; snprintf
    // would cut a longer one.
    snprintf(out->productName, sizeof out->productName, "%s", productName(r->product));
    return;
  }
}

unsigned char vrlmGetBuild(unsigned char version, unsigned char release, unsigned char level,
                           unsigned char product) {
  for (const vrlmRow* r = vrlmTable; r->build != 0; ++r)
    if (r->version == version && r->release == release && r->level == level &&
        r->product == product)
      return r->build;
  return 0;
}

void vrlmVerify() {
  unsigned char build = vrlmGetBuild(5, 5, 4, 4);
  if (!(build > 0)) {
    TRACE(TR_GENERAL, "vrlmVerify: assertion failed: build > 0\n");
    fprintf(stderr, "%s:%d: Assertion failed: build > 0\n", trSrcFile, __LINE__);
    abort();
  }
}
