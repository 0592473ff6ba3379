#include "bridge/x-error-rule.h"

#include <X11/X.h>
#include <X11/Xproto.h>

namespace bridge {

bool aboutAnotherClientsResource(const FailedRequest& failed, const OwnResources& own)
{
    switch (failed.requestCode) {
    // The requests GLFW makes with ids and atoms taken as they came from
    // other clients' events: GetProperty reads a drag source's type list
    // (unless the bridge clears the bit that asks for it) and the dropped
    // data by the target a SelectionNotify names; SendEvent answers a drag's
    // source (XdndStatus, XdndFinished). So any of their failures is another
    // client's, unless it names the program's window as the window.
    case X_GetProperty:
    case X_SendEvent:
        return failed.errorCode != BadWindow || failed.resource != own.window;
    default:
        break;
    }
    switch (failed.errorCode) {
    case BadWindow:
    case BadPixmap:
    case BadCursor:
    case BadFont:
    case BadDrawable:
    case BadColor:
    case BadGC:
        return (failed.resource & ~own.idMask) != own.idBase;
    default:
        return false;
    }
}

} // namespace bridge
