// Binary-to-text string formats of the cipher library and their registry of format numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/Bytes.h"
#include "base/Error.h"

namespace pandrel {

class EStringFormat : public EPandrelError {
public:
    using EPandrelError::EPandrelError;
};

// A format is a stateless class; TStringFormatClass points to its one shared instance. Len < 0 means the
// length up to the terminating zero byte.
class TStringFormat {
public:
    virtual ~TStringFormat() = default;
    // Text in the format to bytes.
    virtual TRawByteString ToStr(const void* Value, std::int64_t Len) const;
    // Bytes to text in the format.
    virtual TRawByteString StrTo(const void* Value, std::int64_t Len) const;
    virtual std::string Name() const;
    virtual std::int32_t Format() const { return 1; }
    virtual bool IsValid(const void* Value, std::int64_t Len, bool ToStr) const;
    virtual const char* ClassName() const { return "TStringFormat"; }

    static const TStringFormat* Class();
};
using TStringFormatClass = const TStringFormat*;

// The alphabet-based formats. Their alphabets are not carried by this library, so every conversion of
// non-empty input raises the format's "Not implemented" message; empty input gives an empty result.
class TStringFormat_HEX : public TStringFormat {
public:
    TRawByteString ToStr(const void* Value, std::int64_t Len) const override;
    TRawByteString StrTo(const void* Value, std::int64_t Len) const override;
    bool IsValid(const void* Value, std::int64_t Len, bool ToStr) const override;
    std::string Name() const override;
    std::int32_t Format() const override { return 16; }
    const char* ClassName() const override { return "TStringFormat_HEX"; }
    virtual const char* CharTable() const;
    static const TStringFormat* Class();
};

class TStringFormat_HEXL final : public TStringFormat_HEX {
public:
    std::string Name() const override;
    std::int32_t Format() const override { return 1016; }
    const char* ClassName() const override { return "TStringFormat_HEXL"; }
    const char* CharTable() const override;
    static const TStringFormat* Class();
};

class TStringFormat_MIME64 final : public TStringFormat_HEX {
public:
    std::string Name() const override;
    std::int32_t Format() const override { return 4196; }
    const char* ClassName() const override { return "TStringFormat_MIME64"; }
    const char* CharTable() const override;
    static const TStringFormat* Class();
};

class TStringFormat_UU : public TStringFormat {
public:
    TRawByteString ToStr(const void* Value, std::int64_t Len) const override;
    TRawByteString StrTo(const void* Value, std::int64_t Len) const override;
    bool IsValid(const void* Value, std::int64_t Len, bool ToStr) const override;
    std::string Name() const override;
    std::int32_t Format() const override { return 21845; }
    const char* ClassName() const override { return "TStringFormat_UU"; }
    virtual const char* CharTable() const;
    static const TStringFormat* Class();
};

class TStringFormat_XX final : public TStringFormat_UU {
public:
    std::string Name() const override;
    std::int32_t Format() const override { return 22616; }
    const char* ClassName() const override { return "TStringFormat_XX"; }
    const char* CharTable() const override;
    static const TStringFormat* Class();
};

// 4196, MIME Base 64.
std::int32_t DefaultFormatNumber();
// The first registered class with the number (-1 stands for the default); null when there is none.
TStringFormatClass FindStringFormat(std::int32_t Format);
// Bytes to text: empty for null Value, Format 0 or no bytes; raises EStringFormat for an unknown number or
// input the format refuses.
TRawByteString EncodeToFormat(const void* Value, std::int64_t Len, std::int32_t Format);
// Text to bytes, likewise.
TRawByteString DecodeFromFormat(const void* Value, std::int64_t Len, std::int32_t Format);
// Adds each class, or replaces the registered class with the same number in its place.
void AddStringFormats(const std::vector<TStringFormatClass>& Formats);
// The class name without everything up to and including the first "_".
std::string ClassNameWithoutPrefix(TStringFormatClass Format);
std::string ClassNameWithoutPrefix(const std::string& ClassName);

}  // namespace pandrel
