// Exact-name look-ups over the open archive's directory.
#include "app/EntryLookup.h"

#include <unordered_map>

#include "base/ScopeGuard.h"

namespace pandrel::app {

namespace {

// Calls visit(entry) for every entry in directory order. The search runs with recursion on, so that the
// mask "*" reaches every folder; the component's own setting comes back afterwards.
template <class F>
void WalkEntries(TZFBaseArchiver& zip, F&& visit) {
    TScopedValue<bool> recurse(zip.Options().Recurse, true);
    TZFArchiveItem f;
    // A false return from visit ends the walk at once; otherwise FindNext resumes from the entry
    // held in f.
    for (bool more = zip.FindFirst("*", f, TZFSearchAttr::EveryItem); more; more = zip.FindNext(f))
        if (!visit(f)) break;
}

}  // namespace

// The two parts are joined as they are, with nothing put between them.
std::string EntryName(const TZFArchiveItem& f) { return f.StoredPath + f.FileName; }

std::int32_t FindEntryIndex(TZFBaseArchiver& zip, const std::string& name, TZFArchiveItem* found) {
    std::int32_t index = -1;
    WalkEntries(zip, [&](const TZFArchiveItem& f) {
        // The walk stops at the first match, so when several entries share a name the earliest in
        // directory order wins.
        if (EntryName(f) != name) return true;
        index = f.Handle.ItemNo;
        if (found) *found = f;
        return false;
    });
    return index;
}

std::vector<std::int32_t> FindEntryIndexes(TZFBaseArchiver& zip, const std::vector<std::string>& names) {
    std::unordered_map<std::string, std::vector<std::int32_t>> byName;
    // One empty list is made per distinct name up front, so the walk records only names asked for,
    // and a name given twice shares one list.
    for (const std::string& n : names) byName.try_emplace(n);
    WalkEntries(zip, [&](const TZFArchiveItem& f) {
        if (auto it = byName.find(EntryName(f)); it != byName.end()) it->second.push_back(f.Handle.ItemNo);
        return true;
    });
    std::unordered_map<std::string, std::size_t> used;
    std::vector<std::int32_t> indexes;
    indexes.reserve(names.size());
    for (const std::string& n : names) {
        const std::vector<std::int32_t>& all = byName[n];
        // k counts the entries of n handed out so far: names a, a, a with entries named a at 3 and
        // 7 give 3, 7, -1.
        std::size_t& k = used[n];
        indexes.push_back(k < all.size() ? all[k++] : -1);
    }
    return indexes;
}

void ExtractEntry(TZFBaseArchiver& zip, const std::string& name, TStream& stream) {
    const std::int32_t index = FindEntryIndex(zip, name);
    // A missing name is reported before any extraction starts.
    if (index < 0) throw EZFException(TZFNativeError::neExtractNotFound, {name}, &zip);
    zip.ExtractItemToStream(index, stream, 0, 0);
}

}  // namespace pandrel::app
