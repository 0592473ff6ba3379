#pragma once

#include <cstddef>
#include <string>

#include "app/queue.h"
#include "editor/messages.h"

struct FilePaths {
    std::string drawing; // saved and loaded
    std::string source;  // exported
};

// How many requests of one kind the task took, and how many of them failed.
struct RequestCounts {
    std::size_t served = 0;
    std::size_t failed = 0;
    bool operator==(const RequestCounts&) const = default;
};

struct FileTaskSummary {
    RequestCounts saves;
    RequestCounts exports;
    RequestCounts loads; // a load of content that is not a drawing counts as failed
    bool operator==(const FileTaskSummary&) const = default;
};

// Serves the editor's requests one at a time, in order, until the file queue
// is closed and drained. Only a load answers, with DrawingLoaded or
// LoadFailed; a file that cannot be read, written or replaced abandons its
// request. Every failure is told in one line on stderr.
FileTaskSummary runFileTask(Queue<FileRequest>& fileQueue, Queue<EditorMessage>& inputQueue,
                            const FilePaths& paths = {"fonts/lower-case-z.tsl", "fonts/lower-case-z.sml"});
