#include "app/tform1.h"

#include "app/activation.h"
#include "app/errorreport.h"
#include "app/fade.h"
#include "app/innerwindows.h"
#include "app/layout.h"
#include "app/pageprompts.h"
#include "app/placement.h"
#include "app/platformchoice.h"
#include "app/terminationsignals.h"
#include "app/windowhints.h"
#include "common/intconv.h"
#include "common/log.h"
#include "refresh/keyboardrules.h"
#include "browser/pane.h"
#include "browser/rightclickfilter.h"
#include "refresh/slot.h"
#include "refresh/slottable.h"
#include "refresh/stagger.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

namespace app {

using namespace layout;

namespace {

// States the fixed-size window never keeps.
constexpr Qt::WindowStates largeStates = Qt::WindowMaximized | Qt::WindowFullScreen;

QFont windowFont(int pixelSize)
{
    // The window was laid out for SimSun, whose Latin characters are half-width (6 px at
    // 12 px). Where it is missing, the WenQuanYi mono face keeps those metrics so captions
    // fit their boxes. Font configurations alias SimSun to other faces, so ask for the
    // installed families rather than trusting the name to resolve.
    const QStringList simSun{QStringLiteral("宋体"), QStringLiteral("SimSun"),
                             QStringLiteral("NSimSun")};
    const QStringList fallbacks{QStringLiteral("WenQuanYi Zen Hei Mono"),
                                QStringLiteral("WenQuanYi Zen Hei"),
                                QStringLiteral("Noto Sans Mono CJK SC"),
                                QStringLiteral("Noto Sans CJK SC"),
                                QStringLiteral("Microsoft YaHei")};
    const QStringList installed = QFontDatabase::families();
    const bool haveSimSun = std::any_of(simSun.begin(), simSun.end(), [&](const QString &f) {
        return installed.contains(f, Qt::CaseInsensitive);
    });
    const QStringList families = haveSimSun ? simSun + fallbacks : fallbacks + simSun;
    QFont font(families.first());
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

TForm1::TForm1(const Options &options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_placesWindows(platformPlacesWindows(QGuiApplication::platformName()))
{
    // Keys typed once the window shows it is active reach what shows the focus.
    activateOnInputFocusOnly();
    setObjectName(QLatin1String(windowName));
    setWindowTitle(QString::fromUtf8(windowCaption));
    // Named and closed as the one window it is, not through the native windows inside it.
    new InnerWindows(this);
    // Fixed frame: system menu, minimize and close, no maximize, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(clientSize);
    move(designPosition);
    setFont(windowFont(fontPixelSize));

    buildControls();
    buildSlotRows();
    followLoads();
    setUpTabOrder();
    // Every control carries the font itself: under an application style sheet an inherited
    // font does not reach every kind of child.
    const QFont font = windowFont(fontPixelSize);
    for (QWidget *child : findChildren<QWidget *>())
        child->setFont(font);
    findChild<QLabel *>(QLatin1String(noticeLabel))->setFont(windowFont(noticeFontPixelSize));
    // Return and Enter press the focused button, as Space does.
    for (QPushButton *button : findChildren<QPushButton *>())
        button->installEventFilter(this);
    for (int i = 0; i < 2; ++i) {
        // A pane makes the widget that takes its focus only once shown (and again if it is
        // replaced): put that widget in the tab order when it arrives.
        connect(m_panes[i], &browser::Pane::focusWidgetChanged, this, &TForm1::setUpTabOrder);
        auto *filter = new browser::RightClickFilter(m_panes[i], this);
        filter->setObjectName(QStringLiteral("ApplicationEvents%1").arg(i + 1));
    }

    m_prompts = new PagePrompts(this);
    for (browser::Pane *pane : m_panes)
        m_prompts->addPane(pane);
    m_fade = new Fade(this, m_options.fadeDuration);
    m_autosaveTimer = new QTimer(this);
    m_autosaveTimer->setSingleShot(true);
    m_autosaveTimer->setInterval(m_options.autosaveDelay);
    connect(m_autosaveTimer, &QTimer::timeout, this, &TForm1::autosave);
}

TForm1::~TForm1() = default;

QWidget *TForm1::control(const char *name) const
{
    const QString wanted = QString::fromUtf8(name);
    if (wanted == objectName())
        return const_cast<TForm1 *>(this);
    return findChild<QWidget *>(wanted);
}

void TForm1::buildControls()
{
    for (const Control &c : fixedControls) {
        QWidget *parent = control(c.parent);
        const QString caption = QString::fromUtf8(c.caption);
        QWidget *widget = nullptr;
        switch (c.kind) {
        case Kind::Panel: {
            auto *panel = new QFrame(parent);
            panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
            widget = panel;
            break;
        }
        case Kind::Label:
            widget = new QLabel(caption, parent);
            break;
        case Kind::Button: {
            auto *button = new QPushButton(caption, parent);
            button->setAutoDefault(false);
            widget = button;
            break;
        }
        case Kind::GroupBox:
            widget = new QGroupBox(caption, parent);
            break;
        case Kind::Pane: {
            widget = new browser::Pane(parent, m_options.profile);
            break;
        }
        case Kind::Edit:
            widget = new QLineEdit(parent);
            break;
        }
        widget->setObjectName(QString::fromUtf8(c.name));
        widget->setGeometry(c.geometry);
    }

    auto *notice = findChild<QLabel *>(QLatin1String(noticeLabel));
    QPalette palette = notice->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0x00, 0xFF)); // fuchsia
    notice->setPalette(palette);

    auto *exit = findChild<QPushButton *>(QStringLiteral("Button50"));
    exit->setAccessibleName(QStringLiteral("Exit"));
    exit->setAccessibleDescription(QStringLiteral("Saves the settings and closes Torvelle"));
    connect(exit, &QPushButton::clicked, this, &TForm1::Button50Click);
    for (int n = 1; n <= 2; ++n) {
        auto *pane = findChild<QWidget *>(QStringLiteral("WebBrowser%1").arg(n));
        pane->setAccessibleName(n == 1 ? QStringLiteral("Upper page, slots 1 to 4")
                                       : QStringLiteral("Lower page, slots 5 to 8"));
    }

}

void TForm1::buildSlotRows()
{
    auto *rules = new refresh::KeyboardRules(this);
    rules->setObjectName(QStringLiteral("KeyboardRules"));

    for (int i = 0; i < refresh::slotCount; ++i) {
        const refresh::SlotBinding &binding = refresh::slotTable[i];
        const SlotRow &row = slotRows[i];
        QWidget *group = control(row.groupBox);

        auto makeField = [group](const char *name, const Cell &cell) {
            auto *field = new QLineEdit(group);
            // A stored text is shown and saved back whole, not cut at Qt's default 32767.
            field->setMaxLength(std::numeric_limits<int>::max());
            field->setObjectName(QString::fromUtf8(name));
            field->setGeometry(cell.x, cell.y, cell.width, fieldHeight);
            return field;
        };
        auto makeButton = [group](const char *name, const Cell &cell, const QString &caption) {
            auto *button = new QPushButton(caption, group);
            button->setObjectName(QString::fromUtf8(name));
            button->setGeometry(cell.x, cell.y, cell.width, buttonHeight);
            button->setAutoDefault(false);
            return button;
        };

        QLineEdit *address = makeField(binding.addressField, row.address);
        QLineEdit *interval = makeField(binding.intervalField, row.interval);
        QPushButton *refresh = makeButton(binding.refreshButton, row.refresh, refresh::refreshCaption);
        QPushButton *startStop = makeButton(binding.startStopButton, row.startStop, refresh::startCaption);
        describeSlotRow({address, interval, refresh, startStop}, binding);

        auto *slot = new refresh::Slot({address, interval, refresh, startStop},
                                       QString::fromUtf8(binding.timer), this,
                                       m_options.tickPeriod);
        slot->setObjectName(QStringLiteral("Slot%1").arg(binding.number));
        auto *pane = findChild<browser::Pane *>(QString::fromUtf8(binding.paneName));
        m_panes[binding.pane] = pane;
        // The pane tells which of its loads ended: followLoads credits it to this slot.
        connect(slot, &refresh::Slot::reloadRequested, this,
                [this, pane, paneIndex = binding.pane, n = binding.number](const QString &address) {
                    std::map<quint64, int> &loading = m_loadingSlots[size_t(paneIndex)];
                    loading[pane->navigate(address)] = n;
                    // A pane that tells no end keeps a few, not one per load of a long run.
                    if (loading.size() > 16)
                        loading.erase(loading.begin());
                });
        connect(slot, &refresh::Slot::intervalRefused, this, &reportError);
        rules->addSlot(slot);

        m_slots[i] = slot;
        auto *staggered = new QTimer(this);
        staggered->setSingleShot(true);
        staggered->setTimerType(Qt::PreciseTimer);
        m_staggeredStart[i] = staggered;
        // Started or stopped by hand meanwhile: the user's choice stands.
        connect(slot, &refresh::Slot::runningChanged, staggered, &QTimer::stop);
        for (QLineEdit *field : {address, interval})
            connect(field, &QLineEdit::textChanged, this, &TForm1::scheduleAutosave);
    }
}

void TForm1::describeSlotRow(const refresh::SlotControls &c, const refresh::SlotBinding &binding)
{
    // The column headings are separate labels, so a screen reader needs the names here.
    const int n = binding.number;
    const QString pane = binding.pane == 0 ? QStringLiteral("upper") : QStringLiteral("lower");
    c.address->setAccessibleName(QStringLiteral("Slot %1 address").arg(n));
    c.address->setAccessibleDescription(
            QStringLiteral("The address that slot %1 loads into the %2 page").arg(n).arg(pane));
    c.interval->setAccessibleName(QStringLiteral("Slot %1 interval in seconds").arg(n));
    c.interval->setAccessibleDescription(
            QStringLiteral("Seconds between two loads of slot %1").arg(n));
    c.refresh->setAccessibleName(QStringLiteral("Slot %1 refresh now").arg(n));
    c.refresh->setAccessibleDescription(
            QStringLiteral("Loads slot %1's address at once; shows the seconds left while the "
                           "slot runs").arg(n));
    c.startStop->setAccessibleName(QStringLiteral("Slot %1 start/stop").arg(n));
    c.startStop->setAccessibleDescription(
            QStringLiteral("Starts or stops reloading slot %1 on its interval").arg(n));
}

void TForm1::setUpTabOrder()
{
    struct Stop
    {
        QWidget *widget;
        int order;
    };
    auto ordered = [](std::vector<Stop> stops) {
        std::stable_sort(stops.begin(), stops.end(),
                         [](const Stop &a, const Stop &b) { return a.order < b.order; });
        return stops;
    };

    // Group box contents, each group in its own tab order.
    auto groupStops = [&](const char *group) {
        std::vector<Stop> stops;
        for (int i = 0; i < refresh::slotCount; ++i) {
            const SlotRow &row = slotRows[i];
            if (qstrcmp(row.groupBox, group) != 0)
                continue;
            const refresh::SlotBinding &b = refresh::slotTable[i];
            stops.push_back({control(b.addressField), row.address.tabOrder});
            stops.push_back({control(b.intervalField), row.interval.tabOrder});
            stops.push_back({control(b.refreshButton), row.refresh.tabOrder});
            stops.push_back({control(b.startStopButton), row.startStop.tabOrder});
        }
        return ordered(stops);
    };

    std::vector<Stop> panelStops;
    for (const Control &c : fixedControls) {
        if (qstrcmp(c.parent, "Panel1") == 0 && c.tabOrder >= 0)
            panelStops.push_back({control(c.name), c.tabOrder});
    }

    QWidget *previous = nullptr;
    auto chain = [&previous](QWidget *next) {
        // A pane takes focus through its inner render widget: order that one.
        while (next->focusProxy())
            next = next->focusProxy();
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    };
    for (const Stop &stop : ordered(panelStops)) {
        if (qobject_cast<QGroupBox *>(stop.widget)) {
            for (const Stop &inner : groupStops(stop.widget->objectName().toUtf8().constData()))
                chain(inner.widget);
        } else {
            chain(stop.widget);
        }
    }
}

refresh::Slot *TForm1::slot(int number) const
{
    return m_slots.at(number - 1);
}

browser::Pane *TForm1::pane(int number) const
{
    return m_panes.at(number - 1);
}

const refresh::SlotControls &TForm1::slotControls(int number) const
{
    return slot(number)->controls();
}

settings::WindowGeometry TForm1::geometry() const
{
    // pos() of a top-level widget is the frame's corner, so position and size agree. On X11
    // the server is asked: a window manager that moves its frame need not tell the window.
    const QRect frame = frameGeometry();
    const std::optional<QPoint> onServer = isVisible() ? framePositionFromServer(this) : std::nullopt;
    QPoint corner = onServer.value_or(pos());
    if (onServer && m_placement.shown)
        corner = m_placement.asked + (*onServer - *m_placement.shown);
    return {corner.y(), corner.x(), frame.height(), frame.width()};
}

std::optional<settings::WindowGeometry> TForm1::geometryToSave() const
{
    if (!m_placesWindows)
        return std::nullopt;
    if (m_stage == Stage::Closing && m_closingGeometry)
        return m_closingGeometry;
    return geometry();
}

settings::SlotTexts TForm1::slotTexts() const
{
    settings::SlotTexts texts;
    for (int i = 0; i < refresh::slotCount; ++i) {
        const refresh::SlotControls &c = m_slots[i]->controls();
        texts.append({QString::fromUtf8(refresh::slotTable[i].settingsKey), c.address->text(),
                      c.interval->text()});
    }
    return texts;
}

void TForm1::showSlotTexts(const settings::SlotTexts &texts)
{
    for (int i = 0; i < refresh::slotCount; ++i) {
        const refresh::SlotControls &c = m_slots[i]->controls();
        c.address->setText(texts[i].address);
        c.interval->setText(texts[i].interval);
        // Show each text from its start, as typed, not scrolled to its end.
        c.address->setCursorPosition(0);
        c.interval->setCursorPosition(0);
    }
}

bool TForm1::isFading() const
{
    return m_fade->isRunning();
}

void TForm1::FormCreate()
{
    if (m_stage != Stage::Built)
        return;
    m_stage = Stage::Creating;
    // Once per run, what this platform leaves out (Wayland alone: the position).
    if (const QString shortfall = platformShortfall(QGuiApplication::platformName());
        !shortfall.isEmpty())
        common::logLine(shortfall);
    m_settingsPath = m_options.settingsDirectory.isEmpty()
            ? settings::settingsPath()
            : settings::settingsPathIn(m_options.settingsDirectory);
    m_prompts->loadPins(m_settingsPath);

    const QScreen *screen = QGuiApplication::primaryScreen();
    const settings::StartupGeometry startup = settings::geometryAtStartup(
            m_settingsPath, geometry(), screen ? screen->size() : QSize());
    if (startup.error) {
        tell(*startup.error);
        if (m_stage == Stage::Closed)
            return; // a signal ended the run while the box was open
        // The window opens at once, where it was designed, fields empty.
        m_lastWriteFailed = true;
        show();
        finishCreate();
        return;
    }
    if (startup.storedPosition && m_placesWindows) {
        QList<QRect> screens;
        for (const QScreen *s : QGuiApplication::screens())
            screens.append(s->geometry());
        move(reachablePosition(*startup.storedPosition, width(),
                               style()->pixelMetric(QStyle::PM_TitleBarHeight), screens,
                               designPosition));
    }
    m_placement.asked = pos();
    m_fade->fadeIn([this] {
        if (m_stage == Stage::Closed)
            return; // a signal ended the run during the fade
        // The window manager has placed the window by now.
        m_placement.shown = framePositionFromServer(this);
        showSlotTexts(settings::slotTextsAtStartup(m_settingsPath, slotTexts()));
        finishCreate();
    });
}

void TForm1::finishCreate()
{
    m_stage = Stage::Running;
    Q_EMIT created();
    if (m_closeRequestedWhileCreating) {
        close();
        return;
    }
    if (m_stage == Stage::Running) {
        if (const std::optional<StartRequest> pending = std::exchange(m_pendingStart, std::nullopt))
            startSlotsNow(pending->slots);
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    switch (m_stage) {
    case Stage::Built:
    case Stage::Closed:
        event->accept();
        return;
    case Stage::Creating:
        // Like the blocking fade-in: the request is handled once the window is up.
        m_closeRequestedWhileCreating = true;
        event->ignore();
        return;
    case Stage::Closing:
        event->ignore();
        return;
    case Stage::Running:
        event->ignore();
        FormClose();
        return;
    }
}

void TForm1::FormClose()
{
    // Taken while the window is still shown: a hidden one may be somewhere else on the server.
    m_closingGeometry = geometry();
    m_stage = Stage::Closing;
    m_autosaveTimer->stop();
    m_fade->fadeOut([this] {
        if (m_stage == Stage::Closed)
            return; // a signal ended the run meanwhile
        // A failed write is told (a box, or a log line when unattended) and the close still
        // completes: nothing lingers hidden.
        settings::WriteError error = settings::geometryAtShutdown(m_settingsPath, geometryToSave());
        if (!error)
            error = settings::slotTextsAtShutdown(m_settingsPath, slotTexts());
        if (!error)
            error = m_prompts->keepPins();
        if (error)
            tell(*error);
        if (m_stage == Stage::Closed)
            return; // a signal ended the run while the box was open
        m_stage = Stage::Closed;
        close();
        Q_EMIT closed();
    });
}

void TForm1::Button50Click()
{
    close();
}

void TForm1::saveForSessionEnd()
{
    if (m_stage != Stage::Running && m_stage != Stage::Closing)
        return; // before the texts are loaded there is nothing of the user's to keep
    m_autosaveTimer->stop();
    // No box: the session is going away and nobody would answer it.
    settings::saveEverything(m_settingsPath, geometryToSave(), slotTexts());
}

bool TForm1::event(QEvent *event)
{
    // Qt writes its own hints whenever it makes the native window; ours go over them.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::Show) {
        forbidResizing(this);
        watchWindowState();
    }
    return QWidget::event(event);
}

void TForm1::watchWindowState()
{
    QWindow *window = windowHandle();
    if (!window || window == m_watchedWindow)
        return;
    m_watchedWindow = window;
    connect(window, &QWindow::windowStateChanged, this,
            [this, window] { refuseMaximized(window->windowStates()); });
}

void TForm1::refuseMaximized(Qt::WindowStates states)
{
    // The window has one size. Window managers maximize it all the same (weston's for X11
    // windows on a title double-click, Qt's own Wayland title bar through its button), so a
    // maximize is undone at once.
    if (!(states & largeStates)) {
        finishLeavingMaximized();
        return;
    }
    if (!m_placesWindows && !m_leavingMaximized) {
        // A Wayland compositor ends the program whose window does not take the maximized size
        // it was given: take it until the compositor has heard that the window is normal again.
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    m_leavingMaximized = true;
    m_leftOwnSize = false;
    QTimer::singleShot(0, this, [this] {
        if (QWindow *window = windowHandle())
            window->setWindowStates(window->windowStates() & ~largeStates);
        if (m_placesWindows && size() != clientSize)
            resize(clientSize);
    });
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    finishLeavingMaximized();
}

void TForm1::finishLeavingMaximized()
{
    // The state and the size come back in either order; the fixed size returns with both,
    // once the window has had the large size (before that the compositor may still send it).
    if (m_leavingMaximized && size() != clientSize)
        m_leftOwnSize = true;
    const QWindow *window = windowHandle();
    if (m_leavingMaximized && m_leftOwnSize && size() == clientSize && window
        && !(window->windowStates() & largeStates)) {
        m_leavingMaximized = false;
        setFixedSize(clientSize);
    }
}

void TForm1::endForSignal(int signalNumber)
{
    if (m_stage == Stage::Closed)
        return;
    m_autosaveTimer->stop();
    // While starting, the fields do not hold the stored texts yet: writing them would lose them.
    if (m_stage == Stage::Running || m_stage == Stage::Closing) {
        // No box: the process is ending and nobody would answer it.
        if (const settings::WriteError error =
                settings::saveEverything(m_settingsPath, geometryToSave(), slotTexts()))
            common::logLine(QStringLiteral("could not save the settings on %1: %2")
                                .arg(TerminationSignals::signalName(signalNumber), *error));
    }
    m_stage = Stage::Closed;
    // An open box would keep its own event loop, and with it the run, going.
    while (QWidget *modal = QApplication::activeModalWidget()) {
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->done(QDialog::Rejected);
        else
            modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    close();
    Q_EMIT closed();
}

void TForm1::bringToFront()
{
    if (m_stage == Stage::Closed || m_stage == Stage::Closing)
        return;
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
    // A box the window is waiting on comes along in front of it.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    scheduleAutosave();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress) {
        auto *button = qobject_cast<QPushButton *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        if (button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // One press per key-down: a held key does not flip Start/Stop back and forth.
            if (!key->isAutoRepeat() && button->isEnabled())
                button->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm1::scheduleAutosave()
{
    if (m_stage == Stage::Running)
        m_autosaveTimer->start();
}

void TForm1::autosave()
{
    if (m_stage != Stage::Running)
        return;
    const settings::WriteError error =
            settings::saveEverything(m_settingsPath, geometryToSave(), slotTexts());
    // One report per run of failures, not one every two seconds.
    if (error && !m_lastWriteFailed)
        tell(*error);
    m_lastWriteFailed = error.has_value();
}

void TForm1::tell(const QString &error)
{
    if (m_options.unattended)
        common::logLine(error);
    else
        reportError(error);
}

void TForm1::startSlots(const QList<int> &numbers)
{
    if (m_stage == Stage::Built || m_stage == Stage::Creating) {
        // Started once the fade-in is over.
        if (m_pendingStart)
            m_pendingStart->add(numbers);
        else
            m_pendingStart = StartRequest{numbers};
        return;
    }
    if (m_stage == Stage::Running)
        startSlotsNow(numbers);
}

void TForm1::startSlotsNow(const QList<int> &numbers)
{
    const bool named = !numbers.isEmpty();
    const QList<int> all{1, 2, 3, 4, 5, 6, 7, 8};
    QList<refresh::StaggeredSlot> starting;
    for (const int n : named ? numbers : all) {
        refresh::Slot *s = slot(n);
        if (!s || s->isRunning() || m_staggeredStart[size_t(n - 1)]->isActive())
            continue;
        if (const std::optional<QString> why = whyNotStarted(n, named))
            tellNotStarted(n, *why);
        else
            starting.append({n, *common::parseInteger(s->controls().interval->text())});
    }
    // Slots of one pane started together would load in the same instant, and the pane would
    // show only the last: each starts in its turn.
    for (const refresh::StaggeredStart &start :
         refresh::staggeredStarts(starting, m_options.tickPeriod)) {
        if (start.delay.count() == 0)
            slotControls(start.number).startStop->click();
        else
            startSlotLater(start.number, start.delay, named);
    }
}

std::optional<QString> TForm1::whyNotStarted(int n, bool named) const
{
    const refresh::SlotControls &c = slotControls(n);
    if (c.address->text().trimmed().isEmpty())
        return named ? QStringLiteral("it has no address") : QString(); // unused: quietly
    if (const QString interval = c.interval->text(); !common::parseInteger(interval))
        return common::invalidIntegerMessage(interval);
    return std::nullopt;
}

void TForm1::tellNotStarted(int n, const QString &why)
{
    if (!why.isEmpty())
        common::logLine(QStringLiteral("slot %1 not started: %2").arg(n).arg(why));
}

void TForm1::startSlotLater(int n, std::chrono::milliseconds delay, bool named)
{
    QTimer *timer = m_staggeredStart[size_t(n - 1)];
    timer->disconnect();
    connect(timer, &QTimer::timeout, this, [this, n, named] {
        refresh::Slot *s = slot(n);
        if (m_stage != Stage::Running || s->isRunning())
            return;
        // The texts may have changed meanwhile.
        if (const std::optional<QString> why = whyNotStarted(n, named))
            tellNotStarted(n, *why);
        else
            slotControls(n).startStop->click();
    });
    // (A QTimer counts in int milliseconds.)
    timer->start(std::min(delay, std::chrono::milliseconds(std::numeric_limits<int>::max())));
}

void TForm1::followLoads()
{
    // An end is the slot's whose load it was; a pane tells its loads' ends in their order, and
    // the loads before the one that ended were replaced (not told). An end of no slot's load
    // (a notice page, a recovery, the page's own navigation) is nobody's.
    for (size_t p = 0; p < m_panes.size(); ++p) {
        connect(m_panes[p], &browser::Pane::loadFinished, this, [this, p](bool ok, quint64 asked) {
            std::map<quint64, int> &loading = m_loadingSlots[p];
            const auto it = loading.find(asked);
            if (it == loading.end())
                return;
            const int n = it->second;
            loading.erase(loading.begin(), std::next(it));
            if (!m_options.unattended)
                return;
            const size_t k = size_t(n - 1);
            // Told when the failures begin, and once more should the engine learn why only later.
            const QString why = ok ? QString() : m_panes[p]->failure();
            if (ok == !m_loadsFailing[k] && (ok || why.isEmpty() || !m_failureTold[k].isEmpty()))
                return;
            m_loadsFailing[k] = !ok;
            m_failureTold[k] = why;
            const QString address = slotControls(n).address->text();
            common::logLine(ok ? QStringLiteral("slot %1: %2 loads again").arg(n).arg(address)
                               : why.isEmpty()
                                   ? QStringLiteral("slot %1: %2 does not load; trying again at each "
                                                    "load").arg(n).arg(address)
                                   : QStringLiteral("slot %1: %2 does not load: %3; trying again at "
                                                    "each load").arg(n).arg(address, why));
        });
    }
}

void TForm1::saveForLostDisplay()
{
    if (m_stage == Stage::Closed)
        return;
    m_autosaveTimer->stop();
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString gone = display.isEmpty() ? QStringLiteral("the display connection broke")
                                           : QStringLiteral("the X display %1 is gone").arg(display);
    // While starting, the fields do not hold the stored texts yet: writing them would lose them.
    if (m_stage == Stage::Running || m_stage == Stage::Closing) {
        if (const settings::WriteError error =
                settings::saveEverything(m_settingsPath, geometryToSave(), slotTexts()))
            common::logLine(QStringLiteral("%1; could not save the settings: %2").arg(gone, *error));
        else
            common::logLine(QStringLiteral("%1; the settings were saved to %2").arg(gone, m_settingsPath));
    } else {
        common::logLine(gone);
    }
    m_stage = Stage::Closed;
}

} // namespace app
