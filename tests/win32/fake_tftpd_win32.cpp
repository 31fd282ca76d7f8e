// A stand-in for the TFTP server: a top-level window titled "Tftpd32 by Ostrevik" that notes in
// tftpd-events.txt (working directory) how it was shown and when it was asked to close.
// With --hang it stops handling messages once its window exists, like a server that hangs.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

void Note(const char* text) {
  if (FILE* events = std::fopen("tftpd-events.txt", "a")) {
    std::fprintf(events, "%s\n", text);
    std::fclose(events);
  }
}

LRESULT CALLBACK ServerWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_CLOSE) {
    Note("close");
    DestroyWindow(window);
    return 0;
  }
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int show) {
  WNDCLASSA server_class{};
  server_class.lpfnWndProc = ServerWindow;
  server_class.hInstance = instance;
  server_class.lpszClassName = "QrmxStandInTftpd";
  RegisterClassA(&server_class);
  HWND window =
      CreateWindowExA(0, server_class.lpszClassName, "Tftpd32 by Ostrevik", WS_OVERLAPPEDWINDOW, 0,
                      0, 200, 100, nullptr, nullptr, instance, nullptr);
  ShowWindow(window, show);
  char started[64];
  std::snprintf(started, sizeof started, "started show=%d", show);
  Note(started);
  if (std::strstr(command_line, "--hang") != nullptr) {
    Sleep(INFINITE);
  }
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    DispatchMessageA(&message);
  }
  return 0;
}
