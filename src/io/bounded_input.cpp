// A stdio stream (fopencookie) over another that counts what it hands out and looks
// at its first bytes, so that the readers, which read to the end of their input,
// end on an input that does not.
#include "io/bounded_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace hingefit {

namespace {

struct Bounded {
  FILE* fp;
  InputBounds* bounds;
  double handed_out;
  unsigned char probe[kTextProbeBytes];
  std::size_t probe_size;  ///< bytes of probe still to hand out
  std::size_t probe_at;
  bool probed;
  bool failed;
};

ssize_t fail_with(Bounded* b, int error) {
  b->failed = true;
  errno = error;
  return -1;
}

/// The first bytes, read whole before anything is handed out.
bool probe(Bounded* b) {
  b->probed = true;
  while (b->probe_size < sizeof b->probe) {
    const std::size_t n = std::fread(b->probe + b->probe_size, 1, sizeof b->probe - b->probe_size, b->fp);
    if (n == 0) break;
    b->probe_size += n;
  }
  if (std::ferror(b->fp)) return false;
  if (b->bounds->text_only && !looks_like_text(b->probe, b->probe_size)) {
    b->bounds->not_text = TRUE;
    errno = EILSEQ;
    return false;
  }
  return true;
}

ssize_t read_bounded(void* cookie, char* out, std::size_t size) {
  auto* b = static_cast<Bounded*>(cookie);
  if (b->failed) return fail_with(b, EIO);
  if (!b->probed && !probe(b)) return fail_with(b, errno == EILSEQ ? EILSEQ : EIO);
  std::size_t n;
  if (b->probe_at < b->probe_size) {
    n = b->probe_size - b->probe_at < size ? b->probe_size - b->probe_at : size;
    std::memcpy(out, b->probe + b->probe_at, n);
    b->probe_at += n;
  } else {
    n = std::fread(out, 1, size, b->fp);
    if (n == 0 && std::ferror(b->fp)) return fail_with(b, EIO);
  }
  b->handed_out += static_cast<double>(n);
  if (b->handed_out > b->bounds->max_bytes) {
    b->bounds->over_limit = TRUE;
    return fail_with(b, EFBIG);
  }
  return static_cast<ssize_t>(n);
}

int close_bounded(void* cookie) {
  auto* b = static_cast<Bounded*>(cookie);
  const int status = std::fclose(b->fp);
  delete b;
  return status == 0 ? 0 : EOF;
}

}  // namespace

BOOL is_regular_stream(FILE* fp) {
  struct stat st;
  return fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

BOOL looks_like_text(const unsigned char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; i++) {
    const unsigned char c = bytes[i];
    if ((c < 0x20 && (c < '\t' || c > '\r')) || c == 0x7f) return FALSE;
  }
  return TRUE;
}

BOOL open_bounded_stream(FILE** p_fp, InputBounds* bounds) {
  auto* b = new (std::nothrow) Bounded;
  if (b == nullptr) return FALSE;
  b->fp = *p_fp;
  b->bounds = bounds;
  b->handed_out = 0.0;
  b->probe_size = 0;
  b->probe_at = 0;
  b->probed = false;
  b->failed = false;
  const cookie_io_functions_t functions = {read_bounded, nullptr, nullptr, close_bounded};
  FILE* stream = fopencookie(b, "r", functions);
  if (stream == nullptr) {
    delete b;
    return FALSE;
  }
  *p_fp = stream;
  return TRUE;
}

BOOL bound_unless_regular(FILE** p_fp, InputBounds* bounds) {
  if (is_regular_stream(*p_fp)) return TRUE;
  return open_bounded_stream(p_fp, bounds);
}

}  // namespace hingefit
