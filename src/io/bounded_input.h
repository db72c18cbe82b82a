// Inputs that are not regular files (a pipe, a FIFO, a device such as /dev/urandom)
// have no size to check and may never end: read through a stream that refuses
// binary data at its start and stops at a limit.
#pragma once

#include <cstdio>

#include "types.h"

namespace hingefit {

/// Bytes read from an input that is not a regular file at the most, unless the
/// caller asks for another figure: 4 GB, far beyond any structure file.
constexpr double kDefaultMaxStreamBytes = 4.0e9;

/// Bytes at the start of an input that must look like text.
constexpr int kTextProbeBytes = 1024;

/// The bounds of a stream and what it found; the record must outlive the stream.
struct InputBounds {
  double max_bytes = kDefaultMaxStreamBytes;
  BOOL text_only = TRUE;   ///< refuse a start that is not text
  BOOL over_limit = FALSE; ///< set when a read would pass max_bytes
  BOOL not_text = FALSE;   ///< set when the first bytes hold a NUL or other control bytes
};

/// TRUE when the stream is a regular file (it has a size and ends).
BOOL is_regular_stream(FILE* fp);

/// TRUE when the bytes are text as structure files hold it: no NUL and no control
/// byte but tab, line feed, vertical tab, form feed and carriage return.
BOOL looks_like_text(const unsigned char* bytes, std::size_t n);

/// Makes *p_fp, a stream just opened and not yet read from, a stream of the same
/// bytes that fails to read (errno EFBIG or EILSEQ, the reason set in *bounds) once
/// it would pass bounds->max_bytes, or, with text_only, when its first
/// kTextProbeBytes bytes are not text. It owns the original stream and closes it
/// with itself; it cannot seek. FALSE, *p_fp unchanged, when no stream can be made.
BOOL open_bounded_stream(FILE** p_fp, InputBounds* bounds);

/// open_bounded_stream when *p_fp is not a regular file; otherwise *p_fp is left as
/// it is. FALSE as open_bounded_stream.
BOOL bound_unless_regular(FILE** p_fp, InputBounds* bounds);

}  // namespace hingefit
