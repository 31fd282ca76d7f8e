#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "run/identity.h"
#include "run/run_record.h"
#include "run/window_roles.h"

namespace entry {

// The rules of the WAN MAC and SN entry fields and the arming of the next unit. Writing a
// field's text through run::EntryFields runs that field's change handling before the write
// returns, and only when the text differs.

// The most bytes the entry fields take, typed or pasted: a whole MAC with colons, and the
// longest SN on the units' labels.
inline constexpr std::size_t kWanFieldLimit = run::kMacLength;
inline constexpr std::size_t kSnFieldLimit = 21;
// The two control characters the WAN field's key filter lets through.
inline constexpr char kBackspace = 8;
inline constexpr char kCtrlV = 22;
// The SN is tested this long after its last change, once a scanner has typed the whole code.
inline constexpr std::chrono::milliseconds kSnTestDelay{100};

// The key filter of the WAN field, applied to every typed character (a scanner types too).
// Returns false when the character is discarded; lets through Backspace, Ctrl+V, digits, ':'
// and the letters A-F in either case.
bool AcceptWanKey(char key);

// Six colon-separated pairs of a twelve-character MAC.
std::string InsertColons(std::string_view twelve);

// The WAN field's text changed (typed, pasted or written by the program): a 17-byte text
// completes the entry; twelve bytes without a colon in third place are rewritten with colons,
// which completes it through the nested change.
void OnWanChanged(run::EntryFields& entry, run::ErrorList& errors, run::StatusDisplay& status);

// The SN field's text changed: the SN is tested once, 100 ms after its last change.
void OnSnChanged(run::EntryFields& entry);

// The SN test: arms the next unit, reports a missing WAN MAC, or shows ERROR.
void OnSnTimer(run::RunRecord& run, run::EntryFields& entry, run::ErrorList& errors,
               run::StatusDisplay& status);

}  // namespace entry
