// Every text of the window is fully visible with the fonts this machine has: no caption or
// text is cut by its control, hidden under a control drawn above it, or crossed by its group
// box's frame, and nothing covers a group box's caption.
#include <QAbstractItemView>
#include <QGroupBox>
#include <QStyleOptionGroupBox>

#include "tests/support/layout_table.h"
#include "tests/support/window_fixture.h"

namespace {

// Where a text's ink falls when drawn on one line with `alignment` inside `area`.
QRect InkRect(const QWidget& widget, const QString& text, const QRect& area,
              Qt::Alignment alignment) {
  const QFontMetrics metrics(widget.font());
  const QRect line = widget.style()->itemTextRect(metrics, area, alignment, true, text);
  return metrics.tightBoundingRect(text).translated(line.left(), line.top() + metrics.ascent());
}

QStyleOptionGroupBox GroupBoxOption(const QGroupBox& box) {
  QStyleOptionGroupBox option;
  option.initFrom(&box);
  option.text = box.title();
  option.lineWidth = 1;
  option.textAlignment = box.alignment();
  option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
  return option;
}

QRect GroupBoxPart(const QGroupBox& box, QStyle::SubControl part) {
  const QStyleOptionGroupBox option = GroupBoxOption(box);
  return box.style()->subControlRect(QStyle::CC_GroupBox, &option, part, &box);
}

// The ink of what a control shows as text, in its parent's coordinates; empty for controls that
// show no text of their own.
QRect TextInk(const QWidget& control) {
  QRect ink;
  if (const auto* box = qobject_cast<const QGroupBox*>(&control)) {
    ink = InkRect(control, box->title(), GroupBoxPart(*box, QStyle::SC_GroupBoxLabel),
                  Qt::AlignCenter);
  } else if (const auto* label = qobject_cast<const QLabel*>(&control);
             label != nullptr && !label->text().isEmpty()) {
    ink = InkRect(control, label->text(), label->contentsRect(), label->alignment());
  } else if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
    ink = InkRect(control, button->text(), button->rect(), Qt::AlignCenter);
  } else if (const auto* combo = qobject_cast<const QComboBox*>(&control)) {
    QStyleOptionComboBox option;
    option.initFrom(combo);
    const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                       QStyle::SC_ComboBoxEditField, combo);
    ink = InkRect(control, combo->currentText(), field, Qt::AlignLeft | Qt::AlignVCenter);
  } else if (const auto* edit = qobject_cast<const QLineEdit*>(&control)) {
    QStyleOptionFrame option;
    option.initFrom(edit);
    const QRect field = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    ink = InkRect(control, edit->text(), field.marginsRemoved(edit->textMargins()),
                  Qt::AlignLeft | Qt::AlignVCenter);
  }
  return ink.isEmpty() ? ink : ink.translated(control.pos());
}

// What the controls drawn above `control` in its parent (its later siblings) cover: a label
// without a picture draws only its text, every other control its whole place.
std::vector<std::pair<QString, QRect>> CoveredAbove(QWidget& control) {
  std::vector<std::pair<QString, QRect>> covered;
  const QObjectList& siblings = control.parentWidget()->children();
  for (qsizetype i = siblings.indexOf(&control) + 1; i < siblings.size(); ++i) {
    auto* sibling = qobject_cast<QWidget*>(siblings[i]);
    if (sibling == nullptr || !sibling->isVisible()) {
      continue;
    }
    const auto* label = qobject_cast<QLabel*>(sibling);
    const bool text_only = label != nullptr && label->pixmap().isNull();
    covered.emplace_back(sibling->objectName(),
                         text_only ? TextInk(*sibling) : sibling->geometry());
  }
  return covered;
}

class WindowFitTest : public WindowTest {
 protected:
  WindowFitTest() {
    // Texts at their longest: a whole MAC and an SN of 21 characters.
    Wan()->setEnabled(true);
    Wan()->setText("00:1A:2B:3C:4D:5E");
    Sn()->setText("QRMX77026121600000001");
  }

  // The text's ink lies inside its control, under no control drawn above it, and below its
  // group box's caption line.
  void ExpectTextVisible(QWidget& control) {
    const QRect ink = TextInk(control);
    if (ink.isEmpty()) {
      return;
    }
    EXPECT_TRUE(control.geometry().contains(ink))
        << "cut: ink " << Shown(ink) << " in " << Shown(control.geometry());
    for (const auto& [name, area] : CoveredAbove(control)) {
      EXPECT_FALSE(ink.intersects(area)) << "under " << name.toStdString();
    }
    if (auto* box = qobject_cast<QGroupBox*>(control.parentWidget())) {
      const QRect frame = GroupBoxPart(*box, QStyle::SC_GroupBoxFrame);
      EXPECT_GT(ink.top(), frame.top())
          << "crossed by " << box->objectName().toStdString() << "'s frame line at " << frame.top();
      EXPECT_LT(ink.bottom(), frame.bottom())
          << "crossed by the frame's bottom line at " << frame.bottom();
    }
  }

  // Nothing inside the box is drawn over its caption.
  void ExpectCaptionUncovered(QGroupBox& box) {
    const QRect caption = TextInk(box).translated(-box.pos());
    for (QObject* child : box.children()) {
      auto* control = qobject_cast<QWidget*>(child);
      if (control != nullptr && control->isVisible()) {
        EXPECT_FALSE(caption.intersects(control->geometry()))
            << control->objectName().toStdString() << " covers the caption " << Shown(caption);
      }
    }
  }

  static std::string Shown(const QRect& r) {
    return "(" + std::to_string(r.left()) + "," + std::to_string(r.top()) + " " +
           std::to_string(r.width()) + "x" + std::to_string(r.height()) + ")";
  }
};

TEST_F(WindowFitTest, EveryTextIsFullyVisible) {
  for (const ControlCase& c : kLayoutTable) {
    SCOPED_TRACE(c.name);
    QWidget* control = Control<QWidget>(c.name);
    ASSERT_NE(control, nullptr);
    ExpectTextVisible(*control);
    if (auto* box = qobject_cast<QGroupBox*>(control)) {
      ExpectCaptionUncovered(*box);
    }
  }
}

TEST_F(WindowFitTest, StatusWordStaysInsideItsBoxInEveryState) {
  for (const run::StatusWord word : {run::StatusWord::Waiting, run::StatusWord::Pass,
                                     run::StatusWord::Fail, run::StatusWord::Error}) {
    window.ShowStatus(word);
    SCOPED_TRACE(StatusWord()->text().toStdString());
    ExpectTextVisible(*StatusWord());
  }
}

TEST_F(WindowFitTest, DropDownListsHaveItemsSixteenPixelsHigh) {
  for (const char* name : {"ComboBox_BIT", "ComboBox_COM", "ComboBox_TYPE"}) {
    QComboBox* combo = Control<QComboBox>(name);
    if (combo->count() > 0) {
      EXPECT_EQ(combo->view()->sizeHintForRow(0), 16) << name;
    }
  }
}

}  // namespace
