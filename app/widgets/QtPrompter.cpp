// Message boxes, password, folder and file dialogs built on Qt.
#include "app/widgets/QtPrompter.h"

#include "app/widgets/MainThread.h"
#include "app/widgets/PasswordDialog.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace pandrel::app {

namespace {

QMessageBox::Icon QtIcon(TMsgIcon icon) {
    switch (icon) {
        case TMsgIcon::Information: return QMessageBox::Information;
        case TMsgIcon::Warning: return QMessageBox::Warning;
        case TMsgIcon::Error: return QMessageBox::Critical;
        case TMsgIcon::Question: return QMessageBox::Question;
        case TMsgIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

struct TButtonMap {
    TMsgButton Button;
    QMessageBox::StandardButton Qt;
    TModalResult Result;
};
constexpr TButtonMap kButtons[] = {
    {mbYes, QMessageBox::Yes, TModalResult::mrYes},
    {mbNo, QMessageBox::No, TModalResult::mrNo},
    {mbYesToAll, QMessageBox::YesToAll, TModalResult::mrYesToAll},
    {mbNoToAll, QMessageBox::NoToAll, TModalResult::mrNoToAll},
    {mbOK, QMessageBox::Ok, TModalResult::mrOk},
    {mbAbort, QMessageBox::Abort, TModalResult::mrAbort},
    {mbRetry, QMessageBox::Retry, TModalResult::mrRetry},
    {mbIgnore, QMessageBox::Ignore, TModalResult::mrIgnore},
    {mbCancel, QMessageBox::Cancel, TModalResult::mrCancel},
};

// The answer of a box closed without a button: Cancel when offered, else No, else Abort, else the only answer
// there is.
TMsgButton ClosedButton(TMsgButtons buttons) {
    for (TMsgButton b : {mbCancel, mbNo, mbAbort})
        if (buttons & b) return b;
    return mbOK;
}

// The button Return presses: the one the message names; in a question that names none, the answer Escape gives
// (this is the one place that keeps Yes, where it replaces or deletes for good, away from Return); else OK, else
// Retry, else the first offered. Left to Qt it would depend on the desktop: its GNOME layout puts No first and
// gives it the focus, other layouts Yes.
TMsgButtons DefaultButton(const TMessage& m) {
    if (m.Default & m.Buttons) return m.Default;
    if (const TMsgButton safe = ClosedButton(m.Buttons); (m.Buttons & (mbYes | mbYesToAll)) && (m.Buttons & safe))
        return safe;
    for (TMsgButton b : {mbOK, mbRetry})
        if (m.Buttons & b) return b;
    for (const auto& b : kButtons)
        if (m.Buttons & b.Button) return b.Button;
    return mbOK;
}

// `verified`, when given, adds the verification check box and receives its state.
TModalResult ShowBox(QWidget* parent, const TMessage& m, const QString& verificationText, bool* verified) {
    QMessageBox box(QtIcon(m.Icon), m.Caption, m.Text, QMessageBox::NoButton, parent);
    const TMsgButtons defaultButton = DefaultButton(m);
    const TMsgButton closedButton = ClosedButton(m.Buttons);
    for (const auto& b : kButtons) {
        if (!(m.Buttons & b.Button)) continue;
        QPushButton* button = box.addButton(b.Qt);
        if (b.Button == defaultButton) box.setDefaultButton(button);
        if (b.Button == closedButton) box.setEscapeButton(button);
    }
    if (verified) {
        auto* check = new QCheckBox(verificationText);  // the box takes it over
        check->setChecked(*verified);
        box.setCheckBox(check);
    }
    box.exec();
    if (verified) *verified = box.checkBox()->isChecked();
    const auto clicked = box.standardButton(box.clickedButton());
    for (const auto& b : kButtons)
        if (b.Qt == clicked) return b.Result;
    for (const auto& b : kButtons)
        if (b.Button == closedButton) return b.Result;
    return TModalResult::mrOk;
}

}  // namespace

TModalResult TQtPrompter::MessageBox(const TMessage& message) {
    TModalResult result = TModalResult::mrNone;
    RunOnMainThread([&] { result = ShowBox(FParent, message, QString(), nullptr); });
    return result;
}

TModalResult TQtPrompter::VerifyMessage(const TMessage& message, const QString& verificationText, bool& verified) {
    TModalResult result = TModalResult::mrNone;
    RunOnMainThread([&] { result = ShowBox(FParent, message, verificationText, &verified); });
    return result;
}

TModalResult TQtPrompter::AskPassword(const TPasswordRequest& request, QString& password) {
    TModalResult result = TModalResult::mrCancel;
    RunOnMainThread([&] {
        TPasswordDialog dialog(request, request.Owner ? request.Owner.data() : FParent.data());
        result = dialog.Execute();
        if (result == TModalResult::mrOk) password = dialog.Password();
    });
    return result;
}

bool TQtPrompter::BrowseForFolder(const QString& statusText, QString& folder) {
    bool ok = false;
    RunOnMainThread([&] {
        const QString chosen = QFileDialog::getExistingDirectory(FParent, statusText, folder);
        ok = !chosen.isEmpty();
        if (ok) folder = chosen;
    });
    return ok;
}

bool TQtPrompter::OpenFiles(const QString& title, const QString& filter, const QString& folder, QStringList& files) {
    bool ok = false;
    RunOnMainThread([&] {
        const QStringList chosen = QFileDialog::getOpenFileNames(FParent, title, folder, QtFilter(filter));
        ok = !chosen.isEmpty();
        if (ok) files = chosen;
    });
    return ok;
}

QString TQtPrompter::QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns;
        for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            patterns << p;
            if (p.toUpper() != p) patterns << p.toUpper();
        }
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace pandrel::app
