/*
 * Builds a backup set in memory as one stream of verb records, then cuts it into volume files.
 * BsRecord fills a zeroed fixed part by field name and gathers texts and frame data in a variable
 * area; bytes() joins the two and stamps the header. BsetWriter hands finished records to raw(),
 * which notes the start offset and appends. Records land in call order, so the caller keeps the
 * sequence, and cuts ignore record boundaries.
 */
#include "common/testsupport/bsetwriter.h"

#include <cstdio>

#include "common/cu/cuverb.h"
#include "common/unx/byteorder.h"
#include "common/ut/verbcodes.h"

namespace testsupport {

constexpr unsigned kObjTypeFile = 2;
constexpr unsigned kObjTypeFileSpace = 8;

BsRecord::BsRecord(unsigned code) : code_(code), varOff_(cuVarOff(code)), fixed_(varOff_, 0) {}

BsRecord& BsRecord::u8(const char* field, unsigned v) {
  fixed_[cuFieldOff(code_, field)] = static_cast<unsigned char>(v);
  return *this;
}

BsRecord& BsRecord::u16(const char* field, unsigned v) {
  SetTwo(fixed_.data() + cuFieldOff(code_, field), static_cast<unsigned short>(v));
  return *this;
}

BsRecord& BsRecord::u32(const char* field, unsigned v) {
  SetFour(fixed_.data() + cuFieldOff(code_, field), v);
  return *this;
}

BsRecord& BsRecord::u64(const char* fieldHi, const char* fieldLo, uint64_t v) {
  u32(fieldHi, static_cast<unsigned>(v >> 32));
  return u32(fieldLo, static_cast<unsigned>(v));
}

// The field gets a descriptor, not the text: two bytes of offset within the variable area, then
// two of length. On a fresh record "abc" gets 0 and 3, and a following "de" gets 3 and 2. A text
// field never set keeps 0 and 0.
BsRecord& BsRecord::text(const char* field, const std::string& s) {
  const unsigned at = cuFieldOff(code_, field);
  SetTwo(fixed_.data() + at, static_cast<unsigned short>(var_.size()));
  SetTwo(fixed_.data() + at + 2, static_cast<unsigned short>(s.size()));
  var_.insert(var_.end(), s.begin(), s.end());
  return *this;
}

BsRecord& BsRecord::tail(const BsBytes& bytes) {
  var_.insert(var_.end(), bytes.begin(), bytes.end());
  return *this;
}

// The header is stamped last because it carries the total length. An extended header has a
// four-byte length at offset 8; the short one has two bytes at offset 0, so such a record must
// stay within 65535 bytes.
BsBytes BsRecord::bytes() const {
  BsBytes out = fixed_;
  out.insert(out.end(), var_.begin(), var_.end());
  out[3] = CU_VERB_MAGIC;
  if (cuHdrLen(code_) == CU_EXTENDED_HDR_LEN) {
    out[2] = CU_EXTENDED_CODE_BYTE;
    SetFour(out.data() + 4, code_);
    SetFour(out.data() + 8, static_cast<unsigned>(out.size()));
  } else {
    out[2] = static_cast<unsigned char>(code_);
    SetTwo(out.data(), static_cast<unsigned short>(out.size()));
  }
  return out;
}

void BsetWriter::raw(const BsBytes& record) {
  starts_.push_back(stream_.size());
  stream_.insert(stream_.end(), record.begin(), record.end());
}

void BsetWriter::header(const std::string& node, const std::string& setName,
                        const std::string& descr, unsigned protocol, unsigned dataType,
                        unsigned version) {
  raw(BsRecord(VB_ObjectSetInsNorm)
          .u8("version", version)
          .text("nodeName", node)
          .text("objectSetName", setName)
          .text("descr", descr)
          .u8("protocol", protocol)
          .u8("dataType", dataType)
          .bytes());
}

void BsetWriter::fileSpace(const std::string& node, const std::string& fsName,
                           const std::string& fsType) {
  raw(BsRecord(VB_ObjectInsNorm)
          .u8("version", 1)
          .text("nodeName", node)
          .text("fsName", fsName)
          .text("fsType", fsType)
          .u8("dirDelim", '/')
          .u8("objType", kObjTypeFileSpace)
          .bytes());
}

void BsetWriter::object(const std::string& node, const std::string& fsName,
                        const std::string& hl, const std::string& ll, uint64_t objId,
                        const BsBytes& data, size_t frameBytes, const BsBytes& objInfo) {
  BsRecord header(VB_ObjectInsNorm);
  header.u8("version", 1)
      .text("nodeName", node)
      .text("fsName", fsName)
      .u8("dirDelim", '/')
      .u8("objType", kObjTypeFile)
      .text("hl", hl)
      .text("ll", ll)
      .u64("objIdHi", "objIdLo", objId)
      .u8("objState", 1);  // a set holds active versions
  if (!objInfo.empty()) header.text("objInfo", std::string(objInfo.begin(), objInfo.end()));
  raw(header.bytes());
  // frameBytes must not be zero, as the loop advances by it. 10000 bytes in frames of 4096 give
  // offsets 0, 4096 and 8192, the last with 1808 bytes; empty data gives only the end record.
  for (size_t at = 0; at < data.size(); at += frameBytes) {
    const size_t n = data.size() - at < frameBytes ? data.size() - at : frameBytes;
    raw(BsRecord(VB_FramedData)
            .u64("objIdHi", "objIdLo", objId)
            .u32("offsetPos", static_cast<unsigned>(at))
            .tail(BsBytes(data.begin() + static_cast<long>(at),
                          data.begin() + static_cast<long>(at + n)))
            .bytes());
  }
  raw(BsRecord(VB_EndFramedData).u64("objIdHi", "objIdLo", objId).bytes());
}

void BsetWriter::tableOfContents(const std::string& node, const std::string& fsName) {
  raw(BsRecord(VB_ObjectSetTOC)
          .text("nodeName", node)
          .text("fsName", fsName)
          .u8("objType", kObjTypeFileSpace)
          .bytes());
  raw(BsRecord(VB_ObjectSetTOCIndex).bytes());
}

void BsetWriter::masterTableOfContents(const std::string& node) {
  raw(BsRecord(VB_ObjectSetMTOC).text("nodeName", node).u32("objectSetVolIdx", 1).bytes());
  raw(BsRecord(VB_ObjectSetMTOCIndex).bytes());
}

namespace {

bool writeFile(const std::string& path, const unsigned char* p, size_t n) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(p, 1, n, f) == n;
  // fclose comes first so that the file is closed even after a short write, and an error while
  // flushing counts as a failure.
  return fclose(f) == 0 && ok;
}

}  // namespace

std::vector<std::string> BsetWriter::writeVolumesAt(const std::string& dir,
                                                    const std::string& base,
                                                    const std::vector<size_t>& cuts) const {
  std::vector<std::string> paths;
  size_t from = 0;
  // Runs once more than there are cuts, for the rest: 10 bytes cut at 4 and 8 give 4, 4 and 2.
  // Cuts must ascend, since to - from is unsigned. A cut past the end is clamped and ends the
  // loop; an empty stream still gives one empty file.
  for (size_t i = 0; i <= cuts.size(); ++i) {
    const size_t to = i < cuts.size() && cuts[i] < stream_.size() ? cuts[i] : stream_.size();
    char suffix[8];
    snprintf(suffix, sizeof suffix, ".%03zu", i + 1);
    const std::string path = dir + "/" + base + suffix;
    if (!writeFile(path, stream_.data() + from, to - from)) return {};
    paths.push_back(path);
    from = to;
    if (from == stream_.size()) break;
  }
  return paths;
}

std::vector<std::string> BsetWriter::writeVolumes(const std::string& dir, const std::string& base,
                                                  size_t volumeSize) const {
  std::vector<size_t> cuts;
  // No cut falls on the very end, so 8 bytes in volumes of 4 make two files without an empty
  // third. A volumeSize of 0 means one single file.
  for (size_t at = volumeSize; volumeSize != 0 && at < stream_.size(); at += volumeSize)
    cuts.push_back(at);
  return writeVolumesAt(dir, base, cuts);
}

}  // namespace testsupport
