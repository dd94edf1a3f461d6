// The name index of the directory array: two open-addressing tables of item positions.
#include "archive/ZFHashedStringList.h"

namespace pandrel {

namespace {

// Marks an empty slot and the end of a position chain.
constexpr std::int32_t None = -1;

// Backslash maps to slash in both tables; folding touches only ASCII A to Z, so bytes from 0x80 up
// compare unchanged.
inline unsigned char Normal(char c, bool folded) {
    if (c == '\\') return '/';
    if (folded && c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 'a');
    return static_cast<unsigned char>(c);
}

}  // namespace

// Hashes the normalised bytes, so two names that SameKey accepts always get the same hash in the
// same table.
std::uint32_t TZFHashedStringList::HashOf(std::string_view name, bool folded) {
    std::uint32_t h = 2166136261u;  // FNV-1a
    for (char c : name) h = (h ^ Normal(c, folded)) * 16777619u;
    return h;
}

// Normal maps one byte to one byte, so names of different lengths can never match.
bool TZFHashedStringList::SameKey(std::string_view a, std::string_view b, bool folded) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Normal(a[i], folded) != Normal(b[i], folded)) return false;
    return true;
}

// Linear probing from hash & mask: returns the key's slot, or the first empty slot where it would
// go. The stored hash is checked before any name is read through the owner. The loop ends only if
// some slot is empty, which Insert's growth rule ensures.
std::size_t TZFHashedStringList::FindSlot(const TTable& t, bool folded, std::string_view name,
                                          std::uint32_t hash) const {
    const std::size_t mask = t.Slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = t.Slots[i];
        if (slot.Head == None) return i;
        if (slot.Hash == hash && SameKey(Name(slot.Head), name, folded)) return i;
    }
}

// Doubles the table (16 slots when empty) and places the slots again by their stored hashes,
// without reading names. Next and Hash are per position, so every chain survives unchanged.
void TZFHashedStringList::Grow(TTable& t) {
    std::vector<TSlot> old;
    old.swap(t.Slots);
    std::size_t size = old.empty() ? 16 : old.size() * 2;
    t.Slots.assign(size, TSlot{None, 0});
    const std::size_t mask = size - 1;
    for (const TSlot& slot : old) {
        if (slot.Head == None) continue;
        std::size_t i = slot.Hash & mask;
        while (t.Slots[i].Head != None) i = (i + 1) & mask;
        t.Slots[i] = slot;
    }
}

void TZFHashedStringList::Insert(TTable& t, bool folded, std::int32_t position, std::uint32_t hash) {
    const std::size_t p = static_cast<std::size_t>(position);
    t.Hash[p] = hash;
    t.Next[p] = None;
    // Keeps the key count after this insert at half the slots or fewer: with 16 slots and 8 keys,
    // 2*9 = 18 > 16 grows to 32. The check runs even when the position joins an existing key.
    if (2 * static_cast<std::size_t>(FKeys[folded] + 1) > t.Slots.size()) Grow(t);
    const std::size_t i = FindSlot(t, folded, Name(position), hash);
    std::int32_t head = t.Slots[i].Head;
    if (head == None) {
        t.Slots[i] = TSlot{position, hash};
        ++FKeys[folded];
    } else if (position > head) {
        t.Next[p] = head;
        t.Slots[i].Head = position;
    } else {
        // The chain runs from the highest position down.
        std::int32_t prev = head;
        while (t.Next[static_cast<std::size_t>(prev)] > position) prev = t.Next[static_cast<std::size_t>(prev)];
        // Splices the position in after the last higher one: chain 9, 5, 2 with 4 inserted becomes
        // 9, 5, 4, 2.
        t.Next[p] = t.Next[static_cast<std::size_t>(prev)];
        t.Next[static_cast<std::size_t>(prev)] = position;
    }
}

// Probes with the hash stored for the position, because its name may already have changed; name is
// the old name.
void TZFHashedStringList::Remove(TTable& t, bool folded, std::int32_t position, std::string_view name) {
    const std::size_t p = static_cast<std::size_t>(position);
    const std::uint32_t hash = t.Hash[p];
    const std::size_t mask = t.Slots.size() - 1;
    // The slot of the old key. Its head may be this very position, whose name has already changed, so the
    // head is recognised by identity as well as by name.
    std::size_t i = hash & mask;
    for (;; i = (i + 1) & mask) {
        const TSlot& slot = t.Slots[i];
        if (slot.Head == None) return;  // not indexed
        if (slot.Hash == hash && (slot.Head == position || SameKey(Name(slot.Head), name, folded))) break;
    }
    std::int32_t head = t.Slots[i].Head;
    // Not the head: unlinks it from the chain if it is there; the slot and the key count stay.
    if (head != position) {
        std::int32_t prev = head;
        while (t.Next[static_cast<std::size_t>(prev)] != None && t.Next[static_cast<std::size_t>(prev)] != position)
            prev = t.Next[static_cast<std::size_t>(prev)];
        if (t.Next[static_cast<std::size_t>(prev)] == position) t.Next[static_cast<std::size_t>(prev)] = t.Next[p];
        t.Next[p] = None;
        return;
    }
    // The next lower position becomes the head; the key, and so the slot's hash, are unchanged.
    if (t.Next[p] != None) {
        t.Slots[i].Head = t.Next[p];
        t.Next[p] = None;
        return;
    }
    // The key's last position: empty the slot and shift later entries of the probe run back into the gap.
    --FKeys[folded];
    // Backward-shift deletion: without tombstones, every key left in the run stays reachable from
    // its home slot.
    for (std::size_t j = i;;) {
        j = (j + 1) & mask;
        const TSlot moved = t.Slots[j];
        if (moved.Head == None) break;
        const std::size_t home = moved.Hash & mask;
        // The entry stays when its home lies cyclically in (i, j]. With mask 15, i = 14 and j = 1,
        // home 15 stays, while home 13 moves into slot 14.
        const bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (staysPut) continue;
        t.Slots[i] = moved;
        i = j;
    }
    t.Slots[i] = TSlot{None, 0};
}

// Sizes each table so that 2*FCount+2 fits: 20 positions need 42, giving 64 slots, so no Insert
// here grows a table.
void TZFHashedStringList::Rebuild() {
    for (int k = 0; k < 2; ++k) {
        TTable& t = FTables[k];
        std::size_t size = 16;
        while (size < 2 * static_cast<std::size_t>(FCount) + 2) size *= 2;
        t.Slots.assign(size, TSlot{None, 0});
        t.Hash.resize(static_cast<std::size_t>(FCount));
        t.Next.resize(static_cast<std::size_t>(FCount));
        FKeys[k] = 0;
    }
    // Positions go in ascending, so each one becomes its key's head without walking a chain.
    for (std::int32_t i = 0; i < FCount; ++i) {
        const std::string_view name = Name(i);
        Insert(FTables[0], false, i, HashOf(name, false));
        Insert(FTables[1], true, i, HashOf(name, true));
    }
    FValid = true;
}

void TZFHashedStringList::Add() {
    const std::int32_t position = FCount++;
    // Position FCount is counted either way.
    if (!FValid) return;  // counted now, indexed when the tables are next built
    for (TTable& t : FTables) {
        t.Hash.resize(static_cast<std::size_t>(FCount));
        t.Next.resize(static_cast<std::size_t>(FCount));
    }
    const std::string_view name = Name(position);
    Insert(FTables[0], false, position, HashOf(name, false));
    Insert(FTables[1], true, position, HashOf(name, true));
}

void TZFHashedStringList::Update(std::int32_t index, std::string_view oldName) {
    if (!FValid || index < 0 || index >= FCount) return;
    const std::string_view name = Name(index);
    Remove(FTables[0], false, index, oldName);
    Remove(FTables[1], true, index, oldName);
    Insert(FTables[0], false, index, HashOf(name, false));
    Insert(FTables[1], true, index, HashOf(name, true));
}

// Later positions move down, and Hash and Next are kept per position, so the tables are dropped
// and rebuilt on the next lookup.
void TZFHashedStringList::Delete(std::int32_t index) {
    if (index < 0 || index >= FCount) return;
    --FCount;
    FValid = false;
}

void TZFHashedStringList::Truncate(std::int32_t count) {
    if (count >= FCount) return;
    // A negative count clears to zero.
    FCount = count < 0 ? 0 : count;
    FValid = false;
}

void TZFHashedStringList::Clear() {
    FCount = 0;
    for (TTable& t : FTables) {
        t.Slots.clear();
        t.Hash.clear();
        t.Next.clear();
    }
    FKeys[0] = FKeys[1] = 0;
    FValid = false;
}

std::int32_t TZFHashedStringList::Lookup(TTable& t, bool folded, std::string_view name) {
    // Builds both tables lazily on the first lookup after any invalidation.
    if (!FValid) Rebuild();
    if (t.Slots.empty()) return None;
    return t.Slots[FindSlot(t, folded, name, HashOf(name, folded))].Head;
}

std::int32_t TZFHashedStringList::IndexOfExact(std::string_view name) { return Lookup(FTables[0], false, name); }

std::int32_t TZFHashedStringList::IndexOf(std::string_view name) { return Lookup(FTables[1], true, name); }

}  // namespace pandrel
