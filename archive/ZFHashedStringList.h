// The name index of the directory array: finds an item by its exact name, or with the ASCII letters folded,
// without a scan and without keeping a second copy of any name.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace pandrel {

// The index holds item positions only; names are read from their owner through NameOf. Two keys per item:
// the exact name and the name with the ASCII letters A to Z folded, "/" and "\" counting as the same byte in
// both (stored names written by Windows tools use "\"). Among items with the same key the highest position
// wins. Positions 0 to Count()-1 are indexed. The tables are built in one pass on the first lookup (a
// listing never looks a name up); once built, appending the next position is O(1), renaming one is O(items
// sharing its key), and deleting one makes the index rebuild itself on the next lookup.
// Used by one thread at a time.
class TZFHashedStringList {
public:
    using TNameOf = std::string_view (*)(const void* owner, std::int32_t position);

    TZFHashedStringList(TNameOf nameOf, const void* owner) : FNameOf(nameOf), FOwner(owner) {}
    TZFHashedStringList(const TZFHashedStringList&) = delete;
    TZFHashedStringList& operator=(const TZFHashedStringList&) = delete;

    // The number of leading positions that are indexed.
    std::int32_t Count() const { return FCount; }
    // Indexes position Count() under its owner's current name.
    void Add();
    // Position index (below Count()) was renamed from oldName to its owner's current name.
    void Update(std::int32_t index, std::string_view oldName);
    // The owner removed position index and moved the later ones down.
    void Delete(std::int32_t index);
    // Forgets positions from count on.
    void Truncate(std::int32_t count);
    void Clear();

    // The highest position whose name equals name exactly ("/" and "\" alike); -1 when there is none.
    std::int32_t IndexOfExact(std::string_view name);
    // The highest position whose name equals name with the ASCII letters folded; -1 when there is none.
    std::int32_t IndexOf(std::string_view name);

private:
    // A slot keeps its key's hash beside the head, so a probe reads nothing outside the slot array until
    // the hashes agree: one cache line per probe.
    struct TSlot {
        std::int32_t Head;   // head position of one key's chain, or -1
        std::uint32_t Hash;  // the key's hash
    };
    struct TTable {
        std::vector<TSlot> Slots;         // a power of two long
        std::vector<std::uint32_t> Hash;  // per position (to find a renamed position's old slot)
        std::vector<std::int32_t> Next;   // per position: the next lower position with the same key, or -1
    };

    static std::uint32_t HashOf(std::string_view name, bool folded);
    static bool SameKey(std::string_view a, std::string_view b, bool folded);
    std::string_view Name(std::int32_t position) const { return FNameOf(FOwner, position); }
    void Insert(TTable& t, bool folded, std::int32_t position, std::uint32_t hash);
    void Remove(TTable& t, bool folded, std::int32_t position, std::string_view name);
    std::size_t FindSlot(const TTable& t, bool folded, std::string_view name, std::uint32_t hash) const;
    void Grow(TTable& t);
    void Rebuild();
    std::int32_t Lookup(TTable& t, bool folded, std::string_view name);

    TNameOf FNameOf;
    const void* FOwner;
    std::int32_t FCount = 0;
    std::int32_t FKeys[2] = {0, 0};  // distinct keys in each table
    bool FValid = false;  // the tables hold positions 0 to FCount-1; otherwise they are built on the next lookup
    TTable FTables[2];  // 0 exact, 1 folded
};

}  // namespace pandrel
