#include "app/commandline.h"

#include "common/log.h"
#include "slots/engine/engine.h"

#include <cstdio>

#include <algorithm>
#include <array>

namespace app {

namespace {

// Qt's own options (QGuiApplication, QApplication and the X11 platform), which it takes out of
// the arguments itself; the first group is followed by a value.
constexpr std::array qtOptionsWithValue{
        u"platform", u"platformpluginpath", u"platformtheme", u"plugin", u"qwindowgeometry",
        u"qwindowicon", u"qwindowtitle", u"session", u"display", u"geometry", u"title",
        u"name", u"style", u"stylesheet"};
constexpr std::array qtFlags{u"reverse", u"widgetcount", u"nograb", u"dograb", u"sync",
                             u"qmljsdebugger"};

template <std::size_t N>
bool among(const std::array<const char16_t *, N> &names, QStringView name)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const char16_t *n) { return name == QStringView(n); });
}

} // namespace

CommandLineOutcome readCommandLine(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return {CommandLineOutcome::Action::Exit, 0, versionText(), {}};
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return {CommandLineOutcome::Action::Exit, 0, helpText(), {}};
        // Everything after it belongs to the browser engine.
        if (argument == QLatin1String("--webEngineArgs"))
            break;
        // Qt reads its options with one dash or two, a value after '=' or as the next argument.
        QStringView name(argument);
        if (name.startsWith(u"--"))
            name = name.mid(2);
        else if (name.startsWith(u'-'))
            name = name.mid(1);
        else
            name = {};
        const qsizetype equals = name.indexOf(u'=');
        const QStringView bare = equals < 0 ? name : name.left(equals);
        if (!bare.isEmpty() && among(qtOptionsWithValue, bare)) {
            if (equals < 0)
                ++i;
            continue;
        }
        if (!bare.isEmpty() && among(qtFlags, bare))
            continue;
        return {CommandLineOutcome::Action::Exit, 2, {},
                QStringLiteral("unknown argument \"%1\" (Torvelle takes none; see torvelle --help)")
                        .arg(argument)};
    }
    return {};
}

void finishCommandLine(const CommandLineOutcome &outcome)
{
    if (!outcome.refusal.isEmpty())
        common::logLine(outcome.refusal);
    if (!outcome.output.isEmpty()) {
        std::fputs(outcome.output.toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
    }
}

QString versionText()
{
    return QStringLiteral("Torvelle %1\n"
                          "Qt %2 (built with %3)\n"
                          "%4\n")
            .arg(QStringLiteral(TORVELLE_VERSION), QString::fromLatin1(qVersion()),
                 QStringLiteral(QT_VERSION_STR), refresh::engine::description());
}

QString helpText()
{
    return QStringLiteral(
            "Usage: torvelle [--version | --help]\n"
            "Keeps up to eight web pages reloaded on timers in one window.\n"
            "\n"
            "  -v, --version  print the versions of Torvelle, Qt and the browser engine\n"
            "                 (for Qt WebEngine, its Chromium and the Chromium release whose\n"
            "                 security fixes it carries), then exit\n"
            "  -h, --help     print this help, then exit\n"
            "\n"
            "Any other argument is refused (exit status 2), except Qt's own window options\n"
            "(-platform, -style, ...) and, after --webEngineArgs, Qt WebEngine's (when built\n"
            "with it).\n"
            "Settings: dot.ini beside the executable, or for an installed copy\n"
            "~/.config/torvelle/dot.ini; cookies, history and site data:\n"
            "~/.local/share/torvelle; cache: ~/.cache/torvelle (see man torvelle).\n");
}

} // namespace app
