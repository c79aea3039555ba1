/*
 * Draws a QLabel's one-line caption followed by a smaller bold index, and measures it through the
 * same Layout routine, so the size hint and the paint agree. Layout takes its boxes from the
 * metrics of the caption font and the index font. DoDrawText either only returns the measured box
 * (DT_CALCRECT) or also paints into the boxes. paintEvent measures first, places the measured
 * height by the vertical alignment, then draws; sizeHint adds margins to the same measurement. The
 * index setters ask for new geometry and a repaint.
 */
#include "controls/TKVIndexLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// Ratio of the index font's pixel height to the caption's, and also the fraction of the caption
// height by which a subscript is lowered.
constexpr double kIndexScale = 0.6;
// The text colour of a disabled label.
const QColor kDisabledText(0x80, 0x80, 0x80);

// A pixel-sized font keeps its size; a point size is converted at the widget's logical vertical
// DPI, e.g. 9 pt at 96 dpi gives 12 px, never below 1.
int PixelHeight(const QFont& font, const QWidget& widget) {
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return std::max(1, qRound(font.pointSizeF() * widget.logicalDpiY() / 72.0));
}

QString Caption(const QString& text) {
    // An empty caption measures as one blank, so the label keeps a text height.
    return text.isEmpty() ? QStringLiteral(" ") : text;
}

}  // namespace

TKVIndexLabel::TKVIndexLabel(QWidget* parent) : QLabel(parent) {}

TKVIndexLabel::~TKVIndexLabel() = default;

void TKVIndexLabel::SetIndexText(const QString& value) {
    if (FIndexText == value)
        return;
    FIndexText = value;
    updateGeometry();
    update();
}

void TKVIndexLabel::SetIndexMode(IndexModeType value) {
    if (FIndexMode == value)
        return;
    FIndexMode = value;
    updateGeometry();
    update();
}

QFont TKVIndexLabel::CaptionFont() const {
    QFont font = this->font();
    // Fixing the pixel size means both fonts are measured in pixels, e.g. a 12 px caption gives a
    // 7 px index (7.2 cut).
    font.setPixelSize(PixelHeight(font, *this));
    return font;
}

QFont TKVIndexLabel::IndexFont() const {
    QFont font = this->font();
    font.setPixelSize(std::max(1, static_cast<int>(PixelHeight(font, *this) * kIndexScale)));
    font.setBold(true);
    return font;
}

unsigned TKVIndexLabel::AlignmentFlags() const {
    // visualAlignment mirrors a non-absolute left or right alignment in a right-to-left layout;
    // centre is tested before right, and anything else draws from the left.
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment());
    if (horizontal & Qt::AlignHCenter)
        return DT_CENTER;
    if (horizontal & Qt::AlignRight)
        return DT_RIGHT;
    return 0;
}

TKVIndexLabel::TextLayout TKVIndexLabel::Layout(const QRect& rect, unsigned flags) const {
    const QString caption = Caption(text());
    const QFontMetrics captionMetrics(CaptionFont());
    const int cx = captionMetrics.horizontalAdvance(caption);
    const int cy = captionMetrics.height();

    int ix = 0;
    int iy = 0;
    int tw = cx;
    int th = cy;
    if (FIndexMode != eNone) {
        const QFontMetrics indexMetrics(IndexFont());
        ix = indexMetrics.horizontalAdvance(FIndexText);
        iy = indexMetrics.height();
        tw = cx + ix + 1;
        // A subscript's top is lowered by 0.6 of the caption height, so the line grows, e.g. cy
        // 15, iy 9 gives 9 + 9 = 18; a superscript shares the caption's top and keeps cy.
        th = FIndexMode == eSubscript ? static_cast<int>(kIndexScale * cy + iy) : cy;
    }

    int x = rect.left();
    // Centring splits the leftover width, e.g. rect width 100 and tw 40 start at left + 30; a line
    // wider than rect starts left of it.
    if (flags & DT_CENTER)
        x = rect.left() + (rect.width() - tw) / 2;
    else if (flags & DT_RIGHT)
        x = rect.left() + rect.width() - tw;

    TextLayout layout;
    layout.caption = QRect(x, rect.top(), cx, cy);
    if (FIndexMode != eNone) {
        const int top =
            FIndexMode == eSubscript ? rect.top() + static_cast<int>(kIndexScale * cy) : rect.top();
        layout.index = QRect(x + cx + 1, top, ix, iy);
    }
    // Only bottom alignment measures the whole subscript height; otherwise the height is the
    // caption's, so vertical centring centres the caption and the subscript hangs below it.
    const bool bottom = (alignment() & Qt::AlignVertical_Mask) == Qt::AlignBottom;
    layout.measured = QRect(0, 0, tw, bottom ? th : cy);
    return layout;
}

void TKVIndexLabel::DoDrawText(QPainter* painter, QRect& rect, unsigned flags) const {
    const TextLayout layout = Layout(rect, flags);
    if (!(flags & DT_CALCRECT) && painter != nullptr) {
        const QColor color = isEnabled() ? palette().color(foregroundRole()) : kDisabledText;
        const int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine;
        // save and restore keep the caller's pen and font.
        painter->save();
        painter->setPen(color);
        painter->setFont(CaptionFont());
        painter->drawText(layout.caption, textFlags, Caption(text()));
        if (FIndexMode != eNone) {
            painter->setFont(IndexFont());
            painter->drawText(layout.index, textFlags, FIndexText);
        }
        painter->restore();
    }
    // rect becomes a box at (0, 0), not a box inside the old rect; callers use only its size.
    rect = layout.measured;
}

QSize TKVIndexLabel::sizeHint() const {
    QRect measured = contentsRect();
    // The rect's position only moves x, so only the measured size counts; contents margins and
    // QLabel's margin on each side are added.
    DoDrawText(nullptr, measured, AlignmentFlags() | DT_CALCRECT);
    const QMargins margins = contentsMargins();
    return measured.size().grownBy(margins) + QSize(2 * margin(), 2 * margin());
}

QSize TKVIndexLabel::minimumSizeHint() const {
    // Layouts may not shrink the label below its measured line.
    return sizeHint();
}

void TKVIndexLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const unsigned flags = AlignmentFlags();
    QRect measured = area;
    // Measuring first gives the height for vertical placement, e.g. area height 30 and measured
    // height 18 put the top at +6 for centre and +12 for bottom.
    DoDrawText(nullptr, measured, flags | DT_CALCRECT);
    QRect target = area;
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask;
    if (vertical == Qt::AlignBottom)
        target.setTop(area.top() + area.height() - measured.height());
    else if (vertical == Qt::AlignVCenter)
        target.setTop(area.top() + (area.height() - measured.height()) / 2);
    // target keeps the area's left and width, so Layout still applies the horizontal alignment.
    DoDrawText(&painter, target, flags);
}
