// What the archive engine and the program include from the cipher and hash library.
#pragma once

#include "crypto/Cipher.h"
#include "crypto/AESCryptoTransform.h"
#include "crypto/CipherRijndael.h"
#include "crypto/DecUtil.h"
#include "crypto/Hash.h"
#include "crypto/HashDesc.h"
#include "crypto/HashMD4.h"
#include "crypto/HashRipeMD256.h"
#include "crypto/Hmac.h"
#include "crypto/KeyDeriv.h"
#include "crypto/Pbkdf2.h"
#include "crypto/PkzipClassic.h"
#include "crypto/Protection.h"
#include "crypto/Sha1.h"
#include "crypto/StringFormat.h"
#include "crypto/ZFCryptoTransform.h"
