#pragma once

#include <string>

#include "app/queue.h"
#include "editor/messages.h"

struct FilePaths {
    std::string drawing; // saved and loaded
    std::string source;  // exported
};

// Serves the editor's requests one at a time, in order, until the file queue
// is closed and drained. Only a load answers, with DrawingLoaded or
// LoadFailed; a file that cannot be read, written or replaced abandons its
// request. Every failure is told in one line on stderr.
void runFileTask(Queue<FileRequest>& fileQueue, Queue<EditorMessage>& inputQueue,
                 const FilePaths& paths = {"fonts/lower-case-z.tsl", "fonts/lower-case-z.sml"});
