// Next-fit packing of files into disc-sized folders.
#include "app/DiscPacker.h"

#include <set>

namespace pandrel::app {

// The disc choices are decimal bytes and the custom size binary: 1 GB, 512 MB and 0 KB give
// 1,073,741,824 + 536,870,912 = 1,610,612,736.
double TargetFolderSize(int item, int gigabytes, int megabytes, int kilobytes) {
    switch (item) {
        case 0: return 700000000.0;
        case 1: return 4700000000.0;
        case 2: return 25000000000.0;
        default:
            return gigabytes * 1073741824.0 + megabytes * 1048576.0 + kilobytes * 1024.0;
    }
}

bool TDiscPacker::Add(std::int64_t size) {
    // Compared as floating-point numbers, as the target is one.
    if (static_cast<double>(FTotal) + static_cast<double>(size) > FMax) {
        // The file that overflows starts the new folder's total. With a target of 10, a total of 6
        // and a file of 5, 11 > 10, so the total becomes 5 and true is returned.
        FTotal = size;
        return true;
    }
    FTotal += size;
    return false;
}

TDiscPlan PlanDiscFolders(const std::vector<std::int64_t>& sizes, double maxFolderSize, long long startAt,
                          const std::function<bool(long long)>& taken) {
    TDiscPlan plan;
    std::set<long long> made;
    auto open = [&] {
        // Each new folder searches again from startAt and skips numbers this run made or that
        // taken reports: startAt 1 with 2 taken gives 1, 3, 4.
        long long n = startAt;
        while (made.count(n) || (taken && taken(n))) ++n;
        made.insert(n);
        plan.Folders.push_back(n);
    };
    open();
    TDiscPacker packer(maxFolderSize);
    for (const std::int64_t size : sizes) {
        if (size < 0) {
            // Any negative size leaves the packer untouched and still adds one entry, so FolderOf
            // keeps one entry per size.
            plan.FolderOf.push_back(std::nullopt);
            continue;
        }
        if (packer.Add(size)) open();
        plan.FolderOf.push_back(plan.Folders.back());
    }
    return plan;
}

}  // namespace pandrel::app
