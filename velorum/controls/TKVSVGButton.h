#pragma once

#include "controls/TKSCustomControl.h"

#include <QStringList>

// A push button drawn entirely from SVG texts: the normal look and optional
// disabled, hover and pressed looks. The chosen document is rendered at every
// paint into a transparent picture of the control's size (whole picture
// scaled uniformly and centred); that picture, with its brightness changed
// for hover (+20) and press while hovering (-20), is drawn over the base's
// buffer and kept as FHitImage, so only drawn, non-black pixels react to the
// mouse. Without a disabled look the normal look is drawn in grey.
//
// Behaviour chosen here:
// - While the left button is held the control keeps the mouse; a position
//   outside the picture is not a hit, so a press that leaves the control and
//   is released outside raises no OnClick.
// - A click on a button whose own Enabled flag is false changes nothing.
// - Key auto-repeat is ignored: only the real release of space or enter
//   clicks.
// An SVG text that does not parse draws nothing and leaves no hit pixel; the
// keyboard still clicks.
class TKVSVGButton : public TKSCustomControl {
    Q_OBJECT
public:
    explicit TKVSVGButton(QWidget* parent = nullptr);
    ~TKVSVGButton() override;

    // The button's own enabled flag; the toolkit's enabled state stays true.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TColor ColorFocused() const { return FColorFocused; }
    void SetColorFocused(TColor value);  // kept only; no focus look is drawn

    // SVG texts, one line per entry, as form files hold them. A look counts
    // as given when its text is not empty. An equal text changes nothing.
    const QStringList& BtnNormal() const { return FBtnNormal; }
    const QStringList& BtnDisabled() const { return FBtnDisabled; }
    const QStringList& BtnHover() const { return FBtnHover; }
    const QStringList& BtnPressed() const { return FBtnPressed; }
    void SetBtnNormal(const QStringList& lines) { SetLook(FBtnNormal, lines); }
    void SetBtnDisabled(const QStringList& lines) { SetLook(FBtnDisabled, lines); }
    void SetBtnHover(const QStringList& lines) { SetLook(FBtnHover, lines); }
    void SetBtnPressed(const QStringList& lines) { SetLook(FBtnPressed, lines); }
    // The same from one SVG text (split at line breaks).
    void SetBtnNormal(const QString& svg) { SetBtnNormal(svg.split(QLatin1Char('\n'))); }
    void SetBtnDisabled(const QString& svg) { SetBtnDisabled(svg.split(QLatin1Char('\n'))); }
    void SetBtnHover(const QString& svg) { SetBtnHover(svg.split(QLatin1Char('\n'))); }
    void SetBtnPressed(const QString& svg) { SetBtnPressed(svg.split(QLatin1Char('\n'))); }

    // Raised with a null sender by a left-button release over a hit pixel and
    // by DoClick.
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent handler) { FOnClick = std::move(handler); }
    // Raises OnClick unless designing or not Enabled.
    void DoClick();

    bool Hover() const { return FHover; }
    bool Pressed() const { return FPressed; }
    // The picture of the last paint (non-premultiplied ARGB); empty before
    // the first paint.
    const QImage& HitImage() const { return FHitImage; }

protected:
    void Paint() override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void SetLook(QStringList& look, const QStringList& lines);
    bool IsHit(const QPoint& pos) const;
    void FocusExit();

    bool FEnabled = true;
    bool FHover = false;
    bool FPressed = false;
    QImage FHitImage;
    TNotifyEvent FOnClick;
    TColor FColorFocused = clRed;
    QStringList FBtnNormal;
    QStringList FBtnDisabled;
    QStringList FBtnHover;
    QStringList FBtnPressed;
};
