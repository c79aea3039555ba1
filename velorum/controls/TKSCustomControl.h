#pragma once

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class QFont;
class QPainter;

// A colour as the form files hold it: 0x00BBGGRR. The highest byte (system
// colour codes, "default") is not looked up: only the three low bytes count.
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGreen = 0x008000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBtnShadow = 0xFF000010;
constexpr TColor cl3DDkShadow = 0xFF000015;

// An event handler of the own controls; the sender may be null.
using TNotifyEvent = std::function<void(QObject* sender)>;

// Opaque ARGB (0xAARRGGBB) of a TColor: alpha 255, red from the lowest byte,
// green from the second, blue from the third; the highest byte is ignored.
std::uint32_t ColorToArgb(TColor color);
QColor ColorToQColor(TColor color);

// Common base of the own windowed controls. Every paint composes the whole
// picture in FBuffer and copies it onto the control at once. The buffer starts
// either filled with BackColor or, when Transparent, with the parent's own
// picture (its background and its paintEvent, not its other children) under
// the control, captured afresh at every paint.
//
// Painting protocol (paintEvent runs it; derived controls implement Paint):
//   nothing while FPaintBlocked; PrepareBuffer; Paint draws onto FBuffer;
//   FBuffer goes onto the control; a transparent control captures again next
//   time.
//
// The toolkit's enabled state stays true; the derived controls keep an own
// Enabled flag. Setters repaint immediately (repaint(), not update()).
class TKSCustomControl : public QWidget {
    Q_OBJECT
public:
    explicit TKSCustomControl(QWidget* parent = nullptr);
    ~TKSCustomControl() override;

    bool AspectRatio() const { return FAspectRatio; }
    void SetAspectRatio(bool value);  // kept only; no drawing step reads it
    TColor BackColor() const { return FBackColor; }
    void SetBackColor(TColor value);
    bool Transparent() const { return FTransparent; }
    void SetTransparent(bool value);
    // TabStop: whether Tab reaches the control (off by default).
    bool TabStop() const { return focusPolicy() != Qt::NoFocus; }
    void SetTabStop(bool value);
    // Design mode of a form designer: the controls draw but raise no events.
    bool Designing() const { return FDesigning; }
    void SetDesigning(bool value) { FDesigning = value; }

    // Draws one line of text vertically centred in the band [top, top +
    // areaHeight) starting at x, and returns its measured box in whole pixels.
    // The text takes fontColor, or disabledColor when not enabled; the dotted
    // focus frame round the measured box always takes fontColor. The font's
    // em size is its pixel height (a point size is converted at the control's
    // logical resolution).
    void DrawGdiPlusText(QPainter& painter, const QFont& font, TColor fontColor,
                         TColor disabledColor, const QString& text, int x, int top, int areaHeight,
                         int& width, int& height, bool focusFrame, bool enabled) const;
    // Antialiased shapes and text.
    static void SetGraphicsQuality(QPainter& painter);
    // The pixel em size of a font at this control's logical resolution.
    int FontPixelHeight(const QFont& font) const;

protected:
    void paintEvent(QPaintEvent* event) final;
    // Step 3 of the painting protocol: draw the control onto FBuffer.
    virtual void Paint() = 0;
    // First step of every paint: size FBuffer to the control and fill it with
    // BackColor or the parent's picture under the control.
    void PrepareBuffer();

    QImage FBackground;
    QImage FBuffer;
    bool FCapturePending = true;
    // Set by this constructor; each derived constructor clears it last.
    bool FPaintBlocked = true;

private:
    void CaptureParentBackground();

    TColor FBackColor = clBlack;
    bool FTransparent = false;
    bool FAspectRatio = false;
    bool FDesigning = false;
};
