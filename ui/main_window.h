#pragma once

#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "run/run_record.h"
#include "run/window_roles.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSessionManager;
class QTimer;

namespace serial {
class CommPort;
}

namespace ui {

class ConsoleLog;
class EntryField;
class StatusPanels;

inline constexpr char kMainWindowCaption[] = "QR-MX770_upgrade_tavrin v1.2";
// The application's title, the caption of its error boxes. It names another model than the
// window caption; both are kept as the factory knows them.
inline constexpr char kApplicationTitle[] = "QR-LT190N upgrade marlow v1.2";

// What the session manager lets the window do while Windows asks whether it may shut down or
// log off: ask the operator, then let the system go on, or refuse.
class SessionEnd {
 public:
  virtual ~SessionEnd() = default;
  virtual bool AllowsInteraction() = 0;
  virtual void Release() = 0;
  virtual void Cancel() = 0;
};

// The operator's window. It realises the window roles through which the step engine, the
// window's event sequences and the entry rules act on it (the console log's through
// `ConsoleLog`); its handlers stay thin and hand the work to those rules. The window's, its controls' and its
// handlers' names (TForm_vexlo, BTN_OPENCOMClick, Edit_WAN, ...) and the run record's field
// names are the operator form's own, as the factory knows them; all other names follow the
// project's style.
class TForm_vexlo : public QWidget,
                    public run::EntryFields,
                    public run::ErrorList,
                    public run::StatusDisplay,
                    public run::PortControls {
  Q_OBJECT
 signals:
  // The close has run: the port is closed and the unit in progress has ended. The session may
  // end the process at any moment after this.
  void WindowClosed();

 public:
  // The run record lives as long as the program; the window reads and writes it.
  explicit TForm_vexlo(run::RunRecord& run, QWidget* parent = nullptr);
  ~TForm_vexlo() override;

  // The production record's trouble in the status bar's notice panel, with the whole story in
  // the panel's tool tip; the usual notice when `notice` is empty.
  void ShowRecordTrouble(const QString& notice, const QString& detail);

  // Caps the engine's blocking waits before the reset replies (long test runs only).
  void ShortenResetWaits(std::chrono::milliseconds longest) { reset_wait_cap_ = longest; }

  ConsoleLog& console_log() { return *console_log_; }

  // Event handlers, named after their control and event.
  // The receive event of the serial port: one console chunk, in order, on the UI thread.
  void Comm1ReceiveData(const char* buffer, std::size_t length);
  void FormCreate();
  void FormShow();
  bool FormCloseQuery();
  void FormClose();
  // A shutdown or log-off asks the close question too: No refuses it, Yes only agrees. The
  // window closes, without asking again, once the session really ends; an end that is then
  // cancelled leaves everything as it was.
  void SessionEndQuery(SessionEnd& session);
  // The session really ends (Qt quits: after WM_ENDSESSION on Windows, at the session manager's
  // "die" on Linux), before any window closes and before the system may end the process: the
  // close agreed to runs, and the window's close then asks nothing.
  void SessionEnded();
  void BTN_OPENCOMClick();
  void Button_resetClick();
  bool Edit_WANKeyPress(char key);
  void Edit_WANChange();
  void Edit_snChange();
  void Timer1Timer();
  void Timer3Timer();

  // run::EntryFields
  std::string WanText() const override;
  std::string SnText() const override;
  void SetWanText(const std::string& text) override;
  void SetWanLocked(bool locked) override;
  void SetSnLocked(bool locked) override;
  void SetModelLocked(bool locked) override;
  bool SnLocked() const override;
  void FocusSn() override;
  void SelectAllWan() override;
  void RestartSnTimer() override;
  void StopSnTimer() override;
  void ReopenEntryFields() override;
  void FocusWan() override;

  // run::ErrorList
  std::string ErrorListText() const override { return error_list_; }
  void AppendError(const std::string& message) override;
  void ClearErrors() override;

  // run::StatusDisplay
  void ShowStatus(run::StatusWord word) override;
  void ShowElapsedTime(double elapsed_days) override;
  void ShowPassCount(std::int32_t pass_count) override;
  void ShowFailCount(std::int32_t fail_count) override;
  void StartClock() override;
  void StopClock() override;

  // run::PortControls
  bool WritePort(const char* data, std::size_t length) override;
  void Block(std::chrono::milliseconds duration) override;
  void ShowPortOpen(bool open) override;
  void StopPort() override;
  void EnableReset(bool enabled) override;
  void RestartTftpServer() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The form's construction (main_window_form.cpp).
  void CreateForm();
  void CreateControls();
  void CreateOperationBox();
  void CreateEntryBox();
  void CreateLogBoxes();
  void CreateStatusBox();
  void SetTabOrder();
  void ConnectHandlers();

  void OpenPort();
  void ShowErrorBox(const std::string& message);
  // Every role, for the rules that touch them all.
  run::Window WholeWindow();

  run::RunRecord& run_;
  std::string error_list_;
  bool shown_once_ = false;
  bool close_accepted_ = false;
  bool session_end_agreed_ = false;  // Yes to the last shutdown or log-off that asked
  std::optional<std::chrono::milliseconds> reset_wait_cap_;

  QGroupBox* GroupBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QGroupBox* GroupBox3 = nullptr;
  QGroupBox* GroupBox4 = nullptr;
  QGroupBox* GroupBox5 = nullptr;
  QGroupBox* GroupBox6 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label_BIT = nullptr;
  QLabel* Label_COM = nullptr;
  QLabel* ImageOn = nullptr;
  QLabel* ImageOff = nullptr;
  QComboBox* ComboBox_BIT = nullptr;
  QComboBox* ComboBox_COM = nullptr;
  QPushButton* BTN_OPENCOM = nullptr;
  QPushButton* Button_reset = nullptr;
  QPlainTextEdit* Memo_FEEDBACK = nullptr;
  ConsoleLog* console_log_ = nullptr;  // what Memo_FEEDBACK shows
  QPlainTextEdit* Memo_ERROR = nullptr;
  QLabel* Label_info = nullptr;
  QLabel* Label_MAC = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label4 = nullptr;
  EntryField* Edit_WAN = nullptr;
  QComboBox* ComboBox_TYPE = nullptr;
  EntryField* Edit_sn = nullptr;
  QPlainTextEdit* Memo_set = nullptr;
  StatusPanels* StatusBar1 = nullptr;
  serial::CommPort* Comm1 = nullptr;
  QTimer* Timer1 = nullptr;
  QTimer* Timer3 = nullptr;
};

}  // namespace ui
