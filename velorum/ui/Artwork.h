// The pictures of the main window's buttons and logos (SVG texts).
#pragma once

namespace artwork {

extern const char kScanButton[];
extern const char kTestHWButton[];
extern const char kExitButton[];
extern const char kInfoButton[];
extern const char kLeftLogo[];
extern const char kRightLogo[];

}  // namespace artwork
