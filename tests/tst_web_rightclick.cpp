// Right clicks inside the panes never reach the page; everything else does, and the rest of
// the window keeps its context menus. No menu opens over a pane from the keyboard either,
// while the page still gets those keys.
#include "browsertestmain.h"
#include "httpserver.h"
#include "shownwindows.h"
#include "testpages.h"

#include "browser/engine/engine.h"
#include "browser/engine/capabilities.h"
#include "browser/pane.h"
#include "browser/rightclickfilter.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <array>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int loadTimeoutMs = 20000;

bool anyRightButtonOrContextMenu(const QStringList &events)
{
    for (const QString &event : events) {
        if (event.endsWith(QLatin1String(":2")) || event == QLatin1String("contextmenu"))
            return true;
    }
    return false;
}

void closeOpenMenu()
{
    if (QWidget *popup = QApplication::activePopupWidget())
        popup->close();
    QTRY_VERIFY(!QApplication::activePopupWidget());
}

} // namespace

class RightClickTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void rightClicksInsideAPaneNeverReachThePage_data();
    void rightClicksInsideAPaneNeverReachThePage();
    void otherInputInsideAPaneReachesThePage_data();
    void otherInputInsideAPaneReachesThePage();
    void theKeyboardOpensNoMenuOverAPaneButThePageSeesItsKeys_data();
    void theKeyboardOpensNoMenuOverAPaneButThePageSeesItsKeys();
    void aLineEditBesideThePanesStillOpensItsContextMenu();
    void aRightClickReachesThePageOnceItsPanesFilterIsGone();

private:
    QWidget *renderWidget(int pane) const { return m_panes[pane]->view()->widget()->focusProxy(); }
    QPoint centre(int pane) const { return renderWidget(pane)->rect().center(); }
    // Clicks through the window, as the display server's clicks come: Qt then picks the
    // widget under the pointer and follows a right press with a context menu event.
    void click(QWidget *widget, Qt::MouseButton button, QPoint position, bool twice = false);
    // A left click the page is known to see, away from where the other input goes (no double
    // click): every input sent before it has been handled once the page has recorded it.
    void leftClickAndWaitForIt(int pane);
    void installFilter(int pane);

    httptest::HttpServer m_server;
    std::unique_ptr<QWidget> m_window;
    QLineEdit *m_field = nullptr;
    std::array<browser::Pane *, 2> m_panes{};
    std::array<std::unique_ptr<browser::RightClickFilter>, 2> m_filters;
};

void RightClickTest::initTestCase()
{
    if (!browser::engine::capabilities().takesQtInput)
        QSKIP("The page takes real X input only, not Qt's events sent here: its right click, "
              "other buttons and keys are tested with X input elsewhere (tst_webkit_view)");
    QVERIFY(m_server.isListening());
    m_server.serveHtml(QStringLiteral("/events"), testpages::eventRecorder());

    m_window = std::make_unique<QWidget>();
    auto *layout = new QHBoxLayout(m_window.get());
    auto *panes = new QVBoxLayout;
    layout->addLayout(panes, 3);
    for (int pane = 0; pane < 2; ++pane) {
        m_panes[pane] = new browser::Pane(m_window.get());
        m_panes[pane]->setObjectName(pane == 0 ? QStringLiteral("WebBrowser1")
                                               : QStringLiteral("WebBrowser2"));
        panes->addWidget(m_panes[pane]);
    }
    m_field = new QLineEdit(QStringLiteral("some text"), m_window.get());
    layout->addWidget(m_field, 1, Qt::AlignTop);
    m_window->resize(900, 600);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void RightClickTest::installFilter(int pane)
{
    m_filters[pane] = std::make_unique<browser::RightClickFilter>(m_panes[pane], nullptr);
    m_filters[pane]->setObjectName(QStringLiteral("ApplicationEvents%1").arg(pane + 1));
}

void RightClickTest::init()
{
    closeOpenMenu();
    for (int pane = 0; pane < 2; ++pane) {
        if (!m_filters[pane])
            installFilter(pane);
        QSignalSpy loaded(m_panes[pane], &browser::Pane::loadFinished);
        m_panes[pane]->navigate(m_server.url(QStringLiteral("/events")).toString());
        QVERIFY(loaded.wait(loadTimeoutMs));
        QTRY_VERIFY(renderWidget(pane));
        leftClickAndWaitForIt(pane);
        testpages::evaluate(*m_panes[pane], QStringLiteral("window.recorded = []"));
    }
}

void RightClickTest::cleanupTestCase()
{
    m_filters = {};
    m_window.reset();
}

void RightClickTest::click(QWidget *widget, Qt::MouseButton button, QPoint position, bool twice)
{
    const QPoint inWindow = widget->mapTo(m_window.get(), position);
    if (twice)
        QTest::mouseDClick(m_window->windowHandle(), button, {}, inWindow);
    else
        QTest::mouseClick(m_window->windowHandle(), button, {}, inWindow);
}

void RightClickTest::leftClickAndWaitForIt(int pane)
{
    const auto seen = [&] {
        return testpages::recordedEvents(*m_panes[pane]).contains(QStringLiteral("mouseup:0"));
    };
    // A page that has only just loaded drops input until its first paint: click again
    // until one is seen.
    QDeadlineTimer deadline(loadTimeoutMs);
    do {
        click(renderWidget(pane), Qt::LeftButton, centre(pane) + QPoint(40, 40));
        if (QTest::qWaitFor(seen, 500))
            return;
    } while (!deadline.hasExpired());
    QFAIL("the page saw no left click");
}

void RightClickTest::rightClicksInsideAPaneNeverReachThePage_data()
{
    QTest::addColumn<int>("pane");
    QTest::addColumn<bool>("doubleClick");

    QTest::newRow("upper pane, click") << 0 << false;
    QTest::newRow("upper pane, double click") << 0 << true;
    QTest::newRow("lower pane, click") << 1 << false;
    QTest::newRow("lower pane, double click") << 1 << true;
}

void RightClickTest::rightClicksInsideAPaneNeverReachThePage()
{
    QFETCH(int, pane);
    QFETCH(bool, doubleClick);

    click(renderWidget(pane), Qt::RightButton, centre(pane), doubleClick);
    leftClickAndWaitForIt(pane);

    const QStringList events = testpages::recordedEvents(*m_panes[pane]);
    QVERIFY2(!anyRightButtonOrContextMenu(events), qPrintable(events.join(u' ')));
    QVERIFY(!QApplication::activePopupWidget());
}

void RightClickTest::otherInputInsideAPaneReachesThePage_data()
{
    QTest::addColumn<int>("pane");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    for (int pane = 0; pane < 2; ++pane) {
        const QByteArray name = pane == 0 ? "upper pane, " : "lower pane, ";
        QTest::newRow(name + "left click") << pane << "left" << "mousedown:0";
        QTest::newRow(name + "middle click") << pane << "middle" << "mousedown:1";
        QTest::newRow(name + "key") << pane << "key" << "keydown:a";
        QTest::newRow(name + "wheel") << pane << "wheel" << "wheel";
    }
}

void RightClickTest::otherInputInsideAPaneReachesThePage()
{
    QFETCH(int, pane);
    QFETCH(QString, input);
    QFETCH(QString, expected);

    QWidget *target = renderWidget(pane);
    if (input == QLatin1String("left")) {
        click(target, Qt::LeftButton, centre(pane));
    } else if (input == QLatin1String("middle")) {
        click(target, Qt::MiddleButton, centre(pane));
    } else if (input == QLatin1String("key")) {
        QTest::keyClick(target, Qt::Key_A);
    } else {
        const QPoint position = centre(pane);
        QWheelEvent wheel(position, target->mapToGlobal(position), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &wheel);
    }

    QTRY_VERIFY_WITH_TIMEOUT(testpages::recordedEvents(*m_panes[pane]).contains(expected),
                             loadTimeoutMs);
}

void RightClickTest::theKeyboardOpensNoMenuOverAPaneButThePageSeesItsKeys_data()
{
    QTest::addColumn<int>("pane");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("expected");

    for (int pane = 0; pane < 2; ++pane) {
        const QByteArray name = pane == 0 ? "upper pane, " : "lower pane, ";
        QTest::newRow(name + "menu key") << pane << "menu" << "keydown:ContextMenu";
        QTest::newRow(name + "Shift+F10") << pane << "shift+f10" << "keydown:F10";
    }
}

void RightClickTest::theKeyboardOpensNoMenuOverAPaneButThePageSeesItsKeys()
{
    QFETCH(int, pane);
    QFETCH(QString, keys);
    QFETCH(QString, expected);

    QWidget *target = renderWidget(pane);
    if (keys == QLatin1String("menu")) {
        // From the display server the menu key comes as Qt's keyboard context menu event for
        // the focused widget, then as the key itself.
        const QPoint at = centre(pane);
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &menu);
        QTest::keyClick(target, Qt::Key_Menu);
    } else {
        QTest::keyClick(target, Qt::Key_F10, Qt::ShiftModifier);
    }

    // The page turns such a key into a contextmenu event and, in the same step, asks for the
    // engine's menu: once the event is seen here, that request has been handled.
    QTRY_VERIFY_WITH_TIMEOUT(testpages::recordedEvents(*m_panes[pane]).contains(expected),
                             loadTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(testpages::recordedEvents(*m_panes[pane])
                                 .contains(QStringLiteral("contextmenu")),
                             loadTimeoutMs);
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    QCOMPARE(testsupport::otherWindows(m_window.get()), QList<QWidget *>());
}

void RightClickTest::aLineEditBesideThePanesStillOpensItsContextMenu()
{
    click(m_field, Qt::RightButton, m_field->rect().center());

    QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
    closeOpenMenu();
}

void RightClickTest::aRightClickReachesThePageOnceItsPanesFilterIsGone()
{
    // Shows that the clicks above would have been seen, and that each filter guards only
    // its own pane.
    m_filters[0].reset();

    for (int pane = 0; pane < 2; ++pane) {
        click(renderWidget(pane), Qt::RightButton, centre(pane));
        closeOpenMenu(); // the view's own menu, when the click got through
        leftClickAndWaitForIt(pane);
    }

    const QStringList upper = testpages::recordedEvents(*m_panes[0]);
    QVERIFY2(upper.contains(QStringLiteral("mousedown:2")), qPrintable(upper.join(u' ')));
    QVERIFY2(upper.contains(QStringLiteral("contextmenu")), qPrintable(upper.join(u' ')));
    const QStringList lower = testpages::recordedEvents(*m_panes[1]);
    QVERIFY2(!anyRightButtonOrContextMenu(lower), qPrintable(lower.join(u' ')));
}

TORVELLE_BROWSER_TEST_MAIN(RightClickTest)

#include "tst_web_rightclick.moc"
