/*
 * A Qt base widget that draws through an offscreen ARGB buffer. Each paint event first prepares
 * the buffer: an opaque control fills it with its back colour, and a transparent one copies in a
 * captured picture of its parent's own painting. Paint then draws over that, and the finished
 * buffer is drawn onto the widget. A transparent paint sets a capture flag that PrepareBuffer
 * checks on the next paint before copying the background. The file also converts TColor values to
 * Qt colours and draws vertically centred text with an optional dotted focus frame.
 */
#include "controls/TKSCustomControl.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

// TColor keeps red in its low byte and blue in bits 16–23, while Qt's ARGB wants red at bits
// 16–23. The bytes are swapped and full alpha is forced, and TColor's top byte is ignored. For
// example, 0x00FF0000 (blue) becomes 0xFF0000FF.
std::uint32_t ColorToArgb(TColor color) {
    const std::uint32_t red = color & 0xFFu;
    const std::uint32_t green = (color >> 8) & 0xFFu;
    const std::uint32_t blue = (color >> 16) & 0xFFu;
    return 0xFF000000u | (red << 16) | (green << 8) | blue;
}

QColor ColorToQColor(TColor color) {
    return QColor::fromRgba(ColorToArgb(color));
}

TKSCustomControl::TKSCustomControl(QWidget* parent) : QWidget(parent) {
    // Not opaque: a transparent control shows the parent's picture, so Qt
    // must not assume the control covers what lies under it.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
}

TKSCustomControl::~TKSCustomControl() = default;

void TKSCustomControl::SetAspectRatio(bool value) {
    // Repaints synchronously, and only when the value changes. The other two setters work the same
    // way.
    if (FAspectRatio == value)
        return;
    FAspectRatio = value;
    repaint();
}

void TKSCustomControl::SetBackColor(TColor value) {
    if (FBackColor == value)
        return;
    FBackColor = value;
    repaint();
}

void TKSCustomControl::SetTransparent(bool value) {
    if (FTransparent == value)
        return;
    FTransparent = value;
    repaint();
}

void TKSCustomControl::SetTabStop(bool value) {
    // Changes only the focus policy and does not repaint.
    setFocusPolicy(value ? Qt::TabFocus : Qt::NoFocus);
}

void TKSCustomControl::paintEvent(QPaintEvent*) {
    // While blocked, nothing is drawn at all, not even the buffer.
    if (FPaintBlocked)
        return;
    PrepareBuffer();
    Paint();
    QPainter painter(this);
    // Source-over: where the parent's picture left the buffer transparent
    // (a parent that paints no background), what Qt composed under the
    // control stays visible.
    painter.drawImage(0, 0, FBuffer);
    if (FTransparent)
        FCapturePending = true;
}

void TKSCustomControl::PrepareBuffer() {
    // The buffer is reallocated only when the size changes. Its contents are refilled on every
    // paint anyway.
    if (FBuffer.size() != size())
        FBuffer = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    if (FTransparent) {
        if (FCapturePending)
            CaptureParentBackground();
        // Cleared first, so any area the captured picture does not cover, such as after a resize,
        // stays transparent.
        FBuffer.fill(Qt::transparent);
        QPainter painter(&FBuffer);
        // Source mode copies the background's pixels and alpha unblended, so the transparent parts
        // of the capture stay transparent.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, FBackground);
    } else {
        FBuffer.fill(ColorToQColor(FBackColor));
    }
}

void TKSCustomControl::CaptureParentBackground() {
    // A fresh transparent image on every capture. Without a parent, or with no overlap, the
    // control's background stays fully transparent.
    FBackground = QImage(size(), QImage::Format_ARGB32_Premultiplied);
    FBackground.fill(Qt::transparent);
    QWidget* parent = parentWidget();
    if (parent == nullptr || FBackground.isNull())
        return;
    // Only the parent's own picture, clipped to its client area: its
    // background (when it paints one) and its paintEvent, never its children
    // (this control among them).
    const QRegion region = QRegion(geometry()).intersected(parent->rect());
    if (region.isEmpty())
        return;
    QWidget::RenderFlags flags;
    if (parent->isWindow() || parent->autoFillBackground())
        flags |= QWidget::DrawWindowBackground;
    // The region is in parent coordinates, and subtracting pos() maps it into the control's image.
    // For example, a control at (-5, 20) gets a region starting at (0, 20), which is drawn at (5,
    // 0) in the image. The window background is drawn only when the parent is a window or fills
    // its own background.
    parent->render(&FBackground, region.boundingRect().topLeft() - pos(), region, flags);
}

int TKSCustomControl::FontPixelHeight(const QFont& font) const {
    // An explicit pixel size is used as given. Otherwise points are converted at 72 per inch with
    // the widget's vertical DPI, with at least 1. For example, 9 pt at 96 dpi gives 12.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return std::max(1, qRound(font.pointSizeF() * logicalDpiY() / 72.0));
}

void TKSCustomControl::SetGraphicsQuality(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

// Measures the text as one line inside a 1500×200 box and returns its truncated size through
// `width` and `height`. The text is drawn starting at x, centred vertically in `areaHeight` below
// `top`. For example, top 0, area 20 and height 14 put its top at 3. The painter's state is saved
// and restored around the drawing, so the caller's font, pen and hints survive.
void TKSCustomControl::DrawGdiPlusText(QPainter& painter, const QFont& font, TColor fontColor,
                                       TColor disabledColor, const QString& text, int x, int top,
                                       int areaHeight, int& width, int& height, bool focusFrame,
                                       bool enabled) const {
    QFont drawFont(font);
    drawFont.setPixelSize(FontPixelHeight(font));
    drawFont.setStyleHint(QFont::SansSerif);
    const QFontMetricsF metrics(drawFont);
    const QRectF box = metrics.boundingRect(
        QRectF(x, top, 1500, 200), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    width = static_cast<int>(box.width());
    height = static_cast<int>(box.height());

    const int originX = x;
    const int originY = top + areaHeight / 2 - height / 2;
    painter.save();
    painter.setFont(drawFont);
    painter.setPen(ColorToQColor(enabled ? fontColor : disabledColor));
    // drawText takes a baseline, so the ascent moves the text's top to originY.
    painter.drawText(QPointF(originX, originY + metrics.ascent()), text);
    if (focusFrame) {
        // Every other pixel of the box's edges, from its top-left corner on.
        painter.setRenderHint(QPainter::Antialiasing, false);
        const QColor frame = ColorToQColor(fontColor);
        // The loops include `width` and `height`, so the bottom and right dots lie on the pixel
        // just past the measured box. The frame always uses fontColor, even when the text is drawn
        // in disabledColor.
        for (int i = 0; i <= width; i += 2) {
            painter.fillRect(originX + i, originY, 1, 1, frame);
            painter.fillRect(originX + i, originY + height, 1, 1, frame);
        }
        for (int i = 0; i <= height; i += 2) {
            painter.fillRect(originX, originY + i, 1, 1, frame);
            painter.fillRect(originX + width, originY + i, 1, 1, frame);
        }
    }
    painter.restore();
}
