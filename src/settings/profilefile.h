// Profile (INI) text read the way the Windows profile routines read it, so files written
// by either version keep working: any CR or LF ends a line, case-insensitive names, first
// match wins, the last "]" closes a section name, quotes around values are stripped.
// Lines that are not written keep their bytes exactly, whatever the file's encoding.
#pragma once

#include "settings/codec.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace settings {

// A failed write's message for the user; empty when the write succeeded.
using WriteError = std::optional<QString>;

class ProfileFile
{
public:
    // Reads the file at once, through links; a missing file, or anything but a regular file
    // (a directory, a fifo, a device), is empty and never waited for.
    explicit ProfileFile(const QString &path);
    static ProfileFile fromBytes(const QByteArray &bytes, const QString &path = {});

    QString path() const { return m_path; }
    // True when a regular file stood at the path when it was read.
    bool existed() const { return m_existed; }
    // What the file was read in; UTF-8 once a text that GBK cannot hold was written.
    Encoding encoding() const { return m_encoding; }

    // A key line without "=" is found but has no value: nullopt, and later duplicates
    // stay hidden behind it.
    std::optional<QString> value(const QString &section, const QString &key) const;
    QString value(const QString &section, const QString &key, const QString &fallback) const;
    // The keys of the section's first occurrence, in file order, each name once.
    QStringList keys(const QString &section) const;
    // Replaces the key's value where it stands, or appends the key to its section (or a
    // new section). A value equal to what value() reads leaves the line's bytes alone.
    // Line breaks and NULs are dropped; values that would not read back as written are
    // put in double quotes. A text that a GBK file cannot hold turns the file into UTF-8:
    // decodable lines are converted, the others keep their bytes.
    void setValue(const QString &section, const QString &key, const QString &value);

    QByteArray toBytes() const;
    // Writes the whole file atomically; a link is written through to its regular file and
    // stays a link. On failure the old file is untouched and the message "Unable to write
    // to <full path>" comes back; a path that is (or leads to) anything but a regular file
    // fails so, and nothing is put in its place. A save that turned a GBK file into UTF-8
    // says so in one line on stderr.
    [[nodiscard]] WriteError save();

private:
    // Where a key stands in its section, or where a new key of the section goes.
    struct KeySpot
    {
        bool found = false;
        bool hasValue = false;
        // The value with blanks trimmed (a key with "="), or the name's end and the
        // line's end (a key without).
        qsizetype valueStart = -1;
        qsizetype valueEnd = -1;
        qsizetype appendAt = -1;
    };

    ProfileFile() = default;
    void parse(const QByteArray &bytes);
    bool isPlainText(QStringView units) const;
    QString decode(QStringView units) const;
    std::optional<QString> encode(const QString &text) const;
    std::optional<QString> sectionName(QStringView line) const;
    // Offset of the line after the first header of that section, or -1.
    qsizetype sectionBody(const QString &section) const;
    bool nameMatches(QStringView units, QStringView wanted) const;
    KeySpot findKey(qsizetype body, const QString &key) const;
    QString valueAt(const KeySpot &spot) const;
    void convertToUtf8();
    void insertLine(qsizetype at, const QString &units);
    // Gives a last line without a line break its break.
    void terminateLastLine();
    void replaceUnits(qsizetype at, qsizetype removed, const QString &inserted);

    QString m_path;
    bool m_existed = false;
    // A file stood there but could not be read whole: saving would destroy it.
    bool m_unreadable = false;
    // The file after its byte order mark, one QChar per code unit: a byte of an 8-bit
    // file, a UTF-16 unit otherwise. Lines are decoded only when looked at.
    QString m_units;
    // The odd last byte of a UTF-16 file.
    QByteArray m_trailer;
    QString m_lineEnding = QStringLiteral("\r\n");
    Encoding m_encoding = Encoding::Utf8;
    bool m_leftGbk = false;
    // Section lookups scan the text once; the first header of every name seen so far and
    // how far the scan got keep large files linear.
    mutable QHash<QString, qsizetype> m_sectionBodies;
    mutable qsizetype m_scannedTo = 0;
};

} // namespace settings
