#pragma once

// Strict reading of the launcher's JSON documents (the state file and the two update
// manifests): exactly one value with nothing but whitespace after it, no key twice in
// one object at any depth, at most 64 levels of nested arrays and objects, and typed
// members. Members with keys a record does not
// know are never looked at, so they are ignored.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa::base {

// Parses text as one JSON value. Error: the parser's description of what is wrong and
// where, for a key given twice: duplicate key "id" at /platforms/win-x64/components/0,
// or for a document nested too deeply: nesting deeper than 64 levels.
std::expected<nlohmann::json, std::string> parse_strict_json(std::string_view text);

// Why a text is not a strict JSON document, for messages in a program's own words.
struct StrictJsonFault {
    // Where the parser stopped, 1-based, the column counted in bytes; 0 for the faults
    // the text does not locate (a key given twice, too deep nesting: the reason names
    // the place by its JSON pointer, or a byte-order mark).
    std::size_t line = 0;
    std::size_t column = 0;
    // What is wrong, without the parser's own identifiers: "unexpected end of input;
    // expected '}'", "invalid literal; last read: 'tru'", "duplicate key "id" at /...".
    std::string reason;
};

// parse_strict_json with the fault located and described for people.
std::expected<nlohmann::json, StrictJsonFault> parse_strict_json_located(std::string_view text);

// Reads typed members out of a parsed document. The first fault (a missing key, a value
// of the wrong type) is kept together with the JSON pointer of the value concerned;
// after a fault every read returns an empty value, so a record is read straight through
// and checked once at the end.
class JsonReader {
  public:
    // One value of the document and its JSON pointer ("" for the whole document).
    struct Node {
        const nlohmann::json* value = nullptr;  // null after a fault
        std::string pointer;
    };

    static Node root(const nlohmann::json& document) { return Node{&document, ""}; }

    // A required member of an object.
    Node member(const Node& object, std::string_view key);
    // An optional member of an object: absent and null alike give nothing.
    std::optional<Node> optional_member(const Node& object, std::string_view key);

    std::string text(const Node& node);
    std::optional<std::string> optional_text(const Node& object, std::string_view key);
    std::optional<bool> optional_boolean(const Node& object, std::string_view key);
    // A JSON integer from 0 to 2^64 - 1 written without fraction or exponent.
    std::uint64_t unsigned_integer(const Node& node);
    std::vector<Node> elements(const Node& array);
    std::vector<std::pair<std::string, Node>> members(const Node& object);

    bool failed() const { return error_.has_value(); }
    const std::string& error() const { return *error_; }

  private:
    bool is(const Node& node, bool (nlohmann::json::*test)() const noexcept, std::string_view kind);
    void fail(std::string message);

    std::optional<std::string> error_;
};

}  // namespace vexa::base
