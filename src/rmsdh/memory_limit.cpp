// A guard for very large tables. With Linux overcommit a request far beyond the
// memory the process may use can still be granted, and the process is killed only
// later, when it touches the pages: by the kernel when the machine runs out, by the
// cgroup's OOM killer under a container's or a batch scheduler's limit (Slurm's
// --mem). A caller that asks first can refuse cleanly instead.
#include "rmsdh/memory_limit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace hingefit {

namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

/// The whole of a small system file; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
  std::string text;
  FILE* fp = std::fopen(path.c_str(), "r");
  if (fp == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0 && text.size() < (1u << 20)) text.append(buffer, n);
  std::fclose(fp);
  return text;
}

/// A limit file's figure: a number of bytes, or "max" (none). Figures beyond what
/// any machine holds (v1 writes 2^63 rounded down to a page for none) are none too.
double parse_limit(const std::string& text) {
  if (text.empty() || text.compare(0, 3, "max") == 0) return kNoLimit;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || !(value > 0.0) || value >= 4.0e18) return kNoLimit;
  return value;
}

/// TRUE when the comma-separated list holds the word.
bool lists_word(const std::string& list, const char* word) {
  std::istringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == word) return true;
  }
  return false;
}

struct CgroupMount {
  std::string root;         ///< the group the mount shows at its top
  std::string mount_point;  ///< where it is mounted
  const char* limit_file;   ///< memory.max or memory.limit_in_bytes
};

/// The mounts that can hold a memory limit: every cgroup2 mount, and v1 mounts of
/// the memory controller. Each mountinfo line reads "id parent dev root point
/// options [optional...] - type source super-options".
void find_cgroup_mounts(const std::string& mountinfo, std::vector<CgroupMount>* p_v2, std::vector<CgroupMount>* p_v1) {
  std::istringstream lines(mountinfo);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    std::string word;
    while (words >> word) fields.push_back(word);
    size_t dash = 0;
    while (dash < fields.size() && fields[dash] != "-") dash++;
    if (dash < 5 || dash + 3 >= fields.size()) continue;
    const std::string& type = fields[dash + 1];
    if (type == "cgroup2") {
      p_v2->push_back({fields[3], fields[4], "memory.max"});
    } else if (type == "cgroup" && lists_word(fields[dash + 3], "memory")) {
      p_v1->push_back({fields[3], fields[4], "memory.limit_in_bytes"});
    }
  }
}

/// The smallest limit of the group at path and each group above it, up to the top
/// of the mount. The path is as /proc/self/cgroup gives it; a mount of a group
/// (a container's view) shows that group at its top.
double smallest_limit_on(const CgroupMount& mount, std::string path) {
  if (mount.root != "/" && path.compare(0, mount.root.size(), mount.root) == 0) path.erase(0, mount.root.size());
  while (!path.empty() && path.back() == '/') path.pop_back();
  double smallest = kNoLimit;
  for (;;) {
    const double limit = parse_limit(read_small_file(mount.mount_point + path + "/" + mount.limit_file));
    if (limit < smallest) smallest = limit;
    if (path.empty()) return smallest;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash);
  }
}

/// Bytes the process holds by one measure of /proc/self/statm (field 0: its
/// address space, 5: its data and stack); 0 when it cannot be read.
double process_bytes(int field) {
  std::istringstream words(read_small_file("/proc/self/statm"));
  double pages = 0.0;
  for (int f = 0; f <= field; f++) {
    if (!(words >> pages)) return 0.0;
  }
  return pages * static_cast<double>(sysconf(_SC_PAGESIZE));
}

/// The room a resource limit leaves beside what the process holds by its measure.
double room_under_rlimit(int resource, int statm_field) {
  struct rlimit limit;
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  const double room = static_cast<double>(limit.rlim_cur) - process_bytes(statm_field);
  return room > 0.0 ? room : 0.0;
}

struct CgroupMounts {
  std::vector<CgroupMount> v2;
  std::vector<CgroupMount> v1;
};

/// The smallest limit of the groups /proc/self/cgroup names (proc_cgroup) under the mounts.
double cgroup_memory_limit_under(const CgroupMounts& mounts_found, const std::string& proc_cgroup) {
  const std::vector<CgroupMount>& v2 = mounts_found.v2;
  const std::vector<CgroupMount>& v1 = mounts_found.v1;
  double smallest = kNoLimit;
  // Lines of /proc/self/cgroup: "0::/path" for the unified hierarchy, "N:controllers:/path" for v1.
  std::istringstream lines(proc_cgroup);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    const std::vector<CgroupMount>* mounts = nullptr;
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      mounts = &v2;
    } else if (lists_word(controllers, "memory")) {
      mounts = &v1;
    }
    if (mounts == nullptr) continue;
    for (const CgroupMount& mount : *mounts) {
      const double limit = smallest_limit_on(mount, path);
      if (limit < smallest) smallest = limit;
    }
  }
  return smallest;
}

/// This process's cgroup mounts, read from /proc/self/mountinfo once: every table
/// of every pair asks for the limit, and the mount table (tens of lines, about half
/// a millisecond to read and parse) does not move under a running analysis. The
/// groups and their limit files are read afresh each time.
const CgroupMounts& process_cgroup_mounts() {
  static const CgroupMounts mounts = [] {
    CgroupMounts found;
    find_cgroup_mounts(read_small_file("/proc/self/mountinfo"), &found.v2, &found.v1);
    return found;
  }();
  return mounts;
}

}  // namespace

double cgroup_memory_limit(const std::string& mountinfo, const std::string& proc_cgroup) {
  CgroupMounts mounts;
  find_cgroup_mounts(mountinfo, &mounts.v2, &mounts.v1);
  return cgroup_memory_limit_under(mounts, proc_cgroup);
}

double memory_limit_bytes() {
  double smallest = kNoLimit;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) smallest = static_cast<double>(pages) * static_cast<double>(page_size);
  const double limits[] = {
      cgroup_memory_limit_under(process_cgroup_mounts(), read_small_file("/proc/self/cgroup")),
      room_under_rlimit(RLIMIT_AS, 0),
      room_under_rlimit(RLIMIT_DATA, 5),
  };
  for (double limit : limits) {
    if (limit < smallest) smallest = limit;
  }
  return smallest;
}

BOOL memory_request_fits(double bytes) {
  if (std::isnan(bytes)) return FALSE;
  if (bytes <= 0.0) return TRUE;
  // Without a figure to compare with, the allocation itself has the last word.
  return bytes <= memory_limit_bytes() ? TRUE : FALSE;
}

}  // namespace hingefit
