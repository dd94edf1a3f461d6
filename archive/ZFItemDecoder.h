// The data path of reading one entry: the block loop over its stored or deflated data, decryption in place,
// the output window, the declared-size limit and the CRC register. The archiver supplies the reading across
// volumes, the decryption, the block writer and the progress events through IZFItemDecoderHost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <zlib.h>

struct libdeflate_decompressor;

namespace pandrel {

class TStream;

// Why reading an entry's data failed. The native error stays 8 for all of these; the kind decides the detail
// the exception carries.
enum class TZFReadFailure : std::uint8_t {
    rfNone,
    rfLocalHeaderShort,      // the file ends inside the local header
    rfLocalHeaderSignature,  // no local header where the directory says one starts
    rfStrongEncryption,      // PKWARE strong encryption (flag bit 6)
    rfNoAESField,            // method 99 without the AES field that says how
    rfNoTransform,           // no decryption for the entry's algorithm
    rfUnsupportedMethod,
    rfEncryptionOverhead,    // data too short to hold even the encryption header
    rfDataShort,             // the data end before their recorded size
    rfDeflateData,           // zlib refused the data
    rfTooLarge,              // more output than the recorded size
    rfSizeMismatch,          // less output than the recorded size
    rfCrcMismatch,
    rfAuthentication,        // the AES authentication code does not match
};

// The detail an error carries for a failure: "CRC mismatch in \"a.jpg\"", "Unsupported compression method 12
// in \"b.bin\"". method is the entry's method; zlibMessage zlib's own words for rfDeflateData.
std::string ZFReadFailureText(TZFReadFailure failure, const std::string& name, int method,
                              const std::string& zlibMessage);

// What the decoder needs from the archiver. Any call may raise; the decoder then releases its zlib stream
// and buffers and passes the exception on.
class IZFItemDecoderHost {
public:
    // Reads exactly n bytes of the entry's data; false when they are not all there.
    virtual bool ReadSpannedBlock(std::uint8_t* Buffer, std::int32_t n) = 0;
    // Decrypts n bytes in place; called only for encrypted entries.
    virtual void DecryptBlock(std::uint8_t* Buffer, std::int32_t n) = 0;
    // Writes Count bytes to Stream; false when the write was given up (the operation is then cancelled).
    virtual bool WriteBlockWithRetry(TStream& Stream, const std::uint8_t* Buffer, std::int32_t Count) = 0;
    // Reports the bytes of the entry handled so far; called only when progress is enabled.
    virtual void ItemProgress(std::int64_t Progress) = 0;
    // True once the operation was cancelled (by a progress or disk-full handler).
    virtual bool ProgressCancelled() = 0;

protected:
    ~IZFItemDecoderHost() = default;
};

struct TZFItemDecodeParams {
    std::uint16_t Method = 0;         // 0 stored, 8 Deflate (raw, RFC 1951)
    bool Encrypted = false;           // every block goes through DecryptBlock first
    std::int64_t DataSize = 0;        // bytes of entry data to consume (encryption overhead already taken off)
    std::int64_t SizeLimit = -1;      // most bytes the output may hold; -1 for none
    std::int32_t Count = 0;           // window length; 0 for the whole entry
    std::int64_t StartPosition = 0;   // window start in the uncompressed data
    bool ProgressEnabled = false;     // call ItemProgress
};

// The buffers and the inflate state of reading, kept by their owner (the archive component) from entry to
// entry: a megabyte allocated and given back per entry costs more than inflating a small one. Memory that
// held an encrypted entry's plain data is wiped when that entry is done.
class TZFReadBuffers {
public:
    TZFReadBuffers() = default;
    ~TZFReadBuffers();
    TZFReadBuffers(const TZFReadBuffers&) = delete;
    TZFReadBuffers& operator=(const TZFReadBuffers&) = delete;

    std::uint8_t* In(std::size_t n);
    std::uint8_t* Out(std::size_t n);
    std::size_t InSize() const { return FInSize; }
    std::size_t OutSize() const { return FOutSize; }
    // A raw inflate stream ready for a new entry; false when zlib cannot start one.
    bool StartInflate(z_stream*& z);
    // libdeflate's decompressor, for entries inflated in one call; null when it cannot be had.
    libdeflate_decompressor* WholeInflater();
    // After an encrypted entry: the buffers are wiped and the inflate state, whose window holds plain data,
    // goes with them.
    void EndSecret();

private:
    std::unique_ptr<std::uint8_t[]> FIn, FOut;
    std::size_t FInSize = 0, FOutSize = 0;
    z_stream FZ{};
    bool FZActive = false;
    libdeflate_decompressor* FWhole = nullptr;
};

// One pass over one entry. Not shared between threads.
class TZFItemDecoder {
public:
    static constexpr std::int32_t BlockSize = 1 << 20;
    static constexpr std::int32_t StoredPieceSize = 65535;
    // The largest entry read and inflated in one piece when it goes whole into a memory stream.
    static constexpr std::int64_t WholeMemoryLimit = std::int64_t{64} << 20;

    TZFItemDecoder(IZFItemDecoderHost& Host, TStream& Output, const TZFItemDecodeParams& Params,
                   TZFReadBuffers& Buffers);
    // With buffers of its own (for a single entry).
    TZFItemDecoder(IZFItemDecoderHost& Host, TStream& Output, const TZFItemDecodeParams& Params);
    ~TZFItemDecoder();
    TZFItemDecoder(const TZFItemDecoder&) = delete;
    TZFItemDecoder& operator=(const TZFItemDecoder&) = delete;

    // Runs the block loop. False when the entry failed: a short read, damaged Deflate data, an unknown method,
    // or output past SizeLimit (the output then holds exactly SizeLimit bytes); Failure() tells which. A cancel
    // ends the loop early with True; the caller's size check then tells it apart.
    bool Run();
    TZFReadFailure Failure() const { return FFailure; }
    // zlib's own words for rfDeflateData ("invalid block type"); empty otherwise.
    const std::string& ZlibMessage() const { return FZlibMessage; }

    std::int64_t Written() const { return FWritten; }
    std::int64_t Consumed() const { return FConsumed; }
    // The CRC register; its complement is the CRC-32 of the output.
    std::uint32_t CrcRegister() const { return FCrc; }
    // True when output was cut at SizeLimit.
    bool Overflowed() const { return FOverflow; }
    // Deflate data: true once the stream's last block was inflated (data that stop before it may still give
    // every byte the entry declares). Stored data: always true.
    bool StreamEnded() const { return FEnded; }

private:
    bool Loop();
    bool DeflateFailure(int result);
    bool InflateBlock(std::int32_t n);
    bool LoopWhole();
    // libdeflate over the n bytes at FInBuf into room bytes at FOutBuf; done false: zlib is to do it.
    bool InflateWhole(std::int32_t n, bool& done, std::size_t room);
    bool StoreBlock(std::int32_t n);
    bool Emit(const std::uint8_t* Data, std::int64_t Count);
    void AfterOutput(std::int64_t Produced);

    IZFItemDecoderHost& FHost;
    TStream& FOutput;
    TZFItemDecodeParams FParams;
    std::int64_t FBase = 0;          // output position of the entry's first byte
    std::int64_t FSegmentStart = 0;  // uncompressed offset of the byte at FBase after the last rewind
    std::int64_t FWindowOffset = -1; // offset of the window's first byte from FBase, once known
    bool FWindowDone = false;
    std::int64_t FWritten = 0;
    std::int64_t FConsumed = 0;
    std::uint32_t FCrc = 0xFFFFFFFFu;
    bool FOverflow = false;
    bool FEnded = false;
    TZFReadFailure FFailure = TZFReadFailure::rfNone;
    std::string FZlibMessage;
    std::unique_ptr<TZFReadBuffers> FOwnBuffers;
    TZFReadBuffers& FBuffers;
    std::uint8_t* FInBuf = nullptr;
    std::uint8_t* FOutBuf = nullptr;
    std::int32_t FInSize = 0;
    std::int32_t FOutSize = 0;
    z_stream* FZ = nullptr;
};

}  // namespace pandrel
