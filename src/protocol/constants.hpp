#pragma once
// Protocol strings shared by pairing, transport and the invite URL.
#include <string_view>

namespace kestrune {

inline constexpr std::string_view kPairingCodePrefix = "quorvale-pairing:";
inline constexpr std::string_view kTLSKeyLabel = "quorvale-tls-v2";
inline constexpr std::string_view kTLSIdentity = "quorvale";
inline constexpr std::string_view kCommitLabel = "quorvale-commit";
inline constexpr std::string_view kCheckLabel = "quorvale-check";
inline constexpr std::string_view kPairingKeyInfo = "quorvale-pairing-v2";

}  // namespace kestrune
