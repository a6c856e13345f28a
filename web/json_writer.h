// JSON written as it goes, for the status page's answers: commas and nesting kept here, strings
// escaped and made valid UTF-8 (a file name or a server's words may hold any byte: each byte
// that is not part of a whole UTF-8 sequence becomes U+FFFD).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kisshex::web {

class JsonWriter {
public:
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    /// The key of the next value, in an object.
    JsonWriter& key(std::string_view name);
    JsonWriter& string(std::string_view text);
    JsonWriter& number(std::int64_t value);
    JsonWriter& boolean(bool value);
    JsonWriter& null();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();

    std::string out_;
    std::vector<bool> empty_; // per open object or array: nothing in it yet
    bool afterKey_ = false;
};

/// `text` as a JSON string, quotes included.
void appendJsonString(std::string& out, std::string_view text);

} // namespace kisshex::web
