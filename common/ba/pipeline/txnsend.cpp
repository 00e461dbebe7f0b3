#include "common/ba/pipeline/txnsend.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/ba/pipeline/encneeds.h"
#include "common/ba/pipeline/fdbhdr.h"
#include "common/ba/pipeline/txnconfirm.h"
#include "common/ba/status/txnblock.h"
#include "common/com/session.h"
#include "common/cu/cuarch.h"
#include "common/cu/cubackup.h"
#include "common/dc/ccdecide.h"
#include "common/dc/ccentry.h"
#include "common/dc/cmlzw.h"
#include "common/dc/dcobject.h"
#include "common/dc/dshash.h"
#include "common/enc/crypto.h"
#include "common/enc/keyring.h"
#include "common/filem/fmname.h"
#include "common/fio/fioattrib.h"
#include "common/fio/fiostream.h"
#include "common/fio/hlopen.h"
#include "common/fio/netattrib.h"
#include "common/nls/nlprint.h"
#include "common/opt/clientopt.h"
#include "common/string/strutils.h"
#include "common/unx/byteorder.h"
#include "common/unx/psfile.h"
#include "common/unx/rcodes.h"
#include "common/unx/testflagrec.h"
#include "common/unxsvc/psperms.h"
#include "common/unxsvc/psstubs.h"
#include "common/ut/dstimer.h"
#include "common/ut/trace.h"
#include "common/ut/verbcodes.h"

static const char trSrcFile[] = __FILE__;

namespace {

// Data verb headers: the short one (length, code, magic) and the extended one
// (0, 8, magic, 32-bit code, 32-bit length). Lengths count the header.
constexpr unsigned kShortHdr = 4;
constexpr unsigned kExtHdr = 12;
constexpr unsigned kExtVerbMax = 1048576;  // an extended verb, header included
constexpr uint8_t kVerbMagic = 0xA5;
constexpr uint8_t kExtMarker = 8;

// The data verb size: 32 KiB on a session of short verbs, 1 MiB with
// extended ones; each verb's data is still bounded by its data area.
constexpr uint32_t kShortDataVerbSize = 32768;
constexpr uint32_t kLargeDataVerbSize = kExtVerbMax;

// Read buffers of the compressing sender.
constexpr uint32_t kCmpReadShort = SD_SHORT_DATA_AREA;
constexpr uint32_t kCmpReadLarge = kExtVerbMax - kExtHdr;
constexpr uint32_t kCmpReadDirectIo = 1048074;
constexpr unsigned short kLzwBits = 12;

constexpr uint64_t kEstimateUnit = 1024;
constexpr uint64_t kExtraStreamEstimate = 102400;
constexpr uint64_t kRereadAbove = 104857600;  // 100 MiB

constexpr int kStatusProgress = 67;
constexpr uint32_t kPhaseRead = 2;
constexpr uint32_t kPhasePlain = 1;
constexpr uint32_t kPhaseCompressed = 3;

constexpr uint8_t kSerStatic = 1;
constexpr uint8_t kSerSharedStatic = 2;
constexpr uint8_t kSerDynamic = 4;

// Catalogue messages of the sender.
constexpr unsigned kMsgDeltaFailed = 1328;    // name, code
constexpr unsigned kMsgCacheDiskFull = 1663;  // name
constexpr unsigned kMsgFileShrank = 1829;     // name
constexpr unsigned kMsgTimeOutOfRange = 14085;  // name

constexpr uint8_t kEncAesBit = 0x02;  // in the item's encryption type
constexpr uint16_t kTypeQualLink = 0x28;
constexpr uint8_t kVerbKindDelta = 9;  // the insert's object type of a sub-file delta

bool isExtended(Sess_o* sess) { return sess->sessGetBool(sess, SESS_LARGE_BUFFERS) != 0; }

unsigned headerLen(bool ext) { return ext ? kExtHdr : kShortHdr; }
uint32_t dataArea(bool ext) { return ext ? kExtVerbMax - kExtHdr : SD_SHORT_DATA_AREA; }

// Writes the data verb header for a body of bodyLen bytes.
void putDataHeader(unsigned char* verb, bool ext, uint32_t bodyLen) {
  if (ext) {
    SetTwo(verb, 0);
    verb[2] = kExtMarker;
    verb[3] = kVerbMagic;
    SetFour(verb + 4, VB_ExtData);
    SetFour(verb + 8, kExtHdr + bodyLen);
  } else {
    SetTwo(verb, static_cast<unsigned short>(kShortHdr + bodyLen));
    verb[2] = VB_Data;
    verb[3] = kVerbMagic;
  }
}


// Progress to the status callback; 140 goes on, anything else ends the send.
// The time goes in microseconds, as every reader of the record takes it.
int report(txnStatusCallback_t cb, void* cbData, uint32_t kind, uint64_t bytes, double usec,
           uint32_t phase) {
  if (!cb) return RC_CONTINUE;
  TxnTimerRec rec{};
  rec.timerKind = kind;
  rec.bytes = bytes;
  rec.elapsedUsec = usec;
  rec.currentObject = static_cast<uint8_t>(phase);
  return cb(kStatusProgress, reinterpret_cast<TxnBlock*>(&rec), cbData);
}

// A verb buffer of the session, given back unless it was sent.
class VerbBuf {
 public:
  explicit VerbBuf(Sess_o* sess) : sess_(sess) {}
  ~VerbBuf() { release(); }
  VerbBuf(const VerbBuf&) = delete;
  VerbBuf& operator=(const VerbBuf&) = delete;
  unsigned char* take() {
    release();
    buf_ = sess_->sessGetBufferP(sess_);
    return buf_;
  }
  // The session owns the buffer once it was handed to sessSendVerb. *usec
  // receives the time the send took: a data verb's share of the transfer time.
  int send(double* usec = nullptr) {
    unsigned char* b = buf_;
    buf_ = nullptr;
    timeval before;
    GetTod(&before);
    const int rc = sess_->sessSendVerb(sess_, b);
    if (usec) {
      timeval after;
      GetTod(&after);
      *usec = SubTod(&after, &before);
    }
    return rc;
  }
  void release() {
    if (buf_) sess_->sessRetBuffer(sess_, buf_);
    buf_ = nullptr;
  }
  unsigned char* get() const { return buf_; }

 private:
  Sess_o* sess_;
  unsigned char* buf_ = nullptr;
};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using HeapBuf = std::unique_ptr<uint8_t, FreeDeleter>;

struct CryptoDeleter {
  void operator()(Crypto* c) const { delete_Crypto(c); }
};

struct CompressorDeleter {
  void operator()(cmCompress_t* c) const { cmDeleteCompression(c); }
};

void tracePrefix(const FdbHdr& h) {
  TRACE(TR_FDB, "fdb: vers: %d, build: %d, mod: %d, comp: %#2.2x, encr: %#2.2x, checksum: %#8.8x\n",
        FDB_VERSION_CURRENT, h.build, h.mod, h.compress, h.encrypt, h.keyCheck);
}

// Writes the stream's prefix at out; the key-check value covers the first
// (up to) 10 bytes about to be enciphered.
void writePrefix(uint8_t* out, uint8_t compress, Crypto* crypto, const uint8_t* firstPlain,
                 uint32_t plainLen) {
  FdbHdr h{};
  h.compress = compress;
  h.build = FDB_BUILD_CURRENT;
  h.mod = FDB_MOD_CURRENT;
  if (crypto) {
    h.encrypt = crypto->encGetEncrType();
    if (h.encrypt & FDB_ENCR_HAS_KEYCHECK)
      h.keyCheck = Crypto::encChecksum(firstPlain, std::min<uint32_t>(plainLen, FDB_PREFIX_LEN));
  }
  fdbBuildPrefix(out, &h);
  tracePrefix(h);
}

uint32_t dataVerbSizeFor(Sess_o* sess) {
  const uint32_t size = isExtended(sess) ? kLargeDataVerbSize : kShortDataVerbSize;
  TRACE(TR_TXN, "SendFileData(): DataVerbSize is %lu Bytes, %lu KBytes.\n",
        static_cast<unsigned long>(size), static_cast<unsigned long>(size / 1024));
  return size;
}

bool isBackupKind(uint32_t kind) {
  switch (kind) {
    case 1: case 2: case 4: case 8: case 9: case 23: case 30: return true;
    default: return false;
  }
}
bool isArchiveKind(uint32_t kind) {
  switch (kind) {
    case 6: case 22: case 24: case 25: case 28: case 29: case 32: case 36: return true;
    default: return false;
  }
}

uint8_t copySerialization(uint32_t kind, uint8_t bound) {
  return isBackupKind(kind) || isArchiveKind(kind) ? bound : 0;
}

}  // namespace

uint64_t sdSizeEstimate(uint64_t size, int extraStream) {
  if (size == 0) return 0;
  uint64_t est = (size + 1 + kEstimateUnit - 1) / kEstimateUnit * kEstimateUnit;
  if (extraStream == 1) est += kExtraStreamEstimate;
  return est;
}

namespace {

// What one data stream sent: the bytes read from the file (counted by the
// compressing source), the prefix and stream bytes before the cipher, and the
// same bytes as they went into the verbs.
struct StreamCounts {
  uint64_t read = 0;
  uint64_t stream = 0;
  uint64_t wire = 0;
};

// Where the bytes of a data stream come from, one verb's worth at a time: the
// file as it is, or the file through the compressor. sendStream puts them
// behind the prefix, enciphers them when asked, and sends them.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Before the first verb; a failure ends the send with its code.
  virtual int start() { return 0; }
  // The most stream bytes the next verb takes; pending bytes of its data
  // area go to the prefix.
  virtual uint32_t space(uint32_t pending) const = 0;
  // Puts the next *len stream bytes in out[0, space); *ended once the stream
  // has no more (the last bytes may come with it).
  virtual int fill(uint8_t* out, uint32_t space, uint32_t* len, bool* ended) = 0;
  // True when the bytes sent so far (stream, the prefix included) outgrew the
  // bytes read: checked before the verb holding this fill's len bytes goes.
  virtual bool grew(bool first, uint32_t len, uint64_t stream) const = 0;
  virtual uint8_t compression() const = 0;  // the prefix's compression byte
  virtual uint32_t phase() const = 0;       // of the data verbs' progress records
  // The confirm check after each verb sent; a source that reads ahead of
  // the verbs makes it after each read instead.
  virtual bool confirmsPerVerb() const = 0;
  virtual uint64_t bytesRead() const { return 0; }
};

// The file as it is: each verb takes one read, straight into its data area,
// or with a cipher whole cipher blocks into the plain-text buffer.
class PlainSource : public StreamSource {
 public:
  PlainSource(void* io, bool ext, uint32_t dataVerbSize, Crypto* crypto)
      : io_(io), ext_(ext), dataVerbSize_(dataVerbSize) {
    if (crypto) {
      overhead_ = crypto->encGetMaxResLen();
      blockSize_ = crypto->getCryptoType() == CRYPT_TYPE_AES ? 16 : 8;
      enciphered_ = true;
    }
  }
  uint32_t space(uint32_t pending) const override {
    const uint32_t area = dataArea(ext_);
    if (enciphered_) {
      const uint32_t want = std::min(dataVerbSize_, area) - overhead_ - pending;
      return want - want % blockSize_;
    }
    uint32_t want = dataVerbSize_;
    if (pending != 0)
      want = (TEST_DISABLEDIRECTIO.set || (!ext_ && dataVerbSize_ == kShortDataVerbSize))
                 ? dataVerbSize_ - FDB_PREFIX_LEN
                 : dataVerbSize_ + FDB_PREFIX_LEN;
    // The data area bounds every read: a short verb holds 32,764 bytes after
    // its header, the prefix included.
    return std::min(want, area - pending);
  }
  int fill(uint8_t* out, uint32_t space, uint32_t* len, bool* ended) override {
    *len = 0;
    const int rc = fioRead(io_, out, space, len);
    if (rc == RC_FINISHED || (rc == 0 && *len == 0)) {
      *len = 0;
      *ended = true;
      return 0;
    }
    return rc;
  }
  bool grew(bool, uint32_t, uint64_t) const override { return false; }
  uint8_t compression() const override { return 0; }
  uint32_t phase() const override { return kPhasePlain; }
  bool confirmsPerVerb() const override { return true; }

 private:
  void* io_;
  bool ext_;
  uint32_t dataVerbSize_;
  bool enciphered_ = false;
  uint32_t overhead_ = 0;
  uint32_t blockSize_ = 1;
};

// The file through the LZW compressor: reads go by the read buffer, and a
// verb goes each time the compressor has filled its data area or ended.
class CompressingSource : public StreamSource {
 public:
  CompressingSource(Sess_o* sess, void* io, uint8_t compress, int compressAlways,
                    txnStatusCallback_t cb, void* cbData, dsConfirmSet* confirm,
                    uint32_t dataVerbSize, Crypto* crypto)
      : sess_(sess),
        io_(io),
        compress_(compress),
        compressAlways_(compressAlways != 0),
        cb_(cb),
        cbData_(cbData),
        confirm_(confirm),
        area_(std::min(dataArea(isExtended(sess)), dataVerbSize)),
        overhead_(crypto ? crypto->encGetMaxResLen() : 0) {}

  int start() override {
    readSize_ = isExtended(sess_) ? (TEST_ENABLEDIRECTIO.set ? kCmpReadDirectIo : kCmpReadLarge)
                                  : kCmpReadShort;
    lzw_.reset(cmNewCompression());
    in_.reset(static_cast<uint8_t*>(std::malloc(readSize_)));
    if (!lzw_ || !in_) return RC_COMPRESSOR_FAILED;
    int rc = lzw_->cmInitCompress(lzw_.get(), kLzwBits);
    if (rc != 0) return rc == RC_NO_MEMORY ? RC_COMPRESSOR_FAILED : rc;
    return readInput(true);
  }
  uint32_t space(uint32_t pending) const override { return area_ - pending - overhead_; }
  // The compressor keeps its place in out while it asks for more input.
  int fill(uint8_t* out, uint32_t space, uint32_t* len, bool* ended) override {
    for (;;) {
      unsigned act = 0;
      int status = 0;
      int rc = lzw_->cmCompressData(lzw_.get(), inputEnded_ ? nullptr : in_.get(),
                                    inputEnded_ ? 0 : inLen_, out, space, &act, &status);
      if (rc == RC_FINISHED && status == CM_FINISHED) {
        *len = act;
        *ended = true;
        return 0;
      }
      if (rc != 0) return rc;
      if (status != CM_NEED_INPUT) {
        *len = act;
        return 0;
      }
      rc = readInput(false);
      if (rc != 0) return rc;
    }
  }
  bool grew(bool first, uint32_t len, uint64_t stream) const override {
    if (compressAlways_) return false;
    return first ? len > read_ : stream > read_;
  }
  uint8_t compression() const override { return compress_; }
  uint32_t phase() const override { return kPhaseCompressed; }
  bool confirmsPerVerb() const override { return false; }
  uint64_t bytesRead() const override { return read_; }

 private:
  // The compressor's next input; the end of the file lets it end. The first
  // read reports its count even at the end, later ones make the confirm check.
  int readInput(bool first) {
    int rc = fioRead(io_, in_.get(), readSize_, &inLen_);
    if (rc == RC_FINISHED) {
      inputEnded_ = true;
      inLen_ = 0;
      if (!first) return 0;
    } else if (rc != 0) {
      return rc;
    }
    read_ += inLen_;
    rc = report(cb_, cbData_, TXN_TIMER_PROGRESS, inLen_, 0, kPhaseRead);
    if (rc != RC_CONTINUE) return rc;
    if (first) return 0;
    rc = dsConfirmIfDue(sess_, confirm_);
    if (rc != 0) TRACE(TR_CONFIRM, "CompressedFileSend: received RC_WILL_ABORT.\n");
    return rc;
  }

  Sess_o* sess_;
  void* io_;
  uint8_t compress_;
  bool compressAlways_;
  txnStatusCallback_t cb_;
  void* cbData_;
  dsConfirmSet* confirm_;
  uint32_t area_;      // of one verb, bounded by the data verb size
  uint32_t overhead_;  // the cipher's, kept free in every verb
  uint32_t readSize_ = 0;
  std::unique_ptr<cmCompress_t, CompressorDeleter> lzw_;
  HeapBuf in_;
  uint32_t inLen_ = 0;  // in_[0, inLen_) is the compressor's current input
  bool inputEnded_ = false;
  uint64_t read_ = 0;
};

// The send loop of every data stream: each verb carries the prefix (the
// first one only) and the source's next bytes, enciphered when crypto is
// given, and reports the time of its own send. An empty stream still sends
// its prefix; with a cipher the last verb carries what it kept back and its
// padding. Ends the cipher unless the compressed data grew (155).
int sendStream(Sess_o* sess, Crypto* crypto, StreamSource& src, uint32_t dataVerbSize,
               txnStatusCallback_t cb, void* cbData, dsConfirmSet* confirm, StreamCounts* n) {
  const bool ext = isExtended(sess);
  const unsigned hdr = headerLen(ext);
  int rc = src.start();
  if (rc != 0) return rc;
  HeapBuf plain;  // with a cipher, plain[0, len) is the text about to be enciphered
  if (crypto) {
    plain.reset(static_cast<uint8_t*>(
        std::malloc(dataVerbSize + FDB_PREFIX_LEN + crypto->encGetMaxResLen())));
    if (!plain) return RC_NO_MEMORY;
  }
  VerbBuf verb(sess);
  bool first = true;
  for (;;) {
    if (!verb.get() && !verb.take()) {
      rc = RC_NO_SEND_BUFFER;
      break;
    }
    uint8_t* v = verb.get();
    const uint32_t pending = first ? FDB_PREFIX_LEN : 0;
    uint8_t* body = v + hdr + pending;
    uint8_t* out = crypto ? plain.get() : body;
    const uint32_t space = src.space(pending);
    uint32_t len = 0;
    bool ended = false;
    rc = src.fill(out, space, &len, &ended);
    if (rc != 0) break;
    if (len == 0 && !ended) continue;  // the compressor has nothing for this verb yet
    // At the end a plain-text stream has nothing left (an empty one still
    // sends its prefix); a cipher still holds its last block until told.
    if (len == 0 && !crypto && !first) break;
    if (ended && crypto && crypto->encGetState() == ENC_STATE_DONE) break;
    if (first) writePrefix(v + hdr, src.compression(), crypto, out, len);
    n->stream += pending + len;
    uint32_t bodyLen = pending + len;
    if (crypto) {
      if (len > space) {
        TRACE(TR_ENCRYPT, "Data size to be encrypted exceeds the buffer Size\n");
        rc = RC_UNEXPECTED;
        break;
      }
      uint32_t outLen = 0;
      rc = crypto->encData(ended ? 1 : 0, out, len, body, &outLen);
      if (rc != 0) {
        if (src.compression() != 0)
          TRACE(TR_ENCRYPT, "EncryptData() with compression failed with rc = %d\n", rc);
        break;
      }
      bodyLen = pending + outLen;
    }
    if (src.grew(first, len, n->stream)) {
      n->read = src.bytesRead();
      return RC_COMPRESS_GREW;
    }
    first = false;
    if (bodyLen > 0) {
      n->wire += bodyLen;
      putDataHeader(v, ext, bodyLen);
      double usec = 0;
      rc = verb.send(&usec);
      if (rc != 0) break;
      rc = report(cb, cbData, TXN_TIMER_DATA, hdr + bodyLen, usec, src.phase());
      if (rc != RC_CONTINUE) break;
      rc = src.confirmsPerVerb() ? dsConfirmIfDue(sess, confirm) : 0;
      if (rc != 0) break;
    }
    if (ended) break;
  }
  if (crypto) crypto->encDataTerm();
  n->read = src.bytesRead();
  return rc;
}

// Without a cipher a file's bytes go in runs: one read fills the bodies of
// the verbs of a run, laid end to end in a buffer of the thread's own, and
// one send takes them all with their headers. The verbs are those of one
// read each (PlainSource): the same lengths, the same bytes.
constexpr uint32_t kRunBytes = 512 * 1024;
constexpr uint32_t kRunVerbs = 16;

struct RunBuffer {
  std::unique_ptr<uint8_t[]> data;
  uint32_t size = 0;
  uint8_t* get(uint32_t want) {
    if (size < want) {
      data.reset(new (std::nothrow) uint8_t[want]);
      size = data ? want : 0;
    }
    return data.get();
  }
};
thread_local RunBuffer runBuffer;

int sendPlainRuns(Sess_o* sess, void* io, uint32_t dataVerbSize, txnStatusCallback_t cb,
                  void* cbData, dsConfirmSet* confirm, StreamCounts* n) {
  const bool ext = isExtended(sess);
  const unsigned hdr = headerLen(ext);
  PlainSource src(io, ext, dataVerbSize, nullptr);
  const uint32_t firstSpace = src.space(FDB_PREFIX_LEN);
  const uint32_t space = src.space(0);
  const uint32_t perRun = std::clamp<uint32_t>(kRunBytes / space, 1, kRunVerbs);
  uint8_t* buf = runBuffer.get(std::max(firstSpace, space) * perRun);
  if (!buf) return RC_NO_MEMORY;
  uint32_t lens[kRunVerbs];
  uint32_t fills[kRunVerbs];
  uint8_t heads[kRunVerbs][kExtHdr + FDB_PREFIX_LEN];
  SessVerbPiece verbs[kRunVerbs];
  bool first = true;
  for (;;) {
    for (uint32_t i = 0; i < perRun; ++i) lens[i] = i == 0 && first ? firstSpace : space;
    int rc = fioReadPieces(io, buf, lens, perRun, fills);
    if (rc == RC_FINISHED) {
      rc = 0;
      std::fill(fills, fills + perRun, 0u);
    }
    if (rc != 0) return rc;
    // The pieces with bytes; an empty stream still sends its prefix.
    uint32_t count = 0;
    uint32_t at = 0;
    for (uint32_t i = 0; i < perRun && (fills[i] > 0 || first); ++i) {
      uint8_t* h = heads[i];
      const uint32_t pending = first ? FDB_PREFIX_LEN : 0;
      if (first) writePrefix(h + hdr, 0, nullptr, nullptr, 0);
      first = false;
      const uint32_t bodyLen = pending + fills[i];
      putDataHeader(h, ext, bodyLen);
      verbs[count++] = {h, hdr + pending, buf + at, fills[i]};
      at += lens[i];
      n->stream += bodyLen;
      n->wire += bodyLen;
    }
    if (count == 0) return 0;
    double usec[kRunVerbs] = {};
    rc = sessSendVerbRun(sess, verbs, count, usec);
    if (rc != 0) return rc;
    // Each verb's time of the send goes with its progress record.
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t bytes = verbs[i].headLen + verbs[i].bodyLen;
      rc = report(cb, cbData, TXN_TIMER_DATA, bytes, usec[i], kPhasePlain);
      if (rc != RC_CONTINUE) return rc;
      rc = dsConfirmIfDue(sess, confirm);
      if (rc != 0) return rc;
    }
    if (count < perRun) return 0;  // the stream ended in this run
  }
}

}  // namespace

int UncompressedFileSend(Sess_o* sess, Crypto* crypto, void* io, uint64_t, txnStatusCallback_t cb,
                         void* cbData, uint64_t* bytesSent, int, uint32_t dataVerbSize,
                         dsConfirmSet* confirm) {
  StreamCounts n;
  int rc;
  if (crypto) {
    PlainSource src(io, isExtended(sess), dataVerbSize, crypto);
    rc = sendStream(sess, crypto, src, dataVerbSize, cb, cbData, confirm, &n);
  } else {
    rc = sendPlainRuns(sess, io, dataVerbSize, cb, cbData, confirm, &n);
  }
  *bytesSent = n.wire;
  return rc;
}

int CompressedFileSend(Sess_o* sess, Crypto* crypto, void* io, uint64_t, uint8_t compress,
                       int compressAlways, txnStatusCallback_t cb, void* cbData,
                       uint64_t* bytesRead, uint64_t* bytesSent, int, uint32_t dataVerbSize,
                       dsConfirmSet* confirm, uint8_t) {
  CompressingSource src(sess, io, compress, compressAlways, cb, cbData, confirm, dataVerbSize,
                        crypto);
  StreamCounts n;
  const int rc = sendStream(sess, crypto, src, dataVerbSize, cb, cbData, confirm, &n);
  // What the compressor gave counts as sent, before the cipher: the growth
  // check compares the same figure.
  *bytesRead = n.read;
  *bytesSent = n.stream;
  return rc;
}

namespace {

// The cipher of an item's stream, initialised for encryption.
int makeCipher(uint8_t encryptType, std::unique_ptr<Crypto, CryptoDeleter>* out) {
  int rc = 0;
  const bool aes = (encryptType & kEncAesBit) != 0;
  TRACE(TR_ENCRYPT, aes ? "SendFileData(): creating AES-128 encryption object.\n"
                        : "SendFileData(): creating DES-56 encryption object.\n");
  out->reset(new_Crypto(aes ? CRYPT_TYPE_AES : CRYPT_TYPE_DES, &rc));
  if (!*out) {
    TRACE(TR_ENCRYPT, "error %d creating encrypt object.\n", rc);
    return rc ? rc : RC_NO_MEMORY;
  }
  return 0;
}

int initCipher(Sess_o* sess, Crypto* crypto, const char* keyText) {
  clientOptions* opts = sess->sessGetOptions(sess);
  const bool generated = opts && opts->opt.ENCRYPTKEY == KEY_ENCRYPTKEY_GENERATE;
  char* key = generated ? sess->sessGetString(sess, SESS_GEN_KEY_PASSWORD) : const_cast<char*>(keyText);
  return crypto->encDataInit(CRYPT_ENCRYPT, key ? key : const_cast<char*>(""));
}

bool changeCheckSkipped(const fileSpec_t* spec) {
  return (spec->isSnapshotRoot || spec->useVolAlias) && !TEST_SNAPSHOT_CMP_ATTRIB.set;
}

// Before the close: true when the object read has not changed since the open
// (its change time, which any change of data, owner, mode, access list,
// links or names moves, is the one the open saw) and its attributes, asked
// through the descriptor, are the scanned ones. Only when this is false is
// the object asked for again by name below.
bool sameOnDescriptor(void* io, const Attrib* attr) {
  Attrib fresh = *attr;
  SdAttrSave_t saved;
  SaveAttrState(&saved, attr);
  int moved = 1;
  const int rc = fioGetOpenAttrib(io, &fresh, &moved);
  RestoreAttrState(&fresh, &saved);
  if (rc != 0 || moved || fresh.dep.ctime != attr->dep.ctime) return false;
  Attrib scanned = *attr;  // the comparison may rewrite its first record
  return fioCmpAttribs(&scanned, &fresh, nullptr) == ATTRIBS_EQUAL;
}

// After the send: 0 when the file is as it was scanned; else 153 with the
// item's attributes refreshed, 152 when it is gone.
int checkUnchanged(fileSpec_t* spec, Attrib* attr, int follow, uint8_t serialization) {
  if (changeCheckSkipped(spec)) return 0;
  Attrib fresh = *attr;
  SdAttrSave_t saved;
  SaveAttrState(&saved, attr);
  int rc = fioGetAttrib(spec, &fresh, follow);
  RestoreAttrState(&fresh, &saved);
  if (rc != 0) return rc == RC_NOT_FOUND ? RC_READ_ERROR : rc;
  if (fioCmpAttribs(attr, &fresh, nullptr) == ATTRIBS_EQUAL) return 0;
  if ((attr->type & kTypeQualLink) == kTypeQualLink || (fresh.type & kTypeQualLink) == kTypeQualLink)
    return 0;
  TRACE(TR_TXN, "SendFileData: File has changed, returning RC_FILE_CHANGING for file: %s\n",
        fmGetFullName(spec));
  // A shared static copy that shrank lost data while it was read: say so.
  if (serialization == kSerSharedStatic && fresh.size < attr->size)
    trNlsLogPrintf(trSrcFile, __LINE__, TR_TXN, kMsgFileShrank, fmGetFullName(spec));
  *attr = fresh;
  return RC_FILE_CHANGING;
}

}  // namespace

int SendFileData(Sess_o* sess, fileSpec_t* spec, Attrib* attr, void*, uint8_t compress,
                 int compressAlways, uint8_t encryptType, const char* keyText,
                 txnStatusCallback_t cb, void* cbData, int followLinks, uint64_t sizeEstimate,
                 uint64_t* bytesRead, uint64_t* bytesSent, uint32_t kind, dsConfirmSet* confirm,
                 uint8_t itemSerialization) {
  *bytesRead = 0;
  *bytesSent = 0;
  std::unique_ptr<Crypto, CryptoDeleter> crypto;
  if (encryptType != 0) {
    int rc = makeCipher(encryptType, &crypto);
    if (rc == 0) rc = initCipher(sess, crypto.get(), keyText);
    if (rc != 0) return rc;
  }
  const uint8_t serialization = copySerialization(kind, itemSerialization);
  void* io = nullptr;
  // The open compares the descriptor with the scanned attributes: a file
  // swapped for another (or for a link) since the scan is refused with 153.
  int rc = fioOpen(spec, attr, serialization == kSerStatic ? HL_MODE_READ_LOCKED : HL_MODE_READ,
                   nullptr, &io);
  if (rc != 0) {
    TRACE(TR_TXN, "SendFileData(): Unabled to open: '%s'; rc=%d\n", fmGetFullName(spec), rc);
    return rc == RC_FILE_BUSY ? RC_ACCESS_DENIED : rc;
  }
  const uint32_t verbSize = dataVerbSizeFor(sess);
  if (compress == 0) {
    rc = UncompressedFileSend(sess, crypto.get(), io, sizeEstimate, cb, cbData, bytesSent,
                              serialization, verbSize, confirm);
    *bytesRead = *bytesSent;
  } else {
    rc = CompressedFileSend(sess, crypto.get(), io, sizeEstimate, compress, compressAlways, cb,
                            cbData, bytesRead, bytesSent, serialization, verbSize, confirm, 0);
    if (rc == RC_COMPRESS_GREW && *bytesSent == 0) {
      rc = fioGotoStart(io);
      if (rc == 0 && crypto) rc = initCipher(sess, crypto.get(), keyText);
      if (rc == 0)
        rc = UncompressedFileSend(sess, crypto.get(), io, sizeEstimate, cb, cbData, bytesSent,
                                  serialization, verbSize, confirm);
      *bytesRead = *bytesSent;
    }
  }
  if (rc != 0) {
    fioClose(io);
    return rc;
  }
  const bool same = !changeCheckSkipped(spec) && sameOnDescriptor(io, attr);
  rc = fioClose(io);
  if (rc != 0) return rc;
  TRACE(TR_COMPRESS, "SendFileData: read %llu, sent %llu\n",
        static_cast<unsigned long long>(*bytesRead), static_cast<unsigned long long>(*bytesSent));
  return same ? 0 : checkUnchanged(spec, attr, followLinks, serialization);
}

int SendSymData(Sess_o* sess, const char* fullName, txnStatusCallback_t cb, void* cbData,
                uint64_t linkSize, uint64_t* bytesSent) {
  VerbBuf verb(sess);
  unsigned char* v = verb.take();
  if (!v) {
    TRACE(TR_TXN, "SendSymData: dataVerbP is NULL!\n");
    return RC_NO_SEND_BUFFER;
  }
  if (!fullName || !bytesSent) return RC_INVALID_PARM;
  if (linkSize > SD_MAX_LINK_TEXT) {
    TRACE(TR_TXN, "SendSymData(%s): fileSize(%llu) >= (MaxDataLength - 1)(%d)\n", fullName,
          static_cast<unsigned long long>(linkSize), static_cast<int>(SD_SHORT_DATA_AREA));
    return RC_OPERAND_TOO_LONG;
  }
  // One byte stays free for the escape byte; the target goes after it.
  char* target = reinterpret_cast<char*>(v + kShortHdr + 1);
  const ssize_t n = psReadLink(fullName, target, static_cast<size_t>(linkSize) + 1);
  if (n < 0) return RC_READ_ERROR;
  uint64_t len = static_cast<uint64_t>(n);
  if (len == linkSize + 1 && target[linkSize] == '\0') len = linkSize;
  if (len != linkSize) {
    TRACE(TR_TXN, "SendSymData(%s): the contents have been changed! linkLen(%d) != fileSize(%llu)\n",
          fullName, static_cast<int>(len), static_cast<unsigned long long>(linkSize));
    return RC_FILE_CHANGING;
  }
  uint32_t body = static_cast<uint32_t>(len);
  unsigned char* start = v + kShortHdr + 1;
  if (len > 0 && static_cast<uint8_t>(target[0]) == SD_LINK_ESCAPE_TRIGGER) {
    v[kShortHdr] = 0x00;  // a leading 0x01 would read as an old-form compression byte
    start = v + kShortHdr;
    ++body;
  } else {
    std::memmove(v + kShortHdr, start, len);
  }
  SetTwo(v, static_cast<unsigned short>(kShortHdr + body));
  v[2] = VB_Data;
  v[3] = kVerbMagic;
  double usec = 0;
  int rc = verb.send(&usec);
  if (rc != 0) return rc;
  *bytesSent = kShortHdr + body;
  rc = report(cb, cbData, TXN_TIMER_DATA, *bytesSent, usec, kPhasePlain);
  return rc == RC_CONTINUE ? 0 : rc;
}

int SendMntData(Sess_o*, const char*, const char*, const char*, txnStatusCallback_t, void*,
                uint64_t* bytesSent, uint8_t fsType) {
  // Only AFS (4) and DFS (7) mount points carry text; this platform has
  // neither file system.
  (void)fsType;
  if (bytesSent) *bytesSent = 0;
  return 0;
}

namespace {

// How an item kind goes to the server.
enum class SendWay { File, Dir, Link, Update, Mount, Unknown };

struct KindRow {
  uint32_t kind;
  SendWay way;
  uint8_t verbKind;  // the insert's object type
};

// Kind 26 is sent as a migrated file (21) goes: a file of verb kind 1. Kind
// 27 has no sender. A symbolic link is a file object on the server (its
// attributes say it is a link): stored under any other object type the next
// incremental's query for the directory's files would not return it, and the
// unchanged link would be sent again.
constexpr KindRow kKinds[] = {
    {1, SendWay::File, 1},   {2, SendWay::Dir, 2},    {29, SendWay::Dir, 2},
    {36, SendWay::Dir, 2},   {6, SendWay::File, 1},   {21, SendWay::File, 1},
    {23, SendWay::File, 1},  {24, SendWay::File, 1},  {25, SendWay::File, 1},
    {26, SendWay::File, 1},  {28, SendWay::File, 1},  {4, SendWay::Link, 1},
    {31, SendWay::Link, 1},  {32, SendWay::Link, 1},  {9, SendWay::Update, 0},
    {30, SendWay::Mount, 4},
};

const KindRow* kindRow(uint32_t kind) {
  for (const KindRow& r : kKinds)
    if (r.kind == kind) return &r;
  return nullptr;
}

bool archiveInsert(Sess_o* sess, uint32_t kind) {
  switch (kind) {
    case 6: case 25: case 29: case 31: case 32: return true;
    case 24: case 28: {
      clientOptions* o = sess->sessGetOptions(sess);
      return o && std::strcmp(o->opt.MIGRATESERVER, o->opt.DEFAULTSERVER) != 0;
    }
    default: return false;
  }
}

// The name cut to the buffer and terminated, as "%s" would print it.
void copyCut(char* out, size_t outLen, const char* text) {
  const size_t n = strnlen(text, outLen - 1);
  memcpy(out, text, n);
  out[n] = '\0';
}

void ownerFor(Sess_o* sess, const TxnBlock* item, idObject_t* idObj, char* out, size_t outLen) {
  out[0] = '\0';
  if (isArchiveKind(item->itemKind)) {
    const char* o = sess->sessGetString(sess, SESS_OWNER);
    copyCut(out, outLen, o && *o ? o : "root");
  } else if (item->itemKind == TXN_ITEM_MOUNT_LINK) {
    const char* o = sess->sessGetString(sess, SESS_FROM_OWNER);
    copyCut(out, outLen, o ? o : "");
  } else if (idObj) {
    char name[256] = "";
    if (idObj->idObjGetName(idObj, item->attr.dep.uid, name, 0) == 0) copyCut(out, outLen, name);
  }
}

void setSendFlags(TxnBlock* item) {
  uint16_t& f = item->attr.flags;
  f &= static_cast<uint16_t>(~NAH_FLAG1_BIT6);
  constexpr uint16_t kBit8 = 1u << 8;
  if (item->encryptType == 0) {
    f &= static_cast<uint16_t>(~(ATTRIB_FLAG_ENCRYPTED | kBit8 | ATTRIB_FLAG_AES128));
  } else {
    f |= ATTRIB_FLAG_ENCRYPTED | kBit8;
    if (item->encryptType & kEncAesBit) f |= ATTRIB_FLAG_AES128;
  }
  if (item->compress) f |= ATTRIB_FLAG_COMPRESSED;
  if (item->attr.fs == 36) f |= ATTRIB_FLAG_REALFSNAME;
}

// The network form of the item's attributes into out; its length.
uint16_t buildObjInfo(Attrib* attr, unsigned char* out) {
  NetAttribHdr hdr;
  AttribToNet(&hdr, attr);
  std::memcpy(out, hdr.bytes, NAH_LEN);
  const int dep = AttribDepToNetDep(out + NAH_LEN, &attr->dep);
  return static_cast<uint16_t>(NAH_LEN + dep);
}

// Fresh attributes before sending, keeping the producer's decisions.
int refreshAttrib(TxnBlock* item, int* followOut) {
  const uint32_t kind = item->itemKind;
  const bool follow = kind == 6 || kind == 25 || kind == 29 ||
                      (kind == TXN_ITEM_DIR && (item->attr.type & 0x38) == 0x10);
  *followOut = follow ? 1 : 0;
  const uint8_t ser = copySerialization(kind, item->serialization);
  const bool serialized = ser != 0 && ser != kSerDynamic && kind != 26;
  const bool reread = follow || (serialized && (item->attr.size > kRereadAbove ||
                                                TEST_ENABLEGETFILSIZE.set));
  if (!reread || !item->fileSpec) return 0;
  SdAttrSave_t saved;
  SaveAttrState(&saved, &item->attr);
  const int rc = fioGetAttrib(item->fileSpec, &item->attr, *followOut);
  RestoreAttrState(&item->attr, &saved);
  return rc;
}

int renameIfAsked(Sess_o* sess, fileSpec_t* spec, const Attrib& attr) {
  if (!spec->doRename || !spec->newPathName || !spec->newFileName) return 0;
  const uint8_t objType = ((attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) ? 2 : 1;
  return cuBackRename(sess, spec->fsID, objType, spec->hl, spec->ll, spec->newPathName,
                      spec->newFileName);
}

struct SpecDeleter {
  void operator()(fileSpec_t* s) const { fmDeleteFileSpec(s); }
};
using SpecPtr = std::unique_ptr<fileSpec_t, SpecDeleter>;

// Paths longer than this take the long form of the case map's length prefix.
constexpr size_t kCaseMapShortPathMax = 1023;
constexpr uint8_t kCaseMapLongPrefix = 0xFF;

bool needsCaseMap(Sess_o* sess, fileSpec_t* spec) {
  if (fmIsCaseSensitive(spec)) return false;
  clientOptions* o = sess->sessGetOptions(sess);
  cliType_t type = ctCLBackup;
  if (o) o->optGetClientType(&type);
  return type != ctCLAPI;
}

// Upper-cases text and appends its case map to out[*len, cap), behind the
// length prefix when withPrefix. False when it does not fit.
bool appendCaseMap(char* text, bool withPrefix, unsigned char* out, uint16_t* len, size_t cap) {
  const size_t textLen = std::strlen(text);
  std::vector<unsigned char> map(textLen / 8 + 2, 0);
  int mapLen = 0;
  UpperCase(text, map.data(), &mapLen, 0);
  size_t need = static_cast<size_t>(mapLen);
  const bool longPrefix = textLen > kCaseMapShortPathMax;
  if (withPrefix) need += longPrefix ? 5 : 1;
  if (*len + need > cap) return false;
  unsigned char* p = out + *len;
  if (withPrefix) {
    if (longPrefix) {
      *p++ = kCaseMapLongPrefix;
      SetFour(p, static_cast<unsigned>(mapLen));
      p += 4;
    } else {
      *p++ = static_cast<unsigned char>(mapLen);
    }
  }
  std::memcpy(p, map.data(), static_cast<size_t>(mapLen));
  *len = static_cast<uint16_t>(*len + need);
  return true;
}

// The case-map trailer of a file system that ignores case: the maps of the
// path and of the name the insert uses go behind the dependent block, and the
// verbs take an upper-cased copy of the specification (*verbSpec). Reads keep
// the original names. 0, 102, or 128 when the maps do not fit the field.
int addCaseMapTrailer(fileSpec_t* spec, unsigned char* objInfo, uint16_t* objInfoLen,
                      SpecPtr* verbSpec) {
  verbSpec->reset(fmFileSpecDup(spec));
  fileSpec_t* copy = verbSpec->get();
  if (!copy) return RC_NO_MEMORY;
  std::string path = spec->hl ? spec->hl : "";
  const char* nameSrc = spec->ll;
  if (spec->doRename && spec->newFileName) nameSrc = spec->newFileName;
  else if (spec->useAltName && spec->altFileName) nameSrc = spec->altFileName;
  std::string name = nameSrc ? nameSrc : "";
  if (!appendCaseMap(&path[0], true, objInfo, objInfoLen, NAH_MAX_OBJINFO) ||
      !appendCaseMap(&name[0], false, objInfo, objInfoLen, NAH_MAX_OBJINFO)) {
    TRACE(TR_TXN, "sdSendObj: the case map of %s does not fit the object information.\n",
          fmGetFullName(spec));
    return RC_OPERAND_TOO_LONG;
  }
  std::string hl = copy->hl ? copy->hl : "";
  std::string ll = copy->ll ? copy->ll : "";
  int mapLen = 0;
  std::vector<unsigned char> scratch(std::max(hl.size(), ll.size()) / 8 + 2);
  UpperCase(&hl[0], scratch.data(), &mapLen, 0);
  UpperCase(&ll[0], scratch.data(), &mapLen, 0);
  int rc = fmSetPathName(copy, hl.c_str());
  if (rc == 0) rc = fmSetFileName(copy, ll.c_str());
  return rc;
}

// How a file item's data goes: whole, as a delta against its cached base, or
// whole after its copy became the new base.
enum class DeltaWay { Whole, Delta, NewBase };

struct DeltaResult {
  DeltaWay way = DeltaWay::Whole;
  char deltaPath[CC_PATH_SIZE] = "";
  unsigned long long deltaSize = 0;
};

bool subfileApplies(Sess_o* sess, dcObject* dc) {
  clientOptions* o = sess->sessGetOptions(sess);
  const bool on = o && o->opt.SUBFILEBACKUP == 1;
  const unsigned char srv = sess->sessGetUint8(sess, SESS_SRV_SUBFILE);
  TRACE(TR_DELTA, "sdSendObj: deltacomp = %s, SESS_DELTACOMP = %s\n", on ? "yes" : "no",
        srv == 2 ? "yes" : "no");
  return on && dc && srv == 2;
}

// Makes the delta of the file against its cached base into a new delta file.
int makeDelta(dcObject* dc, fileSpec_t* spec, const Attrib& attr, int key, DeltaResult* out) {
  const char* name = fmGetFullName(spec);
  char base[CC_PATH_SIZE] = "";
  int rc = dc->ccBaseName(dc, key, base);
  if (rc == 0) {
    dc->ccGetDeltaFileName(dc, out->deltaPath);
    TRACE(TR_DELTA, "Initiating file delta compression processing. base %s, file %s, delta %s\n",
          base, name, out->deltaPath);
    if (dc->ccGetFileType(dc, key) == CC_BLOCKED_FILE)
      rc = dc->dcBlock2Delta ? dc->dcBlock2Delta(dc, base, name, out->deltaPath, attr.size)
                             : RC_UNEXPECTED;
    else
      rc = dc->dcHPCPDiff ? dc->dcHPCPDiff(dc, base, name, out->deltaPath) : RC_UNEXPECTED;
  }
  if (rc == 0) rc = dc->ccGetFileSize(dc, out->deltaPath, &out->deltaSize);
  if (rc != 0) {
    TRACE(TR_DELTA, "DELTA: Error generating the delta file. %d\n", rc);
    nlprintf(kMsgDeltaFailed, name, rc);
    if (out->deltaPath[0]) psFileRemove(out->deltaPath, nullptr);
    out->deltaPath[0] = '\0';
    return RC_DELTA_FAILED;
  }
  rc = dc->ccUpdateCompression(dc, out->deltaSize, attr.size, key);
  if (rc < 0) {
    TRACE(TR_DELTA, "Failed to update cache database %d\n", rc);
    psFileRemove(out->deltaPath, nullptr);
    out->deltaPath[0] = '\0';
    return RC_DELTA_CACHE_UPDATE;
  }
  out->way = DeltaWay::Delta;
  return 0;
}

// The sub-file decision of a file item: a delta against the cached base, or
// the file added to the cache as a new base and sent whole, or neither.
// token receives the base's checksum words for the insert.
int decideDelta(Sess_o* sess, dcObject* dc, TxnBlock* item, int groupLeaderPresent, int txnFlag,
                unsigned* token, DeltaResult* out) {
  if (!subfileApplies(sess, dc)) return 0;
  if (item->itemRetries >= 3) {
    TRACE(TR_DELTA, "Too many retries, set object type to OBJ_FILE for transmit.\n");
    return 0;
  }
  fileSpec_t* spec = item->fileSpec;
  const char* name = fmGetFullName(spec);
  int key = -1;
  int why = 0;
  const unsigned char answer =
      dc->ccShouldDeltaEncode(dc, name, groupLeaderPresent, &key, &why, token,
                              fmIsCaseSensitive(spec), psIsFileSystemEfsEnabled(spec),
                              item->attr.size, txnFlag);
  if (answer == CC_SEND_DELTA) return makeDelta(dc, spec, item->attr, key, out);
  if (answer == CC_SEND_NEW_BASE) {
    const int rc = dc->ccAddFile(dc, name, name, nullptr, CC_ADD_REPLACE, item->attr.size,
                                 item->attr.type, spec->fsID, key, token);
    if (rc == 0) {
      out->way = DeltaWay::NewBase;
    } else if (rc == RC_DISK_FULL) {
      nlprintf(kMsgCacheDiskFull, name);
    }
  }
  return 0;
}

// Sends the delta file in place of the file, then checks the file itself.
int sendDelta(Sess_o* sess, TxnBlock* item, const DeltaResult& d, txnStatusCallback_t cb,
              void* cbData, dsConfirmSet* confirm, int compressAlways, int follow, uint64_t est,
              uint64_t* read, uint64_t* sent) {
  std::string path = d.deltaPath;
  const size_t slash = path.rfind('/');
  SpecPtr deltaSpec(fmNewFileSpec("", path.substr(0, slash).c_str(), path.substr(slash).c_str()));
  if (!deltaSpec) return RC_NO_MEMORY;
  Attrib deltaAttr{};
  int rc = fioGetAttrib(deltaSpec.get(), &deltaAttr, 0);
  if (rc != 0) return rc == RC_NOT_FOUND ? RC_DELTA_FAILED : rc;
  rc = SendFileData(sess, deltaSpec.get(), &deltaAttr, nullptr, item->compress, compressAlways,
                    item->encryptType, static_cast<const char*>(item->keyRecord), cb, cbData, 0,
                    est, read, sent, item->itemKind, confirm, 0);
  if (rc != 0) return rc;
  return checkUnchanged(item->fileSpec, &item->attr, follow, item->serialization);
}

}  // namespace

int sdSendObj(Sess_o* sess, TxnBlock* item, txnStatusCallback_t cb, void* cbData,
              dsConfirmSet* confirm, int compressAlways, idObject_t* idObj, dcObject* dc,
              fileSpec_t* groupLeader, int groupLeaderPresent, int txnFlag, void*) {
  fileSpec_t* spec = item->fileSpec;
  const uint32_t kind = item->itemKind;
  const KindRow* row = kindRow(kind);
  if (!row || !spec) {
    TRACE(TR_TXN, "sdSendObj: invalid TBTxn.type: %o\n", kind);
    return RC_UNKNOWN_ITEM_KIND;
  }
  item->preCompressBytes = 0;
  item->postCompressBytes = 0;
  int follow = 0;
  int rc = refreshAttrib(item, &follow);
  if (rc != 0) return rc;
  // A time the attribute block cannot hold goes out as 0, 1 January 1970.
  if (item->attr.timesOutOfRange != 0) {
    const char* name = fmGetFullName(spec);
    nlprintf(kMsgTimeOutOfRange, name ? name : "");
  }

  char owner[256];
  ownerFor(sess, item, idObj, owner, sizeof owner);
  if (kind == TXN_ITEM_MOUNT_LINK) {
    item->attr.type = static_cast<uint16_t>((item->attr.type & ~kTypeQualLink) | 0x10);
    item->attr.dep.mode = (item->attr.dep.mode & ~0x4000u) | 0xA000u;
  }
  if (kind != 26) setSendFlags(item);
  rc = psModAttrToSend(spec, &item->attr);
  if (rc != 0) {
    TRACE(TR_TXN, "sdSendObj: psModAttrToSend failed for %s, rc = %d\n", fmGetFullName(spec), rc);
    return rc;
  }

  unsigned char objInfo[NAH_MAX_OBJINFO];
  uint16_t objInfoLen = buildObjInfo(&item->attr, objInfo);
  // The verbs name the object through verbSpec; the data is read through spec.
  SpecPtr upperSpec;
  fileSpec_t* verbSpec = spec;
  if (needsCaseMap(sess, spec)) {
    rc = addCaseMapTrailer(spec, objInfo, &objInfoLen, &upperSpec);
    if (rc != 0) return rc;
    verbSpec = upperSpec.get();
  }
  const uint32_t mc = item->attr.mcNum;
  const uint32_t cg = item->attr.cgNum;
  const uint8_t mediaWait = static_cast<uint8_t>(item->mediaWait);

  if (row->way == SendWay::Update) {
    const uint8_t t = ((item->attr.type & ATTRIB_KIND_MASK) == ATTRIB_KIND_DIR) ? 2 : 1;
    rc = cuBackUpd(sess, verbSpec, t, cg, owner, objInfo, objInfoLen, 3);
    if (rc != 0) return rc;
    return renameIfAsked(sess, verbSpec, item->attr);
  }

  if (row->way == SendWay::Link || row->way == SendWay::Mount) {
    const uint64_t est = item->attr.size;
    rc = archiveInsert(sess, kind)
             ? cuArchIns(sess, verbSpec, row->verbKind, mc, cg, owner, item->description, objInfo,
                         objInfoLen, est, mediaWait)
             : cuBackInsEnh(sess, verbSpec, row->verbKind, mc, cg, owner, objInfo, objInfoLen, est,
                            mediaWait, nullptr, groupLeader, groupLeaderPresent, nullptr, 0);
    if (rc != 0) return rc;
    if (item->attr.size == 0) return renameIfAsked(sess, verbSpec, item->attr);
    uint64_t sent = 0;
    if (row->way == SendWay::Link) {
      uint64_t linkSize = item->attr.size;
      if (item->attr.fs == 57 && linkSize > 0) --linkSize;
      rc = SendSymData(sess, fmGetFullName(spec), cb, cbData, linkSize, &sent);
    } else {
      rc = SendMntData(sess, spec->fs, spec->hl, spec->ll, cb, cbData, &sent, item->attr.fs);
    }
    item->postCompressBytes = sent;
    item->preCompressBytes = sent;
    if (rc != 0) return rc;
    return renameIfAsked(sess, verbSpec, item->attr);
  }

  uint8_t verbKind = row->verbKind;
  unsigned token[DS_HASH_WORDS] = {};
  static_assert(sizeof token == 32, "the insert's delta token is 32 bytes");
  DeltaResult delta;
  if (kind == TXN_ITEM_FILE) {
    rc = decideDelta(sess, dc, item, groupLeaderPresent, txnFlag, token, &delta);
    if (rc != 0) return rc;
    if (delta.way == DeltaWay::Delta) {
      verbKind = kVerbKindDelta;
      spec->isSubfileDelta = 1;
      spec->subfileDeltaSize = delta.deltaSize;
      spec->isDelta = 1;
      fmSetDeltaFileName(spec, delta.deltaPath);
    }
  }
  // The delta file goes once the object is sent, whatever the outcome.
  struct DeltaFileGuard {
    char* path;
    ~DeltaFileGuard() {
      if (path[0] && !TEST_SAVEDELTAFILE.set) psFileRemove(path, nullptr);
    }
  } deltaGuard{delta.deltaPath};

  uint64_t est = TEST_NO_DATA.set ? 0 : sdSizeEstimate(fioApproxSize(&item->attr), 0);
  if (kind == 36) {
    rc = cuArchUpd(sess, spec->fsCsType, item->objId, nullptr, nullptr, 0, nullptr, 8);
  } else if (archiveInsert(sess, kind)) {
    rc = cuArchIns(sess, verbSpec, verbKind, mc, cg, owner, item->description, objInfo,
                   objInfoLen, est, mediaWait);
  } else {
    rc = cuBackInsEnh(sess, verbSpec, verbKind, mc, cg, owner, objInfo, objInfoLen, est,
                      mediaWait, reinterpret_cast<const unsigned char*>(token), groupLeader,
                      groupLeaderPresent, nullptr, 0);
  }
  if (rc != 0) return rc;
  if (kind != 36 && est > 0) {
    uint64_t read = 0;
    uint64_t sent = 0;
    if (delta.way == DeltaWay::Delta)
      rc = sendDelta(sess, item, delta, cb, cbData, confirm, compressAlways, follow, est, &read,
                     &sent);
    else
      rc = SendFileData(sess, spec, &item->attr, nullptr, item->compress, compressAlways,
                        item->encryptType, static_cast<const char*>(item->keyRecord), cb, cbData,
                        follow, est, &read, &sent, kind, confirm, item->serialization);
    item->preCompressBytes = read;
    item->postCompressBytes = sent;
    if (rc != 0) return rc;
  }
  return renameIfAsked(sess, verbSpec, item->attr);
}

int sdSendGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t size) {
  attr->size = size;
  unsigned char objInfo[NAH_MAX_OBJINFO];
  const uint16_t objInfoLen = buildObjInfo(attr, objInfo);
  int rc = cuGroupHandler(sess, 3, 2, nullptr, nullptr);
  if (rc != 0) return rc;
  const char* owner = sess->sessGetString(sess, SESS_FROM_OWNER);
  return cuBackInsEnh(sess, spec, 11, attr->mcNum, attr->cgNum, owner, objInfo, objInfoLen, 0, 1,
                      nullptr, spec, 1, nullptr, 0);
}
