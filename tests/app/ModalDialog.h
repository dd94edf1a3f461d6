// Answering a window's own modal dialog in a test: the dialog is shown by exec() as the user would see it,
// and the test acts on it once it is up.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace pandrel::test {

// Once a modal dialog of type T is up, hands it to fn, which must close it (accept, reject, or a button
// that does). Gives up quietly after a guard, so a dialog that never comes fails the test, never hangs it.
template <class T>
void WhenShown(std::function<void(T&)> fn, int guardMs = 20000) {
    auto* timer = new QTimer;
    const QDeadlineTimer guard(guardMs);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, fn, guard] {
        auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && !guard.hasExpired()) return;
        timer->stop();
        timer->deleteLater();
        if (dialog) fn(*dialog);
    });
    timer->start();
}

// Presses a key in a dialog as the user does: it goes to the control that has the focus there (the dialog itself
// when none has), and on from there as Qt passes keys on.
inline void PressKey(QWidget& dialog, Qt::Key key) {
    QWidget* focus = dialog.focusWidget();
    QTest::keyClick(focus ? focus : &dialog, key);
}

// What Return did in a message box: the question asked, and whether the box was still open after the key (it is
// then closed, so a key that did nothing fails the test instead of hanging it).
struct TReturnAnswer {
    QString Asked;
    bool StillOpen = false;
};

// Presses Return in the next message box that comes up, as the user does, and notes what happened in answer.
inline void PressReturnInNextMessageBox(TReturnAnswer& answer) {
    WhenShown<QMessageBox>([&answer](QMessageBox& box) {
        answer.Asked = box.text();
        PressKey(box, Qt::Key_Return);
        if (box.isVisible()) {
            answer.StillOpen = true;
            box.done(0);
        }
    });
}

}  // namespace pandrel::test
