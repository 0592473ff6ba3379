// Which failed X requests are another client's business: the answers GLFW
// sends to other clients' drags, whatever ids and atoms those name, and
// requests about ids outside the program's share; never one about the
// program's own window, nor a GL request or one of its own share.
#include <gtest/gtest.h>

#include <X11/X.h>
#include <X11/Xproto.h>

#include "bridge/x-error-rule.h"

namespace {

using bridge::aboutAnotherClientsResource;
using bridge::FailedRequest;

// A connection whose share is 0x400000..0x5fffff, its window 0x400007.
const bridge::OwnResources OWN{0x400007, 0x400000, 0x1fffff};
constexpr int GLX = 152; // an extension's major code, as the server gave GLX

TEST(XErrorRule, AFailureIsAnotherClientsByRequestOrShareButNeverAboutTheProgramsWindow)
{
    const struct {
        const char* what;
        FailedRequest failed;
        bool ignored;
    } cases[] = {
        // The answers to other clients' drags: any id, any atom, but the window.
        {"a drag source outside the share", {BadWindow, X_SendEvent, 0x600001}, true},
        {"a drag source inside the share (forged)", {BadWindow, X_SendEvent, 0x5ffffe}, true},
        {"a type list of a source inside the share", {BadWindow, X_GetProperty, 0x4000c8}, true},
        {"no window at all", {BadWindow, X_GetProperty, 0}, true},
        {"a dropped data's target that is no atom", {BadAtom, X_GetProperty, 0x1ffffff0}, true},
        {"that atom numbered as the program's window", {BadAtom, X_GetProperty, 0x400007}, true},
        {"the program's window sent to", {BadWindow, X_SendEvent, 0x400007}, false},
        {"the program's window read", {BadWindow, X_GetProperty, 0x400007}, false},
        // Other requests: by the id's share.
        {"another client's pixmap freed", {BadPixmap, X_FreePixmap, 0x600001}, true},
        {"another client's window mapped", {BadWindow, X_MapWindow, 0x200003}, true},
        {"an unused pixmap id of the share", {BadPixmap, X_FreePixmap, 0x4000ff}, false},
        {"the program's window configured", {BadWindow, X_ConfigureWindow, 0x400007}, false},
        {"a property of the program's own set", {BadAtom, X_ChangeProperty, 0x1ffffff0}, false},
        {"a request out of memory", {BadAlloc, X_CreatePixmap, 0x600001}, false},
        {"a GL drawable of the share", {BadDrawable, GLX, 0x400010}, false},
        {"a GL request that failed otherwise", {BadMatch, GLX, 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(aboutAnotherClientsResource(c.failed, OWN), c.ignored) << c.what;
    }
}

} // namespace
