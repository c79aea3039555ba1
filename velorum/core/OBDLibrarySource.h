// Where the OBD thread takes the emission library's interface object from:
// the library file in the executable's folder, or an object the caller owns
// (a different build of the library already loaded, or a test's fake).
#pragma once

#include <string>

class IEobdZARVOEmission;

struct OBDLibrarySource {
    std::string fileName = "libZarvoEmission.so";
    // Given: no library is loaded and fileName is not used; the object must
    // outlive the OBD thread.
    IEobdZARVOEmission* object = nullptr;
};
