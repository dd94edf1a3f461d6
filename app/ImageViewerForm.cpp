// The full-size image viewer with its slideshow.
#include "app/ImageViewerForm.h"

namespace pandrel::app {

TImageViewerForm::TImageViewerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("ImageViewerForm"));
    setWindowTitle(QStringLiteral("Image Viewer"));
    resize(908, 671);
}

}  // namespace pandrel::app
