// Two QWebEngineViews in a plain Qt window of the app's size, started with the engine
// settings the app starts Qt WebEngine with and nothing else of the app: what the engine
// costs by itself.
//
//   floor_webengine INTERVAL_MS UPPER LOWER
// UPPER and LOWER are comma-separated addresses; each view loads its first at once and, with
// an interval, the next of its list every INTERVAL_MS / count, round and round.
#include "browser/engine/engine.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWidget>

int main(int argc, char *argv[])
{
    if (argc != 4) {
        qWarning("usage: floor_webengine INTERVAL_MS UPPER LOWER");
        return 2;
    }
    browser::engine::prepare();
    QApplication application(argc, argv);
    const int interval = QByteArray(argv[1]).toInt();
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < 2; ++i) {
        auto *view = new QWebEngineView(&window);
        layout->addWidget(view);
        const QStringList addresses = QString::fromLocal8Bit(argv[2 + i]).split(u',');
        auto next = std::make_shared<qsizetype>(0);
        const auto loadNext = [view, addresses, next] {
            view->setUrl(QUrl(addresses[*next]));
            *next = (*next + 1) % addresses.size();
        };
        loadNext();
        if (interval > 0) {
            auto *timer = new QTimer(view);
            QObject::connect(timer, &QTimer::timeout, view, loadNext);
            timer->start(interval / int(addresses.size()));
        }
    }
    window.resize(625, 449);
    window.show();
    return application.exec();
}
