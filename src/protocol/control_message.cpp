/*
 * Turns control messages into JSON bytes and back, with the order of ControlMessage::Cases as the
 * one source of case numbers. The name table and the decoder table are built from that list at
 * compile time, so one index serves both: the variant's index finds the name, and the position of
 * a received name finds its decoder. Coding exceptions are caught here and returned as failures.
 */
#include "protocol/control_message.hpp"

#include <array>
#include <new>

namespace kestrune {

namespace {

using Cases = ControlMessage::Cases;
using Decoder = ControlMessage (*)(const json::Value&);

// Gives every case a function of the same signature, which is what lets the decoders sit in one
// array.
template <class C>
ControlMessage decodeCase(const json::Value& caseObject) {
    return ControlMessage(json::Codec<C>::decode(caseObject));
}

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> namesOf(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, Cases>::caseName...};
}

template <std::size_t... I>
constexpr std::array<Decoder, sizeof...(I)> decodersOf(std::index_sequence<I...>) {
    return {&decodeCase<std::variant_alternative_t<I, Cases>>...};
}

// For example, index 1 is control::Key: kNames[1] is "key" and kDecoders[1] is
// decodeCase<control::Key>.
constexpr auto kIndices = std::make_index_sequence<ControlMessage::kCaseCount>{};
constexpr auto kNames = namesOf(kIndices);
constexpr auto kDecoders = decodersOf(kIndices);

// The parsed document holds a copy of the password; wipe it before the document is freed.
void wipePassword(json::Value& caseObject) {
    // The case object has not been checked at this point; {"unlock":5} arrives here as a number.
    if (!caseObject.is_object()) return;
    auto it = caseObject.find("password");
    if (it != caseObject.end() && it->is_string()) SecureString::wipe(it->get_ref<std::string&>());
}

}  // namespace

std::span<const std::string_view> ControlMessage::caseNames() {
    return kNames;
}

std::string_view ControlMessage::caseName() const {
    return kNames[value.index()];
}

Expected<Bytes, json::Failure> ControlMessage::encode() const {
    json::Document document;
    try {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                json::Document caseObject;
                json::Codec<C>::encode(caseObject, c);
                document = json::ObjectWriter().addDocument(C::caseName, std::move(caseObject)).take();
            },
            value);
    } catch (const json::CodingError& e) {
        return unexpected(json::Failure{e.description});
    }
    // Serializing reports its failure by return value, so it stands outside the try block.
    auto text = json::serialize(document);
    if (!text) return unexpected(text.error());
    return bytesOf(*text);
}

Expected<ControlMessage, json::Failure> ControlMessage::decode(ByteView payload) {
    auto parsed = json::parse(textOf(payload));
    if (!parsed) return unexpected(parsed.error());
    json::Value& document = *parsed;
    // Runs on every way out, also when the unlock case itself fails to decode.
    struct PasswordWipe {
        // Declared after `parsed`, so its destructor runs while the document still exists.
        json::Value& document;
        ~PasswordWipe() {
            if (!document.is_object()) return;
            auto it = document.find("unlock");
            if (it != document.end()) wipePassword(*it);
        }
    } passwordWipe{document};
    if (!document.is_object()) return unexpected(json::Failure{"expected an object"});
    try {
        // This throws unless exactly one known name is found, so caseIndex is a valid index into
        // kDecoders.
        const EnvelopeMember member = findEnvelopeMember(document, kNames);
        return kDecoders[member.caseIndex](*member.value);
    } catch (const json::CodingError& e) {
        return unexpected(json::Failure{e.description});
    } catch (const nlohmann::json::exception&) {
        return unexpected(json::Failure{"malformed document"});
    } catch (const std::bad_alloc&) {
        // A frame is dropped like any bad one; the peer must not be able to end the process.
        return unexpected(json::Failure{"out of memory"});
    } catch (...) {
        return unexpected(json::Failure{"malformed document"});
    }
}

}  // namespace kestrune
