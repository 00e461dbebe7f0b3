// A writer of backup-set file volumes for tests: records in verb form in the
// order the volume reader expects (set header, file spaces, objects with their
// data frames, table of contents, master table of contents), cut into volume
// files of a given size so that records cross from one volume to the next.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using BsBytes = std::vector<unsigned char>;

// One record: a catalogue verb built field by field. Texts are taken as they
// are (the backup set's character set is ASCII).
class BsRecord {
 public:
  explicit BsRecord(unsigned code);
  BsRecord& u8(const char* field, unsigned v);
  BsRecord& u16(const char* field, unsigned v);
  BsRecord& u32(const char* field, unsigned v);
  BsRecord& u64(const char* fieldHi, const char* fieldLo, uint64_t v);
  BsRecord& text(const char* field, const std::string& s);
  // Bytes after the contents placed so far, without a descriptor (the data
  // of a frame).
  BsRecord& tail(const BsBytes& bytes);
  // The whole record with its header.
  BsBytes bytes() const;

 private:
  unsigned code_;
  unsigned varOff_;
  BsBytes fixed_;  // header and fixed part, up to the variable area
  BsBytes var_;
};

class BsetWriter {
 public:
  // ObjectSetInsNorm of the set.
  void header(const std::string& node, const std::string& setName, const std::string& descr,
              unsigned protocol = 2, unsigned dataType = 0, unsigned version = 1);
  // ObjectInsNorm of a file space (object type 8).
  void fileSpace(const std::string& node, const std::string& fsName, const std::string& fsType);
  // ObjectInsNorm of a file (object type 2) with objInfo as its network
  // attributes (none when empty), then its data in FramedData records of at
  // most frameBytes each and one EndFramedData.
  void object(const std::string& node, const std::string& fsName, const std::string& hl,
              const std::string& ll, uint64_t objId, const BsBytes& data,
              size_t frameBytes = 4096, const BsBytes& objInfo = {});
  // One ObjectSetTOC entry of a file space and the ObjectSetTOCIndex.
  void tableOfContents(const std::string& node, const std::string& fsName);
  // One ObjectSetMTOC entry and the ObjectSetMTOCIndex that ends the set.
  void masterTableOfContents(const std::string& node);
  void raw(const BsBytes& record);

  const BsBytes& stream() const { return stream_; }
  // Offsets in the stream where each record begins, in order.
  const std::vector<size_t>& recordStarts() const { return starts_; }
  // Writes the stream as files dir/base.001, .002, ... of volumeSize bytes
  // each (the last may be shorter); their paths, or empty on a write failure.
  std::vector<std::string> writeVolumes(const std::string& dir, const std::string& base,
                                        size_t volumeSize) const;
  // The same with the volumes cut at the given stream offsets.
  std::vector<std::string> writeVolumesAt(const std::string& dir, const std::string& base,
                                          const std::vector<size_t>& cuts) const;

 private:
  BsBytes stream_;
  std::vector<size_t> starts_;
};

}  // namespace testsupport
