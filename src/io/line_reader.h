// The lines of a structure file as the PDB reader takes them: at most 120 bytes
// each, the remainder of a longer line a line of its own, exactly as fgets with a
// buffer of 121 cuts them. A regular file is read in large blocks and cut with
// memchr; any other stream (a pipe, a gzip or memory stream) goes through fgets,
// which never reads ahead of the line it returns.
#pragma once

#include <cstddef>
#include <cstdio>

#include "types.h"

namespace hingefit {

/// Bytes of one line at the most, its line feed included.
constexpr std::size_t kMaxLineBytes = 120;

/// Bytes a block of a regular file holds: large enough that the reads cost little
/// per line, small enough to stay in the cache while its lines are parsed.
constexpr std::size_t kLineBlockBytes = std::size_t{1} << 16;

/// One line: text[0..length) is what precedes its first NUL byte (all of it when it
/// holds none, the line feed included); nothing at or past length may be looked at.
struct LineView {
  const char* text;
  std::size_t length;
};

struct LineReader {
  FILE* fp;
  char* block;             ///< null: line by line through fgets
  std::size_t capacity;    ///< bytes block holds at the most
  std::size_t begin;       ///< the unread bytes are block[begin, end)
  std::size_t end;
  std::size_t next_nul;    ///< index of the first NUL byte at or after begin; end when none
  bool ended;              ///< a read of the stream came back short: its end, or an error
  bool failed;             ///< that short read was an error
  bool end_reached;        ///< a line needed bytes past the end, as fgets would have found the end
  char line[kMaxLineBytes + 2];  ///< the fgets buffer
};

/// Starts reading fp where it stands: in blocks when it is a regular file and the
/// block can be had, otherwise through fgets.
void open_line_reader(LineReader* pr, FILE* fp);

/// TRUE with the next line in *p_line (valid until the next call); FALSE at the end
/// of the input, or on a read error (the stream's error flag then set), where a line
/// cut short by the error is dropped as fgets drops it.
BOOL read_next_line(LineReader* pr, LineView* p_line);

/// Leaves the stream just behind the last line handed out, as reading it by fgets
/// would have left it (what was read ahead is given back), and releases the block.
void close_line_reader(LineReader* pr);

}  // namespace hingefit
