// Faults on the line through the real window and port component: the cable pulled at every
// step of a unit, the port opened and closed again and again while the device keeps printing,
// and the window closed while chunks are still on their way.
#include <QMessageBox>

#include "run/console_script.h"
#include "tests/support/end_to_end_fixture.h"

namespace {

using namespace std::chrono_literals;

class LineDropTest : public EndToEndTest, public ::testing::WithParamInterface<int> {
 protected:
  LineDropTest() : EndToEndTest(QString("line-drop-%1,good").arg(GetParam()), "2") {}
};

TEST_P(LineDropTest, WindowStaysUsableAndTheNextUnitPasses) {
  const int step = GetParam();
  OpenSimulatorPort();
  const QJsonObject dropped = RunUnit(UnitNumber(1));
  EXPECT_EQ(dropped["note"].toString(), "the line went away");
  EXPECT_EQ(dropped["expected"].toString(), "none");
  EXPECT_TRUE(WaitFor([&] { return run.StepIndex == step; })) << run.StepIndex;
  EXPECT_EQ(WholeDialogue(UnitNumber(1)).rfind(Received(dropped), 0), 0u)
      << "what the tool sent is the start of the dialogue";
  EXPECT_EQ(run.PassCount + run.FailCount, 0);

  ReopenAfterLineCameBack();
  ExpectReadyForTheNextUnit();
  const QJsonObject next = RunUnit(UnitNumber(2));
  ExpectVerdict(next, 0, 0);
  EXPECT_EQ(next["expected"].toString(), "PASS");
  EXPECT_EQ(Received(next), WholeDialogue(UnitNumber(2)));
}

// Each step of the script, and the wait for the new firmware after the last.
INSTANTIATE_TEST_SUITE_P(AtStep, LineDropTest,
                         ::testing::Range(0, static_cast<int>(run::kScript.size()) + 1));

// The device prints without pause from its power-on, at about a fifth of the line's speed.
class StreamingLineTest : public EndToEndTest {
 protected:
  StreamingLineTest()
      : EndToEndTest(QStringList{"--exercise", "stream", "--seconds", "120", "--rate", "20000",
                                 "--prompt-at", "1000", "--copy", "/dev/null"}) {
    // Any message box would wait for a click that never comes: note it and close it.
    connect_watch_.setInterval(50);
    QObject::connect(&connect_watch_, &QTimer::timeout, [this] {
      if (QWidget* box = QApplication::activeModalWidget()) {
        boxes_seen_.push_back(box->findChild<QLabel*>("qt_msgbox_label") != nullptr
                                  ? box->findChild<QLabel*>("qt_msgbox_label")->text()
                                  : QString("a modal window"));
        box->close();
      }
    });
    connect_watch_.start();
  }

  // Waits until the console log has grown, so bytes are flowing.
  bool LogGrows() {
    const qsizetype before = LogText().size();
    return QTest::qWaitFor([&] { return LogText().size() > before; }, 5000);
  }

  QTimer connect_watch_;
  QStringList boxes_seen_;
};

TEST_F(StreamingLineTest, HundredClosesAndOpensWhileTheDevicePrints) {
  OpenSimulatorPort();
  simulator.PowerOn();
  ASSERT_TRUE(LogGrows());
  for (int cycle = 0; cycle < 100; ++cycle) {
    SCOPED_TRACE(cycle);
    PortButton()->click();
    ASSERT_FALSE(PortIsOpen());
    QTest::qWait(cycle % 7);
    PortButton()->click();
    ASSERT_TRUE(PortIsOpen());
    QTest::qWait(cycle % 11);
  }
  EXPECT_TRUE(LogGrows()) << "the port still reads after the last open";
  EXPECT_TRUE(boxes_seen_.isEmpty()) << boxes_seen_.join("; ").toStdString();
  PortButton()->click();
  EXPECT_FALSE(PortIsOpen());
}

TEST_F(StreamingLineTest, WindowClosedWithChunksStillOnTheirWay) {
  OpenSimulatorPort();
  Scan("001A2B3C4D5E");
  Scan("QRMX770261216000001");
  ASSERT_TRUE(WaitFor([&] { return run.StartPending == 1; }));
  simulator.PowerOn();
  ASSERT_TRUE(LogGrows());
  QTimer::singleShot(0, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->button(QMessageBox::Yes)->click();
    }
  });
  connect_watch_.stop();
  ASSERT_TRUE(window.close());
  const std::int32_t step = run.StepIndex;
  QTest::qWait(500);  // whatever was queued is handled now, by a window that has closed
  EXPECT_FALSE(run.PromptList.has_value());
  EXPECT_EQ(run.StepIndex, step);
  EXPECT_FALSE(Control<serial::CommPort>("Comm1")->IsOpen());
}

}  // namespace
