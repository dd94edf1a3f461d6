// The prompter that shows real dialogs (on the main thread, while a calling worker waits).
#pragma once

#include "app/widgets/Prompter.h"

#include <QPointer>
#include <QWidget>

namespace pandrel::app {

class TQtPrompter : public TPrompter {
public:
    // Dialogs are centred on `parent` (the main window once it exists).
    explicit TQtPrompter(QWidget* parent = nullptr) : FParent(parent) {}
    void SetParent(QWidget* parent) { FParent = parent; }

    TModalResult MessageBox(const TMessage& message) override;
    TModalResult VerifyMessage(const TMessage& message, const QString& verificationText, bool& verified) override;
    TModalResult AskPassword(const TPasswordRequest& request, QString& password) override;
    bool BrowseForFolder(const QString& statusText, QString& folder) override;
    bool OpenFiles(const QString& title, const QString& filter, const QString& folder, QStringList& files) override;

    // "Description|*.a;*.b" as a Qt file dialog filter, with upper-case patterns too (names on this
    // platform are case-sensitive, the patterns were not meant to be).
    static QString QtFilter(const QString& filter);

private:
    QPointer<QWidget> FParent;
};

}  // namespace pandrel::app
