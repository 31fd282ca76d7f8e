#include "ui/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSessionManager>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QTimer>
#include <thread>

#include "identity/identity_entry.h"
#include "run/elapsed_time.h"
#include "run/receive_path.h"
#include "serial/comm_port.h"
#include "serial/port_discovery.h"
#include "tftp/tftp_launcher.h"
#include "ui/code_page.h"
#include "ui/entry_field.h"
#include "ui/fonts.h"
#include "ui/pictures.h"
#include "ui/status_panels.h"

namespace ui {

namespace {

const QColor kBackground(173, 167, 254);
constexpr int kClientWidth = 940;
constexpr int kClientHeight = 687;
constexpr int kStatusBarHeight = 31;

template <typename Widget, typename... Args>
Widget* Make(QWidget* parent, const char* name, QRect geometry, Args&&... args) {
  auto* widget = new Widget(std::forward<Args>(args)..., parent);
  widget->setObjectName(name);
  widget->setGeometry(geometry);
  return widget;
}

QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const char* caption, QRect geometry,
                        const QFont& caption_font) {
  auto* box = Make<QGroupBox>(parent, name, geometry, QString::fromUtf8(caption));
  box->setFont(caption_font);
  box->setAutoFillBackground(true);
  return box;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect geometry,
                  const QFont& font) {
  auto* label = Make<QLabel>(parent, name, geometry, QString::fromUtf8(text));
  label->setFont(font);
  return label;
}

QLabel* MakePicture(QWidget* parent, const char* name, QRect geometry, const QPixmap& picture) {
  auto* label = Make<QLabel>(parent, name, geometry);
  label->setPixmap(picture);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

QPlainTextEdit* MakeMemo(QWidget* parent, const char* name, QRect geometry, const QFont& font) {
  auto* memo = Make<QPlainTextEdit>(parent, name, geometry);
  memo->setFont(font);
  memo->setReadOnly(true);
  memo->setUndoRedoEnabled(false);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Paints its own frame area, so new text repaints the text box alone, not its group box too.
  memo->setAutoFillBackground(true);
  return memo;
}

// Drop-down items of the list's own height, whatever the style would make of them.
class FixedHeightItems : public QStyledItemDelegate {
 public:
  FixedHeightItems(int height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), height_};
  }

 private:
  int height_;
};

QComboBox* MakeDropDownList(QWidget* parent, const char* name, QRect geometry) {
  auto* list = Make<QComboBox>(parent, name, geometry);
  list->setItemDelegate(new FixedHeightItems(16, list));
  return list;
}

void SetTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The user's time separator, read from the locale's short time format ("HH:mm" gives ':').
QString TimeSeparator() {
  const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
  for (const QChar c : format) {
    if (!c.isLetter() && !c.isSpace() && c != '\'') {
      return QString(c);
    }
  }
  return ":";
}

QString StatusText(run::StatusWord word) {
  switch (word) {
    case run::StatusWord::Pass:
      return "PASS";
    case run::StatusWord::Fail:
      return "FAIL";
    case run::StatusWord::Error:
      return "ERROR";
    case run::StatusWord::Waiting:
      break;
  }
  return "WAITING";
}

QColor StatusColor(run::StatusWord word) {
  switch (word) {
    case run::StatusWord::Pass:
      return QColor(0, 255, 0);
    case run::StatusWord::Fail:
    case run::StatusWord::Error:
      return QColor(255, 0, 0);
    case run::StatusWord::Waiting:
      break;
  }
  return QColor(0, 0, 0);
}

// The error list keeps CR LF after each message; the text box shows one message per line.
QString ErrorListDisplay(const std::string& bytes) {
  QString text = FromCodePage(bytes);
  text.replace("\r\n", "\n");
  return text;
}

}  // namespace

TForm_vexlo::TForm_vexlo(run::RunRecord& record, QWidget* parent)
    : QWidget(parent), record_(record) {
  setObjectName("Form_vexlo");
  setWindowTitle(kMainWindowCaption);
  setWindowIcon(QIcon(LogoPicture()));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, kBackground);
  setPalette(palette);
  setAutoFillBackground(true);
  // Qt scales these 96-dpi pixel figures to the screen's resolution by itself.
  setFixedSize(kClientWidth, kClientHeight);
  move(388, 101);
  CreateControls();
  SetTabOrder();
  ConnectHandlers();
  FormCreate();
}

TForm_vexlo::~TForm_vexlo() = default;

void TForm_vexlo::CreateControls() {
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
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1000);
  Timer3 = new QTimer(this);
  Timer3->setObjectName("Timer3");
  Timer3->setInterval(identity::kSnTestDelay);
  log_refresh_ = new QTimer(this);
  log_refresh_->setSingleShot(true);
  connect(log_refresh_, &QTimer::timeout, this, &TForm_vexlo::FlushConsoleLog);
}

void TForm_vexlo::CreateOperationBox() {
  const QFont small = MingLiU(16, true);
  GroupBox1 = MakeGroupBox(this, "GroupBox1", "操作区", {0, 0, 265, 129}, small);
  Label_BIT = MakeLabel(GroupBox1, "Label_BIT", "比 特 率:", {18, 51, 95, 25}, small);
  Label_COM = MakeLabel(GroupBox1, "Label_COM", "串 口 :", {24, 18, 73, 25}, small);
  ImageOn = MakePicture(GroupBox1, "ImageOn", {126, 89, 32, 32}, LampOnPicture());
  ImageOn->hide();
  ImageOff = MakePicture(GroupBox1, "ImageOff", {126, 89, 32, 32}, LampOffPicture());
  ComboBox_BIT = MakeDropDownList(GroupBox1, "ComboBox_BIT", {96, 48, 160, 24});
  ComboBox_BIT->addItems({"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                          "115200", "230400", "460800", "921600"});
  ComboBox_BIT->setCurrentIndex(9);
  ComboBox_COM = MakeDropDownList(GroupBox1, "ComboBox_COM", {96, 17, 160, 24});
  BTN_OPENCOM =
      Make<QPushButton>(GroupBox1, "BTN_OPENCOM", {8, 80, 105, 41}, QString::fromUtf8("打开串口"));
  Button_reset =
      Make<QPushButton>(GroupBox1, "Button_reset", {176, 80, 80, 41}, QString::fromUtf8("重置"));
  Button_reset->setEnabled(false);
}

void TForm_vexlo::CreateLogBoxes() {
  GroupBox2 = MakeGroupBox(this, "GroupBox2", "调试信息", {0, 130, 713, 524}, MingLiU(16, true));
  // While the device floods the line, the console log lays out and draws a page of plain Latin
  // text at every refresh. Leaving the text shaper out where the font needs none changes nothing
  // on screen; drawing without antialiasing, as the bitmap face of the Windows window is drawn,
  // costs a third less than blending every glyph.
  QFont console_font = MsSansSerif(16);
  console_font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferNoShaping | QFont::NoAntialias));
  Memo_FEEDBACK = MakeMemo(GroupBox2, "Memo_FEEDBACK", {-1, 26, 697, 496}, console_font);
  Memo_FEEDBACK->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  SetTextColor(Memo_FEEDBACK, Qt::black);

  GroupBox3 = MakeGroupBox(this, "GroupBox3", "错误信息", {720, 424, 214, 230}, SongTi(16));
  Memo_ERROR = MakeMemo(GroupBox3, "Memo_ERROR", {8, 17, 201, 200}, SongTi(16));
  Memo_ERROR->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Memo_ERROR->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  SetTextColor(Memo_ERROR, QColor(255, 0, 0));
}

void TForm_vexlo::CreateStatusBox() {
  GroupBox4 = MakeGroupBox(this, "GroupBox4", "操作提示区", {552, 0, 382, 129}, MingLiU(16, false));
  Label_info = MakeLabel(GroupBox4, "Label_info", "WAITING", {8, 17, 343, 97}, SongTi(96));
  ShowStatus(run::StatusWord::Waiting);
}

void TForm_vexlo::CreateEntryBox() {
  GroupBox5 = MakeGroupBox(this, "GroupBox5", "操作区", {272, 0, 273, 129}, PMingLiU(16));
  const QFont label_font = MingLiU(24, true);
  Label_MAC = MakeLabel(GroupBox5, "Label_MAC", "WAN：", {17, 40, 57, 25}, label_font);
  Label1 = MakeLabel(GroupBox5, "Label1", "机型：", {8, 18, 65, 25}, label_font);
  Label4 = MakeLabel(GroupBox5, "Label4", "SN：", {17, 74, 56, 25}, label_font);
  Edit_WAN = Make<EntryField>(GroupBox5, "Edit_WAN", {72, 44, 193, 24}, identity::kWanFieldLimit);
  Edit_WAN->setFont(SongTi(16, true));
  Edit_WAN->setAttribute(Qt::WA_InputMethodEnabled, false);
  Edit_WAN->setEnabled(false);
  ComboBox_TYPE = MakeDropDownList(GroupBox5, "ComboBox_TYPE", {72, 18, 193, 24});
  ComboBox_TYPE->setFont(SongTi(16));
  ComboBox_TYPE->addItem("QR-MX770");
  Edit_sn = Make<EntryField>(GroupBox5, "Edit_sn", {72, 78, 193, 24}, identity::kSnFieldLimit);
  Edit_sn->setFont(SongTi(16, true));
}

void TForm_vexlo::SetTabOrder() {
  QWidget* const order[] = {BTN_OPENCOM, ComboBox_COM,  ComboBox_BIT, Button_reset, Memo_FEEDBACK,
                            Memo_ERROR,  ComboBox_TYPE, Edit_WAN,     Edit_sn,      Memo_set};
  for (std::size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
  for (QWidget* widget : {static_cast<QWidget*>(GroupBox1), static_cast<QWidget*>(GroupBox2),
                          static_cast<QWidget*>(GroupBox3), static_cast<QWidget*>(GroupBox4),
                          static_cast<QWidget*>(GroupBox5), static_cast<QWidget*>(GroupBox6)}) {
    widget->setFocusPolicy(Qt::NoFocus);
  }
}

namespace {

class QtSessionEnd : public SessionEnd {
 public:
  explicit QtSessionEnd(QSessionManager& manager) : manager_(manager) {}
  bool AllowsInteraction() override { return manager_.allowsInteraction(); }
  void Release() override { manager_.release(); }
  void Cancel() override { manager_.cancel(); }

 private:
  QSessionManager& manager_;
};

}  // namespace

void TForm_vexlo::ConnectHandlers() {
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    QtSessionEnd session(manager);
    SessionEndQuery(session);
  });
  qApp->installEventFilter(this);
  Edit_WAN->SetKeyFilter([this](char key) { return Edit_WANKeyPress(key); });
  connect(Edit_WAN, &QLineEdit::textChanged, this, &TForm_vexlo::Edit_WANChange);
  connect(Edit_sn, &QLineEdit::textChanged, this, &TForm_vexlo::Edit_snChange);
  connect(Timer1, &QTimer::timeout, this, &TForm_vexlo::Timer1Timer);
  connect(Timer3, &QTimer::timeout, this, &TForm_vexlo::Timer3Timer);
  connect(Memo_FEEDBACK, &QPlainTextEdit::textChanged, this, &TForm_vexlo::Memo_FEEDBACKChange);
  connect(Button_reset, &QPushButton::clicked, this, &TForm_vexlo::Button_resetClick);
  connect(BTN_OPENCOM, &QPushButton::clicked, this, &TForm_vexlo::BTN_OPENCOMClick);
  connect(
      Comm1, &serial::CommPort::LineLost, this, [this] { run::OnLineLost(record_); },
      Qt::QueuedConnection);
  connect(
      Comm1, &serial::CommPort::ReceiveData, this,
      [this](const QByteArray& chunk) {
        Comm1ReceiveData(chunk.constData(), static_cast<std::size_t>(chunk.size()));
      },
      Qt::QueuedConnection);
}

// ---- handlers ----

void TForm_vexlo::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_once_) {
    shown_once_ = true;
    FormShow();
  }
}

// Every close request (close box, Alt+F4, the system menu) is confirmed, unless the window has
// already closed for the session's end.
void TForm_vexlo::closeEvent(QCloseEvent* event) {
  if (!close_accepted_ && !FormCloseQuery()) {
    event->ignore();
    return;
  }
  if (!close_accepted_) {
    close_accepted_ = true;
    FormClose();
  }
  event->accept();
}

// A Yes changes nothing yet: Windows, or the session manager, may still cancel the end because
// another program refused it. When the system does not let the program ask, the end is agreed.
void TForm_vexlo::SessionEndQuery(SessionEnd& session) {
  if (close_accepted_) {
    return;
  }
  if (!session.AllowsInteraction()) {
    session_end_agreed_ = true;
    return;
  }
  session_end_agreed_ = FormCloseQuery();
  session.Release();
  if (!session_end_agreed_) {
    session.Cancel();
  }
}

// A cancelled end never comes here, so an agreement it leaves behind is only ever read at the
// next real end, which asks again first.
void TForm_vexlo::SessionEnded() {
  if (session_end_agreed_ && !close_accepted_) {
    close_accepted_ = true;
    FormClose();
  }
}

bool TForm_vexlo::eventFilter(QObject* watched, QEvent* event) {
  if (watched == qApp && event->type() == QEvent::Quit) {
    SessionEnded();
  }
  return QWidget::eventFilter(watched, event);
}

// Chunks and timers go on being handled while the question is open.
bool TForm_vexlo::FormCloseQuery() {
  QMessageBox box(QMessageBox::Question, kApplicationTitle, QString::fromUtf8("确定退出吗?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setDefaultButton(QMessageBox::Yes);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TForm_vexlo::FormClose() {
  run::OnWindowClosed(record_, *this);
  emit WindowClosed();
}

void TForm_vexlo::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  StatusBar1->setGeometry(0, height() - kStatusBarHeight, width(), kStatusBarHeight);
}

void TForm_vexlo::FormCreate() {
  QStringList ports;
  serial::ScanComPorts(ports);
  ComboBox_COM->addItems(ports);
  ComboBox_COM->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

void TForm_vexlo::FormShow() {
  run::OnWindowShown(record_, *this);
}

void TForm_vexlo::Button_resetClick() {
  run::OnResetPressed(*this);
}

void TForm_vexlo::BTN_OPENCOMClick() {
  if (Comm1->IsOpen()) {
    run::OnPortClosing(*this);
    // Posted behind the chunks that were on their way when the port closed.
    QMetaObject::invokeMethod(
        this, [this] { run::OnPortClosed(record_); }, Qt::QueuedConnection);
  } else {
    OpenPort();
  }
}

void TForm_vexlo::OpenPort() {
  const int rate = ComboBox_BIT->currentText().toInt();
  serial::OpenError error{};
  if (!Comm1->Open(ComboBox_COM->currentText().toLocal8Bit().toStdString(), rate, error)) {
    ShowErrorBox(std::string(serial::OpenErrorMessage(error)));
    return;
  }
  run::OnPortOpened(record_, *this, ToCodePage(ComboBox_COM->currentText()));
}

// An error the operator must acknowledge, under the application's title. As the factory's
// Windows tools do, a message that does not end in punctuation gets a full stop.
void TForm_vexlo::ShowErrorBox(const std::string& message) {
  QString text = QString::fromStdString(message);
  if (!text.isEmpty() && text.back() > QChar('.')) {
    text += '.';
  }
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, this);
  box.exec();
}

// Returns false to discard the typed character.
bool TForm_vexlo::Edit_WANKeyPress(char key) {
  return identity::AcceptWanKey(key);
}

void TForm_vexlo::Edit_WANChange() {
  identity::OnWanChanged(*this);
}

void TForm_vexlo::Edit_snChange() {
  identity::OnSnChanged(*this);
}

void TForm_vexlo::Timer3Timer() {
  identity::OnSnTimer(*this, record_);
}

void TForm_vexlo::Timer1Timer() {
  run::OnClockTick(record_, *this);
}

void TForm_vexlo::Comm1ReceiveData(const char* buffer, std::size_t length) {
  run::ReceiveChunk(record_, *this, buffer, length);
}

void TForm_vexlo::ShowRecordTrouble(const QString& notice, const QString& detail) {
  StatusBar1->SetPanelText(StatusPanels::kNotice,
                           notice.isEmpty() ? StatusPanels::kNoticeText : notice);
  StatusBar1->SetPanelToolTip(StatusPanels::kNotice, detail);
}

// Keeps the end of the console log in view after every change.
void TForm_vexlo::Memo_FEEDBACKChange() {
  QTextCursor end = Memo_FEEDBACK->textCursor();
  end.movePosition(QTextCursor::End);
  Memo_FEEDBACK->setTextCursor(end);
  Memo_FEEDBACK->ensureCursorVisible();
}

// ---- window operations ----

void TForm_vexlo::ShowStatus(run::StatusWord word) {
  Label_info->setText(StatusText(word));
  SetTextColor(Label_info, StatusColor(word));
  Label_info->adjustSize();
}

void TForm_vexlo::AppendError(const std::string& message) {
  error_list_ += message;
  error_list_ += "\r\n";
  Memo_ERROR->setPlainText(ErrorListDisplay(error_list_));
}

void TForm_vexlo::ClearErrors() {
  error_list_.clear();
  Memo_ERROR->clear();
}

std::string TForm_vexlo::WanText() const {
  return ToCodePage(Edit_WAN->text());
}

std::string TForm_vexlo::SnText() const {
  return ToCodePage(Edit_sn->text());
}

void TForm_vexlo::SetWanText(const std::string& text) {
  Edit_WAN->setText(FromCodePage(text));
}

void TForm_vexlo::SetWanLocked(bool locked) {
  Edit_WAN->setEnabled(!locked);
}

void TForm_vexlo::SetSnLocked(bool locked) {
  Edit_sn->setEnabled(!locked);
}

void TForm_vexlo::SetModelLocked(bool locked) {
  ComboBox_TYPE->setEnabled(!locked);
}

bool TForm_vexlo::SnLocked() const {
  return !Edit_sn->isEnabled();
}

void TForm_vexlo::FocusSn() {
  Edit_sn->setFocus(Qt::OtherFocusReason);
  Edit_sn->selectAll();
}

void TForm_vexlo::SelectAllWan() {
  Edit_WAN->selectAll();
}

void TForm_vexlo::RestartSnTimer() {
  Timer3->stop();
  Timer3->setInterval(identity::kSnTestDelay);
  Timer3->start();
}

void TForm_vexlo::StopSnTimer() {
  Timer3->stop();
}

void TForm_vexlo::ReopenEntryFields() {
  Edit_WAN->setEnabled(true);
  Edit_WAN->setText("");
  Edit_sn->setEnabled(true);
  Edit_sn->setText("");
  ComboBox_TYPE->setEnabled(true);
}

void TForm_vexlo::FocusWan() {
  Edit_WAN->setFocus(Qt::OtherFocusReason);
  Edit_WAN->selectAll();
}

void TForm_vexlo::ShowElapsedTime(double elapsed_days) {
  const std::string separator = TimeSeparator().toStdString();
  StatusBar1->SetPanelText(StatusPanels::kTime, "time:" + QString::fromStdString(run::FormatElapsed(
                                                              elapsed_days, separator)));
}

void TForm_vexlo::ShowPassCount(std::int32_t pass_count) {
  StatusBar1->SetPanelText(StatusPanels::kPass, "pass: " + QString::number(pass_count));
}

void TForm_vexlo::ShowFailCount(std::int32_t fail_count) {
  StatusBar1->SetPanelText(StatusPanels::kFail, "fail: " + QString::number(fail_count));
}

void TForm_vexlo::StartClock() {
  if (!Timer1->isActive()) {
    Timer1->start();  // a running clock keeps its rhythm
  }
}

void TForm_vexlo::StopClock() {
  Timer1->stop();
}

// The text goes into the text box after the chunk has been handled, so the engine's reply never
// waits for the box to lay out and paint a long log. A chunk after a quiet spell shows at once;
// while the device floods the line, the box takes in everything that came since its last refresh
// at most every kLogRefresh, instead of laying out and painting for every chunk.
void TForm_vexlo::AppendConsoleLog(const std::string& text) {
  pending_log_ += ConsoleDisplayText(text);
  if (log_flush_posted_ || log_refresh_->isActive()) {
    return;
  }
  const qint64 since = log_refreshed_.isValid() ? log_refreshed_.elapsed() : kLogRefresh.count();
  if (since >= kLogRefresh.count()) {
    log_flush_posted_ = true;
    QMetaObject::invokeMethod(this, &TForm_vexlo::FlushConsoleLog, Qt::QueuedConnection);
  } else {
    log_refresh_->start(static_cast<int>(kLogRefresh.count() - since));
  }
}

void TForm_vexlo::FlushConsoleLog() {
  log_flush_posted_ = false;
  log_refresh_->stop();
  if (pending_log_.isEmpty()) {
    return;
  }
  log_refreshed_.start();
  QTextCursor end(Memo_FEEDBACK->document());
  end.movePosition(QTextCursor::End);
  end.insertText(pending_log_);
  pending_log_.clear();
}

void TForm_vexlo::ReplaceConsoleLog(const std::string& text) {
  pending_log_.clear();
  console_text_.Restart();
  Memo_FEEDBACK->setPlainText(ConsoleDisplayText(text));
}

bool TForm_vexlo::WritePort(const char* data, std::size_t length) {
  return Comm1->Write(data, length);
}

void TForm_vexlo::Block(std::chrono::milliseconds duration) {
  std::this_thread::sleep_for(reset_wait_cap_ ? std::min(duration, *reset_wait_cap_) : duration);
}

void TForm_vexlo::ClearConsoleLog() {
  pending_log_.clear();
  console_text_.Restart();
  Memo_FEEDBACK->clear();
}

void TForm_vexlo::EnableReset(bool enabled) {
  Button_reset->setEnabled(enabled);
}

void TForm_vexlo::ShowPortOpen(bool open) {
  BTN_OPENCOM->setText(QString::fromUtf8(open ? "关闭串口" : "打开串口"));
  ComboBox_COM->setEnabled(!open);
  ComboBox_BIT->setEnabled(!open);
  (open ? ImageOff : ImageOn)->hide();
  (open ? ImageOn : ImageOff)->show();
}

void TForm_vexlo::StopPort() {
  Comm1->Close();
}

void TForm_vexlo::RestartTftpServer() {
  tftp::RestartTftpServer(static_cast<std::uintptr_t>(winId()));
}

QString TForm_vexlo::ConsoleDisplayText(const std::string& normalised) {
  return QString::fromStdU16String(console_text_.Shown(FromCodePage(normalised).toStdU16String()));
}

}  // namespace ui
