/*
 * Moves window geometry and slot texts between their structs and the settings file. The path
 * functions come first, since the startup and shutdown passes take the path as an argument. Each
 * pass builds its own ProfileFile from disk, changes it in memory and, if it writes, ends with one
 * save(), so lines it does not set survive. No state is kept between passes.
 */
#include "settings/settingspasses.h"

#include "common/intconv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace settings {

namespace {

const QString formSection = QStringLiteral("Form");
const QString addressSection = QStringLiteral("TXT");
const QString intervalSection = QStringLiteral("Time");
const QString topKey = QStringLiteral("Top");
const QString leftKey = QStringLiteral("Left");
const QString heightKey = QStringLiteral("Height");
const QString widthKey = QStringLiteral("Width");

// The fallback covers a missing key, a key without "=" and text the converter rejects. "0x1F" is
// handed on as "$1F", while a bare "0x" is passed unchanged.
int readInteger(const ProfileFile &file, const QString &key, int fallback)
{
    QString text = file.value(formSection, key, QString());
    // Older files hold "0x" hexadecimal; the converter's own prefix is "$".
    if (text.size() > 2 && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.replace(0, 2, u'$');
    return common::parseInteger(text).value_or(fallback);
}

} // namespace

QString settingsPath()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Only an absent HOME is looked up in the user database; one set to an empty string stays. If
    // the lookup fails too, an installed copy gets an empty path.
    if (!environment.contains(QStringLiteral("HOME"))) {
        if (const passwd *user = getpwuid(geteuid()))
            environment.insert(QStringLiteral("HOME"), QFile::decodeName(user->pw_dir));
    }
    return settingsPathFor(QCoreApplication::applicationDirPath(), environment);
}

QString settingsPathFor(const QString &executableDirectory, const QProcessEnvironment &environment)
{
    const QString path = settingsFileLocation(executableDirectory, environment,
                                              QStringLiteral(TORVELLE_INSTALL_BINDIR));
    // save() does not create folders, so the parent has to exist before the first write.
    if (!path.isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath());
    return path;
}

QString settingsPathIn(const QString &directory)
{
    return QDir(directory).filePath(settingsFileName);
}

WindowGeometry readGeometry(const ProfileFile &file, QSize screenSize)
{
    return {readInteger(file, topKey, 0), readInteger(file, leftKey, 0),
            readInteger(file, heightKey, screenSize.height()),
            readInteger(file, widthKey, screenSize.width())};
}

void writeGeometry(ProfileFile &file, const WindowGeometry &geometry)
{
    file.setValue(formSection, topKey, QString::number(geometry.top));
    file.setValue(formSection, leftKey, QString::number(geometry.left));
    file.setValue(formSection, heightKey, QString::number(geometry.height));
    file.setValue(formSection, widthKey, QString::number(geometry.width));
}

// Each text is its own fallback: a missing key keeps what the caller put there, but "key=" with
// nothing after it replaces it with an empty string.
void readSlotTexts(const ProfileFile &file, SlotTexts &texts)
{
    // All addresses first, then all intervals, as the keys stand in the file.
    for (SlotText &text : texts)
        text.address = file.value(addressSection, text.key, text.address);
    for (SlotText &text : texts)
        text.interval = file.value(intervalSection, text.key, text.interval);
}

void writeSlotTexts(ProfileFile &file, const SlotTexts &texts)
{
    for (const SlotText &text : texts)
        file.setValue(addressSection, text.key, text.address);
    for (const SlotText &text : texts)
        file.setValue(intervalSection, text.key, text.interval);
}

// Only the position is handed back from an existing file, and missing keys make it (0, 0) rather
// than nullopt. Without a file, the current geometry is written and the position stays empty.
StartupGeometry geometryAtStartup(const QString &path, const WindowGeometry &current,
                                  QSize screenSize)
{
    ProfileFile file(path);
    if (file.existed()) {
        const WindowGeometry stored = readGeometry(file, screenSize);
        return {QPoint(stored.left, stored.top), std::nullopt};
    }
    writeGeometry(file, current);
    return {std::nullopt, file.save()};
}

SlotTexts slotTextsAtStartup(const QString &path, SlotTexts texts)
{
    readSlotTexts(ProfileFile(path), texts);
    return texts;
}

WriteError geometryAtShutdown(const QString &path, const std::optional<WindowGeometry> &geometry)
{
    // Nothing to store counts as success, and the file is not touched.
    if (!geometry)
        return std::nullopt;
    ProfileFile file(path);
    writeGeometry(file, *geometry);
    return file.save();
}

WriteError slotTextsAtShutdown(const QString &path, const SlotTexts &texts)
{
    ProfileFile file(path);
    writeSlotTexts(file, texts);
    return file.save();
}

// Both parts go through one ProfileFile and one save(), so they reach the disk together or not at
// all.
WriteError saveEverything(const QString &path, const std::optional<WindowGeometry> &geometry,
                          const SlotTexts &texts)
{
    ProfileFile file(path);
    if (geometry)
        writeGeometry(file, *geometry);
    writeSlotTexts(file, texts);
    return file.save();
}

} // namespace settings
