// Messages, usage texts and strict argument scanning shared by the subcommands.
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int tool_error(const ToolCommand* command, const char* format, ...) {
  std::fprintf(stderr, "%s: ", kToolsProgramName);
  if (command != nullptr) std::fprintf(stderr, "%s: ", command->name);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fputc('\n', stderr);
  return 1;
}

int tool_failure(const ToolCommand* command, const std::string& reason) {
  // The lines before the last are the PDB reader's own messages: they go out as the
  // reader writes them, and the reason itself gets the command's prefix.
  const size_t last_line = reason.rfind('\n');
  if (last_line != std::string::npos) std::fputs(reason.substr(0, last_line + 1).c_str(), stderr);
  const std::string tail = last_line == std::string::npos ? reason : reason.substr(last_line + 1);
  return tool_error(command, "%s", tail.c_str());
}

void fprint_tool_usage(FILE* fp, const ToolCommand& command) {
  std::fprintf(fp, "Usage: %s %s\n", kToolsProgramName, command.synopsis);
  std::fprintf(fp, "%s\n", command.summary);
  std::fprintf(fp, "%s", command.details);
}

BOOL scan_tool_args(const ToolCommand& command, int argc, char** argv, ToolArgs* args, BOOL* p_help) {
  BOOL options_done = FALSE;
  *p_help = FALSE;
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

const char* find_tool_option(const ToolArgs& args, const char* name) {
  const char* found = nullptr;
  for (const ToolArgs::Value& v : args.values) {
    if (std::strcmp(v.option->name, name) == 0) found = v.value != nullptr ? v.value : "";
  }
  return found;
}

BOOL find_single_tool_option(const ToolCommand& command, const ToolArgs& args, const char* name, const char** p_value) {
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
