/*
 * Splits "*p@n" at its first "@" into pointer "p" and count "n".
 */
#include "session/ArrayExpression.h"

namespace vornix {

std::optional<ArrayExpression> ParseArrayExpression(const std::string& expression) {
  if (expression.empty() || expression.front() != '*') {
    return std::nullopt;
  }
  const size_t at = expression.find('@');
  // at < 2 rejects "*@n"; the last test rejects a trailing "@".
  if (at == std::string::npos || at < 2 || at + 1 == expression.size()) {
    return std::nullopt;
  }
  return ArrayExpression{expression.substr(1, at - 1), expression.substr(at + 1)};
}

}  // namespace vornix
