#pragma once

// Finding the end of a run of string text that can be copied as it stands, several bytes per step:
// the bulk of the daemon's frames is Base64 text inside a string, itself inside a string.

namespace vendrel::rpc::protocol {

// How a scan tests its bytes: 32 at a time with the processor's wide instructions where it has
// them (checked at run time), or 16 at a time, which every x86-64 processor can. Both find the
// same byte.
enum class ScanInstructions { widest, narrow };

// The first byte in [first, last) that a JSON string literal must escape ('"', '\\' or a control
// character below 0x20), or `last`.
const char* find_byte_to_escape(const char* first, const char* last,
                                ScanInstructions instructions = ScanInstructions::widest);

// The first byte in [first, last) that ends a run a reader can copy out of a string literal as it
// stands: one to escape as above, or one outside ASCII (part of a sequence to check); or `last`.
const char* find_end_of_plain_ascii(const char* first, const char* last,
                                    ScanInstructions instructions = ScanInstructions::widest);

} // namespace vendrel::rpc::protocol
