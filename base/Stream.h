// Byte streams with 64-bit sizes and positions: the abstract TStream, a growable TMemoryStream and a
// TFileStream over a POSIX file descriptor. A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace pandrel {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;

    // Read and Write move at most count bytes and return how many they moved (0 at the end of the stream).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    virtual std::int64_t Size();
    virtual void SetSize(std::int64_t newSize) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }

    // All or nothing: raise EReadError / EWriteError when fewer bytes moved.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);

    // Copies count bytes from source's position; count 0 copies the whole source from its start.
    // Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t newSize) override;

    void Clear();
    std::uint8_t* Memory() { return FData.get(); }
    const std::uint8_t* Memory() const { return FData.get(); }
    // Makes room for capacity bytes at once, so a stream whose final size is known is not copied as it grows.
    void Reserve(std::int64_t capacity);

    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest);
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName);

private:
    std::unique_ptr<std::uint8_t[]> FData;  // FCapacity bytes; the first FSize are the stream
    std::size_t FCapacity = 0;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

// Reads or writes count bytes of fd at offset at without moving its file position, going on after short
// transfers and EINTR. Return the bytes moved: fewer than count at the end of the file or on an error, which
// errno then holds (0 at the end of the file; a write that moves nothing sets ENOSPC).
std::int64_t ReadFullyAt(int fd, void* buffer, std::int64_t count, std::int64_t at);
std::int64_t WriteFullyAt(int fd, const void* buffer, std::int64_t count, std::int64_t at);

// Sees the changes of a file stream before they are made: what a journal must know of a file should the
// process die before the change is complete. Any call may raise; the change is then not made.
class IFileStreamWatch {
public:
    // count bytes are about to be written at at. data holds them, or is null when the kernel copies them; then
    // none of them is one WantsData asked for.
    virtual void Writing(std::int64_t at, const void* data, std::int64_t count) = 0;
    // The file is about to be cut or extended to size.
    virtual void Resizing(std::int64_t size) = 0;
    // A writer says how long the file will be once what it is writing now is complete.
    virtual void Reaching(std::int64_t size) = 0;
    // How many of the count bytes about to be written at at must reach Writing with their data (the first ones).
    virtual std::int64_t WantsData(std::int64_t at, std::int64_t count) const = 0;

protected:
    ~IFileStreamWatch() = default;
};

// A file opened with open(2). The constructor raises EFCreateError when O_CREAT is among the flags and the
// file cannot be made, else EFOpenError.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, int openFlags, mode_t perms = 0666);
    // Takes over an open descriptor (closed with the stream); fileName is for messages.
    TFileStream(int handle, std::string fileName);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }
    // fsync; raises EWriteError when the data cannot be flushed.
    void Flush();
    // errno of the last Read or Write that moved fewer bytes than asked (0 when none did).
    int LastError() const { return FLastError; }
    // What every change of the file is shown to first, or null; the watch outlives it or is taken away first.
    void SetWatch(IFileStreamWatch* watch) { FWatch = watch; }
    IFileStreamWatch* Watch() const { return FWatch; }

private:
    std::string FFileName;
    int FHandle = -1;
    std::int64_t FPosition = 0;
    int FLastError = 0;
    IFileStreamWatch* FWatch = nullptr;
};

// Copies count bytes from source at sourcePos to dest at its position, leaving dest after them and source
// after what it gave. Between two files the kernel copies (copy_file_range), else the bytes pass through
// scratch, which is grown once and kept by the caller. Returns the bytes copied (fewer when source ends).
std::int64_t CopyStreamRange(TStream& source, std::int64_t sourcePos, TStream& dest, std::int64_t count,
                             std::vector<std::uint8_t>& scratch);

}  // namespace pandrel
