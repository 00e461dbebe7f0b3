#include "common/fio/pvrobj.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/mem/rvqmem.h"
#include "common/string/cvtcharset.h"
#include "common/unx/rcodes.h"
#include "common/unx/trseam.h"
#include "common/ut/fifo.h"

static const char trSrcFile[] = "pvrobj.cpp";

// One buffer block: the header, then in the same allocation its data area
// of bufferSize_ bytes and kBlockSpare spare ones. The block lives only in
// memory; the volume's bytes are what the device puts into the data area.
struct DccPvrObj::Block {
  uint32_t endOfVolume;  // 1 in the block that marks the end of the volume
  uint32_t error;        // the device's failure code, 0 after a good read
  uint32_t dataLength;   // data[0, dataLength) holds what the device delivered
  uint32_t consumed;     // data[0, consumed) has been handed to pvrRead callers
  unsigned char* data;   // the data area, right behind the header
};

namespace {

void* const kStopToken = FIFO_DEATH_TOKEN;
constexpr unsigned kBlockSpare = 4;

// Bytes of label ids converted from EBCDIC; 0x18 and 0x19 stay as they are.
void ebcdicToAscii(unsigned char* bytes, unsigned len) {
  for (unsigned i = 0; i < len; i++)
    if (bytes[i] != 0x18 && bytes[i] != 0x19) bytes[i] = ebcdictoascii[bytes[i]];
}

}  // namespace

// ---- File device ----

DccPvrFileObj::DccPvrFileObj() : file_(new (std::nothrow) DccPsPvrFile) {}
DccPvrFileObj::~DccPvrFileObj() { delete file_; }

int DccPvrFileObj::pvrDeviceInit() { return file_ ? file_->psPvrFileInit() : RC_NO_MEMORY; }
int DccPvrFileObj::pvrDeviceTerm() { return file_ ? file_->psPvrFileTerm() : RC_OK; }

int DccPvrFileObj::pvrDeviceOpen(pvrDevOpen_t* open) {
  if (file_ == nullptr) return RC_NO_MEMORY;
  int rc = file_->psPvrFileOpen(open);
  if (rc == RC_OK) opened_ = 1;
  return rc;
}

int DccPvrFileObj::pvrDeviceClose() {
  opened_ = 0;
  return file_ ? file_->psPvrFileClose() : RC_OK;
}

int DccPvrFileObj::pvrDeviceRead(void* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!opened_) return RC_FINISHED;
  return file_->psPvrFileRead(buffer, length, bytesRead);
}

int DccPvrFileObj::pvrDeviceWrite(void*, uint32_t, uint32_t*) { return RC_OK; }

int DccPvrFileObj::pvrDeviceGoToHomePosition() {
  return file_ ? file_->psPvrGoToHomePosition() : RC_NO_MEMORY;
}

int DccPvrFileObj::pvrDeviceReadLabelBlocks(int*) { return RC_OK; }
int DccPvrFileObj::pvrDeviceSkipLabel() { return RC_OK; }

// ---- Tape device ----

DccPvrTapeObj::DccPvrTapeObj() : tape_(new (std::nothrow) DccPsPvrTape) {}
DccPvrTapeObj::~DccPvrTapeObj() { delete tape_; }

int DccPvrTapeObj::pvrDeviceInit() { return tape_ ? tape_->psPvrTapeInit() : RC_NO_MEMORY; }
int DccPvrTapeObj::pvrDeviceTerm() { return tape_ ? tape_->psPvrTapeTerm() : RC_OK; }

int DccPvrTapeObj::pvrDeviceOpen(pvrDevOpen_t* open) {
  if (open->openFlag != PVR_OPEN_READ) return RC_NOT_SUPPORTED;
  if (tape_ == nullptr) return RC_NO_MEMORY;
  int rc = tape_->psPvrTapeOpen(open);
  if (rc != RC_OK) return rc;
  opened_ = 1;
  open->blockSizeOverride = 0;
  int labelBlockSize = 0;
  rc = pvrDeviceReadLabelBlocks(&labelBlockSize);
  if (rc != RC_OK) opened_ = 0;
  return rc;
}

int DccPvrTapeObj::pvrDeviceClose() {
  opened_ = 0;
  return tape_ ? tape_->psPvrTapeClose() : RC_OK;
}

int DccPvrTapeObj::pvrDeviceRead(void* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!opened_) return RC_FINISHED;
  return tape_->psPvrTapeRead(buffer, length, bytesRead);
}

int DccPvrTapeObj::pvrDeviceWrite(void*, uint32_t, uint32_t*) { return RC_OK; }

int DccPvrTapeObj::pvrDeviceGoToHomePosition() {
  if (tape_ == nullptr) return RC_NO_MEMORY;
  if (tape_->psPvrGoToHomePosition() != RC_OK) return RC_TAPE_CONTROL_FAILED;
  int labelBlockSize = 0;
  return pvrDeviceReadLabelBlocks(&labelBlockSize);
}

// Reads one label block into block (zeroed first, so nothing stale is ever
// tested) and checks its id after converting convertLen bytes. A block too
// short to hold the converted bytes is not the expected label.
int DccPvrTapeObj::readLabel(const char* id, unsigned convertLen, unsigned char* block,
                             uint32_t* got) {
  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: try to read %s\n", id);
  memset(block, 0, PVR_LABEL_SIZE);
  int rc = tape_->psPvrTapeRead(block, PVR_LABEL_SIZE, got);
  if (rc != RC_OK) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error %d reading %s\n", rc, id);
    return rc;
  }
  if (*got > PVR_LABEL_SIZE) *got = PVR_LABEL_SIZE;
  if (*got < convertLen) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected %s\n", id);
    return RC_TAPE_BAD_LABEL;
  }
  ebcdicToAscii(block, convertLen);
  if (memcmp(block, id, PVR_LABEL_ID_LEN) != 0) {
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected %s\n", id);
    return RC_TAPE_BAD_LABEL;
  }
  return RC_OK;
}

int DccPvrTapeObj::pvrDeviceReadLabelBlocks(int* blockSize) {
  if (tape_ == nullptr) return RC_NO_MEMORY;
  unsigned char block[PVR_LABEL_SIZE];
  uint32_t got = 0;
  tape_->psPvrTapeSetBlocksize(PVR_LABEL_SIZE);

  int rc = readLabel("VOL1", PVR_LABEL_ID_LEN, block, &got);
  if (rc == RC_OK) rc = readLabel("HDR1", PVR_LABEL_ID_LEN, block, &got);
  if (rc == RC_OK) rc = readLabel("HDR2", PVR_HDR2_CONVERT_LEN, block, &got);
  if (rc == RC_OK) {
    char digits[PVR_HDR2_BLKLEN_LEN + 1] = {};
    memcpy(digits, block + PVR_HDR2_BLKLEN_OFF, PVR_HDR2_BLKLEN_LEN);
    int len = 0;
    if (sscanf(digits, "%5d", &len) == 1) *blockSize = len;
  }
  if (rc == RC_OK) {
    // The user header is optional: a tape mark (121) or a short block may
    // stand in its place.
    TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: try to read UHL1\n");
    memset(block, 0, sizeof block);
    got = 0;
    rc = tape_->psPvrTapeRead(block, PVR_LABEL_SIZE, &got);
    if (rc != RC_OK && rc != RC_FINISHED) {
      TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: Error %d reading UHL1\n", rc);
    } else {
      rc = RC_OK;
      if (got >= PVR_LABEL_SIZE) {
        ebcdicToAscii(block, PVR_LABEL_ID_LEN);
        if (memcmp(block, "UHL1", PVR_LABEL_ID_LEN) != 0) {
          TRACE(TR_PSTAPE,
                "pvrDeviceReadLabelBlocks: Error invalid volume header; Expected UHL1\n");
          rc = RC_TAPE_BAD_LABEL;
        } else {
          TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: dummy-read\n");
        }
      }
    }
  }
  if (rc == RC_OK) tape_->psPvrTapeSetBlocksize(0);
  TRACE(TR_PSTAPE, "pvrDeviceReadLabelBlocks: returning %d\n", rc);
  return rc;
}

int DccPvrTapeObj::pvrDeviceSkipLabel() {
  if (tape_ == nullptr) return RC_NO_MEMORY;
  unsigned char block[PVR_LABEL_SIZE];
  int rc = RC_OK;
  for (int i = 0; i < 4; i++) {
    uint32_t got = 0;
    rc = tape_->psPvrTapeRead(block, PVR_LABEL_SIZE, &got);
  }
  return rc;
}

// ---- Reader ----

DccPvrObj::DccPvrObj() : mountedName_(static_cast<char*>(dsCalloc(1, PVR_MAX_NAME))) {
  if (mountedName_ == nullptr)
    TRACE(TR_ERROR, "DccPvrObj: Error: Insufficient memory to allocate %d byte buffer.\n",
          PVR_MAX_NAME);
}

DccPvrObj::~DccPvrObj() {
  pvrDisMountVolume();
  pvrTerm();
  if (mountedName_ != nullptr) dsFree(mountedName_);
}

void* pvrThreadStart(void* reader) {
  static_cast<DccPvrObj*>(reader)->pvrReadThread();
  return nullptr;
}

int DccPvrObj::startReadThread() {
  abort_ = 0;
  active_ = 1;
  threadReq_ = ThreadCreate();
  threadReq_.threadId = &threadId_;
  threadReq_.handle = &threadHandle_;
  threadReq_.startFunc = pvrThreadStart;
  threadReq_.arg = this;
  int rc = psThreadCreate(&threadReq_);
  threadRunning_ = rc == 0;
  if (rc != 0) active_ = 0;
  psThreadYield();
  return rc;
}

int DccPvrObj::pvrMountVolume(pvrMount_t* mount) {
  if (mountedName_ == nullptr) return RC_NO_MEMORY;
  const char* name = mount->open.name ? mount->open.name : "";
  if (strlen(name) >= PVR_MAX_NAME) return RC_INVALID_PARM;
  if (mountedName_[0] != '\0' && strcmp(name, mountedName_) == 0) return RC_OK;

  // The thread reading the previous volume ends before its device or its
  // condition bundle changes.
  if (threadRunning_) {
    int rc = resetBuffers();
    if (rc != RC_OK) return rc;
  }
  mountedName_[0] = '\0';  // the previous volume is given up, whatever follows
  volumeNumber_ = mount->volumeNumber;
  if (mount->deviceClass != deviceClass_) {
    if (device_ != nullptr) pvrTerm();
    int rc = pvrInit(mount->deviceClass);
    if (rc != RC_OK) {
      TRACE(TR_ERROR, "Rc from pvrInit() = %d\n", rc);
      return rc;
    }
  }
  if (threadEndReady_) pkDeleteCb(&threadEnd_);
  if (pkInitCb(&threadEnd_, 0) != 0) {
    threadEndReady_ = false;
    pvrTerm();
    TRACE(TR_ERROR, "Error initializing condition bundle.\n");
    return RC_NO_MEMORY;
  }
  threadEndReady_ = true;

  int rc = pvrOpen(&mount->open);
  if (rc != RC_OK) {
    pvrTerm();
    pkDeleteCb(&threadEnd_);
    threadEndReady_ = false;
    TRACE(TR_ERROR, "Rc from pvrOpen() = %d\n", rc);
    return rc;
  }
  strcpy(mountedName_, name);  // length checked above
  return startReadThread();
}

int DccPvrObj::pvrInit(pvrDeviceClass_t deviceClass) {
  DccPvrDeviceObj* dev = nullptr;
  if (deviceClass == pvrDevFile)
    dev = new (std::nothrow) DccPvrFileObj;
  else if (deviceClass == pvrDevTape)
    dev = new (std::nothrow) DccPvrTapeObj;
  else
    TRACE(TR_ERROR, "DccPvrObj: Internal Error: Invalid device class specified.\n");
  if (dev == nullptr) return RC_NO_MEMORY;
  device_ = dev;
  deviceClass_ = deviceClass;
  return device_->pvrDeviceInit();
}

int DccPvrObj::pvrOpen(pvrDevOpen_t* open) {
  if (device_ == nullptr) return RC_NO_MEMORY;
  // At a later open the blocks are brought back first, so the device never
  // changes under a running read thread.
  if (freeQ_ != nullptr) {
    int rc = resetBuffers();
    if (rc != RC_OK) return rc;
  }
  openMode_ = static_cast<uint32_t>(open->openFlag);
  int rc = device_->pvrDeviceOpen(open);
  if (rc != RC_OK) return rc;
  if (freeQ_ != nullptr) return RC_OK;

  int size = open->blockSizeOverride != 0 ? open->blockSizeOverride : open->blockSize;
  int count = open->bufferCountOverride != 0 ? open->bufferCountOverride : open->bufferCount;
  // A device that filled in no sizes (a file opened for writing) gets the
  // file defaults; the count must fit its field.
  if (size < 1) size = PVR_FILE_BLOCK_SIZE;
  if (count < 1) count = PVR_BUFFER_COUNT;
  if (count > UINT16_MAX) return RC_INVALID_PARM;
  bufferSize_ = static_cast<uint32_t>(size);
  bufferCount_ = static_cast<uint16_t>(count);
  TRACE(TR_PVR, "Number of input buffers: %d, buffer size: %d\n", count, size);

  fullQ_ = newfifoObject();
  freeQ_ = fullQ_ ? newfifoObject() : nullptr;
  if (freeQ_ == nullptr) {
    deletefifoObject(fullQ_);
    fullQ_ = nullptr;
    return RC_NO_MEMORY;
  }
  for (unsigned i = 0; i < bufferCount_; i++) {
    auto* mem = static_cast<unsigned char*>(dsCalloc(1, sizeof(Block) + bufferSize_ + kBlockSpare));
    if (mem == nullptr) return RC_NO_MEMORY;
    auto* b = reinterpret_cast<Block*>(mem);
    b->data = mem + sizeof(Block);
    rc = freeQ_->fifoQinsert(freeQ_, b);
    if (rc != RC_OK) {
      dsFree(b);
      return rc;
    }
  }
  return RC_OK;
}

void DccPvrObj::pvrReadThread() {
  const bool tape = deviceClass_ == pvrDevTape;
  uint32_t askSize = bufferSize_;
  bool firstRead = true;
  for (;;) {
    void* entry = nullptr;
    TRACE(TR_PVRBUF, "pvrReadThread: waiting for a free buffer\n");
    if (freeQ_->fifoQget(freeQ_, &entry) != RC_OK) break;
    if (entry == kStopToken) {
      fullQ_->fifoQinsert(fullQ_, entry);
      break;
    }
    auto* b = static_cast<Block*>(entry);
    b->consumed = 0;
    b->endOfVolume = 0;
    b->error = 0;
    uint32_t got = 0;
    int rc = device_->pvrDeviceRead(b->data, askSize, &got);
    if (rc == RC_FINISHED || (rc == RC_OK && got == 0)) {
      b->endOfVolume = 1;
      b->dataLength = 0;
      fullQ_->fifoQinsert(fullQ_, b);
      break;
    }
    if (rc != RC_OK) {
      TRLOG(TR_ERROR, "Error %d reading from backup set file\n", rc);
      b->error = static_cast<uint32_t>(rc);
      b->dataLength = 0;
      fullQ_->fifoQinsert(fullQ_, b);
      break;
    }
    b->dataLength = got < askSize ? got : askSize;
    fullQ_->fifoQinsert(fullQ_, b);
    if (tape && firstRead && got > 0 && got < askSize) {
      TRACE(TR_PVRDEV, "Changing tape read size from %d bytes to %d bytes\n", askSize, got);
      askSize = got;
    }
    firstRead = false;
    if (abort_) {
      TRACE(TR_PVR, "Read thread ending; Abort flag is set.\n");
      break;
    }
  }
  // The post is the last touch of the reader: once it is seen, the reader
  // may be reset or deleted.
  pkAcquireMutex(threadEnd_.mutex);
  active_ = 0;
  threadEnd_.posted = 1;
  psSignalCondition(&threadEnd_.cond);
  pkReleaseMutex(threadEnd_.mutex);
}

void DccPvrObj::putFree(Block* b) { freeQ_->fifoQinsert(freeQ_, b); }

int DccPvrObj::pvrRead(void* buffer, uint32_t length, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (openMode_ != PVR_OPEN_READ) {
    TRLOG(TR_ERROR, "Internal Error: Open mode is %d, but expected %d.\n", openMode_,
          PVR_OPEN_READ);
    return RC_UNEXPECTED;
  }
  if (fullQ_ == nullptr || atEnd_) return RC_FINISHED;
  auto* out = static_cast<unsigned char*>(buffer);
  uint32_t done = 0;
  for (;;) {
    if (current_ == nullptr) {
      // After a reset that started no thread again nothing will ever arrive.
      if (!threadRunning_ && fullQ_->fifoQreturnNumEntries(fullQ_) == 0) return RC_FINISHED;
      void* entry = nullptr;
      int rc = fullQ_->fifoQget(fullQ_, &entry);
      if (rc != RC_OK) return rc;
      if (entry == kStopToken) return RC_FINISHED;  // only a reset posts it
      current_ = static_cast<Block*>(entry);
    }
    // An error block keeps its code for every later read; it is tested
    // before the length, since it carries no data either.
    if (current_->error != 0) return RC_TAPE_READ_ERROR;
    if (current_->dataLength == 0) {
      putFree(current_);
      current_ = nullptr;
      atEnd_ = true;  // the thread has ended: the full queue stays empty
      return RC_FINISHED;
    }
    uint32_t avail = current_->dataLength - current_->consumed;
    uint32_t take = length - done < avail ? length - done : avail;
    memcpy(out + done, current_->data + current_->consumed, take);
    current_->consumed += take;
    done += take;
    *bytesRead = done;
    if (done == length) return RC_OK;
    putFree(current_);
    current_ = nullptr;
  }
}

// Ends the read thread and brings every block back into the free queue. The
// thread checks the abort flag only after a read, so a thread waiting for a
// free block while every block sits in the full queue must first be given
// one: the full queue is drained into the free queue before the wait.
int DccPvrObj::resetBuffers() {
  abort_ = 1;
  atEnd_ = false;
  if (current_ != nullptr) {
    int rc = freeQ_->fifoQinsert(freeQ_, current_);
    if (rc != RC_OK) return rc;
    current_ = nullptr;
  }
  if (threadRunning_) {
    TRACE(TR_PVR, "resetBuffers(): Read thread active; Waiting for it to end.\n");
    for (int n = fullQ_->fifoQreturnNumEntries(fullQ_); n > 0; n--) {
      void* entry = nullptr;
      if (fullQ_->fifoQget(fullQ_, &entry) != RC_OK) break;
      if (entry != kStopToken) freeQ_->fifoQinsert(freeQ_, entry);
    }
    pkAcquireMutex(threadEnd_.mutex);
    while (!threadEnd_.posted)
      if (pkWaitCb(&threadEnd_) != 0) break;
    pkReleaseMutex(threadEnd_.mutex);
    threadRunning_ = false;
    TRACE(TR_PVR, "resetBuffers(): Read thread signaled it is terminating.\n");
    psThreadYield();
  }
  int rc = fullQ_->fifoQinsert(fullQ_, kStopToken);
  if (rc != RC_OK) return rc;
  for (;;) {
    void* entry = nullptr;
    rc = fullQ_->fifoQget(fullQ_, &entry);
    if (rc != RC_OK) return rc;
    if (entry == kStopToken) break;
    freeQ_->fifoQinsert(freeQ_, entry);
  }
  return RC_OK;
}

int DccPvrObj::pvrDisMountVolume() {
  if (mountedName_ == nullptr || mountedName_[0] == '\0') return RC_OK;
  if (freeQ_ != nullptr) {
    int rc = resetBuffers();
    if (rc != RC_OK) return rc;
  }
  if (device_ != nullptr) device_->pvrDeviceClose();
  mountedName_[0] = '\0';
  if (threadEndReady_) pkDeleteCb(&threadEnd_);
  threadEndReady_ = false;
  return RC_OK;
}

int DccPvrObj::pvrGoToHomePosition() {
  if (device_ == nullptr || freeQ_ == nullptr) return RC_UNEXPECTED;
  int rc = resetBuffers();
  if (rc != RC_OK) return rc;
  rc = device_->pvrDeviceGoToHomePosition();
  if (rc != RC_OK) return rc;
  if (threadEndReady_) pkDeleteCb(&threadEnd_);
  if (pkInitCb(&threadEnd_, 0) != 0) {
    threadEndReady_ = false;
    pvrTerm();
    TRACE(TR_ERROR, "Error initializing condition bundle.\n");
    return RC_NO_MEMORY;
  }
  threadEndReady_ = true;
  return startReadThread();
}

void DccPvrObj::freeBuffers() {
  if (current_ != nullptr) dsFree(current_);
  current_ = nullptr;
  for (fifoObject* q : {fullQ_, freeQ_}) {
    if (q == nullptr) continue;
    void* entry = nullptr;
    while (q->fifoQreturnNumEntries(q) > 0 && q->fifoQFlushing(q, &entry) == RC_OK)
      if (entry != nullptr && entry != kStopToken) dsFree(entry);
    deletefifoObject(q);
  }
  fullQ_ = freeQ_ = nullptr;
}

int DccPvrObj::pvrTerm() {
  // Blocks are freed only with no read thread left to touch them.
  if (threadRunning_ && freeQ_ != nullptr) resetBuffers();
  if (device_ != nullptr) {
    device_->pvrDeviceTerm();
    delete device_;
    device_ = nullptr;
  }
  deviceClass_ = pvrDevNone;
  freeBuffers();
  return RC_OK;
}

int DccPvrObj::pvrClose() { return device_ ? device_->pvrDeviceClose() : RC_OK; }

int DccPvrObj::pvrWrite(void* buffer, uint32_t length, uint32_t* bytesWritten) {
  if (openMode_ != PVR_OPEN_WRITE) {
    TRLOG(TR_ERROR, "Internal Error: Open mode is %d, but expected %d.\n", openMode_,
          PVR_OPEN_WRITE);
    return RC_UNEXPECTED;
  }
  return device_ ? device_->pvrDeviceWrite(buffer, length, bytesWritten) : RC_NO_MEMORY;
}
