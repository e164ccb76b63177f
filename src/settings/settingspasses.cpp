#include "settings/settingspasses.h"

#include "app/errorreport.h"
#include "settings/profilefile.h"
#include "common/intconv.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>

namespace settings {

namespace {

const QString formSection = QStringLiteral("Form");
const QString addressSection = QStringLiteral("TXT");
const QString intervalSection = QStringLiteral("Time");
const QString topKey = QStringLiteral("Top");
const QString leftKey = QStringLiteral("Left");
const QString heightKey = QStringLiteral("Height");
const QString widthKey = QStringLiteral("Width");

QString slotKey(std::size_t index)
{
    return QString::number(index + 1);
}

int readInteger(const ProfileFile &file, const QString &key, int fallback)
{
    QString text = file.value(formSection, key, QString());
    // Older files hold "0x" hexadecimal; the converter's own prefix is "$".
    if (text.size() > 2 && text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text.replace(0, 2, u'$');
    return common::parseInteger(text).value_or(fallback);
}

QSize primaryScreenSize()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->size() : QSize();
}

bool saveOrReport(ProfileFile &file, bool report = true)
{
    if (file.save())
        return true;
    if (report)
        app::reportError(file.errorMessage());
    return false;
}

} // namespace

QString settingsPath()
{
    return settingsPathIn(QCoreApplication::applicationDirPath());
}

QString settingsPathIn(const QString &directory)
{
    return QDir(directory).filePath(settingsFileName);
}

WindowGeometry windowGeometry(const QWidget &window)
{
    // pos() of a top-level widget is the frame's corner, so position and size agree.
    const QRect frame = window.frameGeometry();
    return {window.pos().y(), window.pos().x(), frame.height(), frame.width()};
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

void readSlotTexts(const ProfileFile &file, const SlotFieldList &fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (QLineEdit *address = fields[i].address)
            address->setText(file.value(addressSection, slotKey(i), address->text()));
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (QLineEdit *interval = fields[i].interval)
            interval->setText(file.value(intervalSection, slotKey(i), interval->text()));
    }
}

void writeSlotTexts(ProfileFile &file, const SlotFieldList &fields)
{
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const QLineEdit *address = fields[i].address)
            file.setValue(addressSection, slotKey(i), address->text());
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (const QLineEdit *interval = fields[i].interval)
            file.setValue(intervalSection, slotKey(i), interval->text());
    }
}

bool geometryAtStartup(const QString &path, QWidget &window)
{
    ProfileFile file(path);
    if (file.existed()) {
        // The window has a fixed size: only the position is taken over.
        const WindowGeometry stored = readGeometry(file, primaryScreenSize());
        window.move(stored.left, stored.top);
        return true;
    }
    writeGeometry(file, windowGeometry(window));
    return saveOrReport(file);
}

void slotTextsAtStartup(const QString &path, const SlotFieldList &fields)
{
    readSlotTexts(ProfileFile(path), fields);
}

bool geometryAtShutdown(const QString &path, const QWidget &window)
{
    ProfileFile file(path);
    writeGeometry(file, windowGeometry(window));
    return saveOrReport(file);
}

bool slotTextsAtShutdown(const QString &path, const SlotFieldList &fields)
{
    ProfileFile file(path);
    writeSlotTexts(file, fields);
    return saveOrReport(file);
}

bool saveEverything(const QString &path, const QWidget &window, const SlotFieldList &fields,
                    bool report)
{
    ProfileFile file(path);
    writeGeometry(file, windowGeometry(window));
    writeSlotTexts(file, fields);
    return saveOrReport(file, report);
}

} // namespace settings
