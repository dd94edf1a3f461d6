// The desktop wallpaper on the common Linux desktops: the picture file the program keeps for it under the
// user's data folder, and the back ends that tell a desktop to show a picture (centred, not tiled) or none.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace pandrel::app {

// One desktop's way to show a picture as the wallpaper or to show none. Main thread only.
class TWallpaperBackend {
public:
    virtual ~TWallpaperBackend() = default;
    // The desktop's name, for messages ("GNOME", "KDE Plasma", ...).
    virtual QString Name() const = 0;
    // Shows the picture file centred and not tiled; false, with the reason, when the desktop refused.
    virtual bool Apply(const QString& file, QString* error) = 0;
    // Shows no picture.
    virtual bool Remove(QString* error) = 0;
};

// A back end that runs the desktop's own settings tools (gsettings, xfconf-query, the Plasma shell's
// scripting call over D-Bus) found on PATH, each with an argument list (no shell in between). A command
// that cannot start or ends with a non-zero status is a failure, with what it printed as the reason.
class TCommandWallpaper : public TWallpaperBackend {
public:
    enum class TDesktop { GNOME, Cinnamon, MATE, XFCE, KDE };
    explicit TCommandWallpaper(TDesktop desktop) : FDesktop(desktop) {}

    // The back end for XDG_CURRENT_DESKTOP ("ubuntu:GNOME", "X-Cinnamon", "KDE", ...); null for a desktop it
    // does not know.
    static std::unique_ptr<TWallpaperBackend> ForDesktop(const QString& xdgCurrentDesktop);

    QString Name() const override;
    bool Apply(const QString& file, QString* error) override;
    bool Remove(QString* error) override;

private:
    struct TCommand {
        QString Program;
        QStringList Arguments;
    };
    bool Run(const std::vector<TCommand>& commands, QString* error) const;
    // Runs one command; its standard output in `output`.
    bool Run(const TCommand& command, QString* error, QString* output = nullptr) const;
    bool ApplyXfce(const QString& file, QString* error) const;
    TDesktop FDesktop;
};

// The picture files the program shows as wallpaper, under the user's data folder. Each gets a new name
// (desktops do not reload a picture whose name did not change); the ones shown before are removed once the
// desktop has switched to the new one.
class TWallpaperFiles {
public:
    // "$XDG_DATA_HOME/Pandrel" (by default ~/.local/share/Pandrel).
    static QString Folder();
    // Writes the picture as a new bitmap file in the folder; its path, or empty with the reason.
    static QString Save(const QImage& image, QString* error);
    // Removes every wallpaper file of the program but `keep`.
    static void RemoveAllBut(const QString& keep);
    // The picture scaled to exactly the screen's size when it is wider or higher than the screen (its
    // proportions are not kept); a smaller one keeps its size.
    static QImage FitToScreen(const QImage& image, const QSize& screen);
};

}  // namespace pandrel::app
