// Stand-ins for the drive-information layer: a fixed answer to "is it removable?", and a removable drive
// simulated by a folder with a capacity, whose disks are swapped by the tests' volume-request handlers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "archive/ZFDriveInfo.h"

namespace pandrel::test {

// Answers the removable-drive question with a function; everything else as the system.
class TRemovableAnswer : public TZFDriveInfo {
public:
    explicit TRemovableAnswer(std::function<bool(const std::string&)> answer) : FAnswer(std::move(answer)) {}
    bool IsRemovable(const std::string& path) override { return FAnswer(path); }

private:
    std::function<bool(const std::string&)> FAnswer;
};

// A removable drive: the folder Mount() is the drive, and what is written there counts against the capacity
// of the disk in it. Disks not in the drive wait in folders of their own; Insert swaps their contents with the
// drive's, as taking one disk out and putting another in does. A disk never seen before comes blank. Labels
// are recorded per disk; flushes and swaps are logged in order.
class TSimulatedDrive : public TZFDriveInfo {
public:
    TSimulatedDrive(const std::filesystem::path& root, std::int64_t capacity)
        : FMount(root / "drive"), FShelf(root / "disks"), FCapacity(capacity) {
        std::filesystem::create_directories(FMount);
        std::filesystem::create_directories(FShelf);
    }

    const std::filesystem::path& Mount() const { return FMount; }
    std::string Path(const std::string& name) const { return (FMount / name).string(); }
    int Inserted() const { return FDisk; }
    // The capacity of one disk (all disks not named here have the drive's).
    void SetCapacity(int disk, std::int64_t capacity) { FCapacities[disk] = capacity; }
    void SetCapacity(std::int64_t capacity) { FCapacity = capacity; }
    // Takes the disk in the drive out and puts disk (1-based) in; 0 leaves the drive empty.
    void Insert(int disk) {
        if (disk == FDisk) return;
        // A disk is taken out only while nothing on it is open: the engine must have let go of its volume.
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
            if (!ec && Inside(target)) Log.push_back("busy " + target);
        }
        MoveAll(FMount, Shelf(FDisk));
        FDisk = disk;
        if (disk > 0) MoveAll(Shelf(disk), FMount);
        Log.push_back("insert " + std::to_string(disk));
    }
    // The file name of disk's copy of name, wherever the disk is now.
    std::filesystem::path OnDisk(int disk, const std::string& name) const {
        return (disk == FDisk ? FMount : Shelf(disk)) / name;
    }

    bool IsRemovable(const std::string& path) override { return Inside(path); }
    std::int64_t FreeBytes(const std::string& path) override {
        if (!Inside(path)) return TZFDriveInfo::FreeBytes(path);
        if (FDisk == 0) return 0;
        std::int64_t used = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(FMount))
            if (e.is_regular_file()) used += static_cast<std::int64_t>(e.file_size());
        auto c = FCapacities.find(FDisk);
        return std::max<std::int64_t>(0, (c != FCapacities.end() ? c->second : FCapacity) - used);
    }
    bool SetLabel(const std::string& path, const std::string& label) override {
        if (!Inside(path)) return false;
        Labels[FDisk] = label;
        return true;
    }
    void Flush(TFileStream& file) override {
        Log.push_back("flush " + std::to_string(FDisk));
        TZFDriveInfo::Flush(file);
    }

    std::map<int, std::string> Labels;
    std::vector<std::string> Log;

private:
    std::filesystem::path Shelf(int disk) const { return FShelf / std::to_string(disk); }
    bool Inside(const std::string& path) const {
        const std::string mount = FMount.string() + "/";
        return path.compare(0, mount.size(), mount) == 0;
    }
    static void MoveAll(const std::filesystem::path& from, const std::filesystem::path& to) {
        std::filesystem::create_directories(to);
        if (!std::filesystem::exists(from)) return;
        std::vector<std::filesystem::path> entries;
        for (const auto& e : std::filesystem::directory_iterator(from)) entries.push_back(e.path());
        for (const auto& p : entries) std::filesystem::rename(p, to / p.filename());
    }

    std::filesystem::path FMount, FShelf;
    std::int64_t FCapacity;
    std::map<int, std::int64_t> FCapacities;
    int FDisk = 0;
};

}  // namespace pandrel::test
