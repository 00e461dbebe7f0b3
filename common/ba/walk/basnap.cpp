/*
 * Decides whether a backup request may read from a snapshot, starts the snapshot through an
 * installed call table and points the request's file specification at it. baAllowSnapshot makes
 * the decision and leaves the chosen provider in spec->snapshotProvider.
 * baHandleSnapshotPreProcess then registers a control entry per volume, while BaStartSnapshot
 * takes the volumes in spec->snapVolumes one by one through baHandleSnapshot. In set mode the
 * control entry must exist before the start, because baHandleSnapshot refuses a volume without
 * one. Two process-wide pointers are shared: the snapshot calls, without which snapshots are
 * refused, and the platform queries, which have built-in defaults.
 */
#include "common/ba/walk/basnap.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/ba/status/txnblock.h"
#include "common/ba/walk/badrivers.h"
#include "common/ba/walk/baprep.h"
#include "common/ba/walk/incrwalk.h"
#include "common/com/session.h"
#include "common/filem/corrtabc.h"
#include "common/filem/dsparse.h"
#include "common/filem/fmname.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/opt/optiontable.h"
#include "common/pol/ieoptval.h"
#include "common/string/ansutil.h"
#include "common/string/match.h"
#include "common/unx/pkmutex.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unxsvc/psproc.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/linklist.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Size in bytes with the terminator, so a source volume name holds at most 1279 characters and a
// longer one is cut by snprintf.
constexpr int kSrcVolNameLen = 1280;

char* dupText(const char* s) {
  if (s == nullptr) return nullptr;
  const size_t n = strlen(s) + 1;
  char* p = static_cast<char*>(dsMalloc(n));
  if (p != nullptr) memcpy(p, s, n);
  return p;
}

// An empty or blocked option value is no command.
char* dupOption(const char* s, bool blocked, bool* failed) {
  if (blocked || s == nullptr || s[0] == '\0') return nullptr;
  char* p = dupText(s);
  // The flag is raised only when a copy fails, which separates a null for "no value" from a null
  // for "no memory". It is not cleared here, so a caller can make several copies and test it once
  // at the end.
  if (p == nullptr) *failed = true;
  return p;
}

// Takes the pointer by reference and nulls it, so releasing the same field a second time does
// nothing.
void freeText(char*& p) {
  if (p != nullptr) dsFree(p);
  p = nullptr;
}

int platformSupports() { return psSupportsSnapshot(); }
int platformAvailable() { return psSnapshotAvailable(); }
int platformSuperuser() { return psEffectiveUid() == 0; }

// A file space the local file-system table knows as neither remote nor removable.
int platformLocal(backupSpec* spec) {
  corrCTable_t* t = spec->corrCTable;
  if (t == nullptr || spec->fileSpec == nullptr || spec->fileSpec->fs == nullptr) return 0;
  // A file space the table does not know counts as not local, which makes baAllowSnapshot refuse
  // it unless it has a virtual name.
  _CorrCInfo* e = t->ctFindItem(t, nullptr, spec->fileSpec->fs, nullptr);
  return e != nullptr && !e->remote && !e->removable;
}

const baSnapPlatform_t kPlatform = {
    .supportsSnapshot = platformSupports,
    .snapshotAvailable = platformAvailable,
    .isSuperuser = platformSuperuser,
    .queryProvider = psQuerySnapshotProviderForFeature,
    .isLocalVolume = platformLocal,
};
// A plain pointer, unlike the atomic one below, so it must not be switched while another thread is
// deciding on a snapshot.
const baSnapPlatform_t* gPlatform = &kPlatform;
// Stays null until baSetSnapshotCalls installs a table; until then baAllowSnapshot answers 0 and
// the request runs without a snapshot.
std::atomic<const baSnapshotCalls_t*> gSnapCalls{nullptr};

bool objectTypeAllowed(uint32_t t) {
  return t == BAOBJ_FILE || t == BAOBJ_DIR || t == BAOBJ_FILESPACE || t == 16 ||
         t == BAOBJ_RENAMED_DIR;
}

bool backTypeAllowed(dsBackType_t t) {
  // The accepted backup types are listed singly because they are not one range: 2 and 4 pass, 3
  // does not. A new type is refused until it is added here.
  static constexpr dsBackType_t kAllowed[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 25, 29, 30, 31, 32, 33, 36};
  return std::find(std::begin(kAllowed), std::end(kAllowed), t) != std::end(kAllowed);
}

// The provider for a request that names none explicitly; NONE refuses.
uint8_t providerFromOptions(backupSpec* spec, Sess_o* sess) {
  // The sources are tried in a fixed order: a value set by the application, the include-exclude
  // statement of the file space, a value from any other source, and last the platform's answer. An
  // application's value therefore beats a statement, while a statement beats the other option
  // sources.
  clientOptions* opts = sessGetOptions(sess);
  if (opts == nullptr) return BA_SNAP_NONE;
  const uint8_t optValue = static_cast<uint8_t>(opts->opt.SNAPSHOTPROVIDERFS);
  unsigned char source = 0;
  opts->optGetSourceEntry(OPT_SNAPSHOTPROVIDERFS, &source);
  if (source & OPT_FROM_APPL) return optValue;
  DccIEOptValFs* ie = BaHandleFileSpaceInclExcl(opts, spec->fileSpec);
  if (ie != nullptr && ie->providerFsGiven) return ie->providerFs;
  if (source != 0) return optValue;
  // Set from nowhere: the platform says whether KIPO serves open files.
  SnapProvider available = SNAP_PROVIDER_NONE;
  int migration = 0;
  if (gPlatform->queryProvider(SNAP_FEATURE_OPEN_FILE, SNAP_PROVIDER_KIPO, &available, nullptr,
                               &migration) != 0)
    return BA_SNAP_NONE;
  if (available == SNAP_PROVIDER_NONE) return BA_SNAP_NONE;
  if (available == SNAP_PROVIDER_KIPO && migration == 1) {
    // Example: the platform answers KIPO with migration 1. A statement that gives file-level type
    // 2 keeps the option's value; without a statement, without a given type, or with type 1 the
    // answer is KIPO whatever the option holds.
    const bool dynamic = ie != nullptr && ie->fileLevelGiven && ie->fileLevelType != 1;
    return dynamic ? optValue : BA_SNAP_KIPO;
  }
  return optValue;
}

// The plug-in criteria of a provider; false for one without plug-in.
bool criteriaFor(uint8_t provider, snapPICriteria_t* c) {
  *c = snapPICriteria_t{1, 0, 0, 0, 0};
  switch (provider) {
    case BA_SNAP_KIPO: c->snapProvider = SNAP_PI_KIPO; c->stackPos = 2; c->funcMap = 0x8; return true;
    case BA_SNAP_VSS: c->snapProvider = SNAP_PI_VSS; c->stackPos = 2; c->funcMap = 0x2008; return true;
    case BA_SNAP_WLF2: c->snapProvider = SNAP_PI_WLF2; c->stackPos = 1; c->funcMap = 0x1; return true;
    // LVM and NONE end here too; BaInitSnapshotProvider turns this into RC_SNAP_NO_PROVIDER.
    default: return false;
  }
}

// Gives the request a volume list with at least one entry. A missing list is created and handed to
// the request, and an empty one gets the request's own file space, so spec->fileSpec must not be
// null. A list that already has entries is returned unchanged.
LinkedList_t* ensureVolumes(backupSpec* spec) {
  auto* list = static_cast<LinkedList_t*>(spec->snapVolumes);
  if (list == nullptr) {
    list = new_LinkedList(baDeleteSnapVolEntry, 0);
    if (list == nullptr) return nullptr;
    spec->snapVolumes = list;
  }
  if (list->llIsEmpty(list)) {
    snapVolEntry_t* e = baNewSnapVolEntry(spec->fileSpec->fs);
    if (e == nullptr || list->llInsertAtBottom(list, e) == nullptr) {
      // Serves both failures: the delete accepts the null of a failed allocation and frees an
      // entry the list did not take. The empty list stays with the request, and a later call tries
      // again.
      baDeleteSnapVolEntry(e);
      return nullptr;
    }
  }
  return list;
}

// Frees the four texts but not the element, since callers keep theirs on the stack. Those elements
// start zeroed, so one that was only partly filled can be passed.
void freeElementTexts(kvrSnapVolumeList_t* el) {
  freeText(el->srcVolName);
  freeText(el->srcVolDevice);
  freeText(el->tgtVolName);
  freeText(el->vmpName);
}

// The control entry of el's volume: by source name, then by mount point.
snapControl* findControl(const baSnapshotCalls_t* sc, DccPISnapshot* snap,
                         const kvrSnapVolumeList_t* el) {
  const char* src = el->srcVolName != nullptr ? el->srcVolName : "";
  snapControl* c = sc->findByVolume(snap, src);
  if (c == nullptr) c = sc->findByVmp(snap, el->vmpName != nullptr ? el->vmpName : src);
  return c;
}

// Releases the wrapper's lock and answers rc.
int unlockWith(const baSnapshotCalls_t* sc, DccPISnapshot* snap, int rc) {
  sc->unlock(snap);
  return rc;
}

// Builds the volume element and the options for a new control entry. They pass to c only at the
// end; on failure both are freed here and c is left untouched, so the caller can still free its
// zeroed c without freeing anything twice.
int prepareControl(DccPISnapshot* snap, backupSpec* spec, Sess_o* sess, snapControl* c,
                   const snapVolEntry_t* vol, uint8_t pi) {
  (void)snap;
  auto* el = static_cast<kvrSnapVolumeList_t*>(dsCalloc(1, sizeof(kvrSnapVolumeList_t)));
  auto* o = static_cast<kvrSnapshotOptions_t*>(dsCalloc(1, sizeof(kvrSnapshotOptions_t)));
  clientOptions* opts = sessGetOptions(sess);
  int rc = el == nullptr || o == nullptr || opts == nullptr ? RC_NO_MEMORY : 0;
  if (rc == 0) rc = BaPrepareSnapshotVolumeInfo(el, vol, pi);
  if (rc == 0) rc = BaPrepareSnapshotOptions(o, opts, pi);
  if (rc == 0) rc = psGetBackupRequestor(spec, pi, &o->backupRequestor);
  // Must follow BaPrepareSnapshotOptions, because the statement for the file space overrides
  // values taken from the general options.
  if (rc == 0) {
    DccIEOptValFs* ie = BaHandleFileSpaceInclExcl(opts, spec->fileSpec);
    if (ie != nullptr) rc = BaGetSnapshotIncl(o, ie);
  }
  // Read after the overrides, so a cache location from the statement is the one that becomes the
  // target volume.
  if (rc == 0 && o->cacheLocation != nullptr) {
    el->tgtVolName = dupText(o->cacheLocation);
    if (el->tgtVolName == nullptr) rc = RC_NO_MEMORY;
  }
  if (rc != 0) {
    if (el != nullptr) freeSnapList(el);
    if (o != nullptr) baFreeSnapOptions(o);
    return rc;
  }
  el->cacheSize = o->cacheSize;
  // Wipes c without freeing anything, so it must be a fresh entry that owns no texts yet.
  memset(c, 0, sizeof *c);
  c->volList = el;
  c->snapOptions = o;
  c->snapProviderId = pi;
  return 0;
}

// Points the request's and the producer's file specification at the snapshot.
void useAlias(backupPrivObject_t* bo, backupSpec* spec, uint32_t handle, const char* alias) {
  fmSetSnapHandle(spec->fileSpec, handle);
  fmSetVolNameAlias(spec->fileSpec, alias);
  fmSetSpecUseVolAlias(spec->fileSpec, 1);
  (void)bo;
}

void fillVolume(snapVolEntry_t* vol, const char* alias, const char* i1, const char* i2,
                const char* i3, uint8_t pi) {
  // The first result stays: an entry that already names its snapshot volume is not overwritten,
  // which also keeps its old texts from being lost.
  if (vol->snapVolumeName != nullptr) return;
  vol->snapVolumeName = dupText(alias);
  vol->snapInfo1 = dupText(i1);
  vol->snapInfo2 = dupText(i2);
  vol->snapInfo3 = dupText(i3);
  vol->snapProviderId = pi;
}

kvrSnapshotData_t* newData() {
  auto* d = static_cast<kvrSnapshotData_t*>(dsCalloc(1, sizeof(kvrSnapshotData_t)));
  if (d != nullptr) {
    d->stVersion = 2;
    d->volData.stVersion = 1;
  }
  return d;
}

// Sends two callbacks for one failure: first the actual code, then the verdict, which tells
// whether the failure ends the request or the backup goes on. Without a callback nothing is
// reported.
void reportFailure(backupPrivObject_t* bo, backupSpec* spec, int rc) {
  if (bo->callback == nullptr) return;
  TxnBlock item{};
  item.itemKind = 1;
  item.fileSpec = spec->fileSpec;
  item.itemRc = rc;
  bo->callback(BA_CB_FAILED, &item, bo->callbackData);
  item.itemRc = spec->snapshotFatal ? RC_SNAP_FAILED_FATAL : RC_SNAP_FAILED;
  bo->callback(BA_CB_FAILED, &item, bo->callbackData);
}

}  // namespace

// Unlisted values give a text too, so the result can go straight into a trace format.
const char* baSnapProviderName(uint8_t provider) {
  switch (provider) {
    case BA_SNAP_NONE: return "NONE";
    case BA_SNAP_KIPO: return "KIPO";
    case BA_SNAP_VSS: return "VSS";
    case BA_SNAP_LVM: return "LINUX LVM";
    case BA_SNAP_WLF2: return "WLF2";
    default: return "Unknown";
  }
}

snapVolEntry_t* baNewSnapVolEntry(const char* volume) {
  auto* e = static_cast<snapVolEntry_t*>(dsCalloc(1, sizeof(snapVolEntry_t)));
  if (e == nullptr) return nullptr;
  // A null volume becomes an empty name, so a null result means only that memory ran out.
  // baHandleSnapshot later refuses an entry with an empty name.
  e->volumeName = dupText(volume != nullptr ? volume : "");
  if (e->volumeName == nullptr) {
    dsFree(e);
    return nullptr;
  }
  return e;
}

// Takes a void pointer because the volume lists are created with it as their delete function;
// entries must therefore come from baNewSnapVolEntry or the same allocator.
void baDeleteSnapVolEntry(void* entry) {
  auto* e = static_cast<snapVolEntry_t*>(entry);
  if (e == nullptr) return;
  for (char** t : {&e->volumeName, &e->snapVolumeName, &e->snapInfo1, &e->snapInfo2,
                   &e->snapInfo3, &e->volumeDevice, &e->volumeExtra})
    freeText(*t);
  dsFree(e);
}

void baFreeSnapOptions(kvrSnapshotOptions_t* o) {
  if (o == nullptr) return;
  freeText(o->cacheLocation);
  freeText(o->preSnapshotCmd);
  freeText(o->postSnapshotCmd);
  dsFree(o);
}

// The control entry owns its volume element and its options, so neither may be used or freed
// separately once prepareControl has stored them.
void baFreeSnapControl(snapControl* c) {
  if (c == nullptr) return;
  freeText(c->virtualVolName);
  freeSnapList(c->volList);
  baFreeSnapOptions(c->snapOptions);
  freeText(c->snapInfo1);
  freeText(c->snapInfo2);
  freeText(c->snapInfo3);
  dsFree(c);
}

void baSetSnapshotCalls(const baSnapshotCalls_t* calls) {
  // Only the pointer is stored, so the table must outlive its use. The release here pairs with the
  // acquire in baGetSnapshotCalls, so a thread that sees the pointer also sees a filled table.
  gSnapCalls.store(calls, std::memory_order_release);
}

const baSnapshotCalls_t* baGetSnapshotCalls() {
  return gSnapCalls.load(std::memory_order_acquire);
}

int baSnapshotSetMode(const DccPISnapshot* snap) {
  const baSnapshotCalls_t* sc = baGetSnapshotCalls();
  return snap != nullptr && sc != nullptr && sc->setMode(snap) ? 1 : 0;
}

void baSetSnapPlatform(const baSnapPlatform_t* p) { gPlatform = p != nullptr ? p : &kPlatform; }

// ---- The decision ----

int baAllowSnapshot(backupPrivObject_t*, backupSpec* spec, DccPISnapshot* snap, Sess_o* sess,
                    int) {
  if (spec == nullptr || snap == nullptr || baGetSnapshotCalls() == nullptr || sess == nullptr ||
      spec->fileSpec == nullptr)
    return 0;
  fileSpec_t* fs = spec->fileSpec;
  if (fs->isSystemObject) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): system object, no snapshot\n");
    return 0;
  }
  if (!objectTypeAllowed(spec->objectType) || !backTypeAllowed(spec->backType)) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): object type %u or backup type %u refused\n",
          spec->objectType, spec->backType);
    return 0;
  }
  if (!gPlatform->isSuperuser() || !gPlatform->supportsSnapshot() ||
      !gPlatform->snapshotAvailable()) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): snapshots not offered here\n");
    return 0;
  }
  // The request's vss flag settles the provider alone; options and include-exclude statements are
  // not consulted.
  const uint8_t provider = spec->vss ? BA_SNAP_VSS : providerFromOptions(spec, sess);
  // Stored before the remaining checks, so some refusals leave a provider name behind.
  // baHandleSnapshotPreProcess uses it in its trace, and callers set the field to NONE when they
  // go on without a snapshot.
  spec->snapshotProvider = provider;
  if (provider == BA_SNAP_NONE) return 0;
  uint8_t available = 0;
  int reason = 0;
  if (!BaIsSnapshotFeatureReady(SNAP_FEATURE_OPEN_FILE, provider, &available, fs->fs, &reason)) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): provider %s not ready (%d)\n",
          baSnapProviderName(provider), reason);
    return 0;
  }
  if (fs->isSnapshotRoot) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): snapshot root given, %s not used\n",
          baSnapProviderName(provider));
    return 0;
  }
  // A file space with a virtual name is accepted without the local-volume test below.
  if (fs->virtualFSName != nullptr && fs->virtualFSName[0] != '\0') return 1;
  if (!gPlatform->isLocalVolume(spec)) {
    TRACE(TR_SNAPSHOT, "baAllowSnapshot(): '%s' is not a local fixed volume\n", fs->fs);
    spec->snapshotProvider = BA_SNAP_NONE;
    return 0;
  }
  return 1;
}

// Ready means that the platform offers exactly the requested provider. If VSS is asked for and
// KIPO comes back, the answer is 0 with KIPO in available; if the query itself fails, available is
// NONE and platformRc holds its code.
int BaIsSnapshotFeatureReady(SnapFeature feature, uint8_t requested, uint8_t* available,
                             char* volume, int* platformRc) {
  SnapProvider got = SNAP_PROVIDER_NONE;
  const int rc = gPlatform->queryProvider(feature, static_cast<SnapProvider>(requested), &got,
                                          volume, nullptr);
  *platformRc = rc;
  if (rc != 0) {
    *available = BA_SNAP_NONE;
    return 0;
  }
  *available = got;
  return got == requested ? 1 : 0;
}

// Translates the request's provider, a BA_SNAP_ value, into the plug-in's SNAP_PI_ value and binds
// it. The two numberings must not be mixed: functions with a piProvider parameter expect the
// second. It is written before the binding, so it is set even when the binding fails.
int BaInitSnapshotProvider(DccPISnapshot* snap, backupSpec* spec, uint8_t* piProvider) {
  const baSnapshotCalls_t* sc = baGetSnapshotCalls();
  if (snap == nullptr || sc == nullptr || spec == nullptr) return RC_INVALID_PARM;
  snapPICriteria_t c;
  if (!criteriaFor(spec->snapshotProvider, &c)) return RC_SNAP_NO_PROVIDER;
  *piProvider = static_cast<uint8_t>(c.snapProvider);
  return sc->bindProvider(snap, &c);
}

// On failure the texts copied so far stay in el, and the caller has to free them.
int BaPrepareSnapshotVolumeInfo(kvrSnapVolumeList_t* el, const snapVolEntry_t* vol,
                                uint8_t piProvider) {
  if (el == nullptr || vol == nullptr) return RC_INVALID_PARM;
  el->srcVolName = static_cast<char*>(dsCalloc(1, kSrcVolNameLen));
  if (el->srcVolName == nullptr) return RC_NO_MEMORY;
  if (piProvider == SNAP_PI_WLF2 && vol->volumeName != nullptr)
    snprintf(el->srcVolName, kSrcVolNameLen, "%s", vol->volumeName);
  el->vmpName = nullptr;
  el->stVersion = 1;
  el->srcAttr1 = el->srcAttr2 = 0;
  if (vol->volumeDevice != nullptr) {
    el->srcVolDevice = dupText(vol->volumeDevice);
    if (el->srcVolDevice == nullptr) return RC_NO_MEMORY;
  }
  return 0;
}

// Fills o with copies it owns. When a copy fails, the others stay in o, so the caller must release
// o on failure as well.
int BaPrepareSnapshotOptions(kvrSnapshotOptions_t* o, clientOptions* opts, uint8_t piProvider) {
  if (o == nullptr || opts == nullptr) return RC_INVALID_PARM;
  bool failed = false;
  o->preSnapshotCmd = dupOption(opts->opt.PRESNAPSHOTCMD, opts->ctl.emptyPreSnapFromServer != 0,
                                &failed);
  o->postSnapshotCmd = dupOption(opts->opt.POSTSNAPSHOTCMD,
                                 opts->ctl.emptyPostSnapFromServer != 0, &failed);
  o->cacheLocation = dupOption(opts->opt.SNAPSHOTCACHELOCATION, false, &failed);
  if (failed) return RC_NO_MEMORY;
  o->cacheSize = static_cast<uint32_t>(opts->opt.SNAPSHOTCACHESIZE);
  o->fsIdleWait = opts->opt.SNAPSHOTFSIDLEWAIT;
  o->fsIdleWaitMin = opts->ctl.idleWaitMinMs;
  o->fsIdleMinSet = opts->ctl.idleWaitMinGiven ? 1 : 0;
  o->fsIdleRetries = opts->opt.SNAPSHOTFSIDLERETRIES;
  o->useSystemProvider = opts->opt.VSSUSESYSTEMPROVIDER ? 1 : 0;
  o->snapshotType = piProvider == SNAP_PI_WLF2 ? 1 : 8;
  o->stVersion = 2;
  return 0;
}

namespace {

// Adds an entry for the file space fs unless the list names it already.
int addVolumeOnce(LinkedList_t* list, const char* fs) {
  if (fs == nullptr) return 0;
  // Compares names exactly, including case. The new entry holds its own copy, so the caller may
  // free fs afterwards.
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    const auto* e = static_cast<const snapVolEntry_t*>(n->data);
    if (e->volumeName != nullptr && strcmp(e->volumeName, fs) == 0) return 0;
  }
  snapVolEntry_t* e = baNewSnapVolEntry(fs);
  if (e == nullptr || list->llInsertAtBottom(list, e) == nullptr) {
    baDeleteSnapVolEntry(e);
    return RC_NO_MEMORY;
  }
  return 0;
}

}  // namespace

// Collects the file spaces of the objects named in a list file, one entry per file space. With the
// list file in /home and lines that resolve to /home, /var and /var, an empty list ends up with
// /home and /var.
int BuildSnapListForFileList(backupSpec* spec) {
  if (spec == nullptr || spec->fileSpec == nullptr) return RC_INVALID_PARM;
  auto* list = static_cast<LinkedList_t*>(spec->snapVolumes);
  if (list == nullptr) {
    list = new_LinkedList(baDeleteSnapVolEntry, 0);
    if (list == nullptr) return RC_NO_MEMORY;
    spec->snapVolumes = list;
  }
  const fileSpec_t* lf = spec->fileSpec;
  // The list file's own file space is read too.
  int rc = addVolumeOnce(list, lf->fs);
  if (rc != 0) return rc;
  // The three parts are joined without separators, so they must carry their own: "/fs", "/dir" and
  // "/list" give "/fs/dir/list".
  std::string name = std::string(lf->fs != nullptr ? lf->fs : "") + (lf->hl != nullptr ? lf->hl : "") +
                     (lf->ll != nullptr ? lf->ll : "");
  int lines = 0;
  FILE* f = utFileOpen(name.c_str(), "r", &lines, nullptr);
  if (f == nullptr) return RC_NOT_FOUND;
  char line[BA_FILELIST_LINE + 1];
  // Only lack of memory stops the reading. A line that is too long, empty or badly quoted is
  // passed over, and the file is closed on either way out.
  while (rc == 0 && utGetNextLine(line, sizeof line, f, &lines, 0, 0) != nullptr) {
    char token[MAX_QUOTED_TOKEN + 1] = "";
    char* cursor = line;
    const int trc = GetQuotedToken(&cursor, token);
    if (trc == RC_TOKEN_TOO_LONG) {
      TRACE(TR_SNAPSHOT, "baFileListIncremental: Token too long : %s.\n", line);
      continue;
    }
    if (trc != 0 || token[0] == '\0') continue;
    int prc = 0;
    fileSpec_t* entry = parseBackOperand(token, &prc, 0);
    if (prc == RC_NO_MEMORY) rc = RC_NO_MEMORY;
    if (entry != nullptr) {
      // A parse code other than lack of memory is ignored as long as an entry came back; its file
      // space still counts.
      if (rc == 0) rc = addVolumeOnce(list, entry->fs);
      fmDeleteFileSpec(entry);
    }
  }
  fclose(f);
  return rc;
}

// Overlays the values a statement gives on options already filled by BaPrepareSnapshotOptions.
// Without that earlier step, ungiven fields would hold no option value.
int BaGetSnapshotIncl(kvrSnapshotOptions_t* o, DccIEOptValFs* ie) {
  if (o == nullptr || ie == nullptr) return RC_INVALID_PARM;
  clientOptions* st = ie->opts();
  if (st == nullptr) return RC_INVALID_PARM;
  bool failed = false;
  // A replaced text is freed first; a value the statement leaves alone keeps
  // the options object's.
  auto replace = [&](char*& field, const char* value, bool blocked) {
    freeText(field);
    // A value that is given but empty or blocked leaves the field null, so a statement can switch
    // off a command set in the general options.
    field = dupOption(value, blocked, &failed);
  };
  if (ie->postCmdGiven)
    replace(o->postSnapshotCmd, st->opt.POSTSNAPSHOTCMD, st->ctl.emptyPostSnapFromServer != 0);
  if (ie->preCmdGiven)
    replace(o->preSnapshotCmd, st->opt.PRESNAPSHOTCMD, st->ctl.emptyPreSnapFromServer != 0);
  if (ie->cacheLocGiven) replace(o->cacheLocation, st->opt.SNAPSHOTCACHELOCATION, false);
  if (ie->cacheSizeGiven) o->cacheSize = static_cast<uint32_t>(st->opt.SNAPSHOTCACHESIZE);
  if (ie->idleRetriesGiven) o->fsIdleRetries = st->opt.SNAPSHOTFSIDLERETRIES;
  if (ie->idleWaitGiven) {
    o->fsIdleWait = st->opt.SNAPSHOTFSIDLEWAIT;
    o->fsIdleWaitMin = st->ctl.idleWaitMinMs;
    o->fsIdleMinSet = st->ctl.idleWaitMinGiven ? 1 : 0;
  }
  return failed ? RC_NO_MEMORY : 0;
}

int baHandleSnapshotPreProcess(DccPISnapshot* snap, backupSpec* spec, Sess_o* sess) {
  if (snap == nullptr || spec == nullptr || sess == nullptr || spec->fileSpec == nullptr)
    return RC_INVALID_PARM;
  if (!baAllowSnapshot(nullptr, spec, snap, sess, 0)) {
    // A refusal normally means a backup without a snapshot and answers 0; only a request that
    // demands VSS fails.
    if (spec->vss) return RC_SNAP_NO_PROVIDER;
    if (spec->snapshotProvider != BA_SNAP_NONE && spec->backType == BACKTYPE_INCREMENTAL)
      TRACE(TR_SNAPSHOT, "baHandleSnapshotPreProcess(): %s refused for '%s'\n",
            baSnapProviderName(spec->snapshotProvider), spec->fileSpec->fs);
    spec->snapshotProvider = BA_SNAP_NONE;
    return 0;
  }
  // A set snapshot covers every volume the file list names.
  const baSnapshotCalls_t* sc = baGetSnapshotCalls();
  // Outside set mode the list file is not read here, and ensureVolumes supplies the request's own
  // file space if there are no entries.
  if (spec->isFileList && sc->setMode(snap)) {
    const int lrc = BuildSnapListForFileList(spec);
    if (lrc != 0) return lrc;
  }
  uint8_t pi = 0;
  int rc = BaInitSnapshotProvider(snap, spec, &pi);
  // A provider that cannot be bound is an error only when the request treats snapshot failures as
  // fatal. Otherwise nothing is registered and the answer is 0.
  if (rc != 0) return spec->snapshotFatal ? rc : 0;
  LinkedList_t* list = ensureVolumes(spec);
  if (list == nullptr) return RC_NO_MEMORY;
  rc = 0;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    auto* vol = static_cast<snapVolEntry_t*>(n->data);
    // Serves only the lookup and is freed in each round; a new control entry gets its own element
    // from prepareControl.
    kvrSnapVolumeList_t el{};
    rc = BaPrepareSnapshotVolumeInfo(&el, vol, pi);
    if (rc != 0) {
      freeElementTexts(&el);
      return rc;
    }
    // A volume already registered keeps its entry, so running this again for the same volumes adds
    // no duplicates.
    if (findControl(sc, snap, &el) == nullptr) {
      auto* c = static_cast<snapControl*>(dsCalloc(1, sizeof(snapControl)));
      rc = c == nullptr ? RC_NO_MEMORY : prepareControl(snap, spec, sess, c, vol, pi);
      if (rc == 0) rc = sc->addListItem(snap, c);
      // The entry is still ours both when prepareControl fails and when the list does not take it.
      // Entries added in earlier rounds stay registered.
      if (rc != 0) {
        if (c != nullptr) baFreeSnapControl(c);
        freeElementTexts(&el);
        return rc;
      }
    } else {
      rc = 0;
    }
    freeElementTexts(&el);
  }
  return rc;
}

// ---- The start ----

int BaCheckAndStartSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap,
                            Sess_o* sess, int report, int noCount) {
  if (!baAllowSnapshot(bo, spec, snap, sess, report)) {
    // Clears a provider that the decision may have left behind, so the request does not look as if
    // it had a snapshot.
    if (spec != nullptr) spec->snapshotProvider = BA_SNAP_NONE;
    return 0;
  }
  return BaStartSnapshot(bo, spec, snap, noCount);
}

// Starts or reuses a snapshot for each volume and then runs the post-snapshot command once. A
// failed volume is reported and the next one is tried, unless failures are fatal; the 0 at the end
// therefore does not prove that snapshots were started.
int BaStartSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap, int noCount) {
  if (bo == nullptr || spec == nullptr || spec->fileSpec == nullptr) return RC_INVALID_PARM;
  LinkedList_t* list = ensureVolumes(spec);
  if (list == nullptr) return RC_NO_MEMORY;
  for (llNode_t* n = list->head; n != nullptr; n = n->next) {
    const int rc = baHandleSnapshot(bo, spec, snap, static_cast<snapVolEntry_t*>(n->data), noCount);
    if (rc == RC_SNAP_STARTED || rc == RC_SNAP_REUSED || rc == 667) continue;
    // Not reported through the callback: without the vss flag the volume is simply left without a
    // snapshot.
    if (rc == RC_SNAP_NO_PROVIDER) {
      if (spec->vss) return rc;
      continue;
    }
    reportFailure(bo, spec, rc);
    // Tells the caller that the callback has already been given the cause, which the code itself
    // no longer carries.
    if (spec->snapshotFatal) return RC_BA_REPORTED;
  }
  if (spec->postSnapshotCmd != nullptr && spec->postSnapshotCmd[0] != '\0') {
    // The command is the user's own; the shell runs it as given.
    const int crc = psCmdExecute(spec->postSnapshotCmd, 1);
    if (crc != 0) {
      TRACE(TR_SNAPSHOT, "BaStartSnapshot(): '%s' ended with %d\n", spec->postSnapshotCmd, crc);
      const baSnapshotCalls_t* sc = baGetSnapshotCalls();
      if (snap != nullptr && sc != nullptr) sc->cancelSnapshot(snap, sc->setHandle(snap) + 1);
      return RC_SNAP_POSTCMD_FAILED;
    }
  }
  return 0;
}

// Starts a snapshot for one volume or joins one in use. Success is RC_SNAP_STARTED or
// RC_SNAP_REUSED, not 0. From the lock onward the returns go through unlockWith, except the
// successful end, which unlocks by itself; a new return in between must do the same.
int baHandleSnapshot(backupPrivObject_t* bo, backupSpec* spec, DccPISnapshot* snap,
                     snapVolEntry_t* vol, int noCount) {
  if (bo == nullptr || bo->sess == nullptr || spec == nullptr || vol == nullptr ||
      vol->volumeName == nullptr || vol->volumeName[0] == '\0')
    return RC_INVALID_PARM;
  const baSnapshotCalls_t* sc = baGetSnapshotCalls();
  if (snap == nullptr || sc == nullptr || sessGetOptions(bo->sess) == nullptr) return RC_NO_MEMORY;
  uint8_t pi = 0;
  int rc = BaInitSnapshotProvider(snap, spec, &pi);
  if (rc != 0) return rc;
  void* requestor = nullptr;
  if ((rc = psGetBackupRequestor(spec, pi, &requestor)) != 0) return rc;
  kvrSnapVolumeList_t el{};
  if ((rc = BaPrepareSnapshotVolumeInfo(&el, vol, pi)) != 0) {
    freeElementTexts(&el);
    return rc;
  }
  // Frees the element's texts on any later return, including the target name that is added further
  // down.
  struct ElementGuard {
    kvrSnapVolumeList_t* e;
    ~ElementGuard() { freeElementTexts(e); }
  } elGuard{&el};

  sc->lock(snap);
  if ((rc = sc->prepareCallBack(snap, bo->sess)) != 0) return unlockWith(sc, snap, rc);
  snapControl* c = findControl(sc, snap, &el);
  // From here on c may be null only outside set mode; the set branch below relies on this when it
  // reads c.
  if (sc->setMode(snap) && c == nullptr) return unlockWith(sc, snap, RC_SNAP_FAILED);

  if (c != nullptr && c->numInUse > 0) {
    if (c->snapState < SNAP_STATE_CANCELLED || sc->takesSets(snap)) {
      // Example: an entry with one user goes to 2 when a second request joins, but stays at 1 with
      // noCount, which suits a caller that will not release a use of its own.
      if (!noCount) ++c->numInUse;
      const char* alias = c->virtualVolName != nullptr ? c->virtualVolName : "";
      useAlias(bo, spec, c->snapHandle, alias);
      fillVolume(vol, alias, c->snapInfo1, c->snapInfo2, c->snapInfo3, c->snapProviderId);
      return unlockWith(sc, snap, RC_SNAP_REUSED);
    }
    // A snapshot that belongs to a set cannot be replaced alone, so the request fails here;
    // outside set mode the old one is shut down and a new one is made.
    if (sc->setMode(snap)) return unlockWith(sc, snap, RC_SNAP_SET_NOT_REUSABLE);
    // The shutdown comes first because it needs the handle stored in c. After the removal c must
    // not be read again, hence the null.
    sc->shutdownSnapshot(snap, c->snapHandle, 1);
    sc->delListItem(snap, c);
    c = nullptr;
  }

  uint32_t handle = 0;
  // In set mode the snapshot must already have been initialized under its control entry, and only
  // the handle is picked up. Otherwise initializeSnapshot makes a new one and supplies the handle.
  if (sc->setMode(snap)) {
    if (c->snapState == SNAP_STATE_NONE || c->snapRc != 0) return unlockWith(sc, snap, c->snapRc);
    handle = c->snapHandle;
  } else {
    auto* o = static_cast<kvrSnapshotOptions_t*>(dsCalloc(1, sizeof(kvrSnapshotOptions_t)));
    rc = o == nullptr ? RC_NO_MEMORY : BaPrepareSnapshotOptions(o, sessGetOptions(bo->sess), pi);
    if (rc == 0 && o->cacheLocation != nullptr) {
      el.tgtVolName = dupText(o->cacheLocation);
      if (el.tgtVolName == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == 0) {
      el.cacheSize = o->cacheSize;
      o->backupRequestor = requestor;
      rc = sc->initializeSnapshot(snap, &el, o, &handle);
    }
    // The options serve only the initialize call and are released whether it worked or not; the
    // null of a failed allocation is accepted.
    baFreeSnapOptions(o);
    if (rc != 0) return unlockWith(sc, snap, rc);
    if (c == nullptr) c = sc->findByVolume(snap, el.srcVolName);
  }

  fmSetSnapHandle(spec->fileSpec, handle);
  kvrSnapshotData_t* data = newData();
  if (data == nullptr) return unlockWith(sc, snap, RC_NO_MEMORY);
  std::unique_ptr<kvrSnapshotData_t, void (*)(kvrSnapshotData_t*)> dataGuard(
      data, [](kvrSnapshotData_t* d) { dsFree(d); });
  if ((rc = sc->preStartSnapshot(snap, handle, data)) != 0) return unlockWith(sc, snap, rc);
  if ((rc = sc->startSnapshotSet(snap, sc->setHandle(snap))) != 0) return unlockWith(sc, snap, rc);
  rc = sc->startSnapshot(snap, handle, data);
  if (rc != 0) {
    // Clears whatever the failed start left in the data, so the post-start step sees only the
    // versions and the failure mark. It runs before the shutdown, while the handle is still in
    // use.
    memset(data, 0, sizeof *data);
    data->stVersion = 2;
    data->volData.stVersion = 1;
    data->startFailed = 1;
    sc->postStartSnapshot(snap, handle, data);
    sc->shutdownSnapshot(snap, handle, 1);
    return unlockWith(sc, snap, rc);
  }
  // Points into data, which is freed on return, so the volume entry takes copies of the texts.
  const char* alias = data->volData.virtualVolName;
  fillVolume(vol, alias, data->volData.snapInfo1, data->volData.snapInfo2,
             data->volData.snapInfo3, pi);
  sc->unlock(snap);
  useAlias(bo, spec, handle, alias);
  // On success this step runs after the lock is released, unlike in the failure branch. A failing
  // post-snapshot command is reported but does not undo the snapshot: the result is still
  // RC_SNAP_STARTED.
  if (sc->postStartSnapshot(snap, handle, data) == RC_SNAP_POSTCMD_FAILED && bo->callback != nullptr) {
    TxnBlock item{};
    item.itemKind = 1;
    item.fileSpec = spec->fileSpec;
    item.itemRc = RC_SNAP_POSTCMD_FAILED;
    bo->callback(BA_CB_FAILED, &item, bo->callbackData);
  }
  return RC_SNAP_STARTED;
}
