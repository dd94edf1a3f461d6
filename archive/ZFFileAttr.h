// The file attributes, store-path modes and disk-file facts that the engine's settings and items speak in;
// the POSIX helpers that act on them are in ZFFileUtils.h, which callers of the engine do not need.
#pragma once

#include <cstdint>

namespace pandrel {

// DOS attribute bits as the archive's external attributes and the folder search use them. On POSIX a file is
// read-only when its owner lacks the write bit, and hidden when its name starts with ".".
constexpr std::int32_t faReadOnly = 0x01;
constexpr std::int32_t faHidden = 0x02;
constexpr std::int32_t faSysFile = 0x04;
constexpr std::int32_t faVolumeID = 0x08;
constexpr std::int32_t faDirectory = 0x10;
constexpr std::int32_t faArchive = 0x20;
constexpr std::int32_t faSymLink = 0x400;
constexpr std::int32_t faAnyFile = 0x1FF;

// The search attributes callers hand to FindFirst and the batch operations, named by what a walk takes. An
// item passes when it has no hidden, system, volume or folder bit that the mask lacks.
struct TZFSearchAttr {
    // Every item: folders, hidden, system and volume entries included (the options' default).
    static constexpr std::int32_t EveryItem = 0x28BF;
    // Every item that is not a folder, hidden and system ones included.
    static constexpr std::int32_t AnyFile = faAnyFile & ~faDirectory;
    // Plain items and folders; hidden, system and volume entries are left out.
    static constexpr std::int32_t FilesAndFolders = faDirectory;
};

// How much of a disk file's path goes into the name it is stored under.
enum class TZFStorePathMode : std::uint8_t { spNoPath = 0, spRelativePath = 1, spFullPath = 2, spFullPathWithDrive = 3 };

// What one stat of a disk name tells (ZFDiskFileInfo in ZFFileUtils.h).
struct TZFDiskFileInfo {
    bool Exists = false;  // an existing non-folder
    bool Folder = false;
    std::int32_t Attr = -1;
    std::int32_t Age = -1;
};

}  // namespace pandrel
