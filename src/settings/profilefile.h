// Profile (INI) text read and written the way the Windows profile routines do, so files
// written by either version keep working: case-insensitive names, first match wins,
// comments and unknown entries survive, quotes around values are stripped on read.
#pragma once

#include "settings/codec.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringView>
#include <optional>

namespace settings {

// A failed write's message for the user; empty when the write succeeded.
using WriteError = std::optional<QString>;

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
    // Line breaks and NULs are dropped; values that would not read back as written are
    // put in double quotes.
    void setValue(const QString &section, const QString &key, const QString &value);

    QByteArray toBytes() const;
    // Writes the whole file atomically. On failure the old file is untouched and the
    // message "Unable to write to <full path>" comes back.
    [[nodiscard]] WriteError save();

private:
    // Where a key's value stands, or where a new key of the section goes.
    struct KeySpot
    {
        qsizetype valueStart = -1;
        qsizetype valueEnd = -1;
        qsizetype appendAt = -1;
    };

    ProfileFile() = default;
    void parse(const QByteArray &bytes);
    // Offset of the line after the first header of that section, or -1.
    qsizetype sectionBody(const QString &section) const;
    KeySpot findKey(qsizetype body, QStringView key) const;
    void insertLine(qsizetype at, const QString &line);
    // Gives a last line without a line break its break.
    void terminateLastLine();
    void replaceText(qsizetype at, qsizetype removed, const QString &inserted);

    QString m_path;
    bool m_existed = false;
    // A file stood there but could not be read whole: saving would destroy it.
    bool m_unreadable = false;
    // The whole text with its own line endings, so untouched lines keep their bytes.
    QString m_text;
    QString m_lineEnding = QStringLiteral("\r\n");
    Encoding m_encoding = Encoding::Utf8;
    // Section lookups scan the text; remembering them keeps large files linear.
    mutable QHash<QString, qsizetype> m_sectionBodies;
};

} // namespace settings
