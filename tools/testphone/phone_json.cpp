/*
 * Checks control messages against a table of wire forms and converts them to and from JSON text.
 * messageForm holds the table as a tree, and canonical walks a JSON value and that tree together,
 * building a fresh value or stopping at the first mismatch with the path to it. Reading and
 * writing both go through this walk, so a message the phone sends meets the same rules as one it
 * receives. The Base64 pair at the end serves the table's byte fields and the callers that need
 * the bytes themselves.
 */
#include "phone_json.hpp"

#include <limits>
#include <memory>
#include <vector>

namespace kestrune::testphone {
namespace {

// The shape of one JSON value on the wire.
struct Form;
// Form is still incomplete at this point; a shared_ptr to it is allowed, which lets records
// contain further forms.
struct Member {
    std::string name;
    std::shared_ptr<const Form> form;
    bool optional = false;
};
// Only the fields that belong to the kind are filled and the others stay empty. A list must have
// an element form, because canonical dereferences it without a test.
struct Form {
    enum class Kind { boolean, int64, uint16, uint8, number, string, base64, oneOf, list, record, envelope };
    Kind kind;
    std::vector<std::string> names;       // oneOf: the strings allowed
    std::shared_ptr<const Form> element;  // list
    std::vector<Member> members;          // record: its members; envelope: its cases (each a record)
};
using F = std::shared_ptr<const Form>;

F simple(Form::Kind kind) {
    return std::make_shared<const Form>(Form{kind, {}, nullptr, {}});
}
// The plain forms hold nothing but their kind, so one shared instance of each serves the whole
// table.
const F boolean = simple(Form::Kind::boolean);
const F int64 = simple(Form::Kind::int64);
const F uint16 = simple(Form::Kind::uint16);
const F uint8 = simple(Form::Kind::uint8);
const F number = simple(Form::Kind::number);
const F text = simple(Form::Kind::string);
const F base64 = simple(Form::Kind::base64);
F oneOf(std::vector<std::string> names) {
    return std::make_shared<const Form>(Form{Form::Kind::oneOf, std::move(names), nullptr, {}});
}
F listOf(F element) {
    return std::make_shared<const Form>(Form{Form::Kind::list, {}, std::move(element), {}});
}
F record(std::vector<Member> members) {
    return std::make_shared<const Form>(Form{Form::Kind::record, {}, nullptr, std::move(members)});
}
// Each case given here must have a record as its form, since canonical hands the case body
// straight to canonicalRecord.
F envelope(std::vector<Member> cases) {
    return std::make_shared<const Form>(Form{Form::Kind::envelope, {}, nullptr, std::move(cases)});
}
Member req(std::string name, F form) {
    return {std::move(name), std::move(form), false};
}
Member opt(std::string name, F form) {
    return {std::move(name), std::move(form), true};
}
// Wraps a form as the unlabelled value of a case: single(text) takes {"_0": "abc"} and not the
// bare string.
F single(F value) {
    return record({req("_0", std::move(value))});
}
// Even a case without members needs an object as its body: {"keysHeld": {}} passes, while
// {"keysHeld": null} is refused.
const F empty = record({});

// The control message: 23 phone cases, then 13 host cases, each with its case object.
const Form& messageForm() {
    // Built once, on the first call, and shared from then on. The table copies the plain form
    // pointers above, so that first call must come after this file's globals have been
    // initialised.
    static const F form = [] {
        const F mouseButton = oneOf({"left", "right"});
        const F mediaKey =
            oneOf({"volumeUp", "volumeDown", "mute", "brightnessUp", "brightnessDown", "keyboardBrightnessUp",
                   "keyboardBrightnessDown", "playPause", "next", "previous"});
        // An envelope inside an envelope: muting is written {"system": {"_0": {"media": {"_0":
        // "mute"}}}}.
        const F systemAction =
            envelope({req("media", single(mediaKey)), req("missionControl", empty), req("appExpose", empty),
                      req("previousSpace", empty), req("nextSpace", empty), req("showDesktop", empty),
                      req("spotlight", empty), req("lockScreen", empty), req("toggleCapsLock", empty),
                      req("wakeDisplay", empty)});
        // The two optional members let one form cover both openings: pairingHello fills the key,
        // sessionHello the quick-action flag.
        const F clientHello = record({req("deviceName", text), req("protocolVersion", int64),
                                      opt("pairingPublicKey", base64), opt("isQuickAction", boolean)});
        const F hostAddress = record({req("host", text), req("port", uint16),
                                      req("kind", oneOf({"lan", "vpn", "internet", "manual"}))});
        const F hostInfo = record(
            {req("hostID", text), req("name", text), req("protocolVersion", int64),
             req("canControl", boolean), req("canCaptureScreen", boolean),
             req("model", record({req("name", text), req("kind", oneOf({"laptop", "iMac", "mini", "studio",
                                                                        "pro", "unknown"}))})),
             req("capabilities", record({req("hasBattery", boolean), req("hasBuiltInDisplay", boolean),
                                         req("hasKeyboardBacklight", boolean)})),
             req("addresses", listOf(hostAddress)),
             opt("remoteAccess",
                 record({req("isOn", boolean),
                         req("status", oneOf({"off", "working", "ready", "needsRouterSetting", "notPossible",
                                              "noRouter"})),
                         opt("port", uint16), opt("localAddress", text), req("hasTailscale", boolean)}))});
        const F streamRequest =
            record({req("isEnabled", boolean), req("maxPixelWidth", int64), req("maxPixelHeight", int64),
                    req("framesPerSecond", int64), req("isRemote", boolean), opt("windowMode", boolean),
                    opt("includesAudio", boolean), opt("viewAspect", number)});
        const F macStatus = record({opt("battery", number), req("isCharging", boolean), req("cpu", number),
                                    req("memory", number), opt("frontmostApp", text),
                                    opt("nowPlaying", record({req("title", text), req("artist", text),
                                                              req("app", text), req("isPlaying", boolean)})),
                                    req("date", number)});
        const F point = record({req("x", number), req("y", number)});
        // The order of this list matters. isSentByPhone takes the first kPhoneCases entries as the
        // phone's, so keysHeld must stay the last phone case and welcome the first host case.
        // Within each record, the order of the members is the order in which they are written out.
        return envelope({
            req("hello", single(clientHello)),
            req("key", single(record({req("code", uint16), req("isDown", boolean)}))),
            req("keyCombo", single(record({req("code", uint16), req("modifiers", uint8)}))),
            req("pointerMove", record({req("dx", number), req("dy", number)})),
            req("pointerTap", point),
            req("pointerMoveTo", point),
            req("mouseButton", record({req("_0", mouseButton), req("isDown", boolean)})),
            req("click", single(mouseButton)),
            req("scroll", single(record({req("dx", number), req("dy", number),
                                         req("phase", oneOf({"began", "changed", "ended", "momentumBegan",
                                                             "momentum", "momentumEnded"}))}))),
            req("system", single(systemAction)),
            req("setVolume", single(number)),
            req("stream", single(streamRequest)),
            req("requestKeyframe", empty),
            req("requestStatus", empty),
            req("clipboard", single(text)),
            req("typeText", single(text)),
            req("requestApps", empty),
            req("requestAppIcons", single(listOf(text))),
            req("appAction",
                record({req("bundleID", text), req("action", oneOf({"open", "newWindow", "hide", "quit"}))})),
            req("unlock", record({req("password", text)})),
            req("setRemoteAccess", single(boolean)),
            req("pairingNonce", single(base64)),
            req("keysHeld", empty),
            req("welcome", single(hostInfo)),
            req("pairingGrant", single(record({req("hostID", text), req("hostName", text),
                                               req("hostPublicKey", base64), req("sealedSecret", base64)}))),
            req("pairingCommit", single(base64)),
            req("pairingReveal", single(record({req("hostPublicKey", base64), req("nonce", base64)}))),
            req("keyboardLayout",
                single(record({req("name", text), req("languageCode", text),
                               req("physical", oneOf({"ansi", "iso", "jis"})),
                               req("keys", listOf(record({req("code", uint16), req("base", text),
                                                          req("shifted", text)})))}))),
            req("activeApp",
                single(record({req("bundleID", text), req("name", text), opt("iconPNG", base64)}))),
            req("hostState",
                single(record({req("volume", number), req("isMuted", boolean), req("capsLock", boolean),
                               opt("isLocked", boolean), opt("canUnlock", boolean)}))),
            req("status", single(macStatus)),
            req("replaced", record({req("by", text)})),
            req("pointerPosition", point),
            req("macClipboard", single(text)),
            req("appList",
                single(listOf(record({req("bundleID", text), req("name", text), req("isRunning", boolean),
                                      req("isActive", boolean), req("isHidden", boolean),
                                      req("windowCount", int64), req("iconVersion", text)})))),
            req("appIcons",
                single(listOf(record({req("bundleID", text), req("version", text), req("png", base64)})))),
        });
    }();
    return *form;
}
// Must grow with the table when a phone case is added. At 23 the indexes 0 to 22 count as the
// phone's, and index 23 is welcome.
constexpr std::size_t kPhoneCases = 23;

using Result = Expected<Json, std::string>;

Result canonical(const Form& form, const Json& in, const std::string& where);

// Walks the members of the form and not those of the input. The result therefore follows the
// table's order, and members the table does not name are left behind without an error.
Result canonicalRecord(const Form& form, const Json& in, const std::string& where) {
    if (!in.is_object()) return unexpected(where + ": expected an object");
    Json out = Json::object();
    for (const auto& m : form.members) {
        auto it = in.find(m.name);
        // An explicit null counts as absent: an optional member is dropped from the result, a
        // required one is reported as missing.
        if (it == in.end() || it->is_null()) {
            if (m.optional) continue;
            return unexpected(where + "." + m.name + ": missing");
        }
        // The path grows with each level, so a bad volume is reported as
        // "message.hostState._0.volume: expected a number".
        auto value = canonical(*m.form, *it, where + "." + m.name);
        if (!value) return value;
        out[m.name] = std::move(*value);
    }
    return out;
}

// Returns a new value and leaves the input alone. The first mismatch ends the walk, and its error
// is passed up unchanged through every level.
Result canonical(const Form& form, const Json& in, const std::string& where) {
    using K = Form::Kind;
    switch (form.kind) {
        case K::boolean:
            if (!in.is_boolean()) return unexpected(where + ": expected a Boolean");
            return in;
        case K::int64:
            if (!in.is_number_integer()) return unexpected(where + ": expected an integer");
            // The parser stores non-negative integers as unsigned. One above 9223372036854775807
            // would turn negative in the conversion below, so it is refused first.
            if (in.is_number_unsigned() &&
                in.get<std::uint64_t>() >
                    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return unexpected(where + ": integer out of range");
            return Json(in.get<std::int64_t>());
        case K::uint16:
        case K::uint8: {
            const std::uint64_t top = form.kind == K::uint16 ? 65'535 : 255;
            // Parsed text gives unsigned values, while numbers built from a signed C++ integer are
            // stored as signed, so both are accepted. For uint8, 255 passes, while 256, -1 and 1.0
            // fail.
            const bool inRange =
                in.is_number_unsigned() ? in.get<std::uint64_t>() <= top
                : in.is_number_integer()
                    ? in.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(in.get<std::int64_t>()) <= top
                    : false;
            if (!inRange) return unexpected(where + ": expected an integer from 0 to " + std::to_string(top));
            return Json(in.get<std::uint64_t>());
        }
        case K::number:
            if (!in.is_number()) return unexpected(where + ": expected a number");
            // Integers become doubles too, so a volume of 1 is written as 1.0 and compares the
            // same whichever way it was spelled.
            return Json(in.get<double>());
        case K::string:
            if (!in.is_string()) return unexpected(where + ": expected a string");
            return in;
        case K::base64:
            // The decoded bytes are thrown away and the text is kept. Strict decoding allows one
            // spelling per byte sequence, so the text is already canonical.
            if (!phoneBytes(in)) return unexpected(where + ": expected Base64 text");
            return in;
        case K::oneOf:
            if (in.is_string()) {
                // The comparison is exact, including case: "iMac" is a known kind and "imac" is
                // not.
                for (const auto& name : form.names)
                    if (in.get_ref<const std::string&>() == name) return in;
            }
            return unexpected(where + ": not one of the names this field takes");
        case K::list: {
            if (!in.is_array()) return unexpected(where + ": expected an array");
            Json out = Json::array();
            for (std::size_t i = 0; i < in.size(); ++i) {
                // The index goes into the path, so a bad second element is reported under "[1]".
                // One bad element fails the whole list.
                auto element = canonical(*form.element, in[i], where + "[" + std::to_string(i) + "]");
                if (!element) return element;
                out.push_back(std::move(*element));
            }
            return out;
        }
        case K::record:
            return canonicalRecord(form, in, where);
        case K::envelope: {
            if (!in.is_object()) return unexpected(where + ": expected an object");
            const Member* found = nullptr;
            int count = 0;
            // Counts the known names that are present. An object with both "hello" and "key" gives
            // 2 and one with only unknown names gives 0, and both are refused; an unknown name
            // beside a single known one is ignored.
            for (const auto& m : form.members) {
                if (in.contains(m.name)) {
                    found = &m;
                    ++count;
                }
            }
            if (count != 1) return unexpected(where + ": Invalid number of keys found, expected one.");
            auto body = canonicalRecord(*found->form, in.at(found->name), where + "." + found->name);
            if (!body) return body;
            Json out = Json::object();
            out[found->name] = std::move(*body);
            return out;
        }
    }
    // Each kind returns inside the switch; this line only answers a value outside the enumeration.
    return unexpected(where + ": unknown form");
}

// A character's position is its 6-bit value: A is 0, a is 26, 0 is 52 and / is 63.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// The reference points into body, or to a shared null, so it is good only while the message lives
// and its body is unchanged.
const Json& PhoneMessage::value() const {
    static const Json none;
    auto it = body.find("_0");
    return it == body.end() ? none : *it;
}

bool PhoneMessage::isSentByPhone() const {
    const auto& cases = messageForm().members;
    for (std::size_t i = 0; i < kPhoneCases; ++i)
        if (cases[i].name == caseName) return true;
    return false;
}

Expected<PhoneMessage, std::string> readPhoneMessage(std::string_view text) {
    // With exceptions off, bad text comes back as a discarded value, which has to be tested before
    // anything else is done with it.
    const Json parsed = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return unexpected(std::string("not JSON"));
    auto message = canonical(messageForm(), parsed, "message");
    if (!message) return unexpected(message.error());
    // The envelope form returns an object with exactly one member, so begin is valid: its key is
    // the case name and its value the body.
    auto it = message->begin();
    return PhoneMessage{it.key(), std::move(it.value())};
}

Expected<Bytes, std::string> writePhoneMessage(const PhoneMessage& message) {
    Json whole = Json::object();
    whole[message.caseName] = message.body;
    // The text is made from the checked copy, not from the message as given, so members are put in
    // table order and unknown ones are dropped whatever way the caller built the body.
    auto checked = canonical(messageForm(), whole, "message");
    if (!checked) return unexpected(checked.error());
    return bytesOf(checked->dump());
}

std::string describePhoneMessage(const PhoneMessage& message, bool revealSecrets) {
    Json whole = Json::object();
    whole[message.caseName] = message.body;
    // Changes only the local copy, so the message itself keeps its password.
    if (!revealSecrets && message.is("unlock")) whole["unlock"]["password"] = "<hidden>";
    // The message is not checked against the table here. The replace handler substitutes bytes
    // that are not valid UTF-8, where the default handler would throw, and the indent of -1 keeps
    // the text on one line.
    return whole.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string phoneBase64(ByteView bytes) {
    std::string out;
    // Takes three bytes at a time into 24 bits and writes them as four characters. The single byte
    // 0x4D gives 0x4D0000, whose first two groups are 19 and 16, so the text is "TQ==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (n > 1) v |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) v |= bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
        out += n > 2 ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// Decodes groups of four characters, then encodes the result again and compares. "TQ==" and "TR=="
// both decode to 0x4D, but only the first is what phoneBase64 writes, so the second is refused.
// Empty text is valid and gives no bytes.
std::optional<Bytes> phoneBytes(const Json& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    // Whole groups are required, which also keeps s[i + 3] below inside the string.
    if (s.size() % 4 != 0) return std::nullopt;
    Bytes out;
    for (std::size_t i = 0; i < s.size(); i += 4) {
        std::uint32_t v = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = s[i + j];
            const bool last = i + 4 == s.size();
            // Padding counts only in the last group, as its fourth character or as its third and
            // fourth together. Elsewhere the sign is looked up in the alphabet, is not found and
            // fails the text.
            if (c == '=' && last && j >= 2 && (j == 3 || s[i + 3] == '=')) {
                ++pad;
                // Shifting for padding as well keeps the first byte at bits 16 to 23, however many
                // characters are real.
                v <<= 6;
                continue;
            }
            const auto at = kAlphabet.find(c);
            if (at == std::string_view::npos || pad > 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(at);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        // One padding sign leaves two bytes in the group, two signs leave one.
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
    }
    // Strict: the bits that padding leaves over must be zero, so each text has one meaning.
    if (phoneBase64(out) != s) return std::nullopt;
    return out;
}

}  // namespace kestrune::testphone
