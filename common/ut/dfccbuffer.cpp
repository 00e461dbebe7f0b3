#include "common/ut/dfccbuffer.h"

#include "common/mem/rvqmem.h"
#include "common/ut/trace.h"

static const char trSrcFile[] = "dfccbuffer.cpp";

DFccBuffer::DFccBuffer(unsigned size) {
  if (size != 0) {
    data = static_cast<unsigned char*>(rvqMalloc(size, trSrcFile, __LINE__));
    if (data == nullptr)
      trLogPrintf(trSrcFile, __LINE__, TR_ERROR,
                  "new_BufferObj: Error: Insufficient memory to allocate %u byte buffer.\n", size);
    else
      capacity = size;
  }
  cursor = data;
}

DFccBuffer::~DFccBuffer() {
  if (data != nullptr) rvqFree(data, trSrcFile, __LINE__);
}

unsigned DFccBuffer::BytesLeftToRead() { return static_cast<unsigned>(data + length - cursor); }

unsigned DFccBuffer::BytesLeftToWrite() { return static_cast<unsigned>(data + capacity - cursor); }

int DFccBuffer::IsBufferReadOnly() { return readOnly; }

void DFccBuffer::SetBufferReadOnly() { readOnly = 1; }

void DFccBuffer::SetBufferWriteOnly() { readOnly = 0; }

void DFccBuffer::ResetBuffer() {
  cursor = data;
  length = 0;
}
