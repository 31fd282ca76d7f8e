/*
 * Types, pastes and moves focus in the WAN and SN fields of the window, then checks their text,
 * which controls are locked, where the focus lands and when run.StartPending becomes 1. On the
 * normal path a complete MAC is rewritten with colons, locks its field and passes the focus to the
 * SN field; an SN that stops changing then arms the unit. Scan names no field, so its text goes
 * wherever the focus is, and the order of setFocus and Scan calls matters.
 */
#include <QClipboard>

#include "tests/support/window_fixture.h"

namespace {

const QString kMac = "00:1A:2B:3C:4D:5E";
// 19 characters long; ShortSnIsNotTested cuts it to 18, which is already too short to arm a unit.
const QString kSn = "QRMX770261216000001";

struct WanCase {
  const char* name;
  QString typed;
  // True sends the text in one step through Ctrl+V, false key by key; the two are filtered
  // differently.
  bool pasted;
  QString shown;
  friend void PrintTo(const WanCase& c, std::ostream* os) { *os << c.name; }
};

class WanEntryTest : public WindowTest, public ::testing::WithParamInterface<WanCase> {};

TEST_P(WanEntryTest, CompletesTheMacAndMovesToTheSn) {
  const WanCase& c = GetParam();
  ASSERT_EQ(QApplication::focusWidget(), Wan());
  // Put in the list beforehand so that the empty list expected below proves that completing the
  // MAC clears it.
  window.AppendError("old message");
  if (c.pasted) {
    QApplication::clipboard()->setText(c.typed);
    QTest::keyClick(Wan(), Qt::Key_V, Qt::ControlModifier);
  } else {
    Scan(c.typed);
  }
  EXPECT_EQ(Wan()->text(), c.shown);
  EXPECT_FALSE(Wan()->isEnabled());
  EXPECT_FALSE(Model()->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), Sn());
  EXPECT_EQ(window.ErrorListText(), "");
  EXPECT_EQ(StatusWord()->text(), "WAITING");
}

// Twelve characters are split into pairs and joined with colons, wherever a colon already stands:
// AAB:CCDDEEFF gives AA, B:, CC, DD, EE, FF and so AA:B::CC:DD:EE:FF. Typed minus signs are
// dropped, which leaves twelve digits to rewrite, while a pasted text keeps them and is complete
// at 17 characters. The 22-character paste is cut to its first 17.
INSTANTIATE_TEST_SUITE_P(
    Cases, WanEntryTest,
    ::testing::Values(
        WanCase{"Bare", "AABBCCDDEEFF", false, "AA:BB:CC:DD:EE:FF"},
        WanCase{"LowerCase", "aabbccddeeff", false, "AA:BB:CC:DD:EE:FF"},
        WanCase{"WithColons", "AA:BB:CC:DD:EE:FF", false, "AA:BB:CC:DD:EE:FF"},
        WanCase{"MinusSeparatorsTyped", "00-1A-2B-3C-4D-5E", false, kMac},
        WanCase{"MinusSeparatorsPasted", "00-1a-2b-3c-4d-5e", true, "00-1A-2B-3C-4D-5E"},
        WanCase{"ColonOutOfPlace", "AAB:CCDDEEFF", false, "AA:B::CC:DD:EE:FF"},
        WanCase{"FilteredKeys", "gZ -\tAABBxyCCDDEEFF", false, "AA:BB:CC:DD:EE:FF"},
        WanCase{"LongPasteIsCut", "aabbccddeeff0011223344", true, "AABBCCDDEEFF00112"}),
    [](const ::testing::TestParamInfo<WanCase>& info) { return info.param.name; });

// The scan is 13 characters long, so one Backspace brings it back to twelve. With a colon in third
// place the text counts as already separated; splitting it into pairs would double its colons.
TEST_F(WindowTest, TwelveCharactersWithAColonInThirdPlaceAreLeftAlone) {
  Scan("AA:BB:CC:DD:E");
  QTest::keyClick(Wan(), Qt::Key_Backspace);
  EXPECT_EQ(Wan()->text(), "AA:BB:CC:DD:");
  EXPECT_TRUE(Wan()->isEnabled());
}

// Thirteen characters are neither twelve nor the full 17, so the paste stays as it is. Deleting
// one shows that the rewrite depends on the length reached, also when it is reached from above.
TEST_F(WindowTest, PastedTextShortenedToTwelveIsRewritten) {
  QApplication::clipboard()->setText("AABBCCDDEEFF0");
  QTest::keyClick(Wan(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(Wan()->text(), "AABBCCDDEEFF0");
  QTest::keyClick(Wan(), Qt::Key_Backspace);
  EXPECT_EQ(Wan()->text(), "AA:BB:CC:DD:EE:FF");
}

TEST_F(WindowTest, CopyAndCutAreDiscardedInTheWanField) {
  Scan("AABB");
  Wan()->selectAll();
  // Set after the selection as a marker: a cut or copy that got through would replace it with
  // AABB.
  QApplication::clipboard()->setText("unchanged");
  QTest::keyClick(Wan(), Qt::Key_X, Qt::ControlModifier);
  QTest::keyClick(Wan(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(Wan()->text(), "AABB");
  EXPECT_EQ(QApplication::clipboard()->text(), "unchanged");
}

// 25 characters are typed: the 19 of the SN and six more, of which only the first two fit into 21.
TEST_F(WindowTest, SnTurnsToCapitalsAndKeepsItsFirst21Characters) {
  Sn()->setFocus();
  Scan("qrmx770261216000001abcdef");
  EXPECT_EQ(Sn()->text(), "QRMX770261216000001AB");
}

// The two Chinese characters take two bytes each in the code page, so 4 of the 21 bytes are used
// and 17 letters, A to Q, still fit. Counting characters instead would let 19 letters in.
TEST_F(WindowTest, LengthsCountCodePageBytes) {
  Sn()->setFocus();
  QApplication::clipboard()->setText(QString::fromUtf8("升级") + "ABCDEFGHIJKLMNOPQRSTU");
  QTest::keyClick(Sn(), Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Sn()->text(), QString::fromUtf8("升级") + "ABCDEFGHIJKLMNOPQ");
  EXPECT_EQ(window.SnText().size(), 21u);
}

TEST_F(WindowTest, SnTestArmsTheUnitOnceTheSnStopsChanging) {
  Scan("AABBCCDDEEFF");
  Scan(kSn);
  EXPECT_EQ(run.StartPending, 0);  // not before 100 ms have passed
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  EXPECT_EQ(run.StepIndex, 0);
  EXPECT_FALSE(Wan()->isEnabled());
  EXPECT_FALSE(Sn()->isEnabled());
  EXPECT_FALSE(Model()->isEnabled());
  EXPECT_EQ(StatusWord()->text(), "WAITING");

  Scan("SECONDSCAN00000000001");  // scans after arming reach neither field
  EXPECT_EQ(Wan()->text(), "AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(Sn()->text(), kSn);
}

TEST_F(WindowTest, ShortSnIsNotTested) {
  Scan("AABBCCDDEEFF");
  Scan(kSn.left(18));
  // That nothing was armed can only be judged once the delayed SN test has had its time.
  WaitForSnTest();
  EXPECT_EQ(run.StartPending, 0);
  EXPECT_TRUE(Sn()->isEnabled());
  EXPECT_EQ(window.ErrorListText(), "");
}

TEST_F(WindowTest, SnBeforeTheMacIsReportedEachTimeThenArmsAfterTheMac) {
  Sn()->setFocus();
  Scan(kSn);
  WaitForSnTest();
  // Selecting first makes the second scan replace the SN instead of adding to it, so the same SN
  // is tested again and adds a second line.
  Sn()->selectAll();
  Scan(kSn);
  WaitForSnTest();
  const std::string missing = Gbk("WAN MAC地址未扫描") + "\r\n";
  EXPECT_EQ(window.ErrorListText(), missing + missing);
  EXPECT_EQ(run.StartPending, 0);

  Wan()->setFocus();
  Scan("AABBCCDDEEFF");
  // Completing the MAC empties the error list; otherwise the SN scan below would end in ERROR
  // instead of arming.
  EXPECT_EQ(window.ErrorListText(), "");
  EXPECT_EQ(QApplication::focusWidget(), Sn());
  EXPECT_EQ(Sn()->selectedText(), kSn);  // the next scan replaces the old SN
  Scan(kSn);
  EXPECT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
}

// The first SN scan leaves the missing-MAC error in the list, and the four characters AABB do not
// complete a MAC, so nothing clears it. The second SN test therefore finds an error listed and
// unlocks the fields instead of arming.
TEST_F(WindowTest, SnScanWithAnErrorListedShowsErrorAndUnlocksAllThree) {
  Sn()->setFocus();
  Scan(kSn);
  WaitForSnTest();
  Wan()->setFocus();
  Scan("AABB");
  Sn()->setFocus();
  Sn()->selectAll();
  Scan(kSn);
  WaitForSnTest();
  EXPECT_EQ(StatusWord()->text(), "ERROR");
  EXPECT_TRUE(Wan()->isEnabled());
  EXPECT_TRUE(Sn()->isEnabled());
  EXPECT_TRUE(Model()->isEnabled());
  EXPECT_EQ(Wan()->selectedText(), "AABB");
  EXPECT_EQ(run.StartPending, 0);
}

// Unlike the test above, no error is listed here, so the SN test arms the unit although the WAN
// field holds only four characters. They stay as typed and are locked.
TEST_F(WindowTest, HalfTypedMacArmsAndFailsAtTheIdentityStep) {
  Scan("AABB");
  Sn()->setFocus();
  Scan(kSn);
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  EXPECT_EQ(Wan()->text(), "AABB");
  EXPECT_FALSE(Wan()->isEnabled());
}

// The reset click gives the WAN field the focus but does not disarm the run. A new MAC is then
// completed as usual, yet the SN field stays locked with its old SN, because the unit is still
// armed.
TEST_F(WindowTest, CompletionAfterResetOfAnArmedUnitKeepsTheRunArmed) {
  Scan("AABBCCDDEEFF");
  Scan(kSn);
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  window.AppendError("left over");
  Control<QPushButton>("Button_reset")->click();
  EXPECT_EQ(QApplication::focusWidget(), Wan());

  Scan("112233445566");
  EXPECT_EQ(Wan()->text(), "11:22:33:44:55:66");
  EXPECT_FALSE(Wan()->isEnabled());
  EXPECT_FALSE(Model()->isEnabled());
  EXPECT_FALSE(Sn()->isEnabled());
  EXPECT_EQ(Sn()->text(), kSn);
  EXPECT_EQ(StatusWord()->text(), "WAITING");
  EXPECT_EQ(run.StartPending, 1);
}

TEST_F(WindowTest, TabIntoAFieldSelectsItsText) {
  Scan("AABB");
  QTest::keyClick(&window, Qt::Key_Tab);  // to the SN field
  Sn()->setText("QRMX");
  QTest::keyClick(&window, Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget(), Wan());
  EXPECT_EQ(Wan()->selectedText(), "AABB");
}

struct FocusCase {
  const char* name;
  Qt::FocusReason reason;
  // Whether gaining the focus for this reason selects the whole text.
  bool selects_all;
  friend void PrintTo(const FocusCase& c, std::ostream* os) { *os << c.name; }
};

class FocusReasonTest : public WindowTest, public ::testing::WithParamInterface<FocusCase> {};

// Keyboard moves and the program's own focus select the text, so that a scan replaces it; the
// operator's click, a closing right-click menu (whose Paste acts at the caret) and the window
// coming back to the front leave the caret where it was.
TEST_P(FocusReasonTest, SelectsAllOnlyForKeyboardMovesAndTheProgram) {
  Scan("AABB");
  // A caret in the middle with nothing selected: a selection found at the end can only come from
  // the focus event.
  Wan()->setCursorPosition(2);
  // The events are sent straight to the field, so each reason can be tried without a real menu,
  // mouse or window change.
  QFocusEvent out(QEvent::FocusOut, GetParam().reason);
  QApplication::sendEvent(Wan(), &out);
  QFocusEvent in(QEvent::FocusIn, GetParam().reason);
  QApplication::sendEvent(Wan(), &in);
  EXPECT_EQ(Wan()->selectedText(), GetParam().selects_all ? "AABB" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, FocusReasonTest,
    ::testing::Values(FocusCase{"Tab", Qt::TabFocusReason, true},
                      FocusCase{"Backtab", Qt::BacktabFocusReason, true},
                      FocusCase{"Program", Qt::OtherFocusReason, true},
                      FocusCase{"Mouse", Qt::MouseFocusReason, false},
                      FocusCase{"ClosingMenu", Qt::PopupFocusReason, false},
                      FocusCase{"WindowReactivated", Qt::ActiveWindowFocusReason, false}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });

// The same rule as WindowReactivated, through a real change of the active window. CC lands behind
// AABB; had the return selected the text, only CC would be left.
TEST_F(WindowTest, HalfTypedMacSurvivesALookAtAnotherProgram) {
  Scan("AABB");
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  EXPECT_EQ(QApplication::focusWidget(), Wan());
  Scan("CC");
  EXPECT_EQ(Wan()->text(), "AABBCC");
}

}  // namespace
