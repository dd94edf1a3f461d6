// Repair's checks of plain entries on worker threads, each with its own reused inflate state and buffers.
#include "archive/ZFRepairChecks.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <unistd.h>

#include "base/NullStream.h"

namespace pandrel {

namespace {

// Reads an entry's data with positional reads, so the workers and the repair's own reads never move a shared
// file position.
class TCheckHost final : public IZFItemDecoderHost {
public:
    TCheckHost(int fd, std::int64_t at, std::atomic<std::int64_t>& progress, const std::atomic<bool>& stop)
        : FFd(fd), FAt(at), FProgress(progress), FStop(stop) {}

    // Each host reads at its own offset, advancing only FAt. A short read fails the block.
    bool ReadSpannedBlock(std::uint8_t* Buffer, std::int32_t n) override {
        if (ReadFullyAt(FFd, Buffer, n, FAt) != n) return false;
        FAt += n;
        return true;
    }
    void DecryptBlock(std::uint8_t*, std::int32_t) override {}
    // Writes are discarded because the check only needs the decoder's size, stream end and CRC.
    bool WriteBlockWithRetry(TStream&, const std::uint8_t*, std::int32_t) override { return true; }
    void ItemProgress(std::int64_t Progress) override { FProgress.store(Progress, std::memory_order_relaxed); }
    // FStop is set by the destructor, so checks still running are cancelled through the decoder
    // when the object goes away.
    bool ProgressCancelled() override { return FStop.load(std::memory_order_relaxed); }

private:
    const int FFd;
    std::int64_t FAt;
    std::atomic<std::int64_t>& FProgress;
    const std::atomic<bool>& FStop;
};

}  // namespace

TZFRepairChecks::TZFRepairChecks(int fd, unsigned threads)
    : FFd(fd), FMaxThreads(std::max(1u, threads)), FSlots(4 * std::size_t{FMaxThreads}) {}

TZFRepairChecks::~TZFRepairChecks() {
    {
        std::lock_guard<std::mutex> hold(FLock);
        FStop = true;
    }
    FQueued.notify_all();
    for (std::thread& t : FThreads) t.join();
}

std::size_t TZFRepairChecks::Submit(const TJob& job) {
    std::size_t ticket;
    {
        std::lock_guard<std::mutex> hold(FLock);
        // A ticket's slot is reused Window() tickets later, so a ticket must be waited for before
        // that many more are submitted.
        ticket = FSubmitted++;
        TSlot& slot = FSlots[ticket % FSlots.size()];
        slot.Job = job;
        slot.Progress = 0;
        slot.Done = false;
        slot.Outcome = TOutcome();
        // A worker more while checks wait for one; none beyond the cores. Without any (the system gives no
        // thread), Wait checks on the calling thread.
        if (FThreads.size() < std::min<std::size_t>(FMaxThreads, FSubmitted - FStarted)) {
            try {
                FThreads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
            }
        }
    }
    FQueued.notify_one();
    return ticket;
}

TZFRepairChecks::TOutcome TZFRepairChecks::Wait(std::size_t ticket, const std::function<bool(std::int64_t)>& progress) {
    TSlot& slot = FSlots[ticket % FSlots.size()];
    std::int64_t shown = 0;
    std::unique_lock<std::mutex> hold(FLock);
    // Checking inline only when this ticket is the next unstarted one keeps FStarted in step with
    // ticket order.
    if (FThreads.empty() && FStarted == ticket) {
        ++FStarted;
        const TJob job = slot.Job;
        hold.unlock();
        if (!FInline) FInline = std::make_unique<TZFReadBuffers>();
        TOutcome outcome;
        try {
            outcome = Check(job, slot.Progress, *FInline);
        } catch (...) {
            outcome.Thrown = true;
        }
        return outcome;
    }
    // The wait polls every 20 ms, so progress is reported while the slot is not yet done.
    while (!FDone.wait_for(hold, std::chrono::milliseconds(20), [&] { return slot.Done; })) {
        const std::int64_t now = slot.Progress.load(std::memory_order_relaxed);
        if (now == shown || !progress) continue;
        shown = now;
        // The lock is released during the callback so workers can claim jobs and publish outcomes
        // meanwhile.
        hold.unlock();
        const bool cancel = progress(now);
        hold.lock();
        // Cancelling returns at once with only Cancelled set, without the slot's outcome.
        if (cancel) {
            TOutcome cancelled;
            cancelled.Cancelled = true;
            return cancelled;
        }
    }
    return slot.Outcome;
}

void TZFRepairChecks::Work() {
    // Each worker keeps one set of decode buffers for all the jobs it runs.
    TZFReadBuffers buffers;
    std::unique_lock<std::mutex> hold(FLock);
    for (;;) {
        // A stop request wins over queued checks, so pending tickets are never started after
        // destruction begins.
        FQueued.wait(hold, [&] { return FStop || FStarted < FSubmitted; });
        if (FStop) return;
        // Tickets are claimed in submission order under the lock, and each slot is read only while
        // the lock is held.
        TSlot& slot = FSlots[FStarted++ % FSlots.size()];
        const TJob job = slot.Job;
        hold.unlock();
        TOutcome outcome;
        try {
            outcome = Check(job, slot.Progress, buffers);
        } catch (...) {
            outcome.Thrown = true;
        }
        hold.lock();
        slot.Outcome = outcome;
        // Done is set under the lock, in the same critical section as Outcome, so Wait's predicate
        // never sees a half-written result.
        slot.Done = true;
        FDone.notify_all();
    }
}

// As the archive's own read path judges a whole entry: the decoder's failure, then the size, the end of the
// Deflate stream and the CRC.
TZFRepairChecks::TOutcome TZFRepairChecks::Check(const TJob& job, std::atomic<std::int64_t>& progress,
                                                 TZFReadBuffers& buffers) {
    using F = TZFReadFailure;
    TOutcome outcome;
    TZFItemDecodeParams params;
    params.Method = job.Method;
    params.DataSize = job.CompSize;
    // The entry's uncompressed size is passed as the limit, which bounds how much the decoder
    // produces.
    params.SizeLimit = job.UncompSize;
    params.ProgressEnabled = true;
    TCheckHost host(FFd, job.DataStart, progress, FStop);
    TNullStream sink;
    TZFItemDecoder decoder(host, sink, params, buffers);
    const bool ok = decoder.Run();
    outcome.Bytes = decoder.Written();
    if (!ok) {
        outcome.Failure = decoder.Failure();
        return outcome;
    }
    // These are checked in order: size, then the Deflate end marker, then the CRC. The register is
    // inverted, because the decoder keeps it in its pre-final form.
    if (decoder.Written() != job.UncompSize)
        outcome.Failure = F::rfSizeMismatch;
    else if (!decoder.StreamEnded())
        outcome.Failure = F::rfDeflateData;
    else if (job.CompareCrc && ~decoder.CrcRegister() != job.Crc32)
        outcome.Failure = F::rfCrcMismatch;
    return outcome;
}

}  // namespace pandrel
