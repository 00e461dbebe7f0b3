// Translation of operating-system error numbers into return codes.
#include "common/unx/transerrno.h"

#include <cerrno>
#include <cstring>

#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unx/trseam.h"

static const char trSrcFile[] = "transerrno.cpp";

namespace {

// Sized for this platform's error numbers: the highest one Linux defines is
// EHWPOISON. The table is keyed by meaning, so numbers that are aliases here
// (EDEADLOCK is EDEADLK, EWOULDBLOCK is EAGAIN) simply write the same entry.
#ifdef EHWPOISON
constexpr int kTableSize = EHWPOISON + 1;
#else
constexpr int kTableSize = 134;
#endif

struct ErrnoCode {
  int err;
  int rc;
};

constexpr ErrnoCode kErrnoCodes[] = {
    {0, RC_OK},
    {EPERM, RC_ACCESS_DENIED},
    {ENOENT, RC_NOT_FOUND},
    {EIO, RC_SYSTEM_RESOURCE},
    {E2BIG, RC_NO_MEMORY},
    {EAGAIN, RC_TRY_AGAIN},
    {ENOMEM, RC_NO_MEMORY},
    {EACCES, RC_ACCESS_DENIED},
    {EEXIST, RC_FILE_EXISTS},
    {ENODEV, RC_NOT_FOUND},
    {ENOTDIR, RC_ACCESS_DENIED},
    {EISDIR, RC_ACCESS_DENIED},
    {ENFILE, RC_SYSTEM_RESOURCE},
    {EMFILE, RC_SYSTEM_RESOURCE},
    {ETXTBSY, RC_FILE_BUSY},
    {EFBIG, RC_FILE_TOO_BIG},
    {ENOSPC, RC_DISK_FULL},
    {EROFS, RC_READ_ONLY_FS},
    {EDEADLK, RC_ACCESS_DENIED},
    {EDQUOT, RC_QUOTA_EXCEEDED},
    {EDEADLOCK, RC_ACCESS_DENIED},
    {EREMOTE, RC_REMOTE_OBJECT},
    {ENAMETOOLONG, RC_FILE_NAME_TOO_LONG},
    {ENOSYS, RC_NOT_IMPLEMENTED},
    {ELOOP, RC_LINK_LOOP},
    {ENOTEMPTY, RC_SYSTEM_RESOURCE},
    {ETIMEDOUT, RC_ACCESS_DENIED},
    {EHOSTDOWN, RC_SYSTEM_RESOURCE},
    {EHOSTUNREACH, RC_SYSTEM_RESOURCE},
    {ESTALE, RC_STALE_HANDLE},
};

struct ErrnoTable {
  int rc[kTableSize];
};

constexpr ErrnoTable buildTable() {
  ErrnoTable t{};
  for (int& rc : t.rc) rc = RC_UNEXPECTED;
  for (const ErrnoCode& e : kErrnoCodes) t.rc[e.err] = e.rc;
  return t;
}

// Built at compile time: an error number outside the table fails the build.
constexpr ErrnoTable kTable = buildTable();

bool isReadOrWrite(const char* op) { return strcmp(op, "read") == 0 || strcmp(op, "write") == 0; }

void traceReceived(const char* op, int err, int rc) {
  if (TR_FILEOPS || TR_ERROR)
    trSeamPrintf(trSrcFile, __LINE__, "TransErrno: Received error from %s, errno = %d, rc = %d\n",
                 op, err, rc);
}

}  // namespace

int psTransErrnoTableSize() { return kTableSize; }

int psTransErrno(int err, const char* op) {
  if (op == nullptr) op = "";

  if (isReadOrWrite(op)) {
    if (err == ESPIPE) {
      traceReceived(op, err, RC_ILLEGAL_SEEK);
      return RC_ILLEGAL_SEEK;
    }
    if (err == ECONNABORTED || err == ESRCH) {
      traceReceived(op, err, RC_CONN_ABORTED);
      return RC_CONN_ABORTED;
    }
    if (err == EBADF || err == ENOENT) return RC_NOT_FOUND;
  }

  if (static_cast<unsigned>(err) >= static_cast<unsigned>(kTableSize)) {
    trSeamLogPrintf(trSrcFile, __LINE__, TR_FILEOPS,
                    "TransErrno: Larger than errno in %s, errno = %d\n", op, err);
    return RC_UNEXPECTED;
  }

  int rc = kTable.rc[err];
  if (rc == RC_UNEXPECTED)
    trSeamLogPrintf(trSrcFile, __LINE__, TR_FILEOPS,
                    "TransErrno: Unexpected error from %s, errno = %d\n", op, err);
  traceReceived(op, err, rc);
  return rc;
}

int TransErrno(int err, const char* op) {
  int rc = psTransErrno(err, op);
  bool unknown = rc == RC_UNEXPECTED || rc == RC_UNKNOWN_ERROR;

  if (TEST_CONTINUEWITHUNKNOWNRC.set) {
    if (unknown) {
      if (static_cast<unsigned>(err) == TEST_CONTINUEWITHUNKNOWNRC.value)
        TRACE(TR_GENERAL, "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n",
              err, rc, RC_ACCESS_DENIED);
      else
        TRACE(TR_GENERAL, "TransErrno(): Remapped RC %d to RC %d (unknown error code = %d)\n", rc,
              RC_ACCESS_DENIED, err);
      rc = RC_ACCESS_DENIED;
    }
  } else if (unknown && err == EOVERFLOW) {
    TRACE(TR_GENERAL, "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", err,
          rc, RC_VALUE_OVERFLOW);
    rc = RC_VALUE_OVERFLOW;
  }
  return rc;
}
