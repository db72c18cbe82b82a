// The numeric settings of a comparison.
#include "compare/compare_settings.h"

#include <cfloat>
#include <climits>
#include <cstring>

#include "compare/compare.h"

namespace hingefit {

namespace {

// Keeps the numeric comparison settings in one table and looks them up, range-tests, prints and
// checks them row by row. Each row reaches its field of CompareChoice through a pair of
// captureless lambdas that trade in double, so whole-number and real settings share one code path.
// The default is not stored here: it is read by running get on a default-constructed
// CompareChoice. Row order matters, because check_compare_settings reports the first row that
// fails. A value must pass compare_setting_fits before set is called on an integer row, since
// casting a double outside the range of INT is undefined.
constexpr CompareSetting kSettings[] = {
    {"--max-rmsd", "A", "max_rmsd", "RMSD limit", "largest acceptable RMSDh(k)", "with\n--choose max-rmsd", FALSE, 0.0, FLT_MAX, FALSE, FALSE,
     "", TRUE, [](const CompareChoice& c) { return c.max_rmsd; }, [](CompareChoice* c, double x) { c->max_rmsd = x; }},
    {"--min-domain", "N", "min_domain", "least domain size", "least residues of a domain", "", TRUE, 1.0, INT_MAX, FALSE,
     FALSE, "", TRUE, [](const CompareChoice& c) { return static_cast<double>(c.domains.min_domain); },
     [](CompareChoice* c, double x) { c->domains.min_domain = static_cast<INT>(x); }},
    {"--min-rotation", "DEG", "min_rotation", "least rotation", "least rotation between domains", "", FALSE, 0.0, 180.0,
     FALSE, FALSE, " (0 to 180 degrees)", FALSE, [](const CompareChoice& c) { return c.domains.min_rotation_deg; },
     [](CompareChoice* c, double x) { c->domains.min_rotation_deg = x; }},
    {"--min-motion", "X", "min_motion", "least motion",
     "least RMS displacement of the smaller of two domains\nbetween its own fit and the other's, in units of the\nnoise",
     "", FALSE, 0.0, DBL_MAX, FALSE, FALSE, " (times the noise, at least 0)", FALSE,
     [](const CompareChoice& c) { return c.domains.min_motion; },
     [](CompareChoice* c, double x) { c->domains.min_motion = x; }},
    {"--noise", "A", "noise", "noise",
     "an atom's RMS deviation from noise in angstroms; 0:\nestimated from the residuals within the regions", "", FALSE,
     0.0, DBL_MAX, FALSE, FALSE, " (angstroms, at least 0; 0 estimates it)", FALSE,
     [](const CompareChoice& c) { return c.domains.noise; }, [](CompareChoice* c, double x) { c->domains.noise = x; }},
    {"--significance", "LEVEL", "significance", "significance level", "level of the test for each further hinge", "",
     FALSE, 0.0, 1.0, TRUE, TRUE, " (between 0 and 1)", FALSE,
     [](const CompareChoice& c) { return c.domains.significance; },
     [](CompareChoice* c, double x) { c->domains.significance = x; }},
    {"--min-region", "L", "min_region", "least region length",
     "every rigid region holds at least L residues; then k is at\nmost (paired residues / L) - 1", "", TRUE, 1.0, INT_MAX,
     FALSE, FALSE, "", TRUE, [](const CompareChoice& c) { return static_cast<double>(c.min_region); },
     [](CompareChoice* c, double x) { c->min_region = static_cast<INT>(x); }},
};

}  // namespace

// The table has static storage, so the span and pointers to its rows stay valid for the whole run.
std::span<const CompareSetting> compare_settings() { return kSettings; }

// The match is exact, dashes and case included: "--noise" finds its row, "noise" gives null. The
// option itself must not be null, as strcmp reads it.
const CompareSetting* find_compare_setting(const char* option) {
  for (const CompareSetting& setting : kSettings) {
    if (std::strcmp(setting.option, option) == 0) return &setting;
  }
  return nullptr;
}

BOOL compare_setting_fits(const CompareSetting& s, double value) {
  // NaN fails here because every comparison with it is false. With both ends open, a significance
  // of 0 or 1 is refused and 0.05 passes; with closed ends, a rotation of exactly 180 passes.
  const bool above = s.low_open ? value > s.low : value >= s.low;
  const bool below = s.high_open ? value < s.high : value <= s.high;
  return above && below;
}

std::string compare_setting_default_text(const CompareSetting& setting) {
  const double value = setting.get(CompareChoice());
  // Integers avoid %g, which keeps six significant digits and would print 1234567 as 1.23457e+06.
  return setting.integer ? std::to_string(static_cast<long long>(value)) : format_text("%g", value);
}

std::string compare_setting_help(const CompareSetting& setting) {
  return std::string(setting.help) + " (default " + compare_setting_default_text(setting) +
         (*setting.default_when != '\0' ? std::string(" ") + setting.default_when : std::string()) + ")";
}

BOOL check_compare_settings(const CompareChoice& choice, std::string* p_reason) {
  for (const CompareSetting& setting : kSettings) {
    const double value = setting.get(choice);
    // The reason is written only on a failure, so after TRUE the caller's string is unchanged. A
    // noise of -1 gives "bad noise -1 (angstroms, at least 0; 0 estimates it)".
    if (compare_setting_fits(setting, value)) continue;
    *p_reason = setting.integer ? format_text("bad %s %lld%s", setting.what, static_cast<long long>(value), setting.range_note)
                                : format_text("bad %s %g%s", setting.what, value, setting.range_note);
    return FALSE;
  }
  return TRUE;
}

}  // namespace hingefit
