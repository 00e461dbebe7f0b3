// Object sending of a backup consumer: sdSendObj puts one transaction item on
// the server inside the consumer's open transaction (insert or update verb with
// the network attributes, then the object's data stream, link text or mount
// text, then a rename); the data senders stream a file through optional
// compression and encryption into data verbs under the confirm timers.
// Called by the consumer's flush on its own session and thread; no lock (the
// delta engine locks itself).
#pragma once

#include <cstdint>

#include "common/ba/pipeline/txnproducer.h"

struct Sess_o;
struct fileSpec_t;
struct idObject_t;
struct dcObject;
struct dsConfirmSet;
struct Attrib;
class Crypto;

// Largest body of a short Data verb: 32,768 bytes less the 4-byte header.
constexpr uint32_t SD_SHORT_DATA_AREA = 32764;
// A link target must leave a byte of the short data area free for the escape
// byte that a target beginning with 0x01 takes.
constexpr uint64_t SD_MAX_LINK_TEXT = SD_SHORT_DATA_AREA - 1;
constexpr uint8_t SD_LINK_ESCAPE_TRIGGER = 0x01;

// Sends item (kind item->itemKind) with its attributes and data. Progress goes
// to cb with code 67 and a TxnTimerRec in place of the item; cb must answer
// 140. groupLeader and groupLeaderPresent go to the backup insert and, with
// txnFlag, to the delta decision; reserved is passed as null. With SUBFILEBACKUP
// on, a delta engine dc and a server that takes sub-file objects (session
// attribute 60 is 2), a file (kind 1) below 3 retries goes as a delta against
// its cached base (object type 9; the specification's isSubfileDelta and
// subfileDeltaSize say so), or is added to the cache as a new base and sent
// whole. An object whose file system ignores case carries the case-map
// trailer and is named upper-cased in the verbs. Fills the item's
// preCompressBytes (read) and postCompressBytes (sent). 0, or the code of the
// first step that failed: 128 link text or case map too long, 131 unknown
// kind, 152 the object vanished, 153 it changed during the send, 155
// compressed data grew, 642/643 the delta could not be made or recorded, -72
// no verb buffer, or the code of psModAttrToSend.
int sdSendObj(Sess_o* sess, TxnBlock* item, txnStatusCallback_t cb, void* cbData,
              dsConfirmSet* confirm, int compressAlways, idObject_t* idObj, dcObject* dc,
              fileSpec_t* groupLeader, int groupLeaderPresent, int txnFlag, void* reserved);

// Asks the server for a new group and inserts its leader (object type 11,
// estimate 0). 0 or the first failing code.
int sdSendGroupLeader(Sess_o* sess, fileSpec_t* spec, Attrib* attr, uint64_t size);

// One short Data verb with a symbolic link's target (no data prefix). 109 for
// a null name or counter, 128 for a target above SD_MAX_LINK_TEXT, 152 when
// the link is gone, 153 when its length differs from linkSize.
int SendSymData(Sess_o* sess, const char* fullName, txnStatusCallback_t cb, void* cbData,
                uint64_t linkSize, uint64_t* bytesSent);
// The mount-point text of an AFS (4) or DFS (7) mount point; other file-system
// types send nothing and answer 0.
int SendMntData(Sess_o* sess, const char* fsName, const char* hl, const char* ll,
                txnStatusCallback_t cb, void* cbData, uint64_t* bytesSent, uint8_t fsType);

// Opens spec's file and streams it: the object data prefix, then the object
// byte stream, compressed when compress is not 0 and enciphered when
// encryptType is not 0 (key: keyText, or the server's key under ENCRYPTKEY
// GENERATE). serialization is the item's copy serialization (1 static, 2
// shared static, 3 shared dynamic, 4 dynamic); it counts for the backup and
// archive kinds only, and static reads under a shared lock. Afterwards checks
// that the file did not change: 153 with the item's attributes refreshed
// (message 1829 logged when a shared static copy shrank), 152 when it is
// gone. The counters hold what was read and what was sent.
int SendFileData(Sess_o* sess, fileSpec_t* spec, Attrib* attr, void* hsmContext, uint8_t compress,
                 int compressAlways, uint8_t encryptType, const char* keyText,
                 txnStatusCallback_t cb, void* cbData, int followLinks, uint64_t sizeEstimate,
                 uint64_t* bytesRead, uint64_t* bytesSent, uint32_t kind, dsConfirmSet* confirm,
                 uint8_t serialization);

// The two senders over an open I/O handle (fiostream.h). dataVerbSize is the
// options' data verb size in bytes. 155 when compressed data grew (unless
// compressAlways), 154 when the compressor cannot start.
int CompressedFileSend(Sess_o* sess, Crypto* crypto, void* io, uint64_t sizeEstimate,
                       uint8_t compress, int compressAlways, txnStatusCallback_t cb, void* cbData,
                       uint64_t* bytesRead, uint64_t* bytesSent, int serialization,
                       uint32_t dataVerbSize, dsConfirmSet* confirm, uint8_t deltaState);
int UncompressedFileSend(Sess_o* sess, Crypto* crypto, void* io, uint64_t sizeEstimate,
                         txnStatusCallback_t cb, void* cbData, uint64_t* bytesSent,
                         int serialization, uint32_t dataVerbSize, dsConfirmSet* confirm);

// The insert's size estimate of an object of size bytes: 0 stays 0, else
// (size + 1) rounded up to a multiple of 1,024, plus 102,400 with an extra
// stream.
uint64_t sdSizeEstimate(uint64_t size, int extraStream);
