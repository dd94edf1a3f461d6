// Sorted and unsorted string lists with the locale's case-insensitive comparison.
#include "app/StringList.h"

#include "app/widgets/Collation.h"

namespace pandrel::app {

int TStringList::CompareStrings(const QString& a, const QString& b) { return CollateNames(a, b); }

int TStringList::Compare(const QString& a, const QString& b) const {
    const int c = CompareStrings(a, b);
    // A collation tie decides nothing for a case-sensitive list: exact code units then separate
    // "Album.zip" from "album.zip".
    return c != 0 || !FCaseSensitive ? c : QString::compare(a, b, Qt::CaseSensitive);
}

bool TStringList::Find(const QString& s, int& index) const {
    int lo = 0, hi = Count() - 1;
    bool found = false;
    // An equal comparison still moves hi left, so lo ends at the first equal string. For example,
    // searching "b" in a, b, b, c gives index 1.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Compare(FItems[mid], s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    index = lo;
    return found;
}

int TStringList::Add(const QString& s) {
    if (!FSorted) {
        FItems.append(s);
        return Count() - 1;
    }
    int index;
    // With dupAccept the string is inserted before the equal strings already present.
    if (Find(s, index) && FDuplicates == TDuplicates::dupIgnore) return index;
    FItems.insert(index, s);
    return index;
}

int TStringList::IndexOf(const QString& s) const {
    if (FSorted) {
        int index;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[i], s) == 0) return i;
    return -1;
}

void TStringList::Delete(int index) {
    // An index outside the list is ignored rather than raising an error.
    if (index >= 0 && index < Count()) FItems.removeAt(index);
}

}  // namespace pandrel::app
