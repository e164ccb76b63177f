// How often a page's messages reach the log: the first of each kind at once, then at most one
// a minute per kind whatever the text, and a text already written never again.
#include "browser/loglimit.h"

#include <QTest>

using browser::LogLimit;

namespace {

// Feeds timed messages to a LogLimit and checks which ones it admits as log lines. The table test
// writes each message as one string, which is split into kind, time and text, with kindNamed()
// turning the first into the enum value; admitted messages are collected whole and compared in
// order. Times are handed to admits() as arguments, so an hour of messages is tested without
// waiting. Each test has a LogLimit of its own, since the answers depend on what was admitted
// before.
LogLimit::Kind kindNamed(const QString &name)
{
    static const QHash<QString, LogLimit::Kind> kinds{
        {QStringLiteral("dialog"), LogLimit::Kind::Dialog},
        {QStringLiteral("permission"), LogLimit::Kind::Permission},
        {QStringLiteral("popup"), LogLimit::Kind::Popup},
        {QStringLiteral("login"), LogLimit::Kind::Login},
        {QStringLiteral("certificate"), LogLimit::Kind::Certificate},
        {QStringLiteral("renderer"), LogLimit::Kind::Renderer},
    };
    // A name that is not in the table gives the enum's zero value rather than an error, so a kind
    // must be added above before a row uses it.
    return kinds.value(name);
}

} // namespace

class LogLimitTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void linesFollowTheMessages_data();
    void linesFollowTheMessages();
    void aPageAlertingTheTimeEverySecondForAnHourGetsALineAMinute();
};

void LogLimitTest::linesFollowTheMessages_data()
{
    // Each message is "kind ms text", ms after the start; `written` lists the ones that
    // become a line.
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("written");

    QTest::newRow("the first of each kind")
        << QStringList{"dialog 0 a", "permission 0 b", "popup 0 c", "login 0 d", "certificate 0 e"}
        << QStringList{"dialog 0 a", "permission 0 b", "popup 0 c", "login 0 d", "certificate 0 e"};
    // The limit is inclusive: 59999 ms after a line is too early, 60000 ms is enough.
    QTest::newRow("a text that changes at every load")
        << QStringList{"dialog 0 12:00:00", "dialog 1000 12:00:01", "dialog 30000 12:00:30",
                       "dialog 59999 12:00:59", "dialog 60000 12:01:00", "dialog 61000 12:01:01",
                       "dialog 119999 12:01:59", "dialog 120000 12:02:00"}
        << QStringList{"dialog 0 12:00:00", "dialog 60000 12:01:00", "dialog 120000 12:02:00"};
    // Minutes are not counted from the start: after the line at 70000 the next may come at 130000,
    // so 129999 is refused although a new minute began at 120000.
    QTest::newRow("the minute runs from the last line written")
        << QStringList{"popup 0 a", "popup 70000 b", "popup 100000 c", "popup 129999 d",
                       "popup 130000 e"}
        << QStringList{"popup 0 a", "popup 70000 b", "popup 130000 e"};
    QTest::newRow("kinds do not hold each other back")
        << QStringList{"dialog 0 a", "permission 1000 b", "dialog 2000 c", "popup 3000 d",
                       "permission 4000 e", "certificate 5000 f", "login 6000 g", "renderer 7000 h",
                       "renderer 8000 i"}
        << QStringList{"dialog 0 a", "permission 1000 b", "popup 3000 d", "certificate 5000 f",
                       "login 6000 g", "renderer 7000 h"};
    // Both repeats come after the minute is over, so only the known text can hold them back.
    QTest::newRow("a text already written is not written again")
        << QStringList{"dialog 0 hello", "dialog 60000 hello", "dialog 3600000 hello"}
        << QStringList{"dialog 0 hello"};
    // The refused repeat at 60000 must not restart the wait; if it did, "bye" would come only one
    // second later and be held back.
    QTest::newRow("a repeated text does not use up the minute")
        << QStringList{"dialog 0 hello", "dialog 60000 hello", "dialog 61000 bye"}
        << QStringList{"dialog 0 hello", "dialog 61000 bye"};
}

void LogLimitTest::linesFollowTheMessages()
{
    QFETCH(QStringList, messages);
    QFETCH(QStringList, written);
    LogLimit limit;
    const LogLimit::Clock::time_point start{};
    QStringList got;
    for (const QString &message : messages) {
        const QStringList parts = message.split(u' ');
        // Exactly three parts, so a text in the table cannot contain spaces; a malformed row fails
        // here before its parts are read.
        QCOMPARE(parts.size(), 3);
        const auto at = start + std::chrono::milliseconds(parts[1].toLongLong());
        if (limit.admits(kindNamed(parts[0]), parts[2], at))
            got << message;
    }
    QCOMPARE(got, written);
}

void LogLimitTest::aPageAlertingTheTimeEverySecondForAnHourGetsALineAMinute()
{
    LogLimit limit;
    const LogLimit::Clock::time_point start{};
    int lines = 0;
    for (int second = 0; second < 3600; ++second) {
        // The number makes every text new, so only the wait between lines limits them.
        const QString text = QStringLiteral("alert \"%1\" not shown").arg(second);
        if (limit.admits(LogLimit::Kind::Dialog, text, start + std::chrono::seconds(second)))
            ++lines;
    }
    // Admitted at seconds 0, 60, 120 and so on up to 3540, which makes 60; second 3600 is not
    // reached.
    QCOMPARE(lines, 60);
}

// No application object is created: nothing here needs an event loop.
QTEST_APPLESS_MAIN(LogLimitTest)

#include "tst_loglimit.moc"
