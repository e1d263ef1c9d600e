// The WebSocket library's compiled parts, built once and optimised for speed: among them is the
// unmasking of every byte a client sends, which the default optimisation leaves a byte at a time.
#include <boost/beast/src.hpp>
