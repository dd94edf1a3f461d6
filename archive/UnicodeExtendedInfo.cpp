// Reading and writing the Unicode-name extra record.
#include "archive/UnicodeExtendedInfo.h"

#include "base/ByteReader.h"

namespace pandrel {

bool TUnicodeExtendedInfo::Load(const void* data, std::int32_t size) {
    if (!data || size < 0) return false;
    TByteReader r(data, static_cast<std::size_t>(size));
    FAdditionalSignature = static_cast<std::int32_t>(r.U32());
    if (r.Short() || FAdditionalSignature != UnicodeNameSignature) return false;
    std::uint64_t count = r.U32();
    // The count is believed only when its code units are all there.
    if (r.Short() || count * 2 > r.Remaining()) return false;
    std::u16string name(static_cast<std::size_t>(count), u'\0');
    for (auto& c : name) c = r.U16();
    FName = std::move(name);
    return true;
}

bool TUnicodeExtendedInfo::LoadFromStream(TStream& stream) {
    // The block data of one extra field is at most 64 KiB; read no more than that.
    stream.SetPosition(0);
    std::int64_t size = stream.Size();
    if (size > 0xFFFF) size = 0xFFFF;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(size > 0 ? size : 0));
    std::int64_t got = buf.empty() ? 0 : stream.Read(buf.data(), static_cast<std::int64_t>(buf.size()));
    if (got < 0) got = 0;
    return Load(buf.data(), static_cast<std::int32_t>(got));
}

std::vector<std::uint8_t> TUnicodeExtendedInfo::Data() const {
    std::vector<std::uint8_t> out;
    TByteWriter w(out);
    w.U32(static_cast<std::uint32_t>(UnicodeNameSignature));
    w.U32(static_cast<std::uint32_t>(FName.size()));
    for (char16_t c : FName) w.U16(c);
    return out;
}

void TUnicodeExtendedInfo::SaveToStream(TStream& stream) const {
    std::vector<std::uint8_t> d = Data();
    stream.WriteBuffer(d.data(), static_cast<std::int64_t>(d.size()));
}

}  // namespace pandrel
