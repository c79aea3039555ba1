/*
 * Shows the relay's status lines in a fixed 710 by 250 window, one 15-pixel row each, painted by
 * hand. setStatus() stores the lines and sizes the vertical scroll bar in pixels. paintEvent()
 * draws from that scroll offset, or shows a single red message when the relay is stopped or there
 * are no lines. Closing only hides the window, and the wheel moves the scroll bar.
 */
#include "TfrmTethraStatus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "address.h"

namespace {

// Rows are 15 pixels apart, and the first starts 3 pixels down.
constexpr int kLineHeight = 15;
constexpr int kFirstLine = 3;

}  // namespace

TfrmTethraStatus::TfrmTethraStatus(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("Vorn Tethra"));
    setFixedSize(710, 250);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Sits along the right edge at its preferred width and full height. Until setStatus() runs,
    // its range covers only the top margin.
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setGeometry(width() - m_scroll->sizeHint().width(), 0, m_scroll->sizeHint().width(),
                          height());
    m_scroll->setRange(0, kFirstLine);
    m_scroll->setPageStep(45);
    m_scroll->setSingleStep(1);
    connect(m_scroll, &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
}

// Text longer than 30 characters becomes its first 28 plus three dots, 31 in all; a 35-character
// description is shown as 31.
QString TfrmTethraStatus::shownDescription(const std::string& utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    if (text.size() > 30) {
        text = text.left(28) + QStringLiteral("...");
    }
    return text;
}

// With 10 lines the range runs from 0 to 153 pixels; the page step of 45 is three rows.
void TfrmTethraStatus::setStatus(std::vector<tethra::status_line> lines, bool running) {
    m_lines = std::move(lines);
    m_running = running;
    // The range is in pixels, as many as the lines take.
    m_scroll->setRange(0, static_cast<int>(m_lines.size()) * kLineHeight + kFirstLine);
    m_scroll->setPageStep(45);
    if (isVisible()) {
        update();
    }
}

void TfrmTethraStatus::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // The message font at the size a 15-pixel line holds.
    QFont font = QApplication::font();
    font.setPixelSize(12);
    painter.setFont(font);
    painter.fillRect(rect(), Qt::white);
    const QFontMetrics metrics(painter.font());
    // Each row's y starts at the margin and moves up by the scroll value in pixels. The loop adds
    // 15 per line.
    int y = kFirstLine - m_scroll->value();
    auto textAt = [&](int x, const QString& text, const QColor& colour) {
        painter.setPen(colour);
        painter.drawText(QPoint(x, y + metrics.ascent()), text);
    };
    auto rightAt = [&](int right, const QString& text) {
        painter.setPen(Qt::black);
        painter.drawText(QPoint(right - metrics.horizontalAdvance(text), y + metrics.ascent()),
                         text);
    };
    if (!m_running) {
        textAt(5, QStringLiteral("Multiplexer is stopped."), QColor(255, 0, 0));
        return;
    }
    if (m_lines.empty()) {
        textAt(5, QStringLiteral("Empty or invalid configuration!"), QColor(255, 0, 0));
        return;
    }
    for (const auto& line : m_lines) {
        textAt(line.is_multiplexer ? 5 : 12, shownDescription(line.description), Qt::black);
        textAt(180, QString::fromStdString(line.port_text),
               line.failed ? QColor(255, 0, 0) : QColor(0, 102, 0));
        // A channel of 0xFFFFFFFF marks a row without one: its address and state text turn grey,
        // and its byte counts are left out.
        const bool channel = line.channel != 0xFFFFFFFF;
        if (!line.is_multiplexer) {
            const QColor colour = channel ? QColor(0, 0, 255) : QColor(160, 160, 160);
            const QString address = QString::fromStdString(tethra::format_address(line.address));
            textAt(340, address, colour);
            // A font wider than the system's own must not run the two together.
            textAt(std::max(440, 340 + metrics.horizontalAdvance(address) + 8),
                   channel ? QStringLiteral("channel ") + QString::number(line.channel)
                           : QString::fromStdString(line.state_text),
                   colour);
        }
        // The counts are right-aligned to x 600 and 670. They appear only on rows that have not
        // failed and are either multiplexers or have a channel.
        if (!line.failed && (line.is_multiplexer || channel)) {
            rightAt(600, QString::number(line.received) + QStringLiteral(" B /"));
            rightAt(670, QString::number(line.sent) + QStringLiteral(" B"));
        }
        y += kLineHeight;
    }
}

// Ignoring the close keeps the widget alive, so the tray's status action can show it again.
void TfrmTethraStatus::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

// angleDelta gives 120 per notch. One notch with three wheel lines makes delta 3, which moves the
// bar three pixels because its range is in pixels. Turning the wheel forward gives a positive
// delta and scrolls up.
void TfrmTethraStatus::wheelEvent(QWheelEvent* event) {
    const int lines = QApplication::wheelScrollLines();
    const int delta = event->angleDelta().y() * lines / 120;
    if (delta != 0) {
        m_scroll->setValue(m_scroll->value() - delta);
    }
    event->accept();
}
