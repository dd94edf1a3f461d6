// The main window's thumbnails: loading them on the worker behind its progress dialog, selecting one, and
// the thumbnail options menu.
#include "app/MainForm.h"

#include "app/EntryLookup.h"
#include "app/TarvoGlobal.h"
#include "app/ThumbnailLoader.h"
#include "app/widgets/ImageDecoder.h"
#include "archive/ZipArchiver.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

#include <QAction>
#include <QElapsedTimer>
#include <QFileInfo>
#include <mutex>

namespace pandrel::app {

namespace {

// The message after a load in which some thumbnails could not be made: how many, and each entry by name
// with its reason (the first few; a zip file of broken pictures must not give a box taller than the screen).
QString FailureText(const QStringList& failures, int loaded) {
    constexpr int kNamed = 8;
    QString text = QStringLiteral("%1 of %2 thumbnail images could not be loaded:").arg(failures.size()).arg(loaded);
    for (int i = 0; i < failures.size() && i < kNamed; ++i) text += QLatin1Char('\n') + failures[i];
    if (failures.size() > kNamed) text += QStringLiteral("\n... and %1 more.").arg(failures.size() - kNamed);
    return text;
}

}  // namespace

// What the worker needs, copied on the main thread before it starts: it reads no shared state.
struct TThumbnailJob {
    std::string ZipFile;
    std::vector<std::string> Names;  // the entries to load, in list order
    QStringList Captions;
    int ImageCount = 0;
    TSecureString Password;
    TThumbnailOptions Options;
    TMainForm::TThumbnailHandOver HandOver;
    QStringList Unloaded;  // filled by the worker: the entries its message reports
};

void TMainForm::ConnectThumbnails() {
    ThumbnailThread = new TWorker(FPrompter, this);
    ThumbnailThread->setObjectName(QStringLiteral("ThumbnailThread"));
    ThumbnailThread->Dialog().setObjectName(QStringLiteral("ThumbnailThreadDialog"));
    connect(ThumbnailViewer, &TThumbnailView::ImageSelect, this,
            [this](int index) { Guarded(FPrompter, [this, index] { ThumbnailViewerImageSelect(index); }); });
    // These reload the zip file's thumbnails, which may fail like any reading.
    const std::pair<QAction*, void (TMainForm::*)()> commands[] = {
        {mnuNormalImageQuality, &TMainForm::mnuNormalImageQualityClick},
        {mnuEnhancedImageQuality, &TMainForm::mnuEnhancedImageQualityClick},
        {mnuShowNoImages, &TMainForm::mnuShowNoImagesClick},
        {mnuShowAllImages, &TMainForm::mnuShowAllImagesClick},
        {mnuShowFirst10Images, &TMainForm::mnuShowFirst10ImagesClick},
        {mnuThumbnailSize100, &TMainForm::mnuThumbnailSize100Click},
        {mnuThumbnailSize150, &TMainForm::mnuThumbnailSize150Click},
        {mnuThumbnailSize200, &TMainForm::mnuThumbnailSize200Click},
        {mnuThumbnailSize300, &TMainForm::mnuThumbnailSize300Click},
    };
    for (const auto& [action, handler] : commands)
        connect(action, &QAction::triggered, this, [this, handler] { Guarded(FPrompter, [this, handler] { (this->*handler)(); }); });
}

// ---- Loading ----

void TMainForm::LoadThumbnails() {
    slUnloadedThumbnails.clear();
    const int imageCount = FGlobal.iImageCount;
    if (imageCount <= 0) return;
    TProgressDialog& dialog = ThumbnailThread->Dialog();
    dialog.SetCaption(QFileInfo(FGlobal.sCurrentZipFile).fileName());
    dialog.SetInfoText(QStringLiteral("Loading thumbnail images..."));
    if (IndexOfShowThumbnails == 0) return;
    dialog.SetMaximum(IndexOfShowThumbnails == 1 ? imageCount : 10);
    dialog.SetPosition(0);

    auto job = std::make_shared<TThumbnailJob>();
    job->ZipFile = FGlobal.sCurrentZipFile.toUtf8().toStdString();
    const int limit = IndexOfShowThumbnails == 2 ? std::min(imageCount, 10) : imageCount;
    for (int i = 0; i < limit && i < FGlobal.slImageFiles.Count(); ++i) {
        job->Captions << FGlobal.slImageFiles[i];
        job->Names.push_back(FGlobal.slImageFiles[i].toUtf8().toStdString());
    }
    job->ImageCount = imageCount;
    job->Password = FGlobal.sZipPassword;
    job->Options.Box = ThumbnailViewer->ThumbnailSize();
    job->Options.Enhanced = ThumbnailViewer->EnhancedQuality();
    job->HandOver = ThumbnailHandOver;

    // With "Show Thumbnails Loading" off the grid is not repainted until the last thumbnail is in. The
    // lock is taken and given back here on the main thread, so it is released however the worker ends.
    const bool lock = !mnuShowThumbnailsLoading->isChecked();
    if (lock) ThumbnailViewer->LockUpdate();
    struct TUnlock {
        TThumbnailView* View;
        bool Locked;
        ~TUnlock() {
            if (Locked) View->UnlockUpdate();
        }
    } unlock{ThumbnailViewer, lock};

    // The abort flag is cleared by Run on this thread before the worker starts, so a Cancel pressed at once
    // is not lost.
    ThumbnailThread->Run([this, job] { ThumbnailThreadExecute(*job); }, &bAbortProcess);
    slUnloadedThumbnails = job->Unloaded;
}

void TMainForm::ThumbnailThreadExecute(TThumbnailJob& job) {
    const TSecureString password = job.Password;
    auto open = [&job, password] {
        auto zip = std::make_unique<TZipArchiver>();
        // The remembered password, handed back when it was just refused: the engine then ends its loop
        // and fails the item (error 67) instead of asking again for ever.
        zip->OnPassword = [password](TZFBaseArchiver*, const std::string&, TSecureString& newPassword, bool&) {
            newPassword = password;
        };
        zip->OnProcessFileFailure = [](TZFBaseArchiver*, const std::string&, TZFProcessOperation, std::int32_t,
                                       std::int32_t, const std::string&, TZFAction& action) {
            action = TZFAction::fxaAbort;
        };
        zip->SetFileName(job.ZipFile);
        zip->SetPassword(password);
        zip->OpenArchive(fmOpenRead);
        return zip;
    };
    // Opened here first, so that a zip file that cannot be read ends the worker with its message; the
    // loader's first thread takes it over, the others open their own.
    std::mutex firstLock;
    std::unique_ptr<TZipArchiver> first = open();
    const std::vector<std::int32_t> items = FindEntryIndexes(*first, job.Names);
    auto makeSource = [&]() -> std::unique_ptr<TThumbnailSource> {
        std::unique_ptr<TZipArchiver> zip;
        {
            std::lock_guard l(firstLock);
            zip = std::move(first);
        }
        if (!zip) zip = open();
        return std::make_unique<TZipThumbnailSource>(std::move(zip), items, job.Names);
    };

    TProgressDialog& dialog = ThumbnailThread->Dialog();
    // An entry that could not be read or decoded still gets its thumbnail, the placeholder, so that thumbnail N
    // stays image N. Made here once, like every picture the window's thread is given: it only makes pixmaps.
    const QImage placeholder = TImageDecoder::Placeholder(job.Options.Box);
    // The thumbnails made since the last hand-over, and what the message will say of those handed over.
    struct TBatch {
        int First = 0;
        std::vector<QImage> Images;
        QStringList Captions;
        QStringList Failures, Unloaded;
    } batch;
    QStringList failures;
    int handedOver = 0;
    QElapsedTimer sinceHandOver;
    sinceHandOver.start();
    auto handOver = [&] {
        if (batch.Images.empty()) return;
        const int last = batch.First + static_cast<int>(batch.Images.size()) - 1;
        dialog.SetPosition(last + 1);
        dialog.SetInfoText(QString::asprintf("Loading %d of %d thumbnail images", last + 1, job.ImageCount));
        // The grid changes on the main thread only, a batch at a time; the worker waits for it. A Cancel the
        // window took while this batch was on its way drops it.
        bool inserted = false;
        TWorker::Synchronize([&] {
            if (bAbortProcess) return;
            InsertThumbnails(batch.First, batch.Images, batch.Captions);
            inserted = true;
        });
        if (!inserted) return;
        failures << batch.Failures;
        job.Unloaded << batch.Unloaded;
        handedOver = last + 1;
        batch = TBatch{last + 1, {}, {}, {}, {}};
        sinceHandOver.restart();
    };
    auto deliver = [&](int index, TThumbnail& t) {
        const QString& caption = job.Captions.at(index);
        if (t.Image.isNull()) {
            const QString reason =
                t.Error.isEmpty() ? QStringLiteral("the data are no picture that can be decoded") : t.Error;
            // Each line starts with the entry, named once: a reason that starts with it already stands alone.
            const QString quoted = QLatin1Char('"') + caption + QLatin1Char('"');
            batch.Failures << (reason.startsWith(quoted) ? reason : quoted + QStringLiteral(": ") + reason);
            batch.Unloaded << caption;
            t.Image = placeholder;
        }
        batch.Images.push_back(std::move(t.Image));
        batch.Captions << caption;
        if (static_cast<int>(batch.Images.size()) >= job.HandOver.MaxCount ||
            sinceHandOver.elapsed() >= job.HandOver.IntervalMs)
            handOver();
    };
    TThumbnailLoader::Run(static_cast<int>(job.Names.size()), makeSource, deliver, [this] { return bAbortProcess.load(); },
                          job.Options);
    // After a Cancel the thumbnails not handed over yet are dropped: the load stops at the batch in the grid.
    if (!bAbortProcess) handOver();
    // The pictures that could not be made are in the grid as placeholders; the message names each.
    if (!failures.isEmpty()) throw EPandrelError(FailureText(failures, handedOver).toStdString());
}

void TMainForm::InsertThumbnails(int first, const std::vector<QImage>& images, const QStringList& captions) {
    ThumbnailViewer->InsertImages(first, images, captions);
    iThumbnailIndex = first + static_cast<int>(images.size()) - 1;
    sThumbnailCaption = captions.isEmpty() ? QString() : captions.last();
    if (OnThumbnailLoaded)
        for (int i = first; i <= iThumbnailIndex; ++i) OnThumbnailLoaded(i);
}

// ---- Selection ----

void TMainForm::SelectThumbnail(int index) {
    const int count = ThumbnailViewer->ImageCount();
    if (count == 0) {
        ResetImageSelection();
        return;
    }
    ThumbnailViewer->DeselectAll();
    index = std::clamp(index, 0, count - 1);
    FGlobal.iCurrentImageIndex = index;
    FGlobal.sCurrentImage = FGlobal.slImageFiles[index];
    ThumbnailViewer->SetSelectedImage(index);
}

void TMainForm::ThumbnailViewerImageSelect(int index) {
    if (index < 0 || index >= FGlobal.slImageFiles.Count()) return;
    ResetImageSelection();
    FGlobal.iCurrentImageIndex = index;
    FGlobal.sCurrentImage = FGlobal.slImageFiles[index];
    UpdateImageStatus();
    EnableImageCommands(true);
}

// ---- Thumbnail options ----

void TMainForm::mnuNormalImageQualityClick() {
    mnuNormalImageQuality->setChecked(true);
    ThumbnailViewer->SetEnhancedQuality(false);
}

void TMainForm::mnuEnhancedImageQualityClick() {
    mnuEnhancedImageQuality->setChecked(true);
    ThumbnailViewer->SetEnhancedQuality(true);
}

// The thumbnails already shown stay; the number applies from the next load.
void TMainForm::mnuShowNoImagesClick() {
    mnuShowNoImages->setChecked(true);
    IndexOfShowThumbnails = 0;
}
void TMainForm::mnuShowAllImagesClick() {
    mnuShowAllImages->setChecked(true);
    IndexOfShowThumbnails = 1;
}
void TMainForm::mnuShowFirst10ImagesClick() {
    mnuShowFirst10Images->setChecked(true);
    IndexOfShowThumbnails = 2;
}

void TMainForm::mnuThumbnailSize100Click() { ThumbnailSizeClick(0); }
void TMainForm::mnuThumbnailSize150Click() { ThumbnailSizeClick(1); }
void TMainForm::mnuThumbnailSize200Click() { ThumbnailSizeClick(2); }
void TMainForm::mnuThumbnailSize300Click() { ThumbnailSizeClick(3); }

void TMainForm::ThumbnailSizeClick(int index) {
    static constexpr int kSizes[] = {100, 150, 200, 300};
    QAction* items[] = {mnuThumbnailSize100, mnuThumbnailSize150, mnuThumbnailSize200, mnuThumbnailSize300};
    items[index]->setChecked(true);
    if (IndexOfThumbnailSize == index) return;
    IndexOfThumbnailSize = index;
    ResetThumbnailView();
    ThumbnailViewer->SetThumbnailSize(kSizes[index], kSizes[index]);
    // The list of images is reused: the zip file is not opened again here.
    if (IndexOfShowThumbnails != 0 && FGlobal.iImageCount >= 1) {
        LoadThumbnails();
        if (ThumbnailViewer->ImageCount() > 0) {
            SelectThumbnail(0);
            UpdateImageStatus(true);
            EnableImageCommands(true);
        }
    }
}

}  // namespace pandrel::app
