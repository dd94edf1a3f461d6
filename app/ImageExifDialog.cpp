// The EXIF information dialog.
#include "app/ImageExifDialog.h"

namespace pandrel::app {

TImageExifDialog::TImageExifDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Tool), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("ImageExifDialog"));
    setWindowTitle(QStringLiteral("Image EXIF Information"));
    resize(340, 360);
}

}  // namespace pandrel::app
