// The block loop of reading one entry: raw Deflate through zlib or stored pieces, windows, size limit, CRC.
#include "archive/ZFItemDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>

#include "archive/ZFCrc32.h"
#include "archive/ZFWipingAlloc.h"
#include "base/SecureBytes.h"
#include "base/Stream.h"

namespace pandrel {

TZFReadBuffers::~TZFReadBuffers() {
    EndSecret();
    if (FWhole) libdeflate_free_decompressor(FWhole);
}

libdeflate_decompressor* TZFReadBuffers::WholeInflater() {
    // It holds decoding tables only, never plain data, so it stays from entry to entry also after a secret.
    if (!FWhole) FWhole = libdeflate_alloc_decompressor();
    return FWhole;
}

std::uint8_t* TZFReadBuffers::In(std::size_t n) {
    if (n > FInSize) {
        if (FIn) SecureWipe(FIn.get(), FInSize);
        FIn = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        FInSize = n;
    }
    return FIn.get();
}

std::uint8_t* TZFReadBuffers::Out(std::size_t n) {
    if (n > FOutSize) {
        if (FOut) SecureWipe(FOut.get(), FOutSize);
        FOut = std::make_unique_for_overwrite<std::uint8_t[]>(n);
        FOutSize = n;
    }
    return FOut.get();
}

bool TZFReadBuffers::StartInflate(z_stream*& z) {
    if (FZActive) {
        if (inflateReset(&FZ) != Z_OK) return false;
    } else {
        FZ = z_stream{};
        FZ.zalloc = WipingAlloc;
        FZ.zfree = WipingFree;
        // Entry data are raw Deflate without the zlib header and trailer; the end is where the input ends.
        if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK) return false;
        FZActive = true;
    }
    z = &FZ;
    return true;
}

void TZFReadBuffers::EndSecret() {
    if (FIn) SecureWipe(FIn.get(), FInSize);
    if (FOut) SecureWipe(FOut.get(), FOutSize);
    if (FZActive) inflateEnd(&FZ);
    FZActive = false;
}

TZFItemDecoder::TZFItemDecoder(IZFItemDecoderHost& Host, TStream& Output, const TZFItemDecodeParams& Params,
                               TZFReadBuffers& Buffers)
    : FHost(Host), FOutput(Output), FParams(Params), FBuffers(Buffers) {}

TZFItemDecoder::TZFItemDecoder(IZFItemDecoderHost& Host, TStream& Output, const TZFItemDecodeParams& Params)
    : FHost(Host), FOutput(Output), FParams(Params), FOwnBuffers(std::make_unique<TZFReadBuffers>()),
      FBuffers(*FOwnBuffers) {}

TZFItemDecoder::~TZFItemDecoder() {
    if (FParams.Encrypted) FBuffers.EndSecret();
}

bool TZFItemDecoder::Run() {
    const bool ok = Loop();
    if (!ok && FFailure == TZFReadFailure::rfNone)
        FFailure = FOverflow ? TZFReadFailure::rfTooLarge : TZFReadFailure::rfDataShort;
    return ok;
}

bool TZFItemDecoder::Loop() {
    if (FParams.Method != 0 && FParams.Method != 8) {
        FFailure = TZFReadFailure::rfUnsupportedMethod;
        return false;
    }
    if (FParams.DataSize < 0) {
        FFailure = TZFReadFailure::rfEncryptionOverhead;
        return false;
    }
    FBase = FOutput.Position();
    FEnded = FParams.Method == 0;
    if (FParams.DataSize == 0) return true;

    // Buffers never exceed one block, whatever size the entry claims; the output of a small entry takes
    // about its own size.
    FInSize = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, FParams.DataSize));
    FInBuf = FBuffers.In(static_cast<std::size_t>(FInSize));
    if (FParams.Method == 8) {
        const std::int64_t wanted = FParams.SizeLimit >= 0 ? FParams.SizeLimit + 1 : BlockSize;
        FOutSize = static_cast<std::int32_t>(std::clamp<std::int64_t>(wanted, 4096, BlockSize));
        FOutBuf = FBuffers.Out(static_cast<std::size_t>(FOutSize));
        if (!FBuffers.StartInflate(FZ)) {
            FFailure = TZFReadFailure::rfDeflateData;
            FZlibMessage = "zlib could not start inflating";
            return false;
        }
    }

    // An entry whose data and declared output each fit one buffer, read whole and from its start, is inflated
    // in one call by libdeflate, which has no stream to set up; zlib streams everything else, and takes over
    // whenever libdeflate does not end in success, so every failure reads exactly as zlib reports it.
    const bool whole = FParams.Method == 8 && FParams.SizeLimit >= 0 && FParams.Count == 0 &&
                       FParams.StartPosition == 0;
    const bool oneBlock = whole && FParams.DataSize <= BlockSize && FParams.SizeLimit < FOutSize;
    // An entry bound for memory whole, with no progress to report, is read and inflated in one piece when
    // it is larger than a block too: it lands in memory whole anyway. Its buffers stay with their owner.
    if (whole && !FParams.ProgressEnabled && (FParams.DataSize > BlockSize || FParams.SizeLimit >= FOutSize) &&
        FParams.DataSize <= WholeMemoryLimit && FParams.SizeLimit < WholeMemoryLimit &&
        dynamic_cast<TMemoryStream*>(&FOutput) != nullptr)
        return LoopWhole();
    while (FConsumed < FParams.DataSize) {
        auto n = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, FParams.DataSize - FConsumed));
        if (!FHost.ReadSpannedBlock(FInBuf, n)) return false;
        if (FParams.Encrypted) FHost.DecryptBlock(FInBuf, n);
        bool done = false;
        if (oneBlock) {
            const bool ok = InflateWhole(n, done, static_cast<std::size_t>(FParams.SizeLimit) + 1);
            if (done) {
                FConsumed += n;
                return ok;
            }
        }
        bool ok = FParams.Method == 0 ? StoreBlock(n) : InflateBlock(n);
        FConsumed += n;
        if (!ok) return false;
        if (FWindowDone || FHost.ProgressCancelled()) break;
    }
    return true;
}

bool TZFItemDecoder::StoreBlock(std::int32_t n) {
    std::int64_t produced = 0;
    bool ok = true;
    for (std::int32_t off = 0; off < n;) {
        std::int32_t piece = std::min(StoredPieceSize, n - off);
        if (FParams.ProgressEnabled) {
            FHost.ItemProgress(FConsumed + off + piece);
            if (FHost.ProgressCancelled()) break;
        }
        std::int64_t before = FWritten;
        bool written = Emit(FInBuf + off, piece);
        produced += FWritten - before;
        if (!written) {
            ok = !FOverflow;
            break;
        }
        off += piece;
    }
    // Stored output is placed per block: a window read keeps at most the block before the window.
    AfterOutput(produced);
    return ok;
}

bool TZFItemDecoder::LoopWhole() {
    const auto size = static_cast<std::int32_t>(FParams.DataSize);
    std::uint8_t* in = FBuffers.In(static_cast<std::size_t>(size));
    if (!FHost.ReadSpannedBlock(in, size)) return false;
    if (FParams.Encrypted) FHost.DecryptBlock(in, size);
    FInBuf = in;
    FOutBuf = FBuffers.Out(static_cast<std::size_t>(FParams.SizeLimit) + 1);
    bool done = false;
    const bool ok = InflateWhole(size, done, static_cast<std::size_t>(FParams.SizeLimit) + 1);
    if (done) {
        FConsumed = size;
        return ok;
    }
    // zlib over the same bytes, block by block, as the streamed loop runs.
    while (FConsumed < FParams.DataSize) {
        const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(BlockSize, FParams.DataSize - FConsumed));
        FInBuf = in + FConsumed;
        const bool inflated = InflateBlock(n);
        FConsumed += n;
        if (!inflated) return false;
        if (FHost.ProgressCancelled()) break;
    }
    return true;
}

bool TZFItemDecoder::InflateWhole(std::int32_t n, bool& done, std::size_t room) {
    libdeflate_decompressor* d = FBuffers.WholeInflater();
    if (!d) return true;
    std::size_t in = 0, out = 0;
    // Room for one byte more than declared: an entry that inflates to exactly one byte too many is cut and
    // failed by Emit as the zlib loop fails it; anything longer leaves the work to zlib.
    if (libdeflate_deflate_decompress_ex(d, FInBuf, static_cast<std::size_t>(n), FOutBuf, room, &in, &out) !=
        LIBDEFLATE_SUCCESS)
        return true;
    done = true;
    if (FParams.ProgressEnabled) {
        // What the zlib loop reports before its first call, and where it stops when cancelled there.
        FHost.ItemProgress(0);
        if (FHost.ProgressCancelled()) return true;
    }
    FEnded = true;
    if (out > 0 && !Emit(FOutBuf, static_cast<std::int64_t>(out))) return !FOverflow;
    return true;
}

bool TZFItemDecoder::InflateBlock(std::int32_t n) {
    FZ->next_in = FInBuf;
    FZ->avail_in = static_cast<uInt>(n);
    for (;;) {
        if (FParams.ProgressEnabled) {
            FHost.ItemProgress(static_cast<std::int64_t>(FZ->total_out));
            if (FHost.ProgressCancelled()) return true;
        }
        FZ->next_out = FOutBuf;
        FZ->avail_out = static_cast<uInt>(FOutSize);
        int r = inflate(FZ, Z_NO_FLUSH);
        if (r < 0 && !(r == Z_BUF_ERROR && FZ->avail_in == 0)) return DeflateFailure(r);
        if (r < 0) return true;
        if (r == Z_NEED_DICT) return DeflateFailure(r);
        auto have = static_cast<std::int64_t>(FOutSize) - FZ->avail_out;
        if (have > 0) {
            if (!Emit(FOutBuf, have)) return !FOverflow;
            // Deflate output is placed per inflate call, so a window read never holds more than one buffer
            // of output in front of the window, however far a block inflates.
            AfterOutput(have);
            if (FWindowDone) return true;
        }
        if (r == Z_STREAM_END) {
            FEnded = true;
            return true;
        }
        if (FZ->avail_out != 0 && FZ->avail_in == 0) return true;
    }
}

bool TZFItemDecoder::DeflateFailure(int result) {
    FFailure = TZFReadFailure::rfDeflateData;
    FZlibMessage = FZ->msg ? FZ->msg : result == Z_NEED_DICT ? "a preset dictionary is needed" : zError(result);
    return false;
}

bool TZFItemDecoder::Emit(const std::uint8_t* Data, std::int64_t Count) {
    if (FParams.SizeLimit >= 0 && FWritten + Count > FParams.SizeLimit) {
        // More output than the entry declares: keep what it declared and stop, so a crafted entry cannot
        // fill memory or disk.
        std::int64_t allowed = FParams.SizeLimit - FWritten;
        if (allowed > 0) {
            UpdateCrc32(Data, static_cast<std::int32_t>(allowed), FCrc);
            if (FHost.WriteBlockWithRetry(FOutput, Data, static_cast<std::int32_t>(allowed))) FWritten += allowed;
        }
        FOverflow = true;
        return false;
    }
    UpdateCrc32(Data, static_cast<std::int32_t>(Count), FCrc);
    if (!FHost.WriteBlockWithRetry(FOutput, Data, static_cast<std::int32_t>(Count))) return false;
    FWritten += Count;
    return true;
}

void TZFItemDecoder::AfterOutput(std::int64_t Produced) {
    if (FWindowDone || Produced <= 0) return;
    const std::int64_t start = FParams.StartPosition;
    if (FWritten < start) {
        // Nothing of the window yet: the next output overwrites this one.
        FOutput.SetPosition(FBase);
        FSegmentStart = FWritten;
    } else if (FWindowOffset < 0) {
        FWindowOffset = start - FSegmentStart;
    }
    if (FParams.Count > 0 && FWritten - start >= FParams.Count) {
        if (start > 0) FOutput.SetPosition(FBase + FWindowOffset);
        FWindowDone = true;
    }
}

}  // namespace pandrel
