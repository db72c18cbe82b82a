// The settings of a comparison that are numbers, each written once: its option and
// keyword, its range, what a message calls it, and where the choice holds it (whose
// default-constructed value is the default). The library's checks, hingefit-tools'
// parsing and help, and the Python module's arguments all read this table.
#pragma once

#include <span>
#include <string>

#include "types.h"

namespace hingefit {

struct CompareChoice;

struct CompareSetting {
  const char* option;      ///< "--min-domain"
  const char* value_name;  ///< "N", as --help shows it
  const char* keyword;     ///< "min_domain", the Python argument
  const char* what;        ///< "least domain size", as messages name it
  const char* help;        ///< for --help, before its default ("least residues of a domain")
  const char* default_when;  ///< when the default applies, after it in --help ("with --choose max-rmsd"), or ""
  BOOL integer;
  double low;              ///< the range: low <= value <= high, or < where open
  double high;
  BOOL low_open;
  BOOL high_open;
  const char* range_note;  ///< after the value in the library's message: " (0 to 180 degrees)", or ""
  /// The command line refuses a word out of range itself ("bad ... 'WORD'"); the
  /// others it only reads, and the library's check names the value.
  BOOL word_checks_range;
  double (*get)(const CompareChoice& choice);
  void (*set)(CompareChoice* choice, double value);
};

/// Every numeric setting of CompareChoice, in the order the library checks them.
std::span<const CompareSetting> compare_settings();

/// The setting with this option, or null.
const CompareSetting* find_compare_setting(const char* option);

/// Whether the value lies in the setting's range (NaN never does).
BOOL compare_setting_fits(const CompareSetting& setting, double value);

/// The default as --help prints it ("20", "0.01").
std::string compare_setting_default_text(const CompareSetting& setting);

/// The help text with its default: "least residues of a domain (default 20)".
std::string compare_setting_help(const CompareSetting& setting);

/// Every setting of the choice in range; FALSE with the reason for the first that is
/// not ("bad least rotation 200 (0 to 180 degrees)").
BOOL check_compare_settings(const CompareChoice& choice, std::string* p_reason);

}  // namespace hingefit
