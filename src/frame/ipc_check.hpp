// A structural check of Arrow IPC file bytes before the data-frame engine's
// own reader is given them. That reader trusts the offsets, lengths and
// counts it finds: a corrupted file can make it index past its buffers,
// allocate petabytes or abort the process instead of reporting an error.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace norvalis::frame {

// Throws FrameError (ArrowImport) saying what is wrong unless the bytes are
// an Arrow IPC file whose footer, schema, message headers, field nodes and
// buffers agree with each other and stay inside the file:
//   - magic numbers, footer and every block (dictionary and record batch)
//     inside the file, each block's message a flatbuffer of the right kind;
//   - one node per field of the schema (depth first) and exactly the buffers
//     its type has, each inside the message body; node lengths and null
//     counts possible, children at least as long as their parent needs;
//   - every buffer large enough for its node's length (declared sizes of
//     compressed buffers bounded by what the codec can expand to);
//   - in uncompressed bodies, offsets non-decreasing within their data and
//     string views pointing inside their data buffers.
//   - names and time zones without NUL bytes, and the values of the
//     engine's own field metadata (categorical and enum descriptions) in
//     the form it parses.
// Types the engine does not take (unions, intervals, run-end encoded
// arrays, list views) are refused.
// Returns what only the engine itself can judge: the distinct time zones of
// the schema's timestamp types.
struct IpcFacts {
  std::vector<std::string> time_zones;
};
IpcFacts check_ipc_file(std::span<const uint8_t> bytes);

}  // namespace norvalis::frame
