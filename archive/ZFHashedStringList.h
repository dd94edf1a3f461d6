// A list of strings with a lazily built hash from each string to its position, for name lookups without scans.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pandrel {

// Keys compare with the ASCII letters folded and every other byte exact. With duplicate keys the highest
// position wins. Used by one thread at a time.
class TZFHashedStringList {
public:
    std::int32_t Count() const { return static_cast<std::int32_t>(FStrings.size()); }
    const std::string& Strings(std::int32_t index) const { return FStrings[static_cast<std::size_t>(index)]; }

    std::int32_t Add(std::string s);
    void Update(std::int32_t index, std::string newValue);
    void Delete(std::int32_t index);
    void Clear();
    // Position of s, -1 when absent. Builds the hash in one pass when it is missing or invalid.
    std::int32_t IndexOf(std::string_view s);

    bool HashValid() const { return FValueHashValid; }

private:
    void RemoveKey(const std::string& key, std::int32_t index);

    std::vector<std::string> FStrings;
    // Folded key -> the positions that hold it (usually one).
    std::unordered_map<std::string, std::vector<std::int32_t>> FValueHash;
    bool FValueHashValid = false;
};

}  // namespace pandrel
