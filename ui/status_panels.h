#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <array>

class QPainter;

namespace ui {

// The status bar along the window's bottom edge: four sunken panels (time, pass, fail and a
// fixed notice), each drawing its text in its own colour from its top-left corner, clipped.
class StatusPanels : public QWidget {
  Q_OBJECT
 public:
  enum Panel { kTime = 0, kPass = 1, kFail = 2, kNotice = 3 };
  // The notice panel's usual text.
  static const QString kNoticeText;

  explicit StatusPanels(QWidget* parent);

  // Repaints the panel only when the text differs.
  void SetPanelText(Panel panel, const QString& text);
  QString PanelText(Panel panel) const { return texts_[panel]; }
  // What shows when the pointer rests on the panel; none when empty.
  void SetPanelToolTip(Panel panel, const QString& text) { tool_tips_[panel] = text; }
  QString PanelToolTip(Panel panel) const { return tool_tips_[panel]; }
  QRect PanelRect(Panel panel) const;
  QColor PanelColor(Panel panel) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // Draws one panel's text in its colour from the rectangle's top-left corner, clipped.
  void StatusBar1DrawPanel(QPainter& painter, Panel panel, const QRect& rect);

  std::array<QString, 4> texts_;
  std::array<QString, 4> tool_tips_;
};

}  // namespace ui
