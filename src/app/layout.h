// The window's constant layout: every control's name, kind, parent, place, caption and tab
// order. TForm1 builds itself from these tables and the tests check the result against them.
#pragma once

#include "refresh/slottable.h"

#include <QRect>
#include <array>

namespace app::layout {

enum class Kind { Panel, Label, Button, GroupBox, Pane, Edit };

struct Control
{
    const char *name;
    Kind kind;
    const char *parent;
    QRect geometry;
    const char *caption;
    int tabOrder; // among its siblings; -1 for labels
};

inline constexpr const char *windowName = "Form1";
inline constexpr const char *windowCaption = "Torvelle";
inline constexpr QSize clientSize{625, 449};
inline constexpr QPoint designPosition{380, 206};
inline constexpr int fontPixelSize = 12;
inline constexpr int noticeFontPixelSize = 14;
inline constexpr const char *noticeLabel = "Label1";

// Everything but the slot rows, in creation order (parents first).
inline constexpr std::array<Control, 12> fixedControls{{
    {"Panel1", Kind::Panel, "Form1", {0, 0, 625, 449}, "", 0},
    {"Label1", Kind::Label, "Panel1", {345, 194, 273, 14}, "注意:多个刷新时相互间的间隔不要低于5秒.", -1},
    {"Label6", Kind::Label, "Panel1", {352, 416, 90, 12}, "2013/1/24 7:20 ", -1},
    {"WebBrowser1", Kind::Pane, "Panel1", {5, 7, 335, 210}, "", 0},
    {"Button50", Kind::Button, "Panel1", {537, 415, 70, 22}, "退出", 1},
    {"WebBrowser2", Kind::Pane, "Panel1", {4, 224, 337, 217}, "", 2},
    {"GroupBox1", Kind::GroupBox, "Panel1", {344, 8, 273, 177}, "页面一刷新", 3},
    {"GroupBox2", Kind::GroupBox, "Panel1", {344, 224, 273, 177}, "页面二刷新", 4},
    {"Label2", Kind::Label, "GroupBox1", {8, 24, 48, 12}, "网站链接", -1},
    {"Label3", Kind::Label, "GroupBox1", {136, 24, 48, 12}, "间隔时间", -1},
    {"Label4", Kind::Label, "GroupBox2", {8, 24, 48, 12}, "网站连接", -1},
    {"Label5", Kind::Label, "GroupBox2", {136, 24, 48, 12}, "间隔时间", -1},
}};

// Where one slot's row sits in its group box; names come from the slot table.
struct Cell
{
    int x;
    int y;
    int width;
    int tabOrder;
};

struct SlotRow
{
    const char *groupBox;
    Cell address;
    Cell interval;
    Cell refresh;
    Cell startStop;
};

inline constexpr int fieldHeight = 18;
inline constexpr int buttonHeight = 21;

inline constexpr std::array<SlotRow, refresh::slotCount> slotRows{{
    {"GroupBox1", {9, 47, 124, 1}, {141, 48, 34, 12}, {181, 48, 41, 2}, {224, 48, 38, 8}},
    {"GroupBox1", {9, 79, 124, 0}, {141, 80, 34, 13}, {181, 80, 41, 3}, {224, 80, 38, 9}},
    {"GroupBox1", {9, 111, 124, 4}, {141, 112, 34, 14}, {181, 112, 41, 6}, {224, 112, 38, 10}},
    {"GroupBox1", {9, 143, 124, 5}, {141, 144, 34, 15}, {181, 144, 41, 7}, {224, 144, 38, 11}},
    {"GroupBox2", {8, 48, 121, 1}, {140, 48, 34, 4}, {181, 48, 41, 8}, {224, 48, 41, 12}},
    {"GroupBox2", {8, 80, 121, 2}, {140, 80, 34, 5}, {181, 80, 41, 9}, {224, 80, 41, 13}},
    {"GroupBox2", {8, 112, 121, 3}, {140, 112, 34, 6}, {181, 112, 41, 10}, {224, 112, 41, 14}},
    {"GroupBox2", {8, 144, 121, 0}, {140, 144, 34, 7}, {181, 144, 41, 11}, {224, 144, 41, 15}},
}};

} // namespace app::layout
