// Stands in for the monitoring program in the launch benchmark: writes the
// moment it started (CLOCK_MONOTONIC, nanoseconds) to KALVARO_PROBE_DIR/<pid>.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <unistd.h>

int main() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const char* dir = std::getenv("KALVARO_PROBE_DIR");
    if (!dir)
        return 2;
    const std::string path = std::string(dir) + "/" + std::to_string(::getpid());
    const std::string tmp = path + ".part";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return 3;
    std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fclose(f);
    return std::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : 3;
}
