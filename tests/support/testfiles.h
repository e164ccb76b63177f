// Small file helpers the tests share.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>

#include <sys/stat.h>
#include <unistd.h>

namespace testfiles {

// The bytes of a string literal, embedded NULs included.
template<std::size_t N>
QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, qsizetype(N - 1));
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Empty when the file cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Puts a directory where the file stood, so that every later write to it fails.
inline bool replaceWithDirectory(const QString &path)
{
    return QFile::remove(path) && QDir().mkdir(path);
}

// A named pipe (fifo) at `path`.
inline bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// A symbolic link at `link` holding `target` as given (relative or absolute).
inline bool makeLink(const QString &target, const QString &link)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0;
}

// What stands at `path` itself, links not followed: "file", "directory", "fifo", "device",
// "socket", "link to <target>" or "nothing".
inline QString kindOf(const QString &path)
{
    struct stat status;
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("nothing");
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (S_ISREG(status.st_mode))
        return QStringLiteral("file");
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("directory");
    if (S_ISFIFO(status.st_mode))
        return QStringLiteral("fifo");
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return QStringLiteral("device");
    return QStringLiteral("socket");
}

// Every entry of the folder as "name: kind", links not followed.
inline QStringList entriesWithKinds(const QString &folder)
{
    const QDir dir(folder);
    QStringList entries;
    for (const QString &name : dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot
                                             | QDir::Hidden | QDir::System, QDir::Name))
        entries << name + QStringLiteral(": ") + kindOf(dir.filePath(name));
    return entries;
}

// The message of a failed settings write.
inline QString unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to ")
        + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

// dot.ini's [Form] section as the window writes it.
inline QByteArray formSection(QPoint position, QSize size = QSize(625, 449))
{
    return "[Form]\r\nTop=" + QByteArray::number(position.y()) + "\r\nLeft="
           + QByteArray::number(position.x()) + "\r\nHeight=" + QByteArray::number(size.height())
           + "\r\nWidth=" + QByteArray::number(size.width()) + "\r\n";
}

// dot.ini's [TXT] and [Time] sections with the eight slots' texts; `insideTxt` stands right
// after the [TXT] header.
inline QByteArray slotSections(const std::array<QByteArray, 8> &addresses,
                               const std::array<QByteArray, 8> &intervals,
                               const QByteArray &insideTxt = {})
{
    QByteArray bytes = "[TXT]\r\n" + insideTxt;
    for (int i = 0; i < 8; ++i)
        bytes += QByteArray::number(i + 1) + '=' + addresses[i] + "\r\n";
    bytes += "[Time]\r\n";
    for (int i = 0; i < 8; ++i)
        bytes += QByteArray::number(i + 1) + '=' + intervals[i] + "\r\n";
    return bytes;
}

} // namespace testfiles
