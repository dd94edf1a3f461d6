// The hash base class, its class operations and its coding as a protection.
#include "crypto/Hash.h"

#include <algorithm>
#include <fcntl.h>

#include "base/SecureBytes.h"
#include "base/Stream.h"
#include "crypto/DecUtil.h"
#include "crypto/HashRipeMD256.h"
#include "crypto/StringFormat.h"

namespace pandrel {

namespace {

// Creating through the base class always throws.
TRef<THash> CreateBase(TProtection*) { RaiseNotImplemented("THash is abstract: create one of its descendants"); }

const THashClassInfo BaseClass{"THash", 0, CreateBase};

}  // namespace

THashClass THash::Class() { return &BaseClass; }

// RipeMD-256 is the default hash class.
THashClass DefaultHashClass() { return THash_RipeMD256::Class(); }

const std::uint8_t* THash::KnownAnswer() const { RaiseNotImplemented("Not implemented 14"); }

const std::uint8_t* THash::DigestKey() const { RaiseNotImplemented("Not implemented 14"); }

TRawByteString THash::DigestStr(std::int32_t Format) const {
    return EncodeToFormat(DigestKey(), DigestKeySize(), Format);
}

void THash::StartAction(TPAction Action) {
    // Init runs before the wipe check, so the state is reset even when wiping throws.
    Init();
    // Wiping XORs random bytes into the digest through a routine this library does not carry.
    if (Action == TPAction::paWipe) RaiseNotImplemented("Not implemented 12");
    TProtection::StartAction(Action);
}

void THash::FinishAction(TPAction Action) {
    TProtection::FinishAction(Action);
    // Calculation ends with Done, which finishes the digest; any other action resets the state
    // with Init.
    if (Action == TPAction::paCalc)
        Done();
    else
        Init();
}

void THash::ApplyAction(void* Buffer, std::int64_t Size, TPAction Action) {
    // The base step runs before this hash's own work for every action except decoding, and after
    // it for decoding. Chained layers are therefore undone in the reverse of the order they were
    // applied.
    if (Action != TPAction::paDecode) TProtection::ApplyAction(Buffer, Size, Action);
    if (Actions().Contains(Action)) {
        // A null buffer returns here, and for paDecode this also skips the base step below.
        if (!Buffer) return;
        const std::int64_t d = DigestKeySize();
        auto* p = static_cast<std::uint8_t*>(Buffer);
        switch (Action) {
            case TPAction::paCalc:
                Calc(Buffer, Size);
                break;
            case TPAction::paScramble:
            case TPAction::paWipe:
                // A class without a digest has nothing to scramble with; stop rather than loop forever.
                for (std::int64_t pos = 0; d > 0 && pos < Size; pos += d) {
                    std::int64_t n = std::min(Size - pos, d);
                    Calc(p + pos, n);
                    Done();
                    std::copy_n(DigestKey(), n, p + pos);
                }
                break;
            case TPAction::paEncode:
            case TPAction::paDecode:
                // The key stream is the hash of the previous digest, XORed in. Encoding and
                // decoding therefore do the same thing and give back the input when applied twice
                // from the same state.
                for (std::int64_t pos = 0; d > 0 && pos < Size; pos += d) {
                    std::int64_t n = std::min(Size - pos, d);
                    Calc(DigestKey(), d);
                    Done();
                    XorBytes(p + pos, DigestKey(), n, p + pos);
                }
                break;
        }
    }
    if (Action == TPAction::paDecode) TProtection::ApplyAction(Buffer, Size, Action);
}

TRawByteString THashClassInfo::CalcBuffer(const void* Buffer, std::int64_t BufferSize, TProtection* Protection,
                                          std::int32_t Format) const {
    TRef<THash> h = Create(Protection);
    h->Init();
    h->Calc(Buffer, BufferSize);
    h->Done();
    return h->DigestStr(Format);
}

TRawByteString THashClassInfo::CalcString(std::string_view Data, TProtection* Protection, std::int32_t Format) const {
    return CalcBuffer(Data.data(), static_cast<std::int64_t>(Data.size()), Protection, Format);
}

// A negative StreamSize rewinds the stream and hashes all of it. Otherwise, reading starts at the
// current position.
TRawByteString THashClassInfo::CalcStream(TStream& Stream, std::int64_t StreamSize, TProtection* Protection,
                                          std::int32_t Format) const {
    struct TProgressEnd {
        // Reports 0 of 0 on every exit, including when an exception is thrown, to close the
        // progress display.
        ~TProgressEnd() { ReportProgress(nullptr, 0, 0); }
    } progressEnd;
    TRef<THash> h = Create(Protection);
    TSecureBytes buffer(4096);
    h->Init();
    if (StreamSize < 0) {
        Stream.SetPosition(0);
        StreamSize = Stream.Size();
    }
    const std::int64_t total = StreamSize;
    ReportProgress(h.Get(), 0, total);
    while (StreamSize > 0) {
        std::int64_t n = Stream.Read(buffer.data(), std::min<std::int64_t>(StreamSize, 4096));
        // A read of zero bytes or fewer stops early, and the digest covers only the bytes read so
        // far.
        if (n <= 0) break;
        h->Calc(buffer.data(), n);
        StreamSize -= n;
        ReportProgress(h.Get(), total - StreamSize, total);
    }
    h->Done();
    return h->DigestStr(Format);
}

TRawByteString THashClassInfo::CalcFile(const std::string& FileName, TProtection* Protection, std::int32_t Format) const {
    // Opened read-only and hashed for its full size as given by Size.
    TFileStream file(FileName, O_RDONLY);
    return CalcStream(file, file.Size(), Protection, Format);
}

bool THashClassInfo::SelfTest() const {
    // The library's 32-byte self-test text is not carried.
    RaiseNotImplemented("Not implemented 14");
}

}  // namespace pandrel
