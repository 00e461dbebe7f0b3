// DFccBuffer: a fixed-size byte buffer with a cursor and a fill length, for the
// verb buffers of the in-process virtual server. No lock: one user at a time.
#pragma once

class DFccBuffer {
 public:
  // Allocates size bytes when size is nonzero; when that fails the failure is
  // logged and the capacity stays 0.
  explicit DFccBuffer(unsigned size);
  DFccBuffer(const DFccBuffer&) = delete;
  DFccBuffer& operator=(const DFccBuffer&) = delete;
  virtual ~DFccBuffer();

  // data + length - cursor.
  virtual unsigned BytesLeftToRead();
  // data + capacity - cursor.
  virtual unsigned BytesLeftToWrite();
  virtual int IsBufferReadOnly();
  virtual void SetBufferReadOnly();
  virtual void SetBufferWriteOnly();
  // Cursor back to the data, length 0.
  virtual void ResetBuffer();

  unsigned char* data = nullptr;    // the buffer, owned; null when capacity is 0
  unsigned char* cursor = nullptr;  // current read or write position in data
  unsigned length = 0;              // data[0, length) holds valid bytes
  unsigned capacity = 0;            // size of data
  unsigned spare = 0;               // the users' own; the buffer never reads it
  int readOnly = 0;                 // 1 after SetBufferReadOnly, 0 after SetBufferWriteOnly
};
