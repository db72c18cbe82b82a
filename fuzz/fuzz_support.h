// Helpers shared by the fuzz targets: a sink for the library's messages, so that
// millions of runs do not flood the fuzzer's own report, and a private scratch
// directory.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// This header is included by exactly one translation unit of each fuzz target.
//
// An allocation that cannot be had returns null, as glibc's malloc does outside
// the sanitizer, instead of ending the run: the library must cope with that, and
// the fuzzer should see how it copes. (Requests that do succeed but pass
// libFuzzer's -malloc_limit_mb are still reported.)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace hingefit_fuzz {

/// An open stream on /dev/null, made once.
inline FILE* null_stream() {
  static FILE* sink = std::fopen("/dev/null", "w");
  if (sink == nullptr) std::abort();
  return sink;
}

/// Points the C streams stdout and stderr at /dev/null while it lives.
/// libFuzzer and the sanitizers keep the real standard error: libFuzzer holds
/// its own FILE pointer taken at start-up and the sanitizers write to file
/// descriptor 2 directly, so a crash report is never swallowed. (glibc's stdout
/// and stderr are plain assignable variables.)
class QuietStreams {
 public:
  QuietStreams() : out_(stdout), err_(stderr) {
    stdout = null_stream();
    stderr = null_stream();
  }
  ~QuietStreams() {
    std::fflush(null_stream());
    stdout = out_;
    stderr = err_;
  }
  QuietStreams(const QuietStreams&) = delete;
  QuietStreams& operator=(const QuietStreams&) = delete;

 private:
  FILE* out_;
  FILE* err_;
};

/// Sends file descriptor 1 to /dev/null for the whole process: for output that
/// does not go through the stdout stream variable.
inline void silence_fd1() {
  int fd = open("/dev/null", O_WRONLY);
  if (fd < 0 || dup2(fd, 1) < 0) std::abort();
  close(fd);
}

/// A fresh directory of this process's own under the system temporary directory.
inline std::string make_private_dir(const char* tag) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + tag + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

}  // namespace hingefit_fuzz
