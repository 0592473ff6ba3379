#pragma once

#include "app/draw-command.h"
#include "app/queue.h"
#include "editor/messages.h"
#include "editor/state.h"

using EditorUpdate = Transition (*)(const EditorState&, const EditorMessage&);

// Takes one message at a time and puts each command or request on its queue,
// in message order, a message's released requests after its own output. Once
// the input queue is closed and drained, and, if it was closed with
// LatePuts::Keep, every load asked for is answered, returns the state the
// messages led to. A message whose handling runs out of memory is dropped
// with one line on stderr, nothing of it sent and the state kept as it was,
// except that an answer to a load is then taken as a failed load, retried
// until it goes through, and that a resize is retried until it goes
// through, a later resize is queued or the queue is closed. Tests may pass
// their own step.
EditorState runEditorTask(EditorState state, Queue<EditorMessage>& inputQueue, Queue<DrawCommand>& drawQueue,
                          Queue<FileRequest>& fileQueue, EditorUpdate step = update);
