#include "settings/profilefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace settings {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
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

qsizetype firstNonBlank(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isBlank(text[i]))
        ++i;
    return i;
}

// One line of the text: [start, end) without its terminator, next is where the next begins.
struct Line
{
    qsizetype start;
    qsizetype end;
    qsizetype next;
};

Line lineAt(QStringView text, qsizetype start)
{
    const qsizetype newline = text.indexOf(u'\n', start);
    const qsizetype stop = newline < 0 ? text.size() : newline;
    const qsizetype end = stop > start && text[stop - 1] == u'\r' ? stop - 1 : stop;
    return {start, end, newline < 0 ? text.size() : newline + 1};
}

QStringView contentOf(QStringView text, const Line &line)
{
    return text.sliced(line.start, line.end - line.start);
}

// The name of a section header line. Text after "]" is ignored; without "]" the rest of
// the line is the name.
std::optional<QStringView> sectionName(QStringView line)
{
    const qsizetype open = firstNonBlank(line);
    if (open >= line.size() || line[open] != u'[')
        return std::nullopt;
    QStringView name = line.sliced(open + 1);
    const qsizetype close = name.indexOf(u']');
    if (close >= 0)
        name.truncate(close);
    return trimmedBlanks(name);
}

struct KeyLine
{
    QStringView name;
    qsizetype valueStart; // relative to the line, spaces and tabs excluded
    qsizetype valueEnd;
};

// A key line has an "=" and is neither a comment nor a section header.
std::optional<KeyLine> keyLine(QStringView line)
{
    const qsizetype first = firstNonBlank(line);
    if (first >= line.size() || line[first] == u';' || line[first] == u'[')
        return std::nullopt;
    const qsizetype equals = line.indexOf(u'=', first);
    if (equals < 0)
        return std::nullopt;
    qsizetype valueStart = equals + 1;
    qsizetype valueEnd = line.size();
    while (valueStart < valueEnd && isBlank(line[valueStart]))
        ++valueStart;
    while (valueEnd > valueStart && isBlank(line[valueEnd - 1]))
        --valueEnd;
    return KeyLine{trimmedBlanks(line.first(equals)), valueStart, valueEnd};
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

QStringView withoutQuotes(QStringView value)
{
    if (value.size() >= 2 && isQuote(value.front()) && value.front() == value.back())
        return value.sliced(1, value.size() - 2);
    return value;
}

// A value must stay on its line, and a NUL cuts strings short in other readers.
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

} // namespace

ProfileFile::ProfileFile(const QString &path) : m_path(path)
{
    if (!QFileInfo(path).isFile())
        return;
    m_existed = true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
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
    DecodedText decoded = decodeProfileBytes(bytes);
    m_text = std::move(decoded.text);
    m_encoding = decoded.encoding;
    m_sectionBodies.clear();
    const qsizetype newline = m_text.indexOf(u'\n');
    if (newline >= 0)
        m_lineEnding = newline > 0 && m_text[newline - 1] == u'\r' ? QStringLiteral("\r\n")
                                                                  : QStringLiteral("\n");
}

qsizetype ProfileFile::sectionBody(const QString &section) const
{
    const QString cacheKey = section.toCaseFolded();
    if (const auto found = m_sectionBodies.constFind(cacheKey); found != m_sectionBodies.cend())
        return found.value();

    qsizetype body = -1;
    for (qsizetype pos = 0; pos < m_text.size();) {
        const Line line = lineAt(m_text, pos);
        const std::optional<QStringView> name = sectionName(contentOf(m_text, line));
        if (name && name->compare(section, Qt::CaseInsensitive) == 0) {
            body = line.next;
            break;
        }
        pos = line.next;
    }
    m_sectionBodies.insert(cacheKey, body);
    return body;
}

ProfileFile::KeySpot ProfileFile::findKey(qsizetype body, QStringView key) const
{
    KeySpot spot;
    spot.appendAt = body;
    for (qsizetype pos = body; pos < m_text.size();) {
        const Line line = lineAt(m_text, pos);
        const QStringView content = contentOf(m_text, line);
        if (sectionName(content))
            break;
        if (const std::optional<KeyLine> entry = keyLine(content)) {
            if (entry->name.compare(key, Qt::CaseInsensitive) == 0) {
                spot.valueStart = line.start + entry->valueStart;
                spot.valueEnd = line.start + entry->valueEnd;
                return spot;
            }
            spot.appendAt = line.next;
        }
        pos = line.next;
    }
    return spot;
}

std::optional<QString> ProfileFile::value(const QString &section, const QString &key) const
{
    const qsizetype body = sectionBody(section);
    if (body < 0)
        return std::nullopt;
    const KeySpot spot = findKey(body, key);
    if (spot.valueStart < 0)
        return std::nullopt;
    const QStringView raw = QStringView(m_text).sliced(spot.valueStart,
                                                       spot.valueEnd - spot.valueStart);
    return withoutQuotes(raw).toString();
}

QString ProfileFile::value(const QString &section, const QString &key,
                           const QString &fallback) const
{
    return value(section, key).value_or(fallback);
}

void ProfileFile::setValue(const QString &section, const QString &key, const QString &value)
{
    const QString sectionName = withoutBreaks(section);
    const QString keyName = withoutBreaks(key);
    const QString written = quotedIfNeeded(withoutBreaks(value));

    const qsizetype body = sectionBody(sectionName);
    if (body < 0) {
        terminateLastLine();
        QString block = u'[' + sectionName + u']' + m_lineEnding;
        const qsizetype newBody = m_text.size() + block.size();
        block += keyName + u'=' + written + m_lineEnding;
        m_text += block;
        m_sectionBodies.insert(sectionName.toCaseFolded(), newBody);
        return;
    }

    const KeySpot spot = findKey(body, keyName);
    if (spot.valueStart >= 0)
        replaceText(spot.valueStart, spot.valueEnd - spot.valueStart, written);
    else
        insertLine(spot.appendAt, keyName + u'=' + written);
}

void ProfileFile::insertLine(qsizetype at, const QString &line)
{
    if (at == m_text.size()) {
        terminateLastLine();
        at = m_text.size();
    }
    replaceText(at, 0, line + m_lineEnding);
}

void ProfileFile::terminateLastLine()
{
    if (m_text.isEmpty() || m_text.endsWith(u'\n'))
        return;
    const qsizetype end = m_text.size();
    // A carriage return at the very end already ends the line's text; completing the pair
    // keeps that text as it reads now.
    m_text += m_text.endsWith(u'\r') ? QStringLiteral("\n") : m_lineEnding;
    // A header on that line now has its body after the break.
    for (qsizetype &body : m_sectionBodies) {
        if (body == end)
            body = m_text.size();
    }
}

void ProfileFile::replaceText(qsizetype at, qsizetype removed, const QString &inserted)
{
    m_text.replace(at, removed, inserted);
    const qsizetype shift = inserted.size() - removed;
    for (qsizetype &body : m_sectionBodies) {
        if (body > at)
            body += shift;
    }
}

QByteArray ProfileFile::toBytes() const
{
    // A character the legacy code page lacks turns the whole file into UTF-8 rather
    // than lose it.
    if (std::optional<QByteArray> bytes = encodeProfileText(m_text, m_encoding))
        return *std::move(bytes);
    return m_text.toUtf8();
}

WriteError ProfileFile::save()
{
    // Writing over a file that could not be read would throw away what it holds.
    if (!m_unreadable && !m_path.isEmpty()) {
        const QByteArray bytes = toBytes();
        QSaveFile file(m_path);
        file.setDirectWriteFallback(false);
        // flush() gets its own check: commit() misses a short write (full disk) in its
        // final flush and would put a truncated file in place of the old one.
        if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush()
            && file.commit())
            return std::nullopt;
        file.cancelWriting();
    }
    return QStringLiteral("Unable to write to %1")
            .arg(QDir::toNativeSeparators(QFileInfo(m_path).absoluteFilePath()));
}

} // namespace settings
