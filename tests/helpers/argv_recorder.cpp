// Test helper: records how it was started (process id, standard input, open descriptors, current
// directory and every argument), then exits; with KALVARO_ARGV_STAY set to a number of
// seconds, it stays that long after writing the record, as a monitoring program stays open.
//
// The record goes to the file named by KALVARO_ARGV_OUT (or, when that name ends with a slash,
// to <pid>.rec in that folder, so that every start leaves a record of its own), written whole under
// a temporary name and then renamed, so a reader never sees half of it. Layout, each argument byte
// for byte:
//   pid <decimal process id>\n
//   stdin <what descriptor 0 refers to>\n
//   fds <open descriptor numbers, ascending, separated by one space>\n
//   cwd <current directory>\n
//   argc <number of arguments after argv[0]>\n
//   <decimal byte length>:<argument bytes>\n      one such line per argument after argv[0]
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::string LinkTarget(const char* path) {
    char target[PATH_MAX];
    const ssize_t length = readlink(path, target, sizeof(target));
    return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

std::string OpenDescriptors() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) {
        return "?";
    }
    std::vector<int> fds;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        const int fd = std::atoi(entry->d_name);
        if (fd != dirfd(directory)) {
            fds.push_back(fd);
        }
    }
    closedir(directory);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (const int fd : fds) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(fd);
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const char* outPath = std::getenv("KALVARO_ARGV_OUT");
    if (outPath == nullptr || *outPath == '\0') {
        std::fprintf(stderr, "argv_recorder: KALVARO_ARGV_OUT is not set\n");
        return 2;
    }
    // Looked at before anything here opens a file of its own.
    const std::string descriptors = OpenDescriptors();
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof(cwd)) == nullptr) {
        std::strcpy(cwd, "?");
    }
    std::string record = "pid " + std::to_string(getpid()) + '\n';
    record += "stdin " + LinkTarget("/proc/self/fd/0") + '\n';
    record += "fds " + descriptors + '\n';
    record += std::string("cwd ") + cwd + '\n';
    record += "argc " + std::to_string(argc - 1) + '\n';
    for (int i = 1; i < argc; ++i) {
        const std::size_t length = std::strlen(argv[i]);
        record += std::to_string(length) + ':';
        record.append(argv[i], length);
        record += '\n';
    }
    std::string target = outPath;
    if (target.back() == '/') {
        target += std::to_string(getpid()) + ".rec";
    }
    const std::string temporaryPath = target + ".part";
    std::FILE* file = std::fopen(temporaryPath.c_str(), "wb");
    if (file == nullptr) {
        return 3;
    }
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written) {
        return 3;
    }
    if (std::rename(temporaryPath.c_str(), target.c_str()) != 0) {
        return 3;
    }
    if (const char* stay = std::getenv("KALVARO_ARGV_STAY")) {
        sleep(static_cast<unsigned>(std::atoi(stay)));
    }
    return 0;
}
