// gzip-compressed input for the readers that take a stream: the archive serves its
// files compressed, and a compressed file is read as the text it holds.
#pragma once

#include <cstddef>
#include <cstdio>

#include "types.h"

namespace hingefit {

/// TRUE when the bytes begin as a gzip member does (1f 8b); what a file holds is told
/// by these bytes, never by its name.
BOOL has_gzip_magic(const unsigned char* bytes, std::size_t n);

/// Makes *p_fp, a stream just opened for reading and not yet read from, give the
/// file's text. When its first two bytes are gzip's, *p_fp becomes a stream of the
/// decompressed bytes, inflated piece by piece as they are read (several members
/// follow one another as one text), which owns the original stream and closes it
/// with itself; damaged or truncated data is a read error of that stream. Otherwise
/// *p_fp stays as it is, back at its start, or, when it cannot seek (a pipe), becomes
/// a stream that gives the bytes already taken and then the rest. *p_compressed says
/// which. FALSE, with *p_fp unchanged and still open, when its first bytes cannot be
/// read or no stream can be made.
BOOL open_decompressed_stream(FILE** p_fp, BOOL* p_compressed);

/// Bytes of text a compressed file may expand to unless the caller raises it: 4 GB,
/// a thousand times more than the largest structure files, well short of what a
/// crafted member of a few megabytes expands to.
constexpr double kDefaultMaxDecompressedBytes = 4.0e9;

/// What the stream found when a read failed on purpose; the record must outlive it.
struct DecompressedStreamLimits {
  double max_bytes = kDefaultMaxDecompressedBytes;  ///< text handed out at the most
  BOOL over_limit = FALSE;                          ///< set when a read would pass max_bytes
};

/// open_decompressed_stream whose compressed text fails to read (with limits->over_limit set)
/// once it passes limits->max_bytes; limits may be null for the default.
BOOL open_decompressed_stream(FILE** p_fp, BOOL* p_compressed, DecompressedStreamLimits* limits);

}  // namespace hingefit
