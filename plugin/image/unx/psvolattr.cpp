// The attributes of the volume a backup reads, and the attribute block of
// an image's file space.
#include <mntent.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/common/rvqapi.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/psimage.h"

namespace {

// The device of the last mount on the mount point, from the mount table:
// 0, or 4158 when nothing is mounted there.
int mountedDevice(const char* mount, char* device) {
  FILE* f = setmntent(psVolumePaths().mounts.c_str(), "r");
  if (!f) return IMG_RC_NOT_LOCAL;
  mntent ent{};
  char buf[4096];
  std::string found;
  while (getmntent_r(f, &ent, buf, sizeof buf))
    if (ent.mnt_dir && ent.mnt_fsname && strcmp(ent.mnt_dir, mount) == 0) found = ent.mnt_fsname;
  endmntent(f);
  if (found.empty() || found.size() >= 1025) return IMG_RC_NOT_LOCAL;
  memcpy(device, found.c_str(), found.size() + 1);
  return 0;
}

}  // namespace

int psGetVolAttr(piImgSendIn* in, lvAttrib* lv) {
  if (!in || !lv) return IMG_RC_NULL_DEVICE;
  const char* volume = in->volName;
  char line[1200];
  int rc;
  if (in->isRaw) {
    if (in->buildVolumeTable) {
      std::unique_ptr<fsDevObj> table(new (std::nothrow) fsDevObj());
      if (!table) return IMG_RC_NO_MEMORY;
      rc = table->BuildfsDevTab();
      if (rc == 0) rc = table->BuildlvOnlyTab();
      if (rc == 0) rc = table->GetlvAttrib(volume, lv);
    } else {
      rc = psGetLvAttrib(volume, lv);
    }
    if (rc) {
      snprintf(line, sizeof line, "psGetVolAttr: the attributes of raw volume %s: rc = %d", volume, rc);
      kvrTrace(0, line);
    }
    return rc;
  }
  char device[1025] = "";
  // A file system mounted without a file-system table entry is found by
  // its mount.
  rc = psFsName2DevName(volume, device);
  if (rc != 0) rc = mountedDevice(volume, device);
  if (rc == 0) rc = psGetFsAttrib(volume, device, lv);
  if (rc) {
    snprintf(line, sizeof line, "psGetVolAttr: the attributes of file system %s: rc = %d", volume, rc);
    kvrTrace(0, line);
  }
  return rc;
}

void psinitFSAttrib(rvqFSAttr* attr) {
  if (!attr) return;
  static const char kText[] = "DISK_DUMP????";
  memcpy(attr->text, kText, sizeof kText);
  attr->len = uint16_t(sizeof kText - 1);
}
