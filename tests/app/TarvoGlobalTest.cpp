// The shared state: start values, the image extension test and the sorted lists.
#include "app/TarvoGlobal.h"

#include <gtest/gtest.h>

using namespace pandrel::app;

// A fresh TarvoGlobal: the image list is sorted and keeps duplicates, the encrypt and decrypt
// lists are sorted and drop them, the folder zip list is unsorted, and every text is empty and
// every counter zero.
TEST(TarvoGlobal, StartValues) {
    TarvoGlobal g;
    EXPECT_EQ(g.slImageFiles.Count(), 0);
    EXPECT_TRUE(g.slImageFiles.Sorted());
    EXPECT_EQ(g.slImageFiles.Duplicates(), TDuplicates::dupAccept);
    EXPECT_TRUE(g.slEncryptFiles.Sorted());
    EXPECT_EQ(g.slEncryptFiles.Duplicates(), TDuplicates::dupIgnore);
    EXPECT_TRUE(g.slDecryptFiles.Sorted());
    EXPECT_EQ(g.slDecryptFiles.Duplicates(), TDuplicates::dupIgnore);
    EXPECT_FALSE(g.slFolderZipFiles.Sorted());
    EXPECT_TRUE(g.sCurrentFolder.isEmpty());
    EXPECT_TRUE(g.sCurrentZipFile.isEmpty());
    EXPECT_TRUE(g.sZipPassword.empty());
    EXPECT_EQ(g.iImageCount, 0);
    EXPECT_EQ(g.iCurrentImageIndex, 0);
    EXPECT_EQ(g.iImageSize, 0);
    EXPECT_FALSE(g.bLoopSlideShow);
    EXPECT_EQ(ProductName, "Pandrel");
    EXPECT_EQ(UserGuideFileName, "Pandrel User Guide.pdf");
}

// Only the last suffix counts, in any ASCII case: ".png" alone is an image, "photo.jpe", "webp"
// and a trailing space are not, and a ".png" in a folder name does not make its file one.
TEST(TarvoGlobal, IsImageFile) {
    const struct {
        const char* name;
        bool image;
    } cases[] = {
        {"photo.jpeg", true},     {"PHOTO.JPEG", true},     {"archive.tar.png", true}, {"a.Jpg", true},
        {"x.jp2", true},          {"x.J2K", true},          {"x.cur", true},           {"x.gif", true},
        {"x.tiff", true},         {"x.tif", true},          {"x.bmp", true},           {"x.ico", true},
        {".png", true},           {"photo.jpe", false},     {"photo.webp", false},     {"photo.", false},
        {"photo", false},         {"photo.png.txt", false}, {"", false},               {"dir.png/file", false},
        // Only ASCII letters are upper-cased: a dotless i (U+0131) or a full-width letter is no "I" or "G".
        {"x.g\u0131f", false},    {"x.\uff47if", false},    {"photo.jpg ", false},
    };
    // fromUtf8 so the non-ASCII cases reach IsImageFile as their real characters.
    for (const auto& c : cases) EXPECT_EQ(IsImageFile(QString::fromUtf8(c.name)), c.image) << c.name;
}

TEST(TarvoGlobal, SortedListsCompareCaseInsensitivelyNotNaturally) {
    TStringList list(true, TDuplicates::dupAccept);
    for (const char* s : {"b.jpg", "img10.jpg", "A.jpg", "img2.jpg", "a.jpg", "Photos/z.png", "c.JPG"})
        list.Add(QString::fromLatin1(s));
    // Not natural order: "img10" sorts before "img2". Letter case does not split the order.
    const QStringList expected{"a.jpg", "A.jpg", "b.jpg", "c.JPG", "img10.jpg", "img2.jpg", "Photos/z.png"};
    ASSERT_EQ(list.Count(), expected.size());
    for (int i = 0; i < list.Count(); ++i) {
        // a.jpg and A.jpg compare equal: they stay next to each other, in either order.
        if (i < 2)
            EXPECT_EQ(list[i].toLower(), "a.jpg");
        else
            EXPECT_EQ(list[i], expected[i]);
    }
    // IndexOf compares without case as well, so the upper-case name still finds "Photos/z.png" at
    // 6.
    EXPECT_EQ(list.IndexOf("PHOTOS/Z.PNG"), 6);
    EXPECT_EQ(list.IndexOf("missing.png"), -1);
    // "c.jpg" matches "c.JPG" at index 3; deleting it leaves 6 entries.
    list.Delete(list.IndexOf("c.jpg"));
    EXPECT_EQ(list.Count(), 6);
}

TEST(TarvoGlobal, DuplicatesAcceptedOrIgnored) {
    TarvoGlobal g;
    g.slImageFiles.Add("a.jpg");
    g.slImageFiles.Add("b.jpg");
    // With dupAccept, "A.JPG" is kept beside "a.jpg" although they compare equal; both sort before
    // "b.jpg", and both spellings survive.
    g.slImageFiles.Add("A.JPG");
    ASSERT_EQ(g.slImageFiles.Count(), 3);
    EXPECT_EQ(g.slImageFiles[0].toLower(), "a.jpg");
    EXPECT_EQ(g.slImageFiles[1].toLower(), "a.jpg");
    EXPECT_NE(g.slImageFiles[0], g.slImageFiles[1]);
    EXPECT_EQ(g.slImageFiles[2], "b.jpg");

    // Add returns the entry's index: "/pics/a.zip" sorts before "/pics/album.zip" ('.' before 'l')
    // and takes index 0, pushing the album to 1, which is what adding it again returns.
    EXPECT_EQ(g.slEncryptFiles.Add("/pics/album.zip"), 0);
    EXPECT_EQ(g.slEncryptFiles.Add("/pics/a.zip"), 0);
    EXPECT_EQ(g.slEncryptFiles.Add("/pics/album.zip"), 1);  // already there: its index, no new entry
    EXPECT_EQ(g.slEncryptFiles.Count(), 2);

    // The unsorted list keeps insertion order and every duplicate.
    g.slFolderZipFiles.Add("/z.zip");
    g.slFolderZipFiles.Add("/a.zip");
    g.slFolderZipFiles.Add("/z.zip");
    EXPECT_EQ(g.slFolderZipFiles.Items(), (QStringList{"/z.zip", "/a.zip", "/z.zip"}));
}
