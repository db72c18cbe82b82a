// perturb: every atom of a file moved by its own random vector within a ball.
#include "geometry/geometry.h"
#include "mtrand/mtrand.h"
#include "tools/tools.h"

namespace hingefit {

namespace {

// Every word is checked before the input is read, and the atoms are then moved in the store and
// saved from there, so the input file itself is never changed.
int run_perturb(const ToolCommand& command, const ToolArgs& args) {
  const char* seed_word = find_tool_option(args, "--seed");
  long long seed = 0;
  // The limit is the largest 32-bit unsigned value, so the cast to unsigned long below loses
  // nothing.
  if (seed_word != nullptr && !parse_long_word(seed_word, 0, 4294967295LL, &seed)) {
    return tool_error(&command, "bad seed '%s' (an integer from 0 to 4294967295)", seed_word);
  }
  const char* radius_word = args.positional[0];
  double radius = 0.0;
  if (!parse_real_word(radius_word, &radius) || radius < 0.0) {
    return tool_error(&command, "bad radius '%s'", radius_word);
  }
  // The words are RADIUS, IN and OUT, so index 2 is the output and index 1 the input.
  if (!check_tool_outputs(command, {args.positional[2]}, {args.positional[1]})) return 1;
  StoreGuard store;
  if (!load_pdb_file(command, args.positional[1], &store.database)) return 1;
  // Without a seed the generator starts as it always does, from its default seed.
  if (seed_word != nullptr) init_genrand(static_cast<unsigned long>(seed));
  // Seeding has to come before this call, which makes the draws; the other way round, --seed would
  // have no effect on the result.
  perturb_pdb_data_coordinates(&store.database.data[0], static_cast<AtomRealType>(radius));
  // Success is TRUE for the save but 0 for an exit status, hence the reversal.
  return save_pdb_data(command, args.positional[2], &store.database.data[0]) ? 0 : 1;
}

const ToolOption kPerturbOptions[] = {
    {"--seed", "-s", "S"},
};

const ToolCommand kPerturbCommand = {
    "perturb",
    "perturb [--seed S] RADIUS IN.pdb OUT.pdb",
    "Moves every atom by a random vector drawn uniformly from the ball of radius RADIUS.",
    "Draws come from the MT19937 generator in file order: models, then atoms, each x, y, z.\n"
    "Options:\n"
    "  -s, --seed S  seed the generator with S (0 to 4294967295) first, so that runs\n"
    "                repeat; without it every run uses the generator's default seed\n",
    kPerturbOptions,
    1,
    3,
    3,
    run_perturb,
};

}  // namespace

const ToolCommand* perturb_tool_command() { return &kPerturbCommand; }

}  // namespace hingefit
