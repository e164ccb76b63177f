// What is read from and written to dot.ini at start-up, shutdown and in between.
#pragma once

#include <QSize>
#include <QString>
#include <array>
#include <optional>

class QLineEdit;
class QWidget;

namespace settings {

class ProfileFile;

inline const QString settingsFileName = QStringLiteral("dot.ini");

// The executable's directory plus dot.ini; never the current directory.
QString settingsPath();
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
WindowGeometry windowGeometry(const QWidget &window);

// The two fields of one slot, in slot table order.
struct SlotFields
{
    QLineEdit *address = nullptr;
    QLineEdit *interval = nullptr;
};
using SlotFieldList = std::array<SlotFields, 8>;

// [Form] values; missing or unconvertible ones ("0x64" is hexadecimal) give
// 0, 0, the screen's height and the screen's width.
WindowGeometry readGeometry(const ProfileFile &file, QSize screenSize);
void writeGeometry(ProfileFile &file, const WindowGeometry &geometry);
void readSlotTexts(const ProfileFile &file, const SlotFieldList &fields);
void writeSlotTexts(ProfileFile &file, const SlotFieldList &fields);

// The passes, each on its own file object. Write failures are reported through
// app::reportError and make the pass return false.

// If dot.ini exists, moves the window to the stored position (the fixed-size window keeps
// its size); otherwise writes the window's current geometry, creating the file.
bool geometryAtStartup(const QString &path, QWidget &window);
void slotTextsAtStartup(const QString &path, const SlotFieldList &fields);
bool geometryAtShutdown(const QString &path, const QWidget &window);
bool slotTextsAtShutdown(const QString &path, const SlotFieldList &fields);
// Geometry and slot texts in one atomic write (autosave, end of the desktop session).
// Reports the failure only when `report` is set.
bool saveEverything(const QString &path, const QWidget &window, const SlotFieldList &fields,
                    bool report = true);

} // namespace settings
