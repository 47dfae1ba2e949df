/*
 * Turns stdin text into message lines and JSON into control frames, and passes received messages
 * on to be described.
 */
#include "command_io.hpp"

#include <iostream>
#include <iterator>
#include <sstream>

#include "phone_frames.hpp"
#include "protocol/wire_message.hpp"

namespace kestrune::testphone {

std::string readAllStdin() {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

std::vector<std::string> nonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline drops only the \n, so the \r of a CRLF line end goes here; "\r\n" thus becomes
        // empty and is left out below.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The frame is built from the decoded message, not from the caller's text, so its bytes may differ
// from the JSON given. Either step's error comes back with a prefix.
Expected<Bytes, std::string> frameControlText(std::string_view json) {
    auto message = readPhoneMessage(json);
    if (!message) return unexpected("not a valid control message: " + message.error());
    auto payload = writePhoneMessage(*message);
    if (!payload) return unexpected("cannot encode: " + payload.error());
    return writeFrame(rawValue(WireKind::control), *payload);
}

std::string describeControl(const PhoneMessage& message, bool revealSecrets) {
    return describePhoneMessage(message, revealSecrets);
}

}  // namespace kestrune::testphone
