// Finding an entry of an open archive by the exact name the windows show for it, never through a mask.
#pragma once

#include "archive/ZipArchiver.h"

#include <cstdint>
#include <string>
#include <vector>

namespace pandrel::app {

// The name the windows know an entry by: its stored path ("/" between folders) followed by its file name.
std::string EntryName(const TZFArchiveItem& f);

// The index of the entry named exactly `name` (byte for byte, letter case kept), or -1; `found`, when
// given, receives its description. One walk over the directory: meant for single look-ups.
std::int32_t FindEntryIndex(TZFBaseArchiver& zip, const std::string& name, TZFArchiveItem* found = nullptr);

// The indexes of many names in one walk, in the order given. A name that several entries share (a damaged
// or hand-made zip) takes them in directory order, one per occurrence; -1 where none is left.
std::vector<std::int32_t> FindEntryIndexes(TZFBaseArchiver& zip, const std::vector<std::string>& names);

// Writes the entry named exactly `name` into the stream at its position; "File not found" when none is.
void ExtractEntry(TZFBaseArchiver& zip, const std::string& name, TStream& stream);

}  // namespace pandrel::app
