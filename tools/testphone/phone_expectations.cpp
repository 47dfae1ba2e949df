#include "phone_expectations.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "phone_packets.hpp"
#include "protocol/constants.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {

namespace {
std::string unexpected(const ControlMessage& m, std::string_view when) {
    return "unexpected " + std::string(m.caseName()) + " " + std::string(when);
}

bool revealMatches(const Bytes& commitment, const PairingReveal& reveal) {
    Bytes input(kCommitLabel.begin(), kCommitLabel.end());
    input.insert(input.end(), reveal.hostPublicKey.begin(), reveal.hostPublicKey.end());
    input.insert(input.end(), reveal.nonce.begin(), reveal.nonce.end());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr) != 1) return false;
    return length == commitment.size() && CRYPTO_memcmp(digest, commitment.data(), length) == 0;
}
}  // namespace

ControlMessage sessionHello(std::string deviceName, bool quickAction) {
    return control::Hello{{std::move(deviceName), kProtocolVersion, std::nullopt, quickAction}};
}

ControlMessage pairingHello(std::string deviceName, Bytes publicKey) {
    return control::Hello{{std::move(deviceName), kProtocolVersion, std::move(publicKey), std::nullopt}};
}

std::optional<std::string> GreetingCheck::observe(const ControlMessage& m) {
    if (m.isSentByPhone()) return unexpected(m, "from the host (a phone-to-host case)");
    switch (step_) {
        case Step::welcome:
            if (!m.is<control::Welcome>()) return unexpected(m, "before welcome");
            if (m.get<control::Welcome>()->value.protocolVersion != kProtocolVersion)
                return "welcome with a protocol version other than 2";
            step_ = quickAction_ ? Step::done : Step::keyboardLayout;
            return std::nullopt;
        case Step::keyboardLayout:
            if (!m.is<control::KeyboardLayout>()) return unexpected(m, "where keyboardLayout belongs");
            step_ = Step::activeAppOrHostState;
            return std::nullopt;
        case Step::activeAppOrHostState:
            if (m.is<control::ActiveApp>()) {
                step_ = Step::hostState;
                return std::nullopt;
            }
            if (!m.is<control::HostState>()) return unexpected(m, "where activeApp or hostState belongs");
            step_ = Step::done;
            return std::nullopt;
        case Step::hostState:
            if (!m.is<control::HostState>()) return unexpected(m, "where hostState belongs");
            step_ = Step::done;
            return std::nullopt;
        case Step::done:
            if (quickAction_ && (m.is<control::KeyboardLayout>() || m.is<control::ActiveApp>()))
                return unexpected(m, "pushed to a quick-action session");
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> PairingCheck::sent(const ControlMessage& m) {
    if (step_ == Step::start && m.is<control::Hello>()) {
        const auto& key = m.get<control::Hello>()->value.pairingPublicKey;
        if (!key || key->size() != kPairingKeySize) return "pairing hello needs a 32-byte public key";
        step_ = Step::helloSent;
        return std::nullopt;
    }
    if (step_ == Step::committed && m.is<control::PairingNonce>()) {
        if (m.get<control::PairingNonce>()->value.size() != kPairingNonceSize)
            return "pairing nonce must be 32 bytes";
        step_ = Step::nonceSent;
        return std::nullopt;
    }
    return "the phone may not send " + std::string(m.caseName()) + " now (the host ends the pairing)";
}

std::optional<std::string> PairingCheck::observe(const ControlMessage& m) {
    if (step_ == Step::helloSent && m.is<control::PairingCommit>()) {
        commitment_ = m.get<control::PairingCommit>()->value;
        if (commitment_.size() != 32) return "pairing commitment must be 32 bytes";
        step_ = Step::committed;
        return std::nullopt;
    }
    if (step_ == Step::nonceSent && m.is<control::PairingReveal>()) {
        const auto& reveal = m.get<control::PairingReveal>()->value;
        if (reveal.hostPublicKey.size() != kPairingKeySize || reveal.nonce.size() != kPairingNonceSize)
            return "pairing reveal must hold a 32-byte key and a 32-byte nonce";
        if (!revealMatches(commitment_, reveal)) return "pairing reveal does not match the commitment";
        hostPublicKey_ = reveal.hostPublicKey;
        step_ = Step::revealed;
        return std::nullopt;
    }
    if (step_ == Step::revealed && m.is<control::PairingGrant>()) {
        const auto& grant = m.get<control::PairingGrant>()->value;
        if (grant.sealedSecret.size() != kSealedSecretSize) return "sealed secret must be 60 bytes";
        if (grant.hostPublicKey != hostPublicKey_)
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
            if (!haveVideoFormat_) return "videoFrame before any videoFormat";
            if (frame->isKeyframe) haveKeyframe_ = true;
            return std::nullopt;
        }
        case WireKind::audioFormat:
            if (!readAudioFormat(payload)) return "audioFormat payload does not parse";
            haveAudioFormat_ = true;
            return std::nullopt;
        case WireKind::audioPacket:
            if (!haveAudioFormat_) return "audioPacket before any audioFormat";
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace kestrune::testphone
