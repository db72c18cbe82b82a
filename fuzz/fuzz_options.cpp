// Fuzz target: the option scanning of the hingefit command, run_hingefit, on
// arbitrary word lists. The input is split into words at newline and zero bytes.
// Words the command would open are never taken as they stand: every input file
// and -d word is mapped to one of a few fixture paths or a missing path, and
// every -o word to /dev/null or a path inside a private directory, so that the
// run reads only fixtures and writes only there. The other option values reach
// the command unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kMaxWords = 32;

struct Fixtures {
  std::vector<std::string> files;    ///< input-file words
  std::vector<std::string> dirs;     ///< -d words
  std::vector<std::string> outputs;  ///< -o words
};

std::string g_private_dir;

void remove_private_dir() {
  // Only what the fixture set-up and the -o mapping can have made.
  for (const char* name : {"/out.txt", "/mixed/a.pdb", "/mixed/notes.txt"})
    unlink((g_private_dir + name).c_str());
  for (const char* name : {"/mixed/sub.pdb", "/mixed", "/empty", ""}) rmdir((g_private_dir + name).c_str());
}

void copy_file(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  FILE* out = std::fopen(to.c_str(), "wb");
  if (in == nullptr || out == nullptr) std::abort();
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, in)) > 0) std::fwrite(buf, 1, n, out);
  std::fclose(in);
  std::fclose(out);
}

const Fixtures& fixtures() {
  static const Fixtures f = [] {
    const std::string data = HINGEFIT_FUZZ_DATA_DIR;
    g_private_dir = hingefit_fuzz::make_private_dir("hingefit_fuzz_options");
    std::atexit(remove_private_dir);
    const std::string& p = g_private_dir;
    // A directory with a PDB file, a file without the suffix and a subdirectory
    // that carries the suffix.
    if (mkdir((p + "/mixed").c_str(), 0700) != 0 || mkdir((p + "/mixed/sub.pdb").c_str(), 0700) != 0 ||
        mkdir((p + "/empty").c_str(), 0700) != 0)
      std::abort();
    copy_file(data + "/driver_cli_20.pdb", p + "/mixed/a.pdb");
    copy_file(data + "/driver_cli_20.pdb", p + "/mixed/notes.txt");
    // Anything the command might take for a relative path lands in the empty
    // private directory.
    if (chdir((p + "/empty").c_str()) != 0) std::abort();
    Fixtures r;
    // Indexed by the first byte of the word, so that the digits 0..7 name them in seeds.
    r.files = {data + "/driver_cli_20.pdb", data + "/driver_cli_30.pdb", data + "/reader_nmr.pdb",
               data + "/reader_model_blocks.pdb", data + "/tools_bad_atom.pdb", data + "/tools_no_atoms.pdb",
               p + "/missing.pdb", data + "/driver_cli_dir"};
    r.dirs = {data + "/driver_cli_dir", p + "/missing", data + "/driver_cli_20.pdb", p + "/empty", p + "/mixed"};
    r.outputs = {"/dev/null", p + "/out.txt", p, p + "/missing/out.txt", "/dev/full"};
    return r;
  }();
  return f;
}

const std::string& pick(const std::vector<std::string>& choices, const std::string& word) {
  const unsigned char first = word.empty() ? 0 : static_cast<unsigned char>(word[0]);
  return choices[first % choices.size()];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fixtures();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Fixtures& fx = fixtures();
  std::vector<std::string> words;
  std::string current;
  for (std::size_t k = 0; k < size && words.size() < kMaxWords; k++) {
    const char c = static_cast<char>(data[k]);
    if (c == '\n' || c == '\0') {
      words.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (words.size() < kMaxWords && !current.empty()) words.push_back(current);

  // Mirror the command's own scan: an option takes its fixed number of words
  // whatever they look like, so the words it takes as paths are known here.
  for (std::size_t k = 0; k < words.size(); k++) {
    std::string& w = words[k];
    const std::size_t remaining = words.size() - k - 1;
    if (w.empty() || w[0] != '-') {
      w = pick(fx.files, w);
      continue;
    }
    const char letter = w.size() > 1 ? w[1] : '\0';
    if (letter == 'd' && remaining >= 1) {
      k++;
      words[k] = pick(fx.dirs, words[k]);
    } else if (letter == 'o' && remaining >= 1) {
      k++;
      words[k] = pick(fx.outputs, words[k]);
    } else if (letter == 'k' && remaining >= 1) {
      k += 1;
    } else if ((letter == 'p' || letter == 'q' || letter == 'r') && remaining >= 3) {
      k += 3;
    }
  }

  std::vector<std::string> args;
  args.reserve(words.size() + 1);
  args.push_back("hingefit");
  for (const std::string& w : words) args.push_back(w);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  hingefit_fuzz::QuietStreams quiet;
  const int status = hingefit::run_hingefit(static_cast<int>(args.size()), argv.data());
  if (status != 0 && status != 1) std::abort();
  return 0;
}
