// The attributes of the volume a backup reads, and the attribute block of
// an image's file space.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "api/common/rvqapi.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/psimage.h"

// Fills an lvAttrib for the volume of a backup and sets the text of an image's attribute block. A
// raw volume is looked up in a volume table built for this call, or measured directly; a file
// system is first turned into its device name, which psGetFsAttrib needs. The first non-zero code
// from these steps is traced and returned.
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
      // The second table is drawn from the entries of the first, so this order matters.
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
  rc = psFsName2DevName(volume, device);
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
  // The terminator is copied too, 14 bytes in all, while len counts the 13 characters.
  memcpy(attr->text, kText, sizeof kText);
  attr->len = uint16_t(sizeof kText - 1);
}
