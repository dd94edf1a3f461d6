// Settings types of the archive component: the enumerations and the options object.
#pragma once

#include <cstdint>

#include "archive/ZFFileAttr.h"

namespace pandrel {

enum class TZFCompressionLevel : std::uint8_t { clNone = 0, clFastest = 1, clNormal = 2, clMax = 3 };
enum class TZFCompressionAlgorithm : std::uint8_t { caZLIB = 0, caBZIP = 1, caPPM = 2 };
// smSpanning: volumes on removable disks, one file per disk; smSplitting: volume files of a fixed size.
enum class TZFSpanningMode : std::uint8_t { smNone = 0, smSpanning = 1, smSplitting = 2 };
enum class TZip64Mode : std::uint8_t { zmDisabled = 0, zmAuto = 1, zmAlways = 2 };
enum class TZFFileShareMode : std::uint8_t {
    smShareCompat = 0,
    smShareExclusive = 1,
    smShareDenyWrite = 2,
    smShareDenyRead = 3,
    smShareDenyNone = 4
};
enum class TZFOverwriteMode : std::uint8_t { omPrompt = 0, omAlways = 1, omNever = 2, omIfNewer = 3, omIfOlder = 4 };

// Compression mode (0 to 9) for a level, and the level a mode falls in.
constexpr std::uint8_t CompressionLevelToMode(TZFCompressionLevel level) {
    switch (level) {
    case TZFCompressionLevel::clNone: return 0;
    case TZFCompressionLevel::clFastest: return 1;
    case TZFCompressionLevel::clNormal: return 6;
    case TZFCompressionLevel::clMax: return 9;
    }
    return 1;
}
constexpr TZFCompressionLevel CompressionModeToLevel(std::uint8_t mode) {
    return mode == 0 ? TZFCompressionLevel::clNone
           : mode <= 3 ? TZFCompressionLevel::clFastest
           : mode <= 6 ? TZFCompressionLevel::clNormal
                       : TZFCompressionLevel::clMax;
}

struct TZFOptions {
    TZFStorePathMode StorePath = TZFStorePathMode::spRelativePath;
    bool Recurse = true;  // disk searches descend; masks match items in any folder
    TZFFileShareMode ShareMode = TZFFileShareMode::smShareDenyNone;
    TZFOverwriteMode OverwriteMode = TZFOverwriteMode::omAlways;
    bool CreateDirs = true;
    bool ReplaceReadOnly = true;
    bool SetAttributes = true;
    std::int32_t SearchAttr = TZFSearchAttr::EveryItem;
    bool FlushBuffers = true;
    bool OEMFileNames = true;
    // Items whose names hold a character beyond ASCII are written as Linux zip tools write them: the name in
    // UTF-8 under flag bit 11, made by a Unix host (3), Unix mode bits above the DOS attributes. Other names
    // are written as the settings above say.
    bool UnixUtf8Names = false;

    // Copies every option except ShareMode.
    void Assign(const TZFOptions& source) {
        TZFFileShareMode keep = ShareMode;
        *this = source;
        ShareMode = keep;
    }
};

}  // namespace pandrel
