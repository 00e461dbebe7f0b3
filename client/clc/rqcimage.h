// The image commands: BACKUP IMAGE (also with MODE=INCREMENTAL, by image
// date) queues one backup specification per volume on a backup controller,
// whose consumers back each volume up through the image plug-in; QUERY
// IMAGE lists the image objects the server keeps, or the table of contents
// of one image. Main thread only; no lock.
#pragma once

struct Sess_o;
struct pickTextEntry;
struct backupSpec;
struct corrSTable_t;
struct LinkedList_t;
class DccBackupController;

// 0, 4 when a volume failed (by image date), -1 after a reported refusal,
// 102, or the code of a failing call.
int RqcSelImage(Sess_o* sess);
int RqcIncrByImageDate(Sess_o* sess);
// Queues one volume: 0, 102, 105 for a volume that cannot be backed up, or
// the controller's code.
int DoImgBackup(Sess_o* sess, DccBackupController* ctl, char* volume, backupSpec* spec);
// QUERY IMAGE: 0, 2 when no image matched, -1, 1 when the user left the
// image choice, or a failing call's code.
int QueryImage();
// The listings: the images (imgListItem_t) and the entries of a table of
// contents (imgListItem_t whose responses name the entries).
void RqcPrintImageList(corrSTable_t* fsTable, LinkedList_t* images);
void RqcPrintImageToc(LinkedList_t* entries);

// RESTORE IMAGE (image-restore mode 0) and DELETE BACKUP -OBJTYPE=IMAGE: 0,
// 4 when something failed, -1 after a reported refusal, 2 when no image
// matched, 102, 929 (delete from a retention-protected server), or a failing
// call's code. The other restore modes do nothing here: 0.
int RqcImageRestore(Sess_o* sess);
int RqcDeleteImage(Sess_o* sess);
int RqcImageRecover(Sess_o* sess);
int RqcCDImageRestore(Sess_o* sess);

enum imgPickType_t : int { IMG_PICK_RESTORE = 0, IMG_PICK_DELETE = 1 };
// The console pick list over images (imgListItem_t): 0 nothing picked or
// cancelled, 1 accepted with each item's picked flag set.
int pkImgPickHandler(LinkedList_t* images, imgPickType_t kind);
// The pick list's lines and its two 129-byte title lines (title holds 258
// bytes): the number of lines made, 0 on failure.
unsigned MakeImgArray(LinkedList_t* images, unsigned count, pickTextEntry** entries, char* title,
                      imgPickType_t kind);
