#include "slots/slot.h"

#include "app/errorreport.h"
#include "common/intconv.h"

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

Slot::Slot(QLineEdit *address, QLineEdit *interval, QPushButton *refresh,
           QPushButton *startStop, const QString &timerName, QObject *parent,
           std::chrono::milliseconds period)
    : QObject(parent)
    , m_address(address)
    , m_interval(interval)
    , m_refresh(refresh)
    , m_startStop(startStop)
    , m_timer(new QTimer(this))
{
    m_timer->setObjectName(timerName);
    // A precise timer schedules each tick from the previous expected time, so the
    // countdown does not drift; a tick that is late by more than a period is not replayed.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(period);
    connect(m_timer, &QTimer::timeout, this, &Slot::tick);
    connect(m_refresh, &QPushButton::clicked, this, &Slot::reloadRequested);
    connect(m_startStop, &QPushButton::clicked, this, &Slot::toggle);
}

bool Slot::isRunning() const
{
    return m_timer->isActive();
}

QString Slot::addressText() const
{
    return m_address->text();
}

void Slot::stopWithCaptions()
{
    m_timer->stop();
    m_startStop->setText(startCaption);
    m_refresh->setText(refreshCaption);
    Q_EMIT runningChanged(false);
}

void Slot::toggle()
{
    if (isRunning()) {
        stopWithCaptions();
        return;
    }
    const QString text = m_interval->text();
    const std::optional<qint32> seconds = common::parseInteger(text);
    if (!seconds) {
        app::reportError(common::invalidIntegerMessage(text));
        return;
    }
    m_countdown = *seconds;
    m_timer->start();
    m_startStop->setText(stopCaption);
    Q_EMIT runningChanged(true);
}

void Slot::tick()
{
    m_countdown = decremented(m_countdown);
    m_refresh->setText(countdownCaption(m_countdown));
    if (m_countdown >= 1)
        return;

    Q_EMIT reloadRequested();
    const QString text = m_interval->text();
    const std::optional<qint32> seconds = common::parseInteger(text);
    if (!seconds) {
        // Stop before reporting: the box is modal and further ticks would pile up boxes.
        stopWithCaptions();
        app::reportError(common::invalidIntegerMessage(text));
        return;
    }
    m_countdown = *seconds;
}

} // namespace refresh
