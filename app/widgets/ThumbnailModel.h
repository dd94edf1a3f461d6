// The thumbnail grid's data: one small picture, a caption under it and a check mark per image.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <vector>

namespace pandrel::app {

// Main thread only (it holds pixmaps); workers hand their QImage over through a synchronize step.
class TThumbnailModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Inserts at index (clamped to the end) the pictures with their captions (none past the end of `captions`) as
    // one block of rows. Pictures that already fit the box (as the thumbnail worker makes them) only become pixmaps
    // here; a larger one is scaled to fit, a null one becomes the placeholder picture.
    void Insert(int index, const std::vector<QImage>& images, const QStringList& captions, const QSize& box);
    void Remove(int index);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }

    QString BottomText(int index) const;
    void SetBottomText(int index, const QString& text);
    bool Checked(int index) const;
    void SetChecked(int index, bool checked);

private:
    struct TItem {
        QPixmap Picture;
        QString BottomText;
        bool Checked = false;
    };
    bool Valid(int index) const { return index >= 0 && index < Count(); }
    std::vector<TItem> FItems;
};

}  // namespace pandrel::app
