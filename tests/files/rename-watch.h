#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The names renamed away in a folder while it is watched. A save or export
// written whole renames its fresh file (".NAME.tmp-...") over the file, and
// one that gives way renames nothing. The fresh files' names are unique, so
// the kernel never merges two of their events, as it may for the file's own.
class RenameWatch {
public:
    explicit RenameWatch(const std::string& folder) : fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(fd, 0);
        EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_MOVED_FROM), 0);
    }
    ~RenameWatch() { ::close(fd); }
    RenameWatch(const RenameWatch&) = delete;
    RenameWatch& operator=(const RenameWatch&) = delete;

    // How many of the names renamed away so far begin with prefix.
    int startingWith(const std::string& prefix)
    {
        alignas(inotify_event) char buffer[64 * 1024];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0) {
                    names.emplace_back(event->name);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return static_cast<int>(std::count_if(names.begin(), names.end(),
                                              [&](const std::string& name) { return name.starts_with(prefix); }));
    }

    // How many saves or exports of the file called name were written whole.
    int writesOf(const std::string& name) { return startingWith("." + name + ".tmp-"); }

private:
    int fd;
    std::vector<std::string> names;
};
