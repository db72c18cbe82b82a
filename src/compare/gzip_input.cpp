// gzip-compressed input: a stdio stream (fopencookie) whose reads inflate the file
// through zlib a buffer at a time, so that the PDB reader and the mmCIF reader read a
// compressed file exactly as they read the plain one, without a copy of the whole text.
#include "compare/gzip_input.h"

#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace hingefit {

namespace {

constexpr std::size_t kInputBufferSize = 65536;
constexpr int kMagicLength = 2;
/// zlib's window size of 2^15 bytes, plus 16: gzip members only, no bare zlib or
/// deflate data.
constexpr int kGzipWindowBits = 15 + 16;

/// What the stream reads from: the original stream and the bytes already taken from
/// it (the magic bytes), served first.
struct Source {
  FILE* fp;
  unsigned char buffer[kInputBufferSize];
  bool inflating;     ///< gzip data; otherwise the bytes pass through unchanged
  z_stream z;         ///< next_in/avail_in: the unread part of buffer, in both modes
  bool member_ended;  ///< inflate finished a member; another may follow
  bool at_end;
  bool failed;
  long long position;  ///< bytes handed out since the start of the text
  double max_bytes;
  DecompressedStreamLimits* limits;  ///< where passing max_bytes is told; may be null
};

/// Refills the buffer from the original stream. FALSE at its end or on a read error
/// (failed then set).
bool refill(Source* s) {
  const std::size_t n = std::fread(s->buffer, 1, sizeof s->buffer, s->fp);
  if (n == 0) {
    if (std::ferror(s->fp)) s->failed = true;
    return false;
  }
  s->z.next_in = s->buffer;
  s->z.avail_in = (uInt)n;
  return true;
}

ssize_t fail_read(Source* s, int error) {
  s->failed = true;
  errno = error;
  return -1;
}

/// Plain bytes: the ones taken first, then the rest of the stream.
ssize_t read_plain(Source* s, char* out, std::size_t size) {
  if (s->z.avail_in == 0 && !refill(s)) return s->failed ? fail_read(s, EIO) : 0;
  const std::size_t n = size < s->z.avail_in ? size : s->z.avail_in;
  std::memcpy(out, s->z.next_in, n);
  s->z.next_in += n;
  s->z.avail_in -= (uInt)n;
  return (ssize_t)n;
}

/// TRUE when the rest of the input, from the unread part of the buffer on, is all
/// zero bytes; consumes it either way.
bool only_zeros_follow(Source* s) {
  for (;;) {
    for (uInt i = 0; i < s->z.avail_in; i++) {
      if (s->z.next_in[i] != 0) return false;
    }
    s->z.avail_in = 0;
    if (!refill(s)) return !s->failed;
  }
}

/// Inflates until at least one byte has come out or the text has ended. The input
/// ends cleanly only where a member ends; anything else after a member must be the
/// start of another one.
ssize_t read_inflated(Source* s, char* out, std::size_t size) {
  s->z.next_out = reinterpret_cast<Bytef*>(out);
  s->z.avail_out = size < (std::size_t)UINT_MAX ? (uInt)size : UINT_MAX;
  const uInt wanted = s->z.avail_out;
  while (s->z.avail_out == wanted) {
    if (s->member_ended) {
      if (s->z.avail_in == 0 && !refill(s)) {
        if (s->failed) return fail_read(s, EIO);
        s->at_end = true;
        return 0;
      }
      // Zero bytes after a member are padding (tape blocks, a file system that
      // rounds a file up), as gzip -t reads them: the text has ended if only zeros
      // follow to the end of the input.
      if (s->z.next_in[0] == 0) {
        if (!only_zeros_follow(s)) return fail_read(s, EIO);
        s->at_end = true;
        return 0;
      }
      if (inflateReset(&s->z) != Z_OK) return fail_read(s, EIO);
      s->member_ended = false;
    }
    // The input ending inside a member is a truncated file, not the end of the text.
    if (s->z.avail_in == 0 && !refill(s)) return fail_read(s, EIO);
    const int status = inflate(&s->z, Z_NO_FLUSH);
    if (status == Z_STREAM_END) {
      s->member_ended = true;
    } else if (status == Z_MEM_ERROR) {
      return fail_read(s, ENOMEM);
    } else if (status != Z_OK && !(status == Z_BUF_ERROR && s->z.avail_in == 0)) {
      // Damaged data (Z_DATA_ERROR, a bad header or check sum) or no progress at all.
      return fail_read(s, EIO);
    }
  }
  return (ssize_t)(wanted - s->z.avail_out);
}

ssize_t read_source(void* cookie, char* out, std::size_t size) {
  auto* s = static_cast<Source*>(cookie);
  if (s->failed) {
    errno = EIO;
    return -1;
  }
  if (s->at_end || size == 0) return 0;
  const ssize_t n = s->inflating ? read_inflated(s, out, size) : read_plain(s, out, size);
  if (n > 0) s->position += n;
  // A few megabytes of crafted data expand to terabytes: past the limit the text is
  // refused rather than read on until memory or patience runs out.
  if (s->inflating && static_cast<double>(s->position) > s->max_bytes) {
    if (s->limits != nullptr) s->limits->over_limit = TRUE;
    return fail_read(s, EFBIG);
  }
  return n;
}

/// Back to the start of the text: the original stream is rewound and inflating starts
/// over. FALSE when the original stream cannot seek.
bool restart(Source* s) {
  if (!s->inflating || std::fseek(s->fp, 0, SEEK_SET) != 0) return false;
  if (inflateReset(&s->z) != Z_OK) return false;
  s->z.next_in = s->buffer;
  s->z.avail_in = 0;
  s->member_ended = false;
  s->at_end = false;
  s->failed = false;
  s->position = 0;
  return true;
}

/// Seeking in the text: forward by reading on, backward by starting over, which is
/// what a reader that looks at the first line and then goes back to the start needs.
int seek_source(void* cookie, off64_t* p_offset, int whence) {
  auto* s = static_cast<Source*>(cookie);
  long long target;
  if (whence == SEEK_SET) {
    target = *p_offset;
  } else if (whence == SEEK_CUR) {
    target = s->position + *p_offset;
  } else {
    errno = EINVAL;  // the length of the text is not known before it has been read
    return -1;
  }
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (target < s->position && !restart(s)) {
    errno = ESPIPE;
    return -1;
  }
  char scratch[65536];
  while (s->position < target) {
    const long long left = target - s->position;
    const ssize_t n = read_source(s, scratch, left < (long long)sizeof scratch ? (std::size_t)left : sizeof scratch);
    if (n <= 0) {
      if (n == 0) errno = EINVAL;
      return -1;
    }
  }
  *p_offset = s->position;
  return 0;
}

int close_source(void* cookie) {
  auto* s = static_cast<Source*>(cookie);
  if (s->inflating) inflateEnd(&s->z);
  const int status = std::fclose(s->fp);
  delete s;
  return status == 0 ? 0 : EOF;
}

}  // namespace

BOOL has_gzip_magic(const unsigned char* bytes, std::size_t n) {
  return n >= (std::size_t)kMagicLength && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

BOOL open_decompressed_stream(FILE** p_fp, BOOL* p_compressed) {
  return open_decompressed_stream(p_fp, p_compressed, nullptr);
}

BOOL open_decompressed_stream(FILE** p_fp, BOOL* p_compressed, DecompressedStreamLimits* limits) {
  FILE* fp = *p_fp;
  unsigned char head[kMagicLength];
  const std::size_t n_head = std::fread(head, 1, sizeof head, fp);
  if (std::ferror(fp)) return FALSE;
  const BOOL compressed = has_gzip_magic(head, n_head);
  if (!compressed) {
    // A plain file goes back to its start and is read as it always was.
    if (n_head == 0 || std::fseek(fp, 0, SEEK_SET) == 0) {
      *p_compressed = FALSE;
      return TRUE;
    }
  }
  auto* s = new (std::nothrow) Source;
  if (s == nullptr) return FALSE;
  s->fp = fp;
  s->inflating = compressed;
  std::memset(&s->z, 0, sizeof s->z);
  std::memcpy(s->buffer, head, n_head);
  s->member_ended = false;
  s->at_end = false;
  s->failed = false;
  s->position = 0;
  s->max_bytes = limits != nullptr ? limits->max_bytes : kDefaultMaxDecompressedBytes;
  s->limits = limits;
  if (compressed && inflateInit2(&s->z, kGzipWindowBits) != Z_OK) {
    delete s;
    return FALSE;
  }
  // inflateInit2 leaves next_in alone: the magic bytes are the first input either way.
  s->z.next_in = s->buffer;
  s->z.avail_in = (uInt)n_head;
  const cookie_io_functions_t functions = {read_source, nullptr, seek_source, close_source};
  FILE* stream = fopencookie(s, "r", functions);
  if (stream == nullptr) {
    if (compressed) inflateEnd(&s->z);
    delete s;
    return FALSE;
  }
  *p_fp = stream;
  *p_compressed = compressed;
  return TRUE;
}

}  // namespace hingefit
