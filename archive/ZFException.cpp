// The message and code tables of the engine's errors, and how an error's text is put together.
#include "archive/ZFException.h"

#include <array>
#include <cstdio>

namespace pandrel {

namespace {

// The texts are quoted by users and support alike; they stay exactly as they have always read.
constexpr std::array<const char*, ZFMessageCount> kMessages = {
    "Unknown error",  // 0
    "Index out of bounds",  // 1
    "Invalid compression mode. Mode must be in [0-9] range",  // 2
    "Unexpected nil pointer",  // 3
    "Invalid size or check sum of file or unsupported compression format",  // 4
    "File name is blank. Specify appropriate file name",  // 5
    "File \"%s\" not found",  // 6
    "Archive is not open",  // 7
    "SFXStub property is not specified",  // 8
    "Cannot create file \"%s\"",  // 9
    "Cannot create directory \"%s\"",  // 10
    "Internal error. Update is not started",  // 11
    "Cannot open file \"%s\"",  // 12
    "Cannot proceed when update is not ended. Preceding EndUpdate call is required.",  // 13
    "Cannot delete file \"%s\"",  // 14
    "In-memory archive can be created only",  // 15
    "File is open in read-only mode",  // 16
    "Invalid compressed size, rfs.size = %d, count = %d",  // 17
    "Invalid archive file.",  // 18
    "Cannot create output file. Probably file is locked by another process. FileName = '%s'.",  // 19
    "Archive is open. You should close it beore performing this operation.",  // 20
    "Unable to create directory",  // 21
    "Cannot find 64-bit directory end record",  // 22
    "Cannot compress file '%s'. Zip64 mode is not enabled",  // 23
    "Cannot open archive file. Opening aborted or invalid file",  // 24
    "Write to stream error",  // 25
    "Cannot place SFX stub on volume. Volume size limit is too small",  // 26
    "Archive is damaged. Open failed",  // 27
    "MakeSFX is not allowed for splitted or spanned archives. Set SFXStub before archive creation instead of "
    "MakeSFX",  // 28
    "Archive already has SFX stub",  // 29
    "Multi-volume archive is not allowed for custom stream",  // 30
    "Multi-spanned archive is not allowed for modification. Use BeginUpdate/EndUpdate methods to add files "
    "several times",  // 31
    "Deflate64 compression method is not supported",  // 32
    "MakeSFX error",  // 33
    "Hashed list of file names is invalid",  // 34
    "Cannot delete folder \"%s\"",  // 35
    "File name is too long: \r\n\"%s\"",  // 36
    "Multiple transactions are not supported for multi-volume archives",  // 37
    "Invalid InitVector index = %d. Index should be >= 0 and < %d",  // 38
    "Disk is full. There is not enough free space on disk.",  // 39
    "Invalid password. Cannot decompress encrypted file.",  // 40
    "An update of the archive was interrupted. Its journal is \"%s\"",  // 41
    "Cannot rename \"%s\" to \"%s\": an item of that name exists",  // 42
    "Entries \"%s\" and \"%s\" share their data. Repair the archive before changing it",  // 43
    "File name is too long for its Unicode name record: \r\n\"%s\"",  // 44
    "Cannot merge archive \"%s\" into itself",  // 45
    "The archive \"%s\" was changed by another process since it was opened",  // 46
    "The archive \"%s\" is being updated by another process",  // 47
    "A file that is not the archive's own journal stands in its place: \"%s\"",  // 48
    "The folder of the archive may not be written: \"%s\"",  // 49
    "A name or comment holds the signature of an end record, which zip readers would take for the archive's own",  // 50
    "The directory would end in the bytes of a Zip64 locator, which zip readers would take for the archive's own",  // 51
    "The archive would not read back as it was written, so it was left as it is",  // 52
    "An extra field or comment is longer than 65535 bytes",  // 53
    "A change would drop %d entries that the rebuilt directory of the archive left out. Repair the archive into "
    "another file to keep what can be read of them",  // 54
    "The data of \"%s\" reach into the archive's directory. Repair the archive before changing it",  // 55
    "Cannot merge \"%s\": its entry \"%s\" fails its check. Repair it before merging",  // 56
    "The disk of the folder \"%s\" lacks room for the change",  // 57
    "The journal of an update that has ended cannot be removed: \"%s\"",  // 58
    "The archive \"%s\" has other names (hard links), which a change of it could not lead to its journal",  // 59
    "The archive \"%s\" was changed by another program after an update of it was interrupted",  // 60
    "Repairing \"%s\" in place would lose entries whose data it holds; repair it into another file",  // 61
    "Repairing \"%s\" in place would rest on a guess at an entry's local header; repair it into another file",  // 62
    "Not every item read could be written into the repaired copy \"%s\"",  // 63
};

// Pair i: native code i and its message number.
constexpr std::array<std::int32_t, ZFNativeErrorCount> kCodeTable = {
    0,  1,  1,  1,  1,  2,  3,  1,  4,  5,  5,  6,  6,  7,  7,  6,  1,  8,  6,  9,  10, 1,  11,
    9,  1,  11, 13, 14, 15, 5,  6,  6,  16, 12, 17, 18, 19, 20, 6,  21, 22, 23, 6,  23, 24, 24,
    25, 26, 27, 28, 29, 30, 31, 6,  6,  32, 33, 27, 34, 34, 35, 36, 37, 38, 38, 39, 39, 40, 41, 42, 43,
    44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 57, 58, 59, 60, 0,  54, 55, 56, 0,  61, 62, 63,
};

}  // namespace

// Entry i of the code table holds the message number of native code i, so the code indexes the
// table directly; for example neDiskFull (65) reads entry 65, which is 39, "Disk is full...", and
// neDeflate64 (55) reads 32.
int ZFMessageIndexOf(std::int32_t nativeError) noexcept {
    // A negative code, or one at or past ZFNativeErrorCount (93), would read outside the table, so
    // it falls back to message 0, "Unknown error".
    if (nativeError < 0 || nativeError >= ZFNativeErrorCount) return 0;
    return kCodeTable[static_cast<std::size_t>(nativeError)];
}

// Every entry of the message table is a string literal, and numbers outside 0..63 fall back to
// entry 0, so the result is never null.
const char* ZFMessageText(int messageIndex) noexcept {
    if (messageIndex < 0 || messageIndex >= ZFMessageCount) return kMessages[0];
    return kMessages[static_cast<std::size_t>(messageIndex)];
}

// The text is built in three steps: the paired message is formatted with args, the component's
// name is put in front, and the padded native code is added at the end. For example, neNotActive
// (13) pairs with message 7, so with no component the text is "Archive is not open - Native error:
// 00013".
std::string ZFErrorMessage(TZFNativeError code, std::initializer_list<TZFFormatArg> args,
                           const TComponent* component) noexcept {
    const auto nativeError = static_cast<std::int32_t>(code);
    // Any exception from formatting or from building the strings is caught here and turned into an
    // empty text, which keeps the noexcept promise; an EZFException built from that text then has
    // an empty what().
    try {
        std::string text = ZFFormat(ZFMessageText(ZFMessageIndexOf(nativeError)), args);
        // The "Name: " prefix is added only when a component is given and its name is not empty; a
        // null component leaves the message without a prefix.
        if (component && !component->Name().empty()) text = component->Name() + ": " + text;
        // "%5d" with its blanks turned into zeros: 13 -> "00013", -1 -> "000-1".
        char code[16];
        // Sixteen bytes hold any int printed with %5d, including a sign and the terminator, so
        // snprintf never cuts the number short; codes 0 to 92 fill exactly five places.
        std::snprintf(code, sizeof code, "%5d", static_cast<int>(nativeError));
        // Only blanks are turned into zeros, so a minus sign stays where the padding puts it.
        for (char* p = code; *p; ++p)
            if (*p == ' ') *p = '0';
        return text + " - Native error: " + code;
    } catch (...) {
        return std::string();
    }
}

// This constructor passes an empty argument list to the other one, so a message with %s or %d
// places is formatted with nothing to fill them.
EZFException::EZFException(TZFNativeError nativeError, const TComponent* component)
    : EZFException(nativeError, {}, component) {}

// FErrorCode is worked out with the same ZFMessageIndexOf call that picks the text, so ErrorCode()
// always names the message shown. A code outside 0..92 gets ErrorCode 0 but keeps its own value in
// NativeError.
EZFException::EZFException(TZFNativeError nativeError, std::initializer_list<TZFFormatArg> args,
                           const TComponent* component)
    : EPandrelError(ZFErrorMessage(nativeError, args, component)),
      FErrorCode(ZFMessageIndexOf(static_cast<std::int32_t>(nativeError))),
      FNativeError(static_cast<std::int32_t>(nativeError)) {}

// The base text is what() of any std::exception.
std::string ZFErrorText(const std::exception& e) {
    std::string text = e.what();
    // Only an EZFException can add a detail, and only when it is not empty; for other exceptions
    // dynamic_cast gives null, and for them the message alone is returned.
    if (const auto* z = dynamic_cast<const EZFException*>(&e); z && !z->Detail().empty()) text += "\n" + z->Detail();
    return text;
}

}  // namespace pandrel
