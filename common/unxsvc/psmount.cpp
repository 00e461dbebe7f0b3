// The mount table and file-system information on Linux.
#include "common/unxsvc/psmount.h"

#include <dirent.h>
#include <fcntl.h>
#include <mntent.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <strings.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "common/thrd/psthread.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/transerrno.h"
#include "common/unx/trseam.h"
#include "common/unxsvc/nfsstat.h"
#include "common/unxsvc/psfsquery.h"

static const char trSrcFile[] = "psmount.cpp";

namespace {

constexpr unsigned kMsgVmpIsMountPoint = 1278;
constexpr unsigned kMsgVmpInAutoFS = 1279;
constexpr unsigned kMsgNotByAutomounter = 11108;
constexpr unsigned kMsgNoContainingFS = 11135;
constexpr unsigned kMsgCannotOpen = 21850;
constexpr unsigned kMsgReadingMountTable = 21856;

// The test hook replaces these; the system's files otherwise.
std::string gMounts = "/proc/self/mounts";
constexpr const char* kKernelMountInfo = "/proc/self/mountinfo";
std::string gMountInfo = kKernelMountInfo;
std::string gFstab = "/etc/fstab";
std::string gProcRoot = "/proc";

std::atomic<const psFsOptionHooks*> gHooks{nullptr};

const psFsOptionHooks* hooks() { return gHooks.load(std::memory_order_acquire); }

void copyText(char* dst, const char* src, size_t size) {
  snprintf(dst, size, "%s", src ? src : "");
}

bool inList(const char* s, const char* const* list) {
  for (const char* const* p = list; *p; ++p)
    if (strcmp(s, *p) == 0) return true;
  return false;
}

// Linux names of the types the classification counts as local disks.
const char* const kLocalTypes[] = {"ext2", "ext3",  "ext4", "xfs", "btrfs", "vfat",
                                   "udf",  "tmpfs", "zfs",  "ufs", "vxfs",  nullptr};
// Kernel and helper file systems that hold nothing to back up.
const char* const kPseudoTypes[] = {
    "proc",       "sysfs",           "devtmpfs",    "devpts",      "cgroup",    "cgroup2",
    "securityfs", "debugfs",         "tracefs",     "pstore",      "bpf",       "mqueue",
    "hugetlbfs",  "configfs",        "fusectl",     "binfmt_misc", "efivarfs",  "rpc_pipefs",
    "nsfs",       "overlay",         "swap",        "ramfs",       "selinuxfs", "nfsd",
    "autofs",     "fuse.gvfsd-fuse", "fuse.portal", "squashfs",    nullptr};

// One line of /proc/self/mountinfo, the fields this unit uses.
struct MountInfoLine {
  std::string mountPoint;
  std::string root;  // the directory of the file system that is mounted there
  std::string type;
  std::string superOpts;
  unsigned long dev = 0;  // makedev of major:minor
};

// Undoes the kernel's octal escapes (\040 for a blank) in a mountinfo field.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out +=
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One mountinfo line parsed (its fields split in place); false for a line
// without the fields this unit reads.
bool parseMountInfoLine(char* buf, MountInfoLine* l) {
  std::vector<std::string> fields;
  for (char *save = nullptr, *tok = strtok_r(buf, " \n", &save); tok;
       tok = strtok_r(nullptr, " \n", &save))
    fields.emplace_back(tok);
  // id parent major:minor root mountpoint options [optional...] - type source superopts
  size_t dash = 6;
  while (dash < fields.size() && fields[dash] != "-") ++dash;
  if (fields.size() < 6 || dash + 1 >= fields.size()) return false;
  unsigned maj = 0, min = 0;
  if (sscanf(fields[2].c_str(), "%u:%u", &maj, &min) == 2) l->dev = makedev(maj, min);
  l->root = unescape(fields[3]);
  l->mountPoint = unescape(fields[4]);
  l->type = fields[dash + 1];
  if (dash + 3 < fields.size()) l->superOpts = fields[dash + 3];
  return true;
}

std::vector<MountInfoLine> readMountInfoFile(const char* path) {
  std::vector<MountInfoLine> lines;
  FILE* f = fopen(path, "re");
  if (!f) return lines;
  char buf[8192];
  while (fgets(buf, sizeof buf, f)) {
    MountInfoLine l;
    if (parseMountInfoLine(buf, &l)) lines.push_back(std::move(l));
  }
  fclose(f);
  return lines;
}

// The kernel's mountinfo parsed once and kept with the descriptor it was
// read from: a restore asks for the type of its file system for every
// object, and the kernel builds the whole text on each read. poll() on that
// descriptor reports POLLPRI once a mount or unmount happened since, and
// only then is it read again. A forked child does not share the kept
// descriptor's notice with its parent, and a descriptor opened in another
// mount namespace shows that namespace's table: either opens its own.
class KernelMountInfo {
 public:
  std::vector<MountInfoLine> lines(const char* path) {
    std::lock_guard<std::mutex> g(lock_);
    struct stat ns;
    const ino_t nsIno = stat("/proc/self/ns/mnt", &ns) == 0 ? ns.st_ino : 0;
    if (fd_ >= 0 && (pid_ != psGetPID() || nsIno_ != nsIno || nsIno == 0)) {
      close(fd_);
      fd_ = -1;
    }
    if (fd_ < 0) {
      fd_ = open(path, O_RDONLY | O_CLOEXEC);
      if (fd_ < 0) return readMountInfoFile(path);
      pid_ = psGetPID();
      nsIno_ = nsIno;
      if (!load()) return drop(path);
      return lines_;
    }
    struct pollfd p = {fd_, POLLPRI, 0};
    int n;
    do n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0 || (p.revents & POLLNVAL)) return drop(path);
    if ((p.revents & (POLLPRI | POLLERR)) && !load()) return drop(path);
    return lines_;
  }

 private:
  // Reads the table again from the kept descriptor.
  bool load() {
    if (lseek(fd_, 0, SEEK_SET) != 0) return false;
    std::string text;
    char buf[8192];
    for (;;) {
      ssize_t r = read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return false;
      if (r == 0) break;
      text.append(buf, static_cast<size_t>(r));
    }
    lines_.clear();
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      MountInfoLine l;
      if (parseMountInfoLine(&line[0], &l)) lines_.push_back(std::move(l));
      at = end + 1;
    }
    return true;
  }
  // Gives the descriptor up and answers with a plain read.
  std::vector<MountInfoLine> drop(const char* path) {
    close(fd_);
    fd_ = -1;
    lines_.clear();
    return readMountInfoFile(path);
  }

  std::mutex lock_;
  int fd_ = -1;  // open on the kernel's mountinfo once read; lines_ is its table
  pid_t pid_ = 0;
  ino_t nsIno_ = 0;  // the mount namespace fd_ was opened in
  std::vector<MountInfoLine> lines_;
};

KernelMountInfo gKernelMountInfo;

// The lines of mountinfo in order; empty when it cannot be read. Only the
// kernel's own file gives notice of a change; any other is read every time.
std::vector<MountInfoLine> readMountInfo() {
  if (gMountInfo == kKernelMountInfo) return gKernelMountInfo.lines(gMountInfo.c_str());
  return readMountInfoFile(gMountInfo.c_str());
}

// The value of option key in a comma-separated option text, "" when absent.
std::string optionValue(const std::string& opts, const char* key) {
  std::string k = std::string(key) + "=";
  size_t pos = 0;
  while (pos <= opts.size()) {
    size_t end = opts.find(',', pos);
    if (end == std::string::npos) end = opts.size();
    std::string item = opts.substr(pos, end - pos);
    if (item.compare(0, k.size(), k) == 0) return item.substr(k.size());
    pos = end + 1;
  }
  return "";
}

// A bind mount stands where another system has loopback mounts: it mounts a
// directory of a file system (its root is not "/"), or mounts again a file
// system already mounted with the same root. A btrfs subvolume mounted by
// name also has a root of its own; that is no bind mount.
bool isBindMount(const std::vector<MountInfoLine>& info, size_t at) {
  const MountInfoLine& l = info[at];
  if (l.root != "/") {
    if (l.type == "btrfs" && optionValue(l.superOpts, "subvol") == l.root) return false;
    return true;
  }
  for (size_t i = 0; i < at; ++i)
    if (info[i].dev == l.dev && info[i].root == l.root) return true;
  return false;
}

const char* yesNo(uint32_t v) { return v ? "yes" : "no"; }

// Classifies one entry as read from the mount table.
void classify(psMntent* e, bool bindMount) {
  const char* label = "Add     ";
  if (inList(e->fsType, kLocalTypes)) e->mntType = PS_MNT_LOCAL;
  if (strcmp(e->fsType, "nfs") == 0 || strcmp(e->fsType, "nfs4") == 0) {
    e->mntType = PS_MNT_NFS;
    e->isNFS = 1;
  }
  if (strcmp(e->fsType, "iso9660") == 0) e->mntType = PS_MNT_CDROM;

  struct mntent probe = {};
  probe.mnt_opts = e->mntOpts;
  if (strcmp(e->fsType, "autofs") == 0) {
    e->isExcluded = 1;
    e->mntType = PS_MNT_IGNORED;
    e->isAutoFS = 1;
    e->isSecondaryMount = 1;
    label = "Ignore  ";
  } else if (inList(e->fsType, kPseudoTypes) || hasmntopt(&probe, "ignore")) {
    e->isExcluded = 1;  // keeps its type: a filter with the excluded bit sees it so
    label = "Ignore  ";
  } else if (bindMount) {
    // Added as local whatever the include/exclude statements say.
    e->isSecondaryMount = 1;
    e->isLoopback = 1;
    e->mntType = PS_MNT_LOCAL;
  } else {
    const psFsOptionHooks* h = hooks();
    int answer = h && h->checkFsExclude ? h->checkFsExclude(e->mountPoint) : 3;
    if (answer != 3) {
      e->isExcluded = 1;
      label = "Exclude ";
    }
  }
  TRACE(TR_FSPS,
        "====>%s FS mount point:%-32s, FS type:%-8s, mount options:%-32s, excluded: %3s, "
        "mntType:%4x, lofs: %3s, special:%s.\n",
        label, e->mountPoint, e->fsType, e->mntOpts, yesNo(e->isExcluded), e->mntType,
        yesNo(e->isLoopback), e->special);
}

// path is mp or lies below it.
bool underMountPoint(const char* mp, const char* path) {
  if (strcmp(mp, "/") == 0) return path[0] == '/';
  size_t n = strlen(mp);
  return strncmp(mp, path, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

// File systems found under an AutoFS point are AutoFS, automounted and
// secondary; the walk marks as it goes, so nesting carries on.
void markAutoFSChildren(std::vector<psMntent>& t) {
  for (size_t i = 0; i < t.size(); ++i) {
    if (!t[i].isAutoFS) continue;
    for (size_t j = i + 1; j < t.size(); ++j) {
      if (!t[j].isNFS && t[j].mntType != PS_MNT_LOCAL) continue;
      if (!underMountPoint(t[i].mountPoint, t[j].mountPoint)) continue;
      t[j].isAutoFS = t[j].isAutomounted = t[j].isSecondaryMount = 1;
      t[i].isSecondaryMount = 1;
      TRACE(TR_FSPS, "GetMountList(): found %s %s(%s), i(%d), j(%d)\n",
            strcmp(t[i].mountPoint, t[j].mountPoint) == 0 ? "direct" : "indirect",
            t[j].isNFS ? "AUTONFS" : "AUTOLOFS", t[j].mountPoint, static_cast<int>(i),
            static_cast<int>(j));
    }
  }
}

void checkAutomountList(const std::vector<psMntent>& t) {
  for (const std::string& name : psFsAutomounts())
    for (const psMntent& e : t)
      if (name == e.mountPoint && !e.isAutoFS) {
        if (TR_FSPS) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgNotByAutomounter, name.c_str());
        TRLOG(TR_FSPS, "The file system '%s' is not mounted by the automounter.\n", name.c_str());
      }
}

// The mount-table entry that contains target, or -1 (longest prefix, table
// order, a longer match only). exact tells whether it is target itself.
int containingEntry(const std::vector<psMntent>& t, size_t count, const char* target, bool* exact) {
  int best = -1;
  size_t bestLen = 0;
  size_t tlen = strlen(target);
  *exact = false;
  for (size_t i = 0; i < count; ++i) {
    const char* mp = t[i].mountPoint;
    size_t n = strlen(mp);
    if (n > tlen || strncmp(mp, target, n) != 0) continue;
    bool whole = n == tlen;
    if (!whole && target[n] != '/' && strcmp(mp, "/") != 0) continue;
    if (best >= 0 && n <= bestLen) continue;
    best = static_cast<int>(i);
    bestLen = n;
    *exact = whole;
  }
  return best;
}

// The mount table is read again for each look-up of a run: a virtual mount
// point that cannot be used is reported the first time only.
std::mutex vmpReportLock;
std::set<std::string> vmpReported;

bool vmpWasReported(const std::string& path) {
  std::lock_guard<std::mutex> g(vmpReportLock);
  return vmpReported.count(path) != 0;
}

void vmpReport(const std::string& path, unsigned msgNum, const char* insert) {
  {
    std::lock_guard<std::mutex> g(vmpReportLock);
    if (!vmpReported.insert(path).second) return;
  }
  psFsReportMessage(msgNum, insert, 0);
}

void addVirtualMountPoints(std::vector<psMntent>& t) {
  const size_t count = t.size();  // the entries read, not the added ones
  for (const std::string& path : psFsVirtualMountPoints()) {
    const bool reported = vmpWasReported(path);
    if (fsIsVmpValid(path.c_str(), psFsFollowSymbolic() == 1, reported ? 0 : 1) != 0) {
      std::lock_guard<std::mutex> g(vmpReportLock);
      vmpReported.insert(path);
      continue;
    }
    char target[PS_MNT_TEXT_LEN];
    ssize_t n = psReadLink(path.c_str(), target, sizeof target - 1);
    if (n < 0)
      copyText(target, path.c_str(), sizeof target);
    else
      target[n] = '\0';
    bool exact = false;
    int c = count ? containingEntry(t, count, target, &exact) : -1;
    if (c >= 0 && exact && t[c].mntType != PS_MNT_IGNORED) {
      vmpReport(path, kMsgVmpIsMountPoint, target);
      continue;
    }
    if (c < 0) {
      vmpReport(path, kMsgNoContainingFS, target);
      continue;
    }
    const psMntent& in = t[c];
    if (in.isAutoFS) {
      TRACE(TR_FSPS, "GetMountList(): VMP(%s) points to AutoFS, ignoring.\n", path.c_str());
      vmpReport(path, kMsgVmpInAutoFS, path.c_str());
      continue;
    }
    psMntent v = {};
    copyText(v.mountPoint, path.c_str(), sizeof v.mountPoint);
    copyText(v.fsName, path.c_str(), sizeof v.fsName);
    copyText(v.fsType, in.fsType, sizeof v.fsType);
    copyText(v.mntOpts, in.mntOpts, sizeof v.mntOpts);
    copyText(v.special, in.special, sizeof v.special);
    v.isVirtualMountPoint = v.isSecondaryMount = 1;
    v.isLoopback = in.isLoopback;
    v.isNFS = in.isNFS;
    v.mntType = in.mntType == PS_MNT_IGNORED ? PS_MNT_LOCAL : in.mntType;
    TRACE(TR_FSPS, "Adding VMP: \"%s\"\n", path.c_str());
    t.push_back(v);
  }
}

// The mount entries of the system as read from the mount table; false when it
// cannot be opened.
bool readMountTable(std::vector<psMntent>& t) {
  FILE* f = setmntent(gMounts.c_str(), "re");
  if (!f) {
    if (TR_GENERAL || TR_FILEOPS || TR_FS)
      trSeamNlsPrintf(trSrcFile, __LINE__, kMsgCannotOpen, gMounts.c_str());
    return false;
  }
  std::vector<MountInfoLine> info = readMountInfo();
  struct mntent ent;
  char buf[4 * PS_MNT_TEXT_LEN];
  size_t line = 0;
  while (getmntent_r(f, &ent, buf, sizeof buf)) {
    psMntent e = {};
    copyText(e.mountPoint, ent.mnt_dir, sizeof e.mountPoint);
    copyText(e.fsType, ent.mnt_type, sizeof e.fsType);
    copyText(e.mntOpts, ent.mnt_opts, sizeof e.mntOpts);
    copyText(e.special, ent.mnt_fsname, sizeof e.special);
    copyText(e.fsName, ent.mnt_dir, sizeof e.fsName);
    e.mntType = PS_MNT_IGNORED;
    // Both files list the mounts in one order; a table that changed between
    // the two reads leaves the entry without bind-mount information.
    bool bind =
        line < info.size() && info[line].mountPoint == e.mountPoint && isBindMount(info, line);
    ++line;
    classify(&e, bind);
    t.push_back(e);
  }
  endmntent(f);
  return true;
}

struct TypeRow {
  const char* linuxType;
  bool anyCase;
  psFsTypeInfo info;
};

// Tested in order; the first that matches names the type.
const TypeRow kTypeTable[] = {
    {"vfat", false, {"PCFS", FS_BASIC_PCFS, 0, 0}},
    {"msdos", false, {"PCFS", FS_BASIC_PCFS, 0, 0}},
    {"ufs", false, {"UFS", FS_BASIC_UFS, 0, 0}},
    {"tmpfs", false, {"TMPFS", FS_BASIC_TMPFS, 0, 0}},
    {"iso9660", false, {"CDROM", FS_BASIC_CDROM, 0, 1}},
    {"nfs", false, {"NFS", FS_BASIC_NFS, 1, 0}},
    {"nfs4", false, {"NFS", FS_BASIC_NFS, 1, 0}},
    {"vxfs", true, {"VxFS", FS_BASIC_VXFS, 0, 0}},
    {"udf", true, {"UDFS", FS_BASIC_UDFS, 0, 0}},
    {"proc", false, {"PROC", FS_BASIC_RAW, 0, 0}},
    {"autofs", false, {"AUTOFS", FS_BASIC_RAW, 0, 0}},
    {"zfs", true, {"ZFS", FS_BASIC_ZFS, 0, 0}},
    {"ext2", false, {"EXT2", FS_BASIC_EXT2, 0, 0}},
    {"ext3", false, {"EXT3", FS_BASIC_EXT3, 0, 0}},
    {"ext4", false, {"EXT4", FS_BASIC_EXT4, 0, 0}},
    {"xfs", false, {"XFS", FS_BASIC_XFS, 0, 0}},
    {"btrfs", false, {"BTRFS", FS_BASIC_BTRFS, 0, 0}},
};

// statfs magic numbers of the types, for a path whose mount entry is not found.
struct MagicRow {
  unsigned long magic;
  const char* linuxType;
};
const MagicRow kMagicTable[] = {
    {0x4d44, "vfat"},    {0x01021994, "tmpfs"}, {0x9660, "iso9660"}, {0x6969, "nfs"},
    {0x15013346, "udf"}, {0x9fa0, "proc"},      {0x0187, "autofs"},  {0x2fc12fc1, "zfs"},
    {0x58465342, "xfs"}, {0x9123683e, "btrfs"},
};

// The Linux type name of the file system that holds path, on device dev:
// the deepest mount entry on that device containing the path, else the
// statfs magic number's type; "" when neither tells.
std::string linuxTypeOf(const char* path, dev_t dev) {
  std::vector<MountInfoLine> info = readMountInfo();
  const MountInfoLine* best = nullptr;
  for (const MountInfoLine& l : info) {
    if (l.dev != dev || !underMountPoint(l.mountPoint.c_str(), path)) continue;
    if (!best || l.mountPoint.size() >= best->mountPoint.size()) best = &l;
  }
  if (best) return best->type;
  struct statfs sfs;
  int err = 0;
  if (rvqNFSsyscalls(path, 0, &sfs, NFS_OP_STATFS, err) != 0) return "";
  for (const MagicRow& m : kMagicTable)
    if (static_cast<unsigned long>(sfs.f_type) == m.magic) return m.linuxType;
  return "";
}

}  // namespace

void psSetMountPaths(const psMountPaths* p) {
  auto pick = [](const char* v, const char* dflt) { return std::string(v && *v ? v : dflt); };
  gMounts = pick(p ? p->mounts : nullptr, "/proc/self/mounts");
  gMountInfo = pick(p ? p->mountInfo : nullptr, kKernelMountInfo);
  gFstab = pick(p ? p->fstab : nullptr, "/etc/fstab");
  gProcRoot = pick(p ? p->procRoot : nullptr, "/proc");
}

void psSetFsOptionHooks(const psFsOptionHooks* h) { gHooks.store(h, std::memory_order_release); }

std::vector<std::string> psFsAutomounts() {
  const psFsOptionHooks* h = hooks();
  return h && h->automounts ? h->automounts() : std::vector<std::string>{};
}

std::vector<std::string> psFsVirtualMountPoints() {
  const psFsOptionHooks* h = hooks();
  return h && h->virtualMountPoints ? h->virtualMountPoints() : std::vector<std::string>{};
}

int psFsFollowSymbolic() {
  const psFsOptionHooks* h = hooks();
  return h && h->followSymbolic ? h->followSymbolic() : 0;
}

void psFsReportMessage(unsigned msgNum, const char* insert, int rc) {
  const psFsOptionHooks* h = hooks();
  if (h && h->report)
    h->report(msgNum, insert, rc);
  else if (TR_FSPS)
    trSeamNlsPrintf(trSrcFile, __LINE__, msgNum, insert, rc);
}

psFsTypeInfo psFsTypeOf(const char* t) {
  for (const TypeRow& r : kTypeTable)
    if (r.anyCase ? strcasecmp(t, r.linuxType) == 0 : strcmp(t, r.linuxType) == 0) return r.info;
  return {"UNKNOWN", FS_BASIC_UNKNOWN, 0, 0};
}

int GetMountNumber() {
  mountAllAutoFS();
  FILE* f = setmntent(gMounts.c_str(), "re");
  if (!f) return 0;
  int n = 0;
  struct mntent ent;
  char buf[4 * PS_MNT_TEXT_LEN];
  while (getmntent_r(f, &ent, buf, sizeof buf)) ++n;
  endmntent(f);
  return n;
}

int GetMountList(privFsQuery_t* query) {
  if (TR_FSPS) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgReadingMountTable);
  query->entries.clear();
  query->next = 0;
  mountAllAutoFS();
  for (const std::string& v : psFsVirtualMountPoints()) TRACE(TR_FSPS, "VMP: \"%s\".\n", v.c_str());
  std::vector<psMntent>& t = query->entries;
  if (!readMountTable(t)) return 0;
  markAutoFSChildren(t);
  checkAutomountList(t);
  addVirtualMountPoints(t);
  return static_cast<int>(t.size());
}

int DetermineMntType(const psMntent* e, int withExcluded) {
  if (!withExcluded && e->isExcluded) return PS_MNT_IGNORED;
  return static_cast<int>(e->mntType);
}

int GetNextFSName(privFsQuery_t* q, char** name, fioStatFSInfo* info) {
  const int withExcluded = (q->filter & PS_MNT_WITH_EXCLUDED) != 0;
  while (q->next < q->entries.size()) {
    psMntent& e = q->entries[q->next++];
    if (!(static_cast<unsigned>(DetermineMntType(&e, withExcluded)) & q->filter)) continue;
    *name = e.fsName;
    info->isVirtualMountPoint = e.isVirtualMountPoint;
    info->isSecondaryMount = e.isSecondaryMount;
    info->isAutoFS = e.isAutoFS;
    info->isAutomounted = e.isAutomounted;
    return RC_OK;
  }
  return RC_FINISHED;
}

int GetFSInfo(const char* path, fioStatFSInfo* info) {
  if (!path || !*path) {
    TRACE(TR_FSPS, "GetFSInfo: an empty file system name passed!\n");
    return RC_NOT_FOUND;
  }
  TRACE(TR_GENERAL, "GetFSInfo for path %s\n", path);
  if (isAutomountedFS(path)) mountAutoFS(path);
  if (strncmp(path, "/dev/", 5) == 0) {
    int rc = psIsValidLVPath(path, nullptr);
    return rc ? rc : GetLVAttrib(path, info);
  }
  struct statvfs vfs;
  struct stat st;
  int err = 0;
  if (rvqNFSsyscalls(path, 0, &vfs, NFS_OP_STATVFS, err) != 0)
    return TransErrno(err, "GetFSInfo:statvfs");
  if (rvqNFSsyscalls(path, 0, &st, NFS_OP_STAT, err) != 0) return TransErrno(err, "GetFSInfo:stat");

  info->delimiter = '/';
  info->codePage = 0;
  uint64_t frag = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  info->fsCapacity = static_cast<uint64_t>(vfs.f_blocks) * frag;
  info->fsOccupancy = static_cast<uint64_t>(vfs.f_blocks - vfs.f_bavail) * frag;
  info->fsCapacityKB = static_cast<double>(info->fsCapacity) / 1024 + 0.5;
  info->blockSize = static_cast<uint32_t>(frag);
  info->fsPercntUsed = Percent64(info->fsOccupancy, info->fsCapacity);
  info->isNamed = info->isAccessible = 1;
  info->hasDriveLetter = 0;
  copyText(info->fsName, path, sizeof info->fsName);
  info->mntInode = st.st_ino;
  info->devId = static_cast<uint32_t>(st.st_dev);
  info->reserved1 = 0;
  std::string type = linuxTypeOf(path, st.st_dev);
  psFsTypeInfo ti = psFsTypeOf(type.c_str());
  if (ti.basicType == FS_BASIC_UNKNOWN)
    TRACE(TR_FS, "GetFSInfo(%s): fsType(%s) is unknown to KVR client!\n", path, type.c_str());
  copyText(info->fsTypeName, ti.name, sizeof info->fsTypeName);
  info->basicType = ti.basicType;
  info->isRemote = ti.isRemote;
  info->isRemovable = ti.isRemovable;
  info->reserved2 = info->reserved3 = info->reserved4 = 0;
  info->isCaseSensitive = 1;  // every Linux file system here is case-sensitive
  TRACE(TR_FSPS,
        "FS mount point: %-32.32s\n\tfsCapacity: %8lld MB\n\tfsOccupancy: %8lld MB\n"
        "\tfsPercntUsed: %3d\n\tRemote: %s, Removable: %s, Type: %-8s, FLAGS: %8.8lX\n"
        " \tinode: %8ld, devid: %8ld\n",
        path, static_cast<long long>(info->fsCapacity >> 20),
        static_cast<long long>(info->fsOccupancy >> 20), static_cast<int>(info->fsPercntUsed),
        info->isRemote ? "TRUE " : "FALSE", info->isRemovable ? "TRUE " : "FALSE", info->fsTypeName,
        static_cast<unsigned long>(vfs.f_flag), static_cast<long>(info->mntInode),
        static_cast<long>(info->devId));
  TRACE(TR_FSPS, "FS basicType :%d\n", static_cast<int>(info->basicType));
  return RC_OK;
}

int GetLVAttrib(const char* device, fioStatFSInfo* info) {
  int fd = psOpen(device, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    TRACE(TR_FSPS, "GetLVAttrib(): open() failed for %s, errno(%d)\n", device, errno);
    return -1;
  }
  struct stat st;
  off_t size = -1;
  if (psFstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) size = lseek(fd, 0, SEEK_END);
  psClose(fd);
  if (size < 0) {
    TRACE(TR_FSPS, "GetLVAttrib(): device name not valid %s\n", device);
    return -1;
  }
  *info = {};
  info->delimiter = '/';
  info->fsCapacity = info->fsOccupancy = static_cast<uint64_t>(size);
  info->blockSize = 512;
  info->fsPercntUsed = Percent64(info->fsOccupancy, info->fsCapacity);
  copyText(info->fsName, device, sizeof info->fsName);
  copyText(info->fsTypeName, "RAW", sizeof info->fsTypeName);
  info->basicType = FS_BASIC_RAW;
  info->isNamed = info->isAccessible = 1;
  info->fsCapacityKB = static_cast<double>(info->fsCapacity) / 1024 + 0.5;
  info->isCaseSensitive = 1;
  TRACE(TR_FSPS,
        "GetLVAttrib for %-32s, FS Type:%6s fsCapacity:%8d MB, fsOccupancy:%8d MB, "
        "fsPercntUsed:%3d, Remote: %s, Removable: %s\n",
        device, info->fsTypeName, static_cast<int>(info->fsCapacity >> 20),
        static_cast<int>(info->fsOccupancy >> 20), static_cast<int>(info->fsPercntUsed), "FALSE",
        "FALSE");
  return RC_OK;
}

int psIsValidLVPath(const char* path, fileSpec_t*) {
  if (strncmp(path, "/dev/", 5) != 0) {
    FILE* f = setmntent(gMounts.c_str(), "re");
    if (!f) return RC_UNEXPECTED;
    struct mntent ent;
    char buf[4 * PS_MNT_TEXT_LEN];
    int rc = RC_NO_MOUNT_POINT;
    while (getmntent_r(f, &ent, buf, sizeof buf))
      if (strcmp(ent.mnt_dir, path) == 0) rc = RC_OK;
    endmntent(f);
    return rc;
  }
  // A device that is mounted, or configured to be, is no raw volume to read.
  size_t n = strlen(path);
  for (const std::string* table : {&gMounts, &gFstab}) {
    FILE* f = setmntent(table->c_str(), "re");
    if (!f) {
      if (table == &gMounts) {
        if (TR_FSPS) trSeamNlsPrintf(trSrcFile, __LINE__, kMsgCannotOpen, table->c_str());
        return RC_UNEXPECTED;
      }
      continue;  // no fstab: nothing is configured
    }
    struct mntent ent;
    char buf[4 * PS_MNT_TEXT_LEN];
    bool listed = false;
    while (getmntent_r(f, &ent, buf, sizeof buf))
      if (table == &gMounts ? strncmp(ent.mnt_fsname, path, n) == 0
                            : strcmp(ent.mnt_fsname, path) == 0)
        listed = true;
    endmntent(f);
    if (listed) return RC_NOT_RAW_VOLUME;
  }
  struct stat st;
  int err = 0;
  if (rvqNFSsyscalls(path, 0, &st, NFS_OP_STAT, err) != 0 || !S_ISBLK(st.st_mode)) {
    TRACE(TR_FSPS, "psIsValidLVPath(): stat failed for %s, errno(%d)\n", path, err);
    return RC_NOT_RAW_VOLUME;
  }
  return RC_OK;
}

int look4AutomountDemon() {
  // The daemon is found by the process names of procRoot, never through a
  // shell and a search path the caller controls.
  DIR* d = opendir(gProcRoot.c_str());
  if (!d) return RC_NO_AUTOMOUNTER;
  int dfd = dirfd(d);
  int rc = RC_NO_AUTOMOUNTER;
  struct dirent* de;
  while (rc != RC_OK && (de = readdir(d)) != nullptr) {
    if (de->d_name[0] < '0' || de->d_name[0] > '9') continue;
    std::string rel = std::string(de->d_name) + "/comm";
    int fd = psOpenAt(dfd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    char comm[64] = {};
    ssize_t got = psRead(fd, comm, sizeof comm - 1);
    psClose(fd);
    if (got > 0 && strstr(comm, "automoun")) rc = RC_OK;
  }
  closedir(d);
  return rc;
}
