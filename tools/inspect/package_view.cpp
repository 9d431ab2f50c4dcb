// SPDX-License-Identifier: Apache-2.0
#include "package_view.h"

#include <algorithm>

namespace sorvex::inspect {
namespace {

// Reads forward through the input; every read checks what is left first.
class Cursor {
public:
    explicit Cursor(ByteSpan data) : data_(data) {}
    // pos_ starts at 0 and moves only after Take has checked the length, so it stays at or below
    // the input size and this subtraction cannot wrap.
    std::size_t Remaining() const { return data_.size() - pos_; }

    // A refused read leaves pos_ where it was. Take(0) succeeds even at the end of the input, so a
    // package without extension bytes passes through the same path. The span points into the
    // caller's input and is valid only as long as that is.
    std::optional<ByteSpan> Take(std::size_t n) {
        if (n > Remaining()) return std::nullopt;
        const ByteSpan out = data_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    std::optional<std::uint8_t> U8() {
        const auto b = Take(1);
        if (!b) return std::nullopt;
        return (*b)[0];
    }
    std::optional<std::uint16_t> U16be() {
        const auto b = Take(2);
        if (!b) return std::nullopt;
        // High byte first: 01 02 gives 0x0102, or 258.
        return static_cast<std::uint16_t>(((*b)[0] << 8) | (*b)[1]);
    }
    std::optional<std::uint32_t> U32be() {
        const auto b = Take(4);
        if (!b) return std::nullopt;
        // Each byte is widened before its shift, because a byte of 0x80 or more shifted left by 24
        // does not fit a 32-bit signed int.
        return (std::uint32_t{(*b)[0]} << 24) | (std::uint32_t{(*b)[1]} << 16) |
               (std::uint32_t{(*b)[2]} << 8) | std::uint32_t{(*b)[3]};
    }

private:
    ByteSpan data_;
    std::size_t pos_ = 0;
};

// The span must hold at least N bytes, since copy_n does not check its length. The callers pass
// spans cut to exactly N.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(ByteSpan b) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(b.begin(), N, out.begin());
    return out;
}

// Expects all 91 bytes of the key. The prefix comparison covers the first 27 of them, while the
// all-zero test runs over the whole span.
PublicKeyView ViewPublicKey(ByteSpan der) {
    PublicKeyView key;
    key.Der = ToArray<kPublicKeySize>(der);
    key.Uncompressed = std::equal(kPublicKeyPrefix.begin(), kPublicKeyPrefix.end(), der.begin());
    key.AllZero = std::all_of(der.begin(), der.end(), [](std::uint8_t b) { return b == 0; });
    return key;
}

// Reads the header and fixed fields in wire order; stops at the first field
// the input does not hold. Returns false when reading cannot go on.
bool ReadFixedPart(Cursor& in, PackageView& v) {
    v.StartMarker = in.U8();
    if (!v.StartMarker) {
        v.Problems.push_back(Problem::Empty);
        return false;
    }
    if (*v.StartMarker != kStartMarker) {
        v.Problems.push_back(Problem::BadStartMarker);
        return false;
    }
    // The || stops at the first failed read, so Type can be set while ExtensionLength is still
    // empty; readers of the view test each field for itself.
    if (!(v.Type = in.U8()) || !(v.ExtensionLength = in.U8())) {
        v.Problems.push_back(Problem::HeaderTruncated);
        return false;
    }
    // An unknown type does not stop the reading here: the rest of the common header is still read
    // so that it can be shown, but the lengths stay empty because the fixed size depends on the
    // type.
    const bool known = v.IsRequest() || v.IsData();
    if (!known) v.Problems.push_back(Problem::UnknownType);
    const auto extension = in.Take(*v.ExtensionLength);
    if (!extension) {
        v.Problems.push_back(Problem::HeaderTruncated);
        return false;
    }
    v.Extension = Bytes(extension->begin(), extension->end());
    if (!(v.BodyLength = in.U16be())) {
        v.Problems.push_back(Problem::HeaderTruncated);
        return false;
    }
    if (known) {
        // A data package with 17 extension bytes and a body of 100 has 11 + 17 = 28 fixed bytes
        // and 28 + 100 + 32 = 160 in all. Both lengths are set before the remaining fields are
        // read, so an input cut off further on can still be measured against them.
        const std::size_t fixed = (v.IsRequest() ? kRequestFixedSize : kHeaderSize) + *v.ExtensionLength;
        v.FixedLength = fixed;
        v.PackageLength = fixed + *v.BodyLength + kTagSize;
    }
    // Read in this order, a set TypeByte2 implies a set TypeByte1. AddNotes and the reports test
    // the second and then dereference both.
    if (!(v.TypeByte1 = in.U8()) || !(v.TypeByte2 = in.U8()) || !(v.Sequence = in.U32be())) {
        v.Problems.push_back(Problem::HeaderTruncated);
        return false;
    }
    if (!known) return false;  // nothing more is known about its layout
    if (v.IsRequest()) {
        if (*v.TypeByte1 != 1) v.Problems.push_back(Problem::BadFormatMarker);
        const auto sessionKey = in.Take(32);
        // The second Take runs only if the first succeeded, and both fields are stored after both
        // reads. An input that ends inside the public key therefore leaves the encrypted session
        // key empty too.
        const auto publicKey = sessionKey ? in.Take(kPublicKeySize) : std::nullopt;
        if (!publicKey) {
            v.Problems.push_back(Problem::HeaderTruncated);
            return false;
        }
        v.EncryptedSessionKey = ToArray<32>(*sessionKey);
        v.SenderPublicKey = ViewPublicKey(*publicKey);
    }
    return true;
}

// Runs after a failed read as well, so fields may be missing. An empty optional does not compare
// equal to 0, which keeps a missing sequence or body length from raising a note about zero.
void AddNotes(PackageView& v) {
    if (v.IsData() && v.TypeByte2 && (*v.TypeByte1 != 0 || *v.TypeByte2 != 0))
        v.Notes.push_back("the two type-specific bytes are not zero; the library never writes them so, but ignores them");
    if (v.IsData() && v.Sequence == 0)
        v.Notes.push_back("sequence number 0: the library's data packages start at 2 and never wrap to 0");
    if (v.IsData() && v.BodyLength == 0)
        v.Notes.push_back("empty body: the library never builds one, but opens it");
    if (v.IsRequest() && v.Sequence && *v.Sequence != 1)
        v.Notes.push_back("requests built by the library always carry sequence number 1");
    if (v.ExtensionLength && *v.ExtensionLength != 0)
        v.Notes.push_back("extension bytes: the library never writes them, skips them and covers them by the tag");
    if (v.SenderPublicKey) {
        if (v.SenderPublicKey->AllZero)
            v.Notes.push_back("the sender's public key is all zero bytes: the sender built the request before installing its own key pair");
        else if (!v.SenderPublicKey->Uncompressed)
            v.Notes.push_back("the sender's public key is not the DER of an uncompressed P-256 point; no receiver can derive a master key from it");
    }
    if (v.TrailingBytes != 0)
        v.Notes.push_back(ByteCount(v.TrailingBytes) + " after the tag; a receiver ignores them");
}

} // namespace

PackageView ReadPackage(ByteSpan input) {
    PackageView v;
    v.InputLength = input.size();
    Cursor in(input);
    if (ReadFixedPart(in, v) && v.PackageLength) {
        if (input.size() >= *v.PackageLength) {
            v.Complete = true;
            v.TrailingBytes = input.size() - *v.PackageLength;
            // The tag is found from the announced length, not from the end of the input. In a
            // 170-byte input holding a 166-byte request, the tag is bytes 134 to 165 and 4 bytes
            // trail.
            v.Tag = ToArray<kTagSize>(input.subspan(*v.PackageLength - kTagSize, kTagSize));
        } else {
            v.Problems.push_back(Problem::Truncated);
        }
    }
    AddNotes(v);
    return v;
}

const char* TypeName(std::uint8_t type) {
    switch (type) {
    case kTypeRequest: return "request";
    case kTypeData: return "data";
    default: return "unknown";
    }
}

// The view must be the one the problem was found in: the cases dereference the fields that were
// set by the time ReadFixedPart or ReadPackage recorded that problem.
std::string Describe(Problem problem, const PackageView& v) {
    switch (problem) {
    case Problem::Empty:
        return "no package bytes";
    case Problem::BadStartMarker:
        return "the first byte is 0x" + ToHex(ByteSpan(&*v.StartMarker, 1)) + ", not the start marker '$' (0x24)";
    case Problem::HeaderTruncated:
        return "the input ends inside the package's fixed part (" + ByteCount(v.InputLength) +
               (v.FixedLength ? " of " + std::to_string(*v.FixedLength) : std::string()) + ")";
    case Problem::UnknownType:
        return "package type " + std::to_string(*v.Type) +
               " is neither a request (1) nor a data package (2); the library ignores it";
    case Problem::BadFormatMarker:
        return "the request's format marker is " + std::to_string(*v.TypeByte1) +
               ", not 1; the library refuses it (result 11)";
    case Problem::Truncated:
        return "incomplete: the header announces " + std::to_string(*v.PackageLength) + " bytes, the input holds " +
               std::to_string(v.InputLength) + "; the library refuses it (result 8)";
    }
    return "unknown problem";
}

} // namespace sorvex::inspect
