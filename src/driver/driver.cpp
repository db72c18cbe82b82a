// The hingefit command: scans the command line, loads the inputs into one store,
// selects the two chains and fragments, writes the length line and runs the comparison.
#include <dirent.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "io/bounded_input.h"
#include "io/database.h"
#include "io/output_file.h"
#include "rmsdh/vector_kernels.h"

namespace hingefit {

namespace {

/// What the run owns: released on every way out, so that error exits leak nothing
/// either. Outputs not committed by the end are discarded: their targets stay as they were.
struct RunResources {
  PDBDatabase database;
  std::vector<OutputFile> outputs;     ///< files named with -o; only the last one receives output
  std::vector<FileIdentity> inputs;    ///< every input file, as it was read
  std::vector<const char*> input_dirs; ///< every -d directory

  RunResources() { init_pdb_database(&database); }
  ~RunResources() {
    free_pdb_database(&database);
    for (OutputFile& f : outputs) discard_output_file(&f);
  }
  RunResources(const RunResources&) = delete;
  RunResources& operator=(const RunResources&) = delete;
};

/// "%ld" conversion: leading white space, a sign and digits; what follows is ignored.
/// FALSE when no number can be read or it does not fit.
BOOL convert_long(const char* word, LONG* p_value) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(word, &end, 10);
  if (end == word || errno == ERANGE) return FALSE;
  *p_value = value;
  return TRUE;
}

/// "%d" conversion, as convert_long but for an INT.
BOOL convert_int(const char* word, INT* p_value) {
  LONG value = 0;
  if (!convert_long(word, &value) || value < INT_MIN || value > INT_MAX) return FALSE;
  *p_value = (INT)value;
  return TRUE;
}

INT saturate_to_int(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return (INT)value;
}

/// The chain at data# data_no, model# model_no, chain# chain_no, or null when it does not exist.
pPDBChain select_chain(pPDBDatabase ppdb, LONG data_no, LONG model_no, LONG chain_no) {
  if (data_no < 0 || data_no >= ppdb->n_data) return nullptr;
  pPDBData ppd = &ppdb->data[data_no];
  if (model_no < 0 || model_no >= ppd->n_models) return nullptr;
  pPDBModel ppm = &ppd->models[model_no];
  if (chain_no < 0 || chain_no >= ppm->n_chains) return nullptr;
  return &ppm->chains[chain_no];
}

/// The names a -d directory reads: longer than four characters, ending in ".pdb" in
/// any letter case.
BOOL is_read_from_directory(const char* name) {
  const size_t n = std::strlen(name);
  if (n <= 4) return FALSE;
  const char* s = name + n - 4;
  return s[0] == '.' && std::tolower((unsigned char)s[1]) == 'p' && std::tolower((unsigned char)s[2]) == 'd' &&
         std::tolower((unsigned char)s[3]) == 'b';
}

/// TRUE when the -o file names one of the files the run has read, compared as files
/// (device and inode), so that no spelling of the name (a link, "..") escapes. What
/// is compared is what the open reached, not the name looked up again: a link swapped
/// in since cannot slip by, and one swapped in later makes the commit refuse.
BOOL is_an_input(const RunResources& run, const OutputFile& output) {
  const FileIdentity& target = output.target;
  if (!target.exists) return FALSE;
  for (const FileIdentity& input : run.inputs) {
    if (is_same_file(target, input)) return TRUE;
  }
  for (const char* dirname : run.input_dirs) {
    DIR* dir = opendir(dirname);
    if (dir == nullptr) continue;
    BOOL found = FALSE;
    while (const dirent* entry = readdir(dir)) {
      if (!is_read_from_directory(entry->d_name)) continue;
      const std::string path = std::string(dirname) + "/" + entry->d_name;
      FileIdentity input;
      if (identify_file(&input, path.c_str(), nullptr) && is_same_file(target, input)) {
        found = TRUE;
        break;
      }
    }
    closedir(dir);
    if (found) return TRUE;
  }
  return FALSE;
}

int fail(const char* message) {
  std::fprintf(stderr, "%s", message);
  return 1;
}

}  // namespace

void help(FILE* fp, const char* program_name) {
  std::fprintf(fp, "Usage: %s [db_file[, db_file2, ...]] <options>\n", program_name);
  std::fprintf(fp, "Options:\n");
  std::fprintf(fp, " -d pdb_dirname <instead of specifying each filenames>\n");
  std::fprintf(fp, " -h <this help>\n");
  std::fprintf(fp, " -k k <max # of hinges> (default=max)\n");
  std::fprintf(fp, " -o filename (default=stdout)\n");
  std::fprintf(fp, " -p data# model# chain# <first protein> (default=0,0,0)\n");
  std::fprintf(fp, " -q data# model# chain# <second protein> (default=1,0,0)\n");
  std::fprintf(fp, " -r i j length <positions to compare (default=0,0,largest)>\n");
}

namespace {

int run_hingefit_unguarded(int argc, char** argv) {
  const char* program_name = argc > 0 && argv[0] != nullptr ? argv[0] : "";
  LONG data_no[2] = {0, 1};
  LONG model_no[2] = {0, 0};
  LONG chain_no[2] = {0, 0};
  INT start[2] = {0, 0};
  INT length = -1;
  INT n_hinges = -1;
  FILE* ofp = stdout;
  RunResources run;
  // A file of a thousand residues in stdio's 4 KiB reads is twenty system calls; in
  // this buffer (when it can be had), shared by the files one after the other, two.
  constexpr size_t kReadBuffer = size_t{64} << 10;
  std::unique_ptr<char[]> read_buffer(new (std::nothrow) char[kReadBuffer]);

  for (int k = 1; k < argc; k++) {
    const char* word = argv[k];
    const int remaining = argc - k - 1;
    if (word[0] != '-') {
      FILE* ifp = std::fopen(word, "r");
      if (ifp == nullptr) {
        std::fprintf(stderr, "Cannot open database file: %s\n", word);
        return 1;
      }
      FileIdentity identity;
      if (identify_open_file(&identity, ifp)) run.inputs.push_back(identity);
      // A pipe or a device may never end (/dev/urandom): one whose start is not
      // text, or that gives more than any structure file, fails as a read error.
      InputBounds bounds;
      FILE* const opened = ifp;
      BOOL ok = bound_unless_regular(&ifp, &bounds);
      // A regular file is read as it was opened, nothing read from it yet.
      if (ok && ifp == opened && read_buffer != nullptr) std::setvbuf(ifp, read_buffer.get(), _IOFBF, kReadBuffer);
      ok = ok && read_pdb_database(ifp, &run.database) && !std::ferror(ifp);
      std::fclose(ifp);
      if (!ok) {
        std::fprintf(stderr, "Error in reading database file: %s\n", word);
        return 1;
      }
      continue;
    }
    // Only the second character selects the option: -kfoo acts as -k.
    switch (word[1]) {
      case 'd':
        if (remaining < 1) return fail("Too few arguments for -d\n");
        k++;
        run.input_dirs.push_back(argv[k]);
        if (!read_pdb_directory(argv[k], &run.database)) {
          std::fprintf(stderr, "Failed reading databases in directory %s\n", argv[k]);
          return 1;
        }
        break;
      case 'k':
        if (remaining < 1) return fail("Too few arguments for -k\n");
        if (!convert_int(argv[++k], &n_hinges)) return fail("Argument error\n");
        break;
      case 'o': {
        if (remaining < 1) return fail("Too few arguments for -o\n");
        k++;
        // The results go to a temporary file beside the target, which replaces the
        // target only when the run succeeds: a failed run leaves the file as it was.
        // An earlier -o file stays open, empty, until the run ends. A device or pipe
        // is written where it is, and -o naming standard output's own file (-o
        // /dev/stdout > f) writes through a duplicate of its descriptor, sharing its
        // offset, so that the report and the length line follow each other in the
        // file as they do in a pipe instead of one overwriting the other. A read-only target is
        // refused with the message of a file that cannot be opened, as opening it for
        // writing would be.
        run.outputs.emplace_back();
        init_output_file(&run.outputs.back());
        if (!open_output_file(&run.outputs.back(), argv[k], nullptr)) {
          std::fprintf(stderr, "Cannot open database file: %s\n", argv[k]);
          return 1;
        }
        ofp = run.outputs.back().fp;
        break;
      }
      case 'p':
      case 'q': {
        const int which = word[1] == 'p' ? 0 : 1;
        if (remaining < 3) return fail(which == 0 ? "Too few arguments for -p\n" : "Too few arguments for -q\n");
        if (!convert_long(argv[++k], &data_no[which])) return fail("Argument error\n");
        if (!convert_long(argv[++k], &model_no[which])) return fail("Argument error\n");
        if (!convert_long(argv[++k], &chain_no[which])) return fail("Argument error\n");
        break;
      }
      case 'r':
        if (remaining < 3) return fail("Too few arguments for -r\n");
        if (!convert_int(argv[++k], &start[0])) return fail("Argument error\n");
        if (!convert_int(argv[++k], &start[1])) return fail("Argument error\n");
        if (!convert_int(argv[++k], &length)) return fail("Argument error\n");
        break;
      default:
        help(stderr, program_name);
        return 0;
    }
  }

  // Writing the results over a file the run has read would destroy that input.
  for (const OutputFile& output : run.outputs) {
    if (is_an_input(run, output)) {
      std::fprintf(stderr, "Output file is an input: %s\n", output.name.c_str());
      return 1;
    }
  }

  pPDBChain chains[2];
  for (int which = 0; which < 2; which++) {
    chains[which] = select_chain(&run.database, data_no[which], model_no[which], chain_no[which]);
    if (chains[which] == nullptr) {
      std::fprintf(stderr, "Cannot select chain: data# %ld, model# %ld, chain# %ld\n", data_no[which],
                   model_no[which], chain_no[which]);
      return 1;
    }
  }
  pCoordinatesList pP = &chains[0]->coordinates_list;
  pCoordinatesList pQ = &chains[1]->coordinates_list;

  // In wide arithmetic: a start far below 0 must not overflow the positions left.
  const long long pl = (long long)pP->n - start[0];
  const long long ql = (long long)pQ->n - start[1];
  long long wide_length = length;
  if (wide_length < 0 || pl < wide_length) wide_length = pl;
  if (ql < wide_length) wide_length = ql;
  length = saturate_to_int(wide_length);
  if (n_hinges < 0) n_hinges = saturate_to_int((long long)length - 1);
  // Every rigid region holds at least one pair, so more than length - 1 hinges
  // cannot be placed: lower the limit here, so that the length line shows the one used.
  if ((long long)n_hinges > (long long)length - 1) n_hinges = saturate_to_int((long long)length - 1);

  std::printf("length = %d, max_n_hinges = %d\n", length, n_hinges);
  const int status = run_comparison(pP, start[0], pQ, start[1], length, n_hinges, ofp);
  if (status != 0) return status;
  // Results that never reached their file must not end as a success: on a full
  // disk (or /dev/full) the writes fail quietly and only the stream remembers it.
  for (OutputFile& output : run.outputs) {
    if (!finish_output_file(&output, nullptr)) {
      std::fprintf(stderr, "Error in writing output file: %s\n", output.name.c_str());
      return 1;
    }
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) return fail("Error in writing standard output\n");
  // Only a complete run replaces the targets, in the order the -o options came.
  for (OutputFile& output : run.outputs) {
    if (!commit_output_file(&output, nullptr)) {
      std::fprintf(stderr, "Error in writing output file: %s\n", output.name.c_str());
      return 1;
    }
  }
  return 0;
}

}  // namespace

int run_hingefit(int argc, char** argv) {
  // Every allocation of the store and the analyses is checked where it is made; the
  // few containers of the run itself throw instead, and that must end as a failure
  // like any other, not as an abort.
  // A file-size limit (ulimit -f) makes a write fail with "File too large" instead
  // of killing the run with its temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    // A kernel named in the environment that is no kernel or cannot run here is
    // refused before any work, rather than quietly replaced.
    std::string reason;
    if (!check_kernel_environment(&reason)) {
      std::fprintf(stderr, "%s\n", reason.c_str());
      return 1;
    }
    return run_hingefit_unguarded(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Out of memory\n");
    return 1;
  }
}

}  // namespace hingefit
