// What is read from and written to dot.ini at start-up, shutdown and in between, as plain
// values: the window maps them onto its controls and shows any failure.
#pragma once

#include "settings/profilefile.h"
#include "settings/settingslocation.h"

#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QSize>
#include <QString>
#include <optional>

namespace settings {

// dot.ini of this executable (settingsFileLocation), never in the current directory. The
// per-user folder is created here; when that fails, the first save reports the path.
QString settingsPath();
QString settingsPathFor(const QString &executableDirectory, const QProcessEnvironment &environment);
QString settingsPathIn(const QString &directory);

// Outer bounds of the window, frame included, in screen coordinates.
struct WindowGeometry
{
    int top = 0;
    int left = 0;
    int height = 0;
    int width = 0;
    bool operator==(const WindowGeometry &) const = default;
};

// The two texts of one slot under its key in [TXT] and [Time].
struct SlotText
{
    QString key;
    QString address;
    QString interval;
    bool operator==(const SlotText &) const = default;
};
using SlotTexts = QList<SlotText>;

// [Form] values; missing or unconvertible ones ("0x64" is hexadecimal) give
// 0, 0, the screen's height and the screen's width.
WindowGeometry readGeometry(const ProfileFile &file, QSize screenSize);
void writeGeometry(ProfileFile &file, const WindowGeometry &geometry);
// Each text found in the file replaces the one in `texts`; the others stay.
void readSlotTexts(const ProfileFile &file, SlotTexts &texts);
void writeSlotTexts(ProfileFile &file, const SlotTexts &texts);

// The passes, each on its own file object; a failed write returns its message.

// If dot.ini exists, the stored position to move the window to (the fixed-size window
// keeps its size); otherwise `current` is written, creating the file.
struct StartupGeometry
{
    std::optional<QPoint> storedPosition;
    WriteError error;
};
StartupGeometry geometryAtStartup(const QString &path, const WindowGeometry &current,
                                  QSize screenSize);
SlotTexts slotTextsAtStartup(const QString &path, SlotTexts texts);
// A geometry the platform cannot report (Wayland) is std::nullopt: the stored one stays.
WriteError geometryAtShutdown(const QString &path, const std::optional<WindowGeometry> &geometry);
WriteError slotTextsAtShutdown(const QString &path, const SlotTexts &texts);
// Geometry and slot texts in one atomic write (autosave, end of the desktop session).
WriteError saveEverything(const QString &path, const std::optional<WindowGeometry> &geometry,
                          const SlotTexts &texts);

} // namespace settings
