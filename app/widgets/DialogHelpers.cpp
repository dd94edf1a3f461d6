// Dialog placement and the password edit field.
#include "app/widgets/DialogHelpers.h"

#include <QLineEdit>
#include <QWidget>

namespace pandrel::app {

void CentreOnParent(QWidget* dialog) {
    if (QWidget* parent = dialog->parentWidget()) {
        QRect r(QPoint(0, 0), dialog->size());
        r.moveCenter(parent->window()->frameGeometry().center());
        dialog->move(r.topLeft());
    }
}

QLineEdit* NewPasswordEdit(QWidget* parent, const QString& name) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(name);
    // Password mode already refuses copying and cutting; no menu and no dragging either.
    edit->setEchoMode(QLineEdit::Password);
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setDragEnabled(false);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 9679;"));
    edit->setMinimumWidth(260);
    return edit;
}

}  // namespace pandrel::app
