// Why a call of the compare library failed: a kind that the command line and the
// Python module choose their exit status or exception by, beside the message they
// show. The kind is set where the failing step is known, never read back from the
// message's words.
#pragma once

#include <string>

#include "types.h"

namespace hingefit {

enum class FailureKind {
  kOutOfMemory,     ///< an allocation failed or would not fit the machine
  kBadInput,        ///< a value of the request, or a file's content, that cannot be compared
  kUnreadableFile,  ///< an input file that cannot be opened or read as a file (error_number says why)
  kOutputRefused,   ///< an output that may not or cannot be written
  kInternal,        ///< anything else
};

struct Failure {
  FailureKind kind = FailureKind::kInternal;
  /// The structure reader's own lines, each ending in '\n', that go out before the
  /// message as the reader wrote them ("" for none).
  std::string notes;
  std::string message;    ///< one line, without the command's prefix
  std::string path;       ///< kUnreadableFile: the file
  int error_number = 0;   ///< kUnreadableFile: the errno of opening or reading it
};

/// A failure of the kind from a reason in the form the readers give (their own
/// lines, then the reason itself as the last line).
Failure make_failure(FailureKind kind, const std::string& reason);

/// The reason form again: notes, then the message.
std::string failure_text(const Failure& failure);

/// "out of memory", "bad input", ...: the kind in words, for logs and tests.
const char* failure_kind_name(FailureKind kind);

}  // namespace hingefit
