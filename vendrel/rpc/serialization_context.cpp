/*
 * Holds one optional record list per thread: `install` creates it, `register_stream` appends to
 * it, and `take_back` empties and removes it, so the context never spans threads.
 */
#include "rpc/serialization_context.hpp"

#include <optional>
#include <stdexcept>

namespace vendrel::rpc {

namespace {

thread_local std::optional<StreamRecords> installed;

} // namespace

void SerializationContext::install()
{
    // A nested install would discard the outer context's records, so it is refused.
    if (installed)
        throw std::logic_error("Reentrance");
    installed.emplace();
}

StreamRecords SerializationContext::take_back()
{
    if (!installed)
        throw std::logic_error("someone stole our context");
    StreamRecords records = std::move(*installed);
    installed.reset();
    return records;
}

bool SerializationContext::register_stream(StreamRecord record)
{
    // The record is not kept and is released when the caller's copy goes.
    if (!installed)
        return false;
    installed->push_back(std::move(record));
    return true;
}

} // namespace vendrel::rpc
