#pragma once

#include "vendrel/limit_server/connection.hpp"

// The file calls of the limit server, answered as vendrel answers them.
namespace bench::vendrel::limit {

// "fileAttributes": the attributes of the path itself (a link is not followed).
void file_attributes(Connection& connection, const Call& call);
// "readFile": answers once the file is open, then sends its content in items of at most 8192 bytes.
void read_file(Connection& connection, const Call& call);
// "writeFile": answers at once, replaces the file's content with the stream's bytes under an
// exclusive lock and reports the new content's SHA-1 digest on the completion stream.
void write_file(Connection& connection, const Call& call);

} // namespace bench::vendrel::limit
