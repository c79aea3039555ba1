/*
 * Holds four SVG pictures as text constants, two for each adapter: frame 0 shows the plug in its
 * socket and frame 1 the same plug pulled back from it. Each draws a 500 by 173 canvas with the
 * blue VCI box on the left, a grey cable from x 190 to the plug, and the orange socket at x 372 to
 * 462 labelled OBD or CANON. Within one adapter's pair, only the cable end and the plug's x
 * positions change.
 */
#include "ui/VciTestArtwork.h"

namespace artwork {

// The plug body spans x 340 to 386 and its pin reaches 394. The socket is drawn after it and
// starts at 372, so it hides the plug's last 14 units and the whole pin, which reads as plugged
// in.
const char kVciObd0[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"173\" viewBox=\"0 0 500 "
    "173\"><rect x=\"40\" y=\"46\" width=\"150\" height=\"80\" rx=\"10\" fill=\"#4a90d9\"/><text "
    "x=\"115\" y=\"94\" font-family=\"Noto Sans\" font-size=\"22\" fill=\"white\" "
    "text-anchor=\"middle\">VCI</text><path d=\"M190 86 C240 86 250 86 340 86\" stroke=\"#d0d0d0\" "
    "stroke-width=\"6\" fill=\"none\"/><rect x=\"340\" y=\"66\" width=\"46\" height=\"40\" "
    "rx=\"6\" fill=\"#7a7f85\"/><rect x=\"386\" y=\"74\" width=\"8\" height=\"24\" "
    "fill=\"#3c3c3c\"/><rect x=\"372\" y=\"40\" width=\"90\" height=\"92\" rx=\"8\" "
    "fill=\"#f5a623\"/><text x=\"417\" y=\"154\" font-family=\"Noto Sans\" font-size=\"14\" "
    "fill=\"white\" text-anchor=\"middle\">OBD</text></svg>";

// The cable end and the plug are moved 40 units left, so the pin ends at 354. That leaves an
// 18-unit gap before the socket at 372.
const char kVciObd1[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"173\" viewBox=\"0 0 500 "
    "173\"><rect x=\"40\" y=\"46\" width=\"150\" height=\"80\" rx=\"10\" fill=\"#4a90d9\"/><text "
    "x=\"115\" y=\"94\" font-family=\"Noto Sans\" font-size=\"22\" fill=\"white\" "
    "text-anchor=\"middle\">VCI</text><path d=\"M190 86 C240 86 250 86 300 86\" stroke=\"#d0d0d0\" "
    "stroke-width=\"6\" fill=\"none\"/><rect x=\"300\" y=\"66\" width=\"46\" height=\"40\" "
    "rx=\"6\" fill=\"#7a7f85\"/><rect x=\"346\" y=\"74\" width=\"8\" height=\"24\" "
    "fill=\"#3c3c3c\"/><rect x=\"372\" y=\"40\" width=\"90\" height=\"92\" rx=\"8\" "
    "fill=\"#f5a623\"/><text x=\"417\" y=\"154\" font-family=\"Noto Sans\" font-size=\"14\" "
    "fill=\"white\" text-anchor=\"middle\">OBD</text></svg>";

// Here the plug is a trapezoid from 340 to 386 with two round pins centred at 356 and 370. Both
// pins lie left of the socket edge at 372, so they stay in view.
const char kVciCanon0[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"173\" viewBox=\"0 0 500 "
    "173\"><rect x=\"40\" y=\"46\" width=\"150\" height=\"80\" rx=\"10\" fill=\"#4a90d9\"/><text "
    "x=\"115\" y=\"94\" font-family=\"Noto Sans\" font-size=\"22\" fill=\"white\" "
    "text-anchor=\"middle\">VCI</text><path d=\"M190 86 C240 86 250 86 340 86\" stroke=\"#d0d0d0\" "
    "stroke-width=\"6\" fill=\"none\"/><path d=\"M340 66 h46 l-6 40 h-34 z\" "
    "fill=\"#7a7f85\"/><circle cx=\"356\" cy=\"86\" r=\"4\" fill=\"#3c3c3c\"/><circle cx=\"370\" "
    "cy=\"86\" r=\"4\" fill=\"#3c3c3c\"/><rect x=\"372\" y=\"40\" width=\"90\" height=\"92\" "
    "rx=\"8\" fill=\"#f5a623\"/><text x=\"417\" y=\"154\" font-family=\"Noto Sans\" "
    "font-size=\"14\" fill=\"white\" text-anchor=\"middle\">CANON</text></svg>";

// The same plug sits 40 units further left, with its pins at 316 and 330, clear of the socket.
const char kVciCanon1[] =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"500\" height=\"173\" viewBox=\"0 0 500 "
    "173\"><rect x=\"40\" y=\"46\" width=\"150\" height=\"80\" rx=\"10\" fill=\"#4a90d9\"/><text "
    "x=\"115\" y=\"94\" font-family=\"Noto Sans\" font-size=\"22\" fill=\"white\" "
    "text-anchor=\"middle\">VCI</text><path d=\"M190 86 C240 86 250 86 300 86\" stroke=\"#d0d0d0\" "
    "stroke-width=\"6\" fill=\"none\"/><path d=\"M300 66 h46 l-6 40 h-34 z\" "
    "fill=\"#7a7f85\"/><circle cx=\"316\" cy=\"86\" r=\"4\" fill=\"#3c3c3c\"/><circle cx=\"330\" "
    "cy=\"86\" r=\"4\" fill=\"#3c3c3c\"/><rect x=\"372\" y=\"40\" width=\"90\" height=\"92\" "
    "rx=\"8\" fill=\"#f5a623\"/><text x=\"417\" y=\"154\" font-family=\"Noto Sans\" "
    "font-size=\"14\" fill=\"white\" text-anchor=\"middle\">CANON</text></svg>";

}  // namespace artwork
