// What the archive engine and the program include from the cipher and hash library.
#pragma once

#include "crypto/PkzipClassic.h"
#include "crypto/ZFCryptoTransform.h"
#include "crypto/ZFExtraFieldDataBlock.h"
