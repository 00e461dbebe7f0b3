// The platform side of backup-set volumes: a volume held in a regular file
// (DccPsPvrFile, a buffered stream) and a volume on a tape drive (DccPsPvrTape,
// read block by block and positioned with magnetic-tape control requests).
// Each volume device object owns one of these and orders its calls; no locks.
// Both only read: writing volumes is not provided on this platform.
#pragma once

#include <sys/types.h>

#include <cstdio>

// The open parameters the volume layer hands over. For each pair the volume
// layer uses the override when it is not 0, else the plain value; the opens
// below fill the pairs.
struct pvrDevOpen_t {
  char* name;     // device or file name
  int openFlag;   // PVR_OPEN_READ or PVR_OPEN_WRITE
  int blockSize;  // bytes per read buffer
  int blockSizeOverride;
  int bufferCount;  // read buffers
  int bufferCountOverride;
};

constexpr int PVR_OPEN_READ = 0;
constexpr int PVR_OPEN_WRITE = 1;

// What the opens fill in when the caller leaves the values below 1.
constexpr int PVR_FILE_BLOCK_SIZE = 32768;
constexpr int PVR_TAPE_BLOCK_SIZE = 262144;
constexpr int PVR_BUFFER_COUNT = 3;

// Origin of a file seek.
enum pvrMoveFlag { pvrMoveStart = 0, pvrMoveCurrent = 1, pvrMoveEnd = 2 };

// Control requests of ps_ioctl; each is one magnetic-tape operation request.
enum tapeCmd {
  tapeSetMode = 0,     // nothing is issued
  tapeRewind = 1,      // MTREW
  tapeSkipRecord = 2,  // MTFSR, one record
  tapeSkipFiles = 3,   // MTFSF, the given count
  tapeSetRecSize = 4,  // record size 0 (MTSETBLK on Linux): always variable-length records
};

class DccPsPvrFile {
 public:
  DccPsPvrFile() = default;
  ~DccPsPvrFile();
  DccPsPvrFile(const DccPsPvrFile&) = delete;
  DccPsPvrFile& operator=(const DccPsPvrFile&) = delete;

  int psPvrFileInit() { return 0; }
  int psPvrFileTerm() { return 0; }
  // Read: the name must be an existing regular file, else RC_TRY_AGAIN (112,
  // the volume layer's "cannot be opened"); write: 0, nothing opened; another
  // flag: 109.
  int psPvrFileOpen(pvrDevOpen_t* open);
  int psPvrFileClose();
  // One read of up to len bytes; *done the bytes read. 121 when nothing was
  // read (end of the volume, a read error, or no open volume), else 0.
  int psPvrFileRead(void* buf, unsigned len, unsigned* done);
  // Writes nothing and leaves *done alone; 0.
  int psPvrFileWrite(void* buf, unsigned len, unsigned* done);
  // Moves the stream (the second argument is not used): 110 without an open
  // stream (EBADF), 109 for EINVAL, else 0.
  int psPvrFileSeek(int offset, int unused, pvrMoveFlag origin);
  int psPvrGoToHomePosition() { return psPvrFileSeek(0, 0, pvrMoveStart); }

 private:
  FILE* stream_ = nullptr;  // valid between a successful open and the close
};

class DccPsPvrTape {
 public:
  DccPsPvrTape() = default;
  ~DccPsPvrTape();
  DccPsPvrTape(const DccPsPvrTape&) = delete;
  DccPsPvrTape& operator=(const DccPsPvrTape&) = delete;

  int psPvrTapeInit() { return 0; }
  int psPvrTapeTerm() { return 0; }
  // Read: opens the device and rewinds it; 4203 when it cannot be opened,
  // 4204 when set mode or rewind fails. Write: 906. Another flag: 109.
  int psPvrTapeOpen(pvrDevOpen_t* open);
  int psPvrTapeClose();
  // One block of up to len bytes into buf. A file mark (EIO) skips to the
  // next file and reads there. 0 with *done the bytes read; 121 with *done 0
  // at the end of the data; 4205 with *done 0 when the read failed: a failed
  // read never reports bytes it did not read.
  int psPvrTapeRead(void* buf, unsigned len, unsigned* done);
  // Writes nothing and leaves *done alone; 0.
  int psPvrTapeWrite(void* buf, unsigned len, unsigned* done);
  // Rewinds: 4204 when that fails, else 0.
  int psPvrGoToHomePosition();
  int psPvrTapeIOCTL(tapeCmd cmd, int count);
  // The drive stays in variable-length mode; the size only shows in the trace.
  void psPvrTapeSetBlocksize(int size);

 private:
  // A tape descriptor is 16 bits wide; kNoTape marks none open.
  static constexpr unsigned short kNoTape = 0xFFFF;
  unsigned short fd_ = kNoTape;
  int defaultBlockSize_ = 0;  // kept for the device object; this layer never sets it
};

// Issues the request of cmd on fd: 0 on success or when nothing is issued,
// -1 when the request fails.
int ps_ioctl(unsigned short fd, tapeCmd cmd, int count);

// ---- Test seam ----
// The calls that reach the tape drive: one magnetic-tape operation (op as in
// struct mtop) and one read, each with the system call's result and errno.
// Tests replace them to play a drive; null restores the system calls.
// Returns the previous set.
struct PsTapeCalls {
  int (*mtop)(int fd, short op, int count);
  ssize_t (*read)(int fd, void* buf, size_t len);
};
const PsTapeCalls* psPvrTapeSetCalls(const PsTapeCalls* calls);
