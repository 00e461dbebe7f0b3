/*
 * Fills a table of function pointers through which the restore engine creates, drives and deletes
 * image, NAS and mail-server objects. Most entries are the object calls themselves; small lambdas
 * adapt the rest, and piInstallRestoreCalls hands the finished table to the engine.
 */
#include "common/ba/objects/piobjects.h"

#include "common/ba/restore/rpimage.h"

// The image, NAS and mail-server objects and their calls live in imgobj.cpp,
// nasobj.cpp and mvxobj.cpp; this unit hands the restore engine its calls
// on them.

namespace {

// The table is constant and has static lifetime, so the pointer given to the engine stays valid
// until the program ends.
const rpPluginCalls_t kRestoreCalls = {
    .newImage = [](Sess_o* sess, int* rc,
                   unsigned token) { return new_ImageObject(sess, rc, 0, nullptr, token); },
    .deleteImage = delete_ImageObject,
    .imageFields =
        [](imageObject_t* i) {
          // The engine gets the addresses of the members, not their values, so what it writes
          // lands in the object itself. The addresses hold only as long as the object does.
          return rpImageFields_t{
              .sessP = &i->sessP,
              .srcFileSpec = &i->srcFileSpec,
              .destFileSpec = &i->destFileSpec,
              .ownDestSpec = &i->ownDestSpec,
              .fsTableP = &i->fsTableP,
              .borrowedSTable = &i->borrowedSTable,
              .fsID = &i->fsID,
              .tocSetToken = &i->tocSetToken,
              .imageInfo = &i->imageInfo,
              .pitDate = &i->pitDate,
              .imageMode = &i->imageMode,
              .objState = &i->objState,
              .bNoPrompt = &i->bNoPrompt,
              .bImageToFile = &i->bImageToFile,
              .bVerify = &i->bVerify,
              .bOpened = &i->bOpened,
              .bRetry = &i->bRetry,
              .cbDataP = &i->cbDataP,
          };
        },
    .imgSetRCallback = imgSetRCallback,
    .imgOpen = imgOpen,
    .imgClose = imgClose,
    .imgGetImageInfo = imgGetImageInfo,
    .imgRecover = imgRecover,
    .imgRestorePick = imgRestorePick,
    .imgMakeImageList = imgMakeImageList,
    .respBackupDate = imgRespBackupDate,
    .respObjId = imgRespObjId,
    .nasFields =
        [](nasObject_t* n) {
          // As with the image fields, these are pointers into the live object and must not be used
          // after deleteNas.
          return rpNasFields_t{
              .sessP = &n->sessP,
              .srcFileSpec = &n->srcFileSpec,
              .destFileSpec = &n->destFileSpec,
              .bLatest = &n->bLatest,
              .bRestore = &n->bRestore,
          };
        },
    .nasSetRCallback = nasSetRCallback,
    .nasRestorePick = nasRestorePick,
    .nasFreeImageList = nasFreeImageList,
    .nasClose = nasClose,
    .deleteNas = delete_NasObject,
    .mvxSetRCallback = mvxSetRCallback,
    .mvxRecv = mvxRecv,
};

}  // namespace

void piInstallRestoreCalls() { rpSetPluginCalls(&kRestoreCalls); }
