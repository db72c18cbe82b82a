// Messages, usage texts and strict argument scanning shared by the subcommands.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compare/compare_text.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

BOOL is_option_word(const char* word) {
  if (word[0] != '-' || word[1] == '\0') return FALSE;
  // "-1.5" and "-.5" are numbers, not options: angles may be negative.
  return !(word[1] == '.' || (word[1] >= '0' && word[1] <= '9'));
}

const ToolOption* find_option_spec(const ToolCommand& command, const char* word) {
  for (INT i = 0; i < command.n_options; i++) {
    const ToolOption* option = &command.options[i];
    if (std::strcmp(word, option->name) == 0) return option;
    if (option->short_name != nullptr && std::strcmp(word, option->short_name) == 0) return option;
  }
  return nullptr;
}

/// Ends the process when name is none of the options of the command that scanned args.
void check_known_option(const ToolArgs& args, const char* name) {
  if (args.command == nullptr || find_option_spec(*args.command, name) != nullptr) return;
  std::fprintf(stderr, "%s: %s: internal error: look-up of '%s', which is none of its options\n", kToolsProgramName,
               args.command->name, name);
  std::abort();
}

/// "  --name VALUE      help", continuation lines under the help's first.
void fprint_option_help(FILE* fp, const ToolOption& option) {
  constexpr size_t kColumn = 16;
  std::string label = option.short_name != nullptr ? std::string(option.short_name) + ", " + option.name : option.name;
  if (option.value_name != nullptr) label += std::string(" ") + option.value_name;
  if (label.size() < kColumn) label.append(kColumn - label.size(), ' ');
  std::string help = option.help;
  std::string text = "  " + label + "  ";
  for (char c : help) text += c == '\n' ? std::string("\n") + std::string(kColumn + 4, ' ') : std::string(1, c);
  std::fprintf(fp, "%s\n", text.c_str());
}

}  // namespace

int tool_error(const ToolCommand* command, const char* format, ...) {
  // Formed first, so that the names from files in it (chain names, residue names,
  // atom names) are written with their control bytes escaped.
  va_list ap;
  va_start(ap, format);
  va_list again;
  va_copy(again, ap);
  const int length = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(message.data(), message.size() + 1, format, again);
  va_end(again);
  std::fprintf(stderr, "%s: ", kToolsProgramName);
  if (command != nullptr) std::fprintf(stderr, "%s: ", command->name);
  std::fputs(escape_control_bytes_but_newlines(message).c_str(), stderr);
  std::fputc('\n', stderr);
  return 1;
}

int tool_failure(const ToolCommand* command, const Failure& failure) {
  // The reader's lines say what went wrong inside the file; they go out as the
  // reader writes them, and the message itself gets the command's prefix.
  std::fputs(escape_control_bytes_but_newlines(failure.notes).c_str(), stderr);
  tool_error(command, "%s", failure.message.c_str());
  // Every failure, whatever its kind, is status 1: scripts test for 0.
  return 1;
}

int tool_failure(const ToolCommand* command, const std::string& reason) {
  return tool_failure(command, make_failure(FailureKind::kInternal, reason));
}

void fprint_tool_usage(FILE* fp, const ToolCommand& command) {
  std::fprintf(fp, "Usage: %s %s\n", kToolsProgramName, command.synopsis);
  std::fprintf(fp, "%s\n", command.summary);
  std::fprintf(fp, "%s", command.details);
  if (command.after_options == nullptr) return;
  std::fprintf(fp, "Options:\n");
  for (INT i = 0; i < command.n_options; i++) {
    if (command.options[i].help != nullptr) fprint_option_help(fp, command.options[i]);
  }
  std::fprintf(fp, "%s", command.after_options);
}

BOOL scan_tool_args(const ToolCommand& command, int argc, char** argv, ToolArgs* args, BOOL* p_help) {
  BOOL options_done = FALSE;
  *p_help = FALSE;
  args->command = &command;
  for (int k = 0; k < argc; k++) {
    const char* word = argv[k];
    if (options_done || !is_option_word(word)) {
      args->positional.push_back(word);
      continue;
    }
    if (std::strcmp(word, "--") == 0) {
      options_done = TRUE;
      continue;
    }
    if (std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0) {
      *p_help = TRUE;
      continue;
    }
    if (std::strcmp(word, "--force") == 0) {
      args->force = TRUE;
      continue;
    }
    const ToolOption* option = find_option_spec(command, word);
    if (option == nullptr) {
      tool_error(&command, "unknown option '%s'", word);
      return FALSE;
    }
    const char* value = nullptr;
    if (option->value_name != nullptr) {
      if (k + 1 >= argc) {
        tool_error(&command, "option '%s' needs a value %s", word, option->value_name);
        return FALSE;
      }
      value = argv[++k];
    }
    args->values.push_back({option, value});
  }
  return TRUE;
}

BOOL tool_takes_option(const ToolCommand& command, const char* name) {
  return find_option_spec(command, name) != nullptr;
}

const char* find_tool_option(const ToolArgs& args, const char* name) {
  check_known_option(args, name);
  const char* found = nullptr;
  for (const ToolArgs::Value& v : args.values) {
    if (std::strcmp(v.option->name, name) == 0) found = v.value != nullptr ? v.value : "";
  }
  return found;
}

BOOL find_single_tool_option(const ToolCommand& command, const ToolArgs& args, const char* name, const char** p_value) {
  check_known_option(args, name);
  const char* found = nullptr;
  for (const ToolArgs::Value& v : args.values) {
    if (std::strcmp(v.option->name, name) != 0) continue;
    const char* value = v.value != nullptr ? v.value : "";
    if (found != nullptr && std::strcmp(found, value) != 0) {
      tool_error(&command, "%s given twice, as '%s' and as '%s'", name, found, value);
      return FALSE;
    }
    found = value;
  }
  *p_value = found;
  return TRUE;
}

BOOL parse_long_word(const char* word, long long min, long long max, long long* p_value) {
  // strtoll would skip leading blanks and accept a sign on its own: the whole word
  // must be the number.
  if (word[0] == '\0' || !(word[0] == '-' || word[0] == '+' || (word[0] >= '0' && word[0] <= '9'))) return FALSE;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(word, &end, 10);
  if (end == word || *end != '\0' || errno == ERANGE) return FALSE;
  if (value < min || value > max) return FALSE;
  *p_value = value;
  return TRUE;
}

BOOL parse_real_word(const char* word, double* p_value) {
  if (word[0] == '\0' || std::isspace(static_cast<unsigned char>(word[0]))) return FALSE;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(word, &end);
  if (end == word || *end != '\0') return FALSE;
  // Overflow gives an infinity and "nan" parses: neither is a usable number, nor is
  // one that turns infinite when it becomes an AtomRealType.
  if (!std::isfinite(value) || std::fabs(value) > FLT_MAX) return FALSE;
  *p_value = value;
  return TRUE;
}

}  // namespace hingefit
