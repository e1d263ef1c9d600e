#pragma once

#include <optional>
#include <string>

namespace vornix {

// The array form of an expression, "*pointer@count": `count` elements starting where `pointer` points.
struct ArrayExpression {
  std::string pointer;
  // Everything after the first "@", further "@" included.
  std::string count;
};

// The two parts of an expression in the array form; none when the expression does not start with
// "*", has no "@", or leaves the pointer or the count empty.
std::optional<ArrayExpression> ParseArrayExpression(const std::string& expression);

}  // namespace vornix
