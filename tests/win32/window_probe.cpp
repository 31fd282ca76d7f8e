// window_probe.exe: looks at the tool's windows from outside, as another Windows program, for
// the Wine test of the whole Windows program. One command per run; prints its answer on
// standard output and ends with 0, or with 1 when the window is not there.
//
//   window_probe find CLASS|- CAPTION     the handle of the top-level window, in decimal
//   window_probe owner HANDLE             the handle of the window's owner
//   window_probe caption HANDLE           its caption, in UTF-8
//   window_probe visible HANDLE           1 when it is shown, else 0
//   window_probe rect HANDLE              its client area's place on the screen and its size
//   window_probe iconic HANDLE            1 when minimised, else 0
//   window_probe minimise HANDLE          minimises it (as the task-bar button does)
//   window_probe close HANDLE             posts WM_CLOSE (as the close box does)
//   window_probe end-session HANDLE [cancelled]
//                                         asks it, as Windows does at log-off, whether the
//                                         session may end, prints yes or no, and tells it
//                                         whether the session ends: when it said yes, unless
//                                         the end is `cancelled` (as when another program
//                                         refused it)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

HWND HandleArgument(const char* text) {
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::strtoull(text, nullptr, 10)));
}

std::string Utf8(const wchar_t* text, int length) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

int Run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "find" && argc == 4) {
    const char* window_class = std::strcmp(argv[2], "-") == 0 ? nullptr : argv[2];
    HWND found = FindWindowA(window_class, argv[3]);
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(found)));
    return found ? 0 : 1;
  }
  const bool cancelled =
      argc == 4 && command == "end-session" && std::strcmp(argv[3], "cancelled") == 0;
  if (argc != 3 && !cancelled) {
    std::fprintf(
        stderr,
        "usage: window_probe find|owner|caption|visible|rect|iconic|minimise|close|end-session\n");
    return 2;
  }
  HWND window = HandleArgument(argv[2]);
  if (!IsWindow(window)) {
    return 1;
  }
  if (command == "owner") {
    HWND owner = GetWindow(window, GW_OWNER);
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(owner)));
    return owner ? 0 : 1;
  }
  if (command == "caption") {
    wchar_t caption[512] = {};
    const int length = GetWindowTextW(window, caption, 512);
    std::printf("%s\n", Utf8(caption, length).c_str());
  } else if (command == "visible") {
    std::printf("%d\n", IsWindowVisible(window) ? 1 : 0);
  } else if (command == "rect") {
    RECT client{};
    GetClientRect(window, &client);
    POINT origin{0, 0};
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
  } else if (command == "iconic") {
    std::printf("%d\n", IsIconic(window) ? 1 : 0);
  } else if (command == "minimise") {
    ShowWindow(window, SW_MINIMIZE);
  } else if (command == "close") {
    PostMessageA(window, WM_CLOSE, 0, 0);
  } else if (command == "end-session") {
    // As Windows does at log-off: the question, then the outcome to everyone it asked.
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 120000,
                        &answer);
    std::printf("%s\n", answer ? "yes" : "no");
    std::fflush(stdout);
    DWORD_PTR ignored = 0;
    const bool ends = answer != 0 && !cancelled;
    SendMessageTimeoutA(window, WM_ENDSESSION, ends ? TRUE : FALSE, ENDSESSION_LOGOFF,
                        SMTO_NORMAL, 10000, &ignored);
  } else {
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int result = Run(argc, argv);
  std::fflush(stdout);
  return result;
}
