// The checks of repair's plain entries, run ahead of its loop on a few threads: each entry's data inflated
// (or read, when stored) to its size and CRC straight from the archive's descriptor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/ZFItemDecoder.h"

namespace pandrel {

// Threads: Submit and Wait are called by one thread only (the repair's); the workers touch nothing but their
// own buffers, the descriptor (positional reads) and the slots under the lock. The destructor stops and joins
// them.
class TZFRepairChecks final {
public:
    // One plain entry whose data lie whole at DataStart.
    struct TJob {
        std::int64_t DataStart = 0;
        std::int64_t CompSize = 0;
        std::int64_t UncompSize = 0;
        std::uint32_t Crc32 = 0;
        std::uint16_t Method = 0;  // stored or Deflate
        bool CompareCrc = true;    // false where the reader judges the entry by its size alone
    };
    struct TOutcome {
        TZFReadFailure Failure = TZFReadFailure::rfNone;
        bool Thrown = false;       // the check itself failed (no memory, no zlib stream)
        bool Cancelled = false;    // the progress handler cancelled while it was waited for
        std::int64_t Bytes = 0;    // the data checked (inflated, for Deflate)
    };

    // fd: the archive, read with positional reads only. threads: the most workers started.
    TZFRepairChecks(int fd, unsigned threads);
    ~TZFRepairChecks();
    TZFRepairChecks(const TZFRepairChecks&) = delete;
    TZFRepairChecks& operator=(const TZFRepairChecks&) = delete;

    // How many entries may be submitted and not yet waited for.
    std::size_t Window() const { return FSlots.size(); }
    // Queues a check; returns its ticket. At most Window() tickets may be outstanding.
    std::size_t Submit(const TJob& job);
    // The outcome of a ticket, taken in the order submitted. While it is pending, progress(bytes checked) is
    // called on this thread every few milliseconds the figure moves; progress returning true cancels.
    TOutcome Wait(std::size_t ticket, const std::function<bool(std::int64_t)>& progress);

private:
    struct TSlot {
        TJob Job;
        std::atomic<std::int64_t> Progress{0};
        bool Done = false;
        TOutcome Outcome;
    };
    void Work();
    TOutcome Check(const TJob& job, std::atomic<std::int64_t>& progress, TZFReadBuffers& buffers);

    const int FFd;
    const unsigned FMaxThreads;
    std::vector<TSlot> FSlots;
    std::mutex FLock;
    std::condition_variable FQueued, FDone;
    std::size_t FSubmitted = 0, FStarted = 0;  // tickets handed out; tickets a worker has taken
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
    std::unique_ptr<TZFReadBuffers> FInline;  // the calling thread's, when no worker could be started
};

}  // namespace pandrel
