// The engine's exception: a native error code (0 to 67) and the message it is paired with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "archive/ZFFormat.h"
#include "base/Component.h"
#include "base/Error.h"

namespace pandrel {

// Number of native error codes (0 to 67) and of message texts (0 to 40).
constexpr int ZFNativeErrorCount = 68;
constexpr int ZFMessageCount = 41;

// Message number paired with a native code; 0 for a code outside the table.
int ZFMessageIndexOf(std::int32_t nativeError) noexcept;
// Message text by number ("Unknown error" for a number outside 0 to 40).
const char* ZFMessageText(int messageIndex) noexcept;

// The text reads "[Name: ]message - Native error: NNNNN". The component's name (when it has one) and the
// arguments are inserted as plain text, never read as format text, and building the text never throws.
class EZFException : public EPandrelError {
public:
    explicit EZFException(std::int32_t nativeError, const TComponent* component = nullptr);
    EZFException(std::int32_t nativeError, std::initializer_list<TZFFormatArg> args,
                 const TComponent* component = nullptr);

    std::int32_t ErrorCode() const noexcept { return FErrorCode; }
    std::int32_t NativeError() const noexcept { return FNativeError; }

private:
    std::int32_t FErrorCode = 0;
    std::int32_t FNativeError = 0;
};

// Builds the message text of an EZFException without raising it.
std::string ZFErrorMessage(std::int32_t nativeError, std::initializer_list<TZFFormatArg> args,
                           const TComponent* component) noexcept;

}  // namespace pandrel
