// The operator form's construction: its fixed layout of controls, as the factory's form has it.
#include "ui/main_window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "entry/entry_rules.h"
#include "serial/comm_port.h"
#include "ui/console_log.h"
#include "ui/entry_field.h"
#include "ui/fonts.h"
#include "ui/form_controls.h"
#include "ui/pictures.h"
#include "ui/status_panels.h"

namespace ui {

namespace {

const QColor kBackground(173, 167, 254);
constexpr int kClientWidth = 940;
constexpr int kClientHeight = 687;
// Used both at construction and in resizeEvent. The bar's top is at 687 - 31 = 656, just below the
// lowest group boxes, which end at 654.
constexpr int kStatusBarHeight = 31;

}  // namespace

void TForm_vexlo::CreateForm() {
  setObjectName("Form_vexlo");
  setWindowTitle(kMainWindowCaption);
  setWindowIcon(QIcon(LogoPicture()));
  QPalette palette = this->palette();
  // Child controls inherit this palette, so the group boxes, which fill their own background, come
  // out in the form's colour.
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);
  setAutoFillBackground(true);
  // Qt scales these 96-dpi pixel figures to the screen's resolution by itself.
  setFixedSize(kClientWidth, kClientHeight);
  move(388, 101);
  // SetTabOrder links controls by pointer, so all of them must exist before it runs.
  CreateControls();
  SetTabOrder();
}

void TForm_vexlo::CreateControls() {
  // Later siblings lie above earlier ones. The picture ends at 136 + 65 = 201, one row into
  // GroupBox6, which starts at 200 and covers that row.
  Image1 = MakePicture(this, "Image1", {720, 136, 209, 65}, LogoPicture());
  CreateOperationBox();
  CreateLogBoxes();
  CreateStatusBox();
  StatusBar1 = new StatusPanels(this);
  StatusBar1->setGeometry(0, kClientHeight - kStatusBarHeight, kClientWidth, kStatusBarHeight);
  CreateEntryBox();
  GroupBox6 = MakeGroupBox(this, "GroupBox6", "配置信息", {719, 200, 213, 217}, SongTi(16));
  Memo_set = MakeMemo(GroupBox6, "Memo_set", {8, 17, 201, 192}, SongTi(16));
  SetTextColor(Memo_set, Qt::black);

  Comm1 = new serial::CommPort(this);
  Comm1->setObjectName("Comm1");
  // Both timers are only set up here. StartClock starts Timer1, which then ticks once a second;
  // RestartSnTimer starts Timer3 and sets its interval again.
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  Timer3 = new QTimer(this);
  Timer3->setObjectName("Timer3");
  Timer3->setInterval(entry::kSnTestDelay);
}

void TForm_vexlo::CreateOperationBox() {
  const QFont small = MingLiU(16, true);
  GroupBox1 = MakeGroupBox(this, "GroupBox1", "操作区", {0, 0, 265, 129}, small);
  Label_BIT = MakeLabel(GroupBox1, "Label_BIT", "比 特 率:", {18, 51, 95, 25}, small);
  Label_COM = MakeLabel(GroupBox1, "Label_COM", "串 口 :", {24, 18, 73, 25}, small);
  ImageOn = MakePicture(GroupBox1, "ImageOn", {126, 89, 32, 32}, LampOnPicture());
  // Both lamps occupy the same rectangle and only one may show. The form starts with the port
  // closed, so the lit one is hidden until ShowPortOpen swaps them.
  ImageOn->hide();
  ImageOff = MakePicture(GroupBox1, "ImageOff", {126, 89, 32, 32}, LampOffPicture());
  ComboBox_BIT = MakeDropDownList(GroupBox1, "ComboBox_BIT", {96, 48, 160, 24});
  ComboBox_BIT->addItems({"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                          "115200", "230400", "460800", "921600"});
  // Counted from 0, index 9 is "115200". A rate inserted before it would shift the default, and
  // each item must stay a plain number because OpenPort converts its text.
  ComboBox_BIT->setCurrentIndex(9);
  ComboBox_COM = MakeDropDownList(GroupBox1, "ComboBox_COM", {96, 17, 160, 24});
  BTN_OPENCOM =
      Make<QPushButton>(GroupBox1, "BTN_OPENCOM", {8, 80, 105, 41}, QString::fromUtf8("打开串口"));
  Button_reset =
      Make<QPushButton>(GroupBox1, "Button_reset", {176, 80, 80, 41}, QString::fromUtf8("重置"));
  // Stays disabled until a rule calls EnableReset.
  Button_reset->setEnabled(false);
}

void TForm_vexlo::CreateLogBoxes() {
  GroupBox2 = MakeGroupBox(this, "GroupBox2", "调试信息", {0, 130, 713, 524}, MingLiU(16, true));
  // While the device floods the line, the console log lays out and draws a page of plain Latin
  // text at every refresh. Leaving the text shaper out where the font needs none changes nothing
  // on screen; drawing without antialiasing, as the bitmap face of the Windows window is drawn,
  // costs a third less than blending every glyph.
  QFont console_font = MsSansSerif(16);
  // Combining two strategies with | no longer gives a StyleStrategy value, hence the cast back.
  console_font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoAntialias));
  Memo_FEEDBACK = MakeMemo(GroupBox2, "Memo_FEEDBACK", {-1, 26, 697, 496}, console_font);
  // A bar that is always there keeps the text width constant, so lines do not wrap anew when the
  // log outgrows one page.
  Memo_FEEDBACK->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetTextColor(Memo_FEEDBACK, Qt::black);
  // Needs the text box it writes to. It must also exist before any handler runs, since WholeWindow
  // dereferences it.
  console_log_ = new ConsoleLog(Memo_FEEDBACK);

  GroupBox3 = MakeGroupBox(this, "GroupBox3", "错误信息", {720, 424, 214, 230}, SongTi(16));
  Memo_ERROR = MakeMemo(GroupBox3, "Memo_ERROR", {8, 17, 201, 200}, SongTi(16));
  // With both bars off, the wrapped messages keep the full width of this narrow box.
  Memo_ERROR->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo_ERROR->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetTextColor(Memo_ERROR, QColor(255, 0, 0));
}

void TForm_vexlo::CreateStatusBox() {
  GroupBox4 = MakeGroupBox(this, "GroupBox4", "操作提示区", {552, 0, 382, 129}, MingLiU(16, false));
  Label_info = MakeLabel(GroupBox4, "Label_info", "WAITING", {8, 17, 343, 97}, SongTi(96));
  // Sends the first word through the same path as later ones, so it gets its colour and fitted
  // size too. Label_info must already exist.
  ShowStatus(run::StatusWord::Waiting);
}

void TForm_vexlo::CreateEntryBox() {
  GroupBox5 = MakeGroupBox(this, "GroupBox5", "操作区", {272, 0, 273, 129}, PMingLiU(16));
  const QFont label_font = MingLiU(24, true);
  Label_MAC = MakeLabel(GroupBox5, "Label_MAC", "WAN：", {17, 40, 57, 25}, label_font);
  Label1 = MakeLabel(GroupBox5, "Label1", "机型：", {8, 18, 65, 25}, label_font);
  Label4 = MakeLabel(GroupBox5, "Label4", "SN：", {17, 74, 56, 25}, label_font);
  // Make puts the parent after the forwarded arguments, which matches EntryField's constructor:
  // the byte limit first, then the parent.
  Edit_WAN = Make<EntryField>(GroupBox5, "Edit_WAN", {72, 44, 193, 24}, entry::kWanFieldLimit);
  Edit_WAN->setFont(SongTi(16, true));
  // An input method would deliver composed text without the key presses that the key filter
  // examines, so it is kept off for this field.
  Edit_WAN->setAttribute(Qt::WA_InputMethodEnabled, false);
  // Starts locked, while Edit_sn starts open; SetWanLocked or ReopenEntryFields opens it.
  Edit_WAN->setEnabled(false);
  ComboBox_TYPE = MakeDropDownList(GroupBox5, "ComboBox_TYPE", {72, 18, 193, 24});
  ComboBox_TYPE->setFont(SongTi(16));
  ComboBox_TYPE->addItem("QR-MX770");
  Edit_sn = Make<EntryField>(GroupBox5, "Edit_sn", {72, 78, 193, 24}, entry::kSnFieldLimit);
  Edit_sn->setFont(SongTi(16, true));
}

void TForm_vexlo::SetTabOrder() {
  QWidget* const order[] = {BTN_OPENCOM, ComboBox_COM,  ComboBox_BIT, Button_reset, Memo_FEEDBACK,
                            Memo_ERROR,  ComboBox_TYPE, Edit_WAN,     Edit_sn,      Memo_set};
  // Links each control to the one before it, from first to last, because Qt builds the chain pair
  // by pair. A new control takes its place in the array.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
  for (QWidget* widget : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                          static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4),
                          static_cast<QWidget*>(GroupBox5), static_cast<QWidget*>(GroupBox6)}) {
    // A click on a box's empty area then leaves the focus, and with it the next scan, in the field
    // that had it.
    widget->setFocusPolicy(Qt::NoFocus);
  }
}

void TForm_vexlo::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Qt holds back the resize of a window not yet shown, so StatusBar1 exists by the time the first
  // event arrives.
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
}

}  // namespace ui
