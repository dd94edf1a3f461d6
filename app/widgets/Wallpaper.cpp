// Wallpaper back ends for GNOME and its kin, Cinnamon, MATE, Xfce and KDE Plasma, and the wallpaper files.
#include "app/widgets/Wallpaper.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryFile>
#include <QUrl>

#include <cstring>

namespace pandrel::app {

namespace {

// Used for both waits in Run, so one command may take up to 15 s to start and then up to 15 s more
// to finish.
constexpr int kCommandTimeoutMs = 15000;
const QString kFilePrefix = QStringLiteral("pandrelwp-");
const QString kFileSuffix = QStringLiteral(".bmp");

// A GVariant text form of a string, as gsettings parses its value argument.
QString VariantString(const QString& s) {
    // The backslashes are doubled before the quotes are escaped; the other order would double the
    // backslash just added in front of each quote. For example, a'b becomes 'a\'b' and a\b becomes
    // 'a\\b'.
    QString q = s;
    q.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    q.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

QString FileUri(const QString& file) { return QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()); }

// A JavaScript string literal of s, as the Plasma shell's script reads it.
QString ScriptString(const QString& s) {
    // Wraps the string in a one-element JSON array so that Qt's JSON writer does the escaping. For
    // example, a"b is written as ["a\"b"], and dropping the first and last byte leaves "a\"b",
    // quotes included.
    const QByteArray json = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

}  // namespace

std::unique_ptr<TWallpaperBackend> TCommandWallpaper::ForDesktop(const QString& xdgCurrentDesktop) {
    // The names are upper-cased so that "X-Cinnamon" and "KDE" match the upper-case lists below.
    // Empty parts are skipped, so "ubuntu:GNOME" gives UBUNTU and GNOME, and only the GNOME test
    // matches.
    const QStringList names = xdgCurrentDesktop.toUpper().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    auto has = [&](std::initializer_list<const char*> any) {
        for (const char* n : any)
            if (names.contains(QLatin1String(n))) return true;
        return false;
    };
    // The desktops built on GNOME's settings name themselves first ("Budgie:GNOME"); those with settings of
    // their own are told apart before them.
    if (has({"X-CINNAMON", "CINNAMON"})) return std::make_unique<TCommandWallpaper>(TDesktop::Cinnamon);
    if (has({"MATE"})) return std::make_unique<TCommandWallpaper>(TDesktop::MATE);
    if (has({"XFCE"})) return std::make_unique<TCommandWallpaper>(TDesktop::XFCE);
    if (has({"KDE"})) return std::make_unique<TCommandWallpaper>(TDesktop::KDE);
    if (has({"GNOME", "GNOME-CLASSIC", "GNOME-FLASHBACK", "UNITY", "BUDGIE", "PANTHEON"}))
        return std::make_unique<TCommandWallpaper>(TDesktop::GNOME);
    // An unknown desktop, or an empty or unset variable, gives no back end at all.
    return nullptr;
}

QString TCommandWallpaper::Name() const {
    switch (FDesktop) {
        case TDesktop::GNOME: return QStringLiteral("GNOME");
        case TDesktop::Cinnamon: return QStringLiteral("Cinnamon");
        case TDesktop::MATE: return QStringLiteral("MATE");
        case TDesktop::XFCE: return QStringLiteral("Xfce");
        case TDesktop::KDE: return QStringLiteral("KDE Plasma");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

bool TCommandWallpaper::Run(const TCommand& command, QString* error, QString* output) const {
    QProcess process;
    process.start(command.Program, command.Arguments, QIODevice::ReadOnly);
    // This fails when the program is not on PATH or cannot be executed; errorString gives the
    // reason.
    if (!process.waitForStarted(kCommandTimeoutMs)) {
        if (error) *error = QStringLiteral("\"%1\" cannot be run: %2").arg(command.Program, process.errorString());
        return false;
    }
    // A command that hangs is killed, and the process is waited for again so that it has ended
    // before the QProcess object goes away.
    if (!process.waitForFinished(kCommandTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        if (error) *error = QStringLiteral("\"%1\" did not finish.").arg(command.Program);
        return false;
    }
    // A crash counts as a failure as much as a non-zero exit code does. What the command wrote to
    // standard error, trimmed, becomes the end of the message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        const QString said = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        if (error)
            *error = QStringLiteral("\"%1\" failed (exit status %2)").arg(command.Program).arg(process.exitCode()) +
                     (said.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + said);
        return false;
    }
    // Standard output is handed back only on success.
    if (output) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return true;
}

// Stops at the first command that fails, and the error is that command's error. The commands
// before it stay applied, and an empty list succeeds.
bool TCommandWallpaper::Run(const std::vector<TCommand>& commands, QString* error) const {
    for (const TCommand& c : commands)
        if (!Run(c, error)) return false;
    return true;
}

bool TCommandWallpaper::ApplyXfce(const QString& file, QString* error) const {
    // Xfce keeps a picture per monitor and workspace: every "last-image" property gets the file, and the
    // "image-style" beside it 1 (centred).
    QString listing;
    const QString xfconf = QStringLiteral("xfconf-query");
    // Lists every property of the xfce4-desktop channel, one path per line.
    if (!Run({xfconf, {QStringLiteral("-c"), QStringLiteral("xfce4-desktop"), QStringLiteral("-l")}}, error, &listing))
        return false;
    QStringList images;
    for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.trimmed().endsWith(QLatin1String("/last-image"))) images << line.trimmed();
    // When nothing is listed yet, the first monitor's first workspace is set, so that at least one
    // picture is shown.
    if (images.isEmpty()) images << QStringLiteral("/backdrop/screen0/monitor0/workspace0/last-image");
    std::vector<TCommand> commands;
    for (const QString& property : images) {
        // Cuts the 10 characters of "last-image" and appends "image-style". For example,
        // /backdrop/screen0/monitor0/workspace0/last-image becomes
        // /backdrop/screen0/monitor0/workspace0/image-style.
        const QString style = property.left(property.size() - int(std::strlen("last-image"))) + QStringLiteral("image-style");
        // -n creates the property when it is missing, and a new property needs the type given by
        // -t.
        commands.push_back({xfconf, {"-c", "xfce4-desktop", "-p", property, "-n", "-t", "string", "-s", file}});
        commands.push_back({xfconf, {"-c", "xfce4-desktop", "-p", style, "-n", "-t", "int", "-s", "1"}});
    }
    return Run(commands, error);
}

bool TCommandWallpaper::Apply(const QString& file, QString* error) {
    const QString gsettings = QStringLiteral("gsettings");
    switch (FDesktop) {
        case TDesktop::GNOME: {
            // From GNOME 42 the dark style has a picture of its own, and both show the file; older schemas lack
            // that key, and setting it would fail after the desktop already shows the new file.
            const QString schema = QStringLiteral("org.gnome.desktop.background");
            QString keys;
            // gsettings prints one key of the schema per line; a schema it cannot list ends the
            // apply here, before anything is set.
            if (!Run({gsettings, {"list-keys", schema}}, error, &keys)) return false;
            std::vector<TCommand> commands{{gsettings, {"set", schema, "picture-uri", VariantString(FileUri(file))}}};
            // Only a whole line counts, so a key that merely starts with this name does not match.
            if (keys.split(QLatin1Char('\n'), Qt::SkipEmptyParts).contains(QStringLiteral("picture-uri-dark")))
                commands.push_back({gsettings, {"set", schema, "picture-uri-dark", VariantString(FileUri(file))}});
            // The picture mode is set after the file, so the centring applies to the new picture.
            commands.push_back({gsettings, {"set", schema, "picture-options", "'centered'"}});
            return Run(commands, error);
        }
        case TDesktop::Cinnamon: {
            // Cinnamon's schema takes a URI like GNOME's, whereas MATE's takes a plain path.
            const QString schema = QStringLiteral("org.cinnamon.desktop.background");
            return Run({{gsettings, {"set", schema, "picture-uri", VariantString(FileUri(file))}},
                        {gsettings, {"set", schema, "picture-options", "'centered'"}}},
                       error);
        }
        case TDesktop::MATE: {
            const QString schema = QStringLiteral("org.mate.background");
            // picture-filename holds the path itself, quoted as a GVariant string, not a file URI.
            return Run({{gsettings, {"set", schema, "picture-filename", VariantString(file)}},
                        {gsettings, {"set", schema, "picture-options", "'centered'"}}},
                       error);
        }
        case TDesktop::XFCE: return ApplyXfce(file, error);
        case TDesktop::KDE: {
            // FillMode 6 is centred, unscaled.
            const QString script =
                QStringLiteral("var all = desktops(); for (var i = 0; i < all.length; i++) { var d = all[i];"
                               " d.wallpaperPlugin = 'org.kde.image';"
                               " d.currentConfigGroup = ['Wallpaper', 'org.kde.image', 'General'];"
                               " d.writeConfig('Image', %1); d.writeConfig('FillMode', 6); }")
                    .arg(ScriptString(FileUri(file)));
            // --print-reply makes dbus-send wait for the shell's answer. The script travels as a
            // single string argument typed by the "string:" prefix.
            return Run({{QStringLiteral("dbus-send"),
                         {"--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
                          "org.kde.PlasmaShell.evaluateScript", QStringLiteral("string:") + script}}},
                       error);
        }
    }
    // Reached only by a value outside the enumeration.
    return false;
}

bool TCommandWallpaper::Remove(QString* error) {
    const QString gsettings = QStringLiteral("gsettings");
    switch (FDesktop) {
        case TDesktop::GNOME:
            // Only the mode changes; the picture setting stays, so Apply can show a picture again.
            return Run({{gsettings, {"set", "org.gnome.desktop.background", "picture-options", "'none'"}}}, error);
        case TDesktop::Cinnamon:
            return Run({{gsettings, {"set", "org.cinnamon.desktop.background", "picture-options", "'none'"}}}, error);
        case TDesktop::MATE:
            return Run({{gsettings, {"set", "org.mate.background", "picture-options", "'none'"}}}, error);
        case TDesktop::XFCE: {
            QString listing;
            // Unlike ApplyXfce, there is no fallback: with no image-style listed, the command list
            // is empty and the removal succeeds without doing anything.
            if (!Run({QStringLiteral("xfconf-query"), {"-c", "xfce4-desktop", "-l"}}, error, &listing)) return false;
            std::vector<TCommand> commands;
            for (const QString& line : listing.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                if (line.trimmed().endsWith(QLatin1String("/image-style")))
                    commands.push_back({QStringLiteral("xfconf-query"),
                                        {"-c", "xfce4-desktop", "-p", line.trimmed(), "-s", "0"}});
            return Run(commands, error);
        }
        case TDesktop::KDE: {
            const QString script = QStringLiteral(
                "var all = desktops(); for (var i = 0; i < all.length; i++) { all[i].wallpaperPlugin = 'org.kde.color'; }");
            return Run({{QStringLiteral("dbus-send"),
                         {"--session", "--print-reply", "--dest=org.kde.plasmashell", "/PlasmaShell",
                          "org.kde.PlasmaShell.evaluateScript", QStringLiteral("string:") + script}}},
                       error);
        }
    }
    return false;
}

// ---- The files ----

QString TWallpaperFiles::Folder() {
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is treated like an unset one, and the default under the home folder
    // is used.
    if (data.isEmpty() || !QDir::isAbsolutePath(data)) data = QDir::homePath() + QStringLiteral("/.local/share");
    // cleanPath removes doubled or trailing separators. For example, /x/ gives /x/Pandrel.
    return QDir::cleanPath(data + QStringLiteral("/Pandrel"));
}

QString TWallpaperFiles::Save(const QImage& image, QString* error) {
    const QString folder = Folder();
    // mkpath also creates the missing parent folders, and it succeeds when the folder already
    // exists.
    if (!QDir().mkpath(folder)) {
        if (error) *error = QStringLiteral("The folder \"%1\" cannot be created.").arg(folder);
        return {};
    }
    // QTemporaryFile replaces the XXXXXX with random characters, so each save gets a name the
    // desktop has not seen, such as pandrelwp-a1B2c3.bmp. The prefix and suffix are what
    // RemoveAllBut matches on.
    QTemporaryFile file(folder + QLatin1Char('/') + kFilePrefix + QStringLiteral("XXXXXX") + kFileSuffix);
    // Without this, the file would be deleted when the QTemporaryFile object goes out of scope at
    // the end of Save.
    file.setAutoRemove(false);
    if (!file.open()) {
        if (error) *error = QStringLiteral("A file cannot be created in \"%1\": %2").arg(folder, file.errorString());
        return {};
    }
    // The desktop reads the file as the user's other programs do.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QString path = file.fileName();
    // The flush makes a failed write show up here, while the path can still be removed, rather
    // than being lost in close.
    if (!image.save(&file, "BMP") || !file.flush()) {
        // The reason is read before close, which could replace it.
        const QString why = file.errorString();
        file.close();
        QFile::remove(path);
        if (error) *error = QStringLiteral("\"%1\" cannot be written: %2").arg(path, why);
        return {};
    }
    file.close();
    return path;
}

void TWallpaperFiles::RemoveAllBut(const QString& keep) {
    const QDir folder(Folder());
    // Only file names are compared, so keep may be given as any path to the file. An empty keep
    // matches no name, and every wallpaper file is removed.
    const QString kept = QFileInfo(keep).fileName();
    for (const QString& name : folder.entryList({kFilePrefix + QLatin1Char('*') + kFileSuffix}, QDir::Files | QDir::Hidden))
        if (name != kept) QFile::remove(folder.absoluteFilePath(name));
}

QImage TWallpaperFiles::FitToScreen(const QImage& image, const QSize& screen) {
    // An invalid screen size, such as 0×0, leaves the picture as it is. Only a picture larger than
    // the screen in either direction is scaled.
    if (!screen.isValid() || (image.width() <= screen.width() && image.height() <= screen.height())) return image;
    // For example, 3000×1000 on a 1920×1080 screen becomes exactly 1920×1080, stretched
    // vertically.
    return image.scaled(screen, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace pandrel::app
