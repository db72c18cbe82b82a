// Runs a built program as a black box and captures what it printed.
#pragma once

#include <string>
#include <vector>

namespace hingefit_test {

struct CommandResult {
  int status;       ///< exit status, or 128 + signal number when killed
  std::string out;  ///< standard output
  std::string err;  ///< standard error
};

/// Runs program with args (argv[0] is program), standard input from stdin_text,
/// in working directory cwd (empty: the current one).
CommandResult run_command(const std::string& program, const std::vector<std::string>& args,
                          const std::string& stdin_text = "", const std::string& cwd = "");

/// Whole contents of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
/// The README of the checkout at root and then its manual, docs/*.md in name order,
/// as one text: the examples the tests run may stand on any page.
std::string read_manual(const std::string& root);
/// Writes text to a file, replacing it.
void write_file(const std::string& path, const std::string& text);
/// A fresh empty directory under the system's temporary directory.
std::string make_temp_dir();

/// Replaces the two timing figures of the multi-hinge run ("in 0.0123 sec",
/// "system time: 0.0001 sec") by X, so that golden outputs can be compared.
std::string mask_timings(const std::string& text);

}  // namespace hingefit_test
