// Small file helpers the tests share.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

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

// The message of a failed settings write.
inline QString unableToWrite(const QString &path)
{
    return QStringLiteral("Unable to write to ")
        + QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

} // namespace testfiles
