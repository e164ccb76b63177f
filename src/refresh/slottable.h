// The one binding of the eight refresh slots to their controls, pane and settings keys.
#pragma once

#include <array>

namespace refresh {

struct SlotBinding
{
    int number;              // 1..8
    int pane;                // 0: upper pane, 1: lower pane
    const char *paneName;
    const char *addressField;
    const char *intervalField;
    const char *refreshButton;
    const char *startStopButton;
    const char *timer;
    const char *settingsKey; // key in both [TXT] and [Time]
};

inline constexpr std::array<SlotBinding, 8> slotTable{{
    {1, 0, "WebBrowser1", "Edit1", "Edit9",  "Button1", "Button9",  "Timer1", "1"},
    {2, 0, "WebBrowser1", "edit2", "Edit10", "Button2", "Button10", "Timer2", "2"},
    {3, 0, "WebBrowser1", "edit3", "Edit11", "Button3", "Button11", "Timer3", "3"},
    {4, 0, "WebBrowser1", "edit4", "Edit12", "Button4", "Button12", "Timer4", "4"},
    {5, 1, "WebBrowser2", "Edit5", "Edit13", "Button5", "Button13", "Timer5", "5"},
    {6, 1, "WebBrowser2", "Edit6", "Edit14", "Button6", "Button14", "Timer6", "6"},
    {7, 1, "WebBrowser2", "Edit7", "Edit15", "Button7", "Button15", "Timer7", "7"},
    {8, 1, "WebBrowser2", "Edit8", "Edit16", "Button8", "Button16", "Timer8", "8"},
}};

inline constexpr int slotCount = int(slotTable.size());

} // namespace refresh
