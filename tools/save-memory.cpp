// Reports how far the peak resident memory of a process rises while it saves
// and while it exports a drawing of 1,000,000 triangles (or as many as the
// first argument says), each measured in a fresh child process so that one
// call's peak cannot hide the other's. Files go to a scratch folder in TMPDIR.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "files/drawing-file.h"
#include "files/export-text.h"

namespace {

// A field of /proc/self/status in KiB ("VmHWM:", "VmRSS:"), or -1.
long statusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long value = -1;
            status >> value;
            return value;
        }
        status.ignore(1 << 20, '\n');
    }
    return -1;
}

// Grid points, as the editor makes them; many need all 12 digits.
TriangleList drawing(long count)
{
    std::mt19937 random(7);
    auto at = [&] { return static_cast<float>(random() % 16) * 2.0f / 15.0f - 1.0f; };
    std::vector<Triangle> triangles;
    triangles.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        triangles.push_back({{at(), at()}, {at(), at()}, {at(), at()}});
    }
    return TriangleList(triangles.begin(), triangles.end());
}

using Writer = std::optional<FileError> (*)(const std::string&, const TriangleList&, const std::function<bool()>&);

// Runs write in a child and prints the rise of its peak above the memory it
// started from, which already holds the drawing.
bool measure(const char* what, Writer write, const std::string& path, const TriangleList& triangles)
{
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        std::perror("fork");
        return false;
    }
    if (child == 0) {
        // Starts the peak afresh at what the child holds now.
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = statusKiB("VmRSS:");
        const std::optional<FileError> error = write(path, triangles, {});
        const long peak = statusKiB("VmHWM:");
        if (error) {
            std::fprintf(stderr, "save-memory: cannot %s %s: %s\n", what, path.c_str(), error->reason.c_str());
            ::_exit(1);
        }
        std::error_code ignored;
        const auto bytes = std::filesystem::file_size(path, ignored);
        std::printf("%-7s %8.1f MiB file, resident %7.1f MiB before, peak rises by %7.2f MiB\n", what,
                    static_cast<double>(bytes) / (1 << 20), static_cast<double>(before) / 1024,
                    static_cast<double>(peak - before) / 1024);
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    std::string folder = (std::filesystem::temp_directory_path() / "tessella-memory-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const TriangleList triangles = drawing(count);
    std::printf("%ld triangles\n", count);
    bool ok = measure("save", writeDrawingFile, folder + "/lower-case-z.tsl", triangles);
    ok = measure("export", writeSourceExport, folder + "/lower-case-z.sml", triangles) && ok;
    std::filesystem::remove_all(folder);
    return ok ? 0 : 1;
}
