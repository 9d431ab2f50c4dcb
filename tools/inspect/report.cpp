// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include "exit_codes.h"
#include "json_writer.h"

#include <algorithm>

namespace sorvex::inspect {
namespace {

// One more than the longest fixed label, "enc. session key" with 16 characters, so a space remains
// before the value. The width pads but does not cut, so a longer label would run into its value.
constexpr int kLabelWidth = 17;
// A 32-byte key or tag fits on one line; the 91-byte public key takes three, of 32, 32 and 27
// bytes.
constexpr std::size_t kHexBytesPerLine = 32;
constexpr std::size_t kDumpBytesPerLine = 16;

const char* EncodingName(Encoding e) { return e == Encoding::Hex ? "hex" : "binary"; }

// Any code not listed, the usage error among them, falls to the default. A new exit code needs its
// own case here or it is reported as usage.
const char* ResultName(int exitCode) {
    switch (exitCode) {
    case kExitOk: return "ok";
    case kExitMalformed: return "malformed";
    case kExitTagMismatch: return "tag mismatch";
    case kExitKeyFailure: return "key failure";
    case kExitLibraryFailure: return "library failure";
    case kExitUnverified: return "unverified";
    case kExitStrippedOffer: return "stripped offer";
    default: return "usage";
    }
}

// Plain ASCII with newline, carriage return and tab. One other byte, such as any of 0x80 and
// above, rejects the whole body, and so does an empty one. Quoted and the JSON body_text rely on
// this filter.
bool Printable(ByteSpan bytes) {
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) {
        return (b >= 0x20 && b < 0x7F) || b == '\n' || b == '\r' || b == '\t';
    });
}

// Holds the column layout of the text report in one place. It borrows the FILE and does not close
// it.
class TextOut {
public:
    explicit TextOut(std::FILE* f) : f_(f) {}

    void Line(const char* label, const std::string& value) const {
        std::fprintf(f_, "%-*s%s\n", kLabelWidth, label, value.c_str());
    }
    // Long hex wrapped under its label.
    void HexBlock(const char* label, ByteSpan bytes) const {
        if (bytes.empty()) {
            Line(label, "(none)");
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += kHexBytesPerLine) {
            const auto n = std::min(kHexBytesPerLine, bytes.size() - at);
            // Continuation lines get an empty label, which Line pads to the full width, so the hex
            // stays in one column.
            Line(at == 0 ? label : "", ToHex(bytes.subspan(at, n)));
        }
    }
    // Offset, hex and printable characters, as hex dump tools show them.
    void Dump(ByteSpan bytes) const {
        // An empty span prints nothing here, where HexBlock prints "(none)".
        for (std::size_t at = 0; at < bytes.size(); at += kDumpBytesPerLine) {
            const auto n = std::min(kDumpBytesPerLine, bytes.size() - at);
            std::string hex, chars;
            // Runs over all 16 columns even on a short last line. Each missing byte becomes three
            // spaces, as wide as two digits and a blank, so the character column stays aligned: 20
            // bytes give a second line at offset 0010 with 4 bytes and 12 gaps.
            for (std::size_t i = 0; i < kDumpBytesPerLine; ++i) {
                if (i < n) {
                    const std::uint8_t b = bytes[at + i];
                    hex += ToHex(bytes.subspan(at + i, 1)) + " ";
                    chars += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
                } else {
                    hex += "   ";
                }
            }
            std::fprintf(f_, "%-*s%04lx  %s |%s|\n", kLabelWidth, "", static_cast<unsigned long>(at), hex.c_str(), chars.c_str());
        }
    }

private:
    std::FILE* f_;
};

// Meant for bytes that passed Printable: the three control characters that filter lets through are
// the ones escaped here, along with the quote and the backslash. Other control bytes would go out
// raw.
std::string Quoted(ByteSpan bytes) {
    std::string s = "\"";
    for (const std::uint8_t b : bytes) {
        if (b == '\n') s += "\\n";
        else if (b == '\r') s += "\\r";
        else if (b == '\t') s += "\\t";
        else if (b == '"' || b == '\\') s += std::string("\\") + static_cast<char>(b);
        else s += static_cast<char>(b);
    }
    return s + "\"";
}

// Follows the wire order and prints each field only if it was read, so for a short input the
// report ends where the bytes did.
void TextPackage(const TextOut& t, const Input& in, const PackageView& v) {
    t.Line("input", ByteCount(in.Data.size()) + ", " + EncodingName(in.Encoded) + ", from " + in.Source);
    if (v.StartMarker)
        t.Line("start marker", ToHex(ByteSpan(&*v.StartMarker, 1)) + (*v.StartMarker == kStartMarker ? " ('$')" : ""));
    if (v.Type) t.Line("type", std::to_string(*v.Type) + " (" + TypeName(*v.Type) + ")");
    if (v.ExtensionLength) t.Line("extension", ByteCount(*v.ExtensionLength));
    if (v.Extension && !v.Extension->empty()) t.HexBlock("", *v.Extension);
    if (v.BodyLength) t.Line("body length", std::to_string(*v.BodyLength));
    // TypeByte2 is read after TypeByte1, so testing it covers both.
    if (v.TypeByte2) {
        if (v.IsRequest()) {
            t.Line("format marker", std::to_string(*v.TypeByte1));
            t.Line("key id", std::to_string(*v.TypeByte2));
        } else {
            // Also taken for an unknown type, whose two bytes have no known meaning and are shown
            // as plain hex.
            const std::uint8_t b[2] = {*v.TypeByte1, *v.TypeByte2};
            t.Line("type bytes", ToHex(ByteSpan(b, 1)) + " " + ToHex(ByteSpan(b + 1, 1)));
        }
    }
    if (v.Sequence) t.Line("sequence", std::to_string(*v.Sequence));
    if (v.EncryptedSessionKey) t.HexBlock("enc. session key", *v.EncryptedSessionKey);
    if (v.SenderPublicKey) {
        t.HexBlock("sender key", v.SenderPublicKey->Der);
        if (v.SenderPublicKey->Uncompressed) {
            t.Line("  x", ToHex(v.SenderPublicKey->X()));
            t.Line("  y", ToHex(v.SenderPublicKey->Y()));
        } else {
            t.Line("  x, y", "(not an uncompressed P-256 key)");
        }
    }
    // The lengths can be known although the input ended inside the fixed part, since they follow
    // from the type, the extension length and the body length. Adding them up for a request with
    // an empty body gives 134 fixed + 0 body + 32 tag = 166 bytes.
    if (v.FixedLength) t.Line("fixed part", ByteCount(*v.FixedLength));
    if (v.PackageLength)
        t.Line("package", std::to_string(*v.PackageLength) + " bytes (" + std::to_string(*v.FixedLength) + " fixed + " +
                              std::to_string(*v.BodyLength) + " body + 32 tag)");
    if (v.PackageLength) t.Line("complete", v.Complete ? "yes" : "no (" + ByteCount(v.InputLength) + ")");
    if (v.Tag) t.Line("tag", ToHex(*v.Tag));
}

// Prints in the order of the checks, and shows the master key whatever the outcome was.
void TextVerification(const TextOut& t, const Verification& c) {
    if (c.MasterKey) t.Line("master key", ToHex(*c.MasterKey) + " (" + c.MasterKeySource + ")");
    // When set, BaseTag is the base tag's own result, because Outcome then speaks for the
    // profile's protection too. When empty, the outcome has to tell it, and outcomes other than Ok
    // and TagMismatch print no tag line at all.
    if (c.BaseTag) {
        t.Line("tag key", c.TagKeyedWithSessionKey ? "session key" : "master key");
        t.Line("tag check", std::string(*c.BaseTag ? "verifies" : "does not verify") +
                                " (checked first, then the hardened profile's own protection)");
    } else if (c.Outcome == VerifyOutcome::Ok || c.Outcome == VerifyOutcome::TagMismatch) {
        t.Line("tag key", c.TagKeyedWithSessionKey ? "session key" : "master key");
        t.Line("tag check", c.Outcome == VerifyOutcome::Ok ? "verifies" : "does not verify");
    }
    // Unverified: the base checks passed, the profile's could not run.
    if (c.Outcome != VerifyOutcome::Ok && c.Outcome != VerifyOutcome::Unverified) return;
    // Reached with Ok or Unverified alone; after any other outcome neither a session key nor a
    // body is printed.
    if (c.SessionKey) t.Line("session key", ToHex(*c.SessionKey) + " (" + c.SessionKeySource + ")");
    if (!c.Body) return;
    t.Line("body", ByteCount(c.Body->size()));
    t.Dump(*c.Body);
    // The dump above shows each body; this line adds the text form when the whole body is
    // printable.
    if (Printable(*c.Body)) t.Line("body text", Quoted(*c.Body));
}

// Shows what the extension says, without any key. The results of checking it come from
// ProfileChecked, which PrintText prints right after.
void TextProfile(const TextOut& t, const ProfileExtension& e) {
    t.Line("profile", KindName(e));
    if (e.What == ProfileExtension::Kind::Offer) {
        t.Line("  version byte", "1 (version 2 writes its offer as version 1; the mark tells them apart)");
        t.Line("  nonce", ToHex(e.Nonce));
        // The nonce is read as T whichever version the offer is, because only the mark check can
        // tell. For a version 1 offer this is a random number shown as a date.
        const std::uint64_t at = OfferTimestamp(e);
        t.Line("  T (version 2)", UtcTime(at) + " (" + std::to_string(at) + " ns)");
        t.Line("  mark", ToHex(OfferMark(e)));
    } else if (!e.Nonce.empty()) {
        t.Line("  nonce", ToHex(e.Nonce));
    }
    // Empty for the layouts that lack the field, which here means anything but a version 2
    // acceptance.
    if (!e.EphemeralX.empty()) t.Line("  x(F)", ToHex(e.EphemeralX) + " (the server's ephemeral key)");
    if (e.Phase) t.Line("  key phase", std::to_string(*e.Phase));
    t.Line(e.What == ProfileExtension::Kind::Sealed ? "  Poly1305 tag" : "  MAC", ToHex(e.Mac));
}

const char* CarriedName(CarriedKey k) {
    switch (k) {
    case CarriedKey::RequestKey: return "request session key";
    case CarriedKey::Sentinel: return "sentinel key";
    case CarriedKey::Other: return "other";
    case CarriedKey::NotCompared: return "not compared";
    }
    return "";
}

// Picks one cause, the earliest stage first: input that could not be read, then problems in the
// package, then a stripped offer, then the verification message. The order matters, as a later
// stage may not have run when an earlier one failed.
std::string FailureText(const Report& r) {
    if (r.InputError) return *r.InputError;
    if (r.View && !r.View->Problems.empty()) {
        std::string s;
        // Joins the problems in the order they were found, as one input can have several: an
        // unknown type may also end inside its header.
        for (const Problem p : r.View->Problems) s += (s.empty() ? "" : "; ") + Describe(p, *r.View);
        return s;
    }
    if (r.Sentinel && r.Sentinel->StrippedOffer) return "the update carries " + r.Sentinel->Text;
    if (r.Checked) return r.Checked->Message;
    return {};
}

} // namespace

// The parts of the report are optional and tested one by one, so a run that stopped early prints
// what it has. Hints and notes belong to the report and go to out; the failure line alone goes to
// err.
void PrintText(const Report& r, std::FILE* out, std::FILE* err) {
    const TextOut t(out);
    if (r.Source && r.View) TextPackage(t, *r.Source, *r.View);
    if (r.Profile) TextProfile(t, *r.Profile);
    if (r.ProfileChecked)
        for (const auto& [label, text] : r.ProfileChecked->Lines) t.Line(label.c_str(), text);
    if (r.Sentinel) t.Line("carried key", r.Sentinel->Text);
    if (r.Checked) TextVerification(t, *r.Checked);
    if (r.Checked)
        for (const auto& h : r.Checked->Hints) std::fprintf(out, "hint: %s\n", h.c_str());
    if (r.View)
        for (const auto& n : r.View->Notes) std::fprintf(out, "note: %s\n", n.c_str());
    // Flushed before the error line is written, so that the line comes after the report when both
    // streams end up in the same place.
    std::fflush(out);
    if (r.ExitCode != kExitOk) std::fprintf(err, "sorvex-inspect: %s\n", FailureText(r).c_str());
}

// Mirrors PrintText field by field. Absent values are left out instead of written as null, so a
// consumer must test for a key before using it.
void PrintJson(const Report& r, std::FILE* out) {
    JsonWriter j;
    j.BeginObject();
    j.Key("result").String(ResultName(r.ExitCode));
    j.Key("exit_code").Number(static_cast<std::uint64_t>(r.ExitCode));
    // The same text PrintText sends to its error stream. Here it is part of the document, and a
    // missing "error" key goes with exit code 0.
    if (r.ExitCode != kExitOk) j.Key("error").String(FailureText(r));
    if (r.Source) {
        j.Key("input").BeginObject();
        j.Key("length").Number(r.Source->Data.size());
        j.Key("encoding").String(EncodingName(r.Source->Encoded));
        j.Key("source").String(r.Source->Source);
        j.EndObject();
    }
    if (const PackageView* v = r.View) {
        // The object is written even when no header field could be read, and is then empty.
        j.Key("header").BeginObject();
        if (v->StartMarker) j.Key("start_marker").Number(*v->StartMarker);
        if (v->Type) j.Key("type").Number(*v->Type).Key("type_name").String(TypeName(*v->Type));
        if (v->ExtensionLength) j.Key("extension_length").Number(*v->ExtensionLength);
        if (v->Extension) j.Key("extension").String(ToHex(*v->Extension));
        if (v->BodyLength) j.Key("body_length").Number(*v->BodyLength);
        if (v->TypeByte2) {
            if (v->IsRequest()) {
                j.Key("format_marker").Number(*v->TypeByte1).Key("key_id").Number(*v->TypeByte2);
            } else {
                // Both bytes go into one string of four hex digits, where the text report
                // separates them with a space.
                const std::uint8_t b[2] = {*v->TypeByte1, *v->TypeByte2};
                j.Key("type_bytes").String(ToHex(b));
            }
        }
        if (v->Sequence) j.Key("sequence").Number(*v->Sequence);
        j.EndObject();
        if (v->EncryptedSessionKey) j.Key("encrypted_session_key").String(ToHex(*v->EncryptedSessionKey));
        if (v->SenderPublicKey) {
            j.Key("sender_public_key").BeginObject();
            j.Key("der").String(ToHex(v->SenderPublicKey->Der));
            j.Key("uncompressed_p256").Bool(v->SenderPublicKey->Uncompressed);
            if (v->SenderPublicKey->Uncompressed) {
                j.Key("x").String(ToHex(v->SenderPublicKey->X()));
                j.Key("y").String(ToHex(v->SenderPublicKey->Y()));
            }
            j.EndObject();
        }
        if (v->FixedLength) j.Key("fixed_length").Number(*v->FixedLength);
        if (v->PackageLength) j.Key("package_length").Number(*v->PackageLength);
        // Written for every view, while trailing_bytes needs a complete package: without one there
        // is no end to count from.
        j.Key("complete").Bool(v->Complete);
        if (v->Complete) j.Key("trailing_bytes").Number(v->TrailingBytes);
        if (v->Tag) j.Key("tag").String(ToHex(*v->Tag));
        // The arrays are written even when empty, so a consumer can loop over them without a test.
        j.Key("problems").BeginArray();
        for (const Problem p : v->Problems) j.String(Describe(p, *v));
        j.EndArray();
        j.Key("notes").BeginArray();
        for (const auto& n : v->Notes) j.String(n);
        j.EndArray();
    }
    if (const Verification* c = r.Checked) {
        j.Key("verification").BeginObject();
        j.Key("library_result").Number(c->LibraryResult);
        if (c->MasterKey) j.Key("master_key").String(ToHex(*c->MasterKey)).Key("master_key_source").String(c->MasterKeySource);
        // The condition is the one TextVerification spreads over its two branches: either the base
        // tag has a result of its own, or the outcome tells it. After other outcomes both keys are
        // left out, so a missing tag_verifies is not a false one.
        if (c->BaseTag || c->Outcome == VerifyOutcome::Ok || c->Outcome == VerifyOutcome::TagMismatch) {
            j.Key("tag_key").String(c->TagKeyedWithSessionKey ? "session key" : "master key");
            j.Key("tag_verifies").Bool(c->BaseTag ? *c->BaseTag : c->Outcome == VerifyOutcome::Ok);
        }
        // The session key and the body appear together, and only for Ok. An Unverified outcome
        // leaves both out here.
        if (c->Outcome == VerifyOutcome::Ok && c->Body) {
            if (c->SessionKey) j.Key("session_key").String(ToHex(*c->SessionKey)).Key("session_key_source").String(c->SessionKeySource);
            j.Key("body_length").Number(c->Body->size());
            j.Key("body").String(ToHex(*c->Body));
            // The raw characters are passed on, not the form Quoted makes, which would put a
            // second pair of quotes into the value. Bodies that are not printable appear as hex
            // alone.
            if (Printable(*c->Body)) j.Key("body_text").String(std::string(c->Body->begin(), c->Body->end()));
        }
        j.Key("hints").BeginArray();
        for (const auto& h : c->Hints) j.String(h);
        j.EndArray();
        j.EndObject();
    }
    if (const ProfileExtension* e = r.Profile) {
        j.Key("profile").BeginObject();
        j.Key("kind").String(KindName(*e));
        j.Key("version").Number(e->Version);
        if (!e->Nonce.empty()) j.Key("nonce").String(ToHex(e->Nonce));
        if (e->What == ProfileExtension::Kind::Offer) {
            // A present-day T is above 2^53, so a consumer that keeps numbers as doubles rounds
            // it; the string beside it keeps all nine digits of the fraction. As in the text
            // report, T has no meaning for a version 1 offer.
            j.Key("timestamp_ns").Number(OfferTimestamp(*e)).Key("timestamp_utc").String(UtcTime(OfferTimestamp(*e)));
            j.Key("mark").String(ToHex(OfferMark(*e)));
        }
        if (!e->EphemeralX.empty()) j.Key("ephemeral_x").String(ToHex(e->EphemeralX));
        if (e->Phase) j.Key("key_phase").Number(*e->Phase);
        j.Key(e->What == ProfileExtension::Kind::Sealed ? "poly1305_tag" : "mac").String(ToHex(e->Mac));
        if (const ProfileCheck* c = r.ProfileChecked) {
            // Missing wins over Verified. A version 2 acceptance whose carried key is S* has both
            // set, and is reported as not_checked with its reason, not as verified.
            if (c->Missing) j.Key("not_checked").String(*c->Missing);
            else j.Key("verifies").Bool(c->Verified);
            // The offer's version follows from the mark: 2 if it verifies, 1 if not. It can
            // therefore differ from "version" above, which is 1 for every offer.
            if (c->Mark) j.Key("mark_verifies").Bool(*c->Mark).Key("offer_version").Number(*c->Mark ? 2u : 1u);
            // The labels become keys of this object, beside the fixed ones above. They must stay
            // distinct within one check and differ from those names, or the object would hold a
            // key twice.
            for (const auto& [label, text] : c->Lines) j.Key(label).String(text);
        }
        j.EndObject();
    }
    if (const SentinelCheck* s = r.Sentinel) {
        j.Key("carried_key").BeginObject();
        j.Key("is").String(CarriedName(s->Carried));
        j.Key("stripped_offer").Bool(s->StrippedOffer);
        j.Key("text").String(s->Text);
        j.EndObject();
    }
    j.EndObject();
    // The document is built in memory and written in one go, as a single line with a newline at
    // its end.
    std::fprintf(out, "%s\n", j.Text().c_str());
    std::fflush(out);
}

} // namespace sorvex::inspect
