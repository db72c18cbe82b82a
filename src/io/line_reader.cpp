// Lines cut as fgets cuts them, from 64 KiB blocks of a regular file. fgets costs
// a call, a copy and a scan for every line and a read(2) every 4 KiB; a block and
// memchr over it take a fraction of that. Only a regular file is read ahead: it can
// seek back to the end of the last line handed out, and reading on past that point
// neither blocks nor meets a limit (only a failing disk could fail it there). A pipe,
// a FIFO or a stream of inflated text could fail where fgets would not have read (a
// read that passes the text-size limit, damaged gzip data behind the END record), so
// those keep fgets.
#include "io/line_reader.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

#include "io/bounded_input.h"

namespace hingefit {

namespace {

/// Index of the first NUL byte of block[from, end); end when there is none.
std::size_t find_nul(const LineReader* pr, std::size_t from) {
  const void* nul = std::memchr(pr->block + from, '\0', pr->end - from);
  return nul == nullptr ? pr->end : static_cast<std::size_t>(static_cast<const char*>(nul) - pr->block);
}

/// Moves the unread bytes to the start of the block and fills the rest from the
/// stream. A short read is its end, or an error when the stream's end flag stays unset.
void refill(LineReader* pr) {
  const std::size_t rest = pr->end - pr->begin;
  if (pr->begin > 0 && rest > 0) std::memmove(pr->block, pr->block + pr->begin, rest);
  pr->begin = 0;
  pr->end = rest;
  const std::size_t want = pr->capacity - rest;
  const std::size_t got = std::fread(pr->block + rest, 1, want, pr->fp);
  pr->end = rest + got;
  if (got < want) {
    pr->ended = true;
    pr->failed = std::feof(pr->fp) == 0;
  }
  pr->next_nul = find_nul(pr, 0);
}

}  // namespace

void open_line_reader(LineReader* pr, FILE* fp) {
  pr->fp = fp;
  pr->block = nullptr;
  pr->capacity = 0;
  pr->begin = 0;
  pr->end = 0;
  pr->next_nul = 0;
  // A stream already at its end gives nothing more to fgets, whatever the file holds now.
  pr->ended = std::feof(fp) != 0;
  pr->failed = false;
  pr->end_reached = false;
  if (!is_regular_stream(fp)) return;
  // Without the block the lines come through fgets, as they would have anyway.
  pr->block = static_cast<char*>(std::malloc(kLineBlockBytes));
  if (pr->block != nullptr) pr->capacity = kLineBlockBytes;
}

BOOL read_next_line(LineReader* pr, LineView* p_line) {
  if (pr->block == nullptr) {
    if (std::fgets(pr->line, static_cast<int>(kMaxLineBytes + 1), pr->fp) == nullptr) return FALSE;
    p_line->text = pr->line;
    p_line->length = std::strlen(pr->line);
    return TRUE;
  }
  for (;;) {
    const std::size_t available = pr->end - pr->begin;
    const char* start = pr->block + pr->begin;
    const void* line_feed = std::memchr(start, '\n', available < kMaxLineBytes ? available : kMaxLineBytes);
    std::size_t n;
    if (line_feed != nullptr) {
      n = static_cast<std::size_t>(static_cast<const char*>(line_feed) - start) + 1;
    } else if (available >= kMaxLineBytes) {
      n = kMaxLineBytes;
    } else if (!pr->ended) {
      refill(pr);
      continue;
    } else {
      // The input ends inside this line. fgets hands out what there is at the end of
      // the file, and nothing of a line that a read error cut short.
      pr->end_reached = true;
      if (available == 0 || pr->failed) {
        pr->begin = pr->end;
        return FALSE;
      }
      n = available;
    }
    p_line->text = start;
    // What strlen of the fgets buffer gives: the bytes before a NUL.
    p_line->length = pr->next_nul < pr->begin + n ? pr->next_nul - pr->begin : n;
    pr->begin += n;
    if (pr->next_nul < pr->begin) pr->next_nul = find_nul(pr, pr->begin);
    return TRUE;
  }
}

void close_line_reader(LineReader* pr) {
  if (pr->block == nullptr) return;
  // Back to the end of the last line handed out; a seek also forgets an end of file
  // that only the reading ahead came upon.
  const std::size_t unread = pr->end - pr->begin;
  const bool end_only_read_ahead = std::feof(pr->fp) != 0 && !pr->end_reached;
  if (!pr->failed && (unread > 0 || end_only_read_ahead)) {
    fseeko(pr->fp, -static_cast<off_t>(unread), SEEK_CUR);
  }
  std::free(pr->block);
  pr->block = nullptr;
}

}  // namespace hingefit
