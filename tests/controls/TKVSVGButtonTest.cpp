/*
 * Checks TKVSVGButton, a button that renders SVG text as its picture, and the colour helpers
 * ColorToArgb and ColorToQColor. The fixture puts an 80 x 80 transparent button at (20,10) in a
 * 120 x 100 host of kHostColor, loads kArtwork as the normal look and records the sender of each
 * OnClick. Hover and click depend on HitImage, the rendered picture: transparent or black pixels
 * count as no artwork, and it stays null until the button has painted. Pixels are read through
 * grabs of the host at named points of the artwork, so the parent's background is included.
 */
#include "controls/TKVSVGButton.h"

#include "ControlsSupport.h"

#include <QScreen>
#include <QTest>

#include <memory>
#include <vector>

using namespace controls_test;

namespace {

// 80 x 80 artwork: a green disc with a white triangle and a pure black square
// inside; the corners are transparent.
const char* const kArtwork = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="40" cy="40" r="36" fill="rgb(40,150,60)"/>
<polygon points="32,24 32,56 60,40" fill="#ffffff"/>
<rect x="16" y="34" width="10" height="12" fill="#000000"/>
<rect x="2" y="66" width="10" height="10" fill="rgb(100,100,100)" fill-opacity="0.15"/>
</svg>)svg";
// A second look: an orange disc.
const char* const kOtherLook = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="40" cy="40" r="36" fill="rgb(230,120,20)"/>
</svg>)svg";

// Points in button coordinates: kDisc is on the disc below the triangle, kWhite inside the
// triangle, kBlack inside the black square, kCorner outside the disc, and kFaint in the faint
// square, which lies outside the disc.
const QPoint kDisc(40, 70);
const QPoint kWhite(38, 40);
const QPoint kBlack(20, 40);
const QPoint kCorner(3, 3);
const QPoint kFaint(6, 70);  // inside the 15 % opaque square
const QColor kHostColor(30, 60, 120);
const QColor kGreen(40, 150, 60);

class SvgButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(120, 100);
        PaintHost(*host, kHostColor);
        button = new TKVSVGButton(host.get());
        button->setGeometry(20, 10, 80, 80);
        button->SetTransparent(true);
        button->SetBtnNormal(QString::fromUtf8(kArtwork));
        button->SetOnClick([this](QObject* sender) { senders.push_back(sender); });
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    // The button's pixel at a point of the button, read through the host.
    QColor Pixel(QPoint p) { return At(Grab(*host), p.x() + 20, p.y() + 10); }

    std::unique_ptr<QWidget> host;
    TKVSVGButton* button = nullptr;
    std::vector<QObject*> senders;
};

// The expected colour after a brightness change: each channel moved by delta and clamped to
// 0..255, so green (40,150,60) brightened by 20 becomes (60,170,80).
QColor Shifted(QColor c, int delta) {
    auto ch = [delta](int v) { return std::clamp(v + delta, 0, 255); };
    return QColor(ch(c.red()), ch(c.green()), ch(c.blue()));
}

}  // namespace

// The top byte of TColor is ignored and the low three bytes are red, green, blue, from lowest to
// highest; for example 0x00123456 gives red 0x56, green 0x34, blue 0x12 and opaque alpha,
// 0xFF563412.
TEST(ColorToArgbTest, UsesTheThreeLowBytesAsRedGreenBlue) {
    struct Case {
        TColor color;
        std::uint32_t argb;
    };
    const Case cases[] = {
        {0x0000FF, 0xFFFF0000u},    // red in toolkit order
        {0x00FF00, 0xFF00FF00u},    //
        {0xFF0000, 0xFF0000FFu},    // blue
        {0x00123456, 0xFF563412u},  //
        {0xFF000010, 0xFF100000u},  // system colour code: not looked up
        {0x20000000, 0xFF000000u},  // "default": black
        {clWhite, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ColorToArgb(c.color), c.argb) << std::hex << c.color;
    EXPECT_EQ(ColorToQColor(0x0000FF), QColor(255, 0, 0));
}

TEST_F(SvgButtonTest, NormalLookSitsOnTheParentsColourWhenTransparent) {
    const QImage shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("svgbutton_normal"));
    EXPECT_EQ(Pixel(kDisc), kGreen);
    EXPECT_EQ(Pixel(kWhite), QColor(255, 255, 255));
    EXPECT_EQ(Pixel(kBlack), QColor(0, 0, 0));
    EXPECT_EQ(Pixel(kCorner), kHostColor);

    // The parent's picture is taken again at every paint.
    PaintHost(*host, QColor(200, 30, 30));
    // After the host's colour changes, the transparent corner follows it without the button being
    // touched.
    EXPECT_EQ(Pixel(kCorner), QColor(200, 30, 30));
}

TEST_F(SvgButtonTest, OpaqueButtonFillsUncoveredPartsWithBackColor) {
    button->SetTransparent(false);
    // An opaque button fills the parts the picture leaves uncovered with BackColor, which is black
    // by default.
    EXPECT_EQ(Pixel(kCorner), QColor(0, 0, 0));
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_opaque_backcolor_black"));
    button->SetBackColor(0x00C0FF);  // orange in toolkit order
    // 0x00C0FF has red FF, green C0 and blue 00, hence (255,192,0).
    EXPECT_EQ(Pixel(kCorner), QColor(255, 192, 0));
    EXPECT_EQ(Pixel(kDisc), kGreen);
}

TEST_F(SvgButtonTest, HoverBrightensAndPressDarkensOpaquePixels) {
    Move(*button, kDisc);
    EXPECT_TRUE(button->Hover());
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_hover"));
    // Hover adds 20 to every channel of opaque pixels, while transparent parts still show the
    // host.
    EXPECT_EQ(Pixel(kDisc), Shifted(kGreen, 20));
    EXPECT_EQ(Pixel(kWhite), QColor(255, 255, 255));  // clamped
    EXPECT_EQ(Pixel(kCorner), kHostColor);
    // Too faint for the change: the picture keeps its colour there.
    const QColor faint = QColor::fromRgba(button->HitImage().pixel(kFaint));
    EXPECT_LT(faint.alpha(), 50);
    EXPECT_NEAR(faint.red(), 100, 4);

    Press(*button, kDisc);
    EXPECT_TRUE(button->Pressed());
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_pressed"));
    // Pressing subtracts 20, so white becomes 235 and black cannot go below 0.
    EXPECT_EQ(Pixel(kDisc), Shifted(kGreen, -20));
    EXPECT_EQ(Pixel(kBlack), QColor(0, 0, 0));  // clamped
    EXPECT_EQ(Pixel(kWhite), QColor(235, 235, 235));

    // Leaving the control returns to the plain picture.
    Leave(*button);
    EXPECT_FALSE(button->Hover());
    EXPECT_FALSE(button->Pressed());
    EXPECT_EQ(Pixel(kDisc), kGreen);
}

TEST_F(SvgButtonTest, PointerOverTransparentPartIsNoHover) {
    Move(*button, kCorner);
    EXPECT_FALSE(button->Hover());
    EXPECT_EQ(Pixel(kDisc), kGreen);
    // Moving from the corner onto the black square still gives no hover, because black pixels are
    // treated like transparent ones.
    Move(*button, kBlack);  // black counts as no artwork
    EXPECT_FALSE(button->Hover());
}

TEST_F(SvgButtonTest, LosingTheFocusReturnsToThePlainPicture) {
    // Tab stop is set before setFocus, and the assertion checks the focus was actually taken
    // before the hover and press.
    button->SetTabStop(true);
    button->setFocus();
    ASSERT_TRUE(button->hasFocus());
    Move(*button, kDisc);
    Press(*button, kDisc);
    // Losing the focus clears both hover and pressed, even while the pointer stays over the disc.
    button->clearFocus();
    EXPECT_FALSE(button->Hover());
    EXPECT_FALSE(button->Pressed());
    EXPECT_EQ(Pixel(kDisc), kGreen);
}

TEST_F(SvgButtonTest, DisabledWithoutItsOwnLookIsGreyWithoutBrightnessChange) {
    Move(*button, kDisc);
    // The button's own flag is switched, not QWidget's; the hover set just before adds no
    // brightening to the disabled picture.
    button->SetEnabled(false);
    EXPECT_TRUE(button->isEnabled());  // the toolkit's state is left alone
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_disabled_grey"));
    // 0.213 R + 0.715 G + 0.072 B
    const int grey = qRound(0.213 * 40 + 0.715 * 150 + 0.072 * 60);
    EXPECT_EQ(Pixel(kDisc), QColor(grey, grey, grey));
    EXPECT_EQ(Pixel(kCorner), kHostColor);

    // A disabled look of its own is drawn in its own colours, with no greyscale.
    button->SetBtnDisabled(QString::fromUtf8(kOtherLook));
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_disabled_own_look"));
    EXPECT_EQ(Pixel(kDisc), QColor(230, 120, 20));
}

TEST_F(SvgButtonTest, GivenLooksReplaceTheNormalOneAndStillChangeBrightness) {
    button->SetBtnHover(QString::fromUtf8(kOtherLook));
    Move(*button, kDisc);
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_hover_own_look"));
    // The hover look's orange (230,120,20) brightened by 20.
    EXPECT_EQ(Pixel(kDisc), QColor(250, 140, 40));

    const char* const blueLook = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 80 80">
<circle cx="40" cy="40" r="36" fill="rgb(20,40,200)"/></svg>)svg";
    button->SetBtnPressed(QString::fromUtf8(blueLook));
    Press(*button, kDisc);
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_pressed_own_look"));
    // The pressed look's blue (20,40,200) darkened by 20 gives (0,20,180); the hover's brightening
    // is not added on top.
    EXPECT_EQ(Pixel(kDisc), QColor(0, 20, 180));
}

TEST_F(SvgButtonTest, PictureKeepsItsAspectRatioCentred) {
    // At 100 x 80 the square picture stays 80 x 80 and centred, with the 10-pixel strips on both
    // sides showing the host.
    button->resize(100, 80);  // 10 pixels wider each side
    QImage shot = Grab(*button);
    EXPECT_EQ(At(shot, 5, 40), kHostColor);
    EXPECT_EQ(At(shot, 10 + kWhite.x(), kWhite.y()), QColor(255, 255, 255));
    EXPECT_EQ(At(shot, 10 + kDisc.x(), kDisc.y()), kGreen);
    EXPECT_EQ(At(shot, 95, 40), kHostColor);

    // At 160 x 40 the picture is scaled to 40 x 40 at x 60..100: the disc has radius 18 around
    // (80,20), (80,20) falls in the scaled triangle, and columns 55 and 105 lie outside the
    // picture.
    button->resize(160, 40);  // half the height: a disc 36 pixels across in the middle
    shot = Grab(*button);
    EXPECT_EQ(At(shot, 80, 35), kGreen);
    EXPECT_EQ(At(shot, 80, 20), QColor(255, 255, 255));
    EXPECT_EQ(At(shot, 55, 20), kHostColor);
    EXPECT_EQ(At(shot, 105, 20), kHostColor);
    // HitImage covers the whole widget, not only the picture's square.
    EXPECT_EQ(button->HitImage().size(), QSize(160, 40));
}

TEST_F(SvgButtonTest, ReleaseRaisesOnClickOnlyOverDrawnNonBlackPixels) {
    struct Case {
        QPoint at;
        size_t clicks;
    };
    // The clicks follow HitImage: drawn non-black pixels click, the transparent corner and the
    // black square do not; Pressed is cleared after every release.
    const Case cases[] = {{kDisc, 1}, {kWhite, 1}, {kCorner, 0}, {kBlack, 0}};
    for (const Case& c : cases) {
        senders.clear();
        Press(*button, c.at);
        Release(*button, c.at);
        EXPECT_EQ(senders.size(), c.clicks) << c.at.x() << ',' << c.at.y();
        EXPECT_FALSE(button->Pressed());
    }
    senders.clear();
    Press(*button, kDisc);
    Release(*button, kDisc);
    ASSERT_EQ(senders.size(), 1u);
    // OnClick passes nullptr as the sender, not the button.
    EXPECT_EQ(senders[0], nullptr);

    // Other buttons do nothing.
    senders.clear();
    // A right-button press neither sets Pressed nor clicks on release.
    Press(*button, kDisc, Qt::RightButton);
    EXPECT_FALSE(button->Pressed());
    Release(*button, kDisc, Qt::RightButton);
    EXPECT_TRUE(senders.empty());
}

TEST_F(SvgButtonTest, ClickThroughTheWindowSystem) {
    // Through the window system, the same hit rule applies: the disc clicks and the corner does
    // not.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, kDisc);
    EXPECT_EQ(senders.size(), 1u);
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, kCorner);
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(SvgButtonTest, SpaceOrEnterReleaseClicks) {
    button->SetTabStop(true);
    button->setFocus();
    // Space clicks on its release only; Return and Enter each click through keyClick's press and
    // release, and other keys do nothing.
    QTest::keyPress(button, Qt::Key_Space);
    EXPECT_TRUE(senders.empty());  // the press alone does nothing
    QTest::keyRelease(button, Qt::Key_Space);
    EXPECT_EQ(senders.size(), 1u);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::keyClick(button, Qt::Key_Enter);
    EXPECT_EQ(senders.size(), 3u);
    QTest::keyClick(button, Qt::Key_A);
    EXPECT_EQ(senders.size(), 3u);
    // Held keys repeat; the repeated releases do not click.
    QKeyEvent repeat(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), true);
    QApplication::sendEvent(button, &repeat);
    EXPECT_EQ(senders.size(), 3u);
    for (QObject* sender : senders)
        EXPECT_EQ(sender, nullptr);
}

// With the button's own flag off, mouse, keys and even DoClick are ignored; after re-enabling,
// DoClick raises exactly one click.
TEST_F(SvgButtonTest, OwnEnabledFlagFalseIgnoresMouseAndKeys) {
    button->SetEnabled(false);
    button->setFocus();
    Move(*button, kDisc);
    EXPECT_FALSE(button->Hover());
    Press(*button, kDisc);
    EXPECT_FALSE(button->Pressed());
    Release(*button, kDisc);
    QTest::keyClick(button, Qt::Key_Space);
    button->DoClick();
    EXPECT_TRUE(senders.empty());

    button->SetEnabled(true);
    button->DoClick();
    EXPECT_EQ(senders.size(), 1u);
}

TEST_F(SvgButtonTest, DesignModeRaisesNothing) {
    button->SetDesigning(true);
    button->setFocus();
    Move(*button, kDisc);
    Press(*button, kDisc);
    Release(*button, kDisc);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_TRUE(senders.empty());
    // In design mode hover still brightens the picture although nothing is raised.
    EXPECT_EQ(Pixel(kDisc), Shifted(kGreen, 20));  // still drawn as usual
}

TEST_F(SvgButtonTest, UnparsableSvgDrawsNothingAndOnlyTheKeyboardClicks) {
    // Unparsable SVG renders nothing, so HitImage has no artwork and the mouse cannot click, but
    // Return still does.
    button->SetBtnNormal(QStringLiteral("<svg this is not"));
    SaveScreenshot(Grab(*host), QStringLiteral("svgbutton_unparsable"));
    EXPECT_EQ(Pixel(kDisc), kHostColor);
    Press(*button, kDisc);
    Release(*button, kDisc);
    EXPECT_TRUE(senders.empty());
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_EQ(senders.size(), 1u);

    // An empty list also draws nothing.
    button->SetBtnNormal(QStringList());
    EXPECT_EQ(Pixel(kDisc), kHostColor);
}

TEST_F(SvgButtonTest, RepaintsOnlyWhenAPropertyChanges) {
    PaintCounter counter(*button);
    // Setting a value equal to the current one causes no paint for the look, the enabled flag or
    // transparency.
    button->SetBtnNormal(QString::fromUtf8(kArtwork));  // same text
    button->SetEnabled(true);
    button->SetTransparent(true);
    EXPECT_EQ(counter.count, 0);

    const QImage before = button->HitImage();
    // SetAspectRatio(true) repaints once but leaves HitImage unchanged for this square artwork.
    button->SetAspectRatio(true);
    EXPECT_EQ(counter.count, 1);
    EXPECT_EQ(button->HitImage(), before);
    button->SetBtnNormal(QString::fromUtf8(kOtherLook));
    EXPECT_EQ(counter.count, 2);
    button->SetColorFocused(clGreen);
    EXPECT_EQ(counter.count, 3);
}

TEST(SvgButtonUnpaintedTest, NoPictureYetMeansNoHoverAndNoClick) {
    // This button has no host and is never shown, so it never paints and HitImage stays null.
    TKVSVGButton button;
    button.resize(80, 80);
    button.SetBtnNormal(QString::fromUtf8(kArtwork));
    int clicks = 0;
    button.SetOnClick([&clicks](QObject*) { ++clicks; });
    ASSERT_TRUE(button.HitImage().isNull());
    Move(button, kDisc);
    EXPECT_FALSE(button.Hover());
    Press(button, kDisc);
    // The press is still recorded and cleared on release, but with a null HitImage there is no
    // hover and no click.
    EXPECT_TRUE(button.Pressed());
    Release(button, kDisc);
    EXPECT_FALSE(button.Pressed());
    EXPECT_EQ(clicks, 0);
}

TEST_F(SvgButtonTest, OnScreenPictureMatchesTheGrab) {
    // The window system's own paint path (backing store), not grab().
    host->repaint();
    QApplication::processEvents();
    // Reading the window from the screen checks the real paint path, which can differ from grab():
    // the corner must show the host and the disc its green.
    const QImage screen =
        host->screen()->grabWindow(host->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(screen.isNull());
    SaveScreenshot(screen, QStringLiteral("svgbutton_on_screen"));
    EXPECT_EQ(At(screen, kCorner.x() + 20, kCorner.y() + 10), kHostColor);
    EXPECT_EQ(At(screen, kDisc.x() + 20, kDisc.y() + 10), kGreen);
}
