/*
 * Polls the pointer position and compares it with the last one seen: a change restarts the
 * stillness clock and shows a hidden pointer, while no change for long enough hides it. Reading
 * and hiding both go through the two hooks, so look() holds only the timing; the second
 * constructor supplies hooks for the real cursor.
 */
#include "app/pointerhider.h"

#include "browser/engine/engine.h"

#include <QCursor>
#include <QGuiApplication>
#include <QTimer>

#include <utility>

using namespace std::chrono_literals;

namespace app {

PointerHider::PointerHider(Hooks hooks, std::chrono::milliseconds still, QObject *parent,
                           std::chrono::milliseconds poll)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_still(still)
    , m_poll(new QTimer(this))
{
    m_last = m_hooks.position();
    m_sinceMove.start();
    m_poll->setInterval(poll);
    connect(m_poll, &QTimer::timeout, this, &PointerHider::look);
    m_poll->start();
}

PointerHider::PointerHider(QObject *parent)
    : PointerHider({[] { return QCursor::pos(); },
                    [](bool hidden) {
                        // Qt stacks override cursors, so each set needs one restore; look() calls
                        // this only when m_hidden changes.
                        if (hidden)
                            QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
                        else
                            QGuiApplication::restoreOverrideCursor();
                        browser::engine::setPointerHidden(hidden);
                    }},
                   5s, parent)
{
}

PointerHider::~PointerHider()
{
    if (m_hidden)
        m_hooks.setHidden(false);
}

void PointerHider::look()
{
    const QPoint now = m_hooks.position();
    if (now != m_last) {
        m_last = now;
        m_sinceMove.restart();
        if (std::exchange(m_hidden, false))
            m_hooks.setHidden(false);
        return;
    }
    // With 5 s and a 200 ms poll, the pointer goes about 5 to 5.2 s after its last seen move.
    if (!m_hidden && m_sinceMove.elapsed() >= m_still.count()) {
        m_hidden = true;
        m_hooks.setHidden(true);
    }
}

} // namespace app
