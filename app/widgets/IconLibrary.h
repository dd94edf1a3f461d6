// The program's own icons for menus, buttons and the status bar, drawn at run time so that they look
// the same on every desktop, whatever icon theme it has.
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

namespace pandrel::app {

// Main thread only: the icons are pixmaps (Artwork, a plain image, may be drawn anywhere).
class TIconLibrary {
public:
    // The menu image list, in index order.
    static const QStringList& MenuImageNames();
    // The image viewer's image list, in index order.
    static const QStringList& ViewerImageNames();
    // An icon by name: the menu images above, and "refresh", "zip", "app", "options". Unknown names give
    // a null icon.
    static QIcon Icon(const QString& name);
    // The artwork of the splash screen and the about box, at the given size.
    static QImage Artwork(const QSize& size);
};

}  // namespace pandrel::app
