// Spreading files over disc-sized folders: the target sizes the organizer offers and next-fit packing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pandrel::app {

// The target folder size in bytes for the size choice `item`: 0 a CD (700,000,000), 1 a DVD (4,700,000,000),
// 2 a Blu-ray disc (25,000,000,000), any other "Custom..." from gigabytes, megabytes and kilobytes in binary
// units.
double TargetFolderSize(int item, int gigabytes, int megabytes, int kilobytes);

// Next fit: a file goes into the folder being filled while the folder's total stays at most the target (a file
// that makes it exactly full still goes in); one that would make it overfull opens a new folder and starts its
// total. A file larger than the target so gets a folder of its own. Plain state; any thread.
class TDiscPacker {
public:
    explicit TDiscPacker(double maxFolderSize) : FMax(maxFolderSize) {}
    // Counts the file in; true when it opens a new folder.
    bool Add(std::int64_t size);
    std::int64_t Total() const { return FTotal; }

private:
    double FMax;
    std::int64_t FTotal = 0;
};

// What a run does with files of these sizes (in name order): the folder numbers it opens, in order, and for
// each file the number of the folder it goes into (none for a file whose size cannot be read, given as -1: it
// stays where it is and counts for no folder). The first folder is opened before any file is looked at; each
// folder takes the first number from startAt that is not taken (neither by `taken` nor by the run itself).
struct TDiscPlan {
    std::vector<long long> Folders;
    std::vector<std::optional<long long>> FolderOf;
};
TDiscPlan PlanDiscFolders(const std::vector<std::int64_t>& sizes, double maxFolderSize, long long startAt,
                          const std::function<bool(long long)>& taken);

}  // namespace pandrel::app
