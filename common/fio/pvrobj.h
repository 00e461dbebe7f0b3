// DccPvrObj: the backup-set volume reader of the in-process virtual server's
// volume session. It mounts a volume on a file or tape device, reads it ahead
// on a thread of its own into a small ring of blocks, and hands out bytes in
// any amounts. The consumer and the read thread share blocks only through the
// free and full queues; the end of the thread is signalled by a condition bundle.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/thrd/condbundle.h"
#include "common/thrd/psthread.h"
#include "common/unx/pspvr.h"

struct fifoObject;

enum pvrDeviceClass_t { pvrDevNone = 0, pvrDevFile = 1, pvrDevTape = 2 };

// What a mount names: the platform's open parameters (volume name, open mode,
// and the four reading sizes, 0 for the device's default) and the device.
struct pvrMount_t {
  pvrDevOpen_t open;
  pvrDeviceClass_t deviceClass;
  uint8_t volumeNumber;  // number of the volume in the backup set
};

// Room of the mounted-name buffer, the terminating 0 included.
constexpr unsigned PVR_MAX_NAME = 1279;

// Tape label blocks: 80 bytes of EBCDIC; only these positions are read.
//   offset size field
//   0      4    label id: "VOL1", "HDR1", "HDR2", "UHL1"
//   5      5    HDR2 only: block length, decimal digits
constexpr unsigned PVR_LABEL_SIZE = 80;
constexpr unsigned PVR_LABEL_ID_LEN = 4;
constexpr unsigned PVR_HDR2_BLKLEN_OFF = 5;
constexpr unsigned PVR_HDR2_BLKLEN_LEN = 5;
constexpr unsigned PVR_HDR2_CONVERT_LEN = 30;  // HDR2 bytes converted to ASCII before the test

// The abstract volume device; every operation returns a code.
class DccPvrDeviceObj {
 public:
  DccPvrDeviceObj() = default;
  virtual ~DccPvrDeviceObj() = default;
  DccPvrDeviceObj(const DccPvrDeviceObj&) = delete;
  DccPvrDeviceObj& operator=(const DccPvrDeviceObj&) = delete;

  virtual int pvrDeviceInit() = 0;
  virtual int pvrDeviceTerm() = 0;
  virtual int pvrDeviceOpen(pvrDevOpen_t* open) = 0;
  virtual int pvrDeviceClose() = 0;
  // 121 at the end of the volume (or when not opened), else 0 or a failure.
  virtual int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* bytesRead) = 0;
  virtual int pvrDeviceWrite(void* buffer, uint32_t length, uint32_t* bytesWritten) = 0;
  virtual int pvrDeviceGoToHomePosition() = 0;
  virtual int pvrDeviceReadLabelBlocks(int* blockSize) = 0;
  virtual int pvrDeviceSkipLabel() = 0;
};

// A volume held in a regular file.
class DccPvrFileObj : public DccPvrDeviceObj {
 public:
  DccPvrFileObj();
  ~DccPvrFileObj() override;

  int pvrDeviceInit() override;
  int pvrDeviceTerm() override;
  // 112 when the file does not exist, is not a regular file or cannot be opened.
  int pvrDeviceOpen(pvrDevOpen_t* open) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* bytesRead) override;
  int pvrDeviceWrite(void* buffer, uint32_t length, uint32_t* bytesWritten) override;
  int pvrDeviceGoToHomePosition() override;
  int pvrDeviceReadLabelBlocks(int* blockSize) override;
  int pvrDeviceSkipLabel() override;

 private:
  uint32_t opened_ = 0;
  DccPsPvrFile* file_;  // null when it could not be made
};

// A volume on a labelled tape: the open and the home position check the
// VOL1, HDR1, HDR2 and UHL1 label blocks before the data.
class DccPvrTapeObj : public DccPvrDeviceObj {
 public:
  DccPvrTapeObj();
  ~DccPvrTapeObj() override;

  int pvrDeviceInit() override;
  int pvrDeviceTerm() override;
  // 906 for any mode but read; 4203/4204 from the platform open; 4207 for a
  // label that is not the expected one.
  int pvrDeviceOpen(pvrDevOpen_t* open) override;
  int pvrDeviceClose() override;
  int pvrDeviceRead(void* buffer, uint32_t length, uint32_t* bytesRead) override;
  int pvrDeviceWrite(void* buffer, uint32_t length, uint32_t* bytesWritten) override;
  int pvrDeviceGoToHomePosition() override;
  // Reads and checks the four label blocks; *blockSize the HDR2 block length.
  int pvrDeviceReadLabelBlocks(int* blockSize) override;
  // Reads four label blocks; the last read's code.
  int pvrDeviceSkipLabel() override;

 private:
  int readLabel(const char* id, unsigned convertLen, unsigned char* block, uint32_t* got);

  uint32_t opened_ = 0;
  DccPsPvrTape* tape_;  // null when it could not be made
};

class DccPvrObj {
 public:
  DccPvrObj();
  virtual ~DccPvrObj();
  DccPvrObj(const DccPvrObj&) = delete;
  DccPvrObj& operator=(const DccPvrObj&) = delete;

  // 0 at once when the name is the one mounted. Else opens the device (made
  // anew when the class changes) and starts the read thread; the failure's
  // code otherwise (102 without a name buffer, 109 for a name that does not
  // fit it).
  virtual int pvrMountVolume(pvrMount_t* mount);
  // Ends the read thread and closes the device; 0.
  virtual int pvrDisMountVolume();
  // Starts reading the mounted volume over from its beginning.
  virtual int pvrGoToHomePosition();
  // Deletes the device and every block and queue; always 0.
  virtual int pvrTerm();
  // 0 with exactly length bytes; 121 with the bytes left when the volume
  // ends; 4205 with the bytes before a device error (reported again by later
  // reads); 131 when opened for writing.
  virtual int pvrRead(void* buffer, uint32_t length, uint32_t* bytesRead);
  // Makes the device of the class; 102 for another class or a failure.
  virtual int pvrInit(pvrDeviceClass_t deviceClass);
  virtual int pvrOpen(pvrDevOpen_t* open);
  virtual int pvrClose();
  // 131 unless opened for writing.
  virtual int pvrWrite(void* buffer, uint32_t length, uint32_t* bytesWritten);

  // The read loop; run by the thread that pvrThreadStart begins.
  void pvrReadThread();

 private:
  struct Block;
  int startReadThread();
  int resetBuffers();
  void freeBuffers();
  void putFree(Block* b);

  uint32_t bufferSize_ = 0;  // bytes asked of the device per read
  uint16_t bufferCount_ = 0;
  fifoObject* freeQ_ = nullptr;  // blocks the read thread may fill
  fifoObject* fullQ_ = nullptr;  // filled blocks, in volume order
  Block* current_ = nullptr;     // the full block pvrRead consumes; the consumer's alone
  ThreadCreate threadReq_;
  psThreadId_t threadId_{};
  unsigned threadHandle_ = 0;
  // Set before the thread starts and cleared by it as it posts threadEnd_.
  std::atomic<uint32_t> active_{0};
  // The consumer's own record that a thread was started and not yet waited
  // for: a reset waits for the post while it is set, whatever active_ says.
  bool threadRunning_ = false;
  // The end of the volume was handed out; reads give 121 until a reset.
  bool atEnd_ = false;
  std::atomic<uint32_t> abort_{0};  // asks the thread to end after its current read
  conditionBundle threadEnd_{};
  bool threadEndReady_ = false;  // threadEnd_ is initialised
  pvrDeviceClass_t deviceClass_ = pvrDevNone;
  uint32_t openMode_ = PVR_OPEN_READ;
  DccPvrDeviceObj* device_ = nullptr;
  char* mountedName_;  // PVR_MAX_NAME bytes; empty when nothing is mounted; null when not allocated
  uint8_t volumeNumber_ = 0;
};

// Thread entry: runs ((DccPvrObj*)reader)->pvrReadThread().
void* pvrThreadStart(void* reader);
