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

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QWidget>

#include <array>
#include <cstdio>
#include <memory>

namespace {

// The window and the sixteen fields the passes read from; never shown.
struct Window
{
    QWidget window;
    std::array<std::unique_ptr<QLineEdit>, 16> edits;
    settings::SlotFieldList fields;

    Window()
    {
        window.setFixedSize(625, 449);
        for (std::size_t i = 0; i < 8; ++i) {
            edits[i] = std::make_unique<QLineEdit>(&window);
            edits[i + 8] = std::make_unique<QLineEdit>(&window);
            fields[i] = {edits[i].get(), edits[i + 8].get()};
        }
    }

    void show(char version)
    {
        const bool a = version == 'A';
        window.move(a ? QPoint(110, 120) : QPoint(330, 340));
        for (int i = 0; i < 8; ++i) {
            // Just under the field's length limit.
            const QString address = QStringLiteral("http://127.0.0.1:8080/%1/%2/")
                                        .arg(QChar(a ? u'a' : u'b'))
                                        .arg(i + 1);
            fields[i].address->setText(address
                                       + QString(32000 - address.size(), QChar(a ? u'x' : u'y')));
            fields[i].interval->setText(QString::number(a ? i + 1 : (i + 1) * 10));
        }
    }
};

int usage()
{
    std::fprintf(stderr, "usage: savekiller --write A|B <dot.ini> | --loop <dot.ini>\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    // Hidden widgets only: no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    Window w;

    if (arguments.size() == 4 && arguments[1] == QLatin1String("--write")) {
        const QString version = arguments[2];
        if (version != QLatin1String("A") && version != QLatin1String("B"))
            return usage();
        w.show(version.at(0).toLatin1());
        return settings::saveEverything(arguments[3], w.window, w.fields, false) ? 0 : 1;
    }
    if (arguments.size() != 3 || arguments[1] != QLatin1String("--loop"))
        return usage();

    const QString path = arguments[2];
    // Whatever the file holds now, the first save writes the other version.
    QLineEdit probe;
    settings::SlotFieldList probeFields{};
    probeFields[0].address = &probe;
    settings::slotTextsAtStartup(path, probeFields);
    char next = probe.text().startsWith(QLatin1String("http://127.0.0.1:8080/a/")) ? 'B' : 'A';

    std::printf("ready\n");
    std::fflush(stdout);
    QElapsedTimer running;
    running.start();
    for (int i = 0; i < 10000 && running.elapsed() < 30000; ++i) {
        w.show(next);
        if (!settings::saveEverything(path, w.window, w.fields, false)) {
            std::fprintf(stderr, "savekiller: save failed\n");
            return 1;
        }
        std::printf("saved %c\n", next);
        std::fflush(stdout);
        next = next == 'A' ? 'B' : 'A';
    }
    return 0;
}
