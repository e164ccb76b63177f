/*
 * Holds one handler for the process and runs it at most once per installation.
 */
#include "common/displaylosthook.h"

#include <utility>

namespace common {

namespace {

std::function<void()> &handler()
{
    static std::function<void()> current;
    return current;
}

bool handled = false;

} // namespace

std::function<void()> setDisplayLostHandler(std::function<void()> next)
{
    handled = false;
    return std::exchange(handler(), std::move(next));
}

void displayLost()
{
    // Set before the handler runs, so a nested call returns at once.
    if (std::exchange(handled, true) || !handler())
        return;
    handler()();
}

} // namespace common
