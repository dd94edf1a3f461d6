// The program's version, as the build sets it.
#pragma once

namespace pandrel::app {

// The version from the build, or an empty string when the build did not set one.
inline const char* BuildVersion() {
#ifdef PANDREL_VERSION
    return PANDREL_VERSION;
#else
    return "";
#endif
}

}  // namespace pandrel::app
