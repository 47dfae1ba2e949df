#include "base/json_coding.hpp"

namespace kestrune::json {

Expected<Value, Failure> parse(std::string_view text) {
    // No exceptions: the library's messages quote the input, which may hold a password.
    Value v = Value::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (v.is_discarded()) return unexpected(Failure{"not valid JSON"});
    return v;
}

Expected<std::string, Failure> serialize(const Document& document) {
    try {
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return unexpected(Failure{"text is not valid UTF-8"});
    }
}

}  // namespace kestrune::json
