// Finding other programs' windows on an X display, whatever the window manager makes of them.
// Runs on a virtual display without a window manager; where one is needed, the test plays it.
#include <gtest/gtest.h>

#include "tests/support/x11_desktop.h"

namespace {

const std::string kClass = "TForm_vexlo";
const std::string kCaption = "QR-MX770_upgrade_tavrin v1.2";

class X11WindowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(desktop_.connected()) << "needs an X display"; }

  // A client window inside `frames` nested frame windows, as a reparenting window manager puts
  // it; frames carry neither class nor title.
  xcb_window_t FramedClient(int frames) {
    xcb_window_t parent = desktop_.root();
    for (int i = 0; i < frames; ++i) {
      parent = desktop_.CreateWindow("", "", parent);
    }
    return desktop_.CreateWindow(kClass, kCaption, parent);
  }

  xcb_window_t Find() {
    x11::Display& display = desktop_.display();
    return display.FindWindow([&](xcb_window_t window) {
      return display.WindowClass(window) == kClass && display.Title(window) == kCaption;
    });
  }

  void ListClients(const std::vector<xcb_window_t>& clients) {
    x11::Display& display = desktop_.display();
    xcb_change_property(display.connection(), XCB_PROP_MODE_REPLACE, display.root(),
                        display.Atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        static_cast<uint32_t>(clients.size()), clients.data());
    display.Sync();
  }

  X11Desktop desktop_;
};

TEST_F(X11WindowsTest, WindowBehindDeepFramesIsFound) {
  for (int frames = 0; frames <= 5; ++frames) {
    const xcb_window_t client = FramedClient(frames);
    EXPECT_EQ(Find(), client) << frames << " frames";
    desktop_.DestroyWindow(client);
  }
}

TEST_F(X11WindowsTest, WindowManagersClientListIsSearchedFirst) {
  const xcb_window_t unlisted = FramedClient(1);
  const xcb_window_t listed = FramedClient(4);
  ListClients({listed});
  EXPECT_EQ(Find(), listed);
  ListClients({});
  EXPECT_EQ(Find(), unlisted);  // without a list, the tree in its order
}

}  // namespace
