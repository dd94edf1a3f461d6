// The main window's controls, menus, fields and start-up defaults, and the resets its commands share.
#include "app/MainForm.h"

#include "app/ImageExifDialog.h"
#include "app/TarvoGlobal.h"
#include "app/widgets/FileOperations.h"
#include "app/widgets/IconLibrary.h"
#include "app/widgets/Wallpaper.h"
#include "app/widgets/Worker.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace pandrel::app {

namespace {
// Height shared by the folder panel and each column header, so the three headers line up as one
// band above the tree, the zip file list and the thumbnails.
constexpr int kHeaderHeight = 44;
// Left and right margins of the central layout around the splitter and the extract panel.
constexpr int kMargin = 15;
constexpr int kSplitterWidth = 7;
// Starting width of the folder and zip file columns, as passed to the splitter in CreateWorkArea.
constexpr int kColumnWidth = 275;
// Fixed height of the extract panel; the splitter above takes all remaining height.
constexpr int kExtractPanelHeight = 196;
constexpr int kThumbnailBarHeight = 31;
}  // namespace

// The steps run in a fixed order. CreateMenus comes before CreateWorkArea because the work area
// attaches MoveFilesMenu, AddDeleteImagesMenu, mnuThumbnailOptions and ThumbnailsViewerMenu to its
// buttons and viewer. The Connect calls follow once every widget exists. FormCreate runs last
// because its reset reaches the status panes, the menu actions and the lists.
TMainForm::TMainForm(TarvoGlobal& global, TPrompter& prompter, const TMainFormOptions& options, QWidget* parent)
    : QMainWindow(parent), FGlobal(global), FPrompter(prompter) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(ProductName);
    setWindowIcon(TIconLibrary::Icon(QStringLiteral("app")));
    CreateMenus();
    CreateWorkArea();
    CreateStatusBar();
    ConnectBrowsing();
    ConnectThumbnails();
    ConnectExtract();
    ConnectImages();
    ConnectZipFiles();
    ConnectCopies();
    ConnectCommands();
    FormCreate(options);
}

// Frees the two buffers made in FormCreate. The destructor body runs before the QMainWindow base
// destructor deletes the child widgets.
TMainForm::~TMainForm() {
    MemStream.reset();
    slZipFilesToExtract.reset();
}

// Trims surrounding whitespace, then appends '/' unless the path already ends with one. For
// example, " /tmp " becomes "/tmp/", and "/tmp/" stays as it is. An empty or all-blank folder
// gives "/".
QString TMainForm::IncludeTrailingDelimiter(const QString& folder) {
    QString f = folder.trimmed();
    if (!f.endsWith(QLatin1Char('/'))) f += QLatin1Char('/');
    return f;
}

// ---- Set-up ----

QAction* TMainForm::MenuItem(QMenu* menu, const QString& name, const QString& caption, const QString& icon) {
    // The object name lets the action be found by name. The icon is set only when one is given, so
    // the check and radio items of the thumbnail options carry none. The menu that creates the
    // action becomes its owner.
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (!icon.isEmpty()) a->setIcon(TIconLibrary::Icon(icon));
    return a;
}

// A flat 40x40 button with a 24-pixel icon. NoFocus keeps a click from taking keyboard focus away
// from the lists. ColumnHeader later moves the button into its header frame.
QToolButton* TMainForm::SpeedButton(QWidget* parent, const QString& name, const QString& hint, const QString& icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setIcon(TIconLibrary::Icon(icon));
    b->setIconSize(QSize(24, 24));
    b->setFixedSize(40, 40);
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// Builds the menu bar plus four popup menus that are not in the bar. The actions ending in _2 and
// _3 are separate QAction objects that repeat bar commands. Because of that, every Enable helper
// below lists each copy, and a new copy must be added there too.
void TMainForm::CreateMenus() {
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    mnuExit = MenuItem(file, "mnuExit", "Exit", "exit");

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    mnuViewFullSizeImage = MenuItem(view, "mnuViewFullSizeImage", "View Image in Full Size", "full_size_image");
    mnuViewImageExifInfo = MenuItem(view, "mnuViewImageExifInfo", "View Image EXIF Information", "view_image_exif");

    QMenu* actions = menuBar()->addMenu(QStringLiteral("&Actions"));
    mnuCopyZipFilesToNewLocation = MenuItem(actions, "mnuCopyZipFilesToNewLocation",
                                            "Copy Selected Zip Files to New Location", "copy_files");
    mnuMoveZipFilesToNewLocation = MenuItem(actions, "mnuMoveZipFilesToNewLocation",
                                            "Move Selected Zip Files to New Location", "move_files");
    mnuDeleteSelectedZipFiles = MenuItem(actions, "mnuDeleteSelectedZipFiles", "Delete the Selected Zip Files",
                                         "delete_files");
    mnuRenameSelectedZipFiles = MenuItem(actions, "mnuRenameSelectedZipFiles", "Rename the Selected Zip Files",
                                         "rename_files");
    actions->addSeparator();
    mnuExtractSelectedImages = MenuItem(actions, "mnuExtractSelectedImages", "Extract the Selected Images",
                                        "extract_images");
    mnuAddImagesToZipFile = MenuItem(actions, "mnuAddImagesToZipFile", "Add Additional Images to This Zip File",
                                     "picture_add");
    mnuDeleteImagesFromZipFile = MenuItem(actions, "mnuDeleteImagesFromZipFile",
                                          "Delete Selected Images from This Zip File", "picture_delete");

    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    mnuAddPasswordProtection = MenuItem(tools, "mnuAddPasswordProtection",
                                        "Create Password Protected Copy of Selected Zip Files", "key_add");
    mnuRemovePasswordProtection = MenuItem(tools, "mnuRemovePasswordProtection",
                                           "Create Non-Password Protected Copy of Selected Zip Files", "key_delete");
    tools->addSeparator();
    mnuDiscBackupReadyOrganizer = MenuItem(tools, "mnuDiscBackupReadyOrganizer", "Disc Backup Ready Organizer",
                                           "backup_organizer");

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuViewUserGuide = MenuItem(help, "mnuViewUserGuide", "User Guide", "help");
    mnuGetOnlineSupport = MenuItem(help, "mnuGetOnlineSupport", "Online Support", "information");
    help->addSeparator();
    mnuTarvoHomePage = MenuItem(help, "mnuTarvoHomePage", "Pandrel Home Page", "compress");
    mnuAboutTarvo = MenuItem(help, "mnuAboutTarvo", "About ...", "information");

    // Owned by the window and opened from btnMoveFiles in the zip file column header.
    MoveFilesMenu = new QMenu(this);
    MoveFilesMenu->setObjectName("MoveFilesMenu");
    mnuCopyZipFilesToNewLocation_2 = MenuItem(MoveFilesMenu, "mnuCopyZipFilesToNewLocation_2",
                                              "Copy Selected Zip Files to New Location", "copy_files");
    mnuMoveZipFilesToNewLocation_2 = MenuItem(MoveFilesMenu, "mnuMoveZipFilesToNewLocation_2",
                                              "Move Selected Zip Files to New Location", "move_files");

    // Opened from btnDeleteSelectedImages in the thumbnail column header.
    AddDeleteImagesMenu = new QMenu(this);
    AddDeleteImagesMenu->setObjectName("AddDeleteImagesMenu");
    mnuAddImagesToZipFile_2 = MenuItem(AddDeleteImagesMenu, "mnuAddImagesToZipFile_2",
                                       "Add Additional Images to This Zip File", "picture_add");
    mnuDeleteImagesFromZipFile_2 = MenuItem(AddDeleteImagesMenu, "mnuDeleteImagesFromZipFile_2",
                                            "Delete Selected Images from This Zip File", "picture_delete");

    // Shown as the thumbnail viewer's right-click menu, which is wired up in CreateWorkArea.
    ThumbnailsViewerMenu = new QMenu(this);
    ThumbnailsViewerMenu->setObjectName("ThumbnailsViewerMenu");
    mnuViewFullSizeImage_3 = MenuItem(ThumbnailsViewerMenu, "mnuViewFullSizeImage_3", "View Image in Full Size",
                                      "full_size_image");
    mnuViewImageExifInfo_3 = MenuItem(ThumbnailsViewerMenu, "mnuViewImageExifInfo_3", "View Image EXIF Information",
                                      "view_image_exif");
    ThumbnailsViewerMenu->addSeparator();
    mnuExtractSelectedImages_3 = MenuItem(ThumbnailsViewerMenu, "mnuExtractSelectedImages_3",
                                          "Extract the Selected Images", "extract_images");
    mnuAddImagesToZipFile_3 = MenuItem(ThumbnailsViewerMenu, "mnuAddImagesToZipFile_3",
                                       "Add Additional Images to This Zip File", "picture_add");
    mnuDeleteImagesFromZipFile_3 = MenuItem(ThumbnailsViewerMenu, "mnuDeleteImagesFromZipFile_3",
                                            "Delete Selected Images from This Zip File", "picture_delete");
    ThumbnailsViewerMenu->addSeparator();
    mnuSetDesktopWallPaper_3 = MenuItem(ThumbnailsViewerMenu, "mnuSetDesktopWallPaper_3",
                                        "Set This Image as the Desktop Wallpaper", "add_wallpaper");
    // This item is not in EnableImageCommands, so it stays usable while no image is selected.
    mnuRemoveDesktopWallPaper_3 = MenuItem(ThumbnailsViewerMenu, "mnuRemoveDesktopWallPaper_3",
                                           "Remove Desktop Wallpaper", "delete_wallpaper");

    // The thumbnail options: one check item and three groups of radio items.
    mnuThumbnailOptions = new QMenu(this);
    mnuThumbnailOptions->setObjectName("mnuThumbnailOptions");
    mnuShowThumbnailsLoading = MenuItem(mnuThumbnailOptions, "mnuShowThumbnailsLoading",
                                        "Show Thumbnails Loading (Longer Loading Time)");
    mnuShowThumbnailsLoading->setCheckable(true);
    // For each entry, the created action is written through the QAction** slot, which fills the
    // member pointer the rest of the class uses. Index 0 of the list is the object name and index
    // 1 is the caption. The exclusive group, owned by the submenu, unchecks the other items when
    // one is checked.
    auto radioGroup = [this](QMenu* menu, const QList<std::pair<QAction**, QStringList>>& items) {
        auto* group = new QActionGroup(menu);
        group->setExclusive(true);
        for (const auto& [slot, nameAndCaption] : items) {
            *slot = MenuItem(menu, nameAndCaption[0], nameAndCaption[1]);
            (*slot)->setCheckable(true);
            group->addAction(*slot);
        }
    };
    QMenu* quality = mnuThumbnailOptions->addMenu(QStringLiteral("Thumbnails Image Quality"));
    radioGroup(quality, {{&mnuNormalImageQuality, {"mnuNormalImageQuality", "  Normal  "}},
                         {&mnuEnhancedImageQuality, {"mnuEnhancedImageQuality", "  Enhanced  (Longer Loading Time)"}}});
    // Only the quality default is set here; FormCreate checks the defaults of the other two
    // groups.
    mnuNormalImageQuality->setChecked(true);
    QMenu* number = mnuThumbnailOptions->addMenu(QStringLiteral("Number of Thumbnails Shown"));
    // Items are added in the order none, all, first 10. FormCreate checks Show All and sets
    // IndexOfShowThumbnails to 1, which relies on this order.
    radioGroup(number, {{&mnuShowNoImages, {"mnuShowNoImages", "Show None"}},
                        {&mnuShowAllImages, {"mnuShowAllImages", "Show All"}},
                        {&mnuShowFirst10Images, {"mnuShowFirst10Images", "Show First 10"}}});
    QMenu* size = mnuThumbnailOptions->addMenu(QStringLiteral("Thumbnail Size"));
    // Items are added in the order 100, 150, 200, 300. FormCreate checks 150, sets
    // IndexOfThumbnailSize to 1 and sets the viewer to 150x150. Those three settings must change
    // together.
    radioGroup(size, {{&mnuThumbnailSize100, {"mnuThumbnailSize100", "100x100"}},
                      {&mnuThumbnailSize150, {"mnuThumbnailSize150", "150x150"}},
                      {&mnuThumbnailSize200, {"mnuThumbnailSize200", "200x200"}},
                      {&mnuThumbnailSize300, {"mnuThumbnailSize300", "300x300"}}});

    // Exit goes through close() and so through closeEvent, which refuses to close while a worker
    // job runs.
    connect(mnuExit, &QAction::triggered, this, &QWidget::close);
}

// The frame's object name "ColumnHeader" is what the style sheet set in CreateWorkArea matches.
// The bold label has stretch factor 1, so it pushes the buttons to the right edge. The label is
// handed back through the reference parameter, so the caller can name it and update its text
// later.
QWidget* TMainForm::ColumnHeader(QWidget* parent, QLabel*& label, const QString& caption,
                                 QList<QToolButton*> buttons) {
    auto* header = new QFrame(parent);
    header->setObjectName("ColumnHeader");
    header->setFixedHeight(kHeaderHeight);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(6, 2, 2, 2);
    row->setSpacing(0);
    label = new QLabel(caption, header);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    row->addWidget(label, 1);
    for (QToolButton* b : buttons) {
        // Each button is created under the column widget and moved here into the header.
        b->setParent(header);
        row->addWidget(b);
    }
    return header;
}

void TMainForm::CreateWorkArea() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(kMargin, 6, kMargin, 4);
    outer->setSpacing(6);

    // Holds three columns from left to right: folders, zip files, thumbnails. The extract panel
    // sits below it, outside the splitter.
    WorkArea = new QSplitter(Qt::Horizontal, central);
    WorkArea->setObjectName("WorkArea");
    WorkArea->setHandleWidth(kSplitterWidth);
    // A column can be dragged down to zero width and disappear.
    WorkArea->setChildrenCollapsible(true);

    // Folder column.
    auto* folderColumn = new QWidget(WorkArea);
    auto* folderLayout = new QVBoxLayout(folderColumn);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(0);
    // Built by hand rather than through ColumnHeader because it holds a TPathLabel and a refresh
    // button in a panel of its own. Its object name is also matched by the style sheet below.
    DirectoryPanel = new QFrame(folderColumn);
    DirectoryPanel->setObjectName("DirectoryPanel");
    DirectoryPanel->setFixedHeight(kHeaderHeight);
    auto* dirRow = new QHBoxLayout(DirectoryPanel);
    dirRow->setContentsMargins(6, 2, 2, 2);
    dirRow->setSpacing(0);
    lblSelectedFolder = new TPathLabel(DirectoryPanel);
    lblSelectedFolder->setObjectName("lblSelectedFolder");
    QFont bold = lblSelectedFolder->font();
    bold.setBold(true);
    lblSelectedFolder->setFont(bold);
    RefreshButtonPanel = new QWidget(DirectoryPanel);
    RefreshButtonPanel->setObjectName("RefreshButtonPanel");
    auto* refreshRow = new QHBoxLayout(RefreshButtonPanel);
    refreshRow->setContentsMargins(0, 0, 0, 0);
    btnRefreshDirectory = SpeedButton(RefreshButtonPanel, "btnRefreshDirectory", "Refresh the current directory",
                                      "refresh");
    refreshRow->addWidget(btnRefreshDirectory);
    dirRow->addWidget(lblSelectedFolder, 1);
    dirRow->addWidget(RefreshButtonPanel);
    ShellTree = new TFolderTree(folderColumn);
    ShellTree->setObjectName("ShellTree");
    folderLayout->addWidget(DirectoryPanel);
    folderLayout->addWidget(ShellTree, 1);

    // Zip file column.
    auto* zipColumn = new QWidget(WorkArea);
    auto* zipLayout = new QVBoxLayout(zipColumn);
    zipLayout->setContentsMargins(0, 0, 0, 0);
    zipLayout->setSpacing(0);
    // InstantPopup opens MoveFilesMenu on press instead of acting directly. The style sheet hides
    // the menu arrow, so the button looks like its neighbours.
    btnMoveFiles = SpeedButton(zipColumn, "btnMoveFiles", "Copy/move selected zip files to a new location", "move_files");
    btnMoveFiles->setMenu(MoveFilesMenu);
    btnMoveFiles->setPopupMode(QToolButton::InstantPopup);
    btnMoveFiles->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    btnDeleteFiles = SpeedButton(zipColumn, "btnDeleteFiles", "Delete the selected zip files", "delete_files");
    btnRenameFiles = SpeedButton(zipColumn, "btnRenameFiles", "Rename the selected zip files", "rename_files");
    // ColumnHeader assigns lblTotalZipFiles, which is why its object name can only be set after
    // this call.
    zipLayout->addWidget(ColumnHeader(zipColumn, lblTotalZipFiles, QStringLiteral("Total Files:"),
                                      {btnMoveFiles, btnDeleteFiles, btnRenameFiles}));
    lblTotalZipFiles->setObjectName("lblTotalZipFiles");
    ZipFileList = new TZipFileList(zipColumn);
    ZipFileList->setObjectName("ZipFileList");
    zipLayout->addWidget(ZipFileList, 1);

    // Thumbnail column.
    auto* thumbColumn = new QWidget(WorkArea);
    auto* thumbLayout = new QVBoxLayout(thumbColumn);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(0);
    btnViewFullSizeImage = SpeedButton(thumbColumn, "btnViewFullSizeImage", "View image in full size", "full_size_image");
    btnViewImageExifData = SpeedButton(thumbColumn, "btnViewImageExifData", "View image EXIF information",
                                       "view_image_exif");
    btnExtractSelectedImages = SpeedButton(thumbColumn, "btnExtractSelectedImages", "Extract the selected images",
                                           "extract_images");
    // Despite its name, this button only opens AddDeleteImagesMenu, which offers both adding and
    // deleting.
    btnDeleteSelectedImages = SpeedButton(thumbColumn, "btnDeleteSelectedImages",
                                          "Add images to/delete images from the zip file", "picture_add");
    btnDeleteSelectedImages->setMenu(AddDeleteImagesMenu);
    btnDeleteSelectedImages->setPopupMode(QToolButton::InstantPopup);
    btnDeleteSelectedImages->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    thumbLayout->addWidget(ColumnHeader(thumbColumn, lblTotalZipFileImages, QStringLiteral("Total Images:"),
                                        {btnViewFullSizeImage, btnViewImageExifData, btnExtractSelectedImages,
                                         btnDeleteSelectedImages}));
    lblTotalZipFileImages->setObjectName("lblTotalZipFileImages");
    ThumbnailViewer = new TThumbnailView(thumbColumn);
    ThumbnailViewer->setObjectName("ThumbnailViewer");
    // With a custom policy the viewer emits customContextMenuRequested with a position relative to
    // its viewport. That is why the lambda maps the point from viewport() to global coordinates
    // before the popup.
    ThumbnailViewer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ThumbnailViewer, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ThumbnailsViewerMenu->popup(ThumbnailViewer->viewport()->mapToGlobal(pos));
    });
    thumbLayout->addWidget(ThumbnailViewer, 1);
    auto* thumbBar = new QFrame(thumbColumn);
    thumbBar->setFixedHeight(kThumbnailBarHeight);
    auto* barRow = new QHBoxLayout(thumbBar);
    barRow->setContentsMargins(0, 2, 0, 0);
    // Shows its text beside the icon and opens mnuThumbnailOptions on press. The stretch after it
    // keeps it at the left of the bar.
    btnThumbnailOptions = new QToolButton(thumbBar);
    btnThumbnailOptions->setObjectName("btnThumbnailOptions");
    btnThumbnailOptions->setText(QStringLiteral("Thumbnail Options"));
    btnThumbnailOptions->setIcon(TIconLibrary::Icon(QStringLiteral("options")));
    btnThumbnailOptions->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    btnThumbnailOptions->setMenu(mnuThumbnailOptions);
    btnThumbnailOptions->setPopupMode(QToolButton::InstantPopup);
    barRow->addWidget(btnThumbnailOptions);
    barRow->addStretch();
    thumbLayout->addWidget(thumbBar);

    WorkArea->addWidget(folderColumn);
    WorkArea->addWidget(zipColumn);
    WorkArea->addWidget(thumbColumn);
    // Only the thumbnail column has a stretch factor, so width gained or lost when the window is
    // resized goes to it. The folder and zip columns keep their widths.
    WorkArea->setStretchFactor(2, 1);
    // These sizes act as weights. If their sum differs from the splitter's width, the splitter
    // spreads the difference over the columns in proportion to them.
    WorkArea->setSizes({kColumnWidth, kColumnWidth, 1000});

    outer->addWidget(WorkArea, 1);
    // The extract panel is created with the window as parent; addWidget then moves it into the
    // central layout.
    CreateExtractPanel();
    outer->addWidget(ExtractPanel);
    setCentralWidget(central);
    // The three column headers read as one band of panels above their views.
    central->setStyleSheet(QStringLiteral(
        "#ColumnHeader, #DirectoryPanel { border: 1px solid palette(mid); border-bottom: none;"
        " border-top-left-radius: 3px; border-top-right-radius: 3px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 palette(light), stop:1 palette(button)); }"));
}

void TMainForm::CreateExtractPanel() {
    ExtractPanel = new QWidget(this);
    ExtractPanel->setObjectName("ExtractPanel");
    ExtractPanel->setFixedHeight(kExtractPanelHeight);
    auto* row = new QHBoxLayout(ExtractPanel);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);

    // The choices are in this order, and FormCreate selects index 0, extracting the selected zip
    // files.
    rgExtractWhat = new TRadioGroup(QStringLiteral(" Extract What? "),
                                    {QStringLiteral("Extract selected zip files"),
                                     QStringLiteral("Extract all zip files in this folder"),
                                     QStringLiteral("Extract all zip files in this folder and subfolders")},
                                    ExtractPanel);
    rgExtractWhat->setObjectName("rgExtractWhat");

    auto* where = new QGroupBox(QStringLiteral(" Extract Where? "), ExtractPanel);
    grpExtractWhere = where;
    where->setObjectName("grpExtractWhere");
    auto* whereLayout = new QVBoxLayout(where);
    cboExtractToZipFileFolder = new QComboBox(where);
    cboExtractToZipFileFolder->setObjectName("cboExtractToZipFileFolder");
    // Index 0 puts everything in a single folder and index 1 gives each zip file its own folder;
    // FormCreate selects 1.
    cboExtractToZipFileFolder->addItems({QStringLiteral("Extract contents of all zip files to a single folder"),
                                         QStringLiteral("Extract contents of each zip file to a separate folder")});
    // This box starts checked, and the location button and label below start disabled along with
    // it.
    cbExtractToZipFileFolder = new QCheckBox(QStringLiteral("Extract contents to the same location as the zip file"), where);
    cbExtractToZipFileFolder->setObjectName("cbExtractToZipFileFolder");
    cbExtractToZipFileFolder->setChecked(true);
    btnLocation = new QPushButton(QStringLiteral("Extract Files To..."), where);
    btnLocation->setObjectName("btnLocation");
    btnLocation->setEnabled(false);
    lblLocation = new TPathLabel(where);
    lblLocation->setObjectName("lblLocation");
    lblLocation->setEnabled(false);
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(btnLocation);
    locationRow->addWidget(lblLocation, 1);
    whereLayout->addWidget(cboExtractToZipFileFolder);
    whereLayout->addWidget(cbExtractToZipFileFolder);
    whereLayout->addLayout(locationRow);
    whereLayout->addStretch();

    auto* options = new QGroupBox(QStringLiteral(" Extract Files "), ExtractPanel);
    auto* optionsLayout = new QVBoxLayout(options);
    Label1 = new QLabel(QStringLiteral("When duplicate filename exists:"), options);
    Label1->setObjectName("Label1");
    cboDuplicateFileAction = new QComboBox(options);
    cboDuplicateFileAction->setObjectName("cboDuplicateFileAction");
    // Index 0 is Rename, 1 is Replace and 2 is Skip; FormCreate selects Rename.
    cboDuplicateFileAction->addItems({QStringLiteral("Rename"), QStringLiteral("Replace"), QStringLiteral("Skip")});
    optionsLayout->addWidget(Label1);
    optionsLayout->addWidget(cboDuplicateFileAction);
    optionsLayout->addStretch();

    cbDeleteZipFiles = new QCheckBox(
        QStringLiteral("Delete each zip file after successfully extracting all the files from it"), ExtractPanel);
    cbDeleteZipFiles->setObjectName("cbDeleteZipFiles");
    // Added after the stretch, so the button sits at the bottom of the Extract Files group.
    btnExtractFiles = new QPushButton(QStringLiteral("Extract Files"), options);
    btnExtractFiles->setObjectName("btnExtractFiles");
    btnExtractFiles->setIcon(TIconLibrary::Icon(QStringLiteral("extract_images")));
    btnExtractFiles->setIconSize(QSize(24, 24));
    btnExtractFiles->setMinimumHeight(38);
    optionsLayout->addWidget(btnExtractFiles);

    // The long check box runs under the two right-hand groups.
    auto* right = new QGridLayout;
    right->setHorizontalSpacing(10);
    right->addWidget(where, 0, 0);
    right->addWidget(options, 0, 1);
    right->addWidget(cbDeleteZipFiles, 1, 0, 1, 2);
    right->setColumnStretch(0, 3);
    right->setColumnStretch(1, 2);

    // Stretch 0 keeps the radio group at its natural width; the grid on the right takes the rest.
    row->addWidget(rgExtractWhat, 0);
    row->addLayout(right, 1);
}

// Panes are added in this order: the zip glyph, panes 1 and 2 for the current zip file, the
// picture glyph, and panes 3 to 7 for the current image. ResetZipFileView clears panes 1 and 2,
// and ResetImageSelection clears panes 3 to 7.
void TMainForm::CreateStatusBar() {
    StatusBar = new TStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    GlyphStatus1 = StatusBar->AddGlyphPane("GlyphStatus1", TIconLibrary::Icon(QStringLiteral("zip")));
    StatusPane1 = StatusBar->AddTextPane("StatusPane1");
    StatusPane2 = StatusBar->AddTextPane("StatusPane2");
    GlyphStatus2 = StatusBar->AddGlyphPane("GlyphStatus2", TIconLibrary::Icon(QStringLiteral("picture")));
    StatusPane3 = StatusBar->AddTextPane("StatusPane3");
    StatusPane4 = StatusBar->AddTextPane("StatusPane4");
    StatusPane5 = StatusBar->AddTextPane("StatusPane5");
    StatusPane6 = StatusBar->AddTextPane("StatusPane6");
    StatusPane7 = StatusBar->AddTextPane("StatusPane7");
    setStatusBar(StatusBar);
}

void TMainForm::FormCreate(const TMainFormOptions& options) {
    // The splash screen stays up meanwhile; a plain wait of the main thread.
    if (options.StartupDelayMs > 0) QThread::msleep(static_cast<unsigned long>(options.StartupDelayMs));

    // Centres a 1000x750 window on the primary screen's available area. For example, with an area
    // of 1920x1040 at the origin, the centre is (959,519) and the top-left becomes (460,145). With
    // no primary screen, the position is left unchanged.
    resize(1000, 750);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect r(QPoint(0, 0), size());
        r.moveCenter(screen->availableGeometry().center());
        move(r.topLeft());
    }

    MemStream = std::make_unique<TMemoryStream>();
    slZipFilesToExtract = std::make_unique<TStringList>(false);
    // The temp folder is stored with a trailing '/', so a file name can be appended to it
    // directly.
    sWindowsTempFolder = IncludeTrailingDelimiter(QDir::tempPath());

    // These three defaults, together with Normal quality from CreateMenus, must agree with the
    // index fields and viewer settings set just below.
    mnuShowAllImages->setChecked(true);
    mnuThumbnailSize150->setChecked(true);
    mnuShowThumbnailsLoading->setChecked(true);

    rgExtractWhat->SetItemIndex(0);
    cboExtractToZipFileFolder->setCurrentIndex(1);
    cboDuplicateFileAction->setCurrentIndex(0);

    // Each value is the position of the checked item in its group: 1 is Show All in the number
    // group, and 1 is 150x150 in the size group.
    IndexOfShowThumbnails = 1;
    IndexOfThumbnailSize = 1;

    ThumbnailViewer->SetThumbnailSize(150, 150);
    ThumbnailViewer->SetEnhancedQuality(false);

    // Every command group starts as the empty folder view requires, instead of enabled: "Add Additional
    // Images to This Zip File" must not act while no zip file is current.
    ResetFolderView();
    // The tree opens at the start folder, whose zip files are then listed.
    if (!options.StartFolder.isEmpty()) ShellTree->OpenAt(options.StartFolder);
}

// ---- Resets and menu groups ----

void TMainForm::EnableImageCommands(bool enabled) {
    // Covers every copy of the commands that need a selected image. mnuViewImageExifInfo,
    // mnuViewImageExifInfo_3 and mnuRemoveDesktopWallPaper_3 are not listed, so this leaves them
    // as they are. The add-image items are handled separately because they depend on a current zip
    // file, not on a selected image.
    for (QAction* a : {mnuViewFullSizeImage, mnuExtractSelectedImages, mnuDeleteImagesFromZipFile,
                       mnuDeleteImagesFromZipFile_2, mnuViewFullSizeImage_3, mnuExtractSelectedImages_3,
                       mnuDeleteImagesFromZipFile_3, mnuSetDesktopWallPaper_3})
        a->setEnabled(enabled);
}

void TMainForm::EnableAddImageCommands(bool enabled) {
    // Each of the three add-image copies: the bar, the header button's menu and the thumbnail
    // context menu.
    for (QAction* a : {mnuAddImagesToZipFile, mnuAddImagesToZipFile_2, mnuAddImagesToZipFile_3}) a->setEnabled(enabled);
}

void TMainForm::EnableZipFileCommands(bool enabled) {
    // The eight zip file commands, including the two password items from Tools. The Disc Backup
    // Ready Organizer item is not listed and stays enabled.
    for (QAction* a : {mnuCopyZipFilesToNewLocation, mnuMoveZipFilesToNewLocation, mnuDeleteSelectedZipFiles,
                       mnuRenameSelectedZipFiles, mnuAddPasswordProtection, mnuRemovePasswordProtection,
                       mnuCopyZipFilesToNewLocation_2, mnuMoveZipFilesToNewLocation_2})
        a->setEnabled(enabled);
}

// The commands are enabled only when the list holds at least one zip file; an empty list disables
// all eight.
void TMainForm::UpdateZipFileMenus() { EnableZipFileCommands(ZipFileList->Count() > 0); }

// Clears the current image shared through FGlobal. The index -1 marks that no image is selected,
// and the size goes to 0x0. The EXIF dialog is reset only when its window exists, since the
// pointer is checked first.
void TMainForm::ResetImageSelection() {
    FGlobal.sCurrentImage.clear();
    FGlobal.iCurrentImageIndex = -1;
    FGlobal.iImageWidth = 0;
    FGlobal.iImageHeight = 0;
    for (TStatusPane* pane : {StatusPane3, StatusPane4, StatusPane5, StatusPane6, StatusPane7}) pane->SetCaption({});
    if (Windows.ImageExifDialog) Windows.ImageExifDialog->ResetImageInfo();
    EnableImageCommands(false);
}

// Each reset first calls the one below it, in the chain Folder, ZipFile, Thumbnail, Image
// selection. Calling any level therefore never leaves stale state at the levels beneath it.
void TMainForm::ResetThumbnailView() {
    ResetImageSelection();
    ThumbnailViewer->Clear();
    lblTotalZipFileImages->setText(QStringLiteral("Total Images: 0"));
    lblTotalZipFileImages->setToolTip(QString());
}

// Besides the thumbnails, it forgets the current zip file, its image list and count, and empties
// status panes 1 and 2.
void TMainForm::ResetZipFileView() {
    ResetThumbnailView();
    FGlobal.sCurrentZipFile.clear();
    FGlobal.slImageFiles.Clear();
    FGlobal.iImageCount = 0;
    StatusPane1->SetCaption({});
    StatusPane2->SetCaption({});
    EnableAddImageCommands(false);
}

// The full reset. The zip file commands are disabled here, and UpdateZipFileMenus turns them back
// on once the list has entries.
void TMainForm::ResetFolderView() {
    ResetZipFileView();
    ZipFileList->Clear();
    lblTotalZipFiles->setText(QStringLiteral("Total Files: 0"));
    lblTotalZipFiles->setToolTip(QString());
    EnableZipFileCommands(false);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A job behind a progress dialog must end (or be cancelled) first; its dialog is modal anyway.
    if (TWorker::AnyRunning()) {
        // Ignoring the event keeps the window open; the user can close again once the job has
        // ended.
        event->ignore();
        return;
    }
    event->accept();
    // Closed is emitted only after a close has been accepted, never for a refused one.
    emit Closed();
}

}  // namespace pandrel::app
