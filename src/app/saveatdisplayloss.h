// Saving before the end when the X server goes (a remote session dropped, the desktop or Xvfb
// restarted): Qt then says "The X11 connection broke" and exits with status 1. That line is
// replaced by the save and the one line it writes.
#pragma once

#include <functional>

namespace app {

class SaveAtDisplayLoss
{
public:
    explicit SaveAtDisplayLoss(std::function<void()> save);
    ~SaveAtDisplayLoss();
    SaveAtDisplayLoss(const SaveAtDisplayLoss &) = delete;
    SaveAtDisplayLoss &operator=(const SaveAtDisplayLoss &) = delete;
};

} // namespace app
