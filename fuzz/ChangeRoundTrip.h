// Renames, comment changes and cancelled updates on an in-memory archive, checked against what the archive
// held: the body of the change fuzz target.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/ZFDirManager.h"
#include "archive/ZFNames.h"
#include "fuzz/CommitRoundTrip.h"

namespace pandrel::fuzz {

// One entry as the directory and its data give it.
struct TEntryState {
    std::string Name;    // decoded
    std::string Stored;  // the bytes and flag bit 11 it is stored with
    std::string Comment;
    TEntryOutcome Data;
    bool Renamed = false;  // expected: Name, whatever bytes it is stored with
};

inline std::vector<TEntryState> ReadState(TZipArchiver& zip) {
    const std::vector<TEntryOutcome> data = ReadEveryEntry(zip);
    std::vector<TEntryState> state;
    const TZFDirArray& dir = DirManagerOf(zip)->CDir;
    for (std::int32_t i = 0; i < dir.Count() && i < static_cast<std::int32_t>(data.size()); ++i)
        state.push_back({dir[i].Name,
                         std::string(dir[i].StoredBytes()) + ((dir[i].CentralDir.genPurposeFlag & ZipFlagUtf8) ? "+" : "-"),
                         std::string(dir[i].Comment.view()), data[static_cast<std::size_t>(i)]});
    return state;
}

inline std::string Contents(TMemoryStream& stream) {
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

inline bool OpenFrom(TZipArchiver& zip, TMemoryStream& stream, bool strict) {
    zip.SetOpenCorruptedArchives(!strict);
    zip.SetPassword(ToSecure("secret"));
    zip.OnPassword = [](TZFBaseArchiver*, const std::string&, TSecureString&, bool& skip) { skip = true; };
    try {
        zip.OpenArchive(stream, false);
    } catch (const EPandrelError&) {
        return false;
    }
    return true;
}

// The entry a change addresses by its name: the last one whose name is no folder, holds no wildcard and is
// no other entry's name in any case, so that the name stands for it alone. -1 when there is none.
inline std::int32_t Addressable(const std::vector<TEntryState>& entries) {
    for (std::int32_t i = static_cast<std::int32_t>(entries.size()); i-- > 0;) {
        const std::string& name = entries[static_cast<std::size_t>(i)].Name;
        if (name.empty() || name.back() == '/' || name.back() == '\\' ||
            name.find_first_of("*?\\") != std::string::npos)
            continue;
        const std::string lower = ZFLowerCase(name);
        const bool alone = std::none_of(entries.begin(), entries.end(), [&](const TEntryState& e) {
            return &e != &entries[static_cast<std::size_t>(i)] && ZFLowerCase(e.Name).rfind(lower, 0) == 0;
        });
        if (alone) return i;
    }
    return -1;
}

// Opens the archive in stream as the program does (damaged archives rebuilt), makes one change and commits it.
// A change that fails must leave every byte as it was; one that succeeds must leave an archive that opens
// strictly, with the change made and every other entry, and every entry's data, as before. Traps otherwise.
inline void CommitChange(TMemoryStream& stream,
                         const std::function<void(TZipArchiver&, std::int32_t)>& change,
                         const std::function<void(std::vector<TEntryState>&, std::int32_t)>& expect) {
    std::vector<TEntryState> before;
    const std::string old = Contents(stream);
    std::int32_t target;
    {
        TZipArchiver zip;
        if (!OpenFrom(zip, stream, false)) return;
        before = ReadState(zip);
        target = Addressable(before);
        if (target < 0) return;
        bool failed = false;
        zip.OnProcessFileFailure = [&](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                       std::int32_t, const std::string&, TZFAction& action) {
            failed = true;
            action = TZFAction::fxaAbort;
        };
        try {
            change(zip, target);
        } catch (const EPandrelError&) {
            failed = true;
        }
        zip.CloseArchive();
        if (failed) {
            if (Contents(stream) != old) __builtin_trap();  // a refused change wrote
            return;
        }
    }
    TZipArchiver zip;
    if (!OpenFrom(zip, stream, true)) __builtin_trap();  // what the engine wrote must open strictly
    const std::vector<TEntryState> after = ReadState(zip);
    expect(before, target);
    if (after.size() != before.size()) __builtin_trap();
    for (std::size_t i = 0; i < before.size(); ++i) {
        // Names are compared as stored: a directory rebuilt from local headers may decode a name otherwise
        // than the host byte it is written with says.
        if (before[i].Renamed ? after[i].Name != before[i].Name : after[i].Stored != before[i].Stored) __builtin_trap();
        if (after[i].Comment != before[i].Comment) __builtin_trap();
        if (before[i].Data.Ok && !(after[i].Data == before[i].Data)) __builtin_trap();
    }
}

// A cancelled update writes nothing, whatever it held; then the last addressable entry is renamed, given a
// comment made of the input's last bytes (where a seed may put what readers take for a Zip64 locator), and
// the archive comment changed, each committed on its own.
inline void ChangeRoundTrip(const std::uint8_t* data, std::size_t size) {
    TMemoryStream stream;
    if (size) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
    const std::string input(reinterpret_cast<const char*>(data), size);
    {
        TZipArchiver zip;
        if (!OpenFrom(zip, stream, false)) return;
        try {
            zip.BeginUpdate();
            const std::int32_t target = Addressable(ReadState(zip));
            if (target >= 0) {
                const std::string name = DirManagerOf(zip)->CDir[target].Name;
                zip.ChangeFilesComment(name, "cancelled");
                zip.RenameFile(name, "cancelled.bin");
            }
            zip.AddFromBuffer("cancelled-new.bin", "x", 1);
            zip.CancelUpdate();
        } catch (const EPandrelError&) {
            if (zip.InUpdate()) zip.CancelUpdate();
        }
        zip.CloseArchive();
        if (Contents(stream) != input) __builtin_trap();
    }
    const std::string renamed = "renamed-\xC3\xA9.bin";
    CommitChange(
        stream,
        [&](TZipArchiver& zip, std::int32_t target) {
            const std::string name = DirManagerOf(zip)->CDir[target].Name;
            if (ZFLowerCase(name) != renamed) zip.RenameFile(name, renamed);
        },
        [&](std::vector<TEntryState>& entries, std::int32_t target) {
            TEntryState& entry = entries[static_cast<std::size_t>(target)];
            entry.Renamed = true;
            if (ZFLowerCase(entry.Name) != renamed) entry.Name = renamed;
        });
    const std::string comment = input.substr(input.size() - std::min<std::size_t>(input.size(), 24));
    CommitChange(
        stream,
        [&](TZipArchiver& zip, std::int32_t target) {
            zip.ChangeFilesComment(DirManagerOf(zip)->CDir[target].Name, comment);
        },
        [&](std::vector<TEntryState>& entries, std::int32_t target) {
            entries[static_cast<std::size_t>(target)].Comment = comment;
        });
    CommitChange(
        stream, [&](TZipArchiver& zip, std::int32_t) { zip.SetComment(comment.substr(0, 8)); },
        [](std::vector<TEntryState>&, std::int32_t) {});
}

}  // namespace pandrel::fuzz
