// The display connection broke: Qt, and GTK for WebKitGTK's pages, end the process at once
// when they notice. Whichever notices first calls displayLost() before that end, so what the
// user typed can still be saved.
#pragma once

#include <functional>

namespace common {

// What to do then (once); returns the previous handler.
std::function<void()> setDisplayLostHandler(std::function<void()> handler);

// Runs the handler, the first time only.
void displayLost();

} // namespace common
