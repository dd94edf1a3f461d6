// One add and one delete committed into an in-memory archive, checked against what the archive held: the
// body of the commit fuzz target, shared with the test that replays its seeds beside Python.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "archive/ZipArchiver.h"
#include "base/Error.h"

namespace pandrel::fuzz {

// What reading one entry gave: its CRC and size, or that it failed.
struct TEntryOutcome {
    bool Ok = false;
    std::uint32_t Crc = 0;
    std::int64_t Size = 0;
    bool operator==(const TEntryOutcome&) const = default;
};

inline std::vector<TEntryOutcome> ReadEveryEntry(TZipArchiver& zip) {
    std::vector<TEntryOutcome> out;
    TZFArchiveItem f;
    for (std::int32_t i = 0; zip.ItemInfo(i, f); ++i) {
        TEntryOutcome o;
        try {
            TMemoryStream m;
            zip.ExtractItemToStream(i, m, 0, 0);
            o.Ok = true;
            o.Size = m.Size();
            o.Crc = static_cast<std::uint32_t>(crc32_z(0, m.Memory(), static_cast<z_size_t>(m.Size())));
        } catch (const EPandrelError&) {
        }
        out.push_back(o);
    }
    return out;
}

enum class TRoundTrip { NotAnArchive, RolledBack, Committed };

// Opens data as an archive, adds "fuzz-new.bin", deletes the first item and commits. A commit that fails must
// leave the bytes as they were; one that succeeds must keep every other entry reading exactly as before.
// Returns what happened; traps on a broken promise. The result's bytes are left in result.
inline TRoundTrip CommitRoundTrip(const std::uint8_t* data, std::size_t size, std::string& result) {
    TMemoryStream stream;
    if (size) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    std::vector<TEntryOutcome> before;
    {
        TZipArchiver zip;
        zip.SetPassword(ToSecure("secret"));
        zip.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
        try {
            zip.OpenArchive(stream, false);
        } catch (const EPandrelError&) {
            return TRoundTrip::NotAnArchive;
        }
        before = ReadEveryEntry(zip);
        const std::string added = "added by the commit round trip";
        bool failed = false;
        zip.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                       std::int32_t, const std::string&, TZFAction& action) {
            failed = true;
            action = TZFAction::fxaAbort;
        };
        zip.SetPassword(TSecureString());  // the new entry is plain; old ones are copied as they are
        try {
            zip.BeginUpdate();
            zip.AddFromBuffer("fuzz-new.bin", added.data(), static_cast<std::int64_t>(added.size()));
            if (!before.empty()) zip.DeleteItem(0);
            zip.EndUpdate();
        } catch (const EPandrelError&) {
            failed = true;
        }
        zip.CloseArchive();
        if (failed) {
            const std::string now(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
            if (now != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
            result = now;
            return TRoundTrip::RolledBack;
        }
    }
    result.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    TZipArchiver zip;
    zip.SetPassword(ToSecure("secret"));
    zip.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
    try {
        zip.OpenArchive(stream, false);
    } catch (const EPandrelError&) {
        __builtin_trap();  // what the engine wrote must open
    }
    const std::vector<TEntryOutcome> after = ReadEveryEntry(zip);
    if (after.size() != before.size() + (before.empty() ? 1 : 0)) __builtin_trap();
    for (std::size_t i = 1; i < before.size(); ++i)
        if (before[i].Ok && !(after[i - 1] == before[i])) __builtin_trap();
    if (!after.back().Ok) __builtin_trap();
    return TRoundTrip::Committed;
}

}  // namespace pandrel::fuzz
