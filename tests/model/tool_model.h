#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_record.h"
#include "run/unit_events.h"
#include "run/window_events.h"
#include "run/window_roles.h"

namespace model {

// The test model of the tool, for the fuzz targets and the property test; the tool itself
// never uses it. The tool without a window or a port: the run record, the step engine, the
// receive path and the entry rules, driven through the same window roles the window realises,
// with the entry fields modelled as the window behaves (capitals, byte limits, key filter, locked
// fields take no input). Fuzz targets and property tests play operator actions and console
// chunks on it, and it checks after every action that the run stays sound:
//  - StepIndex stays in -1..run::kScript.size() (the wait for the verdict after the last step),
//    and StartPending is set only together with step 0;
//  - the tallies never decrease, and one unit adds at most one result;
//  - a PASS is counted only after this unit's identity command and firmware upgrade went out;
//  - every byte written is one of the script's replies or a well-formed identity command that
//    holds no byte the boot loader's shell treats specially;
//  - the error list holds only the tool's own messages;
//  - what the run tells the production record agrees with what it did: units begin only after
//    the one in progress ended, every result counted and every message listed is told, within
//    a unit, and the identity told is the command written.
class ToolModel : public run::EntryFields,
                  public run::ErrorList,
                  public run::StatusDisplay,
                  public run::ConsoleLog,
                  public run::PortControls,
                  private run::UnitEvents {
 public:
  ToolModel();

  // The operator. Keys are single bytes: 8 is Backspace, 22 is Ctrl+V (paste).
  void TypeWan(char key);
  void TypeSn(char key);
  void SetClipboard(const std::string& text) { clipboard_ = text; }
  void PasteSn();
  // A scanner types the text, followed by nothing: it has no Enter suffix on this line.
  void ScanWan(const std::string& text);
  void ScanSn(const std::string& text);
  // The SN test timer's 100 ms have passed without a further change.
  void ElapseSnTimer();
  void PressReset();
  void OpenPort();
  void ClosePort();

  // The line: one chunk as the port component hands it over (1..2048 bytes). Dropped while
  // the port is closed.
  void Receive(const std::string& chunk);

  const run::RunRecord& run() const { return run_; }
  const std::vector<std::string>& writes() const { return writes_; }
  const std::vector<std::string>& errors() const { return errors_; }
  bool port_open() const { return port_open_; }
  bool wan_locked() const { return wan_locked_; }
  run::StatusWord status() const { return status_; }
  // The first broken rule, or empty while every rule holds.
  const std::string& violation() const { return violation_; }

  // The window roles
  void ShowStatus(run::StatusWord word) override { status_ = word; }
  std::string ErrorListText() const override;
  void AppendError(const std::string& message) override;
  void ClearErrors() override { errors_.clear(); }
  std::string WanText() const override { return wan_; }
  std::string SnText() const override { return sn_; }
  void SetWanText(const std::string& text) override;
  void ReopenEntryFields() override;
  void FocusWan() override { wan_selected_ = true; }
  void FocusSn() override { sn_selected_ = true; }
  void SelectAllWan() override { wan_selected_ = true; }
  void SetWanLocked(bool locked) override { wan_locked_ = locked; }
  void SetSnLocked(bool locked) override { sn_locked_ = locked; }
  void SetModelLocked(bool) override {}
  bool SnLocked() const override { return sn_locked_; }
  void RestartSnTimer() override { sn_timer_running_ = true; }
  void StopSnTimer() override { sn_timer_running_ = false; }
  void ShowElapsedTime(double) override {}
  void ShowPassCount(std::int32_t) override {}
  void ShowFailCount(std::int32_t) override {}
  void StartClock() override {}
  void StopClock() override {}
  void AppendConsoleLog(const std::string&) override {}
  void ReplaceConsoleLog(const std::string&) override {}
  bool WritePort(const char* data, std::size_t length) override;
  void Block(std::chrono::milliseconds) override {}
  void ClearConsoleLog() override {}
  void EnableReset(bool enabled) override { reset_enabled_ = enabled; }
  void ShowPortOpen(bool) override {}
  void StopPort() override { port_open_ = false; }
  void RestartTftpServer() override {}

 private:
  // run::UnitEvents: the model listens as the production record does.
  void Following(std::string_view port) override;
  void Armed(std::string_view mac, std::string_view sn) override;
  void Listed(std::string_view message) override;
  void Counted(run::Verdict verdict) override;
  void WroteIdentity(std::string_view command, std::string_view mac,
                     std::string_view sn) override;
  void Ended(run::UnitEnd how, double elapsed_days) override;
  void BeginToldUnit();

  void SetSnText(const std::string& text);
  void EditField(std::string& text, bool& selected, std::size_t limit, const std::string& typed,
                 bool backspace, void (ToolModel::*set)(const std::string&));
  void NewUnitWindow();
  void AfterAction();
  void Violate(const std::string& rule);

  run::RunRecord run_;
  std::string wan_;
  std::string sn_;
  std::string clipboard_;
  bool wan_locked_ = false;
  bool sn_locked_ = false;
  bool wan_selected_ = false;
  bool sn_selected_ = false;
  bool sn_timer_running_ = false;
  bool port_open_ = false;
  bool reset_enabled_ = false;
  run::StatusWord status_ = run::StatusWord::Waiting;
  std::vector<std::string> errors_;
  std::vector<std::string> writes_;

  // Bookkeeping of the rules.
  std::int32_t last_pass_ = 0;
  std::int32_t last_fail_ = 0;
  int results_in_unit_ = 0;
  bool identity_sent_in_unit_ = false;
  bool firmware_started_in_unit_ = false;
  std::uint8_t last_start_pending_ = 0;
  bool unit_told_open_ = false;
  int results_told_ = 0;
  int messages_listed_ = 0;
  int messages_told_ = 0;
  std::string violation_;
};

// Whether the bytes are a reply the tool may ever type into the boot loader's console.
bool IsScriptReply(const std::string& bytes);
// Whether the bytes are "setmac <17-byte MAC> \"<SN of 19 bytes or more>\" 40592613 \r" with
// no quote, ';', '\\', '$', control byte or byte from 0x7F up inside MAC or SN, and no space in
// the MAC.
bool IsSafeIdentityCommand(const std::string& bytes);
// Whether the text is one of the messages the tool itself lists.
bool IsOwnMessage(const std::string& message);

}  // namespace model
