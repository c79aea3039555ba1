// The VCI test dialog's pictures: two frames per adapter stage (SVG texts).
#pragma once

namespace artwork {

extern const char kVciObd0[];
extern const char kVciObd1[];
extern const char kVciCanon0[];
extern const char kVciCanon1[];

}  // namespace artwork
