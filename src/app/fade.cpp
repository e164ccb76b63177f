#include "app/fade.h"

#include "app/platformchoice.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPropertyAnimation>
#include <QTimer>
#include <QWidget>

namespace app {

Fade::Fade(QWidget *window, std::chrono::milliseconds duration)
    : QObject(window)
    , m_window(window)
    , m_animation(new QPropertyAnimation(window, "windowOpacity", this))
    , m_animated(platformFadesWindows(QGuiApplication::platformName()))
{
    m_animation->setDuration(int(duration.count()));
    // Qt's X11 backend queues each opacity change until something else goes out, so a
    // compositor would see a few jumps instead of a blend: send every step as it is made.
    connect(m_animation, &QVariantAnimation::valueChanged, this, [] { QGuiApplication::sync(); });
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        qApp->removeEventFilter(this);
        if (auto done = std::exchange(m_done, nullptr))
            done();
        handleHeldInput();
    });
}

void Fade::fadeIn(std::function<void()> done)
{
    if (!m_animated) {
        m_window->show();
        m_window->activateWindow();
        finishAtOnce(std::move(done));
        return;
    }
    m_window->setWindowOpacity(0.0);
    m_window->show();
    m_window->activateWindow();
    run(0.0, 1.0, Input::Held, std::move(done));
}

void Fade::fadeOut(std::function<void()> done)
{
    if (!m_animated) {
        finishAtOnce([this, done = std::move(done)] {
            m_window->hide();
            if (done)
                done();
        });
        return;
    }
    run(m_window->windowOpacity(), 0.0, Input::Dropped, [this, done = std::move(done)] {
        m_window->hide();
        m_window->setWindowOpacity(1.0);
        if (done)
            done();
    });
}

void Fade::finishAtOnce(std::function<void()> done)
{
    // Where the platform has no window opacity (Wayland, which warns at every attempt), the
    // window just appears and goes; `done` still runs from the event loop, as after a fade.
    QTimer::singleShot(0, this, [done = std::move(done)] {
        if (done)
            done();
    });
}

bool Fade::isRunning() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void Fade::run(qreal from, qreal to, Input input, std::function<void()> done)
{
    m_done = std::move(done);
    m_input = input;
    m_animation->stop();
    m_animation->setStartValue(from);
    m_animation->setEndValue(to);
    qApp->installEventFilter(this);
    m_animation->start();
}

bool Fade::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    // The fade blocks: no click or key is handled meanwhile.
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || !m_window || (widget != m_window && !m_window->isAncestorOf(widget)))
        return false;
    // What the user did during the fade-in waits for its end. Shortcut and context-menu
    // events are not kept: the kept key and mouse events make them again.
    const bool derived = event->type() == QEvent::ShortcutOverride
            || event->type() == QEvent::ContextMenu;
    if (m_input == Input::Held && !derived)
        m_held.push_back({widget, std::unique_ptr<QEvent>(event->clone())});
    return true;
}

void Fade::handleHeldInput()
{
    // In the order it came, to the widgets it was meant for, if they are still there.
    for (HeldEvent &held : std::exchange(m_held, {})) {
        if (held.target)
            QCoreApplication::postEvent(held.target, held.event.release());
    }
}

} // namespace app
