// Where the window opens from a stored position: kept unless it could not be reached.
#include "app/placement.h"

#include <QTest>

class PlacementTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void storedPositionIsKeptWhileTheTitleBarCanBeReached_data()
    {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QPoint>("stored");
        QTest::addColumn<QPoint>("expected");

        const QList<QRect> one{QRect(0, 0, 1280, 1024)};
        const QList<QRect> two{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
        // The fallback position of every row that expects `design`; it repeats the last argument
        // of the call in the test below.
        const QPoint design(380, 206);

        QTest::newRow("on the screen") << one << QPoint(100, 50) << QPoint(100, 50);
        QTest::newRow("partly off to the left") << one << QPoint(-200, 40) << QPoint(-200, 40);
        // Column 1279 is the last of a screen 1280 wide, and title bar rows 1000 to 1019 end above
        // 1024, so one visible column is enough.
        QTest::newRow("all but a corner off to the right")
            << one << QPoint(1279, 1000) << QPoint(1279, 1000);
        // The title bar covers rows -20 to -1, all above the screen, and the visible body does not
        // count.
        QTest::newRow("title bar just above, body on the screen")
            << one << QPoint(100, -20) << design;
        QTest::newRow("far to the right") << one << QPoint(5000, 100) << design;
        QTest::newRow("below the screen") << one << QPoint(100, 1024) << design;
        // A 625 wide window at -625 ends at column -1, just short of the screen.
        QTest::newRow("left of the screen") << one << QPoint(-625, 100) << design;
        QTest::newRow("on the second screen") << two << QPoint(2000, 300) << QPoint(2000, 300);
        QTest::newRow("where a second screen was") << one << QPoint(2000, 300) << design;
        // Row 700 is inside the rectangle around both screens but below the second, which ends at
        // 600, so each screen has to be tested by itself.
        QTest::newRow("below the shorter of two screens")
            << QList<QRect>{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 600)}
            << QPoint(1400, 700) << design;
        QTest::newRow("no screen at all") << QList<QRect>() << QPoint(100, 50) << design;
    }

    void storedPositionIsKeptWhileTheTitleBarCanBeReached()
    {
        QFETCH(QList<QRect>, screens);
        QFETCH(QPoint, stored);
        QFETCH(QPoint, expected);

        // The window is 625 wide; its title bar is 20 pixels high.
        QCOMPARE(app::reachablePosition(stored, 625, 20, screens, QPoint(380, 206)), expected);
    }
};

QTEST_GUILESS_MAIN(PlacementTest)
#include "tst_placement.moc"
