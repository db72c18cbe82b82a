// The viewer scripts of compare (--pymol, --chimerax) against names that try to get
// out of where the script puts them: chain names (an mmCIF text field can hold any
// byte), insertion codes and file names. One table of hostile names goes through
// every script writer; each script must keep the shape it has for a plain name, put
// the name only inside a literal that gives it back byte for byte or inside a comment
// that cannot end, and PyMOL itself must run the script of the crafted file without
// running anything of the name. The plain report, which prints the names escaped,
// must keep the lines it has for a plain name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "tools_test_util.h"

namespace {

using hingefit_test::CommandResult;
using hingefit_test::data_path;
using hingefit_test::example_path;
using hingefit_test::read_file;
using hingefit_test::run_command;
using hingefit_test::split_lines;
using hingefit_test::write_file;

const std::string kTools = HINGEFIT_TOOLS_BINARY;

/// An mmCIF of 4AKE's C-alpha atoms whose author chain name is the text, written as a
/// text field (the one form of value that holds newlines and both quotes).
std::string cif_with_chain(const std::string& chain) {
  std::string out = "data_hostile\n#\nloop_\n";
  for (const char* c : {"group_PDB", "id", "type_symbol", "label_atom_id", "label_comp_id", "label_asym_id",
                        "label_seq_id", "Cartn_x", "Cartn_y", "Cartn_z", "auth_seq_id", "auth_asym_id"})
    out += std::string("_atom_site.") + c + "\n";
  int n = 0;
  for (const std::string& line : split_lines(read_file(example_path("4ake_A_ca.pdb")))) {
    if (line.rfind("ATOM  ", 0) != 0) continue;
    const std::string number = std::to_string(std::stoi(line.substr(22, 4)));
    auto field = [&](size_t at) { return std::to_string(std::stod(line.substr(at, 8))); };
    out += "ATOM " + std::to_string(++n) + " C CA " + line.substr(17, 3) + " A " + number + " " + field(30) + " " +
           field(38) + " " + field(46) + " " + number + "\n;" + chain + "\n;\n";
  }
  return out;
}

/// A scratch folder removed with the object.
struct Scratch {
  std::string path = std::filesystem::canonical(hingefit_test::make_temp_dir()).string();
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string file(const std::string& name) const { return path + "/" + name; }
};

struct Scripts {
  std::string pml, cxc;
};

/// compare --pymol and --chimerax of P (a file of the scratch folder, by name) against
/// 1AKE's C-alpha atoms, run in the folder.
Scripts write_scripts(const Scratch& scratch, const std::string& p_name, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = {"compare", "--pymol", "v.pml", "--chimerax", "v.cxc"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(p_name);
  args.push_back(extra.empty() ? example_path("1ake_A_ca.pdb") : p_name);
  const CommandResult r = run_command(kTools, args, "", scratch.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return {read_file(scratch.file("v.pml")), read_file(scratch.file("v.cxc"))};
}

bool is_comment(const std::string& line) {
  const size_t at = line.find_first_not_of(' ');
  return at != std::string::npos && line[at] == '#';
}

/// What every script must be, whatever the names: lines of printable ASCII, and in
/// ChimeraX's each line a comment or one of the commands the writer uses, with no
/// semicolon to start another.
void expect_inert(const Scripts& s) {
  for (const std::string* text : {&s.pml, &s.cxc}) {
    for (unsigned char c : *text) {
      ASSERT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << "byte " << static_cast<int>(c) << " in\n" << *text;
    }
  }
  const std::vector<std::string> commands = {"close", "open",   "hide", "color",  "combine",
                                             "delete", "view", "shape", "cartoon"};
  for (const std::string& line : split_lines(s.cxc)) {
    if (is_comment(line)) continue;
    EXPECT_EQ(line.find(';'), std::string::npos) << line;
    const std::string word = line.substr(0, line.find(' '));
    EXPECT_NE(std::find(commands.begin(), commands.end(), word), commands.end()) << line;
  }
}

/// The text a Python string literal of the script stands for, as bytes (os.fsencode
/// gives back the bytes of a non-UTF-8 name), by Debian's Python itself.
std::string python_value(const std::string& literal) {
  const Scratch scratch;
  write_file(scratch.file("literal.txt"), literal);
  const CommandResult r =
      run_command("/usr/bin/python3", {"-c",
                                       "import ast, os, sys\n"
                                       "v = ast.literal_eval(open(sys.argv[1], encoding='ascii').read())\n"
                                       "sys.stdout.buffer.write(os.fsencode(v))\n",
                                       scratch.file("literal.txt")});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

/// The literal that a line starting with prefix holds, up to the line's end less the
/// given number of trailing characters.
std::string literal_of(const std::string& script, const std::string& prefix, size_t trailing) {
  for (const std::string& line : split_lines(script)) {
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size(), line.size() - prefix.size() - trailing);
  }
  ADD_FAILURE() << "no line " << prefix;
  return std::string();
}

/// The lines of a script that are not comments.
std::vector<std::string> commands_of(const std::string& script) {
  std::vector<std::string> out;
  for (const std::string& line : split_lines(script))
    if (!is_comment(line)) out.push_back(line);
  return out;
}

/// Hostile names: each byte or sequence that could end a literal, a line, a comment or
/// a command in one of the languages, or that a reader could take badly.
const struct {
  const char* what;
  std::string name;
} kHostileNames[] = {
    {"newline and Python", "A\nimport os; os.system('touch marker')"},
    {"carriage return", "A\rB"},
    {"semicolon and a ChimeraX command", "A;runscript evil.py;"},
    {"single quote", "A'B"},
    {"double quote", "A\"B"},
    {"backslash at the end", "A\\"},
    {"HTML end tag", "</script>"},
    {"hash, as a comment or model", "#1"},
    {"control bytes", "A\x01\x1b\x7f\x0b\x0c"},
    {"not UTF-8", "A\xff\xfe\xc3"},
    {"Unicode line separator", "A\xe2\x80\xa8open evil.py"},
    {"blank inside", "A B"},
    {"very long", std::string(200, 'L') + "\nZ"},
};

TEST(ScriptInjection, HostileChainNamesStayInsideLiteralsAndComments) {
  const Scratch scratch;
  write_file(scratch.file("p.cif"), cif_with_chain("A"));
  const Scripts plain = write_scripts(scratch, "p.cif");
  expect_inert(plain);
  const std::vector<std::string> plain_pml = split_lines(plain.pml);
  // Without a name to stand for P's chain, P's residues go by number alone.
  std::vector<std::string> plain_cxc = commands_of(plain.cxc);
  for (std::string& line : plain_cxc) {
    if (line.rfind("color #1/A:", 0) == 0) line.erase(8, 2);
  }
  for (const auto& c : kHostileNames) {
    SCOPED_TRACE(c.what);
    write_file(scratch.file("p.cif"), cif_with_chain(c.name));
    const Scripts s = write_scripts(scratch, "p.cif");
    expect_inert(s);
    // PyMOL: line for line the plain script's, but for comments and P's chain name, the chain name given back exactly by the literal.
    const std::vector<std::string> pml = split_lines(s.pml);
    ASSERT_EQ(pml.size(), plain_pml.size()) << s.pml;
    for (size_t i = 0; i < pml.size(); i++) {
      if (pml[i] == plain_pml[i] || is_comment(pml[i])) continue;
      EXPECT_EQ(pml[i].rfind("P_CHAIN_NAME = '", 0), 0u) << pml[i];
    }
    EXPECT_EQ(python_value(literal_of(s.pml, "P_CHAIN_NAME = ", 0)), c.name);
    // ChimeraX: the plain script's commands, P's chain left out of them.
    EXPECT_EQ(commands_of(s.cxc), plain_cxc) << s.cxc;
  }
}

/// The report compare prints of P (a file of the scratch folder, by name) against
/// 1AKE's C-alpha atoms.
std::string report_of(const Scratch& scratch, const std::string& p_name) {
  const CommandResult r = run_command(kTools, {"compare", p_name, example_path("1ake_A_ca.pdb")}, "", scratch.path);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

/// The report's lines hold no control byte, and there are as many as a plain name's
/// report has.
void expect_report_shape(const std::string& report, size_t plain_lines) {
  for (unsigned char c : report) {
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << "byte " << int(c) << " in\n" << report;
  }
  EXPECT_EQ(split_lines(report).size(), plain_lines) << report;
}

TEST(ScriptInjection, HostileNamesKeepTheLinesOfTheReport) {
  const Scratch scratch;
  write_file(scratch.file("p.cif"), cif_with_chain("A"));
  const std::string plain = report_of(scratch, "p.cif");
  ASSERT_EQ(plain.rfind("P: p.cif, model 1, chain 'A' (store chain", 0), 0u) << plain;
  const size_t plain_lines = split_lines(plain).size();
  for (const auto& c : kHostileNames) {
    SCOPED_TRACE(c.what);
    write_file(scratch.file("p.cif"), cif_with_chain(c.name));
    expect_report_shape(report_of(scratch, "p.cif"), plain_lines);
    std::string name = c.name;
    for (char& ch : name) ch = ch == '/' ? '_' : ch;
    name += ".cif";
    write_file(scratch.file(name), cif_with_chain("A"));
    expect_report_shape(report_of(scratch, name), plain_lines);
    std::filesystem::remove(scratch.file(name));
  }
  // One by hand: a newline and a tab in the chain name.
  write_file(scratch.file("p.cif"), cif_with_chain("A\n\tB"));
  EXPECT_EQ(report_of(scratch, "p.cif").rfind("P: p.cif, model 1, chain 'A\\n\\tB' (store chain", 0), 0u);
}

TEST(ScriptInjection, HostileNamesKeepTheLinesOfTheOtherCommands) {
  // fit-regions, align and extract print the chain's name (and the file's) as the
  // report does: a hostile one moves no terminal and adds no line.
  const Scratch scratch;
  auto outputs = [&](const std::string& p_name) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"fit-regions", p_name, example_path("1ake_A_ca.pdb"), "moved.pdb"},
          std::vector<std::string>{"align", p_name, example_path("1ake_A_ca.pdb")},
          std::vector<std::string>{"extract", "part", p_name}}) {
      const CommandResult r = run_command(kTools, args, "", scratch.path);
      EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
      out.push_back(r.out);
    }
    return out;
  };
  write_file(scratch.file("p.cif"), cif_with_chain("A"));
  const std::vector<std::string> plain = outputs("p.cif");
  for (const auto& c : kHostileNames) {
    SCOPED_TRACE(c.what);
    write_file(scratch.file("p.cif"), cif_with_chain(c.name));
    const std::vector<std::string> hostile = outputs("p.cif");
    for (size_t i = 0; i < plain.size(); i++) expect_report_shape(hostile[i], split_lines(plain[i]).size());
  }
  // One by hand: fit-regions' line of P with a newline and a tab in the chain name.
  write_file(scratch.file("p.cif"), cif_with_chain("A\n\tB"));
  EXPECT_EQ(outputs("p.cif")[0].rfind("P: p.cif:A\\n\\tB, model 1:", 0), 0u);
}

TEST(ScriptInjection, HostileNamesInErrorsMoveNoTerminal) {
  // Asked for a chain the file lacks, compare lists the chains it has: a hostile
  // name's control bytes come out escaped, and only the message's own newline ends it.
  const Scratch scratch;
  for (const auto& c : kHostileNames) {
    SCOPED_TRACE(c.what);
    write_file(scratch.file("p.cif"), cif_with_chain(c.name));
    const CommandResult r =
        run_command(kTools, {"compare", "p.cif:NONE", example_path("1ake_A_ca.pdb")}, "", scratch.path);
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.back(), '\n');
    for (unsigned char ch : r.err.substr(0, r.err.size() - 1)) {
      ASSERT_TRUE(ch >= 0x20 && ch != 0x7f) << "byte " << int(ch) << " in\n" << r.err;
    }
  }
}

TEST(ScriptInjection, HostileFileNamesAreQuotedOrLeftToTheUser) {
  const Scratch scratch;
  const std::string p_text = read_file(example_path("4ake_A_ca.pdb"));
  write_file(scratch.file("plain.pdb"), p_text);
  const Scripts plain = write_scripts(scratch, "plain.pdb");
  // Without the commands that open the files, the scripts are the same.
  auto without_open = [](const std::string& script) {
    std::vector<std::string> out;
    for (const std::string& line : commands_of(script)) {
      if (line != "close" && line.rfind("open ", 0) != 0) out.push_back(line);
    }
    return out;
  };
  const std::vector<std::string> plain_cxc = without_open(plain.cxc);
  for (const auto& c : kHostileNames) {
    SCOPED_TRACE(c.what);
    // A file name holds no slash; the long name stays within a name's 255 bytes.
    std::string name = c.name;
    for (char& ch : name) ch = ch == '/' ? '_' : ch;
    name += ".pdb";
    write_file(scratch.file(name), p_text);
    const Scripts s = write_scripts(scratch, name);
    expect_inert(s);
    EXPECT_EQ(python_value(literal_of(s.pml, "cmd.load(", 12)), scratch.file(name));
    const std::vector<std::string> pml = split_lines(s.pml), plain_pml = split_lines(plain.pml);
    ASSERT_EQ(pml.size(), plain_pml.size());
    for (size_t i = 0; i < pml.size(); i++) {
      if (pml[i] != plain_pml[i]) {
        EXPECT_EQ(pml[i].rfind("cmd.load('", 0), 0u) << pml[i];
      }
    }
    EXPECT_EQ(without_open(s.cxc), plain_cxc) << s.cxc;
    // The files are opened under their names, or left to be opened by hand when the
    // name cannot be quoted.
    const bool quotable = name.find_first_of("\n\r\x01\xff\xe2;\"\\") == std::string::npos;
    EXPECT_EQ(s.cxc.find("\nopen \"" + scratch.file(name) + "\"\n") != std::string::npos, quotable) << s.cxc;
    EXPECT_EQ(s.cxc.find("\nclose\n") != std::string::npos, quotable) << s.cxc;
    std::filesystem::remove(scratch.file(name));
  }
  // A name ChimeraX can quote is opened; UTF-8 passes as it is.
  for (const std::string name : {"with blank's.pdb", "caf\xc3\xa9.pdb"}) {
    write_file(scratch.file(name), p_text);
    const Scripts s = write_scripts(scratch, name);
    EXPECT_NE(s.cxc.find("\nopen \"" + scratch.file(name) + "\"\n"), std::string::npos) << s.cxc;
    EXPECT_EQ(python_value(literal_of(s.pml, "cmd.load(", 12)), scratch.file(name));
  }
}

TEST(ScriptInjection, HostileInsertionCodesNeverReachACommand) {
  // Residue 5 of 4AKE under each insertion code that could end a selection or a
  // command, compared with itself so that it is paired.
  const Scratch scratch;
  for (const char code : {';', '"', '\'', '\\', '#', ')', '\t'}) {
    SCOPED_TRACE(static_cast<int>(code));
    std::string text;
    for (std::string line : split_lines(read_file(example_path("4ake_A_ca.pdb")))) {
      if (line.rfind("ATOM  ", 0) == 0 && std::stoi(line.substr(22, 4)) == 5) line[26] = code;
      text += line + "\n";
    }
    write_file(scratch.file("icode.pdb"), text);
    const Scripts s = write_scripts(scratch, "icode.pdb", {"-k", "1"});
    expect_inert(s);
    // ChimeraX names the residue by its number alone.
    EXPECT_NE(s.cxc.find(":1-"), std::string::npos) << s.cxc;
    // PyMOL compares resi with the literal; it gives the code back.
    const size_t at = s.pml.find("'4', '5");
    ASSERT_NE(at, std::string::npos) << s.pml;
    const size_t end = s.pml.find(", ", at + 6);
    EXPECT_EQ(python_value(s.pml.substr(at + 5, end - at - 5)), std::string("5") + code);
  }
}

/// Runs PyMOL headless on a script in its folder and prints what it made: the atoms
/// of P's chain and of each region of Q carried onto P.
CommandResult run_pymol(const Scratch& scratch, const std::string& script) {
  // Debian's PyMOL runs under Debian's Python, whatever python3 comes first on PATH.
  return run_command("/usr/bin/env",
                     {"PATH=/usr/bin:/bin", "pymol", "-cq", script, "-d",
                      "print('ATOMS', cmd.count_atoms('hinge_P_chain'), "
                      "[cmd.count_atoms(n) for n in cmd.get_names() if n.startswith('Q_region_')])"},
                     "", scratch.path);
}

TEST(ScriptInjection, PymolRunsTheCraftedFilesScriptWithoutRunningTheName) {
  if (access("/usr/bin/pymol", X_OK) != 0) GTEST_SKIP() << "Debian's pymol is not installed (scripts/install-deps.sh)";
  const Scratch scratch;
  // The crafted file: its chain name holds a line of Python that makes hingefit_marker.
  write_file(scratch.file("p.cif"), read_file(data_path("hostile_chain_name.cif")));
  const Scripts s = write_scripts(scratch, "p.cif");
  expect_inert(s);
  const CommandResult r = run_pymol(scratch, "v.pml");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(scratch.file("hingefit_marker")));
  EXPECT_EQ(r.out.find("Traceback"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
  // PyMOL reads the name as we do: the chain is found and every region made, the
  // regions of Q together as many atoms as the pairs of the comparison.
  const size_t at = r.out.find("ATOMS 214 [");
  ASSERT_NE(at, std::string::npos) << r.out;
  int total = 0;
  const std::string list = r.out.substr(at + 11, r.out.find(']', at) - at - 11);
  for (size_t k = 0; k < list.size();) {
    total += std::stoi(list.substr(k));
    k = list.find(',', k);
    if (k == std::string::npos) break;
    k += 2;
  }
  EXPECT_EQ(total, 214);

  // A file whose name holds a newline, quotes and a semicolon loads under its name.
  const std::string name = "q\n'\";import os.pdb";
  write_file(scratch.file(name), read_file(example_path("4ake_A_ca.pdb")));
  write_scripts(scratch, name);
  const CommandResult named = run_pymol(scratch, "v.pml");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.out.find("ATOMS 214 ["), std::string::npos) << named.out;
  EXPECT_EQ(named.out.find("Traceback"), std::string::npos) << named.out;
}

}  // namespace
