// The hashed name list behind the directory's name index.
#include "archive/ZFHashedStringList.h"

#include <algorithm>

#include "archive/ZFNames.h"

namespace pandrel {

std::int32_t TZFHashedStringList::Add(std::string s) {
    auto index = Count();
    if (FValueHashValid) FValueHash[ZFLowerCase(s)].push_back(index);
    FStrings.push_back(std::move(s));
    return index;
}

void TZFHashedStringList::RemoveKey(const std::string& key, std::int32_t index) {
    auto it = FValueHash.find(key);
    if (it == FValueHash.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), index), v.end());
    if (v.empty()) FValueHash.erase(it);
}

void TZFHashedStringList::Update(std::int32_t index, std::string newValue) {
    auto& slot = FStrings[static_cast<std::size_t>(index)];
    if (FValueHashValid) {
        RemoveKey(ZFLowerCase(slot), index);
        auto& v = FValueHash[ZFLowerCase(newValue)];
        v.insert(std::upper_bound(v.begin(), v.end(), index), index);
    }
    slot = std::move(newValue);
}

void TZFHashedStringList::Delete(std::int32_t index) {
    FStrings.erase(FStrings.begin() + index);
    FValueHashValid = false;
}

void TZFHashedStringList::Clear() {
    FStrings.clear();
    FValueHash.clear();
}

std::int32_t TZFHashedStringList::IndexOf(std::string_view s) {
    if (!FValueHashValid) {
        FValueHash.clear();
        FValueHash.reserve(std::max<std::size_t>(FStrings.size(), 1000));
        for (std::int32_t i = 0; i < Count(); ++i) FValueHash[ZFLowerCase(FStrings[static_cast<std::size_t>(i)])].push_back(i);
        FValueHashValid = true;
    }
    auto it = FValueHash.find(ZFLowerCase(s));
    if (it == FValueHash.end() || it->second.empty()) return -1;
    return it->second.back();  // positions are kept in ascending order: the highest wins
}

}  // namespace pandrel
