// (The version lives in the header; this file keeps the library non-empty until the windows arrive.)
#include "app/Version.h"
