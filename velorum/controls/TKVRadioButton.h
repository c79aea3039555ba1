#pragma once

#include "controls/TKSCustomControl.h"

#include <QFont>
#include <QString>

// A radio button drawn by hand: an outer circle (the white area) with an
// outline, an inner circle (the check area) when checked, and a caption
// beside it, with separate colours for the own Enabled flag's false state.
// Checking a button unchecks the buttons of exactly this class with the same
// GroupIndex on the same parent, and every plain QRadioButton there. The user
// cannot uncheck a button; only a sibling or SetChecked can.
//
// The caption's accelerator is the Qt mnemonic of RBText (Alt + the letter
// after '&'). The dotted focus frame round the caption shows the keyboard
// focus.
class TKVRadioButton : public TKSCustomControl {
    Q_OBJECT
public:
    explicit TKVRadioButton(QWidget* parent = nullptr);
    ~TKVRadioButton() override;

    bool Checked() const { return FChecked; }
    // Ignored while the own Enabled flag is false. Checking raises
    // RBOnClicked (not when designing), then unchecks the siblings.
    void SetChecked(bool value);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value) { Store(FEnabled, value); }
    // true: circle at the left and caption right of it; false: caption left,
    // circle at the right edge.
    bool RBLeftOrRight() const { return FRBLeftOrRight; }
    void SetRBLeftOrRight(bool value) { Store(FRBLeftOrRight, value); }
    const TNotifyEvent& RBOnClicked() const { return FRBOnClicked; }
    void SetRBOnClicked(TNotifyEvent handler) { FRBOnClicked = std::move(handler); }

    TColor RBWhiteArea() const { return FRBWhiteArea; }
    void SetRBWhiteArea(TColor value) { Store(FRBWhiteArea, value); }
    TColor RBWhiteAreaLine() const { return FRBWhiteAreaLine; }
    void SetRBWhiteAreaLine(TColor value) { Store(FRBWhiteAreaLine, value); }
    // Also the caption's colour while disabled.
    TColor RBDisabledWhiteArea() const { return FRBDisabledWhiteArea; }
    void SetRBDisabledWhiteArea(TColor value) { Store(FRBDisabledWhiteArea, value); }
    TColor RBDisabledWhiteAreaLine() const { return FRBDisabledWhiteAreaLine; }
    void SetRBDisabledWhiteAreaLine(TColor value) { Store(FRBDisabledWhiteAreaLine, value); }
    TColor RBCheckArea() const { return FRBCheckArea; }
    void SetRBCheckArea(TColor value) { Store(FRBCheckArea, value); }
    // Kept only: the inner circle has no outline.
    TColor RBCheckAreaLine() const { return FRBCheckAreaLine; }
    void SetRBCheckAreaLine(TColor value) { Store(FRBCheckAreaLine, value); }
    TColor RBDisabledCheckArea() const { return FRBDisabledCheckArea; }
    void SetRBDisabledCheckArea(TColor value) { Store(FRBDisabledCheckArea, value); }
    // Kept only.
    TColor RBDisabledCheckAreaLine() const { return FRBDisabledCheckAreaLine; }
    void SetRBDisabledCheckAreaLine(TColor value) { Store(FRBDisabledCheckAreaLine, value); }
    // Stored as at least RBCheckAreaRadius + 1.
    int RBWhiteAreaRadius() const { return FRBWhiteAreaRadius; }
    void SetRBWhiteAreaRadius(int value);
    int RBCheckAreaRadius() const { return FRBCheckAreaRadius; }
    void SetRBCheckAreaRadius(int value) { Store(FRBCheckAreaRadius, value); }

    const QString& RBText() const { return FRBText; }
    void SetRBText(const QString& value);
    const QFont& RBTextFont() const { return FRBTextFont; }
    void SetRBTextFont(const QFont& value) { Store(FRBTextFont, value); }
    TColor RBTextFontColor() const { return FRBTextFontColor; }
    void SetRBTextFontColor(TColor value) { Store(FRBTextFontColor, value); }

    int GroupIndex() const { return FGroupIndex; }
    void SetGroupIndex(int value) { FGroupIndex = value; }
    int RBLeftMargin() const { return FRBLeftMargin; }
    void SetRBLeftMargin(int value) { Store(FRBLeftMargin, value); }
    int RBLeftSpace() const { return FRBLeftSpace; }
    void SetRBLeftSpace(int value) { Store(FRBLeftSpace, value); }
    int RBTopMargin() const { return FRBTopMargin; }
    void SetRBTopMargin(int value) { Store(FRBTopMargin, value); }
    int RBTopSpace() const { return FRBTopSpace; }
    void SetRBTopSpace(int value) { Store(FRBTopSpace, value); }

    bool Focused() const { return FFocused; }
    bool MouseEntered() const { return FMouseEntered; }
    bool Pressed() const { return FPressed; }

protected:
    void Paint() override;
    bool event(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    template <class T>
    void Store(T& field, const T& value) {
        if (field == value)
            return;
        field = value;
        repaint();
    }
    void UncheckSiblings();
    void ClickProcessing();
    void FocusChanged(QWidget* now);

    bool FFocused = false;
    bool FEnabled = true;
    bool FChecked = false;
    bool FMouseEntered = false;
    bool FPressed = false;
    bool FClickArmed = false;  // the left button went down on the control
    int FShortcutId = 0;
    bool FRBLeftOrRight = true;
    TNotifyEvent FRBOnClicked;
    TColor FRBWhiteArea = clWhite;
    TColor FRBWhiteAreaLine = clGreen;
    TColor FRBDisabledWhiteArea = clGray;
    TColor FRBDisabledWhiteAreaLine = clSilver;
    int FRBWhiteAreaRadius = 20;
    TColor FRBCheckArea = clGreen;
    TColor FRBCheckAreaLine = clDefault;
    TColor FRBDisabledCheckArea = clBtnShadow;
    TColor FRBDisabledCheckAreaLine = cl3DDkShadow;
    int FRBCheckAreaRadius = 10;
    QString FRBText;
    QFont FRBTextFont;
    TColor FRBTextFontColor = clWhite;
    int FGroupIndex = 0;
    int FRBLeftMargin = 0;
    int FRBLeftSpace = 0;
    int FRBTopMargin = 0;
    int FRBTopSpace = 0;
};
