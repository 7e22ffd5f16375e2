// Moving columns and frames across the Arrow C Data Interface.
//
// Import takes ownership of the producer's structures (their release
// callbacks run when the last column view of them goes) and reads the
// buffers in place, without copying. Export hands out structures whose
// release callbacks drop this side's reference to the buffers.
#pragma once

#include "frame/arrow_c.hpp"
#include "frame/frame.hpp"

namespace norvalis::frame {

// Data type of an Arrow schema (format text, time zone, nested fields,
// metadata): the one table from Arrow formats to the types the library names,
// used by the frame layer and for the plugins' error texts alike. Throws
// FrameError for a schema without a format or nested beyond 64 levels.
DataType dtype_from_schema(const ArrowSchema& schema);

// One array with its schema. Both structures are moved from: on return their
// `release` is null and this side owns them (also when it throws).
Column import_array(ArrowSchema* schema, ArrowArray* array);

// A struct array whose fields are the columns of a frame (a record batch).
DataFrame import_record_batch(ArrowSchema* schema, ArrowArray* array);

// Every batch of a stream, concatenated per column; the stream is released.
// A single batch is read in place; several are copied into one chunk.
DataFrame import_stream(ArrowArrayStream* stream);

// Exports one column. The output structures must be uninitialised or
// released; the caller releases them.
void export_column(const Column& column, ArrowSchema* schema, ArrowArray* array);

// Exports a frame as a struct (record batch) schema and array.
void export_record_batch(const DataFrame& df, ArrowSchema* schema, ArrowArray* array);

// A stream yielding the frame as one record batch.
void export_stream(const DataFrame& df, ArrowArrayStream* stream);

}  // namespace norvalis::frame
