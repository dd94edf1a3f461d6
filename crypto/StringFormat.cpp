// The string formats and their registry.
#include "crypto/StringFormat.h"

#include <cstring>
#include <mutex>

#include "crypto/DecConst.h"
#include "crypto/DecUtil.h"

namespace pandrel {

namespace {

// Resolves the byte count that every conversion uses. A null Value counts as zero bytes whatever
// Len says, and a negative Len measures up to the terminating zero byte. Any other Len is taken as
// given, so ("abc", -1) gives 3 and ("abc", 2) gives 2.
std::int64_t InputLength(const void* Value, std::int64_t Len) {
    if (!Value) return 0;
    if (Len < 0) return static_cast<std::int64_t>(std::strlen(static_cast<const char*>(Value)));
    return Len;
}

// Lock guards Formats, which holds pointers to the shared format instances in lookup order.
struct TRegistry {
    std::mutex Lock;
    std::vector<TStringFormatClass> Formats;
};

// Built on first use, so no other static's start-up order matters.
TRegistry& Registry() {
    // Seeded with the six built-in classes, whose numbers are 1, 16, 1016, 4196, 21845 and 22616,
    // all distinct.
    static TRegistry r{{},
                       {TStringFormat::Class(), TStringFormat_HEX::Class(), TStringFormat_HEXL::Class(),
                        TStringFormat_MIME64::Class(), TStringFormat_UU::Class(), TStringFormat_XX::Class()}};
    return r;
}

// A zero resolved length returns an empty string without reading Value; otherwise exactly Len
// bytes are copied, embedded zeros included.
TRawByteString CopyInput(const void* Value, std::int64_t Len) {
    Len = InputLength(Value, Len);
    return Len ? TRawByteString(static_cast<const char*>(Value), static_cast<std::size_t>(Len)) : TRawByteString();
}

}  // namespace

// The base format is the copy format: both directions hand back the input bytes unchanged.
TRawByteString TStringFormat::ToStr(const void* Value, std::int64_t Len) const { return CopyInput(Value, Len); }

TRawByteString TStringFormat::StrTo(const void* Value, std::int64_t Len) const { return CopyInput(Value, Len); }

// The base class reports the copy format's name. A descendant that does not override Name gets its
// class name after the first underscore instead.
std::string TStringFormat::Name() const {
    if (std::strcmp(ClassName(), "TStringFormat") == 0) return sFMT_COPY;
    return ClassNameWithoutPrefix(ClassName());
}

// Accepting everything means the copy format never makes EncodeToFormat or DecodeFromFormat raise
// for refused input.
bool TStringFormat::IsValid(const void*, std::int64_t, bool) const { return true; }

// A function-local static, so each call returns the same pointer, which is what the registry
// stores and compares.
const TStringFormat* TStringFormat::Class() {
    static const TStringFormat instance;
    return &instance;
}

TRawByteString TStringFormat_HEX::ToStr(const void* Value, std::int64_t Len) const {
    if (InputLength(Value, Len) == 0) return {};
    CharTable();
    return {};
}

TRawByteString TStringFormat_HEX::StrTo(const void* Value, std::int64_t Len) const { return ToStr(Value, Len); }

bool TStringFormat_HEX::IsValid(const void* Value, std::int64_t Len, bool) const {
    if (InputLength(Value, Len) == 0) return false;
    CharTable();
    return false;
}

std::string TStringFormat_HEX::Name() const { return sFMT_HEX; }
const char* TStringFormat_HEX::CharTable() const { RaiseNotImplemented("Not Implemented 2"); }
const TStringFormat* TStringFormat_HEX::Class() {
    static const TStringFormat_HEX instance;
    return &instance;
}

std::string TStringFormat_HEXL::Name() const { return sFMT_HEXL; }
const char* TStringFormat_HEXL::CharTable() const { RaiseNotImplemented("Not implemented 3"); }
const TStringFormat* TStringFormat_HEXL::Class() {
    static const TStringFormat_HEXL instance;
    return &instance;
}

std::string TStringFormat_MIME64::Name() const { return sFMT_MIME64; }
const char* TStringFormat_MIME64::CharTable() const { RaiseNotImplemented("Not Implemented 4"); }
const TStringFormat* TStringFormat_MIME64::Class() {
    static const TStringFormat_MIME64 instance;
    return &instance;
}

TRawByteString TStringFormat_UU::ToStr(const void* Value, std::int64_t Len) const {
    if (InputLength(Value, Len) == 0) return {};
    CharTable();
    return {};
}

TRawByteString TStringFormat_UU::StrTo(const void* Value, std::int64_t Len) const { return ToStr(Value, Len); }

bool TStringFormat_UU::IsValid(const void* Value, std::int64_t Len, bool) const {
    if (InputLength(Value, Len) == 0) return false;
    CharTable();
    return false;
}

std::string TStringFormat_UU::Name() const { return sFMT_UU; }
const char* TStringFormat_UU::CharTable() const { RaiseNotImplemented("Not implemented 5"); }
const TStringFormat* TStringFormat_UU::Class() {
    static const TStringFormat_UU instance;
    return &instance;
}

std::string TStringFormat_XX::Name() const { return sFMT_XX; }
const char* TStringFormat_XX::CharTable() const { RaiseNotImplemented("Not implemented 6"); }
const TStringFormat* TStringFormat_XX::Class() {
    static const TStringFormat_XX instance;
    return &instance;
}

std::int32_t DefaultFormatNumber() { return 4196; }

// -1 is mapped before the scan, so FindStringFormat(-1) finds the MIME64 class while it is
// registered. The scan holds the registry lock.
TStringFormatClass FindStringFormat(std::int32_t Format) {
    if (Format == -1) Format = DefaultFormatNumber();
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    for (auto* f : r.Formats)
        if (f->Format() == Format) return f;
    return nullptr;
}

// A null Value or Format 0 returns empty before any lookup, so Format 0 never raises even though
// no class has that number.
TRawByteString EncodeToFormat(const void* Value, std::int64_t Len, std::int32_t Format) {
    if (!Value || Format == 0) return {};
    Len = InputLength(Value, Len);
    if (Len == 0) return {};
    TStringFormatClass f = FindStringFormat(Format);
    if (!f) throw EStringFormat(FormatMessage(sStringFormatExists, Format));
    // Len is already resolved here, so IsValid and StrTo never see a negative length.
    if (!f->IsValid(Value, Len, false)) throw EStringFormat(FormatMessage(sInvalidFormatString, f->Name().c_str()));
    return f->StrTo(Value, Len);
}

// Mirrors EncodeToFormat, but checks with IsValid(..., true) and converts with ToStr.
TRawByteString DecodeFromFormat(const void* Value, std::int64_t Len, std::int32_t Format) {
    if (!Value || Format == 0) return {};
    Len = InputLength(Value, Len);
    if (Len == 0) return {};
    TStringFormatClass f = FindStringFormat(Format);
    if (!f) throw EStringFormat(FormatMessage(sStringFormatExists, Format));
    if (!f->IsValid(Value, Len, true)) throw EStringFormat(FormatMessage(sInvalidStringFormat, f->Name().c_str()));
    return f->ToStr(Value, Len);
}

// Null entries and classes numbered -1 are skipped, since -1 stands for the default in
// FindStringFormat. A match is replaced in place, keeping the lookup order; otherwise the class is
// appended. If two classes in Formats share a number, the later one wins.
void AddStringFormats(const std::vector<TStringFormatClass>& Formats) {
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    for (auto* f : Formats) {
        if (!f || f->Format() == -1) continue;
        bool replaced = false;
        for (auto& existing : r.Formats)
            if (existing->Format() == f->Format()) {
                existing = f;
                replaced = true;
                break;
            }
        if (!replaced) r.Formats.push_back(f);
    }
}

// Cuts at the first underscore only: "TStringFormat_HEXL" gives "HEXL" and "A_B_C" gives "B_C". A
// name with no underscore comes back whole.
std::string ClassNameWithoutPrefix(const std::string& ClassName) {
    auto pos = ClassName.find('_');
    return pos == std::string::npos ? ClassName : ClassName.substr(pos + 1);
}

// A null class gives an empty string rather than dereferencing.
std::string ClassNameWithoutPrefix(TStringFormatClass Format) {
    return Format ? ClassNameWithoutPrefix(std::string(Format->ClassName())) : std::string();
}

}  // namespace pandrel
