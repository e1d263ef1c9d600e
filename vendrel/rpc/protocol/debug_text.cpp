/*
 * Builds the quoted text by writing it through write_json_string into a fresh string.
 */
#include "rpc/protocol/debug_text.hpp"

#include "rpc/protocol/json_text.hpp"

namespace vendrel::rpc::protocol {

std::string json_quoted(std::string_view text)
{
    std::string out;
    write_json_string(out, text);
    return out;
}

} // namespace vendrel::rpc::protocol
