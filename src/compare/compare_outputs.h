// The output files of compare, one row each: the option that names the file, its
// help text, the request's field that holds the name, and the writer that forms
// the file's text. The request, the checking and the all-or-none writing of an
// output set, hingefit-tools compare's options and its help all read these rows,
// so that an output format is one writer and one row.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "types.h"

namespace hingefit {

struct CompareRequest;
struct CompareResult;
struct CompareView;

/// What every output is drawn from: the result, its view, and the result's JSON
/// document, made once for all of them (the page embeds it as it is).
struct CompareRendering {
  const CompareResult& result;
  const CompareView& view;
  const std::string& document;
};

/// Forms one output's text. FALSE with the reason (memory ran out).
using CompareOutputWriter = BOOL (*)(const CompareRendering& rendering, std::string* p_text, std::string* p_reason);

struct CompareOutputFormat {
  const char* option;      ///< "--json"; the value is always a FILE
  const char* help;        ///< for --help: lines of at most 56 characters, '\n' between
  std::optional<std::string> CompareRequest::*path;  ///< the request's field that names the file
  CompareOutputWriter write;
  /// Null, or whether this build can write the output; unavailable says why not.
  BOOL (*available)();
  const char* unavailable;
};

/// Every output, in the order they are checked and written.
std::span<const CompareOutputFormat> compare_output_formats();

}  // namespace hingefit
