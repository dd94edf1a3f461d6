// The hash descriptor registry. SHA-1 stands in slot 3 from the first use on.
#include "crypto/HashDesc.h"

#include <array>
#include <mutex>

#include "base/SecureBytes.h"
#include "crypto/Sha1.h"

namespace pandrel {

namespace {

// Slot n holds algorithm number n, so there are C_HashMaxAlgNum + 1 slots (0 to 8); Lock guards
// every later access to Slots.
struct TRegistry {
    std::mutex Lock;
    std::array<PHashDesc, C_HashMaxAlgNum + 1> Slots{};
};

// A function-local static: built on first use, after everything it needs, whatever the start-up order.
TRegistry& Registry() {
    // Runs once, even with concurrent first calls, as the language guarantees for static locals;
    // the registry is never deleted, so it stays valid during static destruction.
    static TRegistry* r = [] {
        auto* reg = new TRegistry;
        PHashDesc sha1 = Sha1Descriptor();
        // SHA-1 goes into the slot its own descriptor names before any caller can reach the
        // registry.
        reg->Slots[static_cast<std::size_t>(sha1->HAlgNum)] = sha1;
        return reg;
    }();
    return *r;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Names that agree in their first 19 characters count as equal; only a to z are folded, so "sha1"
// matches "SHA1".
bool SameName(std::string_view a, std::string_view b) {
    a = a.substr(0, C_MaxHashNameLen);
    b = b.substr(0, C_MaxHashNameLen);
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
    return true;
}

}  // namespace

THashContext::~THashContext() { SecureWipe(this, sizeof(*this)); }
THashDigest::~THashDigest() { SecureWipe(Bytes, sizeof(Bytes)); }

void HashDescAdd(std::uint8_t AlgNum, PHashDesc Desc) {
    if (!Desc || AlgNum > C_HashMaxAlgNum || Desc->HAlgNum != AlgNum || Desc->HSig != C_HashSig ||
        Desc->HDVersion != C_HashVers || Desc->HDSize != C_HashDescSize || !HashDescFitsBuffers(Desc))
        return;
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Slots[AlgNum] = Desc;
}

// The signature and number are rechecked on every lookup, so an entry that no longer matches its
// slot reads as empty.
PHashDesc HashDescFindById(std::uint8_t AlgNum) {
    if (AlgNum > C_HashMaxAlgNum) return nullptr;
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    PHashDesc d = r.Slots[AlgNum];
    if (!d || d->HSig != C_HashSig || d->HAlgNum != AlgNum) return nullptr;
    return d;
}

// When two descriptors share a name, the one in the lowest slot is returned.
PHashDesc HashDescFindByName(std::string_view Name) {
    auto& r = Registry();
    std::lock_guard lock(r.Lock);
    for (std::size_t i = 0; i < r.Slots.size(); ++i) {
        PHashDesc d = r.Slots[i];
        if (d && d->HSig == C_HashSig && d->HAlgNum == static_cast<std::int32_t>(i) && SameName(Name, d->HName))
            return d;
    }
    return nullptr;
}

// ctx is wiped by its destructor on return.
void HashDescDigest(PHashDesc Desc, THashDigest& Digest, const void* Msg, std::size_t Len) {
    if (!Desc || Desc->HSig != C_HashSig) return;
    THashContext ctx;
    Desc->HInit(ctx);
    Desc->HUpdateXL(ctx, Msg, Len);
    Desc->HFinal(ctx, Digest);
}

}  // namespace pandrel
