/*
 * Turns the argument list into a CommandLineOutcome without acting on it. The loop goes left to
 * right, and the first --version, --help or bad argument ends it at once; the other options gather
 * in the outcome, and a last check rejects a combination that depends on the whole line. A
 * StartRequest with an empty slot list means every slot, and its argument() writes a form that the
 * loop and parse() read back. finishCommandLine() then prints or logs the result.
 */
#include "app/commandline.h"

#include "common/log.h"
#include "browser/engine/engine.h"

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

// N is deduced because the two tables differ in length. Wrapping n in a QStringView compares
// characters, case-sensitively, instead of pointers.
template <std::size_t N>
bool among(const std::array<const char16_t *, N> &names, QStringView name)
{
    return std::any_of(names.begin(), names.end(),
                       [name](const char16_t *n) { return name == QStringView(n); });
}

} // namespace

QString StartRequest::text() const
{
    QStringList numbers;
    for (const int slot : slots)
        numbers << QString::number(slot);
    return numbers.join(u',');
}

QString StartRequest::argument() const
{
    // The empty case needs its own form: "--start=" with nothing after it would be refused by
    // parse(), not read as all slots.
    return slots.isEmpty() ? QStringLiteral("--start") : QStringLiteral("--start=") + text();
}

std::optional<StartRequest> StartRequest::parse(const QString &list)
{
    StartRequest request;
    // Null and empty differ here: null is a plain --start and yields all slots, while an empty
    // list splits into one empty item and is refused below.
    if (list.isNull())
        return request;
    for (const QString &item : list.split(u',')) {
        bool number = false;
        const int slot = item.toInt(&number);
        // Digits only: no sign, no spaces, nothing empty.
        if (!number || item.isEmpty() || !item.front().isDigit() || slot < 1 || slot > 8)
            return std::nullopt;
        // Compares the parsed number, so "1,05,5" gives 1 and 5.
        if (!request.slots.contains(slot))
            request.slots << slot;
    }
    return request;
}

void StartRequest::add(const QList<int> &more)
{
    // An empty list absorbs the other: 1,5 plus 5,8 gives 1,5,8, but once either side is empty the
    // result stays empty, whatever is added later.
    if (slots.isEmpty() || more.isEmpty()) {
        slots.clear();
        return;
    }
    for (const int slot : more) {
        if (!slots.contains(slot))
            slots << slot;
    }
}

CommandLineOutcome readCommandLine(const QStringList &arguments)
{
    return readCommandLine(arguments, browser::engine::ownArgumentsMarker());
}

CommandLineOutcome readCommandLine(const QStringList &arguments, const QString &engineArguments)
{
    CommandLineOutcome outcome;
    // Builds a fresh outcome, so a refusal drops any start or autostart request gathered from
    // earlier arguments.
    const auto refuse = [](const QString &why) {
        return CommandLineOutcome{CommandLineOutcome::Action::Exit, 2, {}, why, std::nullopt};
    };
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--version") || argument == QLatin1String("-v"))
            return {CommandLineOutcome::Action::Exit, 0, versionText(), {}, std::nullopt};
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h"))
            return {CommandLineOutcome::Action::Exit, 0, helpText(), {}, std::nullopt};
        if (argument == QLatin1String("--start") || argument.startsWith(QLatin1String("--start="))) {
            // Size 7 is the bare "--start", which must give a null string. From size 8 on, mid(8)
            // cuts the prefix: "--start=1,5" leaves "1,5", and "--start=" leaves an empty but
            // non-null string.
            const QString list = argument.size() > 7 ? argument.mid(8) : QString();
            const std::optional<StartRequest> request = StartRequest::parse(list);
            if (!request)
                return refuse(QStringLiteral("\"%1\": slots are named by their numbers, 1 to 8, "
                                             "separated by commas (--start=1,5,8)")
                                  .arg(argument));
            // Several --start: all they name; a plain one stands for every slot.
            if (outcome.start)
                outcome.start->add(request->slots);
            else
                outcome.start = request;
            continue;
        }
        if (argument == QLatin1String("--autostart") || argument == QLatin1String("--no-autostart")) {
            const auto action = argument == QLatin1String("--autostart")
                    ? CommandLineOutcome::Action::Autostart
                    : CommandLineOutcome::Action::NoAutostart;
            // Run means nothing was chosen yet, so repeating the same option passes and only the
            // opposite one is refused.
            if (outcome.action != CommandLineOutcome::Action::Run && outcome.action != action)
                return refuse(QStringLiteral("--autostart and --no-autostart cannot go together"));
            outcome.action = action;
            continue;
        }
        // Everything after it belongs to the browser engine.
        if (!engineArguments.isEmpty() && argument == engineArguments)
            break;
        // Qt reads its options with one dash or two, a value after '=' or as the next argument.
        QStringView name(argument);
        // An argument without a leading dash leaves the name empty, which skips both lookups and
        // reaches the refusal; so does a lone "-" or "--".
        if (name.startsWith(u"--"))
            name = name.mid(2);
        else if (name.startsWith(u'-'))
            name = name.mid(1);
        else
            name = {};
        const qsizetype equals = name.indexOf(u'=');
        const QStringView bare = equals < 0 ? name : name.left(equals);
        if (!bare.isEmpty() && among(qtOptionsWithValue, bare)) {
            // In "-style fusion" the value is the next argument, stepped over unread even if it
            // looks like an option. "-style=fusion" carries its own, and skipping there would
            // swallow an unrelated argument.
            if (equals < 0)
                ++i;
            continue;
        }
        if (!bare.isEmpty() && among(qtFlags, bare))
            continue;
        return refuse(QStringLiteral("unknown argument \"%1\" (see torvelle --help)").arg(argument));
    }
    // Tested after the loop because the two options may come in either order.
    if (outcome.action == CommandLineOutcome::Action::NoAutostart && outcome.start)
        return refuse(QStringLiteral("--no-autostart takes no --start"));
    return outcome;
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
    // One arg() call with all four values fills the places in a single pass, so a "%1" inside a
    // value stays as it is. qVersion() is the Qt loaded at run time, QT_VERSION_STR the one
    // compiled against.
    return QStringLiteral("Torvelle %1\n"
                          "Qt %2 (built with %3)\n"
                          "%4\n")
            .arg(QStringLiteral(TORVELLE_VERSION), QString::fromLatin1(qVersion()),
                 QStringLiteral(QT_VERSION_STR), browser::engine::description());
}

QString helpText()
{
    const QString engineArguments = browser::engine::ownArgumentsMarker();
    // With an empty marker the help leaves out engine arguments. arg() is applied to this fragment
    // alone, before it is joined to the rest.
    const QString others = engineArguments.isEmpty()
            ? QStringLiteral("(-platform, -style, ...).\n")
            : QStringLiteral("(-platform, -style, ...) and, after %1, the browser engine's.\n")
                      .arg(engineArguments);
    return QStringLiteral(
            "Usage: torvelle [--start[=SLOTS]] [--autostart | --no-autostart]\n"
            "       torvelle --version | --help\n"
            "Keeps up to eight web pages reloaded on timers in one window.\n"
            "\n"
            "  --start          once the window is up, start every slot that has an address,\n"
            "                   as its Start button would; a slot that cannot start is named\n"
            "                   in one line on stderr. When Torvelle already runs with the\n"
            "                   same settings, its window comes to the front and starts them.\n"
            "  --start=1,5,8    the same for these slots only\n"
            "  --autostart      start at login with the slots running: writes the entry\n"
            "                   ~/.config/autostart/torvelle.desktop that runs this\n"
            "                   executable with --start (or the --start=... given), then exit\n"
            "  --no-autostart   remove that entry, then exit\n"
            "  -v, --version    print the versions of Torvelle, Qt and the browser engine\n"
            "                   (for Qt WebEngine, its Chromium and the Chromium release whose\n"
            "                   security fixes it carries), then exit\n"
            "  -h, --help       print this help, then exit\n"
            "\n"
            "A wall screen that comes back by itself after a power cut, with its pages\n"
            "reloading: type the addresses and intervals once, close the window, then\n"
            "  torvelle --autostart      (and set the desktop to log in by itself)\n"
            "\n"
            "Any other argument is refused (exit status 2), except Qt's own window options\n")
            + others
            + QStringLiteral(
            "Settings: dot.ini beside the executable, or for an installed copy\n"
            "~/.config/torvelle/dot.ini; cookies, history and site data:\n"
            "~/.local/share/torvelle; cache: ~/.cache/torvelle (see man torvelle).\n");
}

} // namespace app
