#pragma once

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include <string_view>

namespace vendrel::apis {

enum class Os { Windows, MacOs, Linux, Other, Imaginary };
enum class Arch { X86, X86_64, Arm, Aarch64, Other };

// The platform this daemon was built for.
Os current_os();
Arch current_arch();

std::string_view wire_name(Os os);
std::string_view wire_name(Arch arch);

void tag_invoke(boost::json::value_from_tag, boost::json::value& json, Os os);
void tag_invoke(boost::json::value_from_tag, boost::json::value& json, Arch arch);

} // namespace vendrel::apis
