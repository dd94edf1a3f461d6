// The stand-in controls: thumbnail grid, zip file list, folder tree, path label, status bar.
#include "AppTestUtil.h"
#include "TestUtil.h"
#include "app/widgets/FolderTree.h"
#include "app/widgets/PathLabel.h"
#include "app/widgets/StatusBar.h"
#include "app/widgets/ThumbnailView.h"
#include "app/widgets/ZipFileList.h"

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace pandrel::app;
using pandrel::test::TTempDir;
using pandrel::test::WaitUntil;

namespace {
QImage Solid(int w, int h, QColor c) {
    QImage i(w, h, QImage::Format_RGB32);
    i.fill(c);
    return i;
}
}  // namespace

TEST(ThumbnailView, InsertCaptionRemoveAndCheck) {
    TThumbnailView view;
    view.SetThumbnailSize(150, 150);
    view.AppendImage(Solid(600, 300, Qt::red));
    view.AppendImage(Solid(20, 20, Qt::green));
    view.InsertImage(1, QImage());  // undecodable: a placeholder, never a gap
    ASSERT_EQ(view.ImageCount(), 3);
    const QPixmap first = view.Model()->data(view.Model()->index(0), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(first.size(), QSize(150, 75));  // fitted into the box, aspect kept
    const QPixmap placeholder = view.Model()->data(view.Model()->index(1), Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(placeholder.size(), QSize(150, 150));
    EXPECT_EQ(view.Model()->data(view.Model()->index(2), Qt::DecorationRole).value<QPixmap>().size(), QSize(20, 20));

    view.SetImageBottomText(0, "Photos/Trip/img01.JPG");
    view.SetImageBottomText(2, "cover.png");
    EXPECT_EQ(view.ImageBottomText(0), "Photos/Trip/img01.JPG");
    EXPECT_EQ(view.ImageBottomText(1), "");
    view.SetChecked(2, true);
    EXPECT_TRUE(view.IsChecked(2));
    EXPECT_EQ(view.CheckedCount(), 1);

    view.DeleteImage(1);
    ASSERT_EQ(view.ImageCount(), 2);
    EXPECT_EQ(view.ImageBottomText(1), "cover.png");
    EXPECT_TRUE(view.IsChecked(1));
    view.Clear();
    EXPECT_EQ(view.ImageCount(), 0);
    EXPECT_EQ(view.SelectedImage(), -1);
}

TEST(ThumbnailView, SelectionByProgramAndByUser) {
    TThumbnailView view;
    view.resize(560, 640);  // three cells a row, two rows: everything in view
    view.show();
    for (int i = 0; i < 6; ++i) view.AppendImage(Solid(100, 100, QColor::fromHsv(i * 50, 200, 200)));
    QSignalSpy selects(&view, &TThumbnailView::ImageSelect);
    view.SetSelectedImage(4);
    EXPECT_EQ(view.SelectedImage(), 4);
    EXPECT_EQ(selects.count(), 0);  // the program's own selection raises no user event
    view.DeselectAll();
    EXPECT_EQ(view.SelectedImage(), -1);

    // A click on a thumbnail selects it and tells the window.
    QCoreApplication::processEvents();
    const QRect r = view.visualRect(view.Model()->index(1));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center() + QPoint(0, 20));
    EXPECT_EQ(view.SelectedImage(), 1);
    ASSERT_EQ(selects.count(), 1);
    EXPECT_EQ(selects.at(0).at(0).toInt(), 1);
    // A click on empty space keeps the selection; a right click selects too.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, QPoint(550, 630));
    EXPECT_EQ(view.SelectedImage(), 1);
    const QRect r3 = view.visualRect(view.Model()->index(3));
    QTest::mouseClick(view.viewport(), Qt::RightButton, {}, r3.center() + QPoint(0, 20));
    EXPECT_EQ(view.SelectedImage(), 3);
    // The arrow keys move the selection and tell the window; Enter is passed on.
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.SelectedImage(), 4);
    EXPECT_EQ(selects.last().at(0).toInt(), 4);
    // Ctrl+click or Ctrl+Space on the selected thumbnail leaves it selected: one always stays selected.
    const QRect r4 = view.visualRect(view.Model()->index(4));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, r4.center() + QPoint(0, 20));
    EXPECT_EQ(view.SelectedImage(), 4);
    QTest::keyClick(&view, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_EQ(view.SelectedImage(), 4);
    // Ctrl+click on another one selects that one alone.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ControlModifier, r3.center() + QPoint(0, 20));
    EXPECT_EQ(view.SelectedImage(), 3);
    EXPECT_EQ(view.selectionModel()->selectedIndexes().size(), 1);
    QTest::keyClick(&view, Qt::Key_Right);
    QSignalSpy enter(&view, &TThumbnailView::EnterPressed);
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_EQ(enter.count(), 1);
    // The check box of a cell toggles the check mark without changing the selection.
    const QRect r0 = view.visualRect(view.Model()->index(0));
    QStyleOptionViewItem option;
    option.rect = r0;
    option.widget = &view;
    TThumbnailDelegate delegate;
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, delegate.CheckBoxRect(option).center());
    EXPECT_TRUE(view.IsChecked(0));
}

namespace {
// Counts the cells the grid really draws: only laid-out cells are ever painted.
class TCountingDelegate : public TThumbnailDelegate {
public:
    using TThumbnailDelegate::TThumbnailDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++Painted;
        TThumbnailDelegate::paint(painter, option, index);
    }
    mutable int Painted = 0;
};
}  // namespace

TEST(ThumbnailView, LaysOutWhileImagesKeepArriving) {
    TThumbnailView view;
    view.resize(560, 640);
    view.show();
    QCoreApplication::processEvents();
    auto* counting = new TCountingDelegate(&view);
    view.setItemDelegate(counting);
    // A loader that keeps the event queue busy: posted events (repaints among them) are handled between the
    // pictures, but the queue is never quiet, so Qt's own postponed layout would never get its turn.
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 400; ++i) {
        view.AppendImage(Solid(100, 100, QColor::fromHsv((i * 37) % 360, 200, 200)));
        QCoreApplication::sendPostedEvents();
        QThread::msleep(10);
    }
    EXPECT_GT(counting->Painted, 0);
}

TEST(ThumbnailView, SizesAndUpdateLocks) {
    TThumbnailView view;
    const struct {
        int asked, got;
    } sizes[] = {{100, 100}, {150, 150}, {200, 200}, {300, 300}, {50, 100}, {400, 300}};
    for (const auto& s : sizes) {
        view.SetThumbnailSize(s.asked, s.asked);
        EXPECT_EQ(view.ThumbnailSize(), QSize(s.got, s.got)) << s.asked;
        EXPECT_GE(view.gridSize().width(), s.got);
    }
    view.LockUpdate();
    view.LockUpdate();
    EXPECT_FALSE(view.updatesEnabled());
    view.UnlockUpdate();
    EXPECT_TRUE(view.UpdateLocked());
    view.UnlockUpdate();
    EXPECT_FALSE(view.UpdateLocked());
    EXPECT_TRUE(view.updatesEnabled());
    view.UnlockUpdate();  // one too many does no harm
    EXPECT_TRUE(view.updatesEnabled());
}

TEST(ZipFileList, SearchFindsZipFilesInAnyCaseOnlyInTheFolder) {
    TTempDir dir;
    for (const char* name : {"b.zip", "A.ZIP", "c.Zip", "notes.txt", "zip", "archive.zip.bak", "sub/inner.zip"})
        pandrel::test::WriteFile(dir.Path() / name, "x");
    std::filesystem::create_directories(dir.Path() / "folder.zip");
    TZipFileList list;
    QSignalSpy ended(&list, &TZipFileList::EndSearch);
    list.Search(QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    const QString base = QString::fromStdString(dir.Path().string()) + "/";
    EXPECT_EQ(list.Paths(), (QStringList{base + "A.ZIP", base + "b.zip", base + "c.Zip"}));
    EXPECT_FALSE(list.Searching());

    // Checked and selected items, in list order; the focused selected one.
    EXPECT_EQ(list.FocusedSelectedPath(), "");
    list.SetChecked(2, true);
    list.SelectAndFocus(1);
    EXPECT_EQ(list.CheckedCount(), 1);
    EXPECT_EQ(list.SelectedOrCheckedPaths(), (QStringList{base + "b.zip", base + "c.Zip"}));
    EXPECT_EQ(list.FocusedSelectedPath(), base + "b.zip");
    EXPECT_EQ(list.IndexOf(base + "c.Zip"), 2);

    // A search replaced by a newer one, or cleared, reports nothing; the newest reports once.
    list.Search(QString::fromStdString(dir.Path().string()));
    list.Search(QString::fromStdString((dir.Path() / "sub").string()));
    ASSERT_TRUE(WaitUntil([&] { return ended.count() >= 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(ended.count(), 2);
    EXPECT_EQ(list.Paths(), (QStringList{base + "sub/inner.zip"}));
    list.Search(QString::fromStdString(dir.Path().string()));
    list.Clear();
    QTest::qWait(50);
    EXPECT_EQ(ended.count(), 2);
    EXPECT_EQ(list.Count(), 0);
    // A folder that does not exist gives an empty list and still ends its search.
    list.Search(base + "missing");
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 3; }));
    EXPECT_EQ(list.Count(), 0);
}

TEST(ZipFileList, EnterIsSwallowedAndKeysAndClicksAreReported) {
    TTempDir dir;
    pandrel::test::WriteFile(dir.Path() / "a.zip", "x");
    pandrel::test::WriteFile(dir.Path() / "b.zip", "x");
    TZipFileList list;
    list.resize(300, 200);
    list.show();
    QSignalSpy ended(&list, &TZipFileList::EndSearch);
    list.Search(QString::fromStdString(dir.Path().string()));
    ASSERT_TRUE(WaitUntil([&] { return ended.count() == 1; }));
    QSignalSpy down(&list, &TZipFileList::MouseDown), up(&list, &TZipFileList::KeyUp);
    QSignalSpy activated(&list, &QAbstractItemView::activated);
    list.SelectAndFocus(0);
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.FocusedSelectedPath().section('/', -1), "b.zip");
    EXPECT_EQ(up.count(), 1);
    QTest::keyClick(&list, Qt::Key_Return);
    EXPECT_EQ(activated.count(), 0);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(0, 0)).center());
    EXPECT_EQ(down.count(), 1);
    EXPECT_EQ(list.FocusedSelectedPath().section('/', -1), "a.zip");
}

TEST(FolderTree, ShowsFoldersOnlyAndReportsTheSelection) {
    TTempDir dir;
    std::filesystem::create_directories(dir.Path() / "pics" / "2024");
    pandrel::test::WriteFile(dir.Path() / "pics" / "album.zip", "x");
    TFolderTree tree;
    QSignalSpy changed(&tree, &TFolderTree::Change);
    const QString pics = QString::fromStdString((dir.Path() / "pics").string());
    tree.SetSelectedPath(pics);
    EXPECT_EQ(tree.SelectedPath(), pics);
    EXPECT_EQ(changed.count(), 1);
    // Only folders are rows of the tree: wait for the folder to be read, then look at its children.
    const QModelIndex current = tree.currentIndex();
    tree.expand(current);
    ASSERT_TRUE(WaitUntil([&] { return tree.model()->rowCount(current) == 1; }));
    EXPECT_EQ(tree.model()->data(tree.model()->index(0, 0, current)).toString(), "2024");
    tree.Refresh();
    EXPECT_EQ(tree.SelectedPath(), pics);
}

TEST(FolderTree, TheChosenFolderStaysInViewAndRowsStayPutWhileFoldersArrive) {
    TTempDir dir;
    const std::filesystem::path parent = dir.Path() / "a";
    for (int i = 0; i < 40; ++i) std::filesystem::create_directories(parent / ("f" + std::to_string(10 + i)));
    std::filesystem::create_directories(parent / "f30" / "deep");
    const QString target = QString::fromStdString((parent / "f30" / "deep").string());
    TFolderTree tree;
    tree.resize(300, 240);
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    tree.OpenAt(target);
    auto row = [&] { return tree.visualRect(tree.currentIndex()); };
    const QModelIndex folder = tree.currentIndex().parent().parent();
    ASSERT_TRUE(WaitUntil([&] { return tree.model()->rowCount(folder) == 40; }));
    QTest::qWait(200);  // the sorting and the other folders of the path come in batches
    const int y = row().top();
    EXPECT_EQ(tree.SelectedPath(), target);
    EXPECT_TRUE(tree.viewport()->rect().contains(row())) << y;

    // Folders arriving above it push nothing: the chosen row keeps its place on the screen.
    for (int i = 0; i < 10; ++i) std::filesystem::create_directories(parent / ("e" + std::to_string(10 + i)));
    ASSERT_TRUE(WaitUntil([&] { return tree.model()->rowCount(folder) == 50; }));
    QTest::qWait(200);
    EXPECT_EQ(row().top(), y);

    // Refreshed, the tree is read anew and the folder comes back where it was.
    tree.Refresh();
    ASSERT_TRUE(WaitUntil([&] {
        const QModelIndex f = tree.currentIndex().parent().parent();
        return tree.model()->rowCount(f) == 50;
    }));
    QTest::qWait(200);
    EXPECT_EQ(tree.SelectedPath(), target);
    EXPECT_EQ(row().top(), y);
}

TEST(PathLabel, ShortensInTheMiddleAndKeepsTheFullText) {
    TPathLabel label;
    const QString path = "/home/someone/Pictures/holidays/2024/summer/beach/";
    label.SetCaption(path);
    label.SetHint(path);
    label.resize(120, 20);
    EXPECT_EQ(label.Caption(), path);
    EXPECT_EQ(label.Hint(), path);
    const QString shown = label.ShownText();
    EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith("/h")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("/")) << shown.toStdString();
    label.resize(2000, 20);
    EXPECT_EQ(label.ShownText(), path);
}

TEST(StatusBar, PanesInOrderSizedToTheirText) {
    TStatusBar bar;
    bar.AddGlyphPane("GlyphStatus1", QIcon());
    TStatusPane* p1 = bar.AddTextPane("StatusPane1");
    TStatusPane* p2 = bar.AddTextPane("StatusPane2");
    bar.resize(800, 26);
    bar.show();
    p1->SetCaption("album.zip");
    p2->SetCaption("File size: 0.98 KB");
    QCoreApplication::processEvents();
    EXPECT_EQ(p1->Caption(), "album.zip");
    EXPECT_TRUE(p1->isVisible());
    EXPECT_LT(p1->geometry().right(), p2->geometry().left());
    EXPECT_LT(p1->width(), 200);
    p1->SetCaption("");
    EXPECT_FALSE(p1->isVisible());
    EXPECT_EQ(bar.findChild<TStatusPane*>("StatusPane2"), p2);
}
