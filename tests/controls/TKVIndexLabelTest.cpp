/*
 * Checks TKVIndexLabel, which draws a caption followed by a smaller bold index text that is
 * lowered as a subscript, raised as a superscript or left out. Every test starts from the same
 * fixture: a white 200 x 60 host holding the label at (10,10), 180 x 40, with a 16-pixel font,
 * black text, caption "CO", index "2" and top-left alignment. Layout results are compared with
 * extents taken from QFontMetrics. Drawn results are checked by finding the box of non-white
 * pixels inside a region of a grab of the host, and each grab is saved as a screenshot.
 */
#include "controls/TKVIndexLabel.h"

#include "ControlsSupport.h"

#include <QFontMetrics>
#include <QTest>

#include <memory>

using namespace controls_test;

namespace {

// Both the host's background and the colour InkBox treats as empty, so any pixel of another colour
// counts as ink.
const QColor kWhite(255, 255, 255);

// The box of the pixels of a rectangle that are not the background.
QRect InkBox(const QImage& image, const QRect& area, QColor background) {
    // A default QRect is null and uniting a pixel into it yields that pixel, so the box grows
    // pixel by pixel and an area without ink returns an empty rect, which the tests check with
    // isEmpty.
    QRect box;
    // QRect's bottom() and right() are inclusive, hence the <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (QColor(image.pixel(x, y)) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

class IndexLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The label is created as a child of host, so host deletes it; the unique_ptr frees both
        // when the fixture is torn down.
        host = std::make_unique<QWidget>();
        host->resize(200, 60);
        PaintHost(*host, kWhite);
        label = new TKVIndexLabel(host.get());
        // A pixel size rather than a point size keeps the index font at 16 x 0.6 whatever the
        // screen's dpi, which the first test relies on.
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(16);
        label->setFont(font);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
        label->setText(QStringLiteral("CO"));
        label->SetIndexText(QStringLiteral("2"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label's offset of 10,10 in the host is why the pixel tests add 10 to label
        // coordinates and why its right edge lies at host column 190.
        label->setGeometry(10, 10, 180, 40);
        host->show();
        // An assertion in SetUp ends the test if the window never shows, since every grab below
        // needs a painted window.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // Extents as the label measures them.
    QSize Extent(const QString& text, const QFont& font) const {
        // Advance width and line height, not the ink bounds, so these values match the label's
        // layout arithmetic exactly.
        const QFontMetrics metrics(font);
        return QSize(metrics.horizontalAdvance(text), metrics.height());
    }

    std::unique_ptr<QWidget> host;
    TKVIndexLabel* label = nullptr;
};

}  // namespace

// The point-size check converts 12 pt to pixels with the label's logical dpi first and then
// applies 0.6; at 96 dpi, 12 pt gives 16 px and again an index of 9 px.
TEST_F(IndexLabelTest, IndexFontIsSixTenthsOfTheHeightAndBold) {
    const QFont index = label->IndexFont();
    EXPECT_EQ(index.pixelSize(), 9);  // 16 x 0.6 cut toward zero
    EXPECT_TRUE(index.bold());
    EXPECT_EQ(index.family(), label->font().family());
    QFont points(QStringLiteral("DejaVu Sans"), 12);  // 16 pixels at 96 dpi
    label->setFont(points);
    EXPECT_EQ(label->IndexFont().pixelSize(),
              static_cast<int>(qRound(12 * label->logicalDpiY() / 72.0) * 0.6));
}

TEST_F(IndexLabelTest, LayoutOfEachModeAndAlignment) {
    const QSize caption = Extent(QStringLiteral("CO"), label->font());
    const QSize index = Extent(QStringLiteral("2"), label->IndexFont());
    const int cx = caption.width();
    const int cy = caption.height();
    const int ix = index.width();
    const int iy = index.height();
    // The 1 is the one-pixel gap between caption and index, which is also why the index rect below
    // starts at c.x + cx + 1.
    const int tw = cx + ix + 1;
    // The origin at (5,7) shows that Layout adds the rectangle's offset, while DT_CALCRECT below
    // reports a size from (0,0).
    const QRect rect(5, 7, 180, 40);

    struct Case {
        IndexModeType mode;
        unsigned flags;
        int x;          // left edge of the line
        int indexTop;   // -1: no index
        int measuredH;  // with the label's top layout
        int width;
    };
    // The subscript's top offset is 0.6 of the caption height, truncated; a caption 19 pixels high
    // would give 11.
    const int sub = static_cast<int>(0.6 * cy);
    // Centred lines start at half the free width, with integer division, and right-aligned ones at
    // 185, the rect's right edge plus one, minus the line width; with eNone the line is just the
    // caption.
    const Case cases[] = {
        {eSubscript, 0, 5, 7 + sub, cy, tw},
        {eSuperscript, 0, 5, 7, cy, tw},
        {eNone, 0, 5, -1, cy, cx},
        {eSubscript, TKVIndexLabel::DT_CENTER, 5 + (180 - tw) / 2, 7 + sub, cy, tw},
        {eSubscript, TKVIndexLabel::DT_RIGHT, 185 - tw, 7 + sub, cy, tw},
        {eNone, TKVIndexLabel::DT_RIGHT, 185 - cx, -1, cy, cx},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flags " << c.flags);
        label->SetIndexMode(c.mode);
        // A flags value of 0 means left alignment; DT_CENTER and DT_RIGHT move the whole
        // caption-plus-index line together.
        const TKVIndexLabel::TextLayout layout = label->Layout(rect, c.flags);
        EXPECT_EQ(layout.caption, QRect(c.x, 7, cx, cy));
        if (c.indexTop < 0) {
            EXPECT_TRUE(layout.index.isEmpty());
        } else {
            EXPECT_EQ(layout.index, QRect(c.x + cx + 1, c.indexTop, ix, iy));
        }
        QRect measured = rect;
        // With DT_CALCRECT and no painter nothing is drawn; only the size is written back into
        // measured, and under the label's top alignment the height stays the caption's even for a
        // subscript.
        label->DoDrawText(nullptr, measured, c.flags | TKVIndexLabel::DT_CALCRECT);
        EXPECT_EQ(measured, QRect(0, 0, c.width, c.measuredH));
    }

    // A bottom layout measures the whole subscript.
    label->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    label->SetIndexMode(eSubscript);
    // Under bottom alignment the measured height reaches the bottom of the lowered index: 0.6 x cy
    // plus the index height, truncated, while a superscript stays within the caption height.
    EXPECT_EQ(label->Layout(rect, 0).measured.height(), static_cast<int>(0.6 * cy + iy));
    label->SetIndexMode(eSuperscript);
    EXPECT_EQ(label->Layout(rect, 0).measured.height(), cy);
}

// An empty caption is measured as a single space, so a label without text keeps the height of a
// text line rather than collapsing to zero.
TEST_F(IndexLabelTest, EmptyCaptionKeepsATextHeight) {
    label->setText(QString());
    label->SetIndexMode(eNone);
    const QSize blank = Extent(QStringLiteral(" "), label->font());
    EXPECT_EQ(label->sizeHint(), blank);
    EXPECT_GT(label->sizeHint().height(), 0);
}

TEST_F(IndexLabelTest, SubscriptAndSuperscriptPixels) {
    const QSize caption = Extent(QStringLiteral("CO"), label->font());
    // Host coordinates: the index area starts just past the caption and its gap and is 30 wide,
    // enough for one index glyph.
    const QRect indexArea(10 + caption.width() + 1, 10, 30, 40);
    const QRect captionArea(10, 10, caption.width(), 40);

    QImage shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("indexlabel_subscript"));
    const QRect captionInk = InkBox(shot, captionArea, kWhite);
    QRect indexInk = InkBox(shot, indexArea, kWhite);
    ASSERT_FALSE(captionInk.isEmpty());
    ASSERT_FALSE(indexInk.isEmpty());
    // The subscript's ink cannot start above the label top plus its 0.6 x caption-height offset.
    EXPECT_GE(indexInk.top(), 10 + static_cast<int>(0.6 * caption.height()));
    EXPECT_GT(indexInk.bottom(), captionInk.bottom());  // hangs below the caption
    EXPECT_LT(indexInk.height(), captionInk.height());  // smaller

    // captionInk from the subscript shot is kept for the following checks, since the caption does
    // not move when only the index mode changes.
    label->SetIndexMode(eSuperscript);
    shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("indexlabel_superscript"));
    indexInk = InkBox(shot, indexArea, kWhite);
    ASSERT_FALSE(indexInk.isEmpty());
    EXPECT_LE(indexInk.top(), captionInk.top() + 1);
    EXPECT_LT(indexInk.bottom(), captionInk.bottom());

    label->SetIndexMode(eNone);
    shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("indexlabel_none"));
    EXPECT_TRUE(InkBox(shot, indexArea, kWhite).isEmpty());
    // Removing the index leaves the caption's ink box exactly where it was.
    EXPECT_EQ(InkBox(shot, captionArea, kWhite), captionInk);
}

TEST_F(IndexLabelTest, DisabledLabelDrawsCaptionAndIndexInGrey) {
    label->setEnabled(false);
    const QImage shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("indexlabel_disabled"));
    // Tracks the smallest red channel over the whole label; text that is normally black must come
    // out no darker than grey 128, and that grey must be reached.
    int darkest = 255;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 190; ++x)
            darkest = std::min(darkest, QColor(shot.pixel(x, y)).red());
    EXPECT_EQ(darkest, 128);
}

TEST_F(IndexLabelTest, RightAlignedIndexEndsAtTheRightEdge) {
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    const QImage shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("indexlabel_right_aligned"));
    const QSize caption = Extent(QStringLiteral("CO"), label->font());
    const QSize index = Extent(QStringLiteral("2"), label->IndexFont());
    // With right alignment the index ends at the label's right edge, host column 190, and the
    // caption sits one gap further left.
    const int indexLeft = 190 - index.width();
    const QRect indexInk = InkBox(shot, QRect(indexLeft, 10, index.width(), 40), kWhite);
    const QRect captionInk =
        InkBox(shot, QRect(indexLeft - 1 - caption.width(), 10, caption.width(), 40), kWhite);
    ASSERT_FALSE(indexInk.isEmpty());
    ASSERT_FALSE(captionInk.isEmpty());
    // Everything from the label's left edge up to the caption's start must be empty, so the line
    // was moved right as a whole.
    EXPECT_TRUE(
        InkBox(shot, QRect(10, 10, indexLeft - 1 - caption.width() - 10, 40), kWhite).isEmpty());
    EXPECT_LE(indexInk.right(), 189);
    EXPECT_LT(captionInk.right(), indexInk.left());
}

TEST_F(IndexLabelTest, SizeHintFollowsTheMeasuredLine) {
    const QSize caption = Extent(QStringLiteral("CO"), label->font());
    const QSize index = Extent(QStringLiteral("2"), label->IndexFont());
    // The size hint is exactly the measured line: caption plus gap plus index wide, caption high.
    EXPECT_EQ(label->sizeHint(), QSize(caption.width() + index.width() + 1, caption.height()));
    label->SetIndexText(QStringLiteral("2x"));
    EXPECT_EQ(label->sizeHint().width(),
              caption.width() + Extent(QStringLiteral("2x"), label->IndexFont()).width() + 1);
    label->setMargin(3);
    // A margin of 3 is added on both top and bottom, so the height grows by 6.
    EXPECT_EQ(label->sizeHint().height(), caption.height() + 6);
}
