// Shared helpers of the hingefit-tools tests: running the binary, reading the
// structures it writes back through the library reader, and writing small PDB
// files of synthetic points by hand.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/database.h"
#include "support/run_command.h"

namespace hingefit_test {

using namespace hingefit;

inline CommandResult run_tools(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  return run_command(HINGEFIT_TOOLS_BINARY, args, stdin_text);
}

inline std::string example_path(const std::string& name) { return std::string(HINGEFIT_EXAMPLES_DIR) + "/" + name; }
inline std::string data_path(const std::string& name) { return std::string(HINGEFIT_TEST_DATA_DIR) + "/" + name; }

/// A point in double precision, as a test computes with it.
struct Point {
  double x, y, z;
};

/// One file read into a store of its own, released with the object.
class LoadedPdb {
 public:
  explicit LoadedPdb(const std::string& path) {
    init_pdb_database(&db_);
    ok_ = read_pdb_file(path.c_str(), &db_) && db_.n_data == 1;
  }
  ~LoadedPdb() { free_pdb_database(&db_); }
  LoadedPdb(const LoadedPdb&) = delete;
  LoadedPdb& operator=(const LoadedPdb&) = delete;

  bool ok() const { return ok_; }
  PDBData& data() { return db_.data[0]; }
  pPDBDatabase database() { return &db_; }
  INT n_models() { return data().n_models; }
  /// Every point of model m, in file order.
  std::vector<Point> model_points(INT m) {
    const CoordinatesList& cl = data().models[m].coordinates_list;
    return to_points(cl);
  }
  /// The points of chain c of model m.
  std::vector<Point> chain_points(INT m, INT c) { return to_points(data().models[m].chains[c].coordinates_list); }

 private:
  static std::vector<Point> to_points(const CoordinatesList& cl) {
    std::vector<Point> out;
    for (INT i = 0; i < cl.n; i++) out.push_back({cl.list[i].c[0], cl.list[i].c[1], cl.list[i].c[2]});
    return out;
  }
  PDBDatabase db_;
  bool ok_ = false;
};

inline double distance(const Point& a, const Point& b) {
  const double dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

/// Largest distance between paired points of two equally long lists.
inline double max_distance(const std::vector<Point>& a, const std::vector<Point>& b) {
  double worst = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) worst = std::max(worst, distance(a[i], b[i]));
  return worst;
}

/// RMSD of points as they stand (no superposition), in double precision: the
/// independent measure of how well a written file lies on another.
inline double direct_rmsd(const std::vector<Point>& a, const std::vector<Point>& b, size_t first, size_t last) {
  double sum = 0.0;
  for (size_t i = first; i <= last; i++) {
    const double d = distance(a[i], b[i]);
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(last - first + 1));
}

/// A chain of a hand-written PDB file: its points, chain identifier and residue name.
struct HandChain {
  std::vector<Point> points;
  char chain_id;
  const char* residue_name;
};

/// Writes C-alpha ATOM records, one TER after each chain and END: a file the reader
/// takes as one model with one chain per entry. Coordinates are written with three
/// decimals, as PDB files hold them.
inline void write_hand_pdb(const std::string& path, const std::vector<HandChain>& chains) {
  std::string text;
  char line[128];
  int serial = 1;
  for (const HandChain& chain : chains) {
    int residue = 1;
    for (const Point& p : chain.points) {
      std::snprintf(line, sizeof line, "ATOM  %5d  CA  %3s %c%4d    %8.3f%8.3f%8.3f  1.00  0.00           C\n",
                    serial++, chain.residue_name, chain.chain_id, residue++, p.x, p.y, p.z);
      text += line;
    }
    std::snprintf(line, sizeof line, "TER   %5d      %3s %c%4d\n", serial++, chain.residue_name, chain.chain_id,
                  residue - 1);
    text += line;
  }
  text += "END\n";
  write_file(path, text);
}

/// Rounds a point to the three decimals of a PDB coordinate field.
inline Point round_to_pdb(const Point& p) {
  return {std::round(p.x * 1000.0) / 1000.0, std::round(p.y * 1000.0) / 1000.0, std::round(p.z * 1000.0) / 1000.0};
}

/// Number of lines of a text.
inline size_t count_lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

/// The lines of a text, without their newlines.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

/// n C-alpha atoms of one chain A on a wavy line, numbered 1..9999 and on with
/// insertion codes, ending with END: a chain as long as a test needs, whose lean
/// table takes about 3 n^2 bytes.
inline std::string numbered_chain_text(int n) {
  std::string text;
  text.reserve(static_cast<size_t>(n) * 81 + 4);
  char line[96];
  for (int i = 0; i < n; i++) {
    const char code = i < 9999 ? ' ' : static_cast<char>('A' + (i / 9999 - 1));
    std::snprintf(line, sizeof line, "ATOM  %5d  CA  ALA A%4d%c   %8.3f%8.3f%8.3f  1.00  0.00           C\n",
                  i % 100000, i % 9999 + 1, code, 0.01 * i, 0.5 * (i % 37), 0.25 * (i % 101));
    text += line;
  }
  return text + "END\n";
}

}  // namespace hingefit_test
