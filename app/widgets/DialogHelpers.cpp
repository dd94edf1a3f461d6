// Dialog placement, the password edit field and the OK and Cancel row.
#include "app/widgets/DialogHelpers.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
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

QHBoxLayout* NewOkCancelRow(QWidget* dialog, QPushButton*& ok, QPushButton*& cancel, const QString& okName) {
    ok = new QPushButton(QStringLiteral("OK"), dialog);
    ok->setObjectName(okName);
    ok->setDefault(true);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

}  // namespace pandrel::app
