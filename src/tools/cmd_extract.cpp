// extract: every chain with at least four atoms of one name (the C-alpha atoms by
// default) written as a small PDB file of its own, with a list of what went where.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compare/compare_text.h"
#include "io/output_file.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

/// The set released whichever way the subcommand ends.
struct SetGuard {
  CoordinatesListSet set;
  SetGuard() { init_coordinates_list_set(&set); }
  ~SetGuard() { free_coordinates_list_set(&set); }
  SetGuard(const SetGuard&) = delete;
  SetGuard& operator=(const SetGuard&) = delete;
};

/// The chain's name as its atoms carry it: a chain that no TER record closes has
/// none of its own, and its atoms still have theirs.
const CHAR* member_chain_name(const PDBDatabase& database, const CoordinatesListInfo* info) {
  const PDBData* data = &database.data[info->data_no];
  const PDBChain* chain = &data->models[info->model_no].chains[info->chain_no];
  if (info->n < 1) return "";
  return pdb_atom_chain_name(data, &chain->atoms[info->atom_no_list[0]]);
}

/// The PDB text of member i of the set, written to PREFIX.(i + 1).pdb: each atom's
/// record as the file has it (serial number, alternate location, residue number,
/// insertion code and chain), then a TER record and END. FALSE when the text cannot
/// be formed (out of memory).
BOOL make_member_text(const PDBDatabase& database, pCoordinatesListSet set, INT i, std::string* p_text) {
  const CoordinatesListInfo* info = &set->info_set[i];
  const PDBChain* source = &database.data[info->data_no].models[info->model_no].chains[info->chain_no];
  return capture_stream_text(p_text, [&](FILE* fp) {
    const CoordinatesList* list = &set->list_set[i];
    PDBAtom atom = {};
    INT last_serial = 0;
    for (INT t = 0; t < list->n; t++) {
      atom = source->atoms[info->atom_no_list[t]];
      Coordinates position = list->list[t];
      if (!write_pdb_atom(fp, &atom, &position)) return FALSE;
      if (atom.id > last_serial) last_serial = atom.id;
    }
    // The chain's end after its last atom, numbered as the next serial would be.
    PDBChain ter = {};
    ter.id = last_serial > 0 && last_serial < 99999 ? last_serial + 1 : -1;
    std::memcpy(ter.residue_name, atom.residue_name, 3);
    ter.chain_id = atom.chain_id;
    ter.residue_no = atom.residue_no;
    ter.insertion_code = atom.insertion_code;
    if (!write_pdb_ter(fp, &ter)) return FALSE;
    std::fputs("END\n", fp);
    return TRUE;
  });
}

int run_extract(const ToolCommand& command, const ToolArgs& args) {
  const char* typed_name = find_tool_option(args, "--atom");
  CHAR atom_name[5];
  if (!make_atom_name_field(typed_name != nullptr ? typed_name : "CA", atom_name)) {
    return tool_error(&command, "atom name '%s' must have 1 to 4 characters", typed_name);
  }
  const char* prefix = args.positional[0];
  StoreGuard store;
  for (size_t i = 1; i < args.positional.size(); i++) {
    if (!load_pdb_file(command, args.positional[i], &store.database)) return 1;
  }

  // The files the library's writer would write, formed here in memory, so that
  // they can be written all or none: a failure on any (a full disk) leaves no file
  // of the set behind and every existing one as it was.
  SetGuard members;
  if (!extract_atom_name_coordinates(&store.database, &members.set, atom_name)) {
    return tool_error(&command, "cannot extract the '%s' atoms", atom_name);
  }
  std::vector<std::string> filenames;
  std::vector<OutputText> outputs(static_cast<size_t>(members.set.n));
  for (INT i = 0; i < members.set.n; i++) {
    filenames.push_back(std::string(prefix) + "." + std::to_string(i + 1) + ".pdb");
    if (!make_member_text(store.database, &members.set, i, &outputs[static_cast<size_t>(i)].text)) {
      return tool_error(&command, "out of memory");
    }
  }
  for (size_t i = 0; i < outputs.size(); i++) outputs[i].path = filenames[i].c_str();
  const std::vector<std::string> inputs(args.positional.begin() + 1, args.positional.end());
  std::vector<const char*> paths;
  for (const OutputText& output : outputs) paths.push_back(output.path);
  std::string reason;
  if (!check_output_paths(paths, inputs, &reason)) return tool_failure(&command, reason);
  if (!write_output_set(outputs, inputs, &reason)) {
    if (reason == "out of memory") return tool_failure(&command, reason);
    return tool_error(&command, "cannot write the files %s.N.pdb", prefix);
  }
  for (INT i = 0; i < members.set.n; i++) {
    const CoordinatesListInfo* info = &members.set.info_set[i];
    const std::string& filename = filenames[static_cast<size_t>(i)];
    // Each file read adds one data record, so the data number indexes the file list.
    // Names from the files (and the file names) print escaped, as in compare's report.
    std::printf(
        "%s <- %s: data %d, model %d, chain %d, chain id '%s', %d atoms\n", escape_control_bytes(filename).c_str(),
        escape_control_bytes(args.positional[1 + info->data_no]).c_str(), info->data_no, info->model_no, info->chain_no,
        escape_control_bytes(member_chain_name(store.database, info)).c_str(), members.set.list_set[i].n);
  }
  return 0;
}

const ToolOption kExtractOptions[] = {
    {"--atom", "-a", "NAME"},
};

const ToolCommand kExtractCommand = {
    "extract",
    "extract [--atom NAME] PREFIX FILE...",
    "Writes the atoms of one name of every chain as PDB files PREFIX.1.pdb, PREFIX.2.pdb, ...",
    "Chains with at least four atoms of the name in amino-acid residues are written,\n"
    "in the order file, model, chain, each atom as the file has it (serial number,\n"
    "alternate location, residue name and number, insertion code, chain). Standard\n"
    "output lists one line per file written:\n"
    "  PREFIX.N.pdb <- FILE: data D, model M, chain C, chain id 'X', A atoms\n"
    "with data, model and chain counted from 0 as hingefit -p/-q counts them, and X\n"
    "the chain's name as its atoms carry it.\n"
    "Options:\n"
    "  -a, --atom NAME  atom name (default CA); names of 1 to 3 characters are placed\n"
    "                   as PDB files align them (CA is \" CA \"), 4 characters as given\n",
    kExtractOptions,
    1,
    2,
    -1,
    run_extract,
};

}  // namespace

const ToolCommand* extract_tool_command() { return &kExtractCommand; }

}  // namespace hingefit
