// Helper of tst_form_faults: saves dot.ini through the settings passes, alternating between
// two known versions, so the test can kill it at random moments and check what is left.
//
//   savekiller --write A|B <dot.ini>   one save of that version, then exit
//   savekiller --loop <dot.ini>        prints "ready", then saves the other version than the
//                                      file holds, again and again, printing "saved" after
//                                      each; stops by itself after 30 s or 10000 saves
//
// Both versions carry long addresses, so each save has a real amount of text to write.
#include "settings/settingspasses.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

struct Version
{
    settings::WindowGeometry geometry;
    settings::SlotTexts texts;
};

Version version(char which)
{
    const bool a = which == 'A';
    Version v;
    v.geometry = a ? settings::WindowGeometry{120, 110, 449, 625}
                   : settings::WindowGeometry{340, 330, 449, 625};
    for (int i = 0; i < 8; ++i) {
        const QString address = QStringLiteral("http://127.0.0.1:8080/%1/%2/")
                                        .arg(QChar(a ? u'a' : u'b'))
                                        .arg(i + 1);
        v.texts.append({QString::number(i + 1),
                        address + QString(32000 - address.size(), QChar(a ? u'x' : u'y')),
                        QString::number(a ? i + 1 : (i + 1) * 10)});
    }
    return v;
}

bool save(const QString &path, char which)
{
    const Version v = version(which);
    return !settings::saveEverything(path, v.geometry, v.texts);
}

int usage()
{
    std::fprintf(stderr, "usage: savekiller --write A|B <dot.ini> | --loop <dot.ini>\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();

    if (arguments.size() == 4 && arguments[1] == QLatin1String("--write")) {
        const QString which = arguments[2];
        if (which != QLatin1String("A") && which != QLatin1String("B"))
            return usage();
        return save(arguments[3], which.at(0).toLatin1()) ? 0 : 1;
    }
    if (arguments.size() != 3 || arguments[1] != QLatin1String("--loop"))
        return usage();

    const QString path = arguments[2];
    // Whatever the file holds now, the first save writes the other version.
    const settings::SlotTexts held = settings::slotTextsAtStartup(path, {{QStringLiteral("1"), {}, {}}});
    char next = held[0].address.startsWith(QLatin1String("http://127.0.0.1:8080/a/")) ? 'B' : 'A';

    std::printf("ready\n");
    std::fflush(stdout);
    QElapsedTimer running;
    running.start();
    for (int i = 0; i < 10000 && running.elapsed() < 30000; ++i) {
        if (!save(path, next)) {
            std::fprintf(stderr, "savekiller: save failed\n");
            return 1;
        }
        std::printf("saved %c\n", next);
        std::fflush(stdout);
        next = next == 'A' ? 'B' : 'A';
    }
    return 0;
}
