// Failures with a kind.
#include "compare/failure.h"

namespace hingefit {

Failure make_failure(FailureKind kind, const std::string& reason) {
  Failure failure;
  failure.kind = kind;
  // The readers put their own lines before the reason, which is always the last.
  const size_t last_line = reason.rfind('\n');
  if (last_line == std::string::npos) {
    failure.message = reason;
  } else {
    failure.notes = reason.substr(0, last_line + 1);
    failure.message = reason.substr(last_line + 1);
  }
  return failure;
}

std::string failure_text(const Failure& failure) { return failure.notes + failure.message; }

const char* failure_kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::kOutOfMemory: return "out of memory";
    case FailureKind::kBadInput: return "bad input";
    case FailureKind::kUnreadableFile: return "unreadable file";
    case FailureKind::kOutputRefused: return "output refused";
    case FailureKind::kInternal: return "internal";
  }
  return "internal";
}

}  // namespace hingefit
