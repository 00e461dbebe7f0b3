/*
 * Writes and reads the prefix that tells how an object's data is compressed and encrypted. The
 * writer knows only the current layout; the reader also takes version 2 and the older form without
 * a marker, and reports in consumed how many bytes to skip.
 */
#include "common/ba/pipeline/fdbhdr.h"

#include <cstring>

#include "common/unx/byteorder.h"
#include "common/unx/rcodes.h"

void fdbBuildPrefix(uint8_t* out, const FdbHdr* hdr) {
  out[FDB_OFF_MARKER] = FDB_MARKER;
  out[FDB_OFF_VERSION] = FDB_VERSION_CURRENT;
  out[FDB_OFF_COMPRESS] = hdr->compress;
  out[FDB_OFF_ENCRYPT] = hdr->encrypt;
  out[FDB_OFF_BUILD] = hdr->build;
  out[FDB_OFF_MOD] = hdr->mod;
  SetFour(out + FDB_OFF_KEYCHECK, hdr->keyCheck);
}

int fdbParsePrefix(const uint8_t* buf, unsigned len, FdbHdr* hdr, unsigned* consumed) {
  if (len == 0) return RC_UNEXPECTED;
  *hdr = FdbHdr{};
  // In the old form the first byte is the compress value itself, recognised by its clear marker
  // bit.
  if (!(buf[FDB_OFF_MARKER] & FDB_MARKER)) {
    hdr->compress = buf[FDB_OFF_MARKER];
    *consumed = FDB_PREFIX_OLD_LEN;
    return 0;
  }
  if (len < 2) return RC_UNEXPECTED;
  const uint8_t version = buf[FDB_OFF_VERSION];
  if (version == FDB_VERSION_CURRENT) {
    // Lengths are checked in stages, so a truncated prefix is refused before its later fields are
    // read.
    if (len < FDB_PREFIX_LEN) return RC_UNEXPECTED;
    hdr->version = version;
    hdr->compress = buf[FDB_OFF_COMPRESS];
    hdr->encrypt = buf[FDB_OFF_ENCRYPT];
    hdr->build = buf[FDB_OFF_BUILD];
    hdr->mod = buf[FDB_OFF_MOD];
    hdr->keyCheck = GetFour(buf + FDB_OFF_KEYCHECK);
    *consumed = FDB_PREFIX_LEN;
    return 0;
  }
  if (version == FDB_VERSION_2) {
    if (len < FDB_PREFIX_V2_LEN) return RC_UNEXPECTED;
    hdr->version = version;
    hdr->compress = buf[FDB_OFF_COMPRESS];
    hdr->encrypt = buf[FDB_OFF_ENCRYPT];
    uint32_t native = 0;  // written in the writer's own order, this platform's
    std::memcpy(&native, buf + FDB_V2_OFF_KEYCHECK, sizeof native);
    hdr->keyCheck = native;
    *consumed = FDB_PREFIX_V2_LEN;
    return 0;
  }
  return RC_UNEXPECTED;
}
