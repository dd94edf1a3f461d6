// Byte streams over memory and POSIX files.
#include "base/Stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Error.h"

namespace pandrel {

// Measures the size by seeking to the end and then back to the saved position, so it relies on
// Seek returning the position it reached.
std::int64_t TStream::Size() {
    std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // A negative count raises at once instead of counting as zero.
    if (count < 0) throw EReadError();
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        std::int64_t got = Read(p, count);
        // A Read of 0 (end of stream) or less means the rest cannot come; the bytes already copied
        // stay in buffer, and the position has moved past them.
        if (got <= 0) throw EReadError();
        p += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count < 0) throw EWriteError();
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    while (count > 0) {
        std::int64_t put = Write(p, count);
        if (put <= 0) throw EWriteError();
        p += put;
        count -= put;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    // With count 0 the source is rewound and its whole Size is taken, so an empty source copies
    // nothing and returns 0.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    constexpr std::int64_t kBlock = 1 << 20;
    // The buffer holds at most one 1 MiB block: for example, 2.5 MiB is copied as 1 MiB, 1 MiB,
    // then 0.5 MiB.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(count, kBlock)));
    std::int64_t done = 0;
    while (done < count) {
        std::int64_t n = std::min(count - done, kBlock);
        // ReadBuffer raises when the source runs short, so the call either copies count bytes or
        // throws, leaving what was written so far in this stream.
        source.ReadBuffer(buf.data(), n);
        WriteBuffer(buf.data(), n);
        done += n;
    }
    return done;
}

// ---- TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    // A read at or past the end returns 0 without moving; one that crosses the end is cut short,
    // e.g. size 10, position 8, count 5 copies 2.
    if (count <= 0 || FPosition >= FSize) return 0;
    std::int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData.get() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // A write past the end grows the stream, and a gap left by a Seek beyond FSize is zero-filled:
    // size 4, position 6, count 3 zeroes bytes 4 and 5 and gives size 9.
    std::int64_t end = FPosition + count;
    if (end > FSize) {
        Reserve(end);
        if (FPosition > FSize) std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData.get() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : FSize;
    std::int64_t pos = base + offset;
    // Negative positions clamp to 0; a position past the end is kept, makes Read return 0 and
    // takes effect at the next Write.
    FPosition = pos < 0 ? 0 : pos;
    return FPosition;
}

// Growing zero-fills the new bytes; shrinking keeps the capacity and pulls the position back to
// the new end.
void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) newSize = 0;
    Reserve(newSize);
    if (newSize > FSize) std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(newSize - FSize));
    FSize = newSize;
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Reserve(std::int64_t capacity) {
    // The capacity never shrinks here.
    if (capacity <= 0) return;
    auto cap = static_cast<std::size_t>(capacity);
    if (cap <= FCapacity) return;
    // Grow geometrically so that a stream written piece by piece is not copied for every piece; the new room
    // is not filled, it is written before it is read.
    cap = std::max(cap, FCapacity + FCapacity / 2);
    // For example, with capacity 100 a request for 110 allocates 150, while a request for 400
    // allocates 400.
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
    if (FSize) std::memcpy(data.get(), FData.get(), static_cast<std::size_t>(FSize));
    FData = std::move(data);
    FCapacity = cap;
}

// Unlike SetSize(0), this also frees the buffer.
void TMemoryStream::Clear() {
    FData.reset();
    FCapacity = 0;
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // The whole source is taken from its start, whatever its position; its Size must be exact,
    // since ReadBuffer raises when fewer bytes come.
    source.SetPosition(0);
    std::int64_t n = source.Size();
    SetSize(n);
    // SetSize only clamps the position, so it is reset here; the bytes go straight into the
    // buffer, and the position stays at 0 after loading.
    FPosition = 0;
    if (n) source.ReadBuffer(FData.get(), n);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    // All FSize bytes go out from offset 0 whatever FPosition is, written at dest's current
    // position.
    if (FSize) dest.WriteBuffer(FData.get(), FSize);
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream f(fileName, O_RDONLY);
    LoadFromStream(f);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    // Because O_CREAT is set, any failure to open arrives as EFCreateError.
    TFileStream f(fileName, O_WRONLY | O_CREAT | O_TRUNC);
    SaveToStream(f);
}

// ---- TFileStream

TFileStream::TFileStream(const std::string& fileName, int openFlags, mode_t perms) : FFileName(fileName) {
    // A file without its owner's write bit is read-only, also for root, who could open it for writing
    // anyway: writing access is refused before anything is truncated.
    const bool writes = (openFlags & O_ACCMODE) != O_RDONLY;
    // O_TRUNC is left out of open and applied with ftruncate only after the write-bit check, so a
    // file that is refused keeps its contents.
    const int truncate = openFlags & O_TRUNC;
    do {
        // The open is retried while a signal interrupts it; O_CLOEXEC keeps the descriptor out of
        // child processes.
        FHandle = ::open(fileName.c_str(), (openFlags & ~O_TRUNC) | O_CLOEXEC, perms);
    } while (FHandle < 0 && errno == EINTR);
    // errno is saved at once, because the fstat, close and ftruncate calls below may overwrite it.
    int err = errno;
    if (FHandle >= 0 && writes) {
        struct stat st;
        // Only regular files are checked; a device opened for writing passes.
        if (::fstat(FHandle, &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR)) {
            ::close(FHandle);
            FHandle = -1;
            err = EACCES;
        } else if (truncate && ::ftruncate(FHandle, 0) != 0) {
            err = errno;
            ::close(FHandle);
            FHandle = -1;
        }
    }
    // Every failure, the EACCES refusal included, raises here, with the errno in ErrNo and its
    // strerror text in the message.
    if (FHandle < 0) {
        if (openFlags & O_CREAT) {
            EFCreateError e(fileName, std::strerror(err));
            e.ErrNo = err;
            throw e;
        }
        EFOpenError e(fileName, std::strerror(err));
        e.ErrNo = err;
        throw e;
    }
}

// The position starts at 0 apart from the descriptor's own offset, since every transfer goes
// through pread and pwrite at FPosition.
TFileStream::TFileStream(int handle, std::string fileName) : FFileName(std::move(fileName)), FHandle(handle) {}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t ReadFullyAt(int fd, void* buffer, std::int64_t count, std::int64_t at) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, p + done, static_cast<std::size_t>(count - done), at + done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            // errno is cleared at the end of the file, so callers can tell a short file (0) from a
            // read error.
            if (got == 0) errno = 0;
            break;
        }
        done += got;
    }
    return done;
}

std::int64_t WriteFullyAt(int fd, const void* buffer, std::int64_t count, std::int64_t at) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const ssize_t put = ::pwrite(fd, p + done, static_cast<std::size_t>(count - done), at + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A pwrite that moves nothing would loop forever, so it ends the transfer and is
            // reported as ENOSPC.
            if (put == 0) errno = ENOSPC;
            break;
        }
        done += put;
    }
    return done;
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    const std::int64_t done = ReadFullyAt(FHandle, buffer, count, FPosition);
    // A full transfer leaves FLastError untouched, so it keeps the errno of an earlier shortfall.
    if (done < count) FLastError = errno;
    // The position advances only by what moved, so a retry after a short read goes on where it
    // stopped.
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    // The watch sees the bytes before they reach the file; if it raises, nothing is written and
    // the position stays.
    if (FWatch && count > 0) FWatch->Writing(FPosition, buffer, count);
    const std::int64_t done = WriteFullyAt(FHandle, buffer, count, FPosition);
    if (done < count) FLastError = errno;
    FPosition += done;
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    // Seeking from the end asks fstat for the size on every call.
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPosition : Size();
    std::int64_t pos = base + offset;
    FPosition = pos < 0 ? 0 : pos;
    return FPosition;
}

std::int64_t TFileStream::Size() {
    struct stat st {};
    // A failed fstat reports size 0 instead of raising.
    if (::fstat(FHandle, &st) != 0) return 0;
    return st.st_size;
}

void TFileStream::SetSize(std::int64_t newSize) {
    // The watch is told before ftruncate, so it hears of the resize even when ftruncate then
    // fails.
    if (FWatch) FWatch->Resizing(newSize);
    if (::ftruncate(FHandle, newSize) != 0) throw EWriteError();
}

void TFileStream::Flush() {
    // EINVAL means the descriptor cannot be synced (a pipe, FIFO or socket) and is not treated as
    // a failure.
    if (::fsync(FHandle) != 0 && errno != EINVAL) throw EWriteError();
}

}  // namespace pandrel

namespace pandrel {

std::int64_t CopyStreamRange(TStream& source, std::int64_t sourcePos, TStream& dest, std::int64_t count,
                             std::vector<std::uint8_t>& scratch) {
    std::int64_t done = 0;
    // Kernel copying needs a TFileStream on both sides; any other pair goes entirely through
    // scratch.
    auto* in = dynamic_cast<TFileStream*>(&source);
    auto* out = dynamic_cast<TFileStream*>(&dest);
    source.SetPosition(sourcePos);
    // Bytes a watch wants to see go through memory; the kernel copies the rest.
    auto throughMemory = [&](std::int64_t n) {
        // scratch grows to at most 1 MiB and never shrinks, so repeated calls reuse it.
        const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20));
        if (scratch.size() < wanted) scratch.resize(wanted);
        const std::int64_t end = done + n;
        while (done < end) {
            const std::int64_t got = source.Read(scratch.data(), std::min<std::int64_t>(end - done, 1 << 20));
            // At the end of the source the lambda reports false, and done holds what was copied.
            if (got <= 0) return false;
            dest.WriteBuffer(scratch.data(), got);
            done += got;
        }
        return true;
    };
    IFileStreamWatch* watch = out ? out->Watch() : nullptr;
    // The bytes the watch wants with their data go through memory first: with count 100 and
    // WantsData 10, 10 pass through WriteBuffer, so Write hands them to Writing, and the kernel
    // takes the other 90.
    if (watch && !throughMemory(watch->WantsData(dest.Position(), count))) return done;
    // copy_file_range refuses overlapping ranges of one file, so a single descriptor on both sides
    // takes the memory path.
    if (in && out && in->Handle() != out->Handle() && done < count) {
        loff_t from = sourcePos + done, to = dest.Position();
        // The watch is told of all the remaining bytes at once with null data, before the kernel
        // writes any of them.
        if (watch) watch->Writing(to, nullptr, count - done);
        while (done < count) {
            // copy_file_range advances from and to itself and leaves the descriptors' offsets
            // alone; each call is capped at 1 GiB.
            const ssize_t n = ::copy_file_range(in->Handle(), &from, out->Handle(), &to,
                                                static_cast<std::size_t>(std::min<std::int64_t>(count - done, 1 << 30)), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;  // end of the source, or a file system that cannot: the loop below goes on
            done += n;
        }
        // The streams' own positions are set from the offsets the kernel advanced, since it does
        // not move them.
        source.SetPosition(sourcePos + done);
        dest.SetPosition(to);
    }
    // Whatever is left goes through memory: everything when there was no kernel copy, else the
    // rest after it stopped; the result is ignored, since done already tells how far it got.
    throughMemory(count - done);
    return done;
}

}  // namespace pandrel
