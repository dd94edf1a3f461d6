// The protection chain and the coding of buffers, streams, files and strings.
#include "crypto/Protection.h"

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/SecureBytes.h"
#include "base/Stream.h"
#include "crypto/DecConst.h"
#include "crypto/DecUtil.h"
#include "crypto/StringFormat.h"

namespace pandrel {

namespace {
// Bytes read, coded and written per round; the work buffer is a wiped TSecureBytes of this size.
constexpr std::int64_t WorkBlockSize = 4096;
}

TProtection::TProtection(TProtection* AProtection) { SetProtection(AProtection); }

TProtection::~TProtection() = default;

int TProtection::Release() noexcept {
    // fetch_sub returns the old count, so subtracting 1 gives the new one. Acquire-release
    // ordering lets the thread that reaches zero see the other holders' writes before it deletes.
    int n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) delete this;
    return n;
}

void TProtection::SetProtection(TProtection* Value) {
    // Walks the chain that starts at Value. If A's next object is B, then B->SetProtection(A)
    // visits A, then B, finds this and raises; Value == this raises at once, and a null Value
    // clears the link.
    for (TProtection* p = Value; p; p = p->FProtection.Get())
        if (p == this) throw EProtection(sProtectionCircular);
    // The new TRef takes a reference on Value, and replacing FProtection drops the reference on
    // the old next object, which can free it.
    FProtection = TRef<TProtection>(Value);
}

// The base hooks only forward, so a chain of plain TProtection objects leaves the data as it is.
void TProtection::StartAction(TPAction Action) {
    if (FProtection) FProtection->StartAction(Action);
}

void TProtection::FinishAction(TPAction Action) {
    if (FProtection) FProtection->FinishAction(Action);
}

void TProtection::ApplyAction(void* Buffer, std::int64_t Size, TPAction Action) {
    if (FProtection) FProtection->ApplyAction(Buffer, Size, Action);
}

std::int64_t TProtection::CodeBuffer(void* Buffer, std::int64_t BufferSize, TPAction Action) {
    StartAction(Action);
    ApplyAction(Buffer, BufferSize, Action);
    FinishAction(Action);
    return BufferSize;
}

void TProtection::CodeStream(TStream* Source, TStream* Dest, std::int64_t DataSize, TPAction Action) {
    if (!Source) return;
    if (!Dest) Dest = Source;
    // A negative size means the whole stream: its size is measured and reading starts at 0.
    // Otherwise coding starts at Source's current position.
    if (DataSize < 0) {
        DataSize = Source->Size();
        Source->SetPosition(0);
    }
    StartAction(Action);
    // Progress runs from 0 of DataSize, is reported after each block, and ends with the call (0,
    // 0).
    ReportProgress(this, 0, DataSize);
    TSecureBytes block(WorkBlockSize);
    std::int64_t done = 0;
    if (Action != TPAction::paCalc) {
        // Separate read and write positions let Source and Dest be one stream.
        std::int64_t readPos = Source->Position(), writePos = Dest->Position();
        while (true) {
            Source->SetPosition(readPos);
            // Reading at most DataSize - done bytes stops at DataSize. For DataSize = 10000 the
            // reads ask for 4096, 4096 and 1808 bytes, then 0, which returns 0 and ends the loop.
            std::int64_t n = Source->Read(block.data(), std::min(WorkBlockSize, DataSize - done));
            if (n <= 0) break;
            readPos = Source->Position();
            ApplyAction(block.data(), n, Action);
            Dest->SetPosition(writePos);
            // When coding in place, each block is written back where it was read, so writePos
            // never passes readPos.
            Dest->WriteBuffer(block.data(), n);
            writePos = Dest->Position();
            done += n;
            ReportProgress(this, done, DataSize);
        }
    } else {
        while (true) {
            // paCalc reads and applies without writing, so Dest is never touched.
            std::int64_t n = Source->Read(block.data(), std::min(WorkBlockSize, DataSize - done));
            if (n <= 0) break;
            ApplyAction(block.data(), n, Action);
            done += n;
            ReportProgress(this, done, DataSize);
        }
    }
    ReportProgress(this, 0, 0);
    FinishAction(Action);
}

void TProtection::CodeFile(const std::string& Source, const std::string& Dest, TPAction Action) {
    // An empty Dest, or one made only of whitespace, counts as blank and means coding in place.
    const bool blank = std::all_of(Dest.begin(), Dest.end(), [](unsigned char c) { return std::isspace(c); });
    // The same file is recognised by identity: on Linux names that differ only in case are different files,
    // while a link or another spelling of the path is the same one.
    bool same = false;
    if (!blank) {
        struct stat s {}, d {};
        same = ::stat(Source.c_str(), &s) == 0 && ::stat(Dest.c_str(), &d) == 0 && s.st_dev == d.st_dev &&
               s.st_ino == d.st_ino;
    }
    // paCalc ignores Dest and opens the source read-only.
    if (Action == TPAction::paCalc) {
        TFileStream src(Source, O_RDONLY);
        CodeStream(&src, &src, -1, Action);
    } else if (blank || same) {
        TFileStream src(Source, O_RDWR);
        CodeStream(&src, &src, -1, Action);
    } else {
        TFileStream src(Source, O_RDONLY);
        // O_TRUNC empties an existing Dest before coding.
        TFileStream dst(Dest, O_RDWR | O_CREAT | O_TRUNC);
        CodeStream(&src, &dst, -1, Action);
        // Cuts Dest at the last byte written.
        dst.SetSize(dst.Position());
    }
}

TRawByteString TProtection::CodeString(std::string_view Source, TPAction Action, std::int32_t Format) {
    // Empty input returns empty text without running the Start and Finish hooks.
    if (Source.empty()) return {};
    TRawByteString bytes = Action == TPAction::paDecode
                               ? DecodeFromFormat(Source.data(), static_cast<std::int64_t>(Source.size()), Format)
                               : TRawByteString(Source);
    TMemoryStream ms;
    if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    ms.SetPosition(0);
    // The memory stream is both source and destination, so the bytes are coded in place from
    // position 0.
    CodeStream(&ms, &ms, static_cast<std::int64_t>(bytes.size()), Action);
    TRawByteString coded(reinterpret_cast<const char*>(ms.Memory()), static_cast<std::size_t>(ms.Size()));
    // Wipes the uncoded copy and the stream's buffer; only the coded copy remains.
    SecureWipe(bytes.data(), bytes.size());
    SecureWipe(ms.Memory(), static_cast<std::size_t>(ms.Size()));
    // Decoding returns the raw coded bytes; the other actions turn them into text in Format, and
    // the raw copy is wiped afterwards.
    if (Action == TPAction::paDecode) return coded;
    TRawByteString text = EncodeToFormat(coded.data(), static_cast<std::int64_t>(coded.size()), Format);
    SecureWipe(coded.data(), coded.size());
    return text;
}

std::uint16_t TProtection::Identity() { RaiseNotImplemented("Not implemented 13"); }

}  // namespace pandrel
