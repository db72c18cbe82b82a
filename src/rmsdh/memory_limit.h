// How much memory a request may take before it is refused, for the callers that
// size large tables and alignments up front. Internal to the build.
#pragma once

#include <string>

#include "types.h"

namespace hingefit {

/// TRUE when a request of this many bytes is at most memory_limit_bytes(), so that
/// touching all of it cannot get the process killed or its allocation refused
/// half-way; also TRUE when no limit can be found. A NaN request fits nothing, a
/// negative one asks for nothing.
BOOL memory_request_fits(double bytes);

/// The smallest of: the machine's physical memory, the memory limit of the
/// process's cgroup (cgroup_memory_limit of /proc/self), and the room RLIMIT_AS and
/// RLIMIT_DATA leave beside what the process holds already. Infinity when none of
/// them can be found.
double memory_limit_bytes();

/// Reads what memory_limit_bytes keeps for the life of the process (the cgroup
/// mounts, a few tenths of a millisecond from the kernel), so that a caller can have
/// that done beside other work before its first table. Safe from any thread.
void prepare_memory_limit();

/// The smallest memory limit set on the process's cgroup or any group above it, read
/// from the mounts that mountinfo lists (the text of /proc/self/mountinfo) for the
/// groups that proc_cgroup names (the text of /proc/self/cgroup): memory.max on the
/// unified hierarchy, memory.limit_in_bytes on a version 1 memory hierarchy.
/// Infinity when neither sets one.
double cgroup_memory_limit(const std::string& mountinfo, const std::string& proc_cgroup);

}  // namespace hingefit
