// The destination of an image restore: a mounted file system named by its
// mount point, or a raw device named under /dev.
#include <cstdio>
#include <cstring>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgrestore.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/psimage.h"

namespace {

constexpr int kRcKindDiffers = 4185;

void setName(char* dst, const char* src) { snprintf(dst, 1025, "%s", src ? src : ""); }

}  // namespace

int psGetVolAttrRcv(piImgGetIn* in, lvAttrib* src, lvAttrib* dst) {
  if (!in || !src || !dst) return IMG_RC_NULL_DEVICE;
  if (in->buildVolumeTable) {
    fsDevObj* table = nullptr;
    const int rc = psBuildfsDevObj(&table);
    delete table;
    if (rc) return IMG_RC_NO_MEMORY;
  }
  const char* dest = in->destVolName;
  if (strncmp(dest, "/dev/", 5) != 0) {
    char device[1025] = "";
    if (int rc = psFsName2DevName(dest, device)) return rc;
    if (int rc = psGetFsAttrib(dest, device, dst)) return rc;
    if (src->isRaw == 1) return kRcKindDiffers;
    setName(src->fsName, in->srcVolName);
    return 0;
  }
  // A device under a file system of the table is restored by its mount point.
  char mount[1025] = "";
  if (psDevName2FsName(dest, mount) != IMG_RC_NOT_LOCAL) {
    imgTracef(0, PI_IMG_TR_APPL, "psGetVolAttrRcv(): %s has a file-system table entry", dest);
    return IMG_RC_NOT_LOCAL;
  }
  if (int rc = psGetLvAttrib(dest, dst)) return rc;
  if (src->isRaw == 0) return kRcKindDiffers;
  setName(src->devName, in->srcVolName);
  setName(src->fsName, in->srcVolName);
  return 0;
}
