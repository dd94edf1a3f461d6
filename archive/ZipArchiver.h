// The public header of the ZIP engine: TZipArchiver and everything a caller needs to drive it.
#pragma once

#include "archive/ZFArchiveItem.h"
#include "archive/ZFBaseArchiver.h"
#include "archive/ZFCriticalSection.h"
#include "archive/ZFCryptoAlgorithm.h"
#include "archive/ZFEvents.h"
#include "archive/ZFException.h"
#include "archive/ZFOptions.h"
#include "archive/ZFPrompt.h"
#include "archive/ZFSpanningOptions.h"
#include "archive/ZFVolumeNumberInfo.h"
// What callers show of stored names and times: the 8-bit code pages and the DOS date-time.
#include "archive/DosDateTime.h"
#include "archive/ZFCodePage.h"
#include "base/NullStream.h"
#include "base/Stream.h"

namespace pandrel {

// The archive component that windows place and code creates: ZIP signatures and volume names, Deflate or
// stored data, and the three settings below. Zip64 records are off unless enabled.
class TZipArchiver : public TZFBaseArchiver {
public:
    explicit TZipArchiver(TComponent* owner = nullptr) : TZFBaseArchiver(owner) {
        FIsZIPFormat = true;
        FZip64Mode = TZip64Mode::zmDisabled;
        UpdateCompressionMethod();
    }
    // Closing commits what is pending; it runs here, where every override of this class is still in place,
    // not in the base destructor, where virtual calls reach only the base versions.
    ~TZipArchiver() override { CloseArchive(); }

    TZip64Mode Zip64Mode() const { return FZip64Mode; }
    void SetZip64Mode(TZip64Mode v) { FZip64Mode = v; }
    bool UnicodeFilenames() const { return FUnicodeFilenames; }
    void SetUnicodeFilenames(bool v) { FUnicodeFilenames = v; }
    TZFCryptoAlgorithm EncryptionMethod() const { return FZFCryptoAlgorithm; }
    void SetEncryptionMethod(TZFCryptoAlgorithm v) { FZFCryptoAlgorithm = v; }

    // Appends the items of the archive ArchiveFileName to this open one (no update may be pending; neither may
    // have volumes: 52): their local records are copied after this archive's items and one directory is
    // written. A name this archive holds already is decided by Options().OverwriteMode; a declined prompt
    // keeps this archive's item and goes on. Only the records of the items merged are copied, and a record
    // of this archive that one of theirs replaces goes (the records after it move up), so no record stays
    // that the directory does not name. A failure or a cancel leaves this archive byte for byte as it was.
    // Either archive being damaged (its directory rebuilt or mended from local headers, an entry not where
    // its directory says or running into the next) refuses the merge with 57, and an item to be merged whose
    // data fail their check (stored or Deflate, not encrypted) with 88, before anything is written.
    void MergeWith(const std::string& ArchiveFileName) { MergeArchive(ArchiveFileName); }

    void SetPassword(const TSecureString& value) override { FPassword = value; }
    // Deflate (8) for modes 1 to 9, stored (0) for mode 0.
    void UpdateCompressionMethod() override { FCompressionMethod = FCompressionMode != 0 ? 8 : 0; }
};

}  // namespace pandrel
