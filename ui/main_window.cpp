/*
 * Joins the operator's controls to the rules that run the work. A Qt signal reaches a thin
 * handler, the handler calls a rule with this window passed as one or more roles, and the rule
 * acts back on the controls through those roles' operations. An ordinary close and a session's end
 * are two paths to FormClose, and `close_accepted_` lets only the first of them through. Serial
 * events are queued, so they are handled from the event loop in the order they were emitted.
 */
#include "ui/main_window.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>
#include <thread>

#include "entry/entry_rules.h"
#include "run/elapsed_time.h"
#include "run/receive_path.h"
#include "run/window_events.h"
#include "serial/comm_port.h"
#include "serial/port_discovery.h"
#include "tftp/tftp_launcher.h"
#include "ui/code_page.h"
#include "ui/console_log.h"
#include "ui/entry_field.h"
#include "ui/form_controls.h"
#include "ui/status_panels.h"

namespace ui {

namespace {

// The user's time separator, read from the locale's short time format ("HH:mm" gives ':').
QString TimeSeparator() {
  const QString format = QLocale::system().timeFormat(QLocale::ShortFormat);
  for (const QChar c : format) {
    // Letters are the format's fields and quotes enclose literal text, so both are skipped:
    // "HH.mm" gives '.', while "H 'h' mm" has no separator left and falls back to ':'.
    if (!c.isLetter() && !c.isSpace() && c != '\'') {
      return QString(c);
    }
  }
  return ":";
}

// Waiting leaves the switch instead of returning, so it shares the final return with any value
// outside the enumeration. StatusColor is built the same way and keeps word and colour in step.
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

TForm_vexlo::TForm_vexlo(run::RunRecord& run, QWidget* parent)
    : QWidget(parent), run_(run) {
  // The order matters: ConnectHandlers dereferences the controls that CreateForm makes. Texts set
  // while the form is being built run no rule, since nothing is connected yet.
  CreateForm();
  ConnectHandlers();
  FormCreate();
}

TForm_vexlo::~TForm_vexlo() = default;

namespace {

// Presents Qt's session manager as a SessionEnd for SessionEndQuery. It holds only a reference, so
// it must not outlive the commitDataRequest call that supplies the manager.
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
  // Connected directly, because the session manager expects its answer before this handler
  // returns. The adapter therefore lives on the stack for just that long.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    QtSessionEnd session(manager);
    SessionEndQuery(session);
  });
  // A filter on the application object sees the events of other objects too, so eventFilter has to
  // pick out the one it wants and pass the rest on.
  qApp->installEventFilter(this);
  Edit_WAN->SetKeyFilter([this](char key) { return Edit_WANKeyPress(key); });
  connect(Edit_WAN, &QLineEdit::textChanged, this, &TForm_vexlo::Edit_WANChange);
  connect(Edit_sn, &QLineEdit::textChanged, this, &TForm_vexlo::Edit_snChange);
  connect(Timer1, &QTimer::timeout, this, &TForm_vexlo::Timer1Timer);
  connect(Timer3, &QTimer::timeout, this, &TForm_vexlo::Timer3Timer);
  connect(Button_reset, &QPushButton::clicked, this, &TForm_vexlo::Button_resetClick);
  connect(BTN_OPENCOM, &QPushButton::clicked, this, &TForm_vexlo::BTN_OPENCOMClick);
  // Queued delivery keeps the rule out of the port's own call. Both port signals are posted to
  // this window, so chunks emitted before the loss are handled before it.
  connect(
      Comm1, &serial::CommPort::LineLost, this, [this] { run::OnLineLost(run_); },
      Qt::QueuedConnection);
  connect(
      Comm1, &serial::CommPort::ReceiveData, this,
      [this](const QByteArray& chunk) {
        // The bytes belong to the queued event's array and are valid only during this call. The
        // length goes along because a chunk may contain zero bytes.
        Comm1ReceiveData(chunk.constData(), static_cast<std::size_t>(chunk.size()));
      },
      Qt::QueuedConnection);
}

// ---- handlers ----

void TForm_vexlo::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt sends a show event again whenever a hidden window is shown anew, but the run's start
  // belongs to the first one only.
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
  // Tested again because FormCloseQuery runs an event loop: the session may have ended, and
  // FormClose run, while the question was open.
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
  // Gives up the right to interact as soon as the question is answered, so that other programs can
  // ask theirs. A No then cancels the whole session end.
  session.Release();
  if (!session_end_agreed_) {
    session.Cancel();
  }
}

// A cancelled end never comes here, so an agreement it leaves behind is only ever read at the
// next real end, which asks again first.
void TForm_vexlo::SessionEnded() {
  // Without an agreement a quit does nothing here, and after an ordinary close the flag stops a
  // second FormClose. Setting it first also keeps the later closeEvent from asking.
  if (session_end_agreed_ && !close_accepted_) {
    close_accepted_ = true;
    FormClose();
  }
}

bool TForm_vexlo::eventFilter(QObject* watched, QEvent* event) {
  // Only notes the quit and passes the event on; consuming it would keep the application from
  // quitting.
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
  // Escape or the box's own close button counts as No, while Enter takes the default Yes.
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TForm_vexlo::FormClose() {
  // The rule comes before the signal, because listeners take WindowClosed to mean that the port is
  // closed and the unit has ended.
  run::OnWindowClosed(run_, *this);
  emit WindowClosed();
}

void TForm_vexlo::FormCreate() {
  QStringList ports;
  serial::ScanComPorts(ports);
  ComboBox_COM->addItems(ports);
  // With no ports the index is -1 and the current text is empty; otherwise the first port found is
  // preselected.
  ComboBox_COM->setCurrentIndex(ports.isEmpty() ? -1 : 0);
}

void TForm_vexlo::FormShow() {
  run::OnWindowShown(run_, WholeWindow());
}

void TForm_vexlo::Button_resetClick() {
  // The window is passed once for each role the rule needs, so the call shows which parts of it
  // the rule can act on.
  run::OnResetPressed(*this, *this, *this, *console_log_);
}

void TForm_vexlo::BTN_OPENCOMClick() {
  // The port's own state, not the button's caption, decides whether a click closes or opens.
  if (Comm1->IsOpen()) {
    run::OnPortClosing(*this, *this, *console_log_, *this);
    // Posted behind the chunks that were on their way when the port closed.
    QMetaObject::invokeMethod(
        this, [this] { run::OnPortClosed(run_); }, Qt::QueuedConnection);
  } else {
    OpenPort();
  }
}

void TForm_vexlo::OpenPort() {
  // The list holds only the digit strings put in by CreateOperationBox, so the conversion yields
  // one of those rates.
  const int rate = ComboBox_BIT->currentText().toInt();
  serial::OpenError error{};
  // The port gets its name in the system's 8-bit encoding, while the rule below gets it in the
  // code page. A failed open returns before any rule runs, so the run record is not told of an
  // opening.
  if (!Comm1->Open(ComboBox_COM->currentText().toLocal8Bit().toStdString(), rate, error)) {
    ShowErrorBox(std::string(serial::OpenErrorMessage(error)));
    return;
  }
  run::OnPortOpened(run_, WholeWindow(), ToCodePage(ComboBox_COM->currentText()));
}

// An error the operator must acknowledge, under the application's title. As the factory's
// Windows tools do, a message that does not end in punctuation gets a full stop.
void TForm_vexlo::ShowErrorBox(const std::string& message) {
  QString text = QString::fromStdString(message);
  // Compares character codes: '.' is 46, so a message ending in 'd' (100) gets a full stop and one
  // ending in '!' (33) does not. The empty test comes first because back() needs a character.
  if (!text.isEmpty() && text.back() > QChar('.')) {
    text += '.';
  }
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok, this);
  box.exec();
}

// Returns false to discard the typed character.
bool TForm_vexlo::Edit_WANKeyPress(char key) {
  return entry::AcceptWanKey(key);
}

// Runs for changes made by the program too, such as SetWanText called from a rule; setting the
// text the field already holds emits nothing.
void TForm_vexlo::Edit_WANChange() {
  entry::OnWanChanged(*this, *this, *this);
}

void TForm_vexlo::Edit_snChange() {
  entry::OnSnChanged(*this);
}

void TForm_vexlo::Timer3Timer() {
  entry::OnSnTimer(run_, *this, *this, *this);
}

void TForm_vexlo::Timer1Timer() {
  run::OnClockTick(run_, *this);
}

void TForm_vexlo::Comm1ReceiveData(const char* buffer, std::size_t length) {
  run::ReceiveChunk(run_, WholeWindow(), buffer, length);
}

run::Window TForm_vexlo::WholeWindow() {
  return {*this, *this, *this, *console_log_, *this};
}

void TForm_vexlo::ShowRecordTrouble(const QString& notice, const QString& detail) {
  StatusBar1->SetPanelText(StatusPanels::kNotice,
                           notice.isEmpty() ? StatusPanels::kNoticeText : notice);
  StatusBar1->SetPanelToolTip(StatusPanels::kNotice, detail);
}

// ---- window operations ----

void TForm_vexlo::ShowStatus(run::StatusWord word) {
  Label_info->setText(StatusText(word));
  SetTextColor(Label_info, StatusColor(word));
  // The label is made at a fixed size, so it is refitted to each word; a word wider than the old
  // size would be cut off.
  Label_info->adjustSize();
}

void TForm_vexlo::AppendError(const std::string& message) {
  // `error_list_` is the list itself, in code page bytes, and the text box only a view rebuilt
  // from it. "A" then "B" gives "A\r\nB\r\n", and ErrorListText returns exactly that.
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
  // The control's enabled state is the only record of the lock, so anything that enables the field
  // also unlocks it.
  return !Edit_sn->isEnabled();
}

void TForm_vexlo::FocusSn() {
  // A disabled field cannot take the focus, so it must be unlocked first. The explicit selectAll
  // covers a field that already has the focus and so gets no focus event.
  Edit_sn->setFocus(Qt::OtherFocusReason);
  Edit_sn->selectAll();
}

void TForm_vexlo::SelectAllWan() {
  Edit_WAN->selectAll();
}

void TForm_vexlo::RestartSnTimer() {
  // Stopping first makes each call count the full delay from now. The timer repeats, so it goes on
  // firing until StopSnTimer.
  Timer3->stop();
  Timer3->setInterval(entry::kSnTestDelay);
  Timer3->start();
}

void TForm_vexlo::StopSnTimer() {
  Timer3->stop();
}

void TForm_vexlo::ReopenEntryFields() {
  // Each field is enabled before it is cleared, because clearing a filled field runs its change
  // rule at once, and that rule then finds it unlocked.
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

bool TForm_vexlo::WritePort(const char* data, std::size_t length) {
  return Comm1->Write(data, length);
}

void TForm_vexlo::Block(std::chrono::milliseconds duration) {
  // Sleeps on the UI thread: until it returns nothing is drawn and queued chunks wait. A cap of
  // 100 ms shortens a 3000 ms wait to 100 but leaves one of 50 alone.
  std::this_thread::sleep_for(reset_wait_cap_ ? std::min(duration, *reset_wait_cap_) : duration);
}

void TForm_vexlo::EnableReset(bool enabled) {
  Button_reset->setEnabled(enabled);
}

void TForm_vexlo::ShowPortOpen(bool open) {
  // The caption names what the next click will do, the opposite of the present state. Port and
  // rate are locked while open, and the two lamps share one place, so one is hidden before the
  // other shows.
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

}  // namespace ui
