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
    // The name bytes and flag bit 11 the entry was loaded with (or last written with), so that an item that
    // was not renamed is written back exactly as it was; empty for a new or renamed item.
    TRawByteString StoredName;
    bool StoredNameUtf8 = false;
    // The item's index in the directory when the running update began (the archive file as it stands);
    // -1 for an item entered since. The commit finds each old item's data by it, never by name.
    std::int32_t OldIndex = -1;

    // Where the item's data must end at the latest: the next local header in file order on its volume, or
    // its own offset when an earlier item shares its local header. -1 when no other entry follows it (its
    // data are cut at the central directory instead) or for an item that was not loaded from the archive.
    std::int64_t DataLimit = -1;

    // The item's values under the Zip64 marker rules: a 32-bit field (16-bit for the disk) that holds the
    // marker means that the value stands in the Zip64 block, each value on its own (Info-ZIP's -fz, for one,
    // marks only the uncompressed size). Loading refuses values of 2^63 or more, so these are never negative
    // for a loaded item.
    std::int64_t CompressedSize() const {
        return CentralDir.compSize == Zip64Marker32 ? Zip64ExtInfo.compSize : CentralDir.compSize;
    }
    std::int64_t UncompressedSize() const {
        return CentralDir.unCompSize == Zip64Marker32 ? Zip64ExtInfo.uncompSize : CentralDir.unCompSize;
    }
    std::int64_t LocalHeaderOffset() const {
        return CentralDir.relOffsetLH == Zip64Marker32 ? Zip64ExtInfo.relOffsetLH : CentralDir.relOffsetLH;
    }
    // The volume that holds the local header. The Zip64 disk number counts only when the directory was read
    // with Zip64 records; without them a marker means the first volume.
    std::uint32_t DiskNumberStart(bool zip64Records) const {
        if (CentralDir.diskNumberStart != Zip64Marker16) return CentralDir.diskNumberStart;
        return zip64Records ? Zip64ExtInfo.diskNumberStart : 0;
    }
};

using PDirItem = TDirItem*;

}  // namespace pandrel
