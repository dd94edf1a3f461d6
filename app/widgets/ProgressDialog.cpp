// The worker's progress dialog.
#include "app/widgets/ProgressDialog.h"

#include "app/widgets/MainThread.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace pandrel::app {

TProgressDialog::TProgressDialog(QWidget* parent) : QDialog(parent) {
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    FInfo = new QLabel(this);
    FInfo->setMinimumWidth(380);
    FBar = new QProgressBar(this);
    FBar->setTextVisible(false);
    // FOptions still holds its default here, so the bar starts at 0..100.
    FBar->setRange(0, FOptions.Maximum);
    FCancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(FCancel, &QPushButton::clicked, this, &TProgressDialog::PressCancel);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(FCancel);
    layout->addWidget(FInfo);
    layout->addWidget(FBar);
    layout->addLayout(row);
    setFixedSize(sizeHint());
}

void TProgressDialog::SetCaption(const QString& caption) {
    { std::lock_guard l(FLock); FOptions.Caption = caption; }
    // Changed runs only after the lock is released, because Apply takes the same non-recursive
    // mutex on the main thread.
    Changed();
}
void TProgressDialog::SetInfoText(const QString& text) {
    { std::lock_guard l(FLock); FOptions.InfoText = text; }
    Changed();
}
void TProgressDialog::SetMaximum(int maximum) {
    { std::lock_guard l(FLock); FOptions.Maximum = maximum; }
    Changed();
}
void TProgressDialog::SetPosition(int position) {
    { std::lock_guard l(FLock); FOptions.Position = position; }
    Changed();
}

// The getters return the stored values rather than the widgets' values, so they give the same
// answer from any thread.
QString TProgressDialog::Caption() const { std::lock_guard l(FLock); return FOptions.Caption; }
QString TProgressDialog::InfoText() const { std::lock_guard l(FLock); return FOptions.InfoText; }
int TProgressDialog::Maximum() const { std::lock_guard l(FLock); return FOptions.Maximum; }
int TProgressDialog::Position() const { std::lock_guard l(FLock); return FOptions.Position; }

void TProgressDialog::Changed() {
    // On the main thread the widgets are updated at once, with no queued call.
    if (IsMainThread()) {
        Apply();
        return;
    }
    // One queued copy at a time: a worker that sets the texts faster than the window shows them does not
    // flood the window's thread.
    {
        std::lock_guard l(FLock);
        if (FApplyPending) return;
        FApplyPending = true;
    }
    // The queued call runs Apply later in the dialog's own thread.
    QMetaObject::invokeMethod(this, &TProgressDialog::Apply, Qt::QueuedConnection);
}

void TProgressDialog::Apply() {
    TOptions o;
    {
        std::lock_guard l(FLock);
        // The copy and the cleared flag are taken under one lock, so a setter that runs after this
        // queues a fresh Apply and is not lost.
        o = FOptions;
        FApplyPending = false;
    }
    setWindowTitle(o.Caption);
    FInfo->setText(o.InfoText);
    // A negative maximum becomes 0, and the position is clamped into range: with maximum 50,
    // position 70 shows as 50.
    FBar->setRange(0, qMax(0, o.Maximum));
    FBar->setValue(qBound(0, o.Position, qMax(0, o.Maximum)));
}

void TProgressDialog::PressCancel() {
    if (OnPressCancel) OnPressCancel();
}

// Escape only reports Cancel and leaves the dialog open.
void TProgressDialog::reject() { PressCancel(); }

void TProgressDialog::closeEvent(QCloseEvent* event) {
    if (FClosing) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open, and the close box then only reports the press.
    event->ignore();
    PressCancel();
}

void TProgressDialog::Finish() {
    // While FClosing is set, closeEvent lets a close through instead of turning it into a Cancel
    // report.
    FClosing = true;
    done(QDialog::Accepted);
    FClosing = false;
}

}  // namespace pandrel::app
