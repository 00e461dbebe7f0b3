// DccPvrSession: the backup-set volume reader of one virtual-server session.
// It asks the client side of the session which volume to mount (Confirm and
// GetVolumeInfo), mounts it through DccPvrObj and hands out one record of the
// backup-set stream at a time, reading a record that crosses the end of a
// volume whole from the next. Used by the session's request handlers on the
// session thread; no lock.
//
// The stream is a sequence of records in verb form (common/cu/cuverb.h
// headers, catalogue layouts of common/ut/verbs.def): ObjectSetInsNorm opens
// each set; ObjectInsNorm entries (file spaces before the files of their set),
// each file followed by its FramedData records and one EndFramedData; the
// set's ObjectSetTOC entries and one ObjectSetTOCIndex; then the next set; the
// ObjectSetMTOC entries and ObjectSetMTOCIndex close the volume set.
// ObjectSetVol and any other record may stand among them and are passed over.
#pragma once

#include <cstdint>

#include "common/fio/pvrobj.h"
#include "common/string/dstring.h"

class DccVirtualServerSession;
class DccVirtualServerCU;
class DFccBuffer;

// Longest record the reader accepts, header included (the carry buffer).
constexpr unsigned PVR_SESS_RECORD_MAX = 1048576;
// Volume orders of the question to the client.
constexpr unsigned PVR_SESS_ORDER_FIRST = 1;
constexpr unsigned PVR_SESS_ORDER_NEXT = 2;

// The client's side of the volume exchange. The session's own form goes over
// the verb builder; tests put a scripted one in its place.
class DccPvrVolumeSource {
 public:
  DccPvrVolumeSource() = default;
  virtual ~DccPvrVolumeSource() = default;
  DccPvrVolumeSource(const DccPvrVolumeSource&) = delete;
  DccPvrVolumeSource& operator=(const DccPvrVolumeSource&) = delete;
  // Confirm and its ConfirmRespNum: 0 with *goOn (0 when the user declines),
  // or the exchange's code.
  virtual int confirm(DccVirtualServerSession* sess, int* goOn) = 0;
  // GetVolumeInfo and its GetVolumeInfoResp: 0 with the device class (1
  // file, 2 tape), the 16 bytes of specifications and the name; 101 for an
  // empty name; else the exchange's code.
  virtual int volumeInfo(DccVirtualServerSession* sess, unsigned order, unsigned number,
                         unsigned char* devClass, unsigned char* specs, DString* name) = 0;
};

class DccPvrSession {
 public:
  // Nothing is mounted. The second form asks source (not owned) instead of
  // the session's client.
  explicit DccPvrSession(DccVirtualServerSession* owner);
  DccPvrSession(DccVirtualServerSession* owner, DccPvrVolumeSource* source);
  DccPvrSession(const DccPvrSession&) = delete;
  DccPvrSession& operator=(const DccPvrSession&) = delete;
  virtual ~DccPvrSession();

  // The next record into buf (emptied first): 0; RC_INVALID_RECORD for a
  // record whose header is not a verb's, that declares a length below its
  // header or over PVR_SESS_RECORD_MAX or the buffer; 101 when the client
  // declines or names no further volume; the volume reader's code.
  virtual int readVerb(DFccBuffer* buf);
  // Writing is not supported: -1.
  virtual int writeVerb(DFccBuffer* buf);
  // Makes volume number the mounted one: a mounted volume of that number is
  // rewound; else the client is asked (with a Confirm first from volume 2
  // on) unless name is given. 102 without a volume reader.
  virtual int getVolume(DccVirtualServerSession* sess, const char* name, unsigned order,
                        unsigned number);
  // Dismounts the mounted volume, if any; 0.
  virtual int releaseVolume();

  // Appends count bytes of the stream to buf, going on to the next volume at
  // the end of one. *fromFirst: the bytes read before a volume change.
  int ReadRequestedAmount(DFccBuffer* buf, unsigned count, unsigned* fromFirst);

  int isMounted() const { return mounted; }
  uint8_t mountedVolume() const { return mountedNumber; }

 private:
  int readRecord(DFccBuffer* buf, bool readAhead);
  int readMissing(DFccBuffer* buf, unsigned upTo, unsigned* fromFirst, bool* changed);

  DccPvrObj* pvr = nullptr;
  int mounted = 0;
  uint8_t mountedNumber = 0;
  DccVirtualServerSession* owner = nullptr;
  DccVirtualServerCU* cu = nullptr;
  DFccBuffer* carry = nullptr;  // carry->data[0, length) holds a record read ahead
  DccPvrVolumeSource* source = nullptr;
  DccPvrVolumeSource* ownSource = nullptr;  // the session's own form, when made here
  bool volumeChanged = false;  // set by ReadRequestedAmount when it went on to a volume
};
