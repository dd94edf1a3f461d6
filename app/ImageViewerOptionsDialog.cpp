// The image viewer's options.
#include "app/ImageViewerOptionsDialog.h"

namespace pandrel::app {

TImageViewerOptionsDialog::TImageViewerOptionsDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("ImageViewerOptionsDialog"));
    setWindowTitle(QStringLiteral("Image Viewer Options"));
    resize(420, 320);
}

}  // namespace pandrel::app
