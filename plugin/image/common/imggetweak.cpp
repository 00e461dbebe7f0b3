// The get entry point's stand-in for a library built without the restore
// driver: the host resolves every entry point when it loads the plug-in. The
// restore driver's own definition takes its place wherever it is linked in.
#include "common/ut/piimgblk.h"
#include "plugin/image/common/imgrc.h"

extern "C" {

__attribute__((weak, visibility("default"))) int16_t piImgGet(piImgGetIn*, piImgGetOut* out,
                                                              piImgCallBack_t) {
  if (out) out->stVersion = 1;
  return IMG_RC_INTERNAL;
}

}  // extern "C"
