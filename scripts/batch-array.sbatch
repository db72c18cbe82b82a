#!/bin/bash
# A Slurm job array over one manifest: task I of N runs the pairs whose index modulo
# N is I and writes shard-I.jsonl. Submit from the folder that holds the manifest:
#   sbatch scripts/batch-array.sbatch
# A task killed by its time limit is run again by resubmitting: --resume keeps the
# lines it had written. HINGEFIT_TOOLS and MANIFEST name other paths.
#SBATCH --job-name=hingefit-batch
#SBATCH --array=0-3
#SBATCH --cpus-per-task=4
#SBATCH --output=hingefit-batch-%A_%a.log
set -euo pipefail
"${HINGEFIT_TOOLS:-hingefit-tools}" batch --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$SLURM_ARRAY_TASK_ID/$SLURM_ARRAY_TASK_COUNT" --resume \
  -o "shard-$SLURM_ARRAY_TASK_ID.jsonl" --summary "shard-$SLURM_ARRAY_TASK_ID.tsv" "${MANIFEST:-manifest.txt}"
