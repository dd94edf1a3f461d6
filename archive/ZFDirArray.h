// The in-memory central directory: the items in archive order and an index of their names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/DirItem.h"
#include "archive/ZFException.h"
#include "archive/ZFHashedStringList.h"

namespace pandrel {

// A name is found exactly first ("/" and "\" alike), then with the ASCII letters folded; among items of the
// same name the one with the highest index is found. Slots grow in doubling steps of at most 10000
// and never shrink except to zero. Used by one thread at a time; no locks.
// The items in chunks of 256 that never move once made: growth adds chunks instead of moving items, and no
// item costs an allocation of its own.
class TZFDirItemStore {
public:
    static constexpr std::size_t ChunkBits = 8;
    static constexpr std::size_t ChunkSize = std::size_t{1} << ChunkBits;

    std::size_t size() const { return FSize; }
    TDirItem& operator[](std::size_t i) { return FChunks[i >> ChunkBits][i & (ChunkSize - 1)]; }
    const TDirItem& operator[](std::size_t i) const { return FChunks[i >> ChunkBits][i & (ChunkSize - 1)]; }
    // Items beyond a lower size are cleared (a slot taken back into use starts fresh); chunks no item uses
    // any more are given back.
    void resize(std::size_t n);
    // Moves the items after i down by one.
    void erase(std::size_t i);
    void clear() { resize(0); }

private:
    std::vector<std::unique_ptr<TDirItem[]>> FChunks;
    std::size_t FSize = 0;
};

class TZFDirArray {
public:
    TZFDirArray() = default;
    TZFDirArray(const TZFDirArray&) = delete;
    TZFDirArray& operator=(const TZFDirArray&) = delete;

    std::int32_t Count() const { return ItemCount; }
    void SetCount(std::int32_t newCount);
    std::int32_t AllocatedCount() const { return AllocItemCount; }

    // Index outside 0..Count-1: EZFException 2 (GetItem), 1 (SetItem), 3 (GetItemPtr), 4 (DeleteItem).
    TDirItem GetItem(std::int32_t index) const;
    void SetItem(std::int32_t index, const TDirItem& value);
    // Valid until the item is deleted or the array cleared (growth does not move items).
    PDirItem GetItemPtr(std::int32_t index);
    const TDirItem& operator[](std::int32_t index) const;

    // Renames item index and its index entry; also names a fresh item appended by SetCount.
    void SetItemName(std::int32_t index, std::string_view name);
    bool FileExists(std::string_view fileName, std::int32_t& itemNo);
    // Only the item stored under exactly this name ("/" and "\" alike); never one that differs in case.
    bool FileExistsExact(std::string_view fileName, std::int32_t& itemNo);
    void DeleteItem(std::int32_t index);
    // Removes every item whose flag in remove is set, in one pass that keeps the others in order; the name
    // index is rebuilt once, on the next lookup. remove has Count() flags.
    void DeleteItems(const std::vector<bool>& remove);
    void Clear();
    void ClearTags();
    void Assign(const TZFDirArray& da);
    void Append(const TZFDirArray& da);

    // How many leading items the name index covers; for checks of the invariant.
    std::int32_t IndexedCount() const { return FItemNamesList.Count(); }

private:
    void CheckIndex(std::int32_t index, TZFNativeError code) const;

    TZFDirItemStore FItems;
    // The names given through SetItemName (all names of a loaded directory) share blocks.
    TZFNameArena FNames;
    static std::string_view NameOf(const void* owner, std::int32_t position) {
        return static_cast<const TZFDirArray*>(owner)->FItems[static_cast<std::size_t>(position)].Name;
    }
    TZFHashedStringList FItemNamesList{&TZFDirArray::NameOf, this};
    std::int32_t AllocBy = 500;
    std::int32_t MaxAllocBy = 10000;
    std::int32_t AllocItemCount = 0;
    std::int32_t ItemCount = 0;
};

}  // namespace pandrel
