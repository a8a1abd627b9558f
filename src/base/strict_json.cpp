#include "base/strict_json.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "platform/text.h"

namespace vexa::base {
namespace {

using nlohmann::json;

// A JSON pointer reference token: "~" and "/" escaped.
std::string escape_token(std::string_view key) {
    std::string token;
    for (const char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

std::string child_pointer(const std::string& pointer, std::string_view key) {
    return pointer + "/" + escape_token(key);
}

std::string where(const std::string& pointer) {
    return pointer.empty() ? std::string("the top level") : pointer;
}

// How a value that did not fit looks in a message: numbers as written back, other
// values by their kind.
std::string found(const json& value) {
    if (value.is_number()) {
        return value.dump();
    }
    return value.type_name();
}

// No document of the launcher comes near this; deeper nesting is refused as soon as the
// parser opens the first array or object beyond it, before it costs memory.
constexpr int MAX_DEPTH = 64;

struct Refused {
    std::string message;
};

// Follows the parser through the document to know the JSON pointer of every value
// and the keys already seen in each open object, and limits the nesting depth.
class DuplicateKeyCheck {
  public:
    // depth: the number of arrays and objects that enclose the event's value.
    bool operator()(int depth, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                if (depth >= MAX_DEPTH) {
                    throw Refused{fmt::format("nesting deeper than {} levels", MAX_DEPTH)};
                }
                frames_.push_back(Frame{
                    pointer_of_next(), event == json::parse_event_t::object_start, {}, {}, 0});
                break;
            case json::parse_event_t::key: {
                Frame& frame = frames_.back();
                std::string key = parsed.get<std::string>();
                if (!frame.keys.insert(key).second) {
                    throw Refused{fmt::format("duplicate key {} at {}", json(key).dump(),
                                              where(frame.pointer))};
                }
                frame.key = std::move(key);
                break;
            }
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                frames_.pop_back();
                element_done();
                break;
            case json::parse_event_t::value:
                element_done();
                break;
        }
        return true;
    }

  private:
    struct Frame {
        std::string pointer;
        bool is_object;
        std::set<std::string> keys;
        std::string key;    // the member being read
        std::size_t index;  // the element being read
    };

    std::string pointer_of_next() const {
        if (frames_.empty()) {
            return {};
        }
        const Frame& frame = frames_.back();
        return frame.is_object ? child_pointer(frame.pointer, frame.key)
                               : child_pointer(frame.pointer, std::to_string(frame.index));
    }

    void element_done() {
        if (!frames_.empty() && !frames_.back().is_object) {
            ++frames_.back().index;
        }
    }

    std::vector<Frame> frames_;
};

}  // namespace

namespace {

// The one parse behind both entry points: the parser's exception is kept for the launcher's
// messages, which quote it, and turned into a located fault for the tools.
std::expected<json, StrictJsonFault> parse_strict(std::string_view text, std::string* what) {
    try {
        // The parser skips a leading byte-order mark; the documents must not have one.
        if (text.starts_with("\xEF\xBB\xBF")) {
            return std::unexpected(
                StrictJsonFault{0, 0, "byte-order mark at the start of the text"});
        }
        DuplicateKeyCheck check;
        return json::parse(text, json::parser_callback_t(std::ref(check)), true, false);
    } catch (const Refused& refused) {
        return std::unexpected(StrictJsonFault{0, 0, refused.message});
    } catch (const json::parse_error& error) {
        if (what != nullptr) {
            *what = error.what();
        }
        // error.byte counts the bytes read, the offending one included.
        const std::size_t offset = std::min(error.byte > 0 ? error.byte - 1 : 0, text.size());
        const std::string_view before = text.substr(0, offset);
        const std::size_t line_start = before.rfind('\n');
        StrictJsonFault fault;
        fault.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
        fault.column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error
        // while parsing value - invalid literal; last read: 'x'": the part after " - ",
        // whose quoted input may hold any bytes.
        std::string_view reason = error.what();
        if (const std::size_t colon = reason.find(": "); colon != std::string_view::npos) {
            reason.remove_prefix(colon + 2);
        }
        if (const std::size_t dash = reason.find(" - "); dash != std::string_view::npos) {
            reason.remove_prefix(dash + 3);
        }
        fault.reason = platform::sanitize_utf8(reason);
        return std::unexpected(std::move(fault));
    } catch (const json::exception& error) {
        if (what != nullptr) {
            *what = error.what();
        }
        return std::unexpected(StrictJsonFault{0, 0, "not a JSON document"});
    }
}

}  // namespace

std::expected<json, std::string> parse_strict_json(std::string_view text) {
    std::string what;
    auto document = parse_strict(text, &what);
    if (!document) {
        return std::unexpected(what.empty() ? document.error().reason : what);
    }
    return std::move(*document);
}

std::expected<json, StrictJsonFault> parse_strict_json_located(std::string_view text) {
    return parse_strict(text, nullptr);
}

void JsonReader::fail(std::string message) {
    if (!error_) {
        error_ = std::move(message);
    }
}

bool JsonReader::is(const Node& node, bool (json::*test)() const noexcept, std::string_view kind) {
    if (node.value == nullptr) {
        return false;
    }
    if (!(node.value->*test)()) {
        fail(fmt::format("expected {} at {}, found {}", kind, where(node.pointer),
                         found(*node.value)));
        return false;
    }
    return true;
}

JsonReader::Node JsonReader::member(const Node& object, std::string_view key) {
    if (!is(object, &json::is_object, "an object")) {
        return {};
    }
    const auto it = object.value->find(key);
    if (it == object.value->end()) {
        fail(fmt::format("missing key {} at {}", json(key).dump(), where(object.pointer)));
        return {};
    }
    return Node{&*it, child_pointer(object.pointer, key)};
}

std::optional<JsonReader::Node> JsonReader::optional_member(const Node& object,
                                                            std::string_view key) {
    if (!is(object, &json::is_object, "an object")) {
        return std::nullopt;
    }
    const auto it = object.value->find(key);
    if (it == object.value->end() || it->is_null()) {
        return std::nullopt;
    }
    return Node{&*it, child_pointer(object.pointer, key)};
}

std::string JsonReader::text(const Node& node) {
    if (!is(node, &json::is_string, "a string")) {
        return {};
    }
    return node.value->get<std::string>();
}

std::optional<std::string> JsonReader::optional_text(const Node& object, std::string_view key) {
    const auto node = optional_member(object, key);
    if (!node || !is(*node, &json::is_string, "a string or null")) {
        return std::nullopt;
    }
    return node->value->get<std::string>();
}

std::optional<bool> JsonReader::optional_boolean(const Node& object, std::string_view key) {
    const auto node = optional_member(object, key);
    if (!node || !is(*node, &json::is_boolean, "true, false or null")) {
        return std::nullopt;
    }
    return node->value->get<bool>();
}

std::uint64_t JsonReader::unsigned_integer(const Node& node) {
    // The parser keeps the kind of number token it read: a non-negative integer that
    // fits 64 bits is "unsigned"; a minus sign makes it "integer"; a fraction, an
    // exponent or a value beyond 2^64 - 1 makes it "float".
    if (!is(node, &json::is_number_unsigned, "an integer from 0 to 18446744073709551615")) {
        return 0;
    }
    return node.value->get<std::uint64_t>();
}

std::vector<JsonReader::Node> JsonReader::elements(const Node& array) {
    std::vector<Node> nodes;
    if (!is(array, &json::is_array, "an array")) {
        return nodes;
    }
    nodes.reserve(array.value->size());
    for (std::size_t i = 0; i < array.value->size(); ++i) {
        nodes.push_back(Node{&(*array.value)[i], child_pointer(array.pointer, std::to_string(i))});
    }
    return nodes;
}

std::vector<std::pair<std::string, JsonReader::Node>> JsonReader::members(const Node& object) {
    std::vector<std::pair<std::string, Node>> nodes;
    if (!is(object, &json::is_object, "an object")) {
        return nodes;
    }
    for (const auto& [key, value] : object.value->items()) {
        nodes.emplace_back(key, Node{&value, child_pointer(object.pointer, key)});
    }
    return nodes;
}

}  // namespace vexa::base
