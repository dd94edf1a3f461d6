// The search record of FindFirst and FindNext: one entry described, and the state that continues the search.
#pragma once

#include <cstdint>
#include <string>

#include "base/Bytes.h"

namespace pandrel {

// The caller leaves it untouched between FindFirst and the FindNext calls that continue the search.
struct TInternalSearchRec {
    std::int32_t ItemNo = 0;       // index of the item last returned
    std::string CFindMask;         // the mask in stored-name form ("/" separators)
    bool FWildCards = false;       // the mask holds "*" or "?"
    std::int32_t FFindAttr = 0;    // attribute filter
    std::string ExclusionMask;     // items whose name matches it are skipped
    bool UseProperties = false;    // search over the component's FileMasks and ExclusionMasks
};

struct TZFArchiveItem {
    std::string FileName;    // the name part of the stored name, for a folder the folder's own name
    std::string StoredPath;  // the folder part with a trailing "/"; empty in the archive's root
    std::int64_t CompressedSize = 0;
    std::int64_t UncompressedSize = 0;
    double CompressionRate = 0;  // percent of space saved, 0 when the entry grew, 100 when it is empty
    bool Encrypted = false;
    std::uint16_t LastModFileDate = 0;
    std::uint16_t LastModFileTime = 0;
    std::int32_t CRC = 0;
    std::uint32_t ExternalFileAttributes = 0;  // low byte: the DOS attributes
    TRawByteString Comment;
    TInternalSearchRec Handle;
};

}  // namespace pandrel
