// The guard for very large tables: requests are compared with the smallest of the
// machine's physical memory, the cgroup's memory limit and the resource limits.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "rmsdh/memory_limit.h"
#include "support/run_command.h"

namespace {

using hingefit::cgroup_memory_limit;
using hingefit::memory_limit_bytes;
using hingefit::memory_request_fits;

constexpr double kInf = std::numeric_limits<double>::infinity();

double physical_bytes() {
  return static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

TEST(MemoryLimit, ComparesWithTheSmallestLimit) {
  const double physical = physical_bytes();
  ASSERT_GT(physical, 0.0) << "the system reports no memory size";
  const double limit = memory_limit_bytes();
  EXPECT_LE(limit, physical);
  EXPECT_GT(limit, 0.0);
  EXPECT_TRUE(memory_request_fits(1.0));
  EXPECT_TRUE(memory_request_fits(limit / 2));
  EXPECT_FALSE(memory_request_fits(2 * limit));
  EXPECT_FALSE(memory_request_fits(physical * 1.01));
  EXPECT_FALSE(memory_request_fits(1e30));
  EXPECT_FALSE(memory_request_fits(kInf));
}

TEST(MemoryLimit, EdgeRequests) {
  EXPECT_TRUE(memory_request_fits(0.0));
  EXPECT_TRUE(memory_request_fits(-1.0));  // asks for nothing
  EXPECT_FALSE(memory_request_fits(std::numeric_limits<double>::quiet_NaN()));
}

// The case the guard is for: a fragment whose n x n tables pass the INT limit of
// malloc_matrix (n * n < 2^31) but whose three tables (two of floats, one of
// INT, each n x n with the default hinge limit) need more than the process may have.
TEST(MemoryLimit, ThreeTablesOfALongFragment) {
  const double limit = memory_limit_bytes();
  auto three_tables = [](double n) { return 3.0 * n * n * 4.0; };
  const double n_fit = std::floor(std::sqrt(limit / 12.0));
  EXPECT_TRUE(memory_request_fits(three_tables(n_fit) * 0.99));
  EXPECT_FALSE(memory_request_fits(three_tables(n_fit + 2)));
  if (limit < three_tables(46340)) {
    EXPECT_FALSE(memory_request_fits(three_tables(46340)));
  }
}

// ulimit -v: the room left under RLIMIT_AS, in a child so that the limit stays there.
TEST(MemoryLimit, RoomUnderTheAddressSpaceLimit) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    // What the process maps already plus 256 MB.
    std::ifstream statm("/proc/self/statm");
    double pages = 0.0;
    statm >> pages;
    const double held = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(held + 256.0e6);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const double room = memory_limit_bytes();
    const bool right = room <= 256.0e6 && room > 200.0e6 && memory_request_fits(100.0e6) &&
                       !memory_request_fits(300.0e6) && !memory_request_fits(1.0e9);
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: setrlimit failed; 1: the room is not what the limit leaves";
}

// The cgroup limits, read from trees made in a scratch folder and the mountinfo
// and cgroup texts that name them.
TEST(MemoryLimit, CgroupLimitsOfTheGroupAndThoseAboveIt) {
  const std::string root = hingefit_test::make_temp_dir();
  struct File {
    const char* path;
    const char* text;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    const char* mountinfo;  // "@" stands for the scratch folder
    const char* cgroup;
    double limit;
  };
  const char* kV2 = "30 20 0:26 / @/v2 rw - cgroup2 cgroup2 rw\n";
  const char* kV1 = "40 20 0:36 / @/v1 rw - cgroup cgroup rw,memory\n"
                    "41 20 0:37 / @/cpu rw - cgroup cgroup rw,cpu\n";
  const Case cases[] = {
      {"v2: the parent's limit binds the child", {{"v2/job/memory.max", "314572800\n"},
        {"v2/job/step/memory.max", "max\n"}}, kV2, "0::/job/step\n", 314572800.0},
      {"v2: the smaller of two levels", {{"v2/job/memory.max", "900000000\n"}, {"v2/job/step/memory.max",
        "500000000\n"}}, kV2, "0::/job/step\n", 500000000.0},
      {"v2: no limit anywhere", {{"v2/job/memory.max", "max\n"}}, kV2, "0::/job\n", kInf},
      {"v1 memory controller beside others", {{"v1/a/memory.limit_in_bytes", "209715200\n"},
        {"cpu/a/memory.limit_in_bytes", "1\n"}}, kV1, "5:cpu:/a\n4:memory:/a\n0::/\n", 209715200.0},
      {"v1 controllers mounted together", {{"v1/a/memory.limit_in_bytes", "104857600\n"}},
       "40 20 0:36 / @/v1 rw - cgroup cgroup rw,cpu,memory\n", "4:cpu,memory:/a\n", 104857600.0},
      {"v1 unlimited is 2^63 rounded to a page", {{"v1/a/memory.limit_in_bytes", "9223372036854771712\n"}}, kV1,
       "4:memory:/a\n", kInf},
      {"a container's view: the mount shows its own group at the top",
       {{"v2/memory.max", "262144000\n"}}, "30 20 0:26 /kube/pod1 @/v2 rw - cgroup2 cgroup2 rw\n",
       "0::/kube/pod1\n", 262144000.0},
      {"no cgroup mounted", {}, "", "0::/job\n", kInf},
      {"unreadable texts", {}, "garbage", "garbage", kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(root + "/v2");
    std::filesystem::remove_all(root + "/v1");
    std::filesystem::remove_all(root + "/cpu");
    for (const File& f : c.files) {
      const std::string path = root + "/" + f.path;
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      hingefit_test::write_file(path, f.text);
    }
    std::string mountinfo = c.mountinfo;
    for (size_t at; (at = mountinfo.find('@')) != std::string::npos;) mountinfo.replace(at, 1, root);
    EXPECT_EQ(cgroup_memory_limit(mountinfo, c.cgroup), c.limit);
  }
  std::filesystem::remove_all(root);
}

}  // namespace
