#include "refresh/slot.h"

#include "common/intconv.h"
#include "refresh/captionfit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace refresh {

QString countdownCaption(qint32 seconds)
{
    return QString::number(seconds) + u'秒';
}

qint32 decremented(qint32 value)
{
    return qint32(quint32(value) - 1u);
}

Slot::Slot(const SlotControls &controls, const QString &timerName, QObject *parent,
           std::chrono::milliseconds period)
    : QObject(parent)
    , m_controls(controls)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(timerName);
    // A precise timer schedules each tick from the previous expected time, so the
    // countdown does not drift; a tick that is late by more than a period is not replayed.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(period);
    connect(m_timer, &QTimer::timeout, this, &Slot::tick);
    connect(m_controls.refresh, &QPushButton::clicked, this, &Slot::requestReload);
    connect(m_controls.startStop, &QPushButton::clicked, this, &Slot::toggle);
}

bool Slot::isRunning() const
{
    return m_timer->isActive();
}

void Slot::requestReload()
{
    // The address as it reads now: an edit takes effect at the next load.
    Q_EMIT reloadRequested(m_controls.address->text());
}

void Slot::stopWithCaptions()
{
    m_timer->stop();
    m_controls.startStop->setText(startCaption);
    setFittedCaption(m_controls.refresh, refreshCaption);
    Q_EMIT runningChanged(false);
}

void Slot::toggle()
{
    if (isRunning()) {
        stopWithCaptions();
        return;
    }
    const QString text = m_controls.interval->text();
    const std::optional<qint32> seconds = common::parseInteger(text);
    if (!seconds) {
        Q_EMIT intervalRefused(common::invalidIntegerMessage(text));
        return;
    }
    m_countdown = *seconds;
    m_timer->start();
    m_controls.startStop->setText(stopCaption);
    Q_EMIT runningChanged(true);
}

void Slot::tick()
{
    m_countdown = decremented(m_countdown);
    setFittedCaption(m_controls.refresh, countdownCaption(m_countdown));
    if (m_countdown >= 1)
        return;

    requestReload();
    const QString text = m_controls.interval->text();
    const std::optional<qint32> seconds = common::parseInteger(text);
    if (!seconds) {
        // Stop before saying so: whoever shows the message may hold the thread, and further
        // ticks would pile up messages.
        stopWithCaptions();
        Q_EMIT intervalRefused(common::invalidIntegerMessage(text));
        return;
    }
    m_countdown = *seconds;
}

} // namespace refresh
