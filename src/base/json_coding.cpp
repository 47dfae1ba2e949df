#include "base/json_coding.hpp"

#include <new>
#include <vector>

namespace kestrune::json {

namespace {

// Builds the document as the library's own parser does, but stops at the value limit, so a peer's
// document cannot make a tree many times its own size (a JSON value takes 16 bytes and more, an
// object member about a hundred, for as little as two bytes of text).
class LimitedDomBuilder {
  public:
    using Inner = nlohmann::detail::json_sax_dom_parser<Value>;

    LimitedDomBuilder(Value& root, std::size_t maxValues) : inner_(root, false), left_(maxValues) {}

    bool null() { return take() && inner_.null(); }
    bool boolean(bool v) { return take() && inner_.boolean(v); }
    bool number_integer(Value::number_integer_t v) { return take() && inner_.number_integer(v); }
    bool number_unsigned(Value::number_unsigned_t v) { return take() && inner_.number_unsigned(v); }
    bool number_float(Value::number_float_t v, const Value::string_t& text) {
        return take() && inner_.number_float(v, text);
    }
    bool string(Value::string_t& v) { return take() && inner_.string(v); }
    bool binary(Value::binary_t& v) { return take() && inner_.binary(v); }
    bool start_object(std::size_t) { return take() && inner_.start_object(static_cast<std::size_t>(-1)); }
    bool key(Value::string_t& k) { return inner_.key(k); }
    bool end_object() { return inner_.end_object(); }
    bool start_array(std::size_t) { return take() && inner_.start_array(static_cast<std::size_t>(-1)); }
    bool end_array() { return inner_.end_array(); }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        return inner_.parse_error(position, token, e);
    }

    bool exceeded() const { return exceeded_; }

  private:
    bool take() {
        if (left_ == 0) {
            exceeded_ = true;
            return false;
        }
        --left_;
        return true;
    }

    Inner inner_;
    std::size_t left_;
    bool exceeded_ = false;
};

// A document that is thrown away half-built may hold a password.
void wipeStrings(Value& root) noexcept {
    std::vector<Value*> stack;
    try {
        stack.push_back(&root);
        while (!stack.empty()) {
            Value* v = stack.back();
            stack.pop_back();
            if (v->is_string()) {
                auto& s = v->get_ref<std::string&>();
                volatile char* p = s.data();
                for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
            } else if (v->is_structured()) {
                for (auto& child : *v) stack.push_back(&child);
            }
        }
    } catch (...) {
        // Out of memory for the walk: the tree is freed as it is.
    }
}

}  // namespace

Expected<Value, Failure> parse(std::string_view text, const ParseLimits& limits) {
    // No exceptions: the library's messages quote the input, which may hold a password.
    Value root;
    try {
        LimitedDomBuilder builder(root, limits.maxValues);
        const bool ok =
            Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                             /*strict=*/true);
        if (!ok) {
            wipeStrings(root);
            return unexpected(Failure{builder.exceeded() ? "too many values" : "not valid JSON"});
        }
    } catch (const std::bad_alloc&) {
        wipeStrings(root);
        return unexpected(Failure{"out of memory"});
    } catch (...) {
        wipeStrings(root);
        return unexpected(Failure{"not valid JSON"});
    }
    return root;
}

Expected<std::string, Failure> serialize(const Document& document) {
    try {
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        return unexpected(Failure{"text is not valid UTF-8"});
    }
}

}  // namespace kestrune::json
