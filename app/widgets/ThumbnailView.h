// The thumbnail grid: an icon view of pictures with captions and check boxes.
#pragma once

#include "app/widgets/ThumbnailDelegate.h"
#include "app/widgets/ThumbnailModel.h"

#include <QElapsedTimer>
#include <QListView>

namespace pandrel::app {

// Main thread only. Index N of the grid is thumbnail N; "selected" means the one current thumbnail.
class TThumbnailView : public QListView {
    Q_OBJECT
public:
    explicit TThumbnailView(QWidget* parent = nullptr);

    // Thumbnails are made to fit this box (100 to 300 pixels a side); the cells follow it.
    void SetThumbnailSize(int width, int height);
    QSize ThumbnailSize() const { return FDelegate->ThumbnailSize(); }
    // Enhanced quality scales with more care (and takes longer); normal is the default.
    void SetEnhancedQuality(bool on) { FEnhanced = on; }
    bool EnhancedQuality() const { return FEnhanced; }

    int ImageCount() const { return FModel->Count(); }
    // Inserts the pictures from index on, each with its caption, in one step (an undecodable picture, a null
    // image, shows a placeholder). While thumbnails keep arriving the grid lays them out about ten times a second:
    // Qt's own postponed layout waits for a quiet event queue, which a loader handing in pictures never leaves.
    void InsertImages(int index, const std::vector<QImage>& images, const QStringList& captions);
    // Inserts the picture as thumbnail index, with no caption.
    void InsertImage(int index, const QImage& image) { InsertImages(index, {image}, {}); }
    void AppendImage(const QImage& image) { InsertImage(ImageCount(), image); }
    void DeleteImage(int index);
    void Clear();

    QString ImageBottomText(int index) const { return FModel->BottomText(index); }
    void SetImageBottomText(int index, const QString& text) { FModel->SetBottomText(index, text); }
    bool IsChecked(int index) const { return FModel->Checked(index); }
    void SetChecked(int index, bool checked) { FModel->SetChecked(index, checked); }
    int CheckedCount() const;

    // The selected thumbnail, or -1.
    int SelectedImage() const;
    // Selects thumbnail index (without raising ImageSelect) and scrolls it to the centre; -1 deselects.
    void SetSelectedImage(int index);
    void DeselectAll() { SetSelectedImage(-1); }

    // While locked (counted) the grid is not repainted; unlocking the last lock repaints it.
    void LockUpdate();
    void UnlockUpdate();
    bool UpdateLocked() const { return FLocks > 0; }

    TThumbnailModel* Model() const { return FModel; }

signals:
    // The user selected thumbnail index with the mouse or the keyboard.
    void ImageSelect(int index);
    // Double click on a thumbnail, and Enter on the grid.
    void ImageDoubleClick(int index);
    void EnterPressed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    // Ctrl+click (or Ctrl+Space) on the selected thumbnail would deselect it: one always stays selected.
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void UpdateGrid();

    TThumbnailModel* FModel;
    TThumbnailDelegate* FDelegate;
    bool FEnhanced = false;
    bool FSelecting = false;
    int FLocks = 0;
    QElapsedTimer FLastLayout;  // when the inserted thumbnails were last laid out
};

}  // namespace pandrel::app
