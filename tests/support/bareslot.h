// One slot on bare widgets, as the window lays out a row, for tests without a window.
#pragma once

#include "refresh/slot.h"

#include <QLineEdit>
#include <QPushButton>
#include <chrono>

struct BareSlot
{
    // Most tests call tick() themselves, so the default period is long enough never to fire.
    explicit BareSlot(const QString &intervalText = {},
                      std::chrono::milliseconds period = std::chrono::hours(1),
                      const QString &timerName = QStringLiteral("Timer1"))
        : slot({&address, &interval, &refreshButton, &startStopButton}, timerName, nullptr, period)
    {
        interval.setText(intervalText);
    }

    QLineEdit address;
    QLineEdit interval;
    QPushButton refreshButton{refresh::refreshCaption};
    QPushButton startStopButton{refresh::startCaption};
    refresh::Slot slot;
};
