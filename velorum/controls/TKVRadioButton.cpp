/*
 * Implements a hand-drawn radio button: mouse clicks, the space key and the caption's accelerator
 * all lead to ClickProcessing, which checks the button through SetChecked. Checking raises
 * RBOnClicked and then unchecks matching siblings. Property setters store and repaint at once, and
 * Paint draws the circles and the caption into the base's buffer, the circle left or right by
 * RBLeftOrRight. A connection to the application's focus changes keeps FFocused true on only the
 * button of this class that holds focus in its window.
 */
#include "controls/TKVRadioButton.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QShortcutEvent>

#include <algorithm>
#include <typeinfo>

TKVRadioButton::TKVRadioButton(QWidget* parent)
    : TKSCustomControl(parent), FRBTextFont(QStringLiteral("Tahoma"), 12) {
    resize(100, 80);
    // Tracking delivers moves without a button held, which the first-entry repaint needs.
    setMouseTracking(true);
    // Another button of this kind taking the focus clears this one's focus
    // frame flag (without a repaint; the focus-out repaints).
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { FocusChanged(now); });
    // Registers the caption's mnemonic shortcut; its repaint draws nothing while painting is still
    // blocked.
    SetRBText(QStringLiteral("RadioCheck"));
    // Cleared last, so paints start only once every member is set.
    FPaintBlocked = false;
}

TKVRadioButton::~TKVRadioButton() = default;

void TKVRadioButton::SetChecked(bool value) {
    // A button whose own Enabled flag is false refuses both directions, so a disabled sibling
    // stays checked when another button is checked.
    if (value == FChecked || !FEnabled)
        return;
    FChecked = value;
    // The handler runs only on becoming checked and before the siblings are unchecked, so it still
    // sees them checked.
    if (!Designing() && FRBOnClicked && FChecked)
        FRBOnClicked(this);
    // Unchecking leaves the siblings alone, so a sibling's SetChecked(false) does not recurse.
    if (value)
        UncheckSiblings();
    repaint();
}

void TKVRadioButton::SetRBWhiteAreaRadius(int value) {
    // e.g. with check radius 10, a value of 5 is stored as 11.
    Store(FRBWhiteAreaRadius, std::max(value, FRBCheckAreaRadius + 1));
}

void TKVRadioButton::SetRBText(const QString& value) {
    // The old shortcut is released first so its letter stops clicking; an id of 0 means none is
    // held.
    if (FShortcutId != 0) {
        releaseShortcut(FShortcutId);
        FShortcutId = 0;
    }
    // e.g. "&Yes" gives Alt+Y; a text without '&' gives an empty sequence and no shortcut.
    const QKeySequence mnemonic = QKeySequence::mnemonic(value);
    if (!mnemonic.isEmpty())
        FShortcutId = grabShortcut(mnemonic);
    Store(FRBText, value);
}

void TKVRadioButton::UncheckSiblings() {
    QWidget* parent = parentWidget();
    if (parent == nullptr)
        return;
    // Exact classes only: controls derived from either are left alone.
    for (QObject* child : parent->children()) {
        if (typeid(*child) == typeid(QRadioButton)) {
            auto* standard = static_cast<QRadioButton*>(child);
            if (!standard->isChecked())
                continue;
            // An exclusive group refuses to lose its checked button.
            QButtonGroup* group = standard->group();
            const bool groupExclusive = group != nullptr && group->exclusive();
            // setChecked(false) is also ignored for the checked button of an auto-exclusive set,
            // so both exclusivities are switched off around the call and restored after.
            const bool autoExclusive = standard->autoExclusive();
            if (groupExclusive)
                group->setExclusive(false);
            standard->setAutoExclusive(false);
            standard->setChecked(false);
            standard->setAutoExclusive(autoExclusive);
            if (groupExclusive)
                group->setExclusive(true);
        } else if (typeid(*child) == typeid(TKVRadioButton) && child != this) {
            auto* sibling = static_cast<TKVRadioButton*>(child);
            // A different GroupIndex leaves the sibling checked.
            if (sibling->FGroupIndex == FGroupIndex)
                sibling->SetChecked(false);
        }
    }
}

void TKVRadioButton::ClickProcessing() {
    SetChecked(true);
    // SetChecked repaints only on a change; this repaint also covers an already checked or
    // disabled button.
    repaint();
}

void TKVRadioButton::FocusChanged(QWidget* now) {
    // Focus moving to another window or to no widget leaves the flag as it is.
    if (now == nullptr || now->window() != window())
        return;
    // Every instance receives this call, so focus reaching one button of this class clears the
    // flag on the others.
    if (qstrcmp(now->metaObject()->className(), "TKVRadioButton") == 0)
        FFocused = now == this;
}

bool TKVRadioButton::event(QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        auto* shortcut = static_cast<QShortcutEvent*>(event);
        if (shortcut->shortcutId() == FShortcutId && FShortcutId != 0) {
            // Tests only the toolkit's enabled state; the own Enabled flag is checked in
            // SetChecked. The matched shortcut is consumed either way.
            if (isVisible() && isEnabled())
                ClickProcessing();
            return true;
        }
    }
    return TKSCustomControl::event(event);
}

void TKVRadioButton::mouseMoveEvent(QMouseEvent* event) {
    // Only the first move inside counts; nothing else reacts to moves.
    if (!FMouseEntered && rect().contains(event->position().toPoint())) {
        FMouseEntered = true;
        repaint();
    }
}

void TKVRadioButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // Armed even while disabled, so a later release inside still reaches ClickProcessing, where
    // SetChecked ignores it.
    FClickArmed = true;
    if (!FEnabled)
        return;
    setFocus(Qt::MouseFocusReason);
    FPressed = true;
    repaint();
}

void TKVRadioButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    // A press and release inside is a click; it comes before the release's
    // own processing.
    const bool click = FClickArmed && rect().contains(event->position().toPoint());
    FClickArmed = false;
    if (click)
        ClickProcessing();
    if (FEnabled) {
        FPressed = false;
        repaint();
    }
}

void TKVRadioButton::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press, so this re-arms and clicks; the following
    // release clicks again, which an unchanged value turns into a repaint only.
    mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        ClickProcessing();
}

void TKVRadioButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space) {
        // Auto-repeated releases are consumed without clicking; other keys go to the base.
        if (!event->isAutoRepeat())
            ClickProcessing();
        event->accept();
        return;
    }
    TKSCustomControl::keyReleaseEvent(event);
}

void TKVRadioButton::focusInEvent(QFocusEvent*) {
    FFocused = true;
    repaint();
}

void TKVRadioButton::focusOutEvent(QFocusEvent*) {
    FFocused = false;
    repaint();
}

void TKVRadioButton::Paint() {
    QPainter painter(&FBuffer);
    SetGraphicsQuality(painter);

    const int R = FRBWhiteAreaRadius;
    const int r = FRBCheckAreaRadius;
    const int W = width();
    const int H = height();
    // e.g. H 80 and top margin 0 put the centre at 40, so with R 20 the outer box spans 20..60
    // vertically.
    const int cy = H / 2 + FRBTopMargin;
    const QColor outerFill = ColorToQColor(FEnabled ? FRBWhiteArea : FRBDisabledWhiteArea);
    const QColor outline = ColorToQColor(FEnabled ? FRBWhiteAreaLine : FRBDisabledWhiteAreaLine);
    const QColor innerFill = ColorToQColor(FEnabled ? FRBCheckArea : FRBDisabledCheckArea);

    // Shapes are given by the boxes whose corners lie on pixel centres;
    // Qt's pixel centres lie at half coordinates.
    auto circles = [&](int outerLeft, int innerLeft) {
        // The fill is drawn without a pen, then the outline with a 1 px pen and no brush, then the
        // inner disc only when checked.
        painter.save();
        painter.translate(0.5, 0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(outerFill);
        painter.drawEllipse(QRectF(outerLeft, cy - R, 2 * R, 2 * R));
        painter.setPen(QPen(outline, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(outerLeft, cy - R, 2 * R, 2 * R));
        if (FChecked) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(innerFill);
            painter.drawEllipse(QRectF(innerLeft, cy - r, 2 * r, 2 * r));
        }
        painter.restore();
    };

    int textWidth = 0;
    int textHeight = 0;
    if (FRBLeftOrRight) {
        // The inner box is offset by R - r, so the circles are concentric, e.g. margin 0, R 20, r
        // 10 gives 0..40 and 10..30; the caption starts at 40 + RBLeftSpace.
        circles(FRBLeftMargin, FRBLeftMargin + R - r);
        // The text band is [RBTopSpace, RBTopSpace + H), so RBTopSpace shifts the caption down and
        // the circle's vertical centre is independent of it.
        DrawGdiPlusText(painter, FRBTextFont, FRBTextFontColor, FRBDisabledWhiteArea, FRBText,
                        FRBLeftMargin + 2 * R + FRBLeftSpace, FRBTopSpace, H, textWidth, textHeight,
                        FFocused, FEnabled);
    } else {
        // Measured with the regular style of the caption font, so a bold
        // caption may reach a little closer to the circle.
        QFont measuring(FRBTextFont.family());
        measuring.setPixelSize(FontPixelHeight(FRBTextFont));
        measuring.setStyleHint(QFont::SansSerif);
        const double w =
            QFontMetricsF(measuring)
                .boundingRect(QRectF(0, 0, 1900, 200),
                              Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, FRBText)
                .width();
        // The caption ends RBLeftSpace before the circle box, e.g. W 100, R 20, margin 0, space 0
        // and width 50 start it at 10, ending at 60.
        const int x = static_cast<int>((W - 2 * R - FRBLeftMargin) - w - FRBLeftSpace);
        DrawGdiPlusText(painter, FRBTextFont, FRBTextFontColor, FRBDisabledWhiteArea, FRBText, x,
                        FRBTopSpace, H, textWidth, textHeight, FFocused, FEnabled);
        // Drawn after the caption, so the circles cover a caption too long to fit; inner box at W
        // - R - r - margin, e.g. 70..90 inside 60..100.
        circles(W - 2 * R - FRBLeftMargin, W - R - r - FRBLeftMargin);
    }
}
