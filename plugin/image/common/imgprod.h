// The producers of a LAN-based image send: threads that read the volume's
// raw device (the whole volume or its used ranges) or the snapshot's
// original-block data file into the ring of transfer buffers, which the
// consumer thread empties from the other side.
//
// The ring's hand-over, binding on both sides: each side advances its buffer
// index by one before each buffer (so the first buffer of a run is 1 and the
// tenth is 0); the producer fills buffer i under its mutex, records the
// length, releases it and then raises the count of filled buffers under the
// count mutex; the consumer sends buffer i under its mutex, empties it and
// lowers the count. The producer waits while all ten are full and the
// consumer while none is, each in timed waits on its own condition bundle.
// End of data is not a buffer: the producer stores its code, then its done
// flag, then wakes the consumer.
#pragma once

#include <cstdint>

struct ImgFileHandle;
struct lvAttrib;

// Built and freed by the sender; the thread only reads it.
struct ImgProducerThrdData {
  uint32_t imgHandle;
  ImgFileHandle* fHandleP;  // the open raw device (not used for the OBD file)
  lvAttrib* lvAttribP;      // the device name and the volume size
};

// Thread bodies; their results are the control object's producer code and
// done flag.
void* ProduceDataFromDev(void* thrdData);
void* ProduceDataFromOBD(void* thrdData);

constexpr unsigned IMG_SECTOR = 512;
constexpr int IMG_READ_RETRIES = 5;

// Test seam: the read primitive of the producers (null: psGetBuffer).
typedef int (*imgProducerRead_t)(int snapshot, const char* name, ImgFileHandle* fh, void* buf,
                                 unsigned* len);
void imgSetProducerRead(imgProducerRead_t f);
