#pragma once
// What the phone sends and what it relies on the host to do, as checks the commands run on every
// message they see. Each check returns a description of the first thing that breaks the protocol.
#include <chrono>
#include <optional>
#include <string>

#include "base/bytes.hpp"
#include "phone_json.hpp"

namespace kestrune::testphone {

// While keys are held the phone speaks at least this often (the host gives up after 1.5 s).
inline constexpr std::chrono::milliseconds kKeysHeldInterval{1000};
inline constexpr std::chrono::milliseconds kHostKeyRepeatSilence{1500};
inline constexpr std::size_t kPairingKeySize = 32;
inline constexpr std::size_t kPairingNonceSize = 32;
inline constexpr std::size_t kSealedSecretSize = 60;

// The first message of every session connection.
PhoneMessage sessionHello(std::string deviceName, bool quickAction);
// The first message on the pairing listener: the phone's 32-byte X25519 public key.
PhoneMessage pairingHello(std::string deviceName, ByteView publicKey);

// A primary session is greeted with welcome, keyboardLayout, activeApp (when an app is in front)
// and hostState, in that order; a quick-action session gets welcome only. Later a quick-action
// session still gets the answers to what it asks (hostState after a system action, the app list),
// but never the primary's layout or front-app pushes.
class GreetingCheck {
  public:
    explicit GreetingCheck(bool quickAction) : quickAction_(quickAction) {}
    std::optional<std::string> observe(const PhoneMessage& fromHost);
    bool complete() const { return step_ == Step::done; }

  private:
    enum class Step { welcome, keyboardLayout, activeAppOrHostState, hostState, done };
    bool quickAction_;
    Step step_ = Step::welcome;
};

// Pairing, phone side: hello -> pairingCommit; pairingNonce -> pairingReveal; then pairingGrant.
// The reveal must match the commitment: SHA-256(commit label || host key || host nonce). The host
// checks nothing of this; only the phone's check makes the commitment worth anything. The grant
// carries the same host key as the reveal.
class PairingCheck {
  public:
    std::optional<std::string> sent(const PhoneMessage& toHost);
    std::optional<std::string> observe(const PhoneMessage& fromHost);
    bool granted() const { return step_ == Step::granted; }

  private:
    enum class Step { start, helloSent, committed, nonceSent, revealed, granted };
    Step step_ = Step::start;
    Bytes commitment_;
    Bytes hostPublicKey_;
};

// Media: a format before the frames that need it; payloads that parse.
class MediaCheck {
  public:
    std::optional<std::string> observe(std::uint32_t kind, ByteView payload);
    // True until a keyframe has arrived after a video format: the phone then asks for one.
    bool needsKeyframe() const { return !haveKeyframe_; }

  private:
    bool haveVideoFormat_ = false;
    bool haveKeyframe_ = false;
    bool haveAudioFormat_ = false;
};

}  // namespace kestrune::testphone
