// Takes the README's picture: the real program under Xvfb, showing a
// lower-case z loaded from its drawing file, a picked corner and the cursor.
// Usage: tessella-screenshot OUT.ppm
#include <cstdio>
#include <fstream>

#include "editor/picking.h"
#include "files/drawing-text.h"
#include "tessella-window.h"

namespace {

Point at(int row, int column) { return gridPointToSquare(row, column); }

// Two bars and the diagonal between them, two triangles each.
TriangleList lowerCaseZ()
{
    return {
        {at(3, 3), at(3, 12), at(5, 3)},  {at(3, 12), at(5, 12), at(5, 3)},   {at(5, 9), at(5, 12), at(10, 6)},
        {at(5, 9), at(10, 6), at(10, 3)}, {at(10, 3), at(10, 12), at(12, 3)}, {at(10, 12), at(12, 12), at(12, 3)},
    };
}

} // namespace

int main(int argc, char** argv)
{
    using namespace e2e;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.ppm\n", argv[0]);
        return 2;
    }
    TessellaWindow window;
    std::ofstream(window.folder() + "/fonts/lower-case-z.tsl") << drawingText(lowerCaseZ());
    XClient& x = window.x();
    x.movePointer(20, 20);
    x.tapKey("l", true);
    for (int i = 0; i < 7; ++i) {
        x.tapKey("Down");
    }
    for (int i = 0; i < 13; ++i) {
        x.tapKey("Right");
    }
    x.tapKey("Return");
    x.tapKey("Down");
    const bool ready =
        window.waitForFrame([](const Image& f) { return isRed(f.at(830, 480)) && isBlack(f.at(500, 210)); });
    if (!ready) {
        std::fprintf(stderr, "the drawing did not show\n");
        return 1;
    }
    savePpm(x.capture(), argv[1]);
    return window.close() == 0 ? 0 : 1;
}
