/*
 * Runs the step engine, the receive path and the entry rules against an object that stands in for
 * their window, port and record listener, and watches them for broken rules. An operator action or
 * console chunk goes to the entry or run functions, which call back into the same object to write,
 * list messages or change fields. The callbacks check what they are given and keep counts;
 * AfterAction() then compares those counts and the run record with the values saved after the
 * previous action. Violate() keeps the first rule broken.
 */
#include "tests/model/tool_model.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "entry/entry_rules.h"
#include "run/console_script.h"
#include "run/operator_messages.h"
#include "run/receive_path.h"

namespace model {

namespace {

using entry::kBackspace;
using entry::kCtrlV;
// Past the script's last step the run waits for the verdict.
constexpr auto kLastStep = static_cast<std::int32_t>(run::kScript.size());

constexpr std::array<std::string_view, 4> kReplies = {"\r\r", "run uboot_upg\r", "reset\r",
                                                      "run firmware_upg\r"};
constexpr std::string_view kFirmwareReply = "run firmware_upg\r";

std::string Capitals(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

// What the boot loader's shell could read as more than a plain word: quotes, separators,
// escapes, variables, control bytes and anything outside 7-bit ASCII.
bool IsShellSafe(std::string_view value, bool space_allowed) {
  return std::none_of(value.begin(), value.end(), [&](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7F ||
           std::string_view("\"';\\$").find(c) != std::string_view::npos ||
           (c == ' ' && !space_allowed);
  });
}

// A MAC as it may go into a unit: 00:1A:2B:3C:4D:5E, capitals only. Restated here on purpose,
// apart from the engine's own check.
bool IsSixHexPairs(std::string_view mac) {
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  // Indexes 2, 5, 8, 11 and 14 must hold colons and the rest hex digits. The loop alone would pass
  // a fragment such as "00:1", so the length is checked too.
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const bool colon_place = i % 3 == 2;
    if (colon_place != (mac[i] == ':') || (!colon_place && kHex.find(mac[i]) == kHex.npos)) {
      return false;
    }
  }
  return mac.size() == 17;
}

}  // namespace

bool IsScriptReply(const std::string& bytes) {
  return std::find(kReplies.begin(), kReplies.end(), bytes) != kReplies.end();
}

// The lengths (a 17-byte MAC, an SN of 19 bytes or more) are restated on purpose.
bool IsSafeIdentityCommand(const std::string& bytes) {
  constexpr std::string_view kHead = "setmac ";
  constexpr std::string_view kTail = "\" 40592613 \r";
  constexpr std::size_t kSnStart = kHead.size() + 17 + 2;
  // The size test comes first: it keeps compare() and the substr() calls below in range, and head
  // and tail from overlapping. The least length is 26 + 19 + 12 = 57 bytes.
  if (bytes.size() < kSnStart + 19 + kTail.size() || !bytes.starts_with(kHead) ||
      !bytes.ends_with(kTail) || bytes.compare(kHead.size() + 17, 2, " \"") != 0) {
    return false;
  }
  const std::string_view view(bytes);
  const std::string_view mac = view.substr(kHead.size(), 17);
  const std::string_view sn = view.substr(kSnStart, bytes.size() - kSnStart - kTail.size());
  return IsSixHexPairs(mac) && IsShellSafe(sn, true);
}

bool IsOwnMessage(const std::string& message) {
  const auto& fixed = run::kFixedMessages;
  if (std::find(fixed.begin(), fixed.end(), message) != fixed.end()) {
    return true;
  }
  const std::string_view digits = std::string_view(message).substr(
      std::min(run::kDoneCountPrefix.size(), message.size()));
  // The prefix alone must not pass, and all_of() is true for an empty range, hence the separate
  // test for digits.
  return message.starts_with(run::kDoneCountPrefix) && !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ToolModel::ToolModel() {
  // Set before the first call into the engine, so that events from it reach the model.
  run_.Events = this;
  run::OnWindowShown(run_, run::WholeWindow(*this));
}

std::string ToolModel::ErrorListText() const {
  std::string text;
  for (const std::string& message : errors_) {
    text += message + "\r\n";
  }
  return text;
}

// The count is kept apart from the list because ClearErrors() empties the list, while
// AfterAction() compares all messages listed so far with all told.
void ToolModel::AppendError(const std::string& message) {
  errors_.push_back(message);
  ++messages_listed_;
  if (!IsOwnMessage(message)) {
    Violate("a message that is not the tool's own was listed");
  }
}

// Unchanged text raises no change event. wan_ is stored before the call, so a handler that sets
// the same text again ends here instead of recursing.
void ToolModel::SetWanText(const std::string& text) {
  if (text == wan_) {
    return;
  }
  wan_ = text;
  entry::OnWanChanged(*this, *this, *this);
}

void ToolModel::SetSnText(const std::string& text) {
  if (text == sn_) {
    return;
  }
  sn_ = text;
  entry::OnSnChanged(*this);
}

void ToolModel::ReopenEntryFields() {
  wan_locked_ = false;
  sn_locked_ = false;
  SetWanText("");
  SetSnText("");
}

bool ToolModel::WritePort(const char* data, std::size_t length) {
  const std::string bytes(data, length);
  writes_.push_back(bytes);
  if (IsSafeIdentityCommand(bytes)) {
    identity_sent_in_unit_ = true;
  } else if (!IsScriptReply(bytes)) {
    Violate("bytes that are neither a script reply nor a safe identity command were written");
  }
  // Counts only after an identity command in the same unit, so this one flag stands for both
  // conditions of a PASS.
  if (bytes == kFirmwareReply && identity_sent_in_unit_) {
    firmware_started_in_unit_ = true;
  }
  return port_open_;
}

// One keystroke or paste into an entry field, as the window's fields take it: a selected text
// is replaced, letters become capitals, and text beyond the field's byte limit is cut off.
void ToolModel::EditField(std::string& text, bool& selected, std::size_t limit,
                             const std::string& typed, bool backspace,
                             void (ToolModel::*set)(const std::string&)) {
  std::string edited = selected ? std::string() : text;
  if (backspace && !selected && !edited.empty()) {
    edited.pop_back();
  }
  // Cleared before the setter runs, since the change rules may select the field again through the
  // window roles.
  selected = false;
  if (!backspace) {
    // With a limit of 10 and 8 bytes held, two more fit. min() keeps the unsigned subtraction from
    // wrapping if the text is already past the limit.
    edited += Capitals(typed).substr(0, limit - std::min(limit, edited.size()));
  }
  (this->*set)(edited);
  AfterAction();
}

void ToolModel::TypeWan(char key) {
  if (wan_locked_ || !entry::AcceptWanKey(key)) {
    return;
  }
  const std::string typed = key == kCtrlV ? clipboard_ : std::string(1, key);
  EditField(wan_, wan_selected_, entry::kWanFieldLimit, typed, key == kBackspace,
            &ToolModel::SetWanText);
}

void ToolModel::TypeSn(char key) {
  if (sn_locked_) {
    return;
  }
  if (key == kCtrlV) {
    PasteSn();
    return;
  }
  EditField(sn_, sn_selected_, entry::kSnFieldLimit, std::string(1, key), key == kBackspace,
            &ToolModel::SetSnText);
}

void ToolModel::PasteSn() {
  if (!sn_locked_) {
    EditField(sn_, sn_selected_, entry::kSnFieldLimit, clipboard_, false,
              &ToolModel::SetSnText);
  }
}

void ToolModel::ScanWan(const std::string& text) {
  for (const char c : text) {
    TypeWan(c);
  }
}

void ToolModel::ScanSn(const std::string& text) {
  for (const char c : text) {
    TypeSn(c);
  }
}

void ToolModel::ElapseSnTimer() {
  if (sn_timer_running_) {
    entry::OnSnTimer(run_, *this, *this, *this);
    if (run_.StartPending == 1) {
      NewUnitWindow();  // armed: whatever comes next belongs to the next unit
    }
  }
  AfterAction();
}

void ToolModel::PressReset() {
  if (!reset_enabled_) {
    return;  // the button is disabled once the port has been closed
  }
  run::OnResetPressed(*this, *this, *this, *this);
  AfterAction();
}

void ToolModel::OpenPort() {
  if (port_open_) {
    return;
  }
  // Set first, so that WritePort() reports success for anything written while the port-open
  // handler runs.
  port_open_ = true;
  run::OnPortOpened(run_, run::WholeWindow(*this), "SIM1");
  NewUnitWindow();
  AfterAction();
}

void ToolModel::ClosePort() {
  if (!port_open_) {
    return;
  }
  run::OnPortClosing(*this, *this, *this, *this);
  run::OnPortClosed(run_);
  AfterAction();
}

void ToolModel::Receive(const std::string& chunk) {
  if (!port_open_ || chunk.empty() || chunk.size() > run::kMaxChunk) {
    return;
  }
  run::ReceiveChunk(run_, run::WholeWindow(*this), chunk.data(), chunk.size());
  // last_start_pending_ still holds the value saved after the previous action, so 1 there and 0
  // now means this chunk began the armed unit. The window is renewed before AfterAction(), so a
  // result from this chunk counts towards the new unit.
  if (last_start_pending_ == 1 && run_.StartPending == 0) {
    NewUnitWindow();  // the chunk started the unit; what it brings belongs to it
  }
  AfterAction();
}

void ToolModel::NewUnitWindow() {
  results_in_unit_ = 0;
  identity_sent_in_unit_ = false;
  firmware_started_in_unit_ = false;
}

void ToolModel::AfterAction() {
  const run::RunRecord& r = run_;
  if (r.StepIndex < -1 || r.StepIndex > kLastStep) {
    Violate("StepIndex left -1.." + std::to_string(kLastStep));
  }
  if (r.StartPending != 0 && (r.StartPending != 1 || r.StepIndex != 0)) {
    Violate("StartPending set away from step 0");
  }
  if (r.PassCount < last_pass_ || r.FailCount < last_fail_) {
    Violate("a tally decreased");
  }
  // With PASS going from 3 to 4 and FAIL staying at 1, added is 1, so exactly one Counted() call
  // must have come since the last check.
  const int added = (r.PassCount - last_pass_) + (r.FailCount - last_fail_);
  if (added != results_told_) {
    Violate("a result counted and the results told to the record differ");
  }
  results_told_ = 0;
  if (messages_listed_ != messages_told_) {
    Violate("a message listed and the messages told to the record differ");
  }
  // Summed over actions, so a FAIL in a later chunk of a unit that already passed makes 2 and is
  // caught.
  results_in_unit_ += added;
  if (results_in_unit_ > 1) {
    Violate("one unit added more than one result");
  }
  if (r.PassCount > last_pass_ && !firmware_started_in_unit_) {
    Violate("PASS without this unit's identity command and firmware upgrade");
  }
  last_pass_ = r.PassCount;
  last_fail_ = r.FailCount;
  last_start_pending_ = r.StartPending;
}

// Following() and Armed() share this, so either of them breaks the rule while a unit opened by the
// other has not ended.
void ToolModel::BeginToldUnit() {
  if (unit_told_open_) {
    Violate("a unit began before the one in progress ended");
  }
  unit_told_open_ = true;
}

void ToolModel::Following(std::string_view) {
  BeginToldUnit();
}

void ToolModel::Armed(std::string_view, std::string_view) {
  BeginToldUnit();
}

void ToolModel::Listed(std::string_view) {
  ++messages_told_;
}

void ToolModel::Counted(run::Verdict) {
  ++results_told_;
  if (!unit_told_open_) {
    Violate("a result counted outside any unit");
  }
}

void ToolModel::WroteIdentity(std::string_view command, std::string_view mac,
                                 std::string_view sn) {
  // Compares with the newest write, so the event must come before anything else is written. The
  // text looked for is the MAC, a space and the SN in quotes; the empty test guards back().
  if (writes_.empty() || writes_.back() != command ||
      command.find(std::string(mac) + " \"" + std::string(sn) + "\"") == command.npos) {
    Violate("the identity told to the record is not the command written");
  }
}

void ToolModel::Ended(run::UnitEnd, double) {
  unit_told_open_ = false;
}

void ToolModel::Violate(const std::string& rule) {
  if (violation_.empty()) {
    violation_ = rule;
  }
}

}  // namespace model
