#pragma once

namespace vendrel::server {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed. Called first thing in
// main, before anything opens a descriptor: otherwise the next descriptor the daemon opens would
// take the number of a standard stream and be read or written as one. Returns whether standard
// input was open: a daemon started without one has no input to watch and stops on signals only.
bool reserve_standard_descriptors();

} // namespace vendrel::server
