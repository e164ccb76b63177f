// The window as it runs on a desktop, under whatever window manager the test runs in (mutter
// on X11, mutter as a Wayland compositor with its Xwayland, or none): pages drawn in their
// panes, keys where the focus is wherever the pointer rests, pages hidden while the window is
// minimized, the page filling its pane at a scale of 2, and each pane's first load on time.
#include "apprun.h"
#include "browsertestmain.h"
#include "formrun.h"
#include "httpserver.h"
#include "pageinput.h"
#include "privateprofile.h"
#include "testfiles.h"
#include "xserver.h"

#include "app/layout.h"
#include "app/tform1.h"
#include "browser/engine/testing.h"
#include "browser/engine/webview.h"
#include "browser/pane.h"
#include "refresh/slot.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;
using app::TForm1;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int loadTimeout = 20000;
// A load later than this after its slot's count reached 0 is one a user notices.
constexpr auto loadLateness = 250ms;

// A page of one colour with a field in its top-left corner, that tells the server whenever it
// is hidden or shown ("/seen?hidden&green").
QByteArray colourPage(const char *name, const char *colour)
{
    return QByteArray("<!DOCTYPE html><html><head><title>page</title></head>"
                      "<body style='margin:0;background:")
        + colour
        + "'><input id='field' style='width:120px;height:24px'>"
          "<script>document.addEventListener('visibilitychange', function() {"
          "  navigator.sendBeacon('/seen?' + document.visibilityState + '&"
        + name + "'); });</script></body></html>";
}

// A page that fills its pane in red and tells the server what it sees of itself.
const QByteArray measuringPage =
    "<!DOCTYPE html><html><head><title>measure</title></head>"
    "<body style='margin:0;background:#ff0000'><p id='text'>text</p><script>"
    "var p = document.getElementById('text');"
    "new Image().src = '/report?ratio=' + window.devicePixelRatio + '&width=' + window.innerWidth"
    "  + '&height=' + window.innerHeight + '&font=' + getComputedStyle(p).fontSize"
    "  + '&textHeight=' + p.getBoundingClientRect().height;"
    "</script></body></html>";

bool near(QRgb pixel, QRgb wanted)
{
    return qAbs(qRed(pixel) - qRed(wanted)) < 16 && qAbs(qGreen(pixel) - qGreen(wanted)) < 16
        && qAbs(qBlue(pixel) - qBlue(wanted)) < 16;
}

// Whether the X server has a window manager (which then can minimize windows).
bool hasWindowManager()
{
    xserver::XServer x;
    return x.isOpen() && x.hasWindowManager();
}

QPoint centreOf(const QWidget *widget)
{
    return widget->mapToGlobal(widget->rect().center());
}

QPushButton *button(TForm1 &form, int number)
{
    return form.findChild<QPushButton *>(QStringLiteral("Button%1").arg(number));
}

QVariant script(browser::Pane *pane, const QString &source)
{
    // The answer may come after this has given up: it must not touch this stack then.
    auto result = std::make_shared<std::optional<QVariant>>();
    browser::engine::testing::runScript(*pane->view(), source, [result](const QVariant &value) { *result = value; });
    return QTest::qWaitFor([&] { return result->has_value(); }, 5000) ? **result : QVariant();
}

// A page that has only just loaded drops input until its first paint: clicks until its field
// has the focus.
bool clickIntoField(browser::Pane *pane)
{
    QDeadlineTimer deadline(loadTimeout);
    do {
        pageinput::click(*pane, QPoint(40, 12));
        if (QTest::qWaitFor(
                [&] {
                    return script(pane, QStringLiteral("document.hasFocus() && document.activeElement.id"))
                               .toString()
                        == QLatin1String("field");
                },
                500))
            return true;
    } while (!deadline.hasExpired());
    return false;
}

QString fieldValue(browser::Pane *pane)
{
    return script(pane, QStringLiteral("document.getElementById('field').value")).toString();
}

} // namespace

class DesktopTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isListening());
        m_server.serveHtml(QStringLiteral("/green"), colourPage("green", "#00c000"));
        m_server.serveHtml(QStringLiteral("/blue"), colourPage("blue", "#0000e0"));
        m_server.serveHtml(QStringLiteral("/measure"), measuringPage);
        m_server.serveHtml(QStringLiteral("/seen"), "");
        m_server.serveHtml(QStringLiteral("/report"), "");
    }

    void init() { m_server.clearRequests(); }

    void pagesAreDrawnInTheirPanes()
    {
        Form f(m_server, m_profile);
        QVERIFY(f.create());
        QVERIFY(f.loadBoth());
        xserver::XServer x;
        const auto colourAt = [&](browser::Pane *pane, QPoint at) {
            const QImage shot = x.grab(xcb_window_t(f.run.form.winId()));
            const QPoint inWindow = pane->mapTo(&f.run.form, at) * f.run.form.devicePixelRatio();
            return shot.isNull() ? QRgb(0) : shot.pixel(inWindow);
        };
        for (auto [pane, colour] : {std::pair(f.upper(), qRgb(0, 0xc0, 0)),
                                    std::pair(f.lower(), qRgb(0, 0, 0xe0))}) {
            const QRect inside = pane->rect().adjusted(4, 4, -4, -4);
            for (QPoint at : {inside.center(), inside.bottomRight(), inside.bottomLeft(),
                              inside.topRight()}) {
                QTRY_VERIFY2_WITH_TIMEOUT(near(colourAt(pane, at), colour),
                                          qPrintable(QStringLiteral("%1 at %2,%3: %4")
                                                         .arg(pane->objectName())
                                                         .arg(at.x())
                                                         .arg(at.y())
                                                         .arg(colourAt(pane, at), 8, 16)),
                                          loadTimeout);
            }
        }
    }

    // A field that shows the focus gets every key, wherever the pointer rests; the page only
    // after a click into it. Both again as soon as the window shows it is back after it was
    // left.
    void keysGoWhereTheFocusIs()
    {
        Form f(m_server, m_profile);
        QVERIFY(f.create());
        QVERIFY(f.loadBoth());
        xserver::XServer x;
        QVERIFY(x.isOpen());
        QLineEdit *field = f.run.form.slotControls(4).address;
        field->clear();

        QVERIFY(clickIntoField(f.upper()));
        QVERIFY(x.type("x"));
        QTRY_COMPARE_WITH_TIMEOUT(fieldValue(f.upper()), QStringLiteral("x"), loadTimeout);

        x.click(centreOf(field));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        const struct { QPoint at; const char *keys; } typed[] = {
            {centreOf(field), "1"},
            {centreOf(f.upper()), "23"},
            {centreOf(f.lower()), "56"},
            {centreOf(field), "4"},
        };
        for (const auto &t : typed) {
            x.moveTo(t.at);
            QTest::qWait(200); // the pointer's crossing is handled before the keys
            const QString before = field->text();
            QVERIFY(x.type(t.keys));
            QTRY_COMPARE(field->text(), before + QLatin1String(t.keys));
        }
        QCOMPARE(field->text(), QStringLiteral("123564"));
        QCOMPARE(fieldValue(f.upper()), QStringLiteral("x"));
        QCOMPARE(fieldValue(f.lower()), QString());

        // Away to another window and back, as the app brings itself to the front: once the
        // window shows the focus again, in a field of its own or in the page, a key typed goes
        // there, as the one before leaving did. (Qt took its own request to the window manager
        // for the activation, and the key typed then went to the window that still had the X
        // input focus, or nowhere: not every time, since mutter may be quick.)
        QWidget other;
        other.setWindowTitle(QStringLiteral("other"));
        auto *otherField = new QLineEdit(&other);
        other.setGeometry(f.run.form.QWidget::geometry().translated(60, 60));
        const auto pageShowsFocus = [&] {
            return script(f.upper(), QStringLiteral("document.hasFocus() && document.activeElement.id"))
                       .toString()
                == QLatin1String("field");
        };
        const struct
        {
            const char *focus;
            std::function<bool()> enter;
            std::function<bool()> showsFocus;
            std::function<QString()> text;
            QPoint pointer; // elsewhere: the keys do not follow it
            const char *before;
            const char *after;
        } returns[] = {
            {"the address field",
             [&] {
                 x.click(centreOf(field));
                 return QTest::qWaitFor([&] { return QApplication::focusWidget() == field; });
             },
             [&] { return field->hasFocus(); }, [&] { return field->text(); }, centreOf(f.upper()),
             "7", "8"},
            {"the page's field", [&] { return clickIntoField(f.upper()); }, pageShowsFocus,
             [&] { return fieldValue(f.upper()); }, centreOf(field), "y", "z"},
        };
        for (const auto &r : returns) {
            QVERIFY2(r.enter(), r.focus);
            const QString before = r.text() + QLatin1String(r.before);
            QVERIFY(x.type(r.before));
            QTRY_COMPARE_WITH_TIMEOUT(r.text(), before, loadTimeout);

            other.show();
            other.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(other.isActiveWindow(), 5000);
            otherField->clear();
            QVERIFY(x.type("o"));
            QTRY_COMPARE(otherField->text(), QStringLiteral("o"));
            // Back first, then the other window goes: a user comes back to a window, mutter
            // does not pick the next one for a hidden window.
            f.run.form.activateWindow();
            QTRY_VERIFY_WITH_TIMEOUT(f.run.form.isActiveWindow(), 5000);
            QVERIFY2(x.hasFocusWithin(xcb_window_t(f.run.form.winId())),
                     "the window says it is active while the X server sends the keys elsewhere");
            other.hide();
            // The page is told it has the focus again a moment later, and gives it back to its
            // field after that; on a busy machine more than a fifth of a second later.
            QTRY_VERIFY2_WITH_TIMEOUT(r.showsFocus(), r.focus, loadTimeout);
            x.moveTo(r.pointer);
            QVERIFY(x.type(r.after));
            QTRY_COMPARE_WITH_TIMEOUT(r.text(), before + QLatin1String(r.after), loadTimeout);
        }
        QCOMPARE(field->text(), QStringLiteral("12356478"));
        QCOMPARE(fieldValue(f.upper()), QStringLiteral("xyz"));
        QCOMPARE(fieldValue(f.lower()), QString());
        QVERIFY(!qobject_cast<QLineEdit *>(QApplication::focusWidget()));
    }

    // A key typed right after a click into the page, from a field of the window, goes to the
    // page however late the app comes to the click, and wherever the pointer went meanwhile:
    // X may send the click to the page's toolkit and the key to Qt, each on a connection of
    // its own, and Qt's field still had the focus when the key came.
    void aKeyRightAfterAClickGoesToThePage()
    {
        Form f(m_server, m_profile);
        QVERIFY(f.create());
        QVERIFY(f.loadBoth());
        xserver::XServer x;
        QVERIFY(x.isOpen());
        QLineEdit *field = f.run.form.slotControls(4).address;
        field->clear();
        QVERIFY(clickIntoField(f.upper())); // drawn, and taking input

        // Past the end of the text, so each key goes after the one before; clicks in the page
        // one after the other are apart, or the page takes them for a double click.
        const QPoint left = f.upper()->mapToGlobal(QPoint(100, 12));
        const QPoint right = f.upper()->mapToGlobal(QPoint(112, 12));
        const struct { QPoint click; QPoint pointer; const char *keys; } typed[] = {
            {left, left, "a"},
            {right, right, "bc"},
            {left, centreOf(field), "d"},
            {right, centreOf(field), "ef"},
        };
        QString text;
        for (const auto &t : typed) {
            const QString wanted = text + QLatin1String(t.keys);
            // A click that never reaches the page, not even after its keys, was dropped on its
            // way by the window manager (mutter 48 on X11 drops one at times, the first into
            // the page of a mutter just started): typed again, as a user clicks again. A click
            // that reached the page takes the keys typed after it.
            for (int attempt = 1;; ++attempt) {
                x.click(centreOf(field));
                QTRY_COMPARE(QApplication::focusWidget(), field);
                QSignalSpy pressed(f.upper()->view(), &browser::engine::WebView::pagePressed);
                // No event is handled between the click, the pointer's move and the keys: the
                // click has only reached the app's connection (the window manager let it go
                // on) when the keys are typed.
                QVERIFY(x.click(t.click));
                x.moveTo(t.pointer);
                QVERIFY(x.type(t.keys));
                if (QTest::qWaitFor([&] { return fieldValue(f.upper()) == wanted; }, loadTimeout))
                    break;
                const QString typedWhere = QStringLiteral("the page has \"%1\", the field \"%2\"")
                                               .arg(fieldValue(f.upper()), field->text());
                QVERIFY2(pressed.isEmpty(),
                         qPrintable(QStringLiteral("the click reached the page, its keys did not: ")
                                    + typedWhere));
                QVERIFY2(attempt < 3, qPrintable(QStringLiteral("%1 clicks never reached the page: ")
                                                     .arg(attempt) + typedWhere));
                qInfo("click %d into the page never reached it; typed again", attempt);
                field->clear();
            }
            text = wanted;
            QCOMPARE(field->text(), QString());
        }
    }

    // A page clicked into keeps the focus: no window manager takes it back and forth between
    // the page's window and Qt's (wlroots' did, hundreds of times a second), and the keys
    // typed reach it wherever the pointer rests, until a field is clicked.
    void aClickedPageKeepsTheFocus()
    {
        Form f(m_server, m_profile);
        QVERIFY(f.create());
        QVERIFY(f.loadBoth());
        xserver::XServer x;
        QVERIFY(x.isOpen());
        QLineEdit *field = f.run.form.slotControls(4).address;
        field->clear();

        QVERIFY(clickIntoField(f.upper()));
        QVERIFY(script(f.upper(), QStringLiteral(
                                      "window.changes = 0;"
                                      "addEventListener('focus', function() { ++changes; });"
                                      "addEventListener('blur', function() { ++changes; });"
                                      "true"))
                    .toBool());
        QTest::qWait(1000);
        // One late change of a click's own, at most; a fight makes hundreds.
        const int changes = script(f.upper(), QStringLiteral("window.changes")).toInt();
        QVERIFY2(changes <= 2, qPrintable(QStringLiteral("%1 focus changes in a second").arg(changes)));
        QCOMPARE(script(f.upper(), QStringLiteral("document.hasFocus() && document.activeElement.id"))
                     .toString(),
                 QStringLiteral("field"));

        x.moveTo(centreOf(field));
        QTest::qWait(200); // the pointer's crossing is handled before the keys
        QVERIFY(x.type("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(fieldValue(f.upper()), QStringLiteral("ab"), loadTimeout);
        QCOMPARE(field->text(), QString());

        x.click(centreOf(field));
        QTRY_COMPARE(QApplication::focusWidget(), field);
        QTRY_VERIFY(!script(f.upper(), QStringLiteral("document.hasFocus()")).toBool());
        x.moveTo(centreOf(f.upper()));
        QTest::qWait(200);
        QVERIFY(x.type("c"));
        QTRY_COMPARE(field->text(), QStringLiteral("c"));
        QCOMPARE(fieldValue(f.upper()), QStringLiteral("ab"));
    }

    void minimizedWindowHidesItsPages()
    {
        if (!hasWindowManager())
            QSKIP("no window manager here to minimize the window");
        Form f(m_server, m_profile);
        QVERIFY(f.create());
        QVERIFY(f.loadBoth());
        const auto visibility = [&] {
            return QStringList{
                script(f.upper(), QStringLiteral("document.visibilityState")).toString(),
                script(f.lower(), QStringLiteral("document.visibilityState")).toString()};
        };
        QCOMPARE(visibility(), QStringList({QStringLiteral("visible"), QStringLiteral("visible")}));
        f.run.form.showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(visibility(),
                                  QStringList({QStringLiteral("hidden"), QStringLiteral("hidden")}),
                                  loadTimeout);
        // The page heard of it as a browser's page does.
        QTRY_VERIFY(f.seen("/seen?hidden&green") > 0 && f.seen("/seen?hidden&blue") > 0);
        f.run.form.showNormal();
        f.run.form.activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(visibility(),
                                  QStringList({QStringLiteral("visible"), QStringLiteral("visible")}),
                                  loadTimeout);
    }

    // Each pane's first load, and the first after its renderer ended, reaches the server
    // at once: the engine has its process ready.
    void firstLoadsAreOnTime()
    {
        PrivateProfile profile; // new to this test: no process of it runs yet
        Form f(m_server, profile);
        QVERIFY(f.create());
        TForm1 &form = f.run.form;
        const struct { int slot; const char *path; const char *interval; } slots[] = {
            {1, "/green", "2"},
            {5, "/blue", "1"},
        };
        QMap<int, Clock::time_point> asked;
        for (const auto &s : slots) {
            connect(form.slot(s.slot), &refresh::Slot::reloadRequested, &form,
                    [&asked, n = s.slot] {
                        if (!asked.contains(n))
                            asked[n] = Clock::now();
                    });
            const refresh::SlotControls &fields = form.slotControls(s.slot);
            fields.address->setText(m_server.url(QLatin1String(s.path)).toString());
            fields.interval->setText(QLatin1String(s.interval));
            button(form, s.slot + 8)->click();
        }
        for (const auto &s : slots) {
            QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QLatin1String(s.path)) > 0, loadTimeout);
            const auto late = m_server.arrivals(QLatin1String(s.path)).first() - asked[s.slot];
            QVERIFY2(late < loadLateness,
                     qPrintable(QStringLiteral("slot %1: %2 ms late")
                                    .arg(s.slot)
                                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(late)
                                             .count())));
        }
        for (const auto &s : slots)
            button(form, s.slot + 8)->click(); // stop

        // A renderer ended: the next load does not wait for a new one either.
        for (browser::Pane *pane : {f.upper(), f.lower()}) {
            QTRY_VERIFY_WITH_TIMEOUT(pane->view()->hasRenderer(), loadTimeout);
            QSignalSpy ended(pane->view(), &browser::engine::WebView::rendererEnded);
            QCOMPARE(pane->view()->endRenderer(), QString());
            QTRY_VERIFY(!ended.isEmpty());
        }
        QTest::qWait(1500); // a user's next load comes a while later
        m_server.clearRequests();
        for (const auto &s : slots) {
            const Clock::time_point clicked = Clock::now();
            button(form, s.slot)->click();
            QTRY_VERIFY_WITH_TIMEOUT(m_server.requestCount(QLatin1String(s.path)) > 0, loadTimeout);
            const auto late = m_server.arrivals(QLatin1String(s.path)).first() - clicked;
            QVERIFY2(late < loadLateness,
                     qPrintable(QStringLiteral("slot %1 after the renderer ended: %2 ms late")
                                    .arg(s.slot)
                                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(late)
                                             .count())));
        }
    }

    // The app as started at a scale of 2, by Qt, by GDK or by the X resources: the page fills
    // its pane at Qt's device pixel ratio, with text of its usual size, and the slots stay
    // where they are.
    void pageFillsItsPaneAtScale2_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("resources");
        QTest::addColumn<int>("ratio");
        QTest::newRow("QT_SCALE_FACTOR") << QByteArray("QT_SCALE_FACTOR") << QByteArray("2")
                                         << QByteArray() << 2;
        QTest::newRow("GDK_SCALE") << QByteArray("GDK_SCALE") << QByteArray("2") << QByteArray()
                                   << 1;
        QTest::newRow("Xft.dpi") << QByteArray() << QByteArray()
                                 << QByteArray("Xft.dpi:\t192\n") << 2;
    }

    void pageFillsItsPaneAtScale2()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, resources);
        QFETCH(int, ratio);
        QTemporaryDir dir;
        QVERIFY(AppRun::install(dir.path()));
        QVERIFY(testfiles::writeFile(dir.filePath(QStringLiteral("dot.ini")),
                                     "[TXT]\r\n1=" + m_server.url(QStringLiteral("/measure")).toEncoded()
                                         + "\r\n"));
        xserver::XServer x;
        QVERIFY(x.isOpen());
        const QByteArray oldResources = x.rootText("RESOURCE_MANAGER");
        x.setRootText("RESOURCE_MANAGER", resources.isEmpty() ? oldResources : resources);
        const auto restore = qScopeGuard([&] { x.setRootText("RESOURCE_MANAGER", oldResources); });

        AppRun app(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"QT_SCALE_FACTOR", "GDK_SCALE", "GDK_DPI_SCALE", "QT_SCREEN_SCALE_FACTORS"})
            environment.remove(QLatin1String(name));
        if (!variable.isEmpty())
            environment.insert(QLatin1String(variable), QLatin1String(value));
        app.process().setProcessEnvironment(environment);
        QVERIFY(app.start());
        QVERIFY(app.waitUntilUp(x));
        const xcb_window_t window = x.windowOf(app.pid());
        const std::optional<QPoint> origin = x.originOf(window);
        QVERIFY(origin);

        // Slot 1's Refresh, where the layout puts it at this scale.
        const QPoint group = app::layout::fixedControls[6].geometry.topLeft();
        const app::layout::Cell refreshCell = app::layout::slotRows[0].refresh;
        const QPoint refreshCentre = group + QPoint(refreshCell.x + refreshCell.width / 2,
                                                    refreshCell.y + app::layout::buttonHeight / 2);
        x.click(*origin + refreshCentre * ratio);
        QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(QStringLiteral("/report")), 1, loadTimeout);
        QUrlQuery report;
        for (const httptest::Request &request : m_server.requests()) {
            if (request.path == QLatin1String("/report"))
                report = QUrlQuery(QUrl(request.target));
        }
        const QRect pane = app::layout::fixedControls[3].geometry; // WebBrowser1
        QCOMPARE(report.queryItemValue(QStringLiteral("ratio")).toDouble(), double(ratio));
        // To the CSS pixel: Qt WebEngine 6.8 rounds the device pixels up at times (211 for 210).
        const int width = report.queryItemValue(QStringLiteral("width")).toInt();
        const int height = report.queryItemValue(QStringLiteral("height")).toInt();
        QVERIFY2(qAbs(width - pane.width()) <= 1 && qAbs(height - pane.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2 CSS pixels in a %3x%4 pane")
                                .arg(width).arg(height).arg(pane.width()).arg(pane.height())));
        QCOMPARE(report.queryItemValue(QStringLiteral("font")), QStringLiteral("16px"));
        // Text of 16 pixels takes about 18 to 19 lines of them, not twice that.
        QVERIFY2(report.queryItemValue(QStringLiteral("textHeight")).toDouble() < 24,
                 qPrintable(report.toString()));

        // Drawn over the whole pane, and not beyond it: the slots stay in sight.
        const QRect inDevice(pane.topLeft() * ratio, pane.size() * ratio);
        const QPoint beside = (group + QPoint(refreshCell.x + refreshCell.width / 2, 30)) * ratio;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const QImage shot = x.grab(window);
                return !shot.isNull()
                    && near(shot.pixel(inDevice.bottomRight() - QPoint(4, 4)), qRgb(255, 0, 0))
                    && near(shot.pixel(inDevice.center()), qRgb(255, 0, 0))
                    && !near(shot.pixel(beside), qRgb(255, 0, 0))
                    && !near(shot.pixel(inDevice.bottomRight() + QPoint(6, 6)), qRgb(255, 0, 0));
            }(),
            loadTimeout);
    }

private:
    // The window with its two panes, each showing a page of its own colour.
    struct Form
    {
        Form(httptest::HttpServer &server, browser::engine::Profile *profile)
            : server(server)
            , run(dir.path(), profile)
        {
        }
        // A window whose engine starts a profile of its own may take a while to come up on a
        // busy machine under a compositor.
        bool create()
        {
            if (!run.create(loadTimeout))
                return false;
            run.form.activateWindow();
            return QTest::qWaitForWindowActive(&run.form, loadTimeout);
        }
        browser::Pane *upper() const { return run.form.pane(1); }
        browser::Pane *lower() const { return run.form.pane(2); }
        bool loadBoth()
        {
            for (auto [slot, path] : {std::pair(1, "/green"), std::pair(5, "/blue")}) {
                browser::Pane *pane = run.form.pane(slot <= 4 ? 1 : 2);
                QSignalSpy loaded(pane, &browser::Pane::loadFinished);
                run.form.slotControls(slot).address->setText(server.url(QLatin1String(path)).toString());
                button(run.form, slot)->click();
                if (!loaded.wait(loadTimeout) || !loaded.constFirst().constFirst().toBool())
                    return false;
            }
            return true;
        }
        int seen(const char *target) const
        {
            int count = 0;
            for (const httptest::Request &request : server.requests())
                count += request.target == QLatin1String(target);
            return count;
        }

        httptest::HttpServer &server;
        QTemporaryDir dir;
        FormRun run;
    };

    httptest::HttpServer m_server;
    PrivateProfile m_profile;
};

TORVELLE_BROWSER_TEST_MAIN(DesktopTest)
#include "tst_desktop.moc"
