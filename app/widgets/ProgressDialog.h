// The modal progress dialog of a worker: caption, information text, progress bar and Cancel.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <mutex>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pandrel::app {

// Unlike Qt's stock progress dialog it never closes itself: neither at its maximum nor on Cancel, which
// only reports the press; the worker closes it when the job has ended. The setters may be called from the
// worker thread: the values are kept and copied to the window on the main thread.
class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit TProgressDialog(QWidget* parent = nullptr);

    void SetCaption(const QString& caption);
    void SetInfoText(const QString& text);
    void SetMaximum(int maximum);
    void SetPosition(int position);

    QString Caption() const;
    QString InfoText() const;
    int Maximum() const;
    int Position() const;

    // Called on the main thread when Cancel is pressed (or the window's close box, or Escape).
    std::function<void()> OnPressCancel;

    QPushButton* CancelButton() const { return FCancel; }

    // Closes the dialog; used by the worker when its job has ended.
    void Finish();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct TOptions {
        QString Caption, InfoText;
        int Maximum = 100, Position = 0;
    };
    void Changed();
    void Apply();
    void PressCancel();

    mutable std::mutex FLock;
    TOptions FOptions;
    bool FApplyPending = false;  // under FLock: a copy to the window is queued, and takes every change made since
    bool FClosing = false;
    QLabel* FInfo;
    QProgressBar* FBar;
    QPushButton* FCancel;
};

}  // namespace pandrel::app
