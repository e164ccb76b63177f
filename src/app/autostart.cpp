/*
 * Writes, recognises and removes the user's autostart entry, a small text file at the path
 * entryPath() gives. install() and remove() both read what is already at the path and go on only
 * if isOwnEntry() finds the marker line that entryText() puts last, so an entry from elsewhere is
 * left alone. Both report through an Outcome: status 0 with a line of output, or status 1 with a
 * refusal. Nothing is printed here.
 */
#include "app/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace app::autostart {

namespace {

// Marks an entry as Torvelle's own: only such an entry is replaced or removed.
constexpr char ownKey[] = "X-Torvelle-Autostart=true";

// One argument of an Exec line, quoted as the desktop entry rules ask: inside double quotes
// `"`, `` ` ``, `$` and `\` are escaped with a backslash, then the value's own escaping doubles
// every backslash, and a literal % is written %%.
QString execArgument(const QString &argument)
{
    // Escaping has to come before the doubling, so that the backslashes added here are doubled
    // too: a$b becomes a\$b, then a\\$b, and a single backslash ends up as four. A % only needs
    // doubling, so 50% becomes 50%%.
    QString quoted;
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString homePath(const QString &path)
{
    const QString home = QDir::homePath();
    // The added slash keeps the match to whole folder names: with /home/u as home, /home/u/bin
    // turns into ~/bin while /home/user/bin stays as it is. The result is for messages only, since
    // file calls do not expand ~.
    if (!home.isEmpty() && home != QLatin1String("/") && path.startsWith(home + u'/'))
        return u'~' + path.mid(home.size());
    return path;
}

} // namespace

QString entryPath()
{
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return QDir::cleanPath(config + QStringLiteral("/autostart/torvelle.desktop"));
}

// startArgument goes in unquoted, so it must hold no spaces or characters special to an Exec line;
// StartRequest::argument() gives text of that kind. A line break in executable would end the Exec
// line early, which is why install() refuses one first.
QByteArray entryText(const QString &executable, const QString &startArgument)
{
    const QString exec = execArgument(executable) + u' ' + startArgument;
    return QByteArrayLiteral("[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Torvelle\n"
                             "Comment=Keeps up to eight web pages reloaded on timers, started at login with its slots running\n"
                             "Exec=")
        + exec.toUtf8()
        + QByteArrayLiteral("\n"
                            "Icon=torvelle\n"
                            "Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n")
        + ownKey + '\n';
}

bool isOwnEntry(const QByteArray &text)
{
    // The whole line has to match once trimmed, so a carriage return at its end does no harm and a
    // commented-out marker does not count.
    for (const QByteArray &line : text.split('\n')) {
        if (line.trimmed() == ownKey)
            return true;
    }
    return false;
}

Outcome install(const QString &path, const QString &executable, const QString &startArgument)
{
    // A line break in the path cannot be written in an entry.
    if (executable.contains(u'\n') || executable.contains(u'\r'))
        return {1, {}, QStringLiteral("cannot start at login: the path of this executable holds a "
                                      "line break")};
    QFile existing(path);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly))
            return {1, {}, QStringLiteral("cannot start at login: %1 exists and cannot be read (%2)")
                               .arg(path, existing.errorString())};
        if (!isOwnEntry(existing.readAll()))
            return {1, {}, QStringLiteral("cannot start at login: %1 is an autostart entry that "
                                          "Torvelle did not write; left as it is (remove it first)")
                               .arg(path)};
    }
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return {1, {}, QStringLiteral("cannot start at login: cannot make the folder %1")
                           .arg(QFileInfo(path).absolutePath())};
    // The text goes to a temporary file that takes the place of the old entry only in commit(), so
    // a failed write leaves the earlier entry intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(entryText(executable, startArgument)) < 0 || !file.commit())
        return {1, {}, QStringLiteral("cannot start at login: cannot write %1 (%2)")
                           .arg(path, file.errorString())};
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                    | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    return {0, QStringLiteral("Torvelle starts at login with its slots running (%1 %2): wrote %3\n")
                   .arg(homePath(executable), startArgument, homePath(path)),
            {}};
}

Outcome remove(const QString &path)
{
    QFile existing(path);
    // Having nothing to remove counts as success, so a repeated call still gives status 0.
    if (!existing.exists())
        return {0, QStringLiteral("Torvelle does not start at login: there is no %1\n").arg(homePath(path)), {}};
    if (!existing.open(QIODevice::ReadOnly))
        return {1, {}, QStringLiteral("cannot remove %1: it cannot be read (%2)")
                           .arg(path, existing.errorString())};
    if (!isOwnEntry(existing.readAll()))
        return {1, {}, QStringLiteral("%1 is an autostart entry that Torvelle did not write; "
                                      "left as it is").arg(path)};
    existing.close();
    if (!existing.remove())
        return {1, {}, QStringLiteral("cannot remove %1 (%2)").arg(path, existing.errorString())};
    return {0, QStringLiteral("Torvelle no longer starts at login: removed %1\n").arg(homePath(path)), {}};
}

} // namespace app::autostart
