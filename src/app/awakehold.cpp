/*
 * Compares whether any slot bit is set before and after each change, so inhibit() and release()
 * strictly alternate.
 */
#include "app/awakehold.h"

#include <utility>

namespace app {

AwakeHold::AwakeHold(std::unique_ptr<ScreenInhibitor> inhibitor)
    : m_inhibitor(std::move(inhibitor))
{
}

AwakeHold::~AwakeHold()
{
    if (isHeld())
        m_inhibitor->release();
}

void AwakeHold::setSlotRunning(int number, bool running)
{
    // Checked first because bitset::set() throws for a position out of range.
    if (number < 1 || number > int(m_running.size()))
        return;
    const bool wasHeld = isHeld();
    m_running.set(size_t(number - 1), running);
    if (!wasHeld && isHeld())
        m_inhibitor->inhibit();
    else if (wasHeld && !isHeld())
        m_inhibitor->release();
}

} // namespace app
