#include "common/fio/fiostream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/filem/fmname.h"
#include "common/fio/aclstream.h"
#include "common/fio/filedata.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiodir.h"
#include "common/fio/hlopen.h"
#include "common/mem/rvqmem.h"
#include "common/opt/clientopt.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/errlog.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "fiostream.cpp";

// The block types in stream order; the terminator row ends the searches.
const sdbRow sdbVector[] = {
    {SDB_TYPE_ACL_OLD, SDB_APPLY_ALL, SDB_OP_DONT_PERFORM, SDB_OP_BUFFERED, ACLOpen, ACLClose,
     ACLRead, ACLWrite},
    {SDB_TYPE_ACL_STRUCT, SDB_APPLY_ALL, SDB_OP_BUFFERED, SDB_OP_BUFFERED, StructACLOpen,
     StructACLClose, StructACLRead, StructACLWrite},
    {SDB_TYPE_FILE_DATA, SDB_APPLY_FILES, SDB_OP_STREAMED, SDB_OP_STREAMED, FileOpen, FileClose,
     FileRead, FileWrite},
    {SDB_TYPE_EOF, SDB_APPLY_ALL, SDB_OP_NONE, SDB_OP_NONE, nullptr, nullptr, nullptr, nullptr},
    {SDB_TYPE_TERMINATOR, SDB_APPLY_ALL, SDB_OP_DONT_PERFORM, SDB_OP_DONT_PERFORM, nullptr, nullptr,
     nullptr, nullptr},
};

// Catalogue messages of the stream.
constexpr unsigned MSG_BAD_READ_HANDLE = 20524;
constexpr unsigned MSG_READ_FAILED = 20525;
constexpr unsigned MSG_BAD_WRITE_HANDLE = 20526;
constexpr int MSG_UNKNOWN_STREAM = 20527;
constexpr unsigned MSG_CLOSE_FAILED = 20528;
constexpr unsigned MSG_WRITE_FAILED = 20529;
constexpr unsigned MSG_BAD_REWIND_HANDLE = 20530;
constexpr unsigned MSG_REWIND = 20531;
constexpr unsigned MSG_BAD_CLOSE_HANDLE = 20532;
constexpr int MSG_ACL_NOT_RESTORED = 2048;
constexpr int MSG_ACL_PARTLY_RESTORED = 2628;

int SearchVector(uint32_t type) {
  for (int i = 0; sdbVector[i].type != SDB_TYPE_TERMINATOR; ++i)
    if (sdbVector[i].type == type) return i;
  return -1;
}

namespace {

FIOHandle* handleOf(void* h) {
  FIOHandle* f = static_cast<FIOHandle*>(h);
  return f && f->eyeCatcher == FIO_EYECATCHER ? f : nullptr;
}

Attrib* attribOf(FIOHandle* h) { return (h->state & FIO_STATE_NO_ATTRIB) ? nullptr : &h->attrib; }
uint16_t kindOf(const FIOHandle* h) { return h->attrib.type & ATTRIB_KIND_MASK; }

bool isSystemObject(const FIOHandle* h) {
  return h->spec->systemObjectType == FIO_SYSOBJ_TYPE_A ||
         h->spec->systemObjectType == FIO_SYSOBJ_TYPE_B;
}

const char* nameOf(FIOHandle* h) {
  const char* n = fmGetFullName(h->spec);
  return n ? n : "";
}

// A catalogue message to the error log with the object's name.
void logMessage(int msgNum, FIOHandle* h) {
  char* text = nullptr;
  nlLogMessage(text, msgNum, nameOf(h));
  if (text) rvqFree(text, trSrcFile, __LINE__);
}

unsigned long hi32(uint64_t v) { return static_cast<unsigned long>(v >> 32); }
unsigned long lo32(uint64_t v) { return static_cast<unsigned long>(v & 0xFFFFFFFFu); }

void putBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t getBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A buffered block's buffer holds at least max(size, FIO_BLOCK_BUF_MIN)
// bytes; a smaller one is replaced. 0, 102, or 150 above the cap.
int ensureBlockBuf(FIOHandle* h, uint64_t size) {
  if (size > FIO_BLOCK_BUF_MAX) return RC_STREAM_INVALID;
  const uint32_t want = static_cast<uint32_t>(std::max<uint64_t>(size, FIO_BLOCK_BUF_MIN));
  if (h->blockBuf && h->blockBufSize >= want) return 0;
  if (h->blockBuf) dsFree(h->blockBuf);
  h->blockBufSize = 0;
  h->blockBuf = static_cast<uint8_t*>(dsMalloc(want));
  if (!h->blockBuf) return RC_NO_MEMORY;
  h->blockBufSize = want;
  return 0;
}

void freeBlockBuf(FIOHandle* h) {
  if (h->blockBuf) dsFree(h->blockBuf);
  h->blockBuf = nullptr;
  h->blockBufSize = 0;
  h->blockBufPos = 0;
}

// Closes the open block: the close operation's result.
int closeBlock(FIOHandle* h) {
  int rc = 0;
  if ((h->state & FIO_STATE_BLOCK_OPEN) && h->stream) rc = sdbVector[h->vecPos].close(h->stream);
  h->stream = nullptr;
  h->state &= ~(FIO_STATE_BLOCK_OPEN | FIO_STATE_BLOCK_HDR);
  return rc;
}

// Whether reading skips a row for this object.
bool skipRowForRead(FIOHandle* h, const sdbRow& row) {
  if (row.readOp == SDB_OP_DONT_PERFORM) return true;
  // These objects qualify only for system-object rows, and the table has none.
  if (isSystemObject(h)) return row.applies != SDB_APPLY_SYSTEM_OBJECT;
  const uint16_t kind = kindOf(h);
  if (row.applies == SDB_APPLY_FILES && kind != ATTRIB_KIND_FILE && kind != ATTRIB_KIND_SPECIAL)
    return true;
  if (row.applies == SDB_APPLY_DIRS && kind != ATTRIB_KIND_DIR) return true;
  if (row.applies == SDB_APPLY_SYSTEM_OBJECT) return true;
  return false;
}

// Writes the block header (with the main header in front of the first one)
// when it fits in room; the bytes written, 0 when it does not fit.
uint32_t putBlockHeader(FIOHandle* h, uint8_t* out, uint32_t room, uint32_t type, uint64_t size) {
  const uint32_t need = FIO_BLOCK_HDR_LEN + ((h->state & FIO_STATE_MAIN_HDR) ? 0 : 1);
  if (room < need) return 0;
  uint32_t n = 0;
  if (!(h->state & FIO_STATE_MAIN_HDR)) {
    out[n++] = FIO_STREAM_VERSION;
    h->state |= FIO_STATE_MAIN_HDR;
  }
  out[n + FIO_HDR_OFF_TYPE] = static_cast<uint8_t>(type);
  putBe32(out + n + FIO_HDR_OFF_SIZE, static_cast<uint32_t>(size >> 32));
  putBe32(out + n + FIO_HDR_OFF_SIZE + 4, static_cast<uint32_t>(size));
  h->state |= FIO_STATE_BLOCK_HDR;
  h->processed = 0;
  return n + FIO_BLOCK_HDR_LEN;
}

// Ends the current block of a read and moves to the next row.
int finishReadBlock(FIOHandle* h) {
  const sdbRow& row = sdbVector[h->vecPos];
  TRACE(TR_SDB,
        "fioRead(): Mechanism for block type %d processed %lu.%lu byte(s) of data with %lu.%lu "
        "bytes remaining.\n",
        static_cast<int>(row.type), hi32(h->processed), lo32(h->processed), hi32(h->remaining),
        lo32(h->remaining));
  int rc = h->stream ? row.close(h->stream) : 0;
  if (h->remaining != 0) {
    // The object shrank since its size was taken: the header keeps the
    // announced size and the rest of the stream follows directly.
    TRACE(TR_SDB, "fioRead(): closed mechanism (%d) with %lu.%lu bytes remaining.\n",
          static_cast<int>(row.type), hi32(h->remaining), lo32(h->remaining));
    h->remaining = 0;
  }
  h->stream = nullptr;
  h->state &= ~(FIO_STATE_BLOCK_OPEN | FIO_STATE_BLOCK_HDR);
  h->vecPos++;
  return rc;
}

// Opens the next block that has bytes. 0 with a block open; 121 at the end
// of the table; or the open's failure.
int openNextReadBlock(FIOHandle* h) {
  for (;;) {
    const sdbRow& row = sdbVector[h->vecPos];
    if (row.readOp == SDB_OP_NONE) return RC_FINISHED;
    if (skipRowForRead(h, row)) {
      h->vecPos++;
      continue;
    }
    h->remaining = 0;
    h->stream = nullptr;
    int rc = row.open(h->spec, attribOf(h), h->mode, &h->remaining, &h->stream, h->hlHandle);
    if (rc != 0) return rc;
    if (h->remaining == 0 || !h->stream) {
      // An empty block is not written and its close is not called.
      if (h->stream) row.close(h->stream);
      h->stream = nullptr;
      h->vecPos++;
      continue;
    }
    h->state |= FIO_STATE_BLOCK_OPEN;
    h->state &= ~FIO_STATE_BLOCK_HDR;
    return 0;
  }
}

// Error-log and return-code handling of a buffered block's write.
int writeBufferedBlock(FIOHandle* h, const sdbRow& row) {
  uint32_t taken = 0;
  int rc = row.write(h->stream, h->blockBuf, h->blockBufPos, &taken);
  if (rc == RC_ACL_NOT_RESTORED) {
    logMessage(MSG_ACL_NOT_RESTORED, h);
    return rc;
  }
  if (rc == RC_ACL_PARTLY_RESTORED) {
    logMessage(MSG_ACL_PARTLY_RESTORED, h);
    return rc;
  }
  if (rc != 0) return rc;
  if (taken < h->blockBufPos) return RC_DISK_FULL;
  h->processed += h->blockBufPos;
  h->state &= ~FIO_STATE_BLOCK_HDR;
  h->blockBufPos = 0;
  return 0;
}

// Takes a block header from buf[*pos, len). 0 with the header taken or
// still incomplete (FIO_STATE_BLOCK_HDR tells); 150 or a close's failure.
int takeBlockHeader(FIOHandle* h, const uint8_t* buf, uint32_t len, uint32_t* pos) {
  const uint32_t take = std::min<uint32_t>(h->hdrLen - h->hdrHave, len - *pos);
  memcpy(h->hdrBytes + h->hdrHave, buf + *pos, take);
  h->hdrHave += static_cast<int32_t>(take);
  *pos += take;
  if (isSystemObject(h)) h->hdrBytes[FIO_HDR_OFF_TYPE] = SDB_TYPE_FILE_DATA;
  if (h->hdrHave < h->hdrLen) return 0;

  const int idx = SearchVector(h->hdrBytes[FIO_HDR_OFF_TYPE]);
  if (idx < 0) {
    trNlsPrintf(trSrcFile, __LINE__, MSG_UNKNOWN_STREAM, nameOf(h));
    TRACE(TR_SDB, "fioWrite(): Unknown block type\n");
    return RC_STREAM_INVALID;
  }
  uint64_t size;
  if (h->hdrLen == FIO_BLOCK_HDR_LEN_V1)
    size = getBe32(h->hdrBytes + FIO_HDR_OFF_SIZE);
  else
    size = (uint64_t{getBe32(h->hdrBytes + FIO_HDR_OFF_SIZE)} << 32) |
           getBe32(h->hdrBytes + FIO_HDR_OFF_SIZE + 4);
  const sdbRow& row = sdbVector[idx];
  // Only a buffered block is allocated: its size is checked before anything
  // else happens to the object.
  if (row.writeOp == SDB_OP_BUFFERED && size > FIO_BLOCK_BUF_MAX) {
    TRACE(TR_SDB, "fioWrite(): block type %d announces %lu.%lu bytes, more than allowed\n",
          static_cast<int>(row.type), hi32(size), lo32(size));
    return RC_STREAM_INVALID;
  }
  if ((h->state & FIO_STATE_BLOCK_OPEN) && idx != h->vecPos) {
    int rc = closeBlock(h);
    if (rc != 0) {
      trNlsPrintf(trSrcFile, __LINE__, MSG_CLOSE_FAILED, rc);
      return rc;
    }
  }
  h->vecPos = idx;
  h->remaining = size;
  h->processed = 0;
  h->state |= FIO_STATE_BLOCK_HDR;
  h->hdrHave = 0;
  return 0;
}

}  // namespace

int MakeEmptyFile(FIOHandle* h) {
  const sdbRow& row = sdbVector[SearchVector(SDB_TYPE_FILE_DATA)];
  void* s = nullptr;
  int rc = row.open(h->spec, attribOf(h), h->mode, nullptr, &s, h->hlHandle);
  if (rc != 0) return rc;
  return s ? row.close(s) : 0;
}

namespace {

// A restore into a directory that is not there yet: creates the missing
// directories of the object's path.
int makeParentDirs(fileSpec_t* spec) {
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (!copy) return RC_NO_MEMORY;
  char errPath[FIO_PATH_LIMIT];
  int rc = fmSetFileName(copy, "");
  if (rc == RC_OK) rc = fioMkDirPath(copy, errPath);
  fmDeleteFileSpec(copy);
  return rc;
}

}  // namespace

int fioOpen(fileSpec_t* spec, Attrib* attrib, int16_t mode, void* extra, void** handleOut) {
  if (!handleOut) return RC_INVALID_PARM;
  *handleOut = nullptr;
  if (!spec) return RC_INVALID_PARM;
  TRACE(TR_SDB, "fioOpen(%s)\n----S t a r t  S D B  T r a c e ----\n\n",
        fmGetFullName(spec) ? fmGetFullName(spec) : "");

  Attrib own;
  bool madeWritable = false;
  Attrib previous;
  const uint16_t kind = attrib ? (attrib->type & ATTRIB_KIND_MASK) : ATTRIB_KIND_FILE;
  const bool fileOrSpecial = kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_SPECIAL;
  int rc = 0;
  switch (mode) {
    case HL_MODE_READ:
    case HL_MODE_READ_LOCKED:
      if (!attrib) {
        memset(&own, 0, sizeof own);
        rc = fioGetAttrib(spec, &own, 1);
        if (rc != 0) return rc;
        attrib = &own;
      }
      // The read access is asked of the open itself; a refused open asks
      // access() afterwards, so that the answer stays the one it gives.
      break;
    case HL_MODE_WRITE:
      if (fileOrSpecial) {
        rc = fioCheckFileAccess(spec, FIO_ACCESS_WRITE);
        if (rc == RC_ACCESS_DENIED || rc == RC_READ_ONLY_FOR_ROOT) return RC_ACCESS_DENIED;
      }
      break;
    case HL_MODE_CREATE:
      // Whether the name is taken is asked only when the create fails: the
      // exclusive create refuses any existing name itself, and a restore
      // creates every file under a fresh temporary name or without one.
      fmSetLocalNameSpace(spec, static_cast<uint32_t>(fioGetNameSpace(spec)));
      break;
    case HL_MODE_WRITE_RESET:
      mode = HL_MODE_WRITE;
      if (fileOrSpecial) {
        rc = fioCheckFileAccess(spec, FIO_ACCESS_WRITE);
        if (rc == RC_ACCESS_DENIED || rc == RC_READ_ONLY_FOR_ROOT) {
          memset(&previous, 0, sizeof previous);
          if (fioGetAttrib(spec, &previous, 1) != 0 || fioResetAttrib(spec) != 0)
            return RC_ACCESS_DENIED;
          madeWritable = true;
          fioCheckFileAccess(spec, FIO_ACCESS_WRITE);
        }
      }
      break;
    case HL_MODE_SM_READ:
    case HL_MODE_SM_WRITE:
    case HL_MODE_DMI_READ:
    case HL_MODE_DMI_WRITE: break;  // HlOpen checks the session
    default: return RC_INVALID_PARM;
  }

  // Taken and zeroed apart: a handle per object comes from this thread's
  // own blocks, never through the shared allocator's lock.
  FIOHandle* h = static_cast<FIOHandle*>(dsMalloc(sizeof(FIOHandle)));
  if (h) memset(h, 0, sizeof(FIOHandle));
  if (!h) {
    if (madeWritable) FIOChgAttrib(spec, &previous);
    return RC_NO_MEMORY;
  }
  h->eyeCatcher = FIO_EYECATCHER;
  h->mode = mode;
  h->spec = spec;
  h->vecPos = 0;
  h->state = FIO_STATE_NO_DATA_YET;
  if (attrib)
    h->attrib = *attrib;
  else
    h->state |= FIO_STATE_NO_ATTRIB;

  rc = HlOpen(spec, attrib, mode, extra, &h->remaining, &h->hlHandle);
  if (rc == RC_NOT_FOUND && (mode == HL_MODE_WRITE || mode == HL_MODE_CREATE)) {
    // A link met while the directories are made is the object's answer.
    const int made = makeParentDirs(spec);
    if (made == RC_OK)
      rc = HlOpen(spec, attrib, mode, extra, &h->remaining, &h->hlHandle);
    else if (made == RC_SYMLINK)
      rc = RC_SYMLINK;
  }
  if (rc == 0) {
    h->state |= FIO_STATE_LOCAL_OPEN;
    *handleOut = h;
    return 0;
  }
  if (mode == HL_MODE_READ || mode == HL_MODE_READ_LOCKED) {
    const int accessRc = fioCheckFileAccess(spec, 4);
    if (accessRc != 0) rc = accessRc;
  }
  // A file without a name refused here (906) took no name: its caller
  // takes another way, and nothing is asked of the name.
  if (mode == HL_MODE_CREATE && fileOrSpecial && rc != RC_NOT_SUPPORTED &&
      fioCheckFileAccess(spec, 0) == 0)
    rc = RC_FILE_EXISTS;
  if (madeWritable) FIOChgAttrib(spec, &previous);
  h->eyeCatcher = FIO_EYECATCHER_CLOSED;
  dsFree(h);
  return rc;
}

namespace {

// The stream into count pieces laid end to end in buf, filled as count
// successive reads of one piece each would fill them: a piece ends early
// only where a block header would not fit in what is left of it (the
// header goes to the next piece) or the stream ends. The file's bytes are
// read across the pieces in one go. fills[i] is piece i's count.
int readPieces(FIOHandle* h, uint8_t* buf, const uint32_t* lens, uint32_t count,
               uint32_t* fills) {
  uint32_t total = 0;
  for (uint32_t i = 0; i < count; ++i) {
    fills[i] = 0;
    total += lens[i];
  }
  uint32_t pi = 0;     // the piece being filled: buf[start, start + lens[pi])
  uint32_t start = 0;
  uint32_t used = 0;   // where the next byte goes; past the piece after a long read
  auto headerRoom = [&]() {
    return static_cast<uint32_t>(FIO_BLOCK_HDR_LEN) + ((h->state & FIO_STATE_MAIN_HDR) ? 0 : 1);
  };
  // Closes the pieces that have no room for a block header left; false once
  // the last one is closed.
  auto settle = [&]() {
    for (;;) {
      const uint32_t e = start + lens[pi];
      if (used <= e && e - used >= headerRoom()) return true;
      fills[pi] = std::min(used, e) - start;
      if (++pi == count) return false;
      start = e;
      if (used < start) used = start;
    }
  };
  auto produced = [&]() { return used > 0; };
  // What the piece under way holds when the read stops short of its end.
  auto stop = [&](int rc) {
    fills[pi] = std::min(used, start + lens[pi]) - start;
    return rc;
  };
  while (settle()) {
    const uint32_t pieceEnd = start + lens[pi];
    if (!(h->state & FIO_STATE_BLOCK_OPEN)) {
      int rc = openNextReadBlock(h);
      if (rc == RC_FINISHED) return stop(produced() ? 0 : RC_FINISHED);
      if (rc != 0) return stop(rc);
    }
    const sdbRow& row = sdbVector[h->vecPos];
    bool finished = false;
    if (row.readOp == SDB_OP_STREAMED) {
      if (!(h->state & FIO_STATE_BLOCK_HDR)) {
        used += putBlockHeader(h, buf + used, pieceEnd - used, row.type, h->remaining);
        if (used == pieceEnd) continue;  // the piece ends with the header
      }
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, total - used));
      uint32_t got = 0;
      int rc = row.read(h->stream, buf + used, want, &got);
      if (rc != 0 && rc != RC_FINISHED) {
        trNlsPrintf(trSrcFile, __LINE__, MSG_READ_FAILED, rc);
        return stop(rc);
      }
      got = std::min(got, want);
      used += got;
      h->remaining -= got;
      h->processed += got;
      finished = h->remaining == 0 || got == 0 || rc == RC_FINISHED;
    } else {
      bool hdrNow = false;
      bool readEnded = false;
      if (!(h->state & FIO_STATE_BLOCK_HDR)) {
        int rc = ensureBlockBuf(h, h->remaining);
        if (rc != 0) return stop(rc);
        uint32_t got = 0;
        rc = row.read(h->stream, h->blockBuf, h->blockBufSize, &got);
        if (rc != 0 && rc != RC_FINISHED) {
          trNlsPrintf(trSrcFile, __LINE__, MSG_READ_FAILED, rc);
          return stop(rc);
        }
        readEnded = rc == RC_FINISHED;
        h->remaining = std::min(got, h->blockBufSize);
        if (h->remaining == 0) {
          finished = true;
        } else {
          used += putBlockHeader(h, buf + used, pieceEnd - used, row.type, h->remaining);
          h->blockBufPos = 0;
          hdrNow = true;
          if (used == pieceEnd) continue;
        }
      }
      if (!finished) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, total - used));
        memcpy(buf + used, h->blockBuf + h->blockBufPos, n);
        h->blockBufPos += n;
        used += n;
        h->remaining -= n;
        h->processed += n;
        if (h->remaining == 0) {
          h->state &= ~FIO_STATE_BLOCK_HDR;
          // The next pass asks the block again, which then has nothing more.
          finished = readEnded || !hdrNow;
        }
      }
    }
    if (finished) {
      int rc = finishReadBlock(h);
      if (rc != 0) return stop(rc);
    }
  }
  return 0;
}

// The handle of a read, or null with the code in *rc.
FIOHandle* readHandle(void* handle, const void* buf, const void* out, int* rc) {
  FIOHandle* h = handleOf(handle);
  *rc = 0;
  if (!h) {
    trNlsPrintf(trSrcFile, __LINE__, MSG_BAD_READ_HANDLE);
    *rc = RC_INVALID_HANDLE;
  } else if (!hlIsReadMode(h->mode)) {
    *rc = RC_ACCESS_DENIED;
  } else if (!out || !buf) {
    *rc = RC_INVALID_PARM;
  }
  return *rc == 0 ? h : nullptr;
}

}  // namespace

int fioRead(void* handle, uint8_t* buf, uint32_t bufLen, uint32_t* produced) {
  int rc = 0;
  FIOHandle* h = readHandle(handle, buf, produced, &rc);
  if (!h) return rc;
  *produced = 0;
  return readPieces(h, buf, &bufLen, 1, produced);
}

int fioReadPieces(void* handle, uint8_t* buf, const uint32_t* lens, uint32_t count,
                  uint32_t* fills) {
  int rc = 0;
  FIOHandle* h = readHandle(handle, buf, fills, &rc);
  if (!h) return rc;
  if (count == 0 || !lens) return RC_INVALID_PARM;
  for (uint32_t i = 0; i < count; ++i)
    if (lens[i] < FIO_BLOCK_HDR_LEN + 1u) return RC_INVALID_PARM;
  return readPieces(h, buf, lens, count, fills);
}

int fioWrite(void* handle, uint8_t* buf, uint32_t len, uint32_t* consumed) {
  FIOHandle* h = handleOf(handle);
  if (!h) {
    trNlsPrintf(trSrcFile, __LINE__, MSG_BAD_WRITE_HANDLE);
    return RC_INVALID_HANDLE;
  }
  if (!hlIsWriteMode(h->mode)) return RC_ACCESS_DENIED;
  if (!consumed || (!buf && len)) return RC_INVALID_PARM;
  *consumed = 0;
  uint32_t pos = 0;

  if (!(h->state & FIO_STATE_MAIN_HDR)) {
    if (len == 0) return 0;
    const uint8_t version = buf[pos++];
    *consumed = pos;
    if (version == FIO_STREAM_VERSION_1) {
      h->hdrLen = FIO_BLOCK_HDR_LEN_V1;
    } else if (version >= 2 && version <= FIO_STREAM_VERSION) {
      h->hdrLen = FIO_BLOCK_HDR_LEN;
    } else {
      logMessage(MSG_UNKNOWN_STREAM, h);
      return RC_STREAM_INVALID;
    }
    h->streamVersion = version;
    memset(h->hdrBytes, 0, sizeof h->hdrBytes);
    h->hdrHave = 0;
    h->state |= FIO_STATE_MAIN_HDR;
    TRACE(TR_SDB,
          "fioWrite(): File '%s': Obtained Data Main Header\n\n   SDB Version = '%02x' \n\n",
          nameOf(h), version);
  }

  while (pos < len) {
    if (!(h->state & FIO_STATE_BLOCK_HDR)) {
      int rc = takeBlockHeader(h, buf, len, &pos);
      *consumed = pos;
      if (rc != 0) return rc;
      if (!(h->state & FIO_STATE_BLOCK_HDR)) return 0;  // the rest comes with the next call
      if (sdbVector[h->vecPos].writeOp == SDB_OP_BUFFERED) {
        // Sized when the header is taken, so that the buffer holds the whole
        // block, also a second block of the open block's type.
        rc = ensureBlockBuf(h, h->remaining);
        if (rc != 0) return rc;
        h->blockBufPos = 0;
      }
      continue;  // the block's bytes may come with a later call
    }
    const sdbRow& row = sdbVector[h->vecPos];
    const uint32_t left = len - pos;
    if (row.type == SDB_TYPE_EOF) {
      TRLOG(TR_SDB,
            "fioWrite(): Unrecoverable error: %d Bytes left in receive buffer with a BLOCK_EOF sdb "
            "type.\n\n",
            static_cast<int>(left));
      return RC_UNEXPECTED;
    }
    if (row.type == SDB_TYPE_FILE_DATA) {
      h->state &= ~FIO_STATE_NO_DATA_YET;
    } else if ((h->state & FIO_STATE_NO_DATA_YET) &&
               ((h->state & FIO_STATE_NO_ATTRIB) || kindOf(h) == ATTRIB_KIND_FILE)) {
      int rc = MakeEmptyFile(h);
      if (rc != 0) return rc;
      h->state &= ~FIO_STATE_NO_DATA_YET;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(h->remaining, left));
    if (row.writeOp == SDB_OP_DONT_PERFORM || row.writeOp == SDB_OP_NONE) {
      TRACE(TR_SDB,
            "fioWrite(): Op type is DONT_PERFORM, discarding %d byte(s) from the write buffer\n",
            static_cast<int>(n));
      pos += n;
      *consumed = pos;
      h->remaining -= n;
      h->state &= ~FIO_STATE_BLOCK_OPEN;
      if (h->remaining == 0) h->state &= ~FIO_STATE_BLOCK_HDR;
      continue;
    }
    if (!(h->state & FIO_STATE_BLOCK_OPEN)) {
      h->stream = nullptr;
      int rc = row.open(h->spec, attribOf(h), h->mode, nullptr, &h->stream, h->hlHandle);
      if (rc != 0) return rc;
      h->state |= FIO_STATE_BLOCK_OPEN;
    }
    if (row.writeOp == SDB_OP_STREAMED) {
      uint32_t written = 0;
      int rc = n ? row.write(h->stream, buf + pos, n, &written) : 0;
      if (rc != 0) {
        trNlsPrintf(trSrcFile, __LINE__, MSG_WRITE_FAILED, rc);
        return rc;
      }
      written = std::min(written, n);
      pos += written;
      *consumed = pos;
      h->remaining -= written;
      h->processed += written;
      // An operation that takes nothing without a failure would never end.
      if (written < n) return RC_DISK_FULL;
      if (h->remaining == 0) h->state &= ~FIO_STATE_BLOCK_HDR;
    } else {
      memcpy(h->blockBuf + h->blockBufPos, buf + pos, n);
      h->blockBufPos += n;
      pos += n;
      *consumed = pos;
      h->remaining -= n;
      if (h->remaining == 0) {
        int rc = writeBufferedBlock(h, row);
        if (rc != 0) return rc;
      }
    }
  }
  return 0;
}

int fioGotoStart(void* handle) {
  FIOHandle* h = handleOf(handle);
  if (!h) {
    trNlsPrintf(trSrcFile, __LINE__, MSG_BAD_REWIND_HANDLE);
    return RC_INVALID_HANDLE;
  }
  trNlsPrintf(trSrcFile, __LINE__, MSG_REWIND, nameOf(h));
  closeBlock(h);
  if (h->state & FIO_STATE_LOCAL_OPEN) {
    int rc = HlClose(h->hlHandle);
    h->hlHandle = nullptr;
    h->state &= ~FIO_STATE_LOCAL_OPEN;
    if (rc != 0) return rc;
  }
  int rc = HlOpen(h->spec, attribOf(h), h->mode, nullptr, &h->remaining, &h->hlHandle);
  if (rc == 0) {
    h->vecPos = 0;
    h->stream = nullptr;
    h->state &= ~(FIO_STATE_BLOCK_OPEN | FIO_STATE_MAIN_HDR | FIO_STATE_BLOCK_HDR);
    h->state |= FIO_STATE_LOCAL_OPEN;
    h->hdrHave = 0;
    freeBlockBuf(h);
  }
  return rc;
}

int fioGetOpenAttrib(void* handle, Attrib* attr, int* moved) {
  FIOHandle* h = handleOf(handle);
  if (!h) return RC_INVALID_HANDLE;
  if (!attr || !moved || (h->mode != HL_MODE_READ && h->mode != HL_MODE_READ_LOCKED) ||
      !(h->state & FIO_STATE_LOCAL_OPEN))
    return RC_INVALID_PARM;
  const HlHandle* hl = static_cast<const HlHandle*>(h->hlHandle);
  if (!hl || hl->fd < 0) return RC_INVALID_PARM;
  struct stat st;
  const int rc = fioGetAttribFdSince(h->spec, hl->fd, attr, &st, attribOf(h));
  if (rc != 0) return rc;
  *moved = st.st_nlink == 0 || st.st_ctim.tv_sec != hl->openCtimeSec ||
           st.st_ctim.tv_nsec != hl->openCtimeNsec;
  return 0;
}

int fioPrepareForPFR(void* handle, uint64_t length) {
  FIOHandle* h = handleOf(handle);
  if (!h) return RC_INVALID_HANDLE;
  if (!hlIsWriteMode(h->mode)) return RC_ACCESS_DENIED;
  h->state |= FIO_STATE_MAIN_HDR | FIO_STATE_BLOCK_HDR;
  h->vecPos = SearchVector(SDB_TYPE_FILE_DATA);
  h->remaining = length;
  h->processed = 0;
  h->hdrBytes[FIO_HDR_OFF_TYPE] = SDB_TYPE_FILE_DATA;
  h->hdrHave = 0;
  h->hdrLen = 0;
  return 0;
}

int fioClose(void* handle) {
  FIOHandle* h = handleOf(handle);
  if (!h) {
    trNlsPrintf(trSrcFile, __LINE__, MSG_BAD_CLOSE_HANDLE);
    return RC_INVALID_HANDLE;
  }
  // The data block's close gives a restored file its length: its failure
  // is the object's, unless the local close fails too.
  const int blockRc = closeBlock(h);
  TRACE(TR_SDB, "fioClose()----E n d  S D B  T r a c e---- \n\n");
  int rc = 0;
  const uint16_t kind = kindOf(h);
  if ((h->mode == HL_MODE_WRITE || h->mode == HL_MODE_CREATE) &&
      (h->state & FIO_STATE_NO_DATA_YET) && (h->state & FIO_STATE_LOCAL_OPEN) &&
      ((h->state & FIO_STATE_NO_ATTRIB) || kind == ATTRIB_KIND_FILE || kind == ATTRIB_KIND_SPECIAL))
    rc = MakeEmptyFile(h);
  if (h->state & FIO_STATE_LOCAL_OPEN) {
    // A file made without a name gets it only whole: after its length and
    // attributes, while its descriptor still holds it; else the close drops it.
    if (rc == 0 && blockRc == 0) rc = hlNameUnnamed(h->hlHandle);
    const int closeRc = HlClose(h->hlHandle);
    rc = closeRc != 0 ? closeRc : (blockRc != 0 && hlIsWriteMode(h->mode) ? blockRc : rc);
  }
  h->eyeCatcher = FIO_EYECATCHER_CLOSED;
  clientOptions* o = optGetThreadOptionP();
  if ((h->mode == HL_MODE_READ || h->mode == HL_MODE_READ_LOCKED) && kind == ATTRIB_KIND_FILE &&
      !(h->state & FIO_STATE_NO_ATTRIB) && o && o->opt.PRESERVELASTACCESSDATE == 1 &&
      h->spec->fsBasicType != HL_FS_CHMOD_RETRY)
    fioResetBackupDate(&h->attrib, h->spec);
  freeBlockBuf(h);
  dsFree(h);
  return rc;
}

int fioMkRestorePath(fileSpec_t* spec, Attrib* attrib) {
  if (!spec) return RC_INVALID_PARM;
  int rc = fioCheckFileAccess(spec, 0);
  if (rc != RC_NOT_FOUND) return rc;
  fileSpec_t* copy = fmFileSpecDup(spec);
  if (!copy) return RC_NO_MEMORY;
  if (attrib && (attrib->type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) {
    std::string dir = std::string(copy->hl ? copy->hl : "") + (copy->ll ? copy->ll : "");
    rc = fmSetPathName(copy, dir.c_str());
    if (rc == RC_OK) rc = fmSetFileName(copy, "");
  } else {
    rc = fmSetFileName(copy, "");
  }
  char errPath[FIO_PATH_LIMIT];
  if (rc == RC_OK) rc = fioMkDirPath(copy, errPath);
  fmDeleteFileSpec(copy);
  return rc;
}
