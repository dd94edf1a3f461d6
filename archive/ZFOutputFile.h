// The output file of one extracted entry, written beside its target and put in its place only on success.
#pragma once

#include <cstdint>
#include <string>

#include "base/Stream.h"

namespace pandrel {

// The data go to a new file with a unique hidden name in the target's folder. Commit renames it over the
// target, so a failed, skipped or cancelled item never destroys the file it was to replace; a symbolic link
// standing at the target is replaced, never followed. Used by one thread at a time.
class TZFOutputFile : public TStream {
public:
    explicit TZFOutputFile(std::string targetName);
    ~TZFOutputFile() override;  // an uncommitted temporary file is removed
    TZFOutputFile(const TZFOutputFile&) = delete;
    TZFOutputFile& operator=(const TZFOutputFile&) = delete;

    // Makes the temporary file, with the permissions new files get (0666 less the umask). False with errno.
    bool Create();

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override;
    void SetSize(std::int64_t newSize) override;

    // Dates the file with a DOS date-time taken as local time (an invalid one leaves the time of writing),
    // takes away its write bits when readOnly, flushes it to the disk when flush, closes it and renames it
    // over the target. False with errno set when any step fails; the temporary file is then gone.
    bool Commit(std::uint32_t dosDateTime, bool readOnly, bool flush);
    // Removes the temporary file; the target stays as it was.
    void Discard();

    const std::string& TargetName() const { return FTargetName; }
    const std::string& TempName() const { return FTempName; }
    // errno of the last Write that moved fewer bytes than asked (0 when none did).
    int LastError() const { return FLastError; }

private:
    std::string FTargetName;
    std::string FTempName;
    int FHandle = -1;
    int FLastError = 0;
};

}  // namespace pandrel
