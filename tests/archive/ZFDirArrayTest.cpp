// The directory array: slot growth, the name index with its folding rules, duplicates, deletes and copies.
#include <gtest/gtest.h>

#include "archive/ZFDirArray.h"
#include "archive/ZFException.h"
#include "archive/ZFNames.h"

#include <functional>
#include <random>

using namespace pandrel;

namespace {

void AddNamed(TZFDirArray& a, const std::string& name) {
    a.SetCount(a.Count() + 1);
    a.SetItemName(a.Count() - 1, name);
}

int CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EZFException& e) {
        return e.NativeError();
    }
    return -1;
}

// Counts how often a stream is destroyed.
struct TCountedStream : TMemoryStream {
    explicit TCountedStream(int& d) : Destroyed(d) {}
    ~TCountedStream() override { ++Destroyed; }
    int& Destroyed;
};

}  // namespace

TEST(ZFDirArray, SlotsGrowInDoublingStepsCappedAt10000) {
    TZFDirArray a;
    const std::pair<int, int> steps[] = {{1, 1000}, {1000, 1000}, {1001, 3000}, {3001, 7000}, {7001, 15000},
                                         {15001, 25000}, {25001, 35000}};
    for (auto [count, alloc] : steps) {
        a.SetCount(count);
        EXPECT_EQ(a.AllocatedCount(), alloc) << count;
    }
    a.SetCount(0);
    EXPECT_EQ(a.AllocatedCount(), 0);
    TZFDirArray b;
    b.SetCount(50000);
    EXPECT_EQ(b.AllocatedCount(), 50000);
}

TEST(ZFDirArray, ExactNamesFirstThenAsciiFolded) {
    TZFDirArray a;
    for (const char* n : {"photos/img.jpg", "photos\\other.jpg", "\xc3\x89t\xc3\xa9.jpg", "cover.png", "COVER.PNG",
                          "sub/cover.png", "Cover.png"})
        AddNamed(a, n);
    struct Case {
        const char* name;
        int want;
    } cases[] = {{"Photos/IMG.JPG", 0}, {"photos\\img.jpg", 0}, {"photos/other.jpg", 1}, {"PHOTOS\\OTHER.JPG", 1},
                 {"\xc3\x89T\xc3\xa9.JPG", 2}, {"\xc3\xa9t\xc3\xa9.jpg", -1}, {"", -1},
                 // One name means one entry: the exact name wins over later names that differ only in case.
                 {"cover.png", 3}, {"COVER.PNG", 4}, {"Cover.png", 6}, {"cOVER.png", 6}, {"sub/cover.png", 5},
                 {"sub\\COVER.PNG", 5}};
    for (const auto& c : cases) {
        std::int32_t no = 99;
        EXPECT_EQ(a.FileExists(c.name, no), c.want >= 0) << c.name;
        EXPECT_EQ(no, c.want) << c.name;
    }
    EXPECT_EQ(a[0].Name, "photos/img.jpg");  // the item keeps its case
}

TEST(ZFDirArray, DuplicateAndEmptyNamesRenameWithoutError) {
    TZFDirArray a;
    for (const char* n : {"a", "B", "A", "", ""}) AddNamed(a, n);
    std::int32_t no;
    ASSERT_TRUE(a.FileExists("a", no));
    EXPECT_EQ(no, 0);  // the exact name
    ASSERT_TRUE(a.FileExists("b", no));
    EXPECT_EQ(no, 1);  // folded
    // Renaming the earlier of two equal names, or an item with an empty name, is no index fault.
    EXPECT_NO_THROW(a.SetItemName(0, "c"));
    EXPECT_NO_THROW(a.SetItemName(3, "d"));
    EXPECT_TRUE(a.FileExists("A", no));
    EXPECT_EQ(no, 2);
    EXPECT_TRUE(a.FileExists("C", no));
    EXPECT_EQ(no, 0);
    EXPECT_TRUE(a.FileExists("", no));
    EXPECT_EQ(no, 4);
    EXPECT_NO_THROW(a.SetItemName(2, "b"));
    EXPECT_TRUE(a.FileExists("b", no));
    EXPECT_EQ(no, 2);
    a.SetItemName(2, "x");
    EXPECT_TRUE(a.FileExists("b", no));
    EXPECT_EQ(no, 1);
    EXPECT_EQ(a.IndexedCount(), a.Count());
    for (int i = 0; i < a.Count(); ++i) {
        ASSERT_TRUE(a.FileExists(a[i].Name, no));
        EXPECT_EQ(a[no].Name, a[i].Name) << i;
    }
}

TEST(ZFDirArray, DeleteMovesItemsDownAndReusesFreshSlots) {
    TZFDirArray a;
    for (const char* n : {"a", "b", "a"}) AddNamed(a, n);
    a.GetItemPtr(0)->ExtraFields.push_back({0x5455, 1, {7}});
    a.GetItemPtr(1)->ExtraFields.push_back({0x7875, 2, {1, 2}});
    a.DeleteItem(0);
    ASSERT_EQ(a.Count(), 2);
    EXPECT_EQ(a[0].Name, "b");
    EXPECT_EQ(a[1].Name, "a");
    std::int32_t no;
    ASSERT_TRUE(a.FileExists("a", no));
    EXPECT_EQ(no, 1);
    EXPECT_EQ(a[0].ExtraFields.size(), 1u);
    EXPECT_EQ(a[0].ExtraFields[0].pData, (std::vector<std::uint8_t>{1, 2}));
    // The vacated slot comes back empty, and the item that moved down keeps its data.
    a.SetCount(3);
    EXPECT_TRUE(a[2].Name.empty());
    EXPECT_TRUE(a[2].ExtraFields.empty());
    EXPECT_EQ(a[0].ExtraFields[0].pData, (std::vector<std::uint8_t>{1, 2}));
    a.SetItemName(2, "z");
    // A lower count forgets the names beyond it.
    a.SetCount(1);
    EXPECT_FALSE(a.FileExists("z", no));
    EXPECT_FALSE(a.FileExists("a", no));
    a.SetCount(2);
    EXPECT_TRUE(a[1].Name.empty());
}

TEST(ZFDirArray, IndexOutsideTheArrayRaisesItsCode) {
    TZFDirArray a;
    AddNamed(a, "x");
    EXPECT_EQ(CodeOf([&] { a.GetItem(-1); }), 2);
    EXPECT_EQ(CodeOf([&] { a.GetItemPtr(1); }), 3);
    EXPECT_EQ(CodeOf([&] { a.DeleteItem(1); }), 4);
    EXPECT_EQ(CodeOf([&] { a.SetItem(1, TDirItem{}); }), 1);
    EXPECT_EQ(a.Count(), 1);
    // The name list shorter than the index: the array was grown without naming the item before it.
    a.SetCount(3);
    EXPECT_EQ(CodeOf([&] { a.SetItem(2, TDirItem{}); }), 58);
    EXPECT_EQ(CodeOf([&] { a.SetItemName(2, "y"); }), 59);
}

TEST(ZFDirArray, ManyNamesAreAllFoundAfterGrowth) {
    TZFDirArray a;
    std::int32_t no;
    AddNamed(a, "first");
    EXPECT_TRUE(a.FileExists("FIRST", no));  // builds the index early, so later adds go through it
    for (int i = 1; i < 5001; ++i) AddNamed(a, "Dir/File" + std::to_string(i) + ".JPG");
    for (int i = 1; i < 5001; i += 7) {
        ASSERT_TRUE(a.FileExists("dir/file" + std::to_string(i) + ".jpg", no)) << i;
        EXPECT_EQ(no, i);
    }
    a.DeleteItem(0);
    EXPECT_TRUE(a.FileExists("DIR/FILE5000.JPG", no));
    EXPECT_EQ(no, 4999);
}

TEST(ZFDirArray, CopiesAreIndependentAndStreamsReleasedOnce) {
    int destroyed = 0;
    {
        TZFDirArray cdir, rbc;
        AddNamed(cdir, "s.bin");
        auto* item = cdir.GetItemPtr(0);
        item->ExtraFields.push_back({0x0001, 2, {1, 2}});
        item->Stream = std::make_shared<TCountedStream>(destroyed);
        item->bDestroyStream = true;
        rbc.Assign(cdir);
        cdir.GetItemPtr(0)->ExtraFields[0].pData[0] = 9;
        EXPECT_EQ(rbc[0].ExtraFields[0].pData[0], 1);
        cdir.DeleteItem(0);
        EXPECT_EQ(destroyed, 0);  // the rollback copy still holds it
        cdir.Append(rbc);
        cdir.Append(cdir);
        EXPECT_EQ(cdir.Count(), 2);
        std::int32_t no;
        EXPECT_TRUE(cdir.FileExists("S.BIN", no));
        EXPECT_EQ(no, 1);
        rbc.Clear();
        cdir.SetItem(0, cdir[0]);  // storing an item read from its own slot
        EXPECT_EQ(cdir[0].ExtraFields[0].pData, (std::vector<std::uint8_t>{1, 2}));
        cdir.ClearTags();
    }
    EXPECT_EQ(destroyed, 1);
}

// Copies share only the characters of names, which never change: every other value of a copy is its own,
// and a name outlives the array that made it.
TEST(ZFDirArray, CopiedItemsKeepTheirValuesWhenTheOriginalChanges) {
    TZFDirArray rbc;
    {
        TZFDirArray cdir;
        for (int i = 0; i < 3000; ++i) AddNamed(cdir, "Album " + std::to_string(i / 500) + "/IMG_" + std::to_string(i) + ".JPG");
        TDirItem& first = *cdir.GetItemPtr(0);
        first.Password = TSecureString("secret");
        first.SetCompressedSize(0x100000000, TZip64Form::zfIfNeeded);
        rbc.Assign(cdir);
        TDirItem loose = rbc[0];

        cdir.SetItemName(0, "renamed.jpg");
        first.Password = TSecureString("other");
        first.SetCompressedSize(7, TZip64Form::zfAsked);
        first.Zip64ExtInfo.Edit().diskNumberStart = 4;
        EXPECT_EQ(loose.Name, "Album 0/IMG_0.JPG");
        EXPECT_EQ(loose.Password.view(), "secret");
        EXPECT_EQ(loose.CompressedSize(), 0x100000000);
        EXPECT_EQ(loose.Zip64ExtInfo->diskNumberStart, 0u);
        loose.Name = "loose.jpg";
        EXPECT_EQ(rbc[0].Name, "Album 0/IMG_0.JPG");
    }
    EXPECT_EQ(rbc[2999].Name, "Album 5/IMG_2999.JPG");
    std::int32_t no;
    EXPECT_TRUE(rbc.FileExists("album 3/img_1700.jpg", no));
    EXPECT_EQ(no, 1700);
}

// One rule for the three values: the Zip64 form when the value does not fit or the caller asks; only a value
// that does not fit, or a form asked for, marks the item huge.
TEST(ZFDirArray, SizesAndOffsetTakeTheZip64FormByOneRule) {
    const std::int64_t big = 0x100000000, edge = 0xFFFFFFFE, marker = 0xFFFFFFFF;
    const struct {
        std::int64_t value;
        TZip64Form form;
        bool zip64, huge;
    } cases[] = {
        {0, TZip64Form::zfIfNeeded, false, false},     {edge, TZip64Form::zfIfNeeded, false, false},
        {marker, TZip64Form::zfIfNeeded, true, true},  {big, TZip64Form::zfIfNeeded, true, true},
        {5, TZip64Form::zfAsked, true, true},          {5, TZip64Form::zfKept, true, false},
        {big, TZip64Form::zfKept, true, true},
    };
    for (const auto& c : cases) {
        for (int which = 0; which < 3; ++which) {
            SCOPED_TRACE(std::to_string(c.value) + " form " + std::to_string(static_cast<int>(c.form)) + " value " +
                         std::to_string(which));
            TDirItem item;
            if (which == 0) item.SetCompressedSize(c.value, c.form);
            if (which == 1) item.SetUncompressedSize(c.value, c.form);
            if (which == 2) item.SetLocalHeaderOffset(c.value, c.form);
            const std::uint32_t field = which == 0   ? item.CentralDir.compSize
                                        : which == 1 ? item.CentralDir.unCompSize
                                                     : item.CentralDir.relOffsetLH;
            const std::int64_t read = which == 0   ? item.CompressedSize()
                                      : which == 1 ? item.UncompressedSize()
                                                   : item.LocalHeaderOffset();
            EXPECT_EQ(field == Zip64Marker32, c.zip64);
            EXPECT_EQ(read, c.value);
            EXPECT_EQ(item.bHugeFile, c.huge);
            // Back to a small value: the form goes unless it is asked for again.
            if (which == 0) item.SetCompressedSize(1, TZip64Form::zfIfNeeded);
            if (which == 1) item.SetUncompressedSize(1, TZip64Form::zfIfNeeded);
            if (which == 2) item.SetLocalHeaderOffset(1, TZip64Form::zfIfNeeded);
            EXPECT_EQ(which == 0 ? item.CompressedSize() : which == 1 ? item.UncompressedSize() : item.LocalHeaderOffset(), 1);
        }
    }
}

// The index against a plain scan over a random run of adds, renames, deletes and truncations, with names from
// a small alphabet so that keys collide in case, in separators and exactly.
TEST(ZFDirArray, IndexAgreesWithAScan) {
    std::mt19937 gen(7);
    const char* parts[] = {"a", "A", "b", "/", "\\", "x.jpg", "X.JPG"};
    auto randomName = [&] {
        std::string n;
        for (int k = gen() % 4; k >= 0; --k) n += parts[gen() % 7];
        return n;
    };
    auto fold = [](std::string s, bool folded) {
        for (char& c : s) {
            if (c == '\\') c = '/';
            if (folded && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return s;
    };
    TZFDirArray a;
    for (int step = 0; step < 4000; ++step) {
        const int op = static_cast<int>(gen() % 10);
        if (op < 5 || a.Count() == 0) {
            AddNamed(a, randomName());
        } else if (op < 8) {
            a.SetItemName(static_cast<std::int32_t>(gen() % a.Count()), randomName());
        } else if (op < 9) {
            if (gen() % 2) {
                a.DeleteItem(static_cast<std::int32_t>(gen() % a.Count()));
            } else {
                // Several at once, the rest keeping their order.
                std::vector<bool> remove(static_cast<std::size_t>(a.Count()));
                std::vector<std::string> kept;
                for (std::int32_t i = 0; i < a.Count(); ++i) {
                    remove[static_cast<std::size_t>(i)] = gen() % 4 == 0;
                    if (!remove[static_cast<std::size_t>(i)]) kept.push_back(a[i].Name);
                }
                a.DeleteItems(remove);
                ASSERT_EQ(a.Count(), static_cast<std::int32_t>(kept.size()));
                for (std::int32_t i = 0; i < a.Count(); ++i) ASSERT_EQ(a[i].Name, kept[static_cast<std::size_t>(i)]);
            }
        } else {
            TDirItem item;
            item.Name = randomName();
            a.SetItem(static_cast<std::int32_t>(gen() % a.Count()), item);
        }
        const std::string query = randomName();
        int want = -1;
        for (bool folded : {false, true}) {
            for (int i = a.Count() - 1; i >= 0 && want < 0; --i)
                if (fold(a[i].Name, folded) == fold(query, folded)) want = i;
        }
        std::int32_t got = -2;
        a.FileExists(query, got);
        ASSERT_EQ(got, want) << "step " << step << " query " << query;
        int exact = -1;
        for (int i = a.Count() - 1; i >= 0 && exact < 0; --i)
            if (fold(a[i].Name, false) == fold(query, false)) exact = i;
        a.FileExistsExact(query, got);
        ASSERT_EQ(got, exact) << "step " << step << " query " << query;
    }
}
