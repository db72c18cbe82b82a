// Helpers of the compare tests: reading the figures back out of the report and of
// the comparison command's output, and making modified copies of real PDB files.
#pragma once

#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools_test_util.h"

namespace hingefit_test {

/// One line of the report's region table.
struct ReportRegion {
  std::string p_residues;  ///< "A:1-29"
  std::string q_residues;  ///< empty when the report shows one column
  int pairs = 0;
  std::string positions;  ///< "1-29"
  std::string rmsd;       ///< as printed
};

/// The figures of a compare report, as printed.
struct CompareReport {
  std::map<std::string, std::string> lines;  ///< "P only" -> "A35, A125-A131", by the text before ": "
  std::string rmsd;
  std::vector<std::string> rmsdh;  ///< by k
  int chosen_k = -1;
  std::string chosen_line;
  std::vector<ReportRegion> regions;
  bool ok = false;
};

inline bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

/// hingefit-tools compare with the given words, the report's RMSDh(k) table in full
/// (the tests read every k back out of it).
inline CommandResult run_compare(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {"compare", "--table", "full"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_tools(args);
}

/// The report's figures: the lines before the regions, the regions up to the
/// Domains section, and the RMSDh(k) table that ends the report.
inline CompareReport parse_compare_report(const std::string& out) {
  CompareReport r;
  const std::vector<std::string> lines = split_lines(out);
  size_t i = 0;
  for (; i < lines.size() && lines[i] != "Rigid regions:"; i++) {
    const std::string& line = lines[i];
    if (starts_with(line, "RMSD = ")) r.rmsd = line.substr(7);
    if (starts_with(line, "Chosen k = ")) {
      r.chosen_line = line;
      if (std::sscanf(line.c_str(), "Chosen k = %d", &r.chosen_k) != 1) return r;
      continue;
    }
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) r.lines[line.substr(0, colon)] = line.substr(colon + 2);
  }
  if (i >= lines.size() || r.chosen_k < 0) return r;
  // The region table ends where the Domains section begins.
  for (i += 2; i < lines.size() && !starts_with(lines[i], "Domains"); i++) {
    std::istringstream in(lines[i]);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    if (words.size() != 5 && words.size() != 6) return r;
    ReportRegion region;
    size_t at = 1;
    region.p_residues = words[at++];
    if (words.size() == 6) region.q_residues = words[at++];
    region.pairs = std::stoi(words[at++]);
    region.positions = words[at++];
    region.rmsd = words[at++];
    r.regions.push_back(region);
  }
  for (; i < lines.size() && !starts_with(lines[i], "RMSDh(k) for k = "); i++) {
  }
  if (i >= lines.size()) return r;
  int max_k = -1;
  if (std::sscanf(lines[i].c_str(), "RMSDh(k) for k = 0..%d", &max_k) != 1) return r;
  r.rmsdh.assign(static_cast<size_t>(max_k) + 1, "");
  for (i += 2; i < lines.size(); i++) {
    const std::string& line = lines[i];
    int from = 0, to = 0;
    char value[32];
    if (std::sscanf(line.c_str(), "%d-%d: %31s", &from, &to, value) == 3) {
      for (int k = from; k <= to && k <= max_k; k++) r.rmsdh[static_cast<size_t>(k)] = value;
      continue;
    }
    std::istringstream in(line);
    int k = 0;
    if (!(in >> k)) continue;  // "..." where a short table leaves rows out
    std::string v;
    while (in >> v && k <= max_k) r.rmsdh[static_cast<size_t>(k++)] = v;
  }
  r.ok = !r.rmsd.empty() && static_cast<int>(r.regions.size()) == r.chosen_k + 1;
  for (const std::string& v : r.rmsdh) r.ok = r.ok && !v.empty();
  return r;
}

/// The figures of the comparison command (hingefit) as printed.
struct HingefitOutput {
  std::string rmsd;
  std::vector<std::string> rmsdh;
  std::vector<std::pair<std::string, std::string>> regions;  ///< ("1-29", rmsd)
};

inline HingefitOutput parse_hingefit_output(const std::string& out) {
  HingefitOutput h;
  for (const std::string& line : split_lines(out)) {
    int k = 0, first = 0, last = 0;
    char value[32];
    if (starts_with(line, "RMSD = ")) {
      h.rmsd = line.substr(7);
    } else if (std::sscanf(line.c_str(), " RMSDh(%d) = %31s", &k, value) == 2) {
      if (static_cast<int>(h.rmsdh.size()) == k) h.rmsdh.push_back(value);
    } else if (std::sscanf(line.c_str(), " RMSD[%d..%d] = %31s", &first, &last, value) == 3) {
      h.regions.push_back({std::to_string(first) + "-" + std::to_string(last), value});
    }
  }
  return h;
}

/// Columns of a PDB coordinate record, counted from 0 as in the line.
inline bool is_atom_line(const std::string& line) { return starts_with(line, "ATOM  ") || starts_with(line, "HETATM"); }
inline char chain_of(const std::string& line) { return line.size() > 21 ? line[21] : ' '; }
inline int residue_no_of(const std::string& line) { return line.size() > 25 ? std::stoi(line.substr(22, 4)) : -1; }
inline char icode_of(const std::string& line) { return line.size() > 26 ? line[26] : ' '; }
inline char altloc_of(const std::string& line) { return line.size() > 16 ? line[16] : ' '; }

/// A copy of a PDB file with every line passed through edit (which may drop a line
/// by returning false or change it in place).
inline std::string edited_copy(const std::string& from, const std::string& to,
                               const std::function<bool(std::string&)>& edit) {
  std::string text;
  for (std::string line : split_lines(read_file(from))) {
    if (edit(line)) text += line + "\n";
  }
  write_file(to, text);
  return to;
}

/// A residue's identity within one chain identifier: number and insertion code.
using ResidueKey = std::pair<int, char>;

/// The C-alpha atoms of one chain identifier of a file in file order, one per residue
/// (the first alternate location), up to the chain's TER record: the residues of the
/// tool's pairing, read here without the library.
inline std::vector<std::pair<ResidueKey, Point>> ca_residues_in_order(const std::string& path, char chain) {
  std::vector<std::pair<ResidueKey, Point>> out;
  std::map<ResidueKey, bool> seen;
  for (const std::string& line : split_lines(read_file(path))) {
    // The chain ends at its TER record: a ligand after it may have a C-alpha atom too.
    if (starts_with(line, "TER") && !out.empty()) break;
    if (!is_atom_line(line) || line.compare(12, 4, " CA ") != 0 || chain_of(line) != chain) continue;
    const ResidueKey key(residue_no_of(line), icode_of(line));
    if (seen[key]) continue;
    seen[key] = true;
    out.push_back(
        {key, Point{std::stod(line.substr(30, 8)), std::stod(line.substr(38, 8)), std::stod(line.substr(46, 8))}});
  }
  return out;
}

}  // namespace hingefit_test
