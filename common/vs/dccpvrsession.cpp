#include "common/vs/dccpvrsession.h"

#include <cstring>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"
#include "common/ut/dfccbuffer.h"
#include "common/ut/trace.h"
#include "common/ut/verbcat.h"
#include "common/ut/verbcodes.h"
#include "common/vs/dccvirtualservercu.h"
#include "common/vs/vssess.h"

static const char trSrcFile[] = __FILE__;

namespace {

constexpr unsigned char kConfirmFromVolume = 2;

// The volume exchange with the session's client over the verb builder.
class SessionVolumeSource : public DccPvrVolumeSource {
 public:
  explicit SessionVolumeSource(DccVirtualServerCU* verbs) : cu(verbs) {}
  int confirm(DccVirtualServerSession* sess, int* goOn) override {
    int rc = cu->vscuSendConfirmRequest(sess);
    if (rc == RC_OK) rc = cu->vscuGetConfirmNumResponse(sess, goOn);
    return rc;
  }
  int volumeInfo(DccVirtualServerSession* sess, unsigned order, unsigned number,
                 unsigned char* devClass, unsigned char* specs, DString* name) override {
    int rc = cu->vscuSendGetVolumeInfoRequest(sess, order, number);
    if (rc == RC_OK) rc = cu->vscuGetGetVolumeInfoResp(sess, devClass, specs, name);
    return rc;
  }

 private:
  DccVirtualServerCU* cu;
};

// The device specifications arrive as the client's record of four 32-bit
// numbers (both ends run in one process): tape and disk block size, tape and
// disk buffer count; the second of each pair takes precedence.
void fillSpecs(pvrDevOpen_t* open, const unsigned char* specs) {
  uint32_t v[4];
  memcpy(v, specs, sizeof v);
  open->blockSize = static_cast<int>(v[0]);
  open->blockSizeOverride = static_cast<int>(v[1]);
  open->bufferCount = static_cast<int>(v[2]);
  open->bufferCountOverride = static_cast<int>(v[3]);
}

unsigned recordLength(const unsigned char* rec) {
  return rec[2] == CU_EXTENDED_CODE_BYTE ? GetFour(rec + 8) : GetTwo(rec);
}

void deletePvrSession(DccPvrSession* pvr) { delete pvr; }
// A session frees the reader it holds through this hook; it is in place once
// this unit is part of the program (the hook itself is constant-initialised).
const bool kFreeHookInstalled = (vsFreePvrSession = deletePvrSession, true);

}  // namespace

DccPvrSession::DccPvrSession(DccVirtualServerSession* sess) : DccPvrSession(sess, nullptr) {}

DccPvrSession::DccPvrSession(DccVirtualServerSession* sess, DccPvrVolumeSource* src)
    : pvr(new DccPvrObj()),
      owner(sess),
      cu(new DccVirtualServerCU()),
      carry(new DFccBuffer(PVR_SESS_RECORD_MAX)) {
  if (src == nullptr) src = ownSource = new SessionVolumeSource(cu);
  source = src;
}

DccPvrSession::~DccPvrSession() {
  releaseVolume();
  if (pvr != nullptr) pvr->pvrTerm();
  delete pvr;
  delete ownSource;
  delete cu;
  delete carry;
}

int DccPvrSession::writeVerb(DFccBuffer*) { return -1; }

int DccPvrSession::releaseVolume() {
  if (mounted && pvr != nullptr) pvr->pvrDisMountVolume();
  mounted = 0;
  return RC_OK;
}

int DccPvrSession::getVolume(DccVirtualServerSession* sess, const char* name, unsigned order,
                             unsigned number) {
  if (mounted && mountedNumber == number) return pvr->pvrGoToHomePosition();
  releaseVolume();
  pvrMount_t mount{};
  // A named mount is of a file volume with the device's default sizes.
  mount.deviceClass = pvrDevFile;
  DString asked;
  unsigned char devClass = VS_DEV_CLASS_FILE;
  unsigned char specs[VS_DEV_SPECS_LEN] = {};
  if (name == nullptr) {
    if (number >= kConfirmFromVolume) {
      int goOn = 0;
      int rc = source->confirm(sess, &goOn);
      if (rc != RC_OK) return rc;
      if (!goOn) return RC_ABORT;
    }
    int rc = source->volumeInfo(sess, order, number, &devClass, specs, &asked);
    if (rc != RC_OK) return rc;
    if (asked.isEmpty()) return RC_ABORT;
    name = asked.getAsString();
    fillSpecs(&mount.open, specs);
    mount.deviceClass = devClass == VS_DEV_CLASS_TAPE ? pvrDevTape : pvrDevFile;
  }
  if (pvr == nullptr) return RC_NO_MEMORY;
  // The reader copies the name into its own buffer while it mounts.
  mount.open.name = const_cast<char*>(name);
  mount.open.openFlag = PVR_OPEN_READ;
  mount.volumeNumber = static_cast<uint8_t>(number);
  TRACE(TR_PVR, "DccPvrSession::getVolume: mounting volume %u '%s'\n", number, name);
  int rc = pvr->pvrMountVolume(&mount);
  if (rc != RC_OK) return rc;
  mounted = 1;
  mountedNumber = static_cast<uint8_t>(number);
  return RC_OK;
}

int DccPvrSession::ReadRequestedAmount(DFccBuffer* buf, unsigned count, unsigned* fromFirst) {
  TRACE(TR_ENTER, "Entering ReadRequestedAmount() for %d bytes\n", static_cast<int>(count));
  *fromFirst = 0;
  volumeChanged = false;
  if (count == 0) return RC_OK;
  if (pvr == nullptr) return RC_NO_MEMORY;
  unsigned remaining = count;
  for (;;) {
    uint32_t got = 0;
    int rc = pvr->pvrRead(buf->data + buf->length, remaining, &got);
    TRACE(TR_PVR, "Just read from pvrRead() %d bytes\n", static_cast<int>(got));
    if (got > remaining) got = remaining;
    remaining -= got;
    buf->length += got;
    buf->cursor = buf->data + buf->length;
    if (!volumeChanged) *fromFirst += got;
    if (rc == RC_OK) {
      if (remaining == 0) return RC_OK;
      continue;
    }
    if (rc != RC_FINISHED) return rc;
    if (remaining == 0) return RC_FINISHED;
    rc = getVolume(owner, nullptr, PVR_SESS_ORDER_NEXT, mountedNumber + 1u);
    if (rc != RC_OK) return rc;
    volumeChanged = true;
  }
}

// Reads what buf lacks of its first upTo bytes. *fromFirst grows by the bytes
// that came before a volume change; *changed is set when one happened.
int DccPvrSession::readMissing(DFccBuffer* buf, unsigned upTo, unsigned* fromFirst,
                               bool* changed) {
  unsigned first = 0;
  const unsigned count = upTo > buf->length ? upTo - buf->length : 0;
  int rc = ReadRequestedAmount(buf, count, &first);
  *fromFirst = first;
  *changed = count != 0 && volumeChanged;
  return rc;
}

int DccPvrSession::readVerb(DFccBuffer* buf) {
  TRACE(TR_ENTER, "Entering readVerb()\n");
  int rc = readRecord(buf, true);
  if (rc != RC_OK) return rc;
  // A record is a verb: its readers take its fixed fields as they stand, so
  // one shorter than them would be read from what an earlier record left.
  const unsigned code = cuVerbCode(buf->data);
  const unsigned fixed = verbFixedEnd(code);
  if (buf->length < fixed) {
    TRACE(TR_SESSION, "readVerb(): verb %02x of %u bytes is shorter than its fixed fields (%u)\n",
          code, static_cast<unsigned>(buf->length), fixed);
    return RC_INVALID_RECORD;
  }
  return RC_OK;
}

int DccPvrSession::readRecord(DFccBuffer* buf, bool readAhead) {
  buf->ResetBuffer();
  unsigned counted = 0;   // bytes of this record from the volume it began on
  bool firstPass = true;  // false once the volume has been asked for again
  for (;;) {
    if (carry->length != 0) {
      if (carry->length > buf->capacity) return RC_INVALID_RECORD;
      memcpy(buf->data, carry->data, carry->length);
      buf->length = carry->length;
      buf->cursor = buf->data + buf->length;
      carry->ResetBuffer();
      return RC_OK;
    }
    unsigned first = 0;
    bool changed = false;
    int rc = readMissing(buf, CU_SHORT_HDR_LEN, &first, &changed);
    if (rc != RC_OK) return rc;
    if (firstPass) counted += first;
    const bool headerWhole = !changed;
    bool anyChange = changed;
    unsigned char* rec = buf->data;
    bool retry = false;
    if (rec[3] != CU_VERB_MAGIC) {
      if (TR_SESSION || TR_SESSVERB) {
        TRACE(TR_SESSION, "sessRecvVerb(): Invalid verb received.\n");
        TRACE(TR_SESSION, "sessRecvVerb(): length=%04x, verb=%02x, magic=%02x\n",
              GetTwo(rec), rec[2], rec[3]);
      }
      if (headerWhole) return RC_INVALID_RECORD;
      rc = RC_INVALID_RECORD;
      retry = true;
    }
    if (!retry) {
      const unsigned hdrLen =
          rec[2] == CU_EXTENDED_CODE_BYTE ? CU_EXTENDED_HDR_LEN : CU_SHORT_HDR_LEN;
      if (hdrLen == CU_EXTENDED_HDR_LEN) {
        if ((rc = readMissing(buf, hdrLen, &first, &changed)) != RC_OK) return rc;
        if (firstPass && headerWhole) counted += first;
        anyChange = anyChange || changed;
      }
      // The declared length is checked before anything is read by it: the
      // record must hold its header and fit the carry and the caller's buffer.
      const unsigned total = recordLength(rec);
      if (total < hdrLen || total > PVR_SESS_RECORD_MAX || total > buf->capacity) {
        TRACE(TR_SESSION, "readVerb(): record length %u refused\n", total);
        return RC_INVALID_RECORD;
      }
      if ((rc = readMissing(buf, total, &first, &changed)) != RC_OK) return rc;
      if (firstPass && !anyChange) counted += first;
      // The master index closes the volume set: no record follows it to
      // read ahead, and a volume after the last one would be asked for.
      if (buf->length == counted || !readAhead || cuVerbCode(rec) == VB_ObjectSetMTOCIndex) {
        TRACE(TR_SESSION, "readVerb(): length=%04x, verb=%02x, magic=%02x\n", total,
              rec[2], rec[3]);
        return RC_OK;
      }
      // The record crossed the end of a volume: the next record must read
      // from the new volume, or the volume is asked for again.
      carry->ResetBuffer();
      if ((rc = readRecord(carry, false)) == RC_OK) return RC_OK;
      carry->ResetBuffer();
    }
    // Ask again for the volume the record went on to, mounted afresh from
    // its start, and read the record's rest from there. Only once: a volume
    // that fails again the same way is short or not the one that follows,
    // and asking on would never end while the client keeps confirming.
    carry->ResetBuffer();
    if (!firstPass) {
      TRACE(TR_PVR, "readVerb(): volume %u failed again (rc %d); giving up\n",
            static_cast<unsigned>(mountedNumber), rc);
      return rc;
    }
    const unsigned number = mountedNumber;
    mountedNumber = static_cast<uint8_t>(mountedNumber - 1);
    if ((rc = getVolume(owner, nullptr, PVR_SESS_ORDER_NEXT, number)) != RC_OK) return rc;
    buf->length = counted;
    buf->cursor = buf->data + buf->length;
    firstPass = false;
  }
}
