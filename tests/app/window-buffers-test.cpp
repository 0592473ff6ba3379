// The GL driver's buffers for the window in a real window: a driver that
// found no room for them at a new size keeps the old ones, and the window
// nudged has it make them again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "app/input-dispatch.h"
#include "bridge/gles3-export.h"
#include "bridge/glfw-export.h"
#include "bridge/glfw-input.h"
#include "gl-test-window.h"
#include "tessella-window.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* TITLE = "window buffers under test";

// A white frame at this size; whether the window's buffers were that size.
bool whiteFrame(GLFWwindow* window, int width, int height)
{
    bridge::bindFramebuffer(0);
    bridge::viewport(width, height);
    bridge::clearColor(1.0f, 1.0f, 1.0f, 1.0f);
    bridge::clear();
    const bool fit = bridge::windowBufferIs(width, height);
    bridge::swapBuffers(window);
    return fit;
}

// The address space this process has mapped now (VmSize).
std::size_t addressSpaceUsed()
{
    const std::string status = e2e::readFile("/proc/self/status");
    const std::size_t at = status.find("VmSize:");
    return at == std::string::npos ? 0 : static_cast<std::size_t>(std::atol(status.c_str() + at + 7)) * 1024;
}

// AddressSanitizer's allocator ends the process where an allocation fails,
// so tests that have the GL driver's allocations fail cannot run under it.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool DRIVER_ALLOCATIONS_CAN_FAIL = false;
#else
constexpr bool DRIVER_ALLOCATIONS_CAN_FAIL = true;
#endif

} // namespace

// Room beside what is in use at the new size for the single-sample
// buffers (4 bytes a pixel each), not for the four-sample ones (16).
TEST(WindowBuffers, ASizeTheDriverHadNoRoomForIsSeenAndTheBuffersAreMadeAgainOnceThereIsRoom)
{
    if (!DRIVER_ALLOCATIONS_CAN_FAIL) {
        GTEST_SKIP() << "the sanitizer's allocator ends the process where the driver's allocation fails";
    }
    GLFWwindow* window = openGlTestWindow(TITLE);
    ASSERT_NE(window, nullptr);
    bridge::watchWindow(window);
    e2e::XClient x(e2e::sharedDisplay().name());
    ASSERT_TRUE(x.findWindow(TITLE, 5s));
    EXPECT_TRUE(whiteFrame(window, 200, 100));
    EXPECT_FALSE(bridge::windowBufferIs(300, 100)) << "a buffer larger than the one read is not seen";
    EXPECT_FALSE(bridge::windowBufferIs(200, 99)) << "a buffer smaller than the one read is not seen";
    // The driver reads the window's size on the first drawing after a swap.
    bridge::swapBuffers(window);

    constexpr int WIDTH = 1200;
    constexpr int HEIGHT = 1000;
    rlimit before{};
    getrlimit(RLIMIT_AS, &before);
    x.resize(WIDTH, HEIGHT);
    const rlimit tight{addressSpaceUsed() + std::size_t{14} * WIDTH * HEIGHT, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    const bool fitWhileShort = whiteFrame(window, WIDTH, HEIGHT);
    setrlimit(RLIMIT_AS, &before);
    EXPECT_FALSE(fitWhileShort);
    EXPECT_FALSE(whiteFrame(window, WIDTH, HEIGHT)) << "the driver made its buffers again by itself";
    EXPECT_FALSE(whiteFrame(window, WIDTH, HEIGHT));

    // The nudge reaches neither GLFW nor the program as a size.
    std::vector<FramebufferSize> sizes;
    installHandler(FRAMEBUFFER_SIZE_HANDLER,
                   [&](const WindowEvent& event) { sizes.push_back(std::get<FramebufferSize>(event)); });
    bridge::setFramebufferSizeCallback(window);
    bridge::pollEvents();
    sizes.clear();
    EXPECT_TRUE(bridge::remakeWindowBuffers(window));
    bridge::pollEvents();
    EXPECT_TRUE(whiteFrame(window, WIDTH, HEIGHT));
    installHandler(FRAMEBUFFER_SIZE_HANDLER, nullptr);
    EXPECT_TRUE(sizes.empty()) << sizes.size() << " sizes, the first " << sizes[0].width << " x " << sizes[0].height;

    const e2e::Image shown = x.capture();
    EXPECT_EQ(std::pair(shown.width, shown.height), std::pair(WIDTH, HEIGHT));
    EXPECT_TRUE(e2e::isWhite(shown.at(WIDTH - 1, HEIGHT - 1)));
}
