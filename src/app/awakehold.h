// Keeps the screen from blanking or locking while at least one slot runs: asks when the first
// slot starts, lets go when the last one stops and when the hold ends.
#pragma once

#include <bitset>
#include <memory>

namespace app {

// One way of asking the desktop; inhibit() and release() alternate, starting with inhibit().
class ScreenInhibitor
{
public:
    virtual ~ScreenInhibitor() = default;
    virtual void inhibit() = 0;
    virtual void release() = 0;
};

class AwakeHold
{
public:
    explicit AwakeHold(std::unique_ptr<ScreenInhibitor> inhibitor);
    ~AwakeHold();
    AwakeHold(const AwakeHold &) = delete;
    AwakeHold &operator=(const AwakeHold &) = delete;

    // Slots count from 1; telling the same state twice changes nothing.
    void setSlotRunning(int number, bool running);
    bool isHeld() const { return m_running.any(); }

private:
    std::unique_ptr<ScreenInhibitor> m_inhibitor;
    std::bitset<8> m_running;
};

} // namespace app
