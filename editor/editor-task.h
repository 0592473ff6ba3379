#pragma once

#include "app/draw-command.h"
#include "app/queue.h"
#include "editor/messages.h"
#include "editor/state.h"

// Takes one message at a time and puts each command or request on its queue,
// in message order. Once the input queue is closed and drained, returns the
// state the messages led to.
EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                   Queue<FileRequest>& fileQueue);
