// The table of server builds: a build number to its version, release, level
// and product, and back. Read by the attribute unit and by start-up, which
// checks the client's own level once; constant data, no lock.
#pragma once

constexpr int VRLM_PRODUCT_LEN = 11;  // product name, terminator included

// A server build as version, release, level, the sublevel and flag given
// with it, and the product.
struct vrlmInfo {
  unsigned char version;
  unsigned char release;
  unsigned char level;
  unsigned char sublevel;
  unsigned char product;
  char productName[VRLM_PRODUCT_LEN];
  int flag;
};

// Fills out for a build: the sublevel is the low seven bits of
// sublevelAndFlag, the flag 1 when its top bit is set. An unknown build
// leaves out all zero.
void vrlmGetInfo(unsigned char build, unsigned char sublevelAndFlag, vrlmInfo* out);
// The build of that combination, 0 when none.
unsigned char vrlmGetBuild(unsigned char version, unsigned char release, unsigned char level,
                           unsigned char product);
// Stops the process ("build > 0") when the table lacks this client's own
// level, 5.5.4 of product 4. Run once at start-up.
void vrlmVerify();
