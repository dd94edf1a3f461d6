// One entry of the in-memory central directory, a value type copied with everything it holds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/ZFCompactString.h"
#include "archive/ZFCryptoAlgorithm.h"
#include "archive/ZFProcessOperation.h"
#include "archive/ZipRecords.h"
#include "base/Bytes.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

namespace pandrel {

// Why a size or offset of a directory item takes the Zip64 form (the marker in its 32-bit field, the value in
// the Zip64 block). A value that does not fit 32 bits always takes it and marks the item huge; the others say
// why a value that fits takes it too.
enum class TZip64Form : std::uint8_t {
    zfIfNeeded,  // only a value that does not fit
    zfAsked,     // the zmAlways mode, or the entry had the form and keeps it: marks the item huge
    // The form without marking the item huge on its own account: kept along with another value of the entry
    // that has it, or held until the commit chooses the form.
    zfKept,
};

// What a rebuild from local headers learned by reading the data of an entry whose sizes were left to a data
// descriptor that it did not find.
enum class TZFMeasured : std::uint8_t {
    mdNone,     // nothing, or sizes without a CRC to check them by
    mdChecked,  // read to their end, and the CRC after them is theirs: they are whole and sound
    mdEndless,  // where they end is not known (not a Deflate stream, or one past the rebuild's budget)
};

// The stream that holds the data of an item added from a stream, shared by the copies of the item: reads like
// the std::shared_ptr it stands for, but takes one pointer inside the item and nothing for the many items
// that have no stream.
class TZFItemStream {
public:
    TZFItemStream() noexcept = default;
    TZFItemStream(const TZFItemStream& o) : FHeld(o.FHeld ? new std::shared_ptr<TStream>(*o.FHeld) : nullptr) {}
    TZFItemStream(TZFItemStream&& o) noexcept : FHeld(std::exchange(o.FHeld, nullptr)) {}
    TZFItemStream& operator=(const TZFItemStream& o) {
        if (this != &o) *this = o.FHeld ? *o.FHeld : std::shared_ptr<TStream>();
        return *this;
    }
    TZFItemStream& operator=(TZFItemStream&& o) noexcept {
        if (this != &o) {
            reset();
            FHeld = std::exchange(o.FHeld, nullptr);
        }
        return *this;
    }
    template <class T>
    TZFItemStream& operator=(std::shared_ptr<T> p) {
        if (!p) {
            reset();
        } else if (FHeld) {
            *FHeld = std::move(p);
        } else {
            FHeld = new std::shared_ptr<TStream>(std::move(p));
        }
        return *this;
    }
    TZFItemStream& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    ~TZFItemStream() { reset(); }

    void reset() noexcept {
        delete FHeld;
        FHeld = nullptr;
    }
    TStream* get() const noexcept { return FHeld ? FHeld->get() : nullptr; }
    TStream* operator->() const noexcept { return get(); }
    TStream& operator*() const noexcept { return *get(); }
    explicit operator bool() const noexcept { return get() != nullptr; }
    friend bool operator==(const TZFItemStream& a, std::nullptr_t) noexcept { return !a; }

private:
    std::shared_ptr<TStream>* FHeld = nullptr;  // null while there is no stream
};

// The Zip64 values of an item: one pointer inside the item, and nothing at all for the many items that have
// none. Reads as a TZFZip64ExtendedInfo of zeros then; Edit() makes room for values to be written.
class TZFZip64Values {
public:
    TZFZip64Values() noexcept = default;
    TZFZip64Values(const TZFZip64Values& o) : FHeld(o.FHeld ? new TZFZip64ExtendedInfo(*o.FHeld) : nullptr) {}
    TZFZip64Values(TZFZip64Values&& o) noexcept : FHeld(std::exchange(o.FHeld, nullptr)) {}
    TZFZip64Values& operator=(const TZFZip64Values& o) {
        if (this != &o) *this = o.get();
        return *this;
    }
    TZFZip64Values& operator=(TZFZip64Values&& o) noexcept {
        if (this != &o) {
            delete FHeld;
            FHeld = std::exchange(o.FHeld, nullptr);
        }
        return *this;
    }
    TZFZip64Values& operator=(const TZFZip64ExtendedInfo& v) {
        if (v == TZFZip64ExtendedInfo{}) {
            delete FHeld;
            FHeld = nullptr;
        } else {
            Edit() = v;
        }
        return *this;
    }
    ~TZFZip64Values() { delete FHeld; }

    const TZFZip64ExtendedInfo& get() const noexcept { return FHeld ? *FHeld : None(); }
    const TZFZip64ExtendedInfo* operator->() const noexcept { return &get(); }
    operator const TZFZip64ExtendedInfo&() const noexcept { return get(); }  // NOLINT: stands for the record
    TZFZip64ExtendedInfo& Edit() {
        if (!FHeld) FHeld = new TZFZip64ExtendedInfo();
        return *FHeld;
    }

private:
    static const TZFZip64ExtendedInfo& None() noexcept {
        static const TZFZip64ExtendedInfo none;
        return none;
    }
    TZFZip64ExtendedInfo* FHeld = nullptr;
};

struct TDirItem {
    TZFZipCentralDir CentralDir;
    TZFZip64Values Zip64ExtInfo;
    // The name as stored, decoded to UTF-8 ("/" between folders, case kept).
    TZFName Name;
    // The name before a pending rename; empty otherwise.
    TZFCompactString OldName;
    TZFCompactString Comment;  // bytes as stored
    std::vector<TZFExtraFieldDataBlock> ExtraFields;
    TZFCompactSecret Password;
    // For an entry added from a stream: the stream that holds its data. Copies of the item (the current and
    // the rollback directory) share it; it is released with the last copy, never twice. When the caller keeps
    // the stream (bDestroyStream false) the pointer does not own it.
    TZFItemStream Stream;
    std::int64_t Position = 0;
    TZFCompactString SrcFileName;
    // The name bytes the entry was loaded (or last written) with, so that an item that was not renamed is
    // written back exactly as it was. Kept only where they differ from Name; StoredNameKnown says that they
    // are known at all (not for a new or renamed item). StoredBytes() gives them.
    TZFCompactString StoredName;
    // Where the item's data must end at the latest: the next local header in file order on its volume, or
    // its own offset when an earlier item shares its local header. -1 when no other entry follows it (its
    // data are cut at the central directory instead) or for an item that was not loaded from the archive.
    std::int64_t DataLimit = -1;
    // The item's index in the directory when the running update began (the archive file as it stands);
    // -1 for an item entered since. The commit finds each old item's data by it, never by name.
    std::int32_t OldIndex = -1;
    std::uint16_t CompressionMethod = 0;
    std::uint8_t CompressionMode = 0;
    TZFCryptoAlgorithm ZFEncryptionAlgorithm = TZFCryptoAlgorithm::caPkzipClassic;
    TZFProcessOperation Operation = TZFProcessOperation::poAdd;
    TZFMeasured Measured = TZFMeasured::mdNone;
    bool bHugeFile = false;
    bool Modified = false;
    bool bDestroyStream = false;
    bool Tagged = false;
    bool UseOldRijndael = false;
    bool StoredNameUtf8 = false;
    bool StoredNameKnown = false;
    // An entered item whose Stream holds its data as they are to be stored (compressed, and encrypted when the
    // flags say so), CompressedSize() bytes from Position: the commit copies them behind a new local header
    // with the method, CRC and sizes the item records, and compresses nothing.
    bool RawData = false;

    std::string_view StoredBytes() const {
        if (!StoredNameKnown) return {};
        return StoredName.empty() ? std::string_view(Name) : StoredName.view();
    }
    // Records the bytes the name is stored with (kept only where they differ from Name).
    void SetStoredBytes(std::string_view bytes) {
        StoredNameKnown = true;
        if (bytes == Name)
            StoredName.clear();
        else
            StoredName = bytes;
    }
    // The name changed: its bytes are made anew when it is written.
    void ForgetStoredBytes() {
        StoredNameKnown = false;
        StoredName.clear();
    }

    // The item's values under the Zip64 marker rules: a 32-bit field (16-bit for the disk) that holds the
    // marker means that the value stands in the Zip64 block, each value on its own (Info-ZIP's -fz, for one,
    // marks only the uncompressed size). Loading refuses values of 2^63 or more, so these are never negative
    // for a loaded item.
    std::int64_t CompressedSize() const {
        return CentralDir.compSize == Zip64Marker32 ? Zip64ExtInfo->compSize : CentralDir.compSize;
    }
    std::int64_t UncompressedSize() const {
        return CentralDir.unCompSize == Zip64Marker32 ? Zip64ExtInfo->uncompSize : CentralDir.unCompSize;
    }
    std::int64_t LocalHeaderOffset() const {
        return CentralDir.relOffsetLH == Zip64Marker32 ? Zip64ExtInfo->relOffsetLH : CentralDir.relOffsetLH;
    }
    void SetCompressedSize(std::int64_t value, TZip64Form form) {
        SetValue(CentralDir.compSize, &TZFZip64ExtendedInfo::compSize, value, form);
    }
    void SetUncompressedSize(std::int64_t value, TZip64Form form) {
        SetValue(CentralDir.unCompSize, &TZFZip64ExtendedInfo::uncompSize, value, form);
    }
    void SetLocalHeaderOffset(std::int64_t value, TZip64Form form) {
        SetValue(CentralDir.relOffsetLH, &TZFZip64ExtendedInfo::relOffsetLH, value, form);
    }
    // The volume that holds the local header. The Zip64 disk number counts only when the directory was read
    // with Zip64 records; without them a marker means the first volume.
    std::uint32_t DiskNumberStart(bool zip64Records) const {
        if (CentralDir.diskNumberStart != Zip64Marker16) return CentralDir.diskNumberStart;
        return zip64Records ? Zip64ExtInfo->diskNumberStart : 0;
    }

private:
    // Values are never negative here: callers clamp what they could not measure.
    void SetValue(std::uint32_t& field, std::int64_t TZFZip64ExtendedInfo::*wide, std::int64_t value, TZip64Form form) {
        const bool fits = value < static_cast<std::int64_t>(Zip64Marker32);
        if (fits && form == TZip64Form::zfIfNeeded) {
            field = static_cast<std::uint32_t>(value);
            return;
        }
        field = Zip64Marker32;
        Zip64ExtInfo.Edit().*wide = value;
        if (!fits || form == TZip64Form::zfAsked) bHugeFile = true;
    }
};

using PDirItem = TDirItem*;

}  // namespace pandrel
