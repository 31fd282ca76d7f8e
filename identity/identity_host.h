#pragma once

#include <string>

#include "run/run_host.h"

namespace identity {

// What the WAN MAC and SN entry rules need from the window. Texts are byte strings in the
// system's 8-bit code page. Writing a field's text runs that field's change handling before the
// write returns, and only when the text differs.
class IdentityHost {
 public:
  virtual ~IdentityHost() = default;

  virtual std::string WanText() const = 0;
  virtual std::string SnText() const = 0;
  virtual void SetWanText(const std::string& text) = 0;

  // Locked means disabled: no input and no focus.
  virtual void SetWanLocked(bool locked) = 0;
  virtual void SetSnLocked(bool locked) = 0;
  virtual void SetModelLocked(bool locked) = 0;
  virtual bool SnLocked() const = 0;

  // Moving the focus into a field selects its whole text.
  virtual void FocusSn() = 0;
  virtual void SelectAllWan() = 0;

  // The one-shot SN test timer.
  virtual void RestartSnTimer() = 0;
  virtual void StopSnTimer() = 0;

  virtual std::string ErrorListText() const = 0;
  virtual void ClearErrors() = 0;
  virtual void AppendError(const std::string& message) = 0;
  virtual void ShowStatus(run::StatusWord word) = 0;
};

}  // namespace identity
