#pragma once

#include <QLabel>
#include <QRect>
#include <QString>

// Where the index of a TKVIndexLabel goes.
enum IndexModeType { eSubscript = 0, eSuperscript = 1, eNone = 2 };

// A label that draws its caption followed by a smaller bold index text as a
// subscript or superscript. Only the text drawing is its own; frame, margins,
// alignment and the label's size hint follow QLabel, the size hint coming
// from the measured line. The caption is one line. The vertical alignment
// plays the toolkit label's layout: AlignBottom keeps the whole subscript
// above the bottom edge, AlignVCenter centres the caption's own height.
class TKVIndexLabel : public QLabel {
    Q_OBJECT
public:
    // The text drawing flags DoDrawText reads.
    static constexpr unsigned DT_CENTER = 0x1;
    static constexpr unsigned DT_RIGHT = 0x2;
    static constexpr unsigned DT_CALCRECT = 0x400;

    explicit TKVIndexLabel(QWidget* parent = nullptr);
    ~TKVIndexLabel() override;

    const QString& IndexText() const { return FIndexText; }
    void SetIndexText(const QString& value);
    IndexModeType IndexMode() const { return FIndexMode; }
    void SetIndexMode(IndexModeType value);

    // The label's font with its pixel height times 0.6 (cut toward zero),
    // bold.
    QFont IndexFont() const;

    // Where one line lands inside rect: the caption's and the index's boxes
    // and the measured box (0, 0, total width, height) that DoDrawText
    // returns.
    struct TextLayout {
        QRect caption;
        QRect index;  // empty for eNone
        QRect measured;
    };
    TextLayout Layout(const QRect& rect, unsigned flags) const;

    // Measures (DT_CALCRECT) or draws the line into rect; either way rect
    // becomes the measured box. painter may be null when measuring.
    void DoDrawText(QPainter* painter, QRect& rect, unsigned flags) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    unsigned AlignmentFlags() const;
    QFont CaptionFont() const;

    QString FIndexText;
    IndexModeType FIndexMode = eSubscript;
};
