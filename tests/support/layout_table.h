#pragma once

#include <QRect>
#include <array>
#include <ostream>

// The operator window's controls as the factory knows them: name, parent, place and size at 96 dpi
// (relative to the parent's top-left corner), caption or text at start and whether enabled once
// the window is shown. Restated here on purpose, apart from the window's code, so that a change
// of the window shows up as a failed test.
struct ControlCase {
  const char* name;
  const char* parent;  // "Form_vexlo" for the window itself
  QRect geometry;
  const char* text;  // caption, label or button text; nullptr when the control has none
  bool enabled;
  friend void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
};

inline constexpr std::array<ControlCase, 25> kLayoutTable{{
    {"Image1", "Form_vexlo", {720, 136, 209, 65}, nullptr, true},
    {"GroupBox1", "Form_vexlo", {0, 0, 265, 129}, "操作区", true},
    {"GroupBox2", "Form_vexlo", {0, 130, 713, 524}, "调试信息", true},
    {"GroupBox3", "Form_vexlo", {720, 424, 214, 230}, "错误信息", true},
    {"GroupBox4", "Form_vexlo", {552, 0, 382, 129}, "操作提示区", true},
    {"StatusBar1", "Form_vexlo", {0, 656, 940, 31}, nullptr, true},
    {"GroupBox5", "Form_vexlo", {272, 0, 273, 129}, "操作区", true},
    {"GroupBox6", "Form_vexlo", {719, 200, 213, 217}, "配置信息", true},
    {"Label_BIT", "GroupBox1", {18, 51, 95, 25}, "比 特 率:", true},
    {"Label_COM", "GroupBox1", {24, 18, 73, 25}, "串 口 :", true},
    {"ImageOn", "GroupBox1", {126, 89, 32, 32}, nullptr, true},
    {"ImageOff", "GroupBox1", {126, 89, 32, 32}, nullptr, true},
    {"ComboBox_BIT", "GroupBox1", {96, 48, 160, 24}, "115200", true},
    {"ComboBox_COM", "GroupBox1", {96, 17, 160, 24}, nullptr, true},
    {"BTN_OPENCOM", "GroupBox1", {8, 80, 105, 41}, "打开串口", true},
    {"Button_reset", "GroupBox1", {176, 80, 80, 41}, "重置", true},
    {"Memo_FEEDBACK", "GroupBox2", {-1, 26, 697, 496}, "", true},
    {"Memo_ERROR", "GroupBox3", {8, 17, 201, 200}, "", true},
    {"Label_MAC", "GroupBox5", {17, 40, 57, 25}, "WAN：", true},
    {"Label1", "GroupBox5", {8, 18, 65, 25}, "机型：", true},
    {"Label4", "GroupBox5", {17, 74, 56, 25}, "SN：", true},
    {"Edit_WAN", "GroupBox5", {72, 44, 193, 24}, "", true},
    {"ComboBox_TYPE", "GroupBox5", {72, 18, 193, 24}, "QR-MX770", true},
    {"Edit_sn", "GroupBox5", {72, 78, 193, 24}, "", true},
    {"Memo_set", "GroupBox6", {8, 17, 201, 192}, "", true},
}};
