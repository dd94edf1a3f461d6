// An ordered list of strings that can keep itself sorted, as the windows' shared lists need.
#pragma once

#include <QString>
#include <QStringList>

namespace pandrel::app {

enum class TDuplicates { dupIgnore, dupAccept };

// A sorted list compares case-insensitively under the user's locale (not in natural number order) and
// inserts a new string in front of the strings that compare equal to it. Not thread-safe: the main thread
// changes it, workers read it only while a modal progress dialog keeps the main thread from changing it.
class TStringList {
public:
    // A case-sensitive list keeps the same order but tells apart strings that differ only in letter case
    // (paths on this platform: "Album.zip" and "album.zip" are two files).
    explicit TStringList(bool sorted = false, TDuplicates duplicates = TDuplicates::dupAccept, bool caseSensitive = false)
        : FSorted(sorted), FDuplicates(duplicates), FCaseSensitive(caseSensitive) {}

    // Adds the string (in its sorted place when sorted) and returns its index. A sorted list that ignores
    // duplicates keeps the string already present and returns that one's index.
    int Add(const QString& s);
    // The index of the string, or -1; a sorted list finds it by its comparison (case-insensitive).
    int IndexOf(const QString& s) const;
    void Delete(int index);
    void Clear() { FItems.clear(); }

    int Count() const { return static_cast<int>(FItems.size()); }
    const QString& Strings(int index) const { return FItems.at(index); }
    const QString& operator[](int index) const { return FItems.at(index); }
    const QStringList& Items() const { return FItems; }
    bool Sorted() const { return FSorted; }
    TDuplicates Duplicates() const { return FDuplicates; }
    bool CaseSensitive() const { return FCaseSensitive; }

    // The comparison of sorted lists: negative, zero or positive.
    static int CompareStrings(const QString& a, const QString& b);

private:
    // Binary search for the first position whose string does not compare below s.
    bool Find(const QString& s, int& index) const;
    // The list's own comparison: CompareStrings, and for a case-sensitive list the exact code units after it.
    int Compare(const QString& a, const QString& b) const;

    QStringList FItems;
    bool FSorted;
    TDuplicates FDuplicates;
    bool FCaseSensitive;
};

}  // namespace pandrel::app
