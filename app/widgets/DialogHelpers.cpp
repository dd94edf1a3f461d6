// Dialog placement, the password edit field, the OK and Cancel row, and Return for the default button.
#include "app/widgets/DialogHelpers.h"

#include <QAbstractSpinBox>
#include <QChildEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QWidget>

namespace pandrel::app {

namespace {

// Watches every control of one dialog, those added later too, and takes Return where it would not go on to
// the dialog's default button.
class TDefaultButtonKeys : public QObject {
public:
    explicit TDefaultButtonKeys(QWidget* dialog) : QObject(dialog), FDialog(dialog) { Watch(dialog); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            Watch(static_cast<QChildEvent*>(event)->child());
            return false;
        }
        if (event->type() != QEvent::KeyPress || watched == FDialog) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keys and modifiers with which QDialog itself presses its default button.
        const bool enter = (key->key() == Qt::Key_Return && key->modifiers() == Qt::NoModifier) ||
                           (key->key() == Qt::Key_Enter &&
                            (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier));
        auto* widget = qobject_cast<QWidget*>(watched);
        // A combo box's open list is a window of its own, where Return picks the item.
        if (!enter || !widget || widget->window() != FDialog || TakesReturnItself(widget)) return false;
        QPushButton* button = DefaultButton();
        if (!button) return false;
        if (button->isEnabled()) button->click();
        return true;
    }

private:
    void Watch(QObject* object) {
        if (object == this) return;
        object->installEventFilter(this);
        for (QObject* child : object->children()) Watch(child);
    }

    // Controls that do what Return means for them and then, but for a push button, pass it on to their parent,
    // where this filter finds it again.
    static bool TakesReturnItself(QWidget* w) {
        if (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w))
            return true;
        if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->isEditable();
        if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return !edit->isReadOnly();
        if (auto* edit = qobject_cast<QTextEdit*>(w)) return !edit->isReadOnly();
        return false;
    }

    QPushButton* DefaultButton() const {
        for (QPushButton* b : FDialog->findChildren<QPushButton*>())
            if (b->isDefault() && b->isVisible() && b->window() == FDialog) return b;
        return nullptr;
    }

    QWidget* FDialog;
};

}  // namespace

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
    ReturnPressesDefaultButton(dialog);
    cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void ReturnPressesDefaultButton(QWidget* dialog) { new TDefaultButtonKeys(dialog); }

}  // namespace pandrel::app
