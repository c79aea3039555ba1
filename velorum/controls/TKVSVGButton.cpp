/*
 * Implements a button whose looks are SVG texts. Paint picks a look from the pressed, hover and
 * own Enabled state, renders it to a picture of the control's size, greys, brightens or darkens
 * it, keeps it as FHitImage and draws it onto the base's buffer. Mouse handlers test FHitImage, so
 * hover and click follow the picture of the latest paint; every state change repaints at once and
 * so refreshes it. Releasing space or enter and DoClick raise OnClick without a hit test.
 */
#include "controls/TKVSVGButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>

namespace {

// Pixels at least this opaque take the hover and press brightness change;
// fainter antialiased edges keep their colour.
constexpr int kBrightnessAlphaThreshold = 50;
// Amount added to each colour channel while hovering, subtracted while pressed and hovering.
constexpr int kBrightnessStep = 20;

// Lines are joined with '\n' for both comparing and rendering; an empty list and a list of one
// empty line both give an empty text and count as not given.
QString LookText(const QStringList& lines) {
    return lines.join(QLatin1Char('\n'));
}

bool LookGiven(const QStringList& lines) {
    return !LookText(lines).isEmpty();
}

// Renders an SVG text into a transparent picture of the given size, scaled
// uniformly to fit and centred. A text that does not parse leaves the picture
// transparent.
QImage RenderSvg(const QString& text, QSize size) {
    QImage picture(size, QImage::Format_ARGB32_Premultiplied);
    // An empty size, e.g. a 0 x 0 control, gives a null picture, returned without drawing.
    if (picture.isNull())
        return picture;
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(text.toUtf8());
    if (!renderer.isValid())
        return picture;
    QRectF target(QPointF(0, 0), QSizeF(size));
    const QSizeF view = renderer.viewBoxF().size();
    // The view box is fitted uniformly and centred, e.g. a 24 x 24 view box in 100 x 50 scales by
    // 50/24 to 50 x 50 at (25, 0). Without a positive view box the drawing is stretched over the
    // whole picture.
    if (view.width() > 0 && view.height() > 0) {
        const double scale =
            std::min(target.width() / view.width(), target.height() / view.height());
        const QSizeF fitted = view * scale;
        target = QRectF(
            QPointF((size.width() - fitted.width()) / 2.0, (size.height() - fitted.height()) / 2.0),
            fitted);
    }
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    renderer.render(&painter, target);
    return picture;
}

// Reads each pixel as a non-premultiplied QRgb; the weights sum to 1, so white stays 255, and
// alpha is kept.
void MakeGrey(QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = row[x];
            // Luminance weights of a zero-saturation colour matrix.
            const int grey = std::clamp(
                qRound(0.213 * qRed(px) + 0.715 * qGreen(px) + 0.072 * qBlue(px)), 0, 255);
            row[x] = qRgba(grey, grey, grey, qAlpha(px));
        }
    }
}

// e.g. delta 20 turns (250, 100, 0) into (255, 120, 20).
void ChangeBrightness(QImage& image, int delta) {
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = row[x];
            if (qAlpha(px) < kBrightnessAlphaThreshold)
                continue;
            row[x] =
                qRgba(std::clamp(qRed(px) + delta, 0, 255), std::clamp(qGreen(px) + delta, 0, 255),
                      std::clamp(qBlue(px) + delta, 0, 255), qAlpha(px));
        }
    }
}

}  // namespace

TKVSVGButton::TKVSVGButton(QWidget* parent) : TKSCustomControl(parent) {
    // Tracking delivers moves without a button held, so hover can follow the pointer.
    setMouseTracking(true);
    // Cleared last, so paints start only once every member is set.
    FPaintBlocked = false;
}

TKVSVGButton::~TKVSVGButton() = default;

void TKVSVGButton::SetEnabled(bool value) {
    if (FEnabled == value)
        return;
    FEnabled = value;
    repaint();
}

void TKVSVGButton::SetColorFocused(TColor value) {
    if (FColorFocused == value)
        return;
    FColorFocused = value;
    repaint();
}

void TKVSVGButton::SetLook(QStringList& look, const QStringList& lines) {
    // Compares the joined texts, so ["a", "b"] and ["a\nb"] count as equal and change nothing.
    if (LookText(look) == LookText(lines))
        return;
    look = lines;
    repaint();
}

void TKVSVGButton::DoClick() {
    if (!Designing() && FEnabled && FOnClick)
        FOnClick(nullptr);
}

void TKVSVGButton::Paint() {
    const QStringList* look = &FBtnNormal;
    bool grey = false;
    // Pressed wins over hover; a missing pressed or hover look falls back to the normal one with
    // the brightness change still applied, and a missing disabled look greys the normal one.
    if (FEnabled && FPressed) {
        if (LookGiven(FBtnPressed))
            look = &FBtnPressed;
    } else if (FEnabled && FHover) {
        if (LookGiven(FBtnHover))
            look = &FBtnHover;
    } else if (!FEnabled) {
        if (LookGiven(FBtnDisabled))
            look = &FBtnDisabled;
        else
            grey = true;
    }

    // Non-premultiplied, so the brightness change and the hit test work on
    // the colours the artwork gives.
    FHitImage = RenderSvg(LookText(*look), size()).convertToFormat(QImage::Format_ARGB32);
    if (grey)
        MakeGrey(FHitImage);
    int delta = 0;
    // Hover alone brightens, hover with press darkens; a press whose pointer is off the drawn
    // pixels gets no change.
    if (FEnabled && FHover)
        delta = FPressed ? -kBrightnessStep : kBrightnessStep;
    if (delta != 0)
        ChangeBrightness(FHitImage, delta);

    QPainter painter(&FBuffer);
    // Drawn over the base's buffer, so transparent parts show the background it prepared.
    painter.drawImage(0, 0, FHitImage);
}

bool TKVSVGButton::IsHit(const QPoint& pos) const {
    if (!FHitImage.rect().contains(pos))
        return false;
    // Alpha is ignored: a transparent pixel is all zero after the transparent fill and misses, and
    // an opaque black pixel misses too.
    return (FHitImage.pixel(pos) & 0x00FFFFFFu) != 0;
}

void TKVSVGButton::mouseMoveEvent(QMouseEvent* event) {
    // No hit test before the first paint or on an empty picture, and none while disabled; every
    // such move repaints, even when the hover state is unchanged.
    if (FHitImage.width() > 0 && FHitImage.height() > 0 && FEnabled) {
        FHover = IsHit(event->position().toPoint());
        repaint();
    }
}

void TKVSVGButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FEnabled)
        return;
    FPressed = true;
    repaint();
}

void TKVSVGButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !FEnabled)
        return;
    // The repaint comes first, so FHitImage holds the released look when the hit is tested and the
    // handler runs.
    FPressed = false;
    repaint();
    if (FHitImage.width() > 0 && FHitImage.height() > 0 && IsHit(event->position().toPoint()) &&
        !Designing() && FOnClick)
        FOnClick(nullptr);
}

void TKVSVGButton::leaveEvent(QEvent*) {
    // Leaving drops both hover and press, so a later release draws no pressed look.
    FocusExit();
}

void TKVSVGButton::focusOutEvent(QFocusEvent*) {
    FocusExit();
}

void TKVSVGButton::keyReleaseEvent(QKeyEvent* event) {
    // Auto-repeated releases of every key are consumed here and never reach the base.
    if (event->isAutoRepeat()) {
        event->accept();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // DoClick applies the designing and Enabled checks; the keyboard needs no hit pixel.
            DoClick();
            event->accept();
            return;
        default:
            TKSCustomControl::keyReleaseEvent(event);
    }
}

void TKVSVGButton::FocusExit() {
    FPressed = false;
    FHover = false;
    repaint();
}
