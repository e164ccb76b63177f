// The window as the user sees it when it is created: every control, its place and order.
#include "browsertestmain.h"
#include "app/skin.h"
#include "app/tform1.h"
#include "browser/engine/capabilities.h"
#include "browser/pane.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include "privateprofile.h"
#include <QtTest>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>

using app::TForm1;
using namespace Qt::StringLiterals;

namespace {

// Compares a newly built window with fixed tables and numbers: place, size, captions, Tab order,
// accessible names, fonts and the hints the X server holds. Each test makes its own profile and
// form, so none sees what another typed or started; the skin, applied once before them, is shared.
// Controls are mostly found by object name, which makes those names part of what is checked. The
// tests for the hints and the Tab order show the window, the others read the widgets without
// showing it.
TForm1::Options offTheRecord(browser::engine::Profile *profile)
{
    TForm1::Options options;
    options.profile = profile;
    return options;
}

// Panes and the panel have no caption and give a null string, which compares equal to the text of
// an empty field and to the {} in the layout table.
QString captionOf(QWidget *w)
{
    if (auto *label = qobject_cast<QLabel *>(w))
        return label->text();
    if (auto *button = qobject_cast<QPushButton *>(w))
        return button->text();
    if (auto *group = qobject_cast<QGroupBox *>(w))
        return group->title();
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        return edit->text();
    return {};
}

// The order of the questions matters: QLabel derives from QFrame, so asking for QFrame first would
// call the labels panels. Pane comes first so that its base class cannot decide the answer.
QString kindOf(QWidget *w)
{
    if (qobject_cast<browser::Pane *>(w))
        return QStringLiteral("pane");
    if (qobject_cast<QLabel *>(w))
        return QStringLiteral("label");
    if (qobject_cast<QPushButton *>(w))
        return QStringLiteral("button");
    if (qobject_cast<QGroupBox *>(w))
        return QStringLiteral("groupbox");
    if (qobject_cast<QLineEdit *>(w))
        return QStringLiteral("edit");
    if (qobject_cast<QFrame *>(w))
        return QStringLiteral("panel");
    return QStringLiteral("other");
}

} // namespace

class FormLayoutTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before the other tests, so the font sizes and text widths checked below are those of
    // the skinned application.
    void initTestCase() { app::applySkin(*qApp); }

    void theWindowManagerIsToldNoMaximizeAndNoResize()
    {
        // Declared before the form, so that the form, which was handed a pointer to it, is
        // destroyed first.
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        QVERIFY(x11);
        xcb_connection_t *connection = x11->connection();
        const char name[] = "_MOTIF_WM_HINTS";
        // The 1 asks for an existing atom only, so a name nobody has registered comes back as
        // XCB_ATOM_NONE instead of being created. qstrlen counts the 15 characters without the
        // terminator.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
                connection, xcb_intern_atom(connection, 1, qstrlen(name), name), nullptr);
        QVERIFY(atom && atom->atom != XCB_ATOM_NONE);
        // The length is given in 32-bit units: 5 of them are the 20 bytes checked below. A shorter
        // or absent property gives fewer bytes, and then hints[2] must not be read.
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, xcb_window_t(form.winId()), atom->atom,
                                 XCB_ATOM_ANY, 0, 5),
                nullptr);
        // Freed only now because the request above still needed the atom. Replies are allocated by
        // xcb and belong to the caller.
        std::free(atom);
        QVERIFY(reply && xcb_get_property_value_length(reply) == 20);
        const auto *hints = static_cast<const quint32 *>(xcb_get_property_value(reply));
        const quint32 flags = hints[0], functions = hints[1], decorations = hints[2];
        std::free(reply);

        // Functions and decorations are both given, without resize (2, 4) or maximize (16, 64),
        // with move, minimize and close, a title, a menu and a minimize button.
        QCOMPARE(flags & 3u, 3u);
        // Bit 1 stands for "all" and turns the other bits into exceptions, so it has to be clear
        // for them to mean what they say. Functions of 4 + 8 + 32 = 44 pass here, since 44 & 19 is
        // 0, and pass the next line, since 44 & 44 is 44.
        QCOMPARE(functions & (1u | 2u | 16u), 0u);
        QCOMPARE(functions & (4u | 8u | 32u), 4u | 8u | 32u);
        QCOMPARE(decorations & (1u | 4u | 64u), 0u);
        QCOMPARE(decorations & (8u | 16u | 32u), 8u | 16u | 32u);
        QCOMPARE(form.minimumSize(), form.maximumSize());
    }

    void windowIsFixedAtItsDesignPlace()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        // This test reads Qt's own record of a window that is not shown, while the one above asks
        // the X server.
        QCOMPARE(form.objectName(), QStringLiteral("Form1"));
        QCOMPARE(form.windowTitle(), QStringLiteral("Torvelle"));
        QCOMPARE(form.pos(), QPoint(380, 206));
        QCOMPARE(form.size(), QSize(625, 449));
        QCOMPARE(form.minimumSize(), QSize(625, 449));
        QCOMPARE(form.maximumSize(), QSize(625, 449));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
    }

    void everyControlIsWhereItBelongs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");

        // The name serves both as the row's label and as the object name to look up. Captions come
        // as QString because many of them are Chinese, which Latin-1 cannot hold.
        auto row = [](const char *name, const char *kind, const char *parent, QRect geometry,
                      const QString &caption) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(kind)
                                << QString::fromLatin1(parent) << geometry << caption;
        };
        // Geometry is relative to the parent in the third column: Edit1 at (9, 47) in GroupBox1 at
        // (344, 8) lies at (353, 55) in the panel.
        row("Panel1", "panel", "Form1", {0, 0, 625, 449}, {});
        row("Label1", "label", "Panel1", {345, 194, 273, 14}, QStringLiteral("注意:多个刷新时相互间的间隔不要低于5秒."));
        row("Label6", "label", "Panel1", {352, 416, 90, 12}, QStringLiteral("2013/1/24 7:20 "));
        row("WebBrowser1", "pane", "Panel1", {5, 7, 335, 210}, {});
        row("Button50", "button", "Panel1", {537, 415, 70, 22}, QStringLiteral("退出"));
        row("WebBrowser2", "pane", "Panel1", {4, 224, 337, 217}, {});
        row("GroupBox1", "groupbox", "Panel1", {344, 8, 273, 177}, QStringLiteral("页面一刷新"));
        row("GroupBox2", "groupbox", "Panel1", {344, 224, 273, 177}, QStringLiteral("页面二刷新"));
        row("Label2", "label", "GroupBox1", {8, 24, 48, 12}, QStringLiteral("网站链接"));
        row("Label3", "label", "GroupBox1", {136, 24, 48, 12}, QStringLiteral("间隔时间"));
        row("Label4", "label", "GroupBox2", {8, 24, 48, 12}, QStringLiteral("网站连接"));
        row("Label5", "label", "GroupBox2", {136, 24, 48, 12}, QStringLiteral("间隔时间"));

        const QString refresh = QStringLiteral("刷新");
        const QString start = QStringLiteral("开始");
        // The lookup by name is case-sensitive, so edit2, edit3 and edit4 have to stay in lower
        // case.
        row("Edit1", "edit", "GroupBox1", {9, 47, 124, 18}, {});
        row("edit2", "edit", "GroupBox1", {9, 79, 124, 18}, {});
        row("edit3", "edit", "GroupBox1", {9, 111, 124, 18}, {});
        row("edit4", "edit", "GroupBox1", {9, 143, 124, 18}, {});
        row("Edit5", "edit", "GroupBox2", {8, 48, 121, 18}, {});
        row("Edit6", "edit", "GroupBox2", {8, 80, 121, 18}, {});
        row("Edit7", "edit", "GroupBox2", {8, 112, 121, 18}, {});
        row("Edit8", "edit", "GroupBox2", {8, 144, 121, 18}, {});
        row("Edit9", "edit", "GroupBox1", {141, 48, 34, 18}, {});
        row("Edit10", "edit", "GroupBox1", {141, 80, 34, 18}, {});
        row("Edit11", "edit", "GroupBox1", {141, 112, 34, 18}, {});
        row("Edit12", "edit", "GroupBox1", {141, 144, 34, 18}, {});
        row("Edit13", "edit", "GroupBox2", {140, 48, 34, 18}, {});
        row("Edit14", "edit", "GroupBox2", {140, 80, 34, 18}, {});
        row("Edit15", "edit", "GroupBox2", {140, 112, 34, 18}, {});
        row("Edit16", "edit", "GroupBox2", {140, 144, 34, 18}, {});
        row("Button1", "button", "GroupBox1", {181, 48, 41, 21}, refresh);
        row("Button2", "button", "GroupBox1", {181, 80, 41, 21}, refresh);
        row("Button3", "button", "GroupBox1", {181, 112, 41, 21}, refresh);
        row("Button4", "button", "GroupBox1", {181, 144, 41, 21}, refresh);
        row("Button5", "button", "GroupBox2", {181, 48, 41, 21}, refresh);
        row("Button6", "button", "GroupBox2", {181, 80, 41, 21}, refresh);
        row("Button7", "button", "GroupBox2", {181, 112, 41, 21}, refresh);
        row("Button8", "button", "GroupBox2", {181, 144, 41, 21}, refresh);
        row("Button9", "button", "GroupBox1", {224, 48, 38, 21}, start);
        row("Button10", "button", "GroupBox1", {224, 80, 38, 21}, start);
        row("Button11", "button", "GroupBox1", {224, 112, 38, 21}, start);
        row("Button12", "button", "GroupBox1", {224, 144, 38, 21}, start);
        row("Button13", "button", "GroupBox2", {224, 48, 41, 21}, start);
        row("Button14", "button", "GroupBox2", {224, 80, 41, 21}, start);
        row("Button15", "button", "GroupBox2", {224, 112, 41, 21}, start);
        row("Button16", "button", "GroupBox2", {224, 144, 41, 21}, start);
    }
    void everyControlIsWhereItBelongs()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);

        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        const QList<QWidget *> matches = form.findChildren<QWidget *>(name);
        // No match means the control is missing, and two would leave it open which one is being
        // checked.
        QCOMPARE(matches.size(), 1);
        QWidget *w = matches.first();
        QCOMPARE(kindOf(w), kind);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(captionOf(w), caption);
    }

    void tabRunsThroughEachGroupInItsOwnOrder()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        const QStringList expected = QStringLiteral(
            "edit2 Edit1 Button1 Button2 edit3 edit4 Button3 Button4 Button9 Button10 Button11 "
            "Button12 Edit9 Edit10 Edit11 Edit12 Edit8 Edit5 Edit6 Edit7 Edit13 Edit14 Edit15 "
            "Edit16 Button5 Button6 Button7 Button8 Button13 Button14 Button15 Button16")
                .split(u' ');
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *start = form.findChild<QWidget *>(expected.first());
        start->setFocus(Qt::TabFocusReason);
        QStringList visited{form.focusWidget()->objectName()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
            visited << form.focusWidget()->objectName();
        }
        QCOMPARE(visited, expected);

        // Before the groups come the upper pane, the exit button and the lower pane.
        auto *exit = form.findChild<QWidget *>(QStringLiteral("Button50"));
        auto inPane = [&form](int number) {
            return form.pane(number)->isAncestorOf(form.focusWidget());
        };
        if (!browser::engine::capabilities().tabEntersPanes)
            QSKIP("Tab does not enter a pane whose page is a window of another toolkit; a click "
                  "into the page gives it the keys");
        exit->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(form.pane(1)->focusProxy() && form.pane(2)->focusProxy());
        QTest::keyClick(exit, Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(inPane(1));
        exit->setFocus(Qt::TabFocusReason);
        QTest::keyClick(exit, Qt::Key_Tab);
        QVERIFY(inPane(2));
    }

    void freshWindowHasEmptyFieldsAndStoppedSlots()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        for (QLineEdit *edit : form.findChildren<QLineEdit *>())
            QVERIFY2(edit->text().isEmpty(), qPrintable(edit->objectName()));
        for (int n = 1; n <= 8; ++n) {
            // The timers are found by name, Timer1 to Timer8. Even while stopped they already
            // carry their step of 1000 ms.
            const auto *timer = form.findChild<QTimer *>(QStringLiteral("Timer%1").arg(n));
            QVERIFY(timer);
            QVERIFY(!timer->isActive());
            QCOMPARE(timer->interval(), 1000);
        }
    }

    void everyCaptionFitsItsBox()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        for (QLabel *label : form.findChildren<QLabel *>()) {
            // Trimmed because Label6 ends in a space that needs no room.
            const int needed = label->fontMetrics().horizontalAdvance(label->text().trimmed());
            // The message names the font actually in use, since the width needed depends on the
            // fonts the machine has.
            QVERIFY2(needed <= label->width(),
                     qPrintable(QStringLiteral("%1 needs %2 px, has %3 (%4)")
                                        .arg(label->objectName()).arg(needed).arg(label->width())
                                        .arg(QFontInfo(label->font()).family())));
        }
        for (QPushButton *button : form.findChildren<QPushButton *>()) {
            // Keeps 4 pixels free beside the text: a start button 38 pixels wide has room for 34.
            const int needed = button->fontMetrics().horizontalAdvance(button->text()) + 4;
            QVERIFY2(needed <= button->width(), qPrintable(button->objectName()));
        }
    }

    void aCountTooWideForItsButtonIsDrawnSmaller_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<int>("pixelSize"); // 0: smaller than 12, fitting

        // The caption is what one tick leaves of the interval: 30 becomes 29秒.
        QTest::newRow("two digits") << u"30"_s << u"29秒"_s << 12;
        QTest::newRow("four digits fill the button") << u"10000"_s << u"9999秒"_s << 12;
        QTest::newRow("five digits") << u"100000"_s << u"99999秒"_s << 0;
        QTest::newRow("six digits") << u"1000000"_s << u"999999秒"_s << 0;
        QTest::newRow("seven digits stop at the floor") << u"10000000"_s << u"9999999秒"_s << 9;
        // The count wraps around: one below the smallest 32-bit integer is the largest,
        // 2147483647.
        QTest::newRow("the largest count stops at the floor")
            << u"-2147483648"_s << u"2147483647秒"_s << 9;
    }

    void aCountTooWideForItsButtonIsDrawnSmaller()
    {
        QFETCH(QString, interval);
        QFETCH(QString, caption);
        QFETCH(int, pixelSize);
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        const refresh::SlotControls &c = form.slotControls(5);
        c.interval->setText(interval);

        form.slot(5)->toggle();
        // Ticking by hand gives the first step of the count without a wait. The timer cannot
        // interfere, as no event loop runs between these calls.
        form.slot(5)->tick();

        QCOMPARE(c.refresh->text(), caption);
        const int size = c.refresh->font().pixelSize();
        // An exact size is expected at 12 and at the floor of 9. At the floor the caption may be
        // wider than the button, so no fit is checked there.
        if (pixelSize) {
            QCOMPARE(size, pixelSize);
        } else {
            QVERIFY2(size < 12 && size >= 9, qPrintable(QString::number(size)));
            const int needed = c.refresh->fontMetrics().horizontalAdvance(caption);
            // The refresh buttons are 41 pixels wide, which leaves 39 for the caption.
            QVERIFY2(needed <= c.refresh->width() - 2, qPrintable(QString::number(needed)));
            // The largest size that fits: one pixel more would not.
            QFont larger = c.refresh->font();
            larger.setPixelSize(size + 1);
            QVERIFY(QFontMetrics(larger).horizontalAdvance(caption) > c.refresh->width() - 2);
        }
        QCOMPARE(c.refresh->font().family(), form.font().family());

        // Stopped, the caption is back at the window's size.
        form.slot(5)->toggle();
        QCOMPARE(c.refresh->text(), u"刷新"_s);
        QCOMPARE(c.refresh->font().pixelSize(), 12);
    }

    void everyFieldAndButtonHasItsOwnAccessibleName()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        QStringList names;
        for (QWidget *w : form.findChildren<QWidget *>()) {
            if (!qobject_cast<QLineEdit *>(w) && !qobject_cast<QPushButton *>(w))
                continue;
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
            QVERIFY2(!w->accessibleDescription().isEmpty(), qPrintable(w->objectName()));
            names << w->accessibleName();
        }
        // These are 16 fields and 17 buttons, Button1 to Button16 and Button50. Two controls
        // sharing a name would bring the second count below 33.
        QCOMPARE(names.size(), 33);
        names.removeDuplicates();
        QCOMPARE(names.size(), 33);

        // Named by slot and role; the captions stay as they are.
        const refresh::SlotControls &slot1 = form.slotControls(1);
        QCOMPARE(slot1.address->accessibleName(), QStringLiteral("Slot 1 address"));
        QCOMPARE(slot1.interval->accessibleName(), QStringLiteral("Slot 1 interval in seconds"));
        QCOMPARE(slot1.refresh->accessibleName(), QStringLiteral("Slot 1 refresh now"));
        QCOMPARE(slot1.startStop->accessibleName(), QStringLiteral("Slot 1 start/stop"));
        QCOMPARE(form.slotControls(8).startStop->accessibleName(), QStringLiteral("Slot 8 start/stop"));
        QCOMPARE(slot1.startStop->text(), QStringLiteral("开始"));
    }

    void noticeIsFuchsiaAndLarger()
    {
        PrivateProfile profile;
        TForm1 form(offTheRecord(profile));
        auto *notice = form.findChild<QLabel *>(QStringLiteral("Label1"));
        QCOMPARE(notice->palette().color(QPalette::WindowText), QColor(0xFF, 0x00, 0xFF));
        // pixelSize() gives -1 for a font set in points, so both sizes have to be set in pixels.
        // The form's 12 shows that the larger size is the label's own.
        QCOMPARE(notice->font().pixelSize(), 14);
        QCOMPARE(form.font().pixelSize(), 12);
    }
};

TORVELLE_BROWSER_TEST_MAIN(FormLayoutTest)
#include "tst_form_layout.moc"
