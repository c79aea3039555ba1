/*
 * Checks TKVRadioButton, a custom-drawn radio button made of a circle and a caption, against
 * pixels of its grabbed image and against its own state accessors. The fixture only provides a
 * dark 320 x 220 host; Add places each new button on it, so all buttons added in one test are
 * siblings of the same parent. The tests cover the default look, checked and disabled colours,
 * transparency, how checking one button unchecks others of the same group index, when the click
 * callback is raised, input by mouse, keys and accelerator, the placement of the circle on the
 * right, the dotted focus frame and the repaint on hover.
 */
#include "controls/TKVRadioButton.h"

#include "ControlsSupport.h"

#include <QButtonGroup>
#include <QFontMetricsF>
#include <QRadioButton>
#include <QTest>

#include <memory>
#include <vector>

using namespace controls_test;

namespace {

// kGreen is the circle's outline and checked inner circle, kWhite its fill and kBlack the default
// background of the button.
const QColor kGreen(0, 128, 0);
const QColor kWhite(255, 255, 255);
const QColor kBlack(0, 0, 0);

// Per-channel difference; every channel must be within the tolerance.
bool Near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// An antialiased one-pixel outline: mostly the line's colour, blended with
// the fill inside and the background outside.
bool Outline(QColor pixel, QColor line) {
    // A tolerance of 48 lets an antialiased outline pixel pass although it is blended with the
    // white fill or the background.
    return Near(pixel, line, 48);
}

// The box of the pixels in [x0, x1) that differ from the background colour.
QRect InkBox(const QImage& image, int x0, int x1, QColor background) {
    // Unlike the label test's helper, this scans every row and a half-open column range, so the
    // circle's columns can be left out by the caller.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = x0; x < x1; ++x)
            if (QColor(image.pixel(x, y)) != background)
                box |= QRect(x, y, 1, 1);
    return box;
}

// A derived class: checking leaves it alone.
class DerivedRadioButton : public TKVRadioButton {
public:
    using TKVRadioButton::TKVRadioButton;
};

class RadioButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(320, 220);
        // The host's colour differs from the button's black background, so the transparency test
        // can tell which one shows.
        PaintHost(*host, QColor(40, 40, 60));
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    TKVRadioButton* Add(int x, int y) {
        // The host owns each button; show() is needed because a child created after its parent is
        // already visible stays hidden until shown.
        auto* button = new TKVRadioButton(host.get());
        button->move(x, y);
        button->show();
        return button;
    }

    // The caption's measured box as DrawGdiPlusText measures it.
    static QSizeF CaptionBox(const TKVRadioButton& button) {
        // Mirrors the button's caption measurement: its font resized to the pixel height
        // FontPixelHeight gives, a sans-serif hint, and a bounding rect far larger than any
        // caption so the box does not limit the text.
        QFont font(button.RBTextFont());
        font.setPixelSize(button.FontPixelHeight(button.RBTextFont()));
        font.setStyleHint(QFont::SansSerif);
        return QFontMetricsF(font)
            .boundingRect(QRectF(0, 0, 1500, 200), Qt::AlignLeft | Qt::AlignTop, button.RBText())
            .size();
    }

    std::unique_ptr<QWidget> host;
};

}  // namespace

// The default circle is centred at (20,40) with radius 20, so its outline crosses x 0 and 40 and y
// 20 and 60, and (20,18) lies just outside above it.
TEST_F(RadioButtonTest, NewButtonLook) {
    TKVRadioButton* button = Add(10, 10);
    EXPECT_EQ(button->size(), QSize(100, 80));
    EXPECT_EQ(button->RBText(), QStringLiteral("RadioCheck"));
    EXPECT_EQ(button->RBTextFont().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(button->RBTextFont().pointSize(), 12);
    const QImage shot = Grab(*button);
    SaveScreenshot(shot, QStringLiteral("radiobutton_new_100x80"));
    EXPECT_EQ(At(shot, 2, 2), kBlack);  // BackColor 0, not transparent
    EXPECT_EQ(At(shot, 20, 40), kWhite);
    EXPECT_EQ(At(shot, 20, 25), kWhite);
    EXPECT_TRUE(Outline(At(shot, 0, 40), kGreen)) << At(shot, 0, 40).name().toStdString();
    EXPECT_TRUE(Outline(At(shot, 20, 20), kGreen)) << At(shot, 20, 20).name().toStdString();
    EXPECT_TRUE(Outline(At(shot, 20, 60), kGreen)) << At(shot, 20, 60).name().toStdString();
    EXPECT_TRUE(Outline(At(shot, 40, 40), kGreen)) << At(shot, 40, 40).name().toStdString();
    EXPECT_EQ(At(shot, 20, 18), kBlack);
    // The caption starts right of the circle and is centred in the height.
    const QRect ink = InkBox(shot, 42, 100, kBlack);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_LE(ink.left(), 44);
    const QSizeF box = CaptionBox(*button);
    // The caption is centred on row 40: a box 15 pixels high gives a top of 33 and a bottom no
    // lower than 48.
    const int top = 40 - static_cast<int>(box.height()) / 2;
    EXPECT_GE(ink.top(), top);
    EXPECT_LE(ink.bottom(), top + static_cast<int>(box.height()));
}

TEST_F(RadioButtonTest, CheckedAndDisabledColours) {
    TKVRadioButton* button = Add(10, 10);
    // At height 50 the circle's centre moves to (20,25).
    button->resize(200, 50);
    button->SetRBText(QStringLiteral("Benzín"));
    button->SetRBLeftSpace(6);
    SaveScreenshot(Grab(*button), QStringLiteral("radiobutton_unchecked"));
    button->SetChecked(true);
    QImage shot = Grab(*button);
    SaveScreenshot(shot, QStringLiteral("radiobutton_checked"));
    EXPECT_EQ(At(shot, 20, 25), kGreen);       // inner circle, radius 10
    EXPECT_EQ(At(shot, 20, 25 - 14), kWhite);  // outer circle beyond it

    // When disabled, the outer fill turns grey 128 and the outline a light grey near 192.
    button->SetEnabled(false);
    shot = Grab(*button);
    SaveScreenshot(shot, QStringLiteral("radiobutton_checked_disabled"));
    // The system-colour code of the inner circle is used as its low bytes.
    EXPECT_EQ(At(shot, 20, 25), QColor(16, 0, 0));
    EXPECT_EQ(At(shot, 20, 25 - 14), QColor(128, 128, 128));
    EXPECT_TRUE(Outline(At(shot, 0, 25), QColor(192, 192, 192)))
        << At(shot, 0, 25).name().toStdString();
    // The caption turns grey: its brightest pixel is the grey.
    int brightest = 0;
    for (int y = 0; y < 50; ++y)
        for (int x = 44; x < 200; ++x)
            brightest = std::max(brightest, QColor(shot.pixel(x, y)).red());
    // All caption pixels are at most grey 128, and that grey is reached, so the normally white
    // text is drawn in grey.
    EXPECT_EQ(brightest, 128);

    // The button is enabled again before unchecking, because a disabled button ignores SetChecked
    // as a later test shows.
    button->SetEnabled(true);
    button->SetChecked(false);
    button->SetEnabled(false);
    SaveScreenshot(Grab(*button), QStringLiteral("radiobutton_unchecked_disabled"));
    // Unchecked and disabled, the centre shows only the grey outer fill, with no inner circle.
    EXPECT_EQ(At(Grab(*button), 20, 25), QColor(128, 128, 128));
}

TEST_F(RadioButtonTest, TransparentButtonShowsItsParent) {
    TKVRadioButton* button = Add(10, 10);
    button->SetTransparent(true);
    // The host is grabbed, not the button, so the host's own colour can show through the button's
    // area.
    const QImage shot = Grab(*host);
    SaveScreenshot(shot, QStringLiteral("radiobutton_transparent"));
    // Host (12,12) is button (2,2), which is black on an opaque button but here shows the host's
    // colour; (30,50) is the circle's centre.
    EXPECT_EQ(At(shot, 12, 12), QColor(40, 40, 60));
    EXPECT_EQ(At(shot, 30, 50), kWhite);
}

TEST_F(RadioButtonTest, CheckingUnchecksItsGroupOnTheSameParent) {
    std::vector<TKVRadioButton*> group1;
    for (int i = 0; i < 3; ++i) {
        group1.push_back(Add(0, 0));
        group1.back()->SetGroupIndex(1);
    }
    TKVRadioButton* other = Add(0, 0);
    other->SetGroupIndex(2);
    // A checked button in group 2 must stay checked when group 1 changes.
    other->SetChecked(true);
    // A derived class in group 1 must be left alone; only buttons of exactly TKVRadioButton are
    // unchecked.
    auto* derived = new DerivedRadioButton(host.get());
    derived->SetGroupIndex(1);
    derived->SetChecked(true);
    auto* disabled = Add(0, 0);
    disabled->SetGroupIndex(1);
    disabled->SetChecked(true);
    disabled->SetEnabled(false);
    auto* standard = new QRadioButton(host.get());
    standard->setChecked(true);
    // A button of group 1 on another parent must stay checked; only siblings count.
    QWidget panel(host.get());  // another parent: not a sibling
    auto* elsewhere = new TKVRadioButton(&panel);
    elsewhere->SetGroupIndex(1);
    elsewhere->SetChecked(true);

    group1[0]->SetChecked(true);
    // The press and release are sent straight to the button, and together they check it.
    Press(*group1[1], QPoint(20, 40));
    Release(*group1[1], QPoint(20, 40));
    EXPECT_TRUE(group1[1]->Checked());
    EXPECT_FALSE(group1[0]->Checked());
    EXPECT_FALSE(group1[2]->Checked());
    EXPECT_TRUE(other->Checked());
    EXPECT_TRUE(derived->Checked());
    EXPECT_TRUE(disabled->Checked());
    EXPECT_TRUE(elsewhere->Checked());
    // A plain QRadioButton among the siblings is unchecked whatever its group.
    EXPECT_FALSE(standard->isChecked());

    // A standard button is unchecked whatever the group, also in an
    // exclusive button group.
    QButtonGroup buttons;
    buttons.addButton(standard);
    standard->setChecked(true);
    other->SetChecked(false);
    // other is first unchecked so that checking it is a real change; re-checking an already
    // checked button does nothing, and only then are siblings unchecked.
    other->SetChecked(true);
    EXPECT_FALSE(standard->isChecked());
    EXPECT_TRUE(group1[1]->Checked());
}

// The callback gets the sender and is raised only when a button goes from unchecked to checked,
// never on unchecking and never for a button already checked.
TEST_F(RadioButtonTest, OnClickedOnlyWhenBecomingChecked) {
    TKVRadioButton* a = Add(0, 0);
    TKVRadioButton* b = Add(0, 100);
    std::vector<QObject*> senders;
    bool bStillCheckedInHandler = false;
    a->SetRBOnClicked([&](QObject* sender) {
        senders.push_back(sender);
        bStillCheckedInHandler = b->Checked();
    });
    b->SetRBOnClicked([&](QObject* sender) { senders.push_back(sender); });
    b->SetChecked(true);
    ASSERT_EQ(senders.size(), 1u);
    a->SetChecked(true);
    ASSERT_EQ(senders.size(), 2u);  // b's unchecking raised nothing
    EXPECT_EQ(senders[1], a);
    EXPECT_TRUE(bStillCheckedInHandler);  // raised before the siblings are unchecked
    EXPECT_FALSE(b->Checked());
    a->SetChecked(true);  // already checked
    EXPECT_EQ(senders.size(), 2u);

    // In design mode SetChecked still checks the button but raises no callback.
    b->SetDesigning(true);
    b->SetChecked(true);
    EXPECT_TRUE(b->Checked());
    EXPECT_EQ(senders.size(), 2u);
}

TEST_F(RadioButtonTest, UserChecksByClickDoubleClickSpaceAndAccelerator) {
    TKVRadioButton* a = Add(0, 0);
    TKVRadioButton* b = Add(0, 100);
    int clicked = 0;
    a->SetRBOnClicked([&](QObject*) { ++clicked; });

    // QTest goes through the window system's event path, unlike the direct sends used elsewhere.
    QTest::mouseClick(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    EXPECT_TRUE(a->Checked());
    EXPECT_TRUE(a->hasFocus());  // the press takes the focus
    EXPECT_FALSE(a->Pressed());
    QTest::mouseClick(a, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    EXPECT_TRUE(a->Checked());  // a click never unchecks

    // A double click checks b and unchecks its sibling a.
    QTest::mouseDClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(a->Checked());

    a->setFocus();
    QTest::keyPress(a, Qt::Key_Space);
    EXPECT_FALSE(a->Checked());  // on the release
    QTest::keyRelease(a, Qt::Key_Space);
    EXPECT_TRUE(a->Checked());
    // The two callbacks are a's first click and the space release; the second click changed
    // nothing and a's unchecking raised nothing.
    EXPECT_EQ(clicked, 2);

    b->SetRBText(QStringLiteral("&Nafta"));
    // The & in the caption makes Alt+N, sent to the host, check b.
    QTest::keyClick(host.get(), Qt::Key_N, Qt::AltModifier);
    EXPECT_TRUE(b->Checked());
    EXPECT_FALSE(a->Checked());
}

// A disabled button ignores clicks, double clicks, space, its accelerator and even a programmatic
// SetChecked.
TEST_F(RadioButtonTest, DisabledButtonIgnoresTheUser) {
    TKVRadioButton* button = Add(0, 0);
    button->SetRBText(QStringLiteral("&Diesel"));
    button->SetEnabled(false);
    button->setFocus();
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    QTest::mouseDClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 40));
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(host.get(), Qt::Key_D, Qt::AltModifier);
    button->SetChecked(true);
    EXPECT_FALSE(button->Checked());
    EXPECT_FALSE(button->Pressed());
}

TEST_F(RadioButtonTest, WhiteAreaRadiusStaysAboveTheCheckArea) {
    TKVRadioButton* button = Add(0, 0);
    button->SetRBWhiteAreaRadius(5);
    // A radius of 5 is raised to 11, above the inner circle's radius of 10; a radius of 30 is
    // kept.
    EXPECT_EQ(button->RBWhiteAreaRadius(), 11);
    button->SetRBWhiteAreaRadius(30);
    EXPECT_EQ(button->RBWhiteAreaRadius(), 30);
}

TEST_F(RadioButtonTest, CaptionLeftCircleAtTheRightEdge) {
    TKVRadioButton* button = Add(0, 0);
    button->resize(220, 50);
    button->SetRBText(QStringLiteral("Vpravo"));
    button->SetRBLeftSpace(6);
    button->SetRBLeftOrRight(false);
    button->SetChecked(true);
    const QImage shot = Grab(*button);
    SaveScreenshot(shot, QStringLiteral("radiobutton_checked_right"));
    // The circle's box ends at the edge: its fill reaches the last column, its
    // outline lies one pixel beyond.
    EXPECT_EQ(At(shot, 219, 25), kWhite);
    EXPECT_TRUE(Outline(At(shot, 180, 25), kGreen)) << At(shot, 180, 25).name().toStdString();
    // With the circle on the right it is centred at (200,25): the 40-pixel circle ends at the last
    // column and the outline on its left side lies at x 180.
    EXPECT_EQ(At(shot, 200, 25), kGreen);  // inner circle
    EXPECT_EQ(At(shot, 200, 12), kWhite);
    // The caption ends where the circle's left edge minus the space is.
    const QRect ink = InkBox(shot, 0, 178, kBlack);
    ASSERT_FALSE(ink.isEmpty());
    // The caption is right-aligned to the circle's left edge minus the left space: 220 - 40 - 6 =
    // 174; the ink may end up to four pixels short of it.
    const int captionEnd = 220 - 40 - 6;
    EXPECT_LE(ink.right(), captionEnd);
    EXPECT_GE(ink.right(), captionEnd - 4);
}

TEST_F(RadioButtonTest, FocusFrameIsDottedRoundTheCaptionAlsoWhenDisabled) {
    TKVRadioButton* button = Add(0, 0);
    button->resize(200, 50);
    button->SetRBText(QStringLiteral("Zaměření"));
    button->SetRBLeftSpace(4);
    button->setFocus();
    ASSERT_TRUE(button->Focused());
    const QSizeF box = CaptionBox(*button);
    const int w = static_cast<int>(box.width());
    const int h = static_cast<int>(box.height());
    // The frame starts at 44, the circle's 40-pixel width plus the left space of 4, and is centred
    // on row 25 like the caption.
    const int ox = 44;
    const int oy = 25 - h / 2;

    for (bool enabled : {true, false}) {
        button->SetEnabled(enabled);
        const QImage shot = Grab(*button);
        SaveScreenshot(shot, enabled ? QStringLiteral("radiobutton_focused")
                                     : QStringLiteral("radiobutton_focused_disabled"));
        // Along the top and bottom edges, even offsets and the last corner are white and the rest
        // stay black, so the frame is dotted; the sides are checked at even offsets only.
        for (int i = 0; i <= w; ++i) {
            const QColor expected = i % 2 == 0 || i == w ? kWhite : kBlack;  // corners dotted
            EXPECT_EQ(At(shot, ox + i, oy), expected) << "top " << i;
            EXPECT_EQ(At(shot, ox + i, oy + h), expected) << "bottom " << i;
        }
        for (int i = 0; i <= h; i += 2) {
            EXPECT_EQ(At(shot, ox, oy + i), kWhite) << "left " << i;
            EXPECT_EQ(At(shot, ox + w, oy + i), kWhite) << "right " << i;
        }
    }

    // Another radio button taking the focus ends the frame.
    button->SetEnabled(true);
    TKVRadioButton* other = Add(0, 100);
    // Moving the focus to another radio button clears Focused on the first one, and its frame is
    // no longer drawn.
    other->setFocus();
    EXPECT_FALSE(button->Focused());
    EXPECT_TRUE(other->Focused());
    EXPECT_EQ(At(Grab(*button), ox + 2, oy), kBlack);
}

TEST_F(RadioButtonTest, FirstMoveInsideRepaintsOnce) {
    TKVRadioButton* button = Add(0, 0);
    // The counter sees paints as they happen, without any event processing in between, so the
    // paint must happen during the move's own handling.
    PaintCounter counter(*button);
    Move(*button, QPoint(50, 40));
    EXPECT_TRUE(button->MouseEntered());
    EXPECT_EQ(counter.count, 1);
    // A further move inside does not repaint, since the button already counts the mouse as
    // entered.
    Move(*button, QPoint(60, 40));
    EXPECT_EQ(counter.count, 1);
}
