#pragma once

#include "rpc/json_codec.hpp"

#include <boost/json/serialize.hpp>

#include <string>

namespace vendrel::apis::test_support {

// The JSON text a value is written as.
inline std::string written(const auto& value)
{
    return boost::json::serialize(rpc::write_json(value));
}

} // namespace vendrel::apis::test_support
