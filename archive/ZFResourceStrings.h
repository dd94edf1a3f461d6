// Texts of the engine's built-in prompts (their placeholders are filled with ZFFormat).
#pragma once

namespace pandrel {

// A text's identifier comes from its place in the table in ZFResourceString, not from its place
// here: SConfirmOverwrite is 64050 and SFileNotFoundOnDisk is 64059.
inline constexpr const char* SConfirmOverwrite = "Overwrite file \"%s\" with \"%s\"";
inline constexpr const char* SPasswordTitle = "Password for \"%s\"";
inline constexpr const char* SPasswordPrompt = "Enter password: ";
inline constexpr const char* SRequestBlankDisk = "Please insert a blank disk #%d";
inline constexpr const char* SRequestFirstDisk = "Please insert the first disk";
inline constexpr const char* SRequestLastDisk = "Please insert the last disk";
inline constexpr const char* SRequestMiddleDisk = "Please insert disk #%d";
// The two %d placeholders take the bytes required first, then the bytes available.
inline constexpr const char* SDiskFull =
    "Disk is full. Required free space: %d bytes, but available only: %d bytes. Clean the disk or find another "
    "blank disk";
inline constexpr const char* SProcessFileFailure = "%s. File processing error, possibly disk is full";
inline constexpr const char* SFileNotFoundOnDisk =
    "File '%s' not found on inserted disk. Please insert last disk with required file";

}  // namespace pandrel

namespace pandrel {

// The prompt texts by their resource identifier, 64050 to 64059; nullptr for any other number.
inline const char* ZFResourceString(int id) {
    // The order is the identifiers' order: id - 64050 indexes the table, so 64057 gives kTexts[7],
    // SDiskFull. The ten entries cover exactly 64050 to 64059.
    constexpr const char* kTexts[] = {SConfirmOverwrite, SPasswordTitle,     SPasswordPrompt, SRequestBlankDisk,
                                      SRequestFirstDisk, SRequestLastDisk,   SRequestMiddleDisk, SDiskFull,
                                      SProcessFileFailure, SFileNotFoundOnDisk};
    // The range test runs before the index is taken, so 64060 gives nullptr and never reads past
    // kTexts[9].
    return id >= 64050 && id <= 64059 ? kTexts[id - 64050] : nullptr;
}

}  // namespace pandrel
