// Profile (INI) text read and written the way the Windows profile routines do, so files
// written by either version keep working: case-insensitive names, first match wins,
// comments and unknown entries survive, quotes around values are stripped on read.
#pragma once

#include "settings/codec.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace settings {

class ProfileFile
{
public:
    // Reads the file at once; a missing file, or a directory of that name, is empty.
    explicit ProfileFile(const QString &path);
    static ProfileFile fromBytes(const QByteArray &bytes, const QString &path = {});

    QString path() const { return m_path; }
    // True when a regular file stood at the path when it was read.
    bool existed() const { return m_existed; }

    std::optional<QString> value(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback) const;
    // Replaces the key where it stands, or appends it to its section (or a new section).
    void setValue(const QString &section, const QString &key, const QString &value);

    QByteArray toBytes() const;
    // Writes the whole file atomically. On failure the old file is untouched and
    // errorMessage() holds "Unable to write to <full path>".
    bool save();
    QString errorMessage() const { return m_error; }

private:
    ProfileFile() = default;
    void parse(const QByteArray &bytes);

    QString m_path;
    bool m_existed = false;
    QStringList m_lines;
    QString m_lineEnding = QStringLiteral("\r\n");
    Encoding m_encoding = Encoding::Utf8;
    QString m_error;
};

} // namespace settings
