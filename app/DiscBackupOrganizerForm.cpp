// The disc backup organizer: folder and file choice, folder names and disc sizes, the checks before a start,
// and the worker that opens the numbered folders and moves the files into them.
#include "app/DiscBackupOrganizerForm.h"

#include "app/DiscPacker.h"
#include "app/InterruptedUpdate.h"
#include "app/MainForm.h"
#include "app/StringList.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/IconLibrary.h"
#include "app/widgets/PathLabel.h"
#include "app/widgets/DialogHelpers.h"
#include "app/widgets/Guarded.h"
#include "app/widgets/Prompter.h"
#include "app/widgets/Worker.h"

#include <QComboBox>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <climits>

namespace pandrel::app {

// What the worker needs, taken from the controls on the main thread before it starts.
struct TBackupJob {
    // The trailing separator lets Directory + Base and Directory + name be joined into paths
    // directly.
    QString Directory;  // with a trailing "/"
    QString Base;       // as typed
    // Widened from the int of the spin box.
    long long StartAt = 1;
    // Sorted case-insensitively in btnStartClick, so files are packed into folders in that order.
    QStringList Names;  // the chosen files, sorted
    // The size from GetTargetFolderSize, handed to TDiscPacker in the worker.
    double MaxFolderSize = 0;
};

namespace {

// Wraps a path in double quotes for messages; quotes inside it are left as they are.
QString Quoted(const QString& s) { return QLatin1Char('"') + s + QLatin1Char('"'); }

// File systems that hold no user files: the kernel's own views and the like.
bool IsPseudoFileSystem(const QByteArray& type) {
    static const char* const kPseudo[] = {"proc",   "sysfs",   "devtmpfs", "devpts",  "cgroup",      "cgroup2",
                                          "securityfs", "pstore", "bpf",   "tracefs", "debugfs",     "mqueue",
                                          "hugetlbfs", "autofs", "configfs", "fusectl", "binfmt_misc", "efivarfs",
                                          "nsfs",   "rpc_pipefs", "selinuxfs", "squashfs"};
    // An exact match on the file system type; a type not in the list, for example "ext4", returns
    // false and its volume is offered as a drive.
    for (const char* p : kPseudo)
        if (type == p) return true;
    return false;
}

QString XdgHome(const char* variable, const QString& fallback) {
    QString path = qEnvironmentVariable(variable);
    // An unset or relative XDG variable falls back to home plus the given suffix, as the XDG base
    // directory rules ask; e.g. with home /home/u and no XDG_CONFIG_HOME this gives
    // /home/u/.config.
    if (path.isEmpty() || !QDir::isAbsolutePath(path)) path = QDir::homePath() + fallback;
    return QDir::cleanPath(path);
}

}  // namespace

// Refused in the base folder name both as keys are typed (edtBaseDirectoryKeyPress), when text
// changes (edtBaseDirectoryChange) and again in ValidateOrganizerInput.
const QString TDiscBackupOrganizerForm::RefusedCharacters = QStringLiteral("\"*/:<>?\\|");

QStringList TDiscBackupOrganizerForm::RefusedFolders() {
    // Rebuilt on each call, so the XDG variables and home folder are read at the time of the
    // check.
    return {QStringLiteral("/"),
            QStringLiteral("/etc"),
            QStringLiteral("/boot"),
            QStringLiteral("/bin"),
            QStringLiteral("/sbin"),
            QStringLiteral("/lib"),
            QStringLiteral("/lib64"),
            QStringLiteral("/usr"),
            QStringLiteral("/usr/bin"),
            QStringLiteral("/usr/sbin"),
            QStringLiteral("/usr/lib"),
            QStringLiteral("/usr/share"),
            QStringLiteral("/opt"),
            QStringLiteral("/usr/local"),
            XdgHome("XDG_CONFIG_HOME", QStringLiteral("/.config")) + QStringLiteral("/autostart"),
            QStringLiteral("/etc/xdg/autostart"),
            XdgHome("XDG_DATA_HOME", QStringLiteral("/.local/share")) + QStringLiteral("/fonts"),
            QDir::homePath() + QStringLiteral("/.fonts"),
            QStringLiteral("/usr/share/fonts"),
            QStringLiteral("/usr/local/share/fonts")};
}

// FOperations shares the dialog's prompter and is set Silent just below; MoveFile's error text is
// what gets collected in FFailures.
TDiscBackupOrganizerForm::TDiscBackupOrganizerForm(TarvoGlobal& global, TPrompter& prompter, QWidget* parent)
    : QDialog(parent, Qt::Dialog), FGlobal(global), FPrompter(prompter),
      FOperations(std::make_unique<TFileOperations>(prompter)) {
    setObjectName(QStringLiteral("DiscBackupOrganizerForm"));
    setWindowTitle(QStringLiteral("Disc Backup Organizer"));
    setModal(true);
    FOperations->Silent = true;

    // Folder choice.
    auto* folderColumn = new QWidget(this);
    auto* folderLayout = new QVBoxLayout(folderColumn);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    DriveCombo = new QComboBox(folderColumn);
    DriveCombo->setObjectName(QStringLiteral("DriveCombo"));
    DirectoryListBox = new QTreeView(folderColumn);
    DirectoryListBox->setObjectName(QStringLiteral("DirectoryListBox"));
    DirectoryListBox->setHeaderHidden(true);
    DirectoryListBox->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DirectoryListBox->setSelectionMode(QAbstractItemView::SingleSelection);
    // The viewport is kept because mouse and wheel events reach it rather than the tree itself, so
    // eventFilter must watch both to notice the user taking over.
    FTreeViewport = DirectoryListBox->viewport();
    DirectoryListBox->installEventFilter(this);
    FTreeViewport->installEventFilter(this);
    // Using a scroll bar also stops the tree from following the chosen folder, just like a click,
    // wheel turn or key press.
    for (QScrollBar* bar : {DirectoryListBox->verticalScrollBar(), DirectoryListBox->horizontalScrollBar()})
        connect(bar, &QScrollBar::actionTriggered, this, [this] { FFollowDirectory = false; });
    auto* directoryPanel = new QWidget(folderColumn);
    directoryPanel->setObjectName(QStringLiteral("DirectoryPanel"));
    auto* directoryRow = new QHBoxLayout(directoryPanel);
    directoryRow->setContentsMargins(0, 0, 0, 0);
    DirectoryLabel = new TPathLabel(directoryPanel);
    DirectoryLabel->setObjectName(QStringLiteral("DirectoryLabel"));
    btnRefresh = new QToolButton(directoryPanel);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setToolTip(QStringLiteral("Refresh directory"));
    btnRefresh->setIcon(TIconLibrary::Icon(QStringLiteral("refresh")));
    btnRefresh->setAutoRaise(true);
    directoryRow->addWidget(DirectoryLabel, 1);
    directoryRow->addWidget(btnRefresh);
    folderLayout->addWidget(DriveCombo);
    folderLayout->addWidget(DirectoryListBox, 1);
    folderLayout->addWidget(directoryPanel);

    FileListBox = new QListWidget(this);
    FileListBox->setObjectName(QStringLiteral("FileListBox"));
    FileListBox->setSelectionMode(QAbstractItemView::ExtendedSelection);

    // Folder names.
    auto* nameGroup = new QGroupBox(QStringLiteral("Disc Backup Folder Name"), this);
    auto* nameForm = new QFormLayout(nameGroup);
    edtBaseDirectory = new QLineEdit(QStringLiteral("DISC_FOLDER_"), nameGroup);
    edtBaseDirectory->setObjectName(QStringLiteral("edtBaseDirectory"));
    // Filtered so that a refused character is caught in eventFilter before the line edit inserts
    // it.
    edtBaseDirectory->installEventFilter(this);
    edtStartAt = new QSpinBox(nameGroup);
    edtStartAt->setObjectName(QStringLiteral("edtStartAt"));
    edtStartAt->setRange(INT_MIN + 1, INT_MAX - 1);  // no bounds a user would meet
    edtStartAt->setValue(1);
    lblPreviewFolderName = new QLabel(nameGroup);
    lblPreviewFolderName->setObjectName(QStringLiteral("lblPreviewFolderName"));
    lblPreviewFolderName->setAlignment(Qt::AlignCenter);
    lblPreviewFolderName->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblPreviewFolderName->setMinimumHeight(26);
    nameForm->addRow(QStringLiteral("Base name of folders:"), edtBaseDirectory);
    nameForm->addRow(QStringLiteral("Start numbering folders at:"), edtStartAt);
    nameForm->addRow(lblPreviewFolderName);

    // Folder size.
    auto* sizeGroup = new QGroupBox(QStringLiteral("Disc Backup Folder Size"), this);
    auto* sizeGrid = new QGridLayout(sizeGroup);
    auto* sizeText = new QLabel(QStringLiteral("Choose CD, DVD or Blu-ray, or select Custom... to enter a different size:"),
                                sizeGroup);
    sizeText->setWordWrap(true);
    cboFolderSize = new QComboBox(sizeGroup);
    cboFolderSize->setObjectName(QStringLiteral("cboFolderSize"));
    cboFolderSize->addItems({QStringLiteral("Standard CD - 700 MB"), QStringLiteral("Standard DVD - 4.7 GB"),
                             QStringLiteral("Blu-ray Disc - 25 GB"), QStringLiteral("Custom...")});
    auto spin = [sizeGroup](const char* name, int value) {
        auto* s = new QSpinBox(sizeGroup);
        s->setObjectName(QLatin1String(name));
        // Each unit may be 0 to 999; the boxes stay disabled until Custom... is chosen.
        s->setRange(0, 999);
        s->setValue(value);
        s->setEnabled(false);
        return s;
    };
    edtGB = spin("edtGB", 0);
    // The starting values match the first choice, CD, which cboFolderSizeChange sets as 0 GB, 700
    // MB, 0 KB.
    edtMB = spin("edtMB", 700);
    edtKB = spin("edtKB", 0);
    lblGB = new QLabel(QStringLiteral("Gigabytes:"), sizeGroup);
    lblMB = new QLabel(QStringLiteral("Megabytes:"), sizeGroup);
    lblKB = new QLabel(QStringLiteral("Kilobytes:"), sizeGroup);
    for (QLabel* l : {lblGB, lblMB, lblKB}) l->setEnabled(false);
    lblTargetFolderSize = new QLabel(QStringLiteral("Target folder size:"), sizeGroup);
    lblTargetFolderSize->setObjectName(QStringLiteral("lblTargetFolderSize"));
    sizeGrid->addWidget(sizeText, 0, 0, 1, 6);
    sizeGrid->addWidget(cboFolderSize, 1, 0, 1, 6);
    sizeGrid->addWidget(lblGB, 2, 0);
    sizeGrid->addWidget(edtGB, 2, 1);
    sizeGrid->addWidget(lblMB, 2, 2);
    sizeGrid->addWidget(edtMB, 2, 3);
    sizeGrid->addWidget(lblKB, 2, 4);
    sizeGrid->addWidget(edtKB, 2, 5);
    sizeGrid->addWidget(lblTargetFolderSize, 3, 0, 1, 6);

    btnStart = new QPushButton(QStringLiteral("Start"), this);
    btnStart->setObjectName(QStringLiteral("btnStart"));
    btnStart->setIcon(TIconLibrary::Icon(QStringLiteral("backup_organizer")));
    btnStart->setMinimumHeight(34);

    auto* top = new QHBoxLayout;
    top->addWidget(folderColumn, 1);
    top->addWidget(FileListBox, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(nameGroup, 1);
    bottom->addWidget(sizeGroup, 1);
    auto* startRow = new QHBoxLayout;
    startRow->addStretch();
    startRow->addWidget(btnStart);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(bottom);
    layout->addLayout(startRow);
    resize(760, 560);

    // The worker and its progress dialog are kept for the form's life; btnStartClick reuses the
    // dialog for each run.
    BackupReadyThread = new TWorker(FPrompter, this);
    BackupReadyThread->setObjectName(QStringLiteral("BackupReadyThread"));
    BackupReadyThread->Dialog().setObjectName(QStringLiteral("BackupReadyThreadDialog"));

    // activated fires only on a choice made by the user, so the setCurrentIndex calls in
    // SetDirectory and FillDrives do not jump the tree to the drive's root.
    connect(DriveCombo, &QComboBox::activated, this, [this] { DriveComboChange(); });
    connect(btnRefresh, &QToolButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnRefreshClick(); }); });
    // Switching among CD, DVD, Blu-ray and Custom refills the three boxes and the size label.
    connect(cboFolderSize, &QComboBox::currentIndexChanged, this, [this] { cboFolderSizeChange(); });
    // The size label follows the custom size as it is typed, not only a change of the choice.
    for (QSpinBox* s : {edtGB, edtMB, edtKB}) connect(s, &QSpinBox::valueChanged, this, [this] { UpdateTargetFolderSizeLabel(); });
    connect(edtBaseDirectory, &QLineEdit::textChanged, this, [this] { edtBaseDirectoryChange(); });
    connect(edtStartAt, &QSpinBox::valueChanged, this, [this] { edtStartAtChange(); });
    connect(btnStart, &QPushButton::clicked, this, [this] { Guarded(FPrompter, [this] { btnStartClick(); }); });

    // FormCreate: the user's desktop folder (the home folder where there is none), and the size label.
    FillDrives();
    // FillDrives must run first, because SetDirectory finds the folder's drive among the combo's
    // entries; a missing desktop folder falls back to home.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!TFileOperations::IsFolder(start)) start = QDir::homePath();
    SetDirectory(start);
    UpdateTargetFolderSizeLabel();
    UpdatePreview();
}

TDiscBackupOrganizerForm::~TDiscBackupOrganizerForm() = default;

// ---- Folders and files ----

void TDiscBackupOrganizerForm::FillDrives() {
    // The current root is remembered by its data and chosen again after the refill if it is still
    // mounted; otherwise the first entry stays current.
    const QString current = DriveCombo->currentData().toString();
    DriveCombo->clear();
    QStringList roots;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (volume.isValid() && volume.isReady() && !IsPseudoFileSystem(volume.fileSystemType()))
            roots << volume.rootPath();
    // The same root path may be listed by more than one mounted volume, and it is kept once.
    roots.removeDuplicates();
    roots.sort();
    // The root path serves as both the shown text and the item data that FillDrives and
    // SetDirectory look up.
    for (const QString& root : roots) DriveCombo->addItem(QFileIconProvider().icon(QFileIconProvider::Drive), root, root);
    const int keep = DriveCombo->findData(current);
    if (keep >= 0) DriveCombo->setCurrentIndex(keep);
}

void TDiscBackupOrganizerForm::SetDirectory(const QString& folder) {
    // An absolute, cleaned path, so the prefix tests below compare like with like, e.g.
    // "/home/u/./x/" becomes "/home/u/x".
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    // The drive that holds the folder: the longest mount point above it.
    int drive = -1, longest = -1;
    for (int i = 0; i < DriveCombo->count(); ++i) {
        const QString root = DriveCombo->itemData(i).toString();
        // "/" is above every path, and the "/" suffix keeps "/mnt/a" from matching "/mnt/ab"; with
        // roots "/" and "/home" and the path "/home/u/x", "/home" wins because its length 5 beats
        // 1.
        const bool above = root == QLatin1String("/") || path == root || path.startsWith(root + QLatin1Char('/'));
        if (above && root.size() > longest) {
            drive = i;
            longest = static_cast<int>(root.size());
        }
    }
    // With no matching drive (for example an empty combo) the system root is used and the combo is
    // left as it is.
    const QString root = drive >= 0 ? DriveCombo->itemData(drive).toString() : QDir::rootPath();
    if (drive >= 0) DriveCombo->setCurrentIndex(drive);
    // A new model is built only when there is none or the root changed, so moving within one drive
    // keeps the folders already read.
    if (!FFolders || FFolders->rootPath() != root) {
        auto* model = new QFileSystemModel(this);
        // Folders only, without "." and "..", and read-only so nothing can be renamed from the
        // tree.
        model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
        model->setReadOnly(true);
        model->setRootPath(root);
        DirectoryListBox->setModel(model);
        // Only the name column is shown; size, type and date are hidden.
        for (int c = 1; c < model->columnCount(); ++c) DirectoryListBox->hideColumn(c);
        DirectoryListBox->setRootIndex(model->index(root));
        // setModel gave the view a new selection model, so this connection is made again for each
        // model.
        connect(DirectoryListBox->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this] { DirectoryListBoxChange(); });
        // The folders around the chosen one are read in the background and sorted after they came, which moves
        // it: it is shown again after each such change.
        connect(model, &QFileSystemModel::directoryLoaded, this, [this] { FollowDirectory(); });
        connect(model, &QAbstractItemModel::rowsInserted, this, [this] { FollowDirectory(); });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { FollowDirectory(); });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { FollowDirectory(); });
        // The old model is deleted later, after the view has moved to the new one and its queued
        // signals have run.
        if (FFolders) FFolders->deleteLater();
        FFolders = model;
    }
    FDirectory = path;
    // Each folder set from code turns following back on; only user input in the tree or its scroll
    // bars turns it off.
    FFollowDirectory = true;
    // The folder is revealed at once if the model already knows it, and once more after layout
    // through FollowDirectory.
    RevealDirectory();
    FollowDirectory();
    DirectoryLabel->SetCaption(FDirectory);
    DirectoryLabel->SetHint(FDirectory);
    // The file list always follows the folder just set.
    FillFileList();
}

void TDiscBackupOrganizerForm::RevealDirectory() {
    const QModelIndex index = FFolders ? FFolders->index(FDirectory) : QModelIndex();
    // The index is invalid while the model has not yet read that path; the directoryLoaded and row
    // signals retry later through FollowDirectory.
    if (!index.isValid()) return;
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent()) DirectoryListBox->expand(p);
    {
        // Blocked so that setting the current item does not call DirectoryListBoxChange, which
        // would take FDirectory back from the model and fill the file list a second time.
        const QSignalBlocker block(DirectoryListBox->selectionModel());
        DirectoryListBox->setCurrentIndex(index);
    }
    // Left where it is when already in view, so the tree does not jump while folders arrive.
    if (!DirectoryListBox->viewport()->rect().contains(DirectoryListBox->visualRect(index)))
        DirectoryListBox->scrollTo(index, QAbstractItemView::PositionAtCenter);
}

void TDiscBackupOrganizerForm::FollowDirectory() {
    // FRevealQueued merges a burst of model signals into one queued reveal.
    if (!FFollowDirectory || FRevealQueued) return;
    // Queued: the view lays out and sizes itself after the change that called this, not during it.
    FRevealQueued = true;
    QTimer::singleShot(0, this, [this] {
        FRevealQueued = false;
        // Checked again because the user may have taken the tree over before the timer fired.
        if (FFollowDirectory) RevealDirectory();
    });
}

void TDiscBackupOrganizerForm::DriveComboChange() {
    const QString root = DriveCombo->currentData().toString();
    // The data is empty only when the combo holds no drives.
    if (!root.isEmpty()) SetDirectory(root);
}

void TDiscBackupOrganizerForm::DirectoryListBoxChange() {
    const QModelIndex current = DirectoryListBox->currentIndex();
    if (!current.isValid() || !FFolders) return;
    // The folder the user picked in the tree replaces FDirectory; following was already turned off
    // by that input in eventFilter.
    FDirectory = FFolders->filePath(current);
    DirectoryLabel->SetCaption(FDirectory);
    DirectoryLabel->SetHint(FDirectory);
    FillFileList();
}

void TDiscBackupOrganizerForm::FillFileList() {
    FileListBox->clear();
    // The folder's zip files that are not hidden, in name order (links are no files to back up).
    const QDir dir(FDirectory);
    const QStringList names = TFileOperations::PlainFilesIn(FDirectory, QStringLiteral("*.zip"));
    QFileIconProvider icons;
    // Each item's text is the bare file name, and btnStartClick later joins it to the folder to
    // build paths.
    for (const QString& name : names) FileListBox->addItem(new QListWidgetItem(icons.icon(QFileInfo(dir, name)), name));
}

void TDiscBackupOrganizerForm::btnRefreshClick() {
    FillDrives();
    // Kept before the model is dropped; clearing FFolders makes SetDirectory build a fresh model
    // even on the same root, so the tree is read from disk again.
    const QString folder = FDirectory;
    if (FFolders) {
        FFolders->deleteLater();
        FFolders = nullptr;
    }
    // A folder that has disappeared falls back to home.
    SetDirectory(TFileOperations::IsFolder(folder) ? folder : QDir::homePath());
}

void TDiscBackupOrganizerForm::FormActivate() {
    UpdatePreview();
    // The dialog is reused, so drives, folders and files are read again on each show.
    btnRefreshClick();
}

void TDiscBackupOrganizerForm::showEvent(QShowEvent* event) {
    CentreOnParent(this);
    QDialog::showEvent(event);
    // Called after the base showEvent, so the refresh runs on a dialog that is being shown.
    FormActivate();
}

// ---- Names and sizes ----

double TDiscBackupOrganizerForm::GetTargetFolderSize() const {
    // The combo's index and the three spin values go to TargetFolderSize, which does the
    // calculation.
    return TargetFolderSize(cboFolderSize->currentIndex(), edtGB->value(), edtMB->value(), edtKB->value());
}

void TDiscBackupOrganizerForm::UpdateTargetFolderSizeLabel() {
    // The size is stored as well as shown, and ValidateOrganizerInput reads it again just before a
    // start.
    iMaxFolderSize = GetTargetFolderSize();
    // Adding 0.5 before truncating rounds a non-negative size to the nearest byte, e.g. 733.6
    // becomes 734.
    lblTargetFolderSize->setText(QStringLiteral("Target folder size: ") +
                                 QLocale().toString(static_cast<qlonglong>(iMaxFolderSize + 0.5)) +
                                 QStringLiteral(" bytes"));
}

void TDiscBackupOrganizerForm::cboFolderSizeChange() {
    // GB, MB and KB shown in the boxes for each choice, so a DVD appears as 4 GB 700 MB; Custom
    // starts from zero in all three.
    static const int kBreakdown[4][3] = {{0, 700, 0}, {4, 700, 0}, {25, 0, 0}, {0, 0, 0}};
    // The clamp turns -1 (no current item) into the CD row and any larger index into Custom.
    const int item = std::clamp(cboFolderSize->currentIndex(), 0, 3);
    const bool custom = item == 3;
    for (QWidget* w : std::initializer_list<QWidget*>{edtGB, edtMB, edtKB, lblGB, lblMB, lblKB}) w->setEnabled(custom);
    {
        // Blocked so the three setValue calls do not each rewrite the label; it is updated once
        // afterwards.
        const QSignalBlocker g(edtGB), m(edtMB), k(edtKB);
        edtGB->setValue(kBreakdown[item][0]);
        edtMB->setValue(kBreakdown[item][1]);
        edtKB->setValue(kBreakdown[item][2]);
    }
    UpdateTargetFolderSizeLabel();
}

void TDiscBackupOrganizerForm::UpdatePreview() {
    const QString base = edtBaseDirectory->text();
    // Shows the first folder name, e.g. "DISC_FOLDER_" with start 1 gives "DISC_FOLDER_1"; the
    // worker may use a later number if that name is taken.
    lblPreviewFolderName->setText(base.trimmed().isEmpty() ? QStringLiteral("Preview Folder Name")
                                                           : base + QString::number(edtStartAt->value()));
}

bool TDiscBackupOrganizerForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FTreeViewport || watched == DirectoryListBox) {
        switch (event->type()) {
            // The user takes the tree over: it no longer moves by itself.
            case QEvent::MouseButtonPress:
            case QEvent::Wheel:
            case QEvent::KeyPress: FFollowDirectory = false; break;
            // Sized (shown, or the window resized): the chosen folder may have left the view.
            case QEvent::Resize: FollowDirectory(); break;
            default: break;
        }
    }
    if (watched == edtBaseDirectory && event->type() == QEvent::KeyPress) {
        const QString text = static_cast<QKeyEvent*>(event)->text();
        // Only key text of a single character is checked; returning true swallows the key, so a
        // refused character is never inserted, while other keys go on to the line edit.
        if (text.size() == 1 && !edtBaseDirectoryKeyPress(text[0])) return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TDiscBackupOrganizerForm::edtBaseDirectoryKeyPress(QChar key) {
    // An allowed character lets the key through; a refused one shows an error and blocks it.
    if (!RefusedCharacters.contains(key)) return true;
    FPrompter.MessageBox({QStringLiteral("Error"), QString(key) + QStringLiteral(" cannot be used in a file or folder name."),
                          TMsgIcon::Error, mbOK});
    return false;
}

void TDiscBackupOrganizerForm::edtBaseDirectoryChange() {
    // Cleaned on every change, so a pasted "../x" can never name a folder outside the chosen one.
    const QString text = edtBaseDirectory->text();
    QString clean;
    for (QChar c : text)
        if (!RefusedCharacters.contains(c) && c != QChar(0)) clean += c;
    if (clean != text) {
        // Blocked so that putting the cleaned text back does not call this handler again.
        const QSignalBlocker block(edtBaseDirectory);
        edtBaseDirectory->setText(clean);
    }
    UpdatePreview();
}

// A new start number runs the same path; since the base text is unchanged, only the preview
// changes.
void TDiscBackupOrganizerForm::edtStartAtChange() { edtBaseDirectoryChange(); }

// ---- Starting ----

bool TDiscBackupOrganizerForm::ValidateOrganizerInput() {
    // An empty reason means the folder can be written; any other text is shown and the start is
    // refused.
    if (const QString why = TFileOperations::WhyFolderIsNotWritable(
            FDirectory, QStringLiteral("Its files cannot be moved."),
            QStringLiteral("Files cannot be moved on ") + Quoted(FDirectory) + QStringLiteral(". This is a read-only directory."));
        !why.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"), why, TMsgIcon::Error, mbOK});
        return false;
    }
    const QString base = edtBaseDirectory->text();
    // A base made only of spaces is refused, and focus goes to the field to fix it.
    if (base.trimmed().isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Enter a base name for the folders to be created."),
                              TMsgIcon::Information, mbOK});
        edtBaseDirectory->setFocus();
        return false;
    }
    // Checked again here: the folders are made from this name, whatever reached the field.
    for (QChar c : base) {
        if (RefusedCharacters.contains(c) || c == QChar(0)) {
            FPrompter.MessageBox({QStringLiteral("Error"), QString(c) + QStringLiteral(" cannot be used in a file or folder name."),
                                  TMsgIcon::Error, mbOK});
            edtBaseDirectory->setFocus();
            return false;
        }
    }
    // At least one file in the list must be selected.
    if (FileListBox->selectedItems().isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("Select the files that are to be organized."),
                              TMsgIcon::Information, mbOK});
        return false;
    }
    // Read again so that the job gets the sizes as they are at this moment.
    iMaxFolderSize = GetTargetFolderSize();
    return true;
}

void TDiscBackupOrganizerForm::btnStartClick() {
    // The system's own folders are refused; folders below them are not.
    for (const QString& refused : RefusedFolders()) {
        // Matched both as cleaned text and through SameFolder, and either match refuses the
        // folder.
        if (QDir::cleanPath(FDirectory) == QDir::cleanPath(refused) || TFileOperations::SameFolder(refused, FDirectory)) {
            FPrompter.MessageBox({QStringLiteral("Error"),
                                  QStringLiteral("Cannot organize files in the ") + Quoted(FDirectory) +
                                      QStringLiteral(" folder."),
                                  TMsgIcon::Error, mbOK});
            return;
        }
    }
    // System folders are refused before the other checks and before any question is asked.
    if (!ValidateOrganizerInput()) return;
    // Both questions must be answered Yes, in this order; any other answer stops before anything
    // is moved.
    for (const QString& question :
         {QStringLiteral("Are you certain that you have not selected any operating system or program files that might "
                         "cause your operating system or applications to malfunction or stop working?"),
          QStringLiteral("Are you certain that you have specified the correct disc backup folder size?")}) {
        // The files are moved, never replaced, and can be moved back: Return may answer Yes.
        if (FPrompter.MessageBox({QStringLiteral("Confirmation"), question, TMsgIcon::Warning, mbYes | mbNo, mbYes}) !=
            TModalResult::mrYes)
            return;
    }

    // Shared, so the lambda given to Run keeps the job alive, and job->Names is still read for the
    // message after Run returns.
    auto job = std::make_shared<TBackupJob>();
    job->Directory = TMainForm::IncludeTrailingDelimiter(FDirectory);
    job->Base = edtBaseDirectory->text();
    job->StartAt = edtStartAt->value();
    // In name order (letter case ignored), each name exactly as the folder holds it.
    TStringList sorted(true, TDuplicates::dupAccept);
    // TStringList is sorted and accepts duplicates, so two names that differ only in letter case
    // both stay.
    for (const QListWidgetItem* item : FileListBox->selectedItems()) sorted.Add(item->text());
    job->Names = sorted.Items();
    job->MaxFolderSize = iMaxFolderSize;

    TProgressDialog& dialog = BackupReadyThread->Dialog();
    dialog.SetCaption(QStringLiteral("Moving Files"));
    dialog.SetInfoText(QString());
    // The maximum is the file count, and the worker sets i + 1 for each file, so the bar is full
    // on the last one.
    dialog.SetMaximum(static_cast<int>(job->Names.size()));
    dialog.SetPosition(0);
    // Reset before each run; the worker adds to both counters.
    FMoved = 0;
    FFailures.clear();
    // bAbortProcess goes to Run, and the worker loop checks it before each file.
    BackupReadyThread->Run([this, job] { BackupReadyThreadExecute(*job); }, &bAbortProcess);

    // Refreshed so moved files leave the list and the new numbered folders show in the tree.
    btnRefreshClick();
    // Failures are reported even after an abort; "All Done!" appears only when nothing failed and
    // no abort happened, so an abort without failures shows no message.
    if (!FFailures.isEmpty()) {
        FPrompter.MessageBox({QStringLiteral("Error"),
                              QStringLiteral("%1 of %2 files were moved. These files could not be moved:\n")
                                      .arg(FMoved)
                                      .arg(job->Names.size()) +
                                  FFailures.join(QLatin1Char('\n')),
                              TMsgIcon::Error, mbOK});
    } else if (!bAbortProcess) {
        // Reached only when every chosen file was moved.
        FPrompter.MessageBox({QStringLiteral("Information"), QStringLiteral("All Done!"), TMsgIcon::Information, mbOK});
    }
}

void TDiscBackupOrganizerForm::BackupReadyThreadExecute(const TBackupJob& job) {
    TProgressDialog& dialog = BackupReadyThread->Dialog();
    // A folder of the first free number from the start value; made here, so a name that appears meanwhile is
    // passed over instead of shared.
    auto open = [&job]() -> QString {
        QString error;
        // An empty result means no folder was made, and error holds the reason.
        const QString folder = TFileOperations::CreateNumberedFolder(job.Directory + job.Base, job.StartAt, &error);
        // Throwing ends the whole run with that reason; files moved before it stay in their new
        // folders.
        if (folder.isEmpty()) throw EPandrelError(error.toStdString());
        return folder;
    };
    // The first folder is made before any file is looked at, even if every file then fails.
    QString target = open();
    TDiscPacker packer(job.MaxFolderSize);
    const int count = static_cast<int>(job.Names.size());
    for (int i = 0; i < count; ++i) {
        // Abort is checked only before each file, so the file in progress finishes moving.
        if (bAbortProcess) break;
        const QString& name = job.Names[i];
        const QString path = job.Directory + name;
        // i + 1, so after the third of three files the position is 3.
        dialog.SetPosition(i + 1);
        dialog.SetInfoText(QStringLiteral("Processing: ") + name);
        // Its journal would not go with it: an update cut short is put back first (which may change its size),
        // and a file that keeps a journal beside it stays, counting for no folder.
        if (const QString why = PutBackInterruptedUpdate(path); !why.isEmpty()) {
            FFailures << Quoted(name) + QStringLiteral(" stays where it is.\n") + why;
            if (OnFileDone) OnFileDone(i);
            continue;
        }
        // A negative size means the path is no longer a regular file.
        const qint64 size = TFileOperations::RegularFileSize(path);
        if (size < 0) {
            // Gone (or no longer a file) since it was chosen: it counts for no folder.
            FFailures << Quoted(name) + QStringLiteral(" cannot be found.");
            if (OnFileDone) OnFileDone(i);
            continue;
        }
        // When Add returns true, a new numbered folder is opened and this file goes into it.
        if (packer.Add(size)) target = open();
        QString error;
        // A successful move counts in FMoved; on failure, MoveFile's error text is added to
        // FFailures and the loop goes on.
        if (FOperations->MoveFile(path, target + name, false, &error))
            ++FMoved;
        else
            FFailures << error;
        // OnFileDone, when set, gets the index of every file handled, whether it stayed, was
        // missing, moved or failed, but not after an abort.
        if (OnFileDone) OnFileDone(i);
    }
}

}  // namespace pandrel::app
