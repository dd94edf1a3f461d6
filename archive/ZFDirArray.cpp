// The directory array: slots, the name index and copying of items.
#include "archive/ZFDirArray.h"

#include <algorithm>
#include <utility>

#include "archive/ZFException.h"
#include "archive/ZFNames.h"

namespace pandrel {

void TZFDirItemStore::resize(std::size_t n) {
    for (std::size_t i = n; i < FSize; ++i) (*this)[i] = TDirItem{};
    const std::size_t chunks = (n + ChunkSize - 1) >> ChunkBits;
    const std::size_t had = FChunks.size();
    FChunks.resize(chunks);
    for (std::size_t c = had; c < chunks; ++c) FChunks[c] = std::make_unique<TDirItem[]>(ChunkSize);
    FSize = n;
}

void TZFDirItemStore::erase(std::size_t i) {
    for (std::size_t k = i; k + 1 < FSize; ++k) (*this)[k] = std::move((*this)[k + 1]);
    resize(FSize - 1);
}

void TZFDirArray::CheckIndex(std::int32_t index, TZFNativeError code) const {
    if (index < 0 || index >= ItemCount) throw EZFException(code);
}

void TZFDirArray::SetCount(std::int32_t newCount) {
    if (newCount < 0) newCount = 0;
    if (newCount > AllocItemCount) {
        AllocBy = std::min(2 * AllocBy, MaxAllocBy);
        std::int32_t alloc = AllocItemCount + AllocBy > newCount ? AllocItemCount + AllocBy : newCount;
        AllocItemCount = alloc;
    } else if (newCount == 0) {
        FItems.clear();
        AllocItemCount = 0;
    }
    // The slot count follows the growth steps above; the storage under it is a deque, which adds room
    // without moving the items already there, so loading a large directory never copies it.
    // Only items in use exist: a slot taken back into use starts fresh, with nothing of an item that once
    // stood there.
    FItems.resize(static_cast<std::size_t>(newCount));
    // A lower count drops the index entries of the items beyond it, so a lookup never finds them.
    FItemNamesList.Truncate(newCount);
    ItemCount = newCount;
}

TDirItem TZFDirArray::GetItem(std::int32_t index) const {
    CheckIndex(index, TZFNativeError::neGetItemIndex);
    return FItems[static_cast<std::size_t>(index)];
}

const TDirItem& TZFDirArray::operator[](std::int32_t index) const {
    CheckIndex(index, TZFNativeError::neGetItemIndex);
    return FItems[static_cast<std::size_t>(index)];
}

PDirItem TZFDirArray::GetItemPtr(std::int32_t index) {
    CheckIndex(index, TZFNativeError::neGetItemPtrIndex);
    return &FItems[static_cast<std::size_t>(index)];
}

void TZFDirArray::SetItem(std::int32_t index, const TDirItem& value) {
    CheckIndex(index, TZFNativeError::neSetItemIndex);
    std::int32_t names = FItemNamesList.Count();
    if (names < index) throw EZFException(TZFNativeError::neSetItemHash);
    TDirItem copy = value;  // copied first: value may be this very slot
    TDirItem& slot = FItems[static_cast<std::size_t>(index)];
    if (names > index) {
        const TZFName oldName = std::move(slot.Name);
        slot = std::move(copy);
        FItemNamesList.Update(index, oldName);
    } else {
        slot = std::move(copy);
        FItemNamesList.Add();
    }
}

void TZFDirArray::SetItemName(std::int32_t index, std::string_view name) {
    CheckIndex(index, TZFNativeError::neGetItemPtrIndex);
    // Entry i of the list always belongs to item i, so the item's own entry is changed in place; looking
    // the old name up instead would find another item of the same name (or another empty name).
    std::int32_t names = FItemNamesList.Count();
    if (names < index) throw EZFException(TZFNativeError::neSetItemNameHash);
    TZFName& slot = FItems[static_cast<std::size_t>(index)].Name;
    const TZFName oldName = std::exchange(slot, FNames.Make(name));
    if (names > index)
        FItemNamesList.Update(index, oldName);
    else
        FItemNamesList.Add();
}

bool TZFDirArray::FileExists(std::string_view fileName, std::int32_t& itemNo) {
    // One name means one entry: the item stored under exactly this name wins over one that differs in case.
    itemNo = FItemNamesList.IndexOfExact(fileName);
    if (itemNo < 0) itemNo = FItemNamesList.IndexOf(fileName);
    if (itemNo >= ItemCount) itemNo = -1;
    return itemNo >= 0;
}

bool TZFDirArray::FileExistsExact(std::string_view fileName, std::int32_t& itemNo) {
    itemNo = FItemNamesList.IndexOfExact(fileName);
    if (itemNo >= ItemCount) itemNo = -1;
    return itemNo >= 0;
}

void TZFDirArray::DeleteItems(const std::vector<bool>& remove) {
    std::size_t kept = 0;
    const auto count = static_cast<std::size_t>(ItemCount);
    for (std::size_t i = 0; i < count; ++i) {
        if (i < remove.size() && remove[i]) continue;
        if (kept != i) FItems[kept] = std::move(FItems[i]);
        ++kept;
    }
    if (kept == count) return;
    // From the highest position down, so that each removal names the position it had at that moment.
    for (std::size_t i = std::min(count, remove.size()); i-- > 0;)
        if (remove[i]) FItemNamesList.Delete(static_cast<std::int32_t>(i));
    // Dropping the last copy of an item releases its extra data and, when owned, its stream.
    FItems.resize(kept);
    ItemCount = static_cast<std::int32_t>(kept);
    if (ItemCount == 0) SetCount(0);
}

void TZFDirArray::DeleteItem(std::int32_t index) {
    CheckIndex(index, TZFNativeError::neDeleteItemIndex);
    FItemNamesList.Delete(index);
    // Dropping the last copy of the item releases its extra data and, when owned, its stream.
    FItems.erase(static_cast<std::size_t>(index));
    --ItemCount;
    if (ItemCount == 0) SetCount(0);
}

void TZFDirArray::Clear() {
    FItems.clear();
    ItemCount = 0;
    FItemNamesList.Clear();
}

void TZFDirArray::ClearTags() {
    for (std::int32_t i = 0; i < ItemCount; ++i) FItems[static_cast<std::size_t>(i)].Tagged = false;
}

void TZFDirArray::Assign(const TZFDirArray& da) {
    if (&da == this) return;
    Clear();
    SetCount(da.Count());
    for (std::int32_t i = 0; i < ItemCount; ++i) SetItem(i, da[i]);
}

void TZFDirArray::Append(const TZFDirArray& da) {
    std::int32_t n = ItemCount, m = da.Count();
    if (&da == this) {
        TZFDirArray copy;
        copy.Assign(da);
        Append(copy);
        return;
    }
    SetCount(n + m);
    for (std::int32_t i = 0; i < m; ++i) SetItem(n + i, da[i]);
}

}  // namespace pandrel
