/*
 * Holds six complete SVG documents as null-terminated char arrays, declared extern in the header
 * so other code can refer to them by name. Raw string literals keep the quotes and line breaks
 * without escaping. Each picture has its own viewBox, and nothing here parses or scales them.
 */
#include "ui/Artwork.h"

namespace artwork {

// Round button in a 100 by 100 view box, with a circle of radius 46 at the centre. The label uses
// text-anchor middle, so x=50 centres "SCAN" under the magnifier shape.
const char kScanButton[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<circle cx="50" cy="50" r="46" fill="#1f7a3a" stroke="#d8f0de" stroke-width="3"/>
<circle cx="44" cy="42" r="17" fill="none" stroke="#ffffff" stroke-width="6"/>
<line x1="56" y1="54" x2="70" y2="68" stroke="#ffffff" stroke-width="8" stroke-linecap="round"/>
<text x="50" y="88" font-family="sans-serif" font-size="15" font-weight="bold" fill="#ffffff" text-anchor="middle">SCAN</text>
</svg>)";

// Uses the same 100 by 100 frame as the scan button: a square with three pins above and three
// below, labelled TEST.
const char kTestHWButton[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100">
<circle cx="50" cy="50" r="46" fill="#2c5d8f" stroke="#dbe8f5" stroke-width="3"/>
<rect x="33" y="24" width="34" height="34" rx="4" fill="#ffffff"/>
<rect x="40" y="31" width="20" height="20" fill="#2c5d8f"/>
<g stroke="#ffffff" stroke-width="3">
<line x1="39" y1="17" x2="39" y2="24"/><line x1="50" y1="17" x2="50" y2="24"/><line x1="61" y1="17" x2="61" y2="24"/>
<line x1="39" y1="58" x2="39" y2="65"/><line x1="50" y1="58" x2="50" y2="65"/><line x1="61" y1="58" x2="61" y2="65"/>
</g>
<text x="50" y="86" font-family="sans-serif" font-size="14" font-weight="bold" fill="#ffffff" text-anchor="middle">TEST</text>
</svg>)";

// The view box is 100 by 105, five units taller than the others, and the circle centre moves to
// y=52. Code that assumes all buttons are square gets a different aspect ratio here.
const char kExitButton[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 105">
<circle cx="50" cy="52" r="46" fill="#8f2c2c" stroke="#f5dbdb" stroke-width="3"/>
<path d="M 36 32 A 22 22 0 1 0 64 32" fill="none" stroke="#ffffff" stroke-width="7" stroke-linecap="round"/>
<line x1="50" y1="22" x2="50" y2="50" stroke="#ffffff" stroke-width="7" stroke-linecap="round"/>
<text x="50" y="90" font-family="sans-serif" font-size="13" font-weight="bold" fill="#ffffff" text-anchor="middle">KONEC</text>
</svg>)";

// Smaller 60 by 60 view box with no text, only a dot above a bar inside a circle.
const char kInfoButton[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 60 60">
<circle cx="30" cy="30" r="27" fill="#4a4a4a" stroke="#ffffff" stroke-width="3"/>
<circle cx="30" cy="17" r="4" fill="#ffffff"/>
<rect x="26" y="25" width="8" height="22" rx="2" fill="#ffffff"/>
</svg>)";

// Wide 320 by 70 logo. The text starts at x=64, just right of the stroked path that ends at x=50.
const char kLeftLogo[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 70">
<path d="M 10 15 L 30 55 L 50 15" fill="none" stroke="#4fc36b" stroke-width="8" stroke-linejoin="round"/>
<text x="64" y="50" font-family="sans-serif" font-size="38" font-weight="bold" fill="#ffffff">Velorum</text>
</svg>)";

// Both lines are anchored at their end at x=310, so they stay right-aligned 10 units from the
// right edge whatever their length.
const char kRightLogo[] = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 320 70">
<text x="310" y="32" font-family="sans-serif" font-size="20" fill="#d0d0d0" text-anchor="end">Emisní kontrola</text>
<text x="310" y="58" font-family="sans-serif" font-size="16" fill="#9a9a9a" text-anchor="end">OBD / OBFCM</text>
</svg>)";

}  // namespace artwork
