#pragma once

#include <cstdint>

namespace app {

// The Win32 half of the single-instance guard, apart from Qt so it can be tested on its own.

// Finds a top-level window by its class and caption (both whole, letter case ignored, as
// FindWindowA compares); when there is one, asks its owner to restore itself from minimised and
// brings the owner to the front, without waiting for the owner to answer. Returns whether a
// window was found.
bool RestoreOwnerOfWindow(const char* window_class, const char* caption);

// Creates a hidden top-level window of the class with the caption, owned by `owner` (a native
// window handle) and destroyed with it, so that RestoreOwnerOfWindow finds the owner. Returns
// the new window's handle, or 0.
std::uintptr_t CreateFindableWindow(std::uintptr_t owner, const char* window_class,
                                    const char* caption);

}  // namespace app
