#pragma once

#include <string>
#include <string_view>

namespace vendrel::rpc::protocol {

// Builds the debug form of a record for log records: Name { a: 1, b: "x" }, or Name alone when
// it has no fields to show.
class DebugStruct {
public:
    explicit DebugStruct(std::string_view name) : text_(name) {}

    DebugStruct& field(std::string_view name, std::string_view value)
    {
        text_ += first_ ? " { " : ", ";
        first_ = false;
        text_.append(name).append(": ").append(value);
        return *this;
    }

    std::string finish() { return first_ ? std::move(text_) : std::move(text_) + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

// A text in double quotes with JSON escapes.
std::string json_quoted(std::string_view text);

} // namespace vendrel::rpc::protocol
