// The Win32 layer under Wine. scripts/test-win32.sh prepares what the tests find: the registry
// keys below, written with Wine's reg tool, the stand-in tftpd32.exe in the working directory,
// and COM12 mapped to a pseudo-terminal whose other end echoes every byte
// (QRMX_ECHO_PORT names the port).
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/guard_window.h"
#include "run/receive_path.h"
#include "serial/line_device.h"
#include "serial/registry_ports.h"
#include "tftp/tftp_launcher.h"
#include "ui/wide_code_page.h"

namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// ---- registry port list ----

Names Sorted(Names names) {
  // The list is sorted before comparing, so the test does not depend on the order in which the
  // registry lists its values. The comparison goes character by character, not by port number, so
  // COM10 comes before COM2.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return _stricmp(a.c_str(), b.c_str()) < 0;
  });
  return names;
}

TEST(RegistryPortNamesTest, ListsEveryValueOfTheSerialCommKeyDuplicatesIncluded) {
  const std::optional<Names> names = serial::RegistryPortNames();
  ASSERT_TRUE(names.has_value());
  // COM2 is expected twice: two values holding the same port name must both come back, not merged
  // into one.
  EXPECT_EQ(Sorted(*names), (Names{"COM1", "COM10", "COM2", "COM2", "com3"}));
}

// The two kinds of empty result differ: an empty list means the key was read and has no values,
// while nullopt means no list could be given at all. One over-long entry is enough for nullopt; a
// shortened list is not accepted.
struct RegistryCase {
  const char* key;  // under HKEY_CURRENT_USER\Software\QRMX770Test
  std::optional<Names> expected;
  // GoogleTest finds this by argument lookup and prints the key for a case instead of its raw
  // bytes.
  friend void PrintTo(const RegistryCase& c, std::ostream* os) { *os << c.key; }
};

class RegistryCaseTest : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryCaseTest, ReadsTheWholeKeyOrNothing) {
  const std::string key = std::string("Software\\QRMX770Test\\") + GetParam().key;
  EXPECT_EQ(serial::RegistryPortNames(serial::RegistryRoot::kCurrentUser, key.c_str()),
            GetParam().expected);
}

// The last argument names each test after its key, so a new key must be unique here and made of
// characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(
    Keys, RegistryCaseTest,
    ::testing::Values(RegistryCase{"Empty", Names{}}, RegistryCase{"Missing", std::nullopt},
                      // 255 characters and the NUL fill the 256-byte data buffer exactly
                      RegistryCase{"Longest", Names{"COM1", std::string(255, 'P')}},
                      RegistryCase{"OverLongData", std::nullopt},
                      RegistryCase{"OverLongName", std::nullopt}),
    [](const ::testing::TestParamInfo<RegistryCase>& info) { return info.param.key; });

// ---- single-instance guard window ----

constexpr char kCaption[] = "QR-MX770_upgrade_tavrin v1.2";

// Each test starts with a minimised owner window and a findable window that belongs to it. Both
// live on the test's own thread, so their messages are handled only when a test calls
// HandleMessages.
class GuardWindowTest : public ::testing::Test {
 protected:
  GuardWindowTest() {
    // STATIC is a class Windows predefines, so nothing has to be registered first.
    owner_ = CreateWindowExA(0, "STATIC", "stand-in main window", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                             200, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(owner_, SW_SHOWMINIMIZED);
    findable_ = app::CreateFindableWindow(reinterpret_cast<std::uintptr_t>(owner_), "TForm_vexlo",
                                          kCaption);
  }
  // Windows destroys owned windows along with their owner, so findable_ needs no call of its own.
  ~GuardWindowTest() override { DestroyWindow(owner_); }

  // Empties the queue and returns at once when nothing is left; GetMessage would block there.
  static void HandleMessages() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&message);
    }
  }

  HWND owner_;
  std::uintptr_t findable_;
};

TEST_F(GuardWindowTest, FindsTheWindowIgnoringCaseAndRestoresItsOwner) {
  ASSERT_NE(findable_, 0u);
  ASSERT_TRUE(IsIconic(owner_));
  EXPECT_FALSE(IsWindowVisible(reinterpret_cast<HWND>(findable_)))
      << "the findable window is hidden";
  EXPECT_TRUE(app::RestoreOwnerOfWindow("tform_VEXLO", "qr-mx770_UPGRADE_tavrin V1.2"));
  HandleMessages();
  EXPECT_FALSE(IsIconic(owner_)) << "the owner is restored once it handles its messages";
}

// A running copy whose thread is busy (the step engine blocks 5 s before each reset) or hung
// must not hold up a later start.
TEST(GuardWindowBusyOwnerTest, RestoreDoesNotWaitForABusyOwner) {
  // Manual reset, initially unset: once set it stays set, so it does not matter whether the thread
  // is already waiting.
  HANDLE busy_until_set = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<HWND> owner{nullptr};
  std::atomic<bool> restored{false};
  // The window is created inside the thread because its messages go to the queue of the thread
  // that created it; only then does a blocked thread make a busy owner.
  std::thread running_copy([&] {
    HWND window = CreateWindowExA(0, "STATIC", "busy main window", WS_OVERLAPPEDWINDOW, 0, 0, 300,
                                  200, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOWMINIMIZED);
    app::CreateFindableWindow(reinterpret_cast<std::uintptr_t>(window), "TForm_vexlo", kCaption);
    // Published last, after the findable window exists, so the main thread cannot search too
    // early.
    owner = window;
    WaitForSingleObject(busy_until_set, 30000);  // busy: handles no message meanwhile
    // Handles messages until the window is restored, for 5 s at most, so a restore that never
    // comes fails the test instead of hanging it.
    for (const ULONGLONG until = GetTickCount64() + 5000; IsIconic(window);) {
      MSG message;
      while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
      }
      if (GetTickCount64() > until) {
        break;
      }
      Sleep(10);
    }
    // Read before DestroyWindow: IsIconic gives FALSE for a window that is gone, which would look
    // like a restore.
    restored = !IsIconic(window);
    DestroyWindow(window);
  });
  while (owner == nullptr) {
    Sleep(10);
  }
  const ULONGLONG started = GetTickCount64();
  EXPECT_TRUE(app::RestoreOwnerOfWindow("TForm_vexlo", kCaption));
  // The copy stays busy for up to 30 s unless the event is set, and that happens only below, so a
  // restore that waited for it would go far past 2 s.
  EXPECT_LT(GetTickCount64() - started, 2000u) << "the restore waited for the busy copy";
  SetEvent(busy_until_set);
  // Joined before `restored` is read and before the event handle is closed, as the thread uses
  // both.
  running_copy.join();
  EXPECT_TRUE(restored) << "the copy restored itself once it handled its messages";
  CloseHandle(busy_until_set);
}

// Each search differs from the real pair in one part: the version in the caption, one missing
// letter in the class, or another class altogether.
TEST_F(GuardWindowTest, LookAlikesAreNotFound) {
  EXPECT_FALSE(app::RestoreOwnerOfWindow("TForm_vexlo", "QR-MX770_upgrade_tavrin v1.3"));
  EXPECT_FALSE(app::RestoreOwnerOfWindow("TForm_vexl", kCaption));
  EXPECT_FALSE(app::RestoreOwnerOfWindow("STATIC", kCaption));
  EXPECT_TRUE(IsIconic(owner_));
}

TEST_F(GuardWindowTest, GoesWithItsOwner) {
  DestroyWindow(owner_);
  EXPECT_FALSE(app::RestoreOwnerOfWindow("TForm_vexlo", kCaption));
}

// ---- TFTP server restart ----

class TftpRestartTest : public ::testing::Test {
 protected:
  TftpRestartTest() {
    CloseAllServers();
    DeleteFileA("tftpd-events.txt");
  }
  // Copies started by RestartTftpServer are found by title, as the fixture has no handle to them.
  // Processes in started_ may have ended already, but their handles must still be closed.
  ~TftpRestartTest() override {
    CloseAllServers();
    for (const PROCESS_INFORMATION& started : started_) {
      TerminateProcess(started.hProcess, 0);
      CloseHandle(started.hProcess);
      CloseHandle(started.hThread);
    }
  }

  static HWND Server() { return FindWindowA(nullptr, tftp::kServerWindowTitle); }

  static void CloseAllServers() {
    for (HWND server = Server(); server != nullptr; server = Server()) {
      DWORD process_id = 0;
      GetWindowThreadProcessId(server, &process_id);
      HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process_id);
      TerminateProcess(process, 0);
      // Waits for the process to end before searching again, so that the loop does not find the
      // same dying window. Terminating it also works on a hung server and adds no "close" line.
      WaitForSingleObject(process, 5000);
      CloseHandle(process);
    }
  }

  // Starts the stand-in as the operator would have, and waits for its window.
  void StartServer(const char* arguments) {
    std::string command = std::string("tftpd32.exe ") + arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &startup, &started));
    // Recorded before the wait for the window, so the destructor ends the process even when no
    // window appears.
    started_.push_back(started);
    ASSERT_TRUE(WaitFor([] { return Server() != nullptr; }));
  }

  // Tries at once, then every 50 ms for 200 tries, about 10 s in all.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    for (int i = 0; i < 200; ++i) {
      if (condition()) {
        return true;
      }
      Sleep(50);
    }
    return false;
  }

  // Reads the file afresh on each call; a file not yet written gives an empty list.
  static std::vector<std::string> Events() {
    std::ifstream file("tftpd-events.txt");
    std::vector<std::string> events;
    for (std::string line; std::getline(file, line);) {
      events.push_back(line);
    }
    return events;
  }

  std::vector<PROCESS_INFORMATION> started_;
};

// SW_HIDE is 0, so the line is "started show=0".
const std::string kStartedHidden = "started show=" + std::to_string(SW_HIDE);

TEST_F(TftpRestartTest, WithNoServerRunningStartsAHiddenCopy) {
  tftp::RestartTftpServer(0, 2s);
  ASSERT_TRUE(WaitFor([] { return Events().size() == 1; }));
  EXPECT_EQ(Events(), (std::vector<std::string>{kStartedHidden}));
  EXPECT_FALSE(IsWindowVisible(Server()));
}

TEST_F(TftpRestartTest, RunningServerIsAskedToCloseBeforeTheNewCopyStarts) {
  StartServer("");
  HWND first = Server();
  tftp::RestartTftpServer(0, 2s);
  // The three lines are the first copy's start, its "close" and the new copy's start. The first
  // copy notes its start before it handles messages, so "close" cannot come earlier.
  ASSERT_TRUE(WaitFor([] { return Events().size() == 3; }));
  const std::vector<std::string> events = Events();
  EXPECT_EQ(events[1], "close");
  EXPECT_EQ(events[2], kStartedHidden);
  EXPECT_FALSE(IsWindow(first));
}

TEST_F(TftpRestartTest, HungServerCostsAtMostTheCloseLimit) {
  StartServer("--hang");
  const auto started = std::chrono::steady_clock::now();
  tftp::RestartTftpServer(0, 1s);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 900ms) << "the close request waited";
  EXPECT_LT(took, 10s) << "and gave up";
  // Two lines, not three: the hung copy noted its start before it stopped, but it never handles
  // WM_CLOSE and so never notes "close".
  EXPECT_TRUE(WaitFor([] { return Events().size() == 2; })) << "a new copy started all the same";
}

// ---- serial device above COM9 ----

TEST(LineDeviceTest, PortAboveCom9OpensAndCarriesBytesBothWays) {
  const char* port = std::getenv("QRMX_ECHO_PORT");
  ASSERT_NE(port, nullptr) << "run through scripts/test-win32.sh";
  serial::OpenError error{};
  std::unique_ptr<serial::LineDevice> line = serial::LineDevice::Open(port, 115200, error);
  ASSERT_NE(line, nullptr) << serial::OpenErrorMessage(error);
  const std::string sent = "run uboot_upg\r";
  ASSERT_TRUE(line->WriteAll(sent.data(), sent.size()));
  std::string echoed;
  char buffer[run::kMaxChunk];
  // The echo may arrive in pieces, so chunks are joined until as many bytes are back as were sent.
  while (echoed.size() < sent.size()) {
    const serial::LineDevice::ReadResult result = line->ReadChunk(buffer, sizeof buffer);
    ASSERT_FALSE(result.lost || result.cancelled);
    echoed.append(buffer, result.count);
  }
  EXPECT_EQ(echoed, sent);
}

TEST(LineDeviceTest, OpenFailuresGiveTheOperatorsMessages) {
  serial::OpenError error{};
  EXPECT_EQ(serial::LineDevice::Open("COM13", 115200, error), nullptr);
  EXPECT_EQ(serial::OpenErrorMessage(error), "Error opening serial port");
  EXPECT_EQ(serial::LineDevice::Open("", 115200, error), nullptr);
  EXPECT_EQ(serial::OpenErrorMessage(error), "Error opening serial port");
  // A file that can be opened but is no serial port gets a message of its own; the space at its
  // end is part of the compared text.
  EXPECT_EQ(serial::LineDevice::Open("C:\\windows\\win.ini", 115200, error), nullptr);
  EXPECT_EQ(serial::OpenErrorMessage(error), "File handle is not a comm handle ");
}

// ---- code page 936 ----

TEST(CodePageTest, ConvertsTheOperatorsMessagesBothWays) {
  const std::u16string message = u"升级uboot失败";
  // Each Chinese character takes two bytes and each ASCII letter one: 4 + 5 + 4 = 13 bytes for 9
  // UTF-16 units.
  const std::string bytes = "\xC9\xFD\xBC\xB6uboot\xCA\xA7\xB0\xDC";
  EXPECT_EQ(ui::Utf16ToCodePage936(message), bytes);
  EXPECT_EQ(ui::CodePage936ToUtf16(bytes), message);
  EXPECT_EQ(ui::Utf16ToCodePage936(u""), "");
  EXPECT_EQ(ui::Utf16ToCodePage936(u"A\uAC00B"), "A?B") << "a character GBK cannot hold";
}

}  // namespace
