#pragma once

#include <cstdint>

// Which failed X requests are no fault of the program's: a pure decision
// over the error event's numbers, so that it can be tested without a display.
namespace bridge {

// A failed request as the X error event tells it.
struct FailedRequest {
    int errorCode = 0;   // BadWindow, BadAtom, ...
    int requestCode = 0; // the core request's number, or an extension's
    std::uint64_t resource = 0;
};

// The program's window, and its connection's share of resource ids: every
// window, pixmap, context and the like the program (GLFW and the GL driver
// included) ever made has the bits outside idMask equal to idBase.
struct OwnResources {
    std::uint64_t window = 0;
    std::uint64_t idBase = 0;
    std::uint64_t idMask = 0;
};

// Whether the failure is about a resource that is not the program's own:
// an answer to another client's event (that client's window may be gone, or
// any id at all, of the program's share too, and any atom), or a request
// about an id outside the program's share. The program's window stays its
// own whoever names it.
bool aboutAnotherClientsResource(const FailedRequest& failed, const OwnResources& own);

} // namespace bridge
