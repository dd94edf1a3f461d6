// One entry of the in-memory central directory, a value type copied with everything it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "archive/ZFCryptoAlgorithm.h"
#include "archive/ZFProcessOperation.h"
#include "archive/ZipRecords.h"
#include "base/Bytes.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

namespace pandrel {

struct TDirItem {
    TZFZipCentralDir CentralDir;
    // The name as stored, decoded to UTF-8 ("/" between folders, case kept).
    std::string Name;
    // The name before a pending rename; empty otherwise.
    std::string OldName;
    TRawByteString Comment;
    std::vector<TZFExtraFieldDataBlock> ExtraFields;
    TZFCryptoAlgorithm ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
    bool bHugeFile = false;
    TZFZip64ExtendedInfo Zip64ExtInfo;
    bool Modified = false;
    TSecureString Password;
    // For an entry added from a stream: the stream that holds its data. Copies of the item (the current and
    // the rollback directory) share it; it is released with the last copy, never twice. When the caller keeps
    // the stream (bDestroyStream false) the pointer does not own it.
    std::shared_ptr<TStream> Stream;
    bool bDestroyStream = false;
    std::int64_t Position = 0;
    bool Tagged = false;
    std::string SrcFileName;
    std::uint16_t CompressionMethod = 0;
    std::uint8_t CompressionMode = 0;
    TZFProcessOperation Operation = TZFProcessOperation::poAdd;
    bool UseOldRijndael = false;
    // The name bytes and flag bit 11 the entry was loaded with, so that an item that was not renamed is
    // written back exactly as it was.
    TRawByteString StoredName;
    bool StoredNameUtf8 = false;
};

using PDirItem = TDirItem*;

// The item's sizes, local-header offset and volume: each 32-bit (16-bit) field that holds the Zip64 marker
// stands for the value in the Zip64 information, whatever the other fields hold (Info-ZIP's -fz, for one,
// marks only the uncompressed size).
inline std::int64_t EffectiveOffset(const TDirItem& item) {
    return item.CentralDir.relOffsetLH == Zip64Marker32 ? item.Zip64ExtInfo.relOffsetLH : item.CentralDir.relOffsetLH;
}
inline std::int64_t EffectiveCompSize(const TDirItem& item) {
    return item.CentralDir.compSize == Zip64Marker32 ? item.Zip64ExtInfo.compSize : item.CentralDir.compSize;
}
inline std::int64_t EffectiveUncompSize(const TDirItem& item) {
    return item.CentralDir.unCompSize == Zip64Marker32 ? item.Zip64ExtInfo.uncompSize : item.CentralDir.unCompSize;
}
inline std::int64_t EffectiveDisk(const TDirItem& item) {
    return item.CentralDir.diskNumberStart == Zip64Marker16 ? item.Zip64ExtInfo.diskNumberStart
                                                            : item.CentralDir.diskNumberStart;
}

}  // namespace pandrel
