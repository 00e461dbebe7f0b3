// The image backup of one volume (imgSelective) and its hook into the backup
// pipeline's consumers: imgInstallPipelineCalls fills the pipeline's image
// slots, so that a consumer makes an image object per image item, backs the
// volume up (once more with LAN-free allowed after 143) and deletes it.
// Runs on the calling consumer thread; the plug-in's reports meanwhile come
// through ImageCallback under the object's lock.
#pragma once

#include "common/ba/objects/imgobj.h"

class DccIEOptValFs;
class clientOptions;
struct txnSubsysCalls_t;

// 0 (then the plug-in close's code), 41 no mount point (another consumer
// retries), 143 retry the whole image with LAN-free, -1 the volume is not in
// the local file-system table (nothing reported), else the failing code,
// also reported through the item.
int imgSelective(imageObject_t* img);

// The INCLUDE.IMAGE statement's values over the options' unless the user
// gave the option on the command line; *provider is the option value of
// SNAPSHOTPROVIDERIMAGE (IE_PROV_*). 0, or 102 for a null block, values or
// options.
int GetInclImageOptions(piImgSendIn* in, DccIEOptValFs* values, clientOptions* opts,
                        int dynamicGivenByUser, unsigned char* provider);

// What imgSelective asks of the file layer; prepareFs registers the volume's
// file space and gives its server name (fsPrepareFilespace).
struct imgBackupCalls_t {
  int (*prepareFs)(imageObject_t* img, char* outName);
};
// Copied; null (or a null slot) restores the built-in one. The previous calls.
imgBackupCalls_t imgSetBackupCalls(const imgBackupCalls_t* calls);

// Puts the image object into the pipeline's image slots of calls.
void imgInstallPipelineCalls(txnSubsysCalls_t* calls);
