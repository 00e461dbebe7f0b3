// The machine's volumes as the image plug-in sees them: the block devices of
// the partition list, the file systems of the file-system table and the mount
// table, sizes, volume preparation by the mount commands, error translation
// and the debug file.
#include <fcntl.h>
#include <linux/fs.h>
#include <mntent.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin/image/common/imgctrl.h"
#include "plugin/image/common/imgint64.h"
#include "plugin/image/common/imgrc.h"
#include "plugin/image/common/imgtrace.h"
#include "plugin/image/common/imgutil.h"
#include "plugin/image/common/psimage.h"

// Finds the machine's volumes, describes them, and prepares them for an image backup or restore.
// fsDevObj builds a device table from the partition list and then marks the entries that the
// file-system and mount tables name; the free functions answer single lookups by reading those
// tables anew. The psInitFor and psTerminate functions work in pairs around a transfer, unmounting
// and mounting through psRunCommand and using the mountState saved in lvAttrib to restore the
// earlier state. Table files, device directory and command paths come from the one static object
// returned here by reference, so a change to it affects later calls.
psVolPaths& psVolumePaths() {
  static psVolPaths paths;
  return paths;
}

namespace {

void traceRcText(int rc, const char* what) {
  char text[128], line[1400];
  imgRCMsg(uint16_t(rc), text);
  snprintf(line, sizeof line, "%s: %s", text, what);
  kvrTrace(0, line);
}

// A null source gives an empty name, and a name too long for dst is cut but still terminated.
void copyName(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

// Holds its own strings because getmntent_r returns pointers into a buffer that the next call
// overwrites.
struct MountLine {
  std::string dev, dir, type, opts;
};

// The entries of an fstab-form file; false when it cannot be opened.
bool readTable(const std::string& file, std::vector<MountLine>* out) {
  FILE* f = setmntent(file.c_str(), "r");
  if (!f) return false;
  mntent ent{};
  char buf[4096];
  while (getmntent_r(f, &ent, buf, sizeof buf))
    out->push_back({ent.mnt_fsname ? ent.mnt_fsname : "", ent.mnt_dir ? ent.mnt_dir : "",
                    ent.mnt_type ? ent.mnt_type : "", ent.mnt_opts ? ent.mnt_opts : ""});
  endmntent(f);
  return true;
}

// The device a file-system table's first field names: a UUID= or LABEL=
// name through the device directory's links, else the field itself. Empty
// when the link is missing.
std::string deviceOf(const std::string& spec) {
  const psVolPaths& p = psVolumePaths();
  const std::string* dir = spec.rfind("UUID=", 0) == 0    ? &p.byUuid
                           : spec.rfind("LABEL=", 0) == 0 ? &p.byLabel
                                                          : nullptr;
  if (dir == nullptr) return spec;
  // "UUID=ab12" gives the name "ab12", looked up as a link in byUuid.
  const std::string name = spec.substr(spec.find('=') + 1);
  // A slash in the name would lead out of the link directory, so such a name counts as missing, as
  // does an empty one.
  if (name.empty() || name.find('/') != std::string::npos) return "";
  char real[PATH_MAX];
  if (realpath((*dir + "/" + name).c_str(), real) == nullptr) return "";
  return real;
}

// The entries of the file-system table, their devices resolved, then those of
// the mount table (the last mount on a point last): one lookup of mount
// points and devices for the backup and the restore alike. False when
// neither table can be read.
bool readVolumeTables(std::vector<MountLine>* fstab, std::vector<MountLine>* mounts) {
  const bool haveFstab = readTable(psVolumePaths().fstab, fstab);
  for (auto& l : *fstab) l.dev = deviceOf(l.dev);
  // The two reads are separate statements so that the mount table is read even when the first
  // succeeded; a single || expression would skip it.
  const bool haveMounts = readTable(psVolumePaths().mounts, mounts);
  return haveFstab || haveMounts;
}

// Whole items between commas are compared, so "rw,errors=remount-ro" does not count as having
// "ro".
bool hasOption(const std::string& opts, const char* want) {
  std::stringstream ss(opts);
  std::string o;
  while (std::getline(ss, o, ','))
    if (o == want) return true;
  return false;
}

// The words of the file, for the membership test of the metadevice
// configuration.
bool readWords(const std::string& file, std::set<std::string>* words) {
  std::ifstream in(file);
  if (!in) return false;
  std::string w;
  while (in >> w) {
    words->insert(w);
    // A slice named as a path counts by its last component too.
    size_t slash = w.rfind('/');
    // "/dev/dsk/c1t0d0s0" is stored whole and also as "c1t0d0s0", the form in which the partition
    // list gives its names.
    if (slash != std::string::npos) words->insert(w.substr(slash + 1));
  }
  return true;
}

// The device names of the partition list.
bool readPartitions(const std::string& file, std::vector<std::string>* names) {
  std::ifstream in(file);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string major, minor, blocks, name;
    // A line with fewer than four fields, such as the blank one under the heading, is passed over;
    // the heading itself is dropped by its first word.
    if (!(ss >> major >> minor >> blocks >> name)) continue;
    if (major == "major") continue;
    names->push_back(name);
  }
  return true;
}

// Regular files are accepted beside block devices, and stat follows links, so a link to either one
// passes too.
bool isVolumeNode(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

void AddfsDevTab(void* item, void* data, int) { memcpy(item, data, sizeof(fsDevTable)); }
// Only the file-system side of an entry is replaced. devName stays as it was, since it is the key
// by which addTable found the entry.
void UpdFsNameNType(void* item, void* data, int) {
  auto* e = static_cast<fsDevTable*>(item);
  auto* d = static_cast<fsDevTable*>(data);
  memcpy(e->fsName, d->fsName, sizeof e->fsName);
  e->fsType = d->fsType;
  e->isRaw = d->isRaw;
  e->word2 = d->word2;
}
void AddLvOnlyTab(void* item, void* data, int) { memcpy(item, data, sizeof(lvOnlyTab)); }
// Returns 0 for equal names, 1 when the item's name sorts after the key and 2 when it sorts
// before; the sign of strcmp is not passed on.
dsCompare_t SearchOnDevName(void* item, void* key) {
  int c = strcmp(static_cast<fsDevTable*>(item)->devName, static_cast<const char*>(key));
  return c == 0 ? 0 : c > 0 ? 1 : 2;
}
dsCompare_t SearchOnFsName(void* item, void* key) {
  int c = strcmp(static_cast<fsDevTable*>(item)->fsName, static_cast<const char*>(key));
  return c == 0 ? 0 : c > 0 ? 1 : 2;
}

}  // namespace

int32_t psFsTypeCode(const char* type) {
  if (!type) return IMG_FS_OTHER;
  if (!strcmp(type, "ext2")) return IMG_FS_EXT2;
  if (!strcmp(type, "ext3")) return IMG_FS_EXT3;
  if (!strcmp(type, "xfs")) return IMG_FS_XFS;
  return IMG_FS_OTHER;
}

// The caller's buffer must hold 1025 bytes. "/dev/dsk/c1t0d0s0" becomes "/dev/rdsk/c1t0d0s0" if
// that path exists; any other name is copied unchanged. The result is 0 in each case, even for
// null arguments, which leave raw untouched.
int psGetRawName(const char* block, char* raw) {
  if (!block || !raw) return 0;
  // A name with a "dsk" component has its character twin under "rdsk" when
  // one exists; otherwise the block device is read itself.
  const char* p = block;
  const char* hit = nullptr;
  while ((p = strstr(p, "dsk")) != nullptr) {
    // Testing the slashes on both sides keeps "rdsk" or "mydsk1" from matching. Reading p[3] stays
    // within the string, as it is at worst the terminator.
    if (p > block && p[-1] == '/' && p[3] == '/') {
      hit = p;
      break;
    }
    ++p;
  }
  if (hit) {
    std::string cand = std::string(block, size_t(hit - block)) + "r" + hit;
    struct stat st;
    if (stat(cand.c_str(), &st) == 0) {
      copyName(raw, 1025, cand.c_str());
      return 0;
    }
  }
  // Source and target of snprintf must not overlap, so a conversion in place skips the copy.
  if (raw != block) copyName(raw, 1025, block);
  return 0;
}

// *size is -1 unless the size was found, so a failure cannot be taken for an empty volume. The
// unnamed second argument has no effect. Regular files give their length and block devices are
// asked by ioctl; other kinds are refused.
int psDeviceSize(const char* name, int, int64_t* size) {
  if (size) *size = -1;
  if (!name || !size) return IMG_RC_NULL_DEVICE;
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return IMG_RC_NOT_LOCAL;
  struct stat st;
  int rc = 0;
  if (fstat(fd, &st) != 0) {
    rc = IMG_RC_ACCESS;
  } else if (S_ISREG(st.st_mode)) {
    *size = st.st_size;
  } else if (S_ISBLK(st.st_mode)) {
    uint64_t bytes = 0;
    if (ioctl(fd, BLKGETSIZE64, &bytes) == 0)
      *size = int64_t(bytes);
    else
      rc = errno == ENOTTY || errno == EOPNOTSUPP ? IMG_RC_NO_VTOC : IMG_RC_ACCESS;
  } else {
    rc = IMG_RC_NO_VTOC;
  }
  close(fd);
  return rc;
}

// Runs argv[0] without a shell or a search of PATH, so it must be a usable path, and argv must end
// with a null pointer. Returns the exit status, or 901 when the command could not be started. A
// command killed by a signal returns the signal's number, so exit status 9 and signal 9 look
// alike; both are failures to a caller that tests for non-zero.
int psRunCommand(const char* const* argv, std::string* output) {
  if (!argv || !argv[0]) return 901;
  int pipefd[2] = {-1, -1};
  if (output && pipe2(pipefd, O_CLOEXEC) != 0) return 901;
  pid_t pid = fork();
  if (pid < 0) {
    if (output) {
      close(pipefd[0]);
      close(pipefd[1]);
    }
    return 901;
  }
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      if (!output) dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // This comes after the /dev/null redirections, and the copy made by dup2 does not carry
    // O_CLOEXEC, so standard output survives execv while the original pipe ends are closed by it.
    if (output) dup2(pipefd[1], 1);
    execv(argv[0], const_cast<char* const*>(argv));
    // _exit leaves without running the parent's exit handlers or flushing its stdio buffers a
    // second time. Status 127 is turned into 901 by the parent.
    _exit(127);
  }
  if (output) {
    // The parent must close its own write end, or the read loop would never see the end of the
    // pipe.
    close(pipefd[1]);
    char buf[4096];
    ssize_t n;
    // The pipe is drained before waitpid: a child whose output fills the pipe would block in write
    // while the parent waited for it to exit.
    while ((n = read(pipefd[0], buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      output->append(buf, size_t(n));
    }
    close(pipefd[0]);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 131;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 127 ? 901 : WEXITSTATUS(status);
  return WIFSIGNALED(status) ? WTERMSIG(status) : 131;
}

fsDevObj::fsDevObj() : devTab_(nullptr), lvTab_(nullptr) {}

fsDevObj::~fsDevObj() {
  delete devTab_;
  delete lvTab_;
}

fsDevTable* fsDevObj::entry(int i) {
  return devTab_ ? static_cast<fsDevTable*>(devTab_->GetItem(i)) : nullptr;
}
lvOnlyTab* fsDevObj::volume(int i) {
  return lvTab_ ? static_cast<lvOnlyTab*>(lvTab_->GetItem(i)) : nullptr;
}
int fsDevObj::volumeCount() { return lvTab_ ? lvTab_->count() : 0; }
int fsDevObj::entryCount() { return devTab_ ? devTab_->count() : 0; }

void fsDevObj::CleanfsDevTab() {
  if (devTab_) devTab_->DeleteAllItems();
}
void fsDevObj::CleanlvOnlyTab() {
  if (lvTab_) lvTab_->DeleteAllItems();
}
void fsDevObj::TableCleanUp() {
  CleanfsDevTab();
  CleanlvOnlyTab();
}

// Both tables are emptied before the rebuild because the build functions add to whatever the
// tables already hold.
int fsDevObj::Refresh() {
  TableCleanUp();
  int rc = BuildfsDevTab();
  return rc ? rc : BuildlvOnlyTab();
}

// Adds an entry for each usable device of the partition list. Devices named by the metadevice
// configuration, controlled by the volume manager, lacking a suitable node or giving no size are
// skipped one by one; an unreadable list or an over-long path ends the scan with an error. devTab_
// must exist already, which BuildfsDevTab sees to.
int fsDevObj::InsertDevInfo() {
  const psVolPaths& p = psVolumePaths();
  // The metadevice configurations are read directly: a slice they name
  // belongs to a metadevice.
  std::set<std::string> mdWords;
  // Only this file switches the metadevice test on; words from the other configuration widen the
  // set but have no effect if this one cannot be read.
  bool diskSuite = readWords(p.mdConf2, &mdWords);
  (void)readWords(p.mdConf1, &mdWords);

  // Disks under the volume manager's control, when it is there; its listing
  // is read through a pipe.
  std::vector<std::string> vxDisks;
  struct stat st;
  if (stat(p.vxDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const char* argv[] = {p.vxList.c_str(), "-q", "list", nullptr};
    std::string listing;
    // Only a failure to start is excluded here; a listing from a command that ended with another
    // status is still used.
    if (psRunCommand(argv, &listing) != 901) {
      std::stringstream ss(listing);
      std::string dev, type, disk, group, status;
      while (ss >> dev >> type >> disk >> group >> status) {
        size_t s = dev.find('s');
        // Cutting at the first "s" turns the slice "c1t0d0s2" into the disk "c1t0d0", which then
        // matches the other slices of that disk as well.
        if (s != std::string::npos) dev.resize(s);
        // A group of "-" means the disk is in no group, so it remains available as a volume of its
        // own.
        if (group != "-") vxDisks.push_back(dev);
      }
    }
  }

  std::vector<std::string> names;
  if (!readPartitions(p.partitions, &names)) {
    traceRcText(IMG_RC_OS_CALL, p.partitions.c_str());
    return IMG_RC_OS_CALL;
  }
  for (const std::string& name : names) {
    if (diskSuite && mdWords.count(name)) continue;
    bool underVx = false;
    for (const auto& d : vxDisks)
      if (!d.empty() && name.find(d) != std::string::npos) underVx = true;
    if (underVx) continue;
    std::string path = p.devDir + "/" + name;
    if (path.size() > 1024) {
      traceRcText(IMG_RC_PATH_LONG, path.c_str());
      return IMG_RC_OS_CALL;
    }
    if (!isVolumeNode(path.c_str())) continue;
    if (name == "c0t0d0s2") continue;  // the whole-disk slice
    int64_t size = 0;
    // The size itself is not stored. The call serves as a test that the device can be opened and
    // measured; BuildlvAttrib measures it again when needed.
    if (psDeviceSize(path.c_str(), 1, &size) != 0) continue;
    fsDevTable e{};
    // Each device starts as raw, with its own path as file-system name, and stays so unless
    // addTable finds it in a table.
    copyName(e.fsName, sizeof e.fsName, path.c_str());
    copyName(e.devName, sizeof e.devName, path.c_str());
    e.fsType = IMG_FS_RAW;
    e.isRaw = 1;
    if (devTab_->InsertItem(&e, int(sizeof e), AddfsDevTab) < 0) {
      char line[1100];
      snprintf(line, sizeof line, "Cannot add %s into fsDevTable.", path.c_str());
      kvrTrace(0, line);
      continue;
    }
    imgTraceLine(0, path.c_str(), PI_IMG_TR_IMAGE);
  }
  return 0;
}

// Marks devices that a table names as file systems; it adds no entries, so table lines for devices
// absent from devTab_ are ignored. The second argument is not used.
int fsDevObj::addTable(const char* file, bool) {
  std::vector<MountLine> lines;
  if (!readTable(file, &lines)) {
    traceRcText(IMG_RC_OS_CALL, file);
    return IMG_RC_OS_CALL;
  }
  for (const auto& l : lines) {
    fsDevTable u{};
    // The mount point is the name unless it is empty or "none", when the type stands in. A line
    // with directory "none" and type "swap" therefore gets the name "swap".
    const char* fsName = !l.dir.empty() && l.dir != "none" ? l.dir.c_str()
                         : !l.type.empty()                 ? l.type.c_str()
                                                           : "specialdevice";
    copyName(u.fsName, sizeof u.fsName, fsName);
    u.fsType = psFsTypeCode(l.type.c_str());
    u.isRaw = 0;
    const std::string device = deviceOf(l.dev);
    int i = devTab_->FindItem(const_cast<char*>(device.c_str()), SearchOnDevName);
    if (i >= 0) devTab_->UpdateItem(&u, i, UpdFsNameNType);
  }
  return 0;
}

// Any step that fails ends the build, so both tables must be readable here, whereas
// readVolumeTables is content with one.
int fsDevObj::BuildfsDevTab() {
  if (!devTab_) {
    devTab_ = new (std::nothrow) DFcgArray();
    if (!devTab_) return IMG_RC_NO_TABLE;
  }
  int rc = InsertDevInfo();
  if (rc) return rc;
  // Mounted file systems override the file-system table.
  rc = addTable(psVolumePaths().fstab.c_str(), false);
  if (rc) return rc;
  return addTable(psVolumePaths().mounts.c_str(), true);
}

// Needs the file-system marks to be in place, since it takes only entries still raw after
// addTable. Builds the device table first if there is none.
int fsDevObj::BuildlvOnlyTab() {
  if (!devTab_) {
    int rc = BuildfsDevTab();
    if (rc) return rc;
  }
  if (!lvTab_) {
    lvTab_ = new (std::nothrow) DFcgArray();
    if (!lvTab_) return IMG_RC_NO_TABLE;
  }
  int n = devTab_->count();
  for (int i = 0; i < n; ++i) {
    fsDevTable* e = entry(i);
    if (!e || e->isRaw != 1) continue;
    lvOnlyTab v{};
    memcpy(v.devName, e->devName, sizeof v.devName);
    memcpy(v.words, e->words, sizeof v.words);
    lvTab_->InsertItem(&v, int(sizeof v), AddLvOnlyTab);
  }
  return 0;
}

// The device must be spelled as in the table, since names are compared as text. The names, type
// and raw flag are filled in even when the measurement then fails; in that case the size field is
// set from -1 and the code is returned. mountState is not touched.
int fsDevObj::BuildlvAttrib(const char* device, lvAttrib* lv) {
  if (!device || !lv) return IMG_RC_NULL_DEVICE;
  if (!devTab_) return IMG_RC_INTERNAL;
  int i = devTab_->FindItem(const_cast<char*>(device), SearchOnDevName);
  fsDevTable* e = i >= 0 ? entry(i) : nullptr;
  if (!e) {
    traceRcText(IMG_RC_NOT_LOCAL, device);
    return IMG_RC_NOT_LOCAL;
  }
  copyName(lv->devName, sizeof lv->devName, e->devName);
  copyName(lv->fsName, sizeof lv->fsName, e->fsName[0] ? e->fsName : e->devName);
  lv->fsType = e->fsType;
  lv->isRaw = e->isRaw;
  memcpy(lv->words, e->words, sizeof lv->words);
  int64_t size = -1;
  int rc = psDeviceSize(device, 0, &size);
  lv->size = dFrom64(uint64_t(size));
  return rc;
}

int fsDevObj::FsName2DevName(const char* fsName, char* devName) {
  if (!devTab_) return IMG_RC_INTERNAL;
  int i = devTab_->FindItem(const_cast<char*>(fsName ? fsName : ""), SearchOnFsName);
  fsDevTable* e = i >= 0 ? entry(i) : nullptr;
  if (!e) return IMG_RC_NOT_LOCAL;
  copyName(devName, 1025, e->devName);
  return 0;
}

int fsDevObj::DevName2FsName(const char* devName, char* fsName) {
  if (!devTab_) return IMG_RC_INTERNAL;
  int i = devTab_->FindItem(const_cast<char*>(devName ? devName : ""), SearchOnDevName);
  fsDevTable* e = i >= 0 ? entry(i) : nullptr;
  if (!e) return IMG_RC_NOT_LOCAL;
  copyName(fsName, 1025, e->fsName);
  return 0;
}

// Returns 0 when the name is in the logical-volume table, not a truth value. IMG_RC_INTERNAL means
// that BuildlvOnlyTab has not created the table yet.
int fsDevObj::IsValidLV(const char* devName) {
  if (!lvTab_) return IMG_RC_INTERNAL;
  int n = lvTab_->count();
  for (int i = 0; i < n; ++i) {
    lvOnlyTab* v = volume(i);
    if (v && devName && !strcmp(v->devName, devName)) return 0;
  }
  return IMG_RC_NOT_LOCAL;
}

// The caller owns the object and must delete it even when the code is non-zero, because *out is
// also set after a failed build. Only a null out or a failed allocation leaves *out alone.
int psBuildfsDevObj(fsDevObj** out) {
  if (!out) return IMG_RC_NO_MEMORY;
  auto* t = new (std::nothrow) fsDevObj();
  if (!t) return IMG_RC_NO_MEMORY;
  int rc = t->BuildfsDevTab();
  if (!rc) rc = t->BuildlvOnlyTab();
  *out = t;
  return rc;
}

// The file-system table is asked first and its first usable line wins; a line whose UUID or label
// did not resolve is passed over, so the mount table can still answer. There the last match wins.
// Returns -1 when neither table can be read. The device buffer must hold 1025 bytes.
int psFsName2DevName(const char* mount, char* device) {
  std::vector<MountLine> fstab, mounts;
  if (!readVolumeTables(&fstab, &mounts)) return -1;
  if (mount == nullptr) return IMG_RC_NOT_LOCAL;
  for (const auto& l : fstab)
    if (l.dir == mount && !l.dev.empty()) {
      copyName(device, 1025, l.dev.c_str());
      return 0;
    }
  const MountLine* hit = nullptr;
  for (const auto& l : mounts)
    if (l.dir == mount) hit = &l;
  if (hit == nullptr || hit->dev.size() >= 1025) return IMG_RC_NOT_LOCAL;
  copyName(device, 1025, hit->dev.c_str());
  return 0;
}

// The reverse lookup, also with the file-system table first, but taking the first match in both
// tables. Devices are compared as text, so another path to the same device is not found.
int psDevName2FsName(const char* device, char* mount) {
  std::vector<MountLine> fstab, mounts;
  if (!readVolumeTables(&fstab, &mounts)) return -1;
  if (device == nullptr) return IMG_RC_NOT_LOCAL;
  for (const auto* table : {&fstab, &mounts})
    for (const auto& l : *table)
      if (!l.dev.empty() && l.dev == device) {
        copyName(mount, 1025, l.dir.c_str());
        return 0;
      }
  return IMG_RC_NOT_LOCAL;
}

int psGetLvAttrib(const char* device, lvAttrib* lv) {
  if (!device || !lv) return IMG_RC_NULL_DEVICE;
  int64_t size = -1;
  int rc = psDeviceSize(device, 0, &size);
  lv->size = dFrom64(uint64_t(size));
  copyName(lv->devName, sizeof lv->devName, device);
  copyName(lv->fsName, sizeof lv->fsName, device);
  lv->mountState = 0;
  lv->fsType = IMG_FS_RAW;
  lv->isRaw = 1;
  return rc;
}

// Needs the device name already found, normally by psFsName2DevName. The mount table decides type
// and mount state; the file-system table is read only when the file system is not mounted. If
// neither lists the mount point, mountState and fsType keep the values the caller had in them.
int psGetFsAttrib(const char* mount, const char* device, lvAttrib* lv) {
  if (!mount || !device || !lv) return IMG_RC_NULL_DEVICE;
  std::string sm = std::string(mount) + "/.SpaceMan";
  struct stat st;
  // lstat makes a link of that name count too, even when its target is gone.
  if (lstat(sm.c_str(), &st) == 0) {
    char line[1200];
    snprintf(line, sizeof line, "psGetFsAttrib: %s is under space management", mount);
    kvrTrace(0, line);
    return IMG_RC_SPACE_MANAGED;
  }
  int64_t size = -1;
  int rc = psDeviceSize(device, 0, &size);
  if (rc) return rc;
  lv->size = dFrom64(uint64_t(size));
  lv->isRaw = 0;
  copyName(lv->devName, sizeof lv->devName, device);
  copyName(lv->fsName, sizeof lv->fsName, mount);
  std::vector<MountLine> lines;
  if (!readTable(psVolumePaths().mounts, &lines)) return IMG_RC_NULL_DEVICE;
  const MountLine* hit = nullptr;
  for (const auto& l : lines)
    if (l.dir == mount) hit = &l;  // the last mount on the point is the one seen
  std::vector<MountLine> tab;
  if (!hit) {
    if (!readTable(psVolumePaths().fstab, &tab)) return IMG_RC_NULL_DEVICE;
    for (const auto& l : tab)
      if (l.dir == mount) {
        hit = &l;
        break;
      }
  }
  if (hit) {
    // 1 stands for read-only and 0 for writable; psMount later takes the same value as its
    // readOnly argument.
    lv->mountState = hasOption(hit->opts, "ro") ? 1 : 0;
    lv->fsType = psFsTypeCode(hit->type.c_str());
  }
  return 0;
}

int psGetVolNameToSnapshot(const char* volume, char* out, lvAttrib* lv) {
  if (!volume || !out) return IMG_RC_NO_MEMORY;
  if (lv && lv->isRaw) {
    copyName(out, 1025, volume);
    return 0;
  }
  psFsName2DevName(volume, out);
  return 0;
}

// Only the lowest bit of readOnly counts: 1 adds "-o ro", while 0 and 2 do not. A type outside the
// three known ones is left for the mount command to determine.
int psMount(const char* device, const char* mount, int readOnly, int32_t fsType) {
  if (!device || !mount) return IMG_RC_MOUNT;
  std::vector<const char*> argv{psVolumePaths().mountCmd.c_str()};
  const char* type = fsType == IMG_FS_EXT2 ? "ext2"
                     : fsType == IMG_FS_EXT3 ? "ext3"
                     : fsType == IMG_FS_XFS  ? "xfs"
                                             : nullptr;
  if (type) {
    argv.push_back("-t");
    argv.push_back(type);
  }
  if (readOnly & 1) {
    argv.push_back("-o");
    argv.push_back("ro");
  }
  // The names are arguments of their own: nothing in them is read as an option.
  argv.push_back("--");
  argv.push_back(device);
  argv.push_back(mount);
  argv.push_back(nullptr);
  int rc = psRunCommand(argv.data());
  if (rc) {
    char line[96];
    snprintf(line, sizeof line, "psMount: mount command failed  with rc= %d \n", rc);
    kvrTrace(0, line);
    return IMG_RC_MOUNT;
  }
  return 0;
}

int psUnmount(lvAttrib* lv) {
  if (!lv) return IMG_RC_NO_MEMORY;
  const char* argv[] = {psVolumePaths().umountCmd.c_str(), "--", lv->fsName, nullptr};
  return psRunCommand(argv) ? IMG_RC_UNMOUNT : 0;
}

int psSetLvAttrib(lvAttrib*, uint32_t) { return 0; }

// Prepares the volume and opens it for reading. mountState is left unchanged on purpose of the
// pairing with psTerminateSend, which reads the state before the backup from it.
int psInitForSend(ImgFileHandle* fh, int staticImage, lvAttrib* lv) {
  if (!fh || !lv) return IMG_RC_NULL_DEVICE;
  if (lv->isRaw) {
    if (staticImage && lv->mountState != 2) psSetLvAttrib(lv, 2);
  } else if (!staticImage) {
    // The file system stays mounted and in use here, so its cached changes are pushed out before
    // the device under it is read.
    sync();
  } else if (lv->mountState != 1) {
    // A static image of a file system reads it mounted read-only.
    int rc = psUnmount(lv);
    if (rc) return rc;
    rc = psMount(lv->devName, lv->fsName, 1, lv->fsType);
    if (rc) return rc;
  }
  fh->flags = IMG_OPEN_READ;
  char raw[1025];
  psGetRawName(lv->devName, raw);
  return psOpen(raw, fh, 0, 0);
}

int psTerminateSend(ImgFileHandle* fh, lvAttrib* lv, int staticImage) {
  if (!fh || !lv) return IMG_RC_NULL_DEVICE;
  // psClose sets the descriptor to 0, so a handle already closed, or one whose open failed, is not
  // closed again.
  if (fh->fd > 0) psClose(fh);
  if (!lv->isRaw && staticImage) {
    if (lv->mountState == 1) return 0;  // it was read-only before
    // The read-only mount made for the static image is removed and the file system mounted with
    // its earlier state; a mountState of 0 brings it back writable.
    if (psUnmount(lv)) return IMG_RC_UNMOUNT;
    return psMount(lv->devName, lv->fsName, int(lv->mountState), lv->fsType);
  }
  return psSetLvAttrib(lv, 0);
}

// Prepares the destination and leaves fh open at its start. A file is created anew at full length.
// A device must match the source's fsType and be at least as large; a larger one needs force.
// These checks come before the unmount, so a refused restore leaves the file system mounted.
int psInitForRcv(ImgFileHandle* fh, lvAttrib* src, lvAttrib* dst, int force) {
  if (!fh || !src || !dst) return IMG_RC_NULL_DEVICE;
  uint64_t imageSize = dTo64(src->size);
  if (dst->restoreToFile) {
    unlink(dst->fsName);
    // Made anew and never through a link: a name swapped in between the
    // removal and the open makes the open fail.
    fh->flags = IMG_OPEN_CREATE;
    const int fd = open(dst->fsName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0400);
    if (fd < 0) {
      fh->fd = 0;
      const int rc = plugimage::TransErrno(errno, "open");
      return rc == IMG_RC_IO ? IMG_RC_OPEN_IO : rc;
    }
    fh->fd = fd;
    static const char zero = 0;
    // Writing one zero at the last byte sets the length: for 4096 bytes it seeks to 4095, writes
    // and returns to 0. Testing for size 0 first keeps imageSize - 1 from wrapping round.
    if (imageSize == 0 || psSetFilePtr(fh, int64_t(imageSize - 1), IMG_SEEK_SET) ||
        psPutBuffer(fh, &zero, 1) || psSetFilePtr(fh, 0, IMG_SEEK_SET)) {
      psClose(fh);
      unlink(dst->fsName);
      return 4184;
    }
    return 0;
  }
  if (src->fsType != dst->fsType) return 4185;
  uint64_t dstSize = dTo64(dst->size);
  if (dstSize < imageSize) return 4184;
  if (dstSize > imageSize && !force) return 4186;
  if (!src->isRaw) {
    int rc = psUnmount(dst);
    if (rc) return rc;
  }
  fh->flags = IMG_OPEN_RDWR;
  char raw[1025];
  psGetRawName(dst->devName, raw);
  const int rc = psOpen(raw, fh, 0, 0);
  // A file system the open cannot write is mounted again as it was.
  if (rc && !src->isRaw) psMount(dst->devName, dst->fsName, int(dst->mountState), dst->fsType);
  return rc;
}

// A file or a raw device needs only the close; a file system is mounted again, with mountState
// choosing read-only or writable.
int psTerminateRcv(ImgFileHandle* fh, lvAttrib* lv) {
  if (!fh || !lv) return IMG_RC_NULL_DEVICE;
  if (fh->fd > 0) psClose(fh);
  if (lv->restoreToFile || lv->isRaw) return 0;
  return psMount(lv->devName, lv->fsName, int(lv->mountState), lv->fsType);
}

// Waits until both prodDone and conDone are 1 before the handle is closed, giving up the processor
// between checks. There is no time limit, so each flag must be set on error paths too.
int psPrepTerminateForSend(CtrlObject* c, SharedUtil*) {
  if (!c) return IMG_RC_INTERNAL;
  while (c->prodDone.load() != 1 || c->conDone.load() != 1) sched_yield();
  int rc = psTerminateSend(&c->fh, &c->lv, int(c->staticImage));
  if (rc) {
    char line[96];
    snprintf(line, sizeof line, "psPrepTerminateForSend: psTerminateSend() failed, rc = %d", rc);
    kvrTrace(0, line);
  }
  // This platform takes no snapshots, so no snapshot plug-in is held.
  return rc;
}

int psPrepTerminateForRecv(CtrlObject* c) {
  return c ? psTerminateRcv(&c->fh, &c->lv) : IMG_RC_INTERNAL;
}

int psFlushBuffers(ImgFileHandle*, lvAttrib* lv, int) {
  if (lv && !lv->isRaw) {
    sync();
    sync();
  }
  return 0;
}

bool psSnapshotOfVolumeSupported(lvAttrib*) { return false; }
bool psNeedToSendObf() { return false; }
bool psNeedsSnapshotCallbackThread() { return false; }
int psGetSkipAmount(lvAttrib*, uint32_t*) { return 0; }
void psGetImgObjInfo(void*, const void*, unsigned) {}
int psEnvSetUp() { return 0; }
void psEnvCleanUp() {}

// Turns an errno into the plug-in's own codes; callName is used only in the trace of an unexpected
// value. psOpen and psInitForRcv replace IMG_RC_IO with IMG_RC_OPEN_IO, so a change to that group
// also changes what they report.
int plugimage::TransErrno(int err, const char* callName) {
  switch (err) {
    case 0: return 0;
    case EPERM: case EACCES: case ENOTDIR: case EISDIR: case EROFS: case EDEADLK: case ETIME:
    case ETIMEDOUT:
      return IMG_RC_ACCESS;
    case ENOENT: case ENODEV: return IMG_RC_NO_DEVICE;
    case EIO: case ENFILE: case EMFILE: case ENOTEMPTY: case EHOSTDOWN: case EHOSTUNREACH:
      return IMG_RC_IO;
    case E2BIG: case ENOMEM: return IMG_RC_NO_MEMORY;
    case EAGAIN: return IMG_RC_AGAIN;
    case EEXIST: return 4172;
    case ETXTBSY: return 4173;
    case EFBIG: case EDQUOT: return 4174;
    case ENOSPC: return IMG_RC_FULL;
    case EREMOTE: return 4180;
    case ENAMETOOLONG: return IMG_RC_PATH_LONG;
    case ELOOP: return 4178;
    case ESTALE: return 4177;
    default: {
      char line[160];
      snprintf(line, sizeof line, "TransErrno: Unexpected error from %s %s, errno = %d",
               callName ? callName : "", "call", err);
      kvrTrace(0, line);
      return IMG_RC_NULL_DEVICE;
    }
  }
}

namespace {

// The debug file: never followed through a link, readable by its owner only.
int openDebugFile() {
  const char* name = getenv("RVQ_IMAGE_DEBUG");
  // An unset or empty variable turns debug output off: both callers return quietly on -1.
  if (!name || !*name) return -1;
  return open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void writeLocked(int fd, const std::string& text) {
  // The offset is still 0 after the open, so a length of 0 locks the whole file. These locks
  // belong to the process: they keep other processes apart, but not threads of this one. If the
  // lock fails, the text is dropped.
  if (lockf(fd, F_LOCK, 0) == 0) {
    (void)!write(fd, text.data(), text.size());
    lockf(fd, F_ULOCK, 0);
  }
}

}  // namespace

// The file is opened for appending without truncation, so the heading goes after any earlier
// contents.
void psCreateDbgFile() {
  int fd = openDebugFile();
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    writeLocked(fd, "\n\n Image Backup Utility Debug File\n\n");
  close(fd);
}

// Opens and closes the file on each call, so no descriptor is kept between messages. Anything but
// a regular file is left unwritten, and a text too long for the line buffer is cut.
void psDebugImage(const char* text) {
  int fd = openDebugFile();
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char now[24];
    GetCurTime(now);
    char line[4096];
    snprintf(line, sizeof line, "(%d): %s => %s\n", int(getpid()), now, text ? text : "");
    writeLocked(fd, line);
  }
  close(fd);
}
