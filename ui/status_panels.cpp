#include "ui/status_panels.h"

#include <qdrawutil.h>
#include <QHelpEvent>
#include <QPainter>
#include <QStyleOptionFrame>
#include <QToolTip>
#include <algorithm>

#include "ui/fonts.h"

namespace ui {

namespace {

// Right edges of the first three panels; the notice panel takes the rest of the bar.
constexpr std::array<int, 3> kPanelRightEdges{170, 290, 410};

const std::array<QColor, 4> kPanelColors{QColor(0, 0, 255), QColor(0, 128, 0), QColor(255, 0, 0),
                                         QColor(128, 0, 128)};

// The text's baseline below the panel's top. Faces with tall line spacing would push the text
// off the bar's bottom, so the ascent is held to that of the Song face the bar was made for.
int Ascent(const QFontMetrics& metrics, const QFont& font) {
  return std::min(metrics.ascent(), font.pixelSize() * 7 / 8);
}

}  // namespace

const QString StatusPanels::kNoticeText = QString::fromUtf8("QR-MX770 产线升级工具 v1.2");

StatusPanels::StatusPanels(QWidget* parent) : QWidget(parent) {
  setObjectName("StatusBar1");
  setFont(SongTi(24));
  texts_ = {"time:0:00:00", "pass: 0", "fail: 0", kNoticeText};
}

void StatusPanels::SetPanelText(Panel panel, const QString& text) {
  if (texts_[panel] == text) {
    return;
  }
  texts_[panel] = text;
  update(PanelRect(panel));
}

QRect StatusPanels::PanelRect(Panel panel) const {
  const int left = panel == kTime ? 0 : kPanelRightEdges[panel - 1];
  const int right = panel == kNotice ? width() : kPanelRightEdges[panel];
  return QRect(left, 0, right - left, height());
}

QColor StatusPanels::PanelColor(Panel panel) const {
  return kPanelColors[panel];
}

void StatusPanels::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().button());
  for (int i = kTime; i <= kNotice; ++i) {
    const auto panel = static_cast<Panel>(i);
    const QRect frame = PanelRect(panel).adjusted(1, 1, -1, -1);
    qDrawShadePanel(&painter, frame, palette(), /*sunken=*/true, 1);
    StatusBar1DrawPanel(painter, panel, frame.adjusted(1, 1, -1, -1));
  }
}

bool StatusPanels::event(QEvent* event) {
  if (event->type() != QEvent::ToolTip) {
    return QWidget::event(event);
  }
  const auto* help = static_cast<QHelpEvent*>(event);
  for (int i = kTime; i <= kNotice; ++i) {
    const auto panel = static_cast<Panel>(i);
    if (PanelRect(panel).contains(help->pos()) && !tool_tips_[panel].isEmpty()) {
      QToolTip::showText(help->globalPos(), tool_tips_[panel], this, PanelRect(panel));
      return true;
    }
  }
  QToolTip::hideText();
  event->ignore();
  return true;
}

void StatusPanels::StatusBar1DrawPanel(QPainter& painter, Panel panel, const QRect& rect) {
  painter.save();
  painter.setClipRect(rect);
  painter.setPen(kPanelColors[panel]);
  painter.drawText(rect.left(), rect.top() + Ascent(painter.fontMetrics(), font()), texts_[panel]);
  painter.restore();
}

}  // namespace ui
