#include "settings/profilefile.h"

#include "common/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settings {

namespace {

// The routines' blanks: trimmed around names and values. Ctrl+Z is an old end-of-file mark.
bool isBlank(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u'\v':
    case u'\f':
    case u'\r':
    case 0x1A:
        return true;
    default:
        return false;
    }
}

bool isLineBreak(QChar c)
{
    return c == u'\r' || c == u'\n';
}

QStringView trimmedBlanks(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Names and values end at a NUL, as C strings do.
QStringView cutAtNul(QStringView text)
{
    const qsizetype nul = text.indexOf(QChar(u'\0'));
    return nul < 0 ? text : text.first(nul);
}

// One line of the units: [start, end) without its break, next is where the next begins.
// Any run of CR and LF is one break, as the routines read it.
struct Line
{
    qsizetype start;
    qsizetype end;
    qsizetype next;
};

Line lineAt(QStringView units, qsizetype start)
{
    const char16_t *data = units.utf16();
    const qsizetype size = units.size();
    qsizetype end = start;
    while (end < size && data[end] != u'\r' && data[end] != u'\n')
        ++end;
    qsizetype next = end;
    while (next < size && (data[next] == u'\r' || data[next] == u'\n'))
        ++next;
    return {start, end, next};
}

QStringView contentOf(QStringView units, const Line &line)
{
    return units.sliced(line.start, line.end - line.start);
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

QString withoutQuotes(const QString &value)
{
    if (value.size() >= 2 && isQuote(value.front()) && value.front() == value.back())
        return value.sliced(1, value.size() - 2);
    return value;
}

// A value must stay on its line, and a NUL would end it early.
QString withoutBreaks(const QString &text)
{
    QString result = text;
    result.removeIf([](QChar c) { return c == u'\r' || c == u'\n' || c == u'\0'; });
    return result;
}

// Values the reader would trim, unquote or that look like syntax go in one pair of
// double quotes, which the reader strips again.
QString quotedIfNeeded(const QString &value)
{
    if (value.isEmpty())
        return value;
    const bool needsQuotes = isBlank(value.front()) || isBlank(value.back())
        || isQuote(value.front()) || isQuote(value.back()) || value.contains(u';')
        || value.contains(u'=') || value.contains(u'[');
    return needsQuotes ? u'"' + value + u'"' : value;
}

QString lineEndingOf(QStringView units)
{
    for (qsizetype i = 0; i < units.size(); ++i) {
        if (units[i] == u'\n')
            return QStringLiteral("\n");
        if (units[i] == u'\r')
            return i + 1 < units.size() && units[i + 1] == u'\n' ? QStringLiteral("\r\n")
                                                                 : QStringLiteral("\r");
    }
    return QStringLiteral("\r\n");
}

// Whether a save may put a new regular file where `path` leads. QSaveFile follows links and
// renames its file over whatever they end at: a device, a fifo or a socket would be replaced.
// Nothing there yet (a missing file, or a link to one) is created.
bool mayReplace(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        return S_ISREG(status.st_mode);
    return errno == ENOENT;
}

} // namespace

ProfileFile::ProfileFile(const QString &path) : m_path(path)
{
    // A directory, fifo or device of that name (or a link to one) is no settings file.
    if (!QFileInfo(path).isFile())
        return;
    m_existed = true;
    // Opened without waiting and checked once open: a fifo put there in between would hold
    // the start until something wrote to it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        m_unreadable = true;
        return;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        m_unreadable = true;
        return;
    }
    const QByteArray bytes = file.readAll();
    m_unreadable = file.error() != QFileDevice::NoError;
    parse(bytes);
}

ProfileFile ProfileFile::fromBytes(const QByteArray &bytes, const QString &path)
{
    ProfileFile file;
    file.m_path = path;
    file.parse(bytes);
    return file;
}

void ProfileFile::parse(const QByteArray &bytes)
{
    m_encoding = detectEncoding(bytes);
    QByteArrayView body = QByteArrayView(bytes).sliced(byteOrderMark(m_encoding).size());
    if (isUtf16(m_encoding)) {
        if (body.size() % 2 != 0) {
            m_trailer = body.last(1).toByteArray();
            body.chop(1);
        }
        m_units = decodeBytes(body, m_encoding);
    } else {
        m_units = QString::fromLatin1(body);
    }
    m_lineEnding = lineEndingOf(m_units);
    m_sectionBodies.clear();
    m_scannedTo = 0;
}

// ASCII units are ASCII text in every encoding read.
bool ProfileFile::isPlainText(QStringView units) const
{
    return isUtf16(m_encoding)
        || std::all_of(units.begin(), units.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString ProfileFile::decode(QStringView units) const
{
    if (isPlainText(units))
        return units.toString();
    return decodeBytes(units.toLatin1(), m_encoding);
}

std::optional<QString> ProfileFile::encode(const QString &text) const
{
    if (isUtf16(m_encoding))
        return text;
    const std::optional<QByteArray> bytes = encodeText(text, m_encoding);
    if (!bytes)
        return std::nullopt;
    return QString::fromLatin1(*bytes);
}

// A header starts with "[" and has a "]"; the name runs to the last one.
std::optional<QString> ProfileFile::sectionName(QStringView line) const
{
    const QStringView trimmed = trimmedBlanks(line);
    if (!trimmed.startsWith(u'[') || !trimmed.contains(u']'))
        return std::nullopt;
    // Decoded first: in GBK a "]" byte may be the second half of a character.
    const QString text = decode(trimmed);
    const qsizetype close = text.lastIndexOf(u']');
    if (close < 1)
        return std::nullopt;
    return trimmedBlanks(cutAtNul(QStringView(text).sliced(1, close - 1))).toString();
}

qsizetype ProfileFile::sectionBody(const QString &section) const
{
    const QString wanted = trimmedBlanks(section).toString().toCaseFolded();
    if (const auto found = m_sectionBodies.constFind(wanted); found != m_sectionBodies.cend())
        return found.value();

    while (m_scannedTo < m_units.size()) {
        const Line line = lineAt(m_units, m_scannedTo);
        m_scannedTo = line.next;
        const std::optional<QString> name = sectionName(contentOf(m_units, line));
        if (!name)
            continue;
        const QString folded = name->toCaseFolded();
        if (!m_sectionBodies.contains(folded))
            m_sectionBodies.insert(folded, line.next);
        if (folded == wanted)
            return line.next;
    }
    return -1;
}

bool ProfileFile::nameMatches(QStringView units, QStringView wanted) const
{
    if (isPlainText(units))
        return trimmedBlanks(cutAtNul(units)).compare(wanted, Qt::CaseInsensitive) == 0;
    return trimmedBlanks(cutAtNul(decode(units))).compare(wanted, Qt::CaseInsensitive) == 0;
}

ProfileFile::KeySpot ProfileFile::findKey(qsizetype body, const QString &key) const
{
    const QStringView wanted = trimmedBlanks(key);
    KeySpot spot;
    spot.appendAt = body;
    for (qsizetype pos = body; pos < m_units.size();) {
        const Line line = lineAt(m_units, pos);
        pos = line.next;
        const QStringView content = contentOf(m_units, line);
        qsizetype first = 0;
        while (first < content.size() && isBlank(content[first]))
            ++first;
        if (first == content.size())
            continue;
        if (sectionName(content))
            break;
        if (content[first] != u';') {
            // Right after this line's own break, before any blank lines that follow.
            qsizetype after = line.end;
            if (after < line.next && m_units[after] == u'\r')
                ++after;
            if (after < line.next && m_units[after] == u'\n')
                ++after;
            spot.appendAt = after;
        }

        qsizetype end = content.size();
        while (end > first && isBlank(content[end - 1]))
            --end;
        const qsizetype equals = content.indexOf(u'=', first);
        qsizetype nameEnd = equals < 0 ? end : equals;
        while (nameEnd > first && isBlank(content[nameEnd - 1]))
            --nameEnd;
        if (!nameMatches(content.sliced(first, nameEnd - first), wanted))
            continue;

        spot.found = true;
        spot.hasValue = equals >= 0;
        if (spot.hasValue) {
            qsizetype valueStart = equals + 1;
            while (valueStart < end && isBlank(content[valueStart]))
                ++valueStart;
            spot.valueStart = line.start + valueStart;
            spot.valueEnd = line.start + std::max(valueStart, end);
        } else {
            spot.valueStart = line.start + nameEnd;
            spot.valueEnd = line.start + content.size();
        }
        return spot;
    }
    return spot;
}

QString ProfileFile::valueAt(const KeySpot &spot) const
{
    const QStringView raw = QStringView(m_units).sliced(spot.valueStart,
                                                        spot.valueEnd - spot.valueStart);
    return withoutQuotes(decode(cutAtNul(raw)));
}

std::optional<QString> ProfileFile::value(const QString &section, const QString &key) const
{
    const qsizetype body = sectionBody(section);
    if (body < 0)
        return std::nullopt;
    const KeySpot spot = findKey(body, key);
    if (!spot.hasValue)
        return std::nullopt;
    return valueAt(spot);
}

QString ProfileFile::value(const QString &section, const QString &key,
                           const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

QStringList ProfileFile::keys(const QString &section) const
{
    QStringList names;
    const qsizetype body = sectionBody(section);
    if (body < 0)
        return names;
    for (qsizetype pos = body; pos < m_units.size();) {
        const Line line = lineAt(m_units, pos);
        pos = line.next;
        const QStringView content = trimmedBlanks(contentOf(m_units, line));
        if (content.isEmpty() || content.front() == u';')
            continue;
        if (sectionName(content))
            break;
        const qsizetype equals = content.indexOf(u'=');
        const QString name =
            trimmedBlanks(cutAtNul(decode(equals < 0 ? content : content.first(equals)))).toString();
        if (!name.isEmpty() && !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

void ProfileFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString sectionName = withoutBreaks(section);
    const QString keyName = withoutBreaks(key);
    const QString clean = withoutBreaks(value);

    qsizetype body = sectionBody(sectionName);
    KeySpot spot = body < 0 ? KeySpot() : findKey(body, keyName);
    // The field still holds what was read: the bytes stay, even those that did not decode.
    if (spot.hasValue && valueAt(spot) == clean)
        return;

    const QString written = quotedIfNeeded(clean);
    const QString entry = keyName + u'=' + written;
    if (!encode(entry) || !encode(sectionName)) {
        convertToUtf8();
        body = sectionBody(sectionName);
        spot = body < 0 ? KeySpot() : findKey(body, keyName);
    }

    if (body < 0) {
        terminateLastLine();
        QString block = *encode(u'[' + sectionName + u']') + m_lineEnding;
        const qsizetype newBody = m_units.size() + block.size();
        block += *encode(entry) + m_lineEnding;
        m_units += block;
        m_sectionBodies.insert(trimmedBlanks(sectionName).toString().toCaseFolded(), newBody);
        m_scannedTo = m_units.size();
        return;
    }
    if (spot.hasValue)
        replaceUnits(spot.valueStart, spot.valueEnd - spot.valueStart, *encode(written));
    else if (spot.found) // a key line without "=" gets one
        replaceUnits(spot.valueStart, spot.valueEnd - spot.valueStart, *encode(u'=' + written));
    else
        insertLine(spot.appendAt, *encode(entry));
}

// Lines that decode as GBK become UTF-8; the others keep their bytes. A BOM then keeps
// the file UTF-8 on the next read if those bytes are not valid UTF-8.
void ProfileFile::convertToUtf8()
{
    QByteArray converted;
    converted.reserve(m_units.size() + m_units.size() / 2);
    for (qsizetype pos = 0; pos < m_units.size();) {
        const Line line = lineAt(m_units, pos);
        const QByteArray bytes = contentOf(m_units, line).toLatin1();
        const std::optional<QString> text = decodeBytesExactly(bytes, m_encoding);
        converted += text ? text->toUtf8() : bytes;
        converted += QStringView(m_units).sliced(line.end, line.next - line.end).toLatin1();
        pos = line.next;
    }
    m_encoding = isValidUtf8(converted.constData(), converted.size()) ? Encoding::Utf8
                                                                      : Encoding::Utf8WithBom;
    m_units = QString::fromLatin1(converted);
    m_sectionBodies.clear();
    m_scannedTo = 0;
    m_leftGbk = true;
}

void ProfileFile::insertLine(qsizetype at, const QString &units)
{
    if (at == m_units.size()) {
        terminateLastLine();
        at = m_units.size();
    }
    replaceUnits(at, 0, units + m_lineEnding);
}

void ProfileFile::terminateLastLine()
{
    if (m_units.isEmpty() || isLineBreak(m_units.back()))
        return;
    const qsizetype end = m_units.size();
    m_units += m_lineEnding;
    // A header on that line now has its body after the break.
    for (qsizetype &body : m_sectionBodies) {
        if (body == end)
            body = m_units.size();
    }
    if (m_scannedTo == end)
        m_scannedTo = m_units.size();
}

void ProfileFile::replaceUnits(qsizetype at, qsizetype removed, const QString &inserted)
{
    m_units.replace(at, removed, inserted);
    const qsizetype shift = inserted.size() - removed;
    for (qsizetype &body : m_sectionBodies) {
        if (body > at)
            body += shift;
    }
    if (m_scannedTo > at)
        m_scannedTo += shift;
}

QByteArray ProfileFile::toBytes() const
{
    QByteArray bytes = byteOrderMark(m_encoding).toByteArray();
    if (isUtf16(m_encoding))
        bytes += encodeText(m_units, m_encoding).value_or(QByteArray());
    else
        bytes += m_units.toLatin1();
    return bytes + m_trailer;
}

WriteError ProfileFile::save()
{
    // Writing over a file that could not be read would throw away what it holds.
    if (!m_unreadable && !m_path.isEmpty() && mayReplace(m_path)) {
        const QByteArray bytes = toBytes();
        QSaveFile file(m_path);
        file.setDirectWriteFallback(false);
        // flush() gets its own check: commit() misses a short write (full disk) in its
        // final flush and would put a truncated file in place of the old one.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
            && file.commit()) {
            if (m_leftGbk) {
                common::logLine(QStringLiteral("%1: a text that code page 936 (GBK) cannot hold "
                                               "was saved; the file is now UTF-8")
                                    .arg(QDir::toNativeSeparators(
                                        QFileInfo(m_path).absoluteFilePath())));
                m_leftGbk = false;
            }
            return std::nullopt;
        }
        file.cancelWriting();
    }
    return QStringLiteral("Unable to write to %1")
            .arg(QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()));
}

} // namespace settings
