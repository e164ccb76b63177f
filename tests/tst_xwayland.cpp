// On the X server of a Wayland desktop (Xwayland under a headless weston, whose window
// manager frames the window): a maximize by the window manager is undone, and the window
// stays where it was put from start to start.
#include "browsertestmain.h"
#include "formrun.h"
#include "testfiles.h"
#include "sizelog.h"

#include <QTemporaryDir>
#include "browser/engine/profile.h"
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtTest>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return result;
}

// The window's parent: the frame the window manager put around it (the root without one).
xcb_window_t parentOf(xcb_connection_t *connection, xcb_window_t window, xcb_window_t *root)
{
    xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (!tree)
        return XCB_WINDOW_NONE;
    *root = tree->root;
    const xcb_window_t parent = tree->parent;
    std::free(tree);
    return parent;
}

QPoint originOf(xcb_connection_t *connection, xcb_window_t window, xcb_window_t root)
{
    xcb_translate_coordinates_reply_t *origin = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
    const QPoint result = origin ? QPoint(origin->dst_x, origin->dst_y) : QPoint();
    std::free(origin);
    return result;
}


int formValue(const QByteArray &file, const QByteArray &key)
{
    for (const QByteArray &line : file.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1).trimmed().toInt();
    }
    return -1;
}

} // namespace

class TestXwayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_profile = browser::engine::Profile::createPrivate(this);
        m_connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    void maximizeByTheWindowManagerIsUndone()
    {
        QTemporaryDir dir;
        FormRun run(dir.path(), m_profile);
        SizeLog sizeLog;
        run.form.installEventFilter(&sizeLog);
        QVERIFY(run.create());
        QVERIFY(QTest::qWaitForWindowExposed(&run.form));
        const QSize own = run.form.size();
        xcb_window_t root = XCB_WINDOW_NONE;
        const auto window = xcb_window_t(run.form.winId());
        QVERIFY(parentOf(m_connection, window, &root) != XCB_WINDOW_NONE);

        // What a title double-click does in weston's window manager: _NET_WM_STATE maximized.
        sizeLog.sizes.clear();
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = atom(m_connection, "_NET_WM_STATE");
        message.data.data32[0] = 1; // add
        message.data.data32[1] = atom(m_connection, "_NET_WM_STATE_MAXIMIZED_VERT");
        message.data.data32[2] = atom(m_connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
        message.data.data32[3] = 1;
        xcb_send_event(m_connection, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
        xcb_flush(m_connection);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(sizeLog.sizes.begin(), sizeLog.sizes.end(),
                                             [&](QSize s) { return s != own; }),
                                 10000);
        QTRY_COMPARE_WITH_TIMEOUT(run.form.size(), own, 10000);
        QTRY_VERIFY(!(run.form.windowHandle()->windowStates() & Qt::WindowMaximized));
        QVERIFY(run.close());
    }

    // weston frames an X window without saying how large the frame is (no frame extents) and
    // puts the frame, not the window, where the window asked to be. What a close saves is the
    // place asked for, so the window stays put from start to start.
    void positionHoldsFromStartToStart()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("dot.ini"));
        testfiles::writeFile(path, "[Form]\r\nTop=120\r\nLeft=200\r\n");
        for (int start = 1; start <= 3; ++start) {
            FormRun run(dir.path(), m_profile);
            QVERIFY(run.create());
            QVERIFY(QTest::qWaitForWindowExposed(&run.form));
            xcb_window_t root = XCB_WINDOW_NONE;
            const auto window = xcb_window_t(run.form.winId());
            QVERIFY2(parentOf(m_connection, window, &root) != root, "no window manager frame");
            if (start == 1) {
                // What makes this case: the window itself lands inside the frame.
                const QPoint shown = originOf(m_connection, window, root);
                QVERIFY2(shown != QPoint(200, 120), "the frame's size is known here");
            }
            QVERIFY(run.close());
            const QByteArray saved = testfiles::readFile(path);
            QCOMPARE(formValue(saved, "Left"), 200);
            QCOMPARE(formValue(saved, "Top"), 120);
        }
    }

private:
    browser::engine::Profile *m_profile = nullptr;
    xcb_connection_t *m_connection = nullptr;
};

TORVELLE_BROWSER_TEST_MAIN(TestXwayland)
#include "tst_xwayland.moc"
