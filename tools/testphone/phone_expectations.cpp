/*
 * Builds the two hello messages a phone can open with, and judges the traffic that follows against
 * the protocol. The checkers answer nullopt for an acceptable message and a sentence for a bad
 * one. A step moves on only after its message has passed, so a rejected message leaves the step
 * where it was and the caller decides whether to go on. PairingCheck needs both directions, sent
 * for outgoing messages and observe for incoming ones, called in the order the messages cross the
 * wire.
 */
#include "phone_expectations.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "phone_packets.hpp"
#include "protocol/constants.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {

namespace {
std::string unexpected(const PhoneMessage& m, std::string_view when) {
    return "unexpected " + m.caseName + " " + std::string(when);
}

// Bytes of a Base64 member; empty when it is missing or not Base64 (every length check then fails).
Bytes bytesAt(const Json& object, const char* name) {
    // On JSON that is not an object, such as the null that PhoneMessage::value returns without a
    // "_0", find gives end, so that case also comes out as empty bytes.
    auto it = object.find(name);
    if (it == object.end()) return {};
    return phoneBytes(*it).value_or(Bytes{});
}

// Hashes label, host key and nonce back to back with no lengths between them. The split is still
// unambiguous because observe has already checked that key and nonce are 32 bytes each.
bool revealMatches(const Bytes& commitment, const Bytes& hostPublicKey, const Bytes& nonce) {
    Bytes input(kCommitLabel.begin(), kCommitLabel.end());
    input.insert(input.end(), hostPublicKey.begin(), hostPublicKey.end());
    input.insert(input.end(), nonce.begin(), nonce.end());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
    // The length test comes first so that the comparison cannot read past a shorter commitment.
    return length == commitment.size() && CRYPTO_memcmp(digest, commitment.data(), length) == 0;
}
}  // namespace

PhoneMessage sessionHello(std::string deviceName, bool quickAction) {
    return {"hello",
            {{"_0",
              {{"deviceName", std::move(deviceName)},
               {"protocolVersion", kPhoneProtocolVersion},
               {"isQuickAction", quickAction}}}}};
}

PhoneMessage pairingHello(std::string deviceName, ByteView publicKey) {
    return {"hello",
            {{"_0",
              {{"deviceName", std::move(deviceName)},
               {"protocolVersion", kPhoneProtocolVersion},
               {"pairingPublicKey", phoneBase64(publicKey)}}}}};
}

std::optional<std::string> GreetingCheck::observe(const PhoneMessage& m) {
    // Applies in every step, done included, so a phone case such as hello coming from the host is
    // reported even after the greeting.
    if (m.isSentByPhone()) return unexpected(m, "from the host (a phone-to-host case)");
    switch (step_) {
        case Step::welcome:
            if (!m.is("welcome")) return unexpected(m, "before welcome");
            // The object test must come first, because value() with a default throws on JSON that
            // is not an object. A missing protocolVersion reads as null, which differs from 2 and
            // is rejected too.
            if (!m.value().is_object() ||
                m.value().value("protocolVersion", Json()) != Json(kPhoneProtocolVersion))
                return "welcome with a protocol version other than 2";
            step_ = quickAction_ ? Step::done : Step::keyboardLayout;
            return std::nullopt;
        case Step::keyboardLayout:
            if (!m.is("keyboardLayout")) return unexpected(m, "where keyboardLayout belongs");
            step_ = Step::activeAppOrHostState;
            return std::nullopt;
        case Step::activeAppOrHostState:
            // activeApp may be left out, but once it has come only hostState will do, so a second
            // activeApp within the greeting is rejected.
            if (m.is("activeApp")) {
                step_ = Step::hostState;
                return std::nullopt;
            }
            if (!m.is("hostState")) return unexpected(m, "where activeApp or hostState belongs");
            step_ = Step::done;
            return std::nullopt;
        case Step::hostState:
            if (!m.is("hostState")) return unexpected(m, "where hostState belongs");
            step_ = Step::done;
            return std::nullopt;
        case Step::done:
            if (quickAction_ && (m.is("keyboardLayout") || m.is("activeApp")))
                return unexpected(m, "pushed to a quick-action session");
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> PairingCheck::sent(const PhoneMessage& m) {
    // Step and case are tested together: a second hello, or a nonce sent before the commitment has
    // arrived, falls through to the refusal at the end.
    if (step_ == Step::start && m.is("hello")) {
        if (bytesAt(m.value(), "pairingPublicKey").size() != kPairingKeySize)
            return "pairing hello needs a 32-byte public key";
        step_ = Step::helloSent;
        return std::nullopt;
    }
    // The nonce may leave only once the commitment is held, so the host has fixed its key and
    // nonce before it sees the phone's.
    if (step_ == Step::committed && m.is("pairingNonce")) {
        if (phoneBytes(m.value()).value_or(Bytes{}).size() != kPairingNonceSize)
            return "pairing nonce must be 32 bytes";
        step_ = Step::nonceSent;
        return std::nullopt;
    }
    return "the phone may not send " + m.caseName + " now (the host ends the pairing)";
}

std::optional<std::string> PairingCheck::observe(const PhoneMessage& m) {
    if (step_ == Step::helloSent && m.is("pairingCommit")) {
        // Kept for the reveal to be hashed against; a value that is not Base64 becomes empty and
        // fails the length test.
        commitment_ = phoneBytes(m.value()).value_or(Bytes{});
        if (commitment_.size() != 32) return "pairing commitment must be 32 bytes";
        step_ = Step::committed;
        return std::nullopt;
    }
    if (step_ == Step::nonceSent && m.is("pairingReveal")) {
        const Bytes hostKey = bytesAt(m.value(), "hostPublicKey");
        const Bytes nonce = bytesAt(m.value(), "nonce");
        if (hostKey.size() != kPairingKeySize || nonce.size() != kPairingNonceSize)
            return "pairing reveal must hold a 32-byte key and a 32-byte nonce";
        // On a mismatch the step stays at nonceSent, so a grant that follows is refused as well.
        if (!revealMatches(commitment_, hostKey, nonce))
            return "pairing reveal does not match the commitment";
        hostPublicKey_ = hostKey;
        step_ = Step::revealed;
        return std::nullopt;
    }
    if (step_ == Step::revealed && m.is("pairingGrant")) {
        if (bytesAt(m.value(), "sealedSecret").size() != kSealedSecretSize)
            return "sealed secret must be 60 bytes";
        // hostPublicKey_ holds 32 bytes by now, so a grant without a key, read as empty bytes,
        // cannot compare equal.
        if (bytesAt(m.value(), "hostPublicKey") != hostPublicKey_)
            return "pairing grant names another host key than the reveal";
        step_ = Step::granted;
        return std::nullopt;
    }
    return unexpected(m, "during pairing");
}

std::optional<std::string> MediaCheck::observe(std::uint32_t kind, ByteView payload) {
    const auto wireKind = wireKindFromRaw(kind);
    if (!wireKind) return std::nullopt;  // unknown kinds are dropped, as the host drops them
    switch (*wireKind) {
        case WireKind::control:
            return std::nullopt;
        case WireKind::videoFormat:
            if (!readVideoFormat(payload)) return "videoFormat payload does not parse";
            haveVideoFormat_ = true;
            return std::nullopt;
        case WireKind::videoFrame: {
            auto frame = readVideoFrame(payload);
            if (!frame) return "videoFrame payload does not parse";
            // This test stands before haveKeyframe_ is set: a keyframe that arrives ahead of its
            // format does not count, and needsKeyframe stays true.
            if (!haveVideoFormat_) return "videoFrame before any videoFormat";
            if (frame->isKeyframe) haveKeyframe_ = true;
            return std::nullopt;
        }
        case WireKind::audioFormat:
            if (!readAudioFormat(payload)) return "audioFormat payload does not parse";
            haveAudioFormat_ = true;
            return std::nullopt;
        case WireKind::audioPacket:
            // Only the order is checked for audio packets; their payload is not parsed.
            if (!haveAudioFormat_) return "audioPacket before any audioFormat";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestrune::testphone
