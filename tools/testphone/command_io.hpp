#pragma once
// Small input and output helpers shared by the commands.
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/expected.hpp"
#include "phone_json.hpp"

namespace kestrune::testphone {

std::string readAllStdin();
// Lines of text, without their line ends; blank lines are left out.
std::vector<std::string> nonEmptyLines(const std::string& text);

// Checks a JSON control message against the wire forms and returns the frame of its canonical form.
Expected<Bytes, std::string> frameControlText(std::string_view json);

// The JSON line printed for a received control message. The unlock password is shown as
// "<hidden>" unless revealSecrets is set.
std::string describeControl(const PhoneMessage& message, bool revealSecrets);

}  // namespace kestrune::testphone
