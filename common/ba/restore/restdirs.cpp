#include "common/ba/restore/restdirs.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/restore/restwrite.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/unx/rcodes.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = __FILE__;

namespace {

struct KeptDir {
  std::unique_ptr<fileSpec_t, void (*)(fileSpec_t*)> spec{nullptr, fmDeleteFileSpec};
  std::string name;  // full name: a directory sorts before everything below it
  Attrib attr;
  std::vector<uint8_t> stream;
};

}  // namespace

struct RestDirList {
  std::vector<KeptDir> dirs;
};

RestDirList* rcNewDirList() { return new (std::nothrow) RestDirList; }

void rcDeleteDirList(RestDirList* dirs) { delete dirs; }

int rcPutBackDir(fileSpec_t* dest, Attrib* attr, const uint8_t* stream, uint32_t len) {
  if (!dest || !attr) return RC_INVALID_PARM;
  Attrib put = *attr;
  // With lists recorded the group bits are their mask: without the lists at
  // hand they would open the directory to its group beyond what its group
  // entry gave, so the group gets nothing.
  if (len == 0 && put.dep.aclSize != 0) put.dep.mode &= ~static_cast<uint32_t>(S_IRWXG);
  attr = &put;
  int rc = 0;
  if (len > 0) {
    // The stream layer applies a directory's list block as a restore does
    // (no link on the way to it followed).
    void* h = nullptr;
    rc = fioOpen(dest, attr, HL_MODE_WRITE, nullptr, &h);
    if (rc == 0) {
      uint32_t consumed = 0;
      rc = fioWrite(h, const_cast<uint8_t*>(stream), len, &consumed);
      const int crc = fioClose(h);
      if (rc == 0) rc = crc;
    }
  }
  // The list write sets owner, permissions and times only for the
  // superuser or the owner, and says nothing of a failure: set here too,
  // which leaves the lists as they are (the permissions' group bits are the
  // recorded list's mask).
  char* name = fmGetFullName(dest);
  if (!name) return rc != 0 ? rc : RC_NO_MEMORY;
  const int arc = hlChgRestoredAttrib(dest, attr);
  if (rc != 0 || arc != 0)
    TRACE(TR_RESTORE, "rcPutBackDir: '%s': lists %d, attributes %d\n", name, rc, arc);
  return rc != 0 ? rc : arc;
}

int rcKeepDir(RestDirList* dirs, const fileSpec_t* dest, const Attrib* attr, const uint8_t* stream,
              uint32_t len) {
  if (!dest || !attr) return RC_INVALID_PARM;
  KeptDir d;
  d.spec.reset(fmFileSpecDup(const_cast<fileSpec_t*>(dest)));
  if (!d.spec) return RC_NO_MEMORY;
  d.attr = *attr;
  if (!dirs) return rcPutBackDir(d.spec.get(), &d.attr, stream, len);
  const char* name = fmGetFullName(d.spec.get());
  if (!name) return RC_NO_MEMORY;
  try {
    d.name = name;
    d.stream.assign(stream, stream + len);
    dirs->dirs.push_back(std::move(d));
  } catch (const std::bad_alloc&) {
    return RC_NO_MEMORY;
  }
  return 0;
}

int rcKeepRestoredDir(RestDirList* dirs, RestoreData_t* rd) {
  if (!rd) return RC_INVALID_PARM;
  const bool gathered = rd->bDirGather != 0;
  const int rc = rcKeepDir(dirs, rd->destSpec, &rd->objAttrib, gathered ? rd->dirStream : nullptr,
                           gathered ? rd->dirStreamLen : 0);
  // The stream is the list's now; the record goes on to the next object.
  rcAbandonRestoreFile(rd);
  return rc;
}

int rcPutBackDirs(RestDirList* dirs) {
  if (!dirs) return 0;
  std::vector<KeptDir> all = std::move(dirs->dirs);
  dirs->dirs.clear();
  // Below a directory every name continues its own: in descending order a
  // directory comes after all it holds.
  std::stable_sort(all.begin(), all.end(),
                   [](const KeptDir& a, const KeptDir& b) { return a.name > b.name; });
  int first = 0;
  for (KeptDir& d : all) {
    const int rc = rcPutBackDir(d.spec.get(), &d.attr, d.stream.data(),
                                static_cast<uint32_t>(d.stream.size()));
    if (first == 0) first = rc;
  }
  // The restore has left these directories: no descriptor keeps one open.
  if (!all.empty()) hlDropRestoreParent();
  return first;
}
