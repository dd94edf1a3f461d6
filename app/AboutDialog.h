// The about box: the product's name and version, and the libraries and artwork it is built on, with links.
#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

class QLabel;
class QPushButton;

namespace pandrel::app {

struct TarvoGlobal;
class TPrompter;

// Created once at start-up and reused; main thread only.
class TAboutDialog : public QDialog {
    Q_OBJECT
public:
    TAboutDialog(TarvoGlobal& global, TPrompter& prompter, QWidget* parent = nullptr);

    // "Version: " and the build's version ("Value Not Available" when the build has none).
    void FormCreate(const QString& version);
    // A link of the acknowledgements opened as the desktop opens it.
    void lblAcknowledgementsLinkClick(const QString& link);
    // How a link is opened: the desktop's handler; tests record instead.
    std::function<bool(const QUrl&)> OpenUrl;

    QLabel* Picture = nullptr;
    QLabel* ProductLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* lblAcknowledgements = nullptr;
    QPushButton* btnOk = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TarvoGlobal& FGlobal;
    TPrompter& FPrompter;
};

}  // namespace pandrel::app
