#include "wayland-session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tessella-window.h"

namespace e2e {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const TEST_USER = "tessella-tests";
constexpr int LAYOUT_WIDTH = 1280;
constexpr int LAYOUT_HEIGHT = 1024;

struct User {
    uid_t uid;
    gid_t gid;
};

// Held while the user is made or the library fetched: the rows run side by side.
class CacheLock {
public:
    CacheLock()
    {
        fs::create_directories(TESSELLA_WAYLAND_CACHE);
        fd = open(TESSELLA_WAYLAND_CACHE "/.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            flock(fd, LOCK_EX);
        }
    }
    ~CacheLock()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    CacheLock(const CacheLock&) = delete;
    CacheLock& operator=(const CacheLock&) = delete;

private:
    int fd = -1;
};

// Sway refuses to run as root: root runs it as a system user of the tests'
// own, made the first time.
std::optional<User> testUser(std::string& why)
{
    if (geteuid() != 0) {
        return User{getuid(), getgid()};
    }
    CacheLock lock;
    const passwd* entry = getpwnam(TEST_USER);
    if (entry == nullptr) {
        const std::string command = std::string("useradd --system --no-create-home --home-dir /nonexistent ") +
                                    "--shell /usr/sbin/nologin " + TEST_USER + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 || (entry = getpwnam(TEST_USER)) == nullptr) {
            why = std::string("no user to run sway as: useradd ") + TEST_USER + " failed";
            return std::nullopt;
        }
    }
    return User{entry->pw_uid, entry->pw_gid};
}

std::optional<fs::path> findLibrary(const fs::path& under)
{
    std::error_code error;
    for (fs::recursive_directory_iterator it(under, error), end; !error && it != end; it.increment(error)) {
        if (it->path().filename() == "libglfw.so.3") {
            return it->path().parent_path();
        }
    }
    return std::nullopt;
}

// Debian's Wayland build of GLFW, downloaded once into the build folder and
// unpacked there: the folder holding libglfw.so.3.
std::optional<fs::path> waylandGlfw(std::string& why)
{
    CacheLock lock;
    const fs::path cache = TESSELLA_WAYLAND_CACHE;
    if (auto found = findLibrary(cache / "usr")) {
        return found;
    }
    const std::string command = "cd '" + cache.string() +
                                "' && { ls libglfw3-wayland_*.deb || apt-get download libglfw3-wayland; } "
                                ">download.log 2>&1 && dpkg-deb -x libglfw3-wayland_*.deb . >>download.log 2>&1";
    if (std::system(command.c_str()) != 0) {
        why = "cannot fetch libglfw3-wayland (see " + (cache / "download.log").string() + ")";
        return std::nullopt;
    }
    if (auto found = findLibrary(cache / "usr")) {
        return found;
    }
    why = "libglfw3-wayland holds no libglfw.so.3";
    return std::nullopt;
}

// The standard US keymap, as GLFW's fixed table of evdev codes expects it.
std::string usKeymap()
{
    static const std::string text = [] {
        std::string out;
        if (FILE* pipe = popen("xkbcli compile-keymap --layout us 2>/dev/null", "r")) {
            char buffer[4096];
            std::size_t got = 0;
            while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
                out.append(buffer, got);
            }
            pclose(pipe);
        }
        return out;
    }();
    return text;
}

// Starts argv as the user in folder, stdout to outFd (or /dev/null), stderr
// to errPath (or /dev/null).
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> environment, const std::string& folder,
            const User& user, int outFd, const std::string& errPath)
{
    std::vector<char*> args = pointersTo(argv);
    std::vector<char*> env = pointersTo(environment);
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    const int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, STDIN_FILENO);
    dup2(outFd >= 0 ? outFd : devNull, STDOUT_FILENO);
    const int err = errPath.empty() ? devNull : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
        _exit(126);
    }
    if (chdir(folder.c_str()) != 0) {
        _exit(126);
    }
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

std::optional<int> exitStatus(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

// Runs argv as the user to its end; its output, or nothing if it failed.
std::optional<std::string> output(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                                  const std::string& folder, const User& user)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t pid = spawn(argv, environment, folder, user, out[1], "");
    close(out[1]);
    std::string text;
    char buffer[65536];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (exitStatus(status) != 0) {
        return std::nullopt;
    }
    return text;
}

// A binary PPM, as `grim -t ppm` writes it.
std::optional<Image> parsePpm(const std::string& data)
{
    std::istringstream in(data);
    std::string magic;
    int width = 0;
    int height = 0;
    int maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) {
        return std::nullopt;
    }
    const std::size_t start = static_cast<std::size_t>(in.tellg());
    const std::size_t count = static_cast<std::size_t>(width) * height;
    if (data.size() < start + 3 * count) {
        return std::nullopt;
    }
    Image image{width, height, std::vector<Rgb>(count)};
    std::memcpy(image.pixels.data(), data.data() + start, 3 * count);
    return image;
}

// The number after "key": in text from at on.
std::optional<int> numberAfter(const std::string& text, std::size_t at, const std::string& key)
{
    const std::size_t found = text.find("\"" + key + "\":", at);
    if (found == std::string::npos) {
        return std::nullopt;
    }
    return std::atoi(text.c_str() + found + key.size() + 3);
}

std::string tail(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

} // namespace

WaylandSession::WaylandSession(int scale) : outputScale(scale)
{
    const std::optional<User> user = testUser(why);
    if (!user) {
        return;
    }
    uid = user->uid;
    gid = user->gid;
    const std::optional<fs::path> library = waylandGlfw(why);
    if (!library) {
        return;
    }
    if (usKeymap().empty()) {
        why = "xkbcli compile-keymap gave no keymap (package libxkbcommon-tools)";
        return;
    }
    std::string pattern = "/tmp/tessella-wayland-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder = pattern;
    runtime = folder + "/runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directories(folder + "/work/fonts");
    fs::create_directories(folder + "/lib");
    // Copies the user can read wherever the build folder is (CI's may be
    // under a home folder others cannot enter).
    for (const fs::directory_entry& entry : fs::directory_iterator(*library)) {
        if (entry.path().filename().string().starts_with("libglfw.so")) {
            fs::copy(entry.path(), folder + "/lib/" + entry.path().filename().string(),
                     fs::copy_options::copy_symlinks);
        }
    }
    fs::copy_file(tessellaBinary(), folder + "/tessella");
    std::ofstream(folder + "/config") << "output HEADLESS-1 resolution " << LAYOUT_WIDTH * scale << "x"
                                      << LAYOUT_HEIGHT * scale << " scale " << scale << "\n"
                                      << "default_border none\n"
                                      << "xwayland disable\n"
                                      // A new scale brings the pointer to the output's centre,
                                      // where screenshots would show it.
                                      << "seat * hide_cursor 100\n"
                                      << "for_window [title=\"Tessella\"] floating enable\n";
    // Sway and the editor run as the test user: everything here must be theirs.
    const auto giveToUser = [&](const std::string& path) {
        if (lchown(path.c_str(), uid, gid) != 0) {
            throw std::runtime_error("cannot give " + path + " to the test user");
        }
    };
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        giveToUser(entry.path().string());
    }
    giveToUser(folder);

    compositor = spawn({"sway", "-c", folder + "/config"},
                       {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + folder, "XDG_RUNTIME_DIR=" + runtime,
                        "WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                       folder, *user, -1, folder + "/sway.log");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string ipc;
    while (Clock::now() < deadline && (socketName.empty() || ipc.empty())) {
        int status = 0;
        if (waitpid(compositor, &status, WNOHANG) == compositor) {
            compositor = -1;
            break;
        }
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(runtime, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_socket() && name.starts_with("wayland-")) {
                socketName = name;
            } else if (entry.is_socket() && name.starts_with("sway-ipc.")) {
                ipc = entry.path().string();
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (socketName.empty() || ipc.empty()) {
        why = "sway did not start: " + tail(readFile(folder + "/sway.log"), 3);
        return;
    }
    swaySocket = ipc;
    try {
        input = std::make_unique<VirtualInput>(runtime + "/" + socketName, usKeymap());
        parkPointer();
    } catch (const std::exception& e) {
        input.reset();
        why = e.what();
    }
}

WaylandSession::~WaylandSession()
{
    input.reset();
    if (tessella > 0) {
        kill(tessella, SIGKILL);
        waitpid(tessella, nullptr, 0);
    }
    if (compositor > 0) {
        kill(compositor, SIGTERM);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (waitpid(compositor, nullptr, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(compositor, SIGKILL);
                waitpid(compositor, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

std::vector<std::string> WaylandSession::environment() const
{
    return {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=" + folder, "XDG_RUNTIME_DIR=" + runtime,
            "WAYLAND_DISPLAY=" + socketName, "SWAYSOCK=" + swaySocket};
}

bool WaylandSession::startTessella()
{
    std::vector<std::string> variables = environment();
    variables.push_back("LD_LIBRARY_PATH=" + folder + "/lib");
    variables.push_back("LP_NUM_THREADS=1");
    tessella =
        spawn({folder + "/tessella"}, variables, folder + "/work", User{uid, gid}, -1, folder + "/tessella-stderr.txt");
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    int toggles = 0;
    int steady = 0;
    while (Clock::now() < deadline) {
        if (waitForTessella(std::chrono::milliseconds(0)).has_value()) {
            return false;
        }
        const std::optional<Rect> found = findWindow();
        // A scale asked for is applied a moment later, and the window follows.
        if (!found || outputScaleNow() != outputScale) {
            steady = 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        windowRect = *found;
        // Mesa 22.3's software renderer on Wayland keeps the buffers of the
        // old size when the window grows while it holds no buffer (as when
        // it waits for events after a frame), so the window entering an
        // output of scale 2 can stay at half its size on the screen, showing
        // a quarter of the picture. Moving it off the scale and back lets it
        // grow; the program's own share is what the tests check.
        if (windowRect.width != 1000 || windowRect.height != 900) {
            steady = 0;
            if (toggles < 5) {
                ++toggles;
                setScale(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                setScale(outputScale);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            continue;
        }
        // The first frame (the grid's lines on white), at its size for long
        // enough that no scale change is still on its way.
        const Image frame = captureWindow();
        if (std::any_of(frame.pixels.begin(), frame.pixels.end(), isDark) &&
            std::any_of(frame.pixels.begin(), frame.pixels.end(), isWhite) && ++steady == 3) {
            if (toggles > 0) {
                // A new scale puts the pointer in the output's centre.
                parkPointer();
            }
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(toggles > 0 ? 300 : 20));
    }
    return false;
}

// Outside the window, which sway centres: the program sees no pointer until
// a test moves it in, and screenshots show no pointer over the window.
void WaylandSession::parkPointer()
{
    input->movePointer(LAYOUT_WIDTH - 1, LAYOUT_HEIGHT - 1, LAYOUT_WIDTH, LAYOUT_HEIGHT);
}

std::optional<int> WaylandSession::outputScaleNow()
{
    const std::optional<std::string> outputs =
        output({"swaymsg", "-r", "-t", "get_outputs"}, environment(), folder, User{uid, gid});
    if (!outputs) {
        return std::nullopt;
    }
    const std::size_t at = outputs->find("\"scale\":");
    if (at == std::string::npos) {
        return std::nullopt;
    }
    return static_cast<int>(std::atof(outputs->c_str() + at + 8));
}

void WaylandSession::setScale(int scale)
{
    output({"swaymsg", "output", "HEADLESS-1", "scale", std::to_string(scale)}, environment(), folder, User{uid, gid});
}

std::string WaylandSession::tessellaErrors() const { return readFile(folder + "/tessella-stderr.txt"); }

std::optional<int> WaylandSession::waitForTessella(std::chrono::milliseconds timeout)
{
    if (ended) {
        return ended;
    }
    const auto deadline = Clock::now() + timeout;
    do {
        int status = 0;
        if (tessella > 0 && waitpid(tessella, &status, WNOHANG) == tessella) {
            tessella = -1;
            ended = exitStatus(status);
            return ended;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (Clock::now() < deadline);
    return std::nullopt;
}

void WaylandSession::pointAt(int windowX, int windowY)
{
    input->movePointer(windowRect.x + windowX, windowRect.y + windowY, LAYOUT_WIDTH, LAYOUT_HEIGHT);
}

std::optional<Rect> WaylandSession::findWindow()
{
    const std::optional<std::string> tree =
        output({"swaymsg", "-r", "-t", "get_tree"}, environment(), folder, User{uid, gid});
    if (!tree) {
        return std::nullopt;
    }
    const std::size_t name = tree->find("\"name\": \"Tessella\"");
    if (name == std::string::npos) {
        return std::nullopt;
    }
    const std::size_t rect = tree->rfind("\"rect\":", name);
    if (rect == std::string::npos) {
        return std::nullopt;
    }
    const auto x = numberAfter(*tree, rect, "x");
    const auto y = numberAfter(*tree, rect, "y");
    const auto width = numberAfter(*tree, rect, "width");
    const auto height = numberAfter(*tree, rect, "height");
    if (!x || !y || !width || !height || *width <= 0) {
        return std::nullopt;
    }
    return Rect{*x, *y, *width, *height};
}

Image WaylandSession::captureOutput()
{
    const std::optional<std::string> data = output({"grim", "-t", "ppm", "-"}, environment(), folder, User{uid, gid});
    if (!data) {
        return {};
    }
    return parsePpm(*data).value_or(Image{});
}

Image WaylandSession::captureWindow()
{
    // On llvmpipe the frame drawn right after the framebuffer grows (the
    // output's scale applied on entering it) still goes to a buffer of the
    // old size, so the window's extent changes with a later frame.
    if (auto found = findWindow()) {
        windowRect = *found;
    }
    const Image whole = captureOutput();
    const int s = outputScale;
    Image part{windowRect.width * s, windowRect.height * s, {}};
    part.pixels.reserve(static_cast<std::size_t>(part.width) * part.height);
    for (int y = 0; y < part.height; ++y) {
        for (int x = 0; x < part.width; ++x) {
            part.pixels.push_back(whole.at(windowRect.x * s + x, windowRect.y * s + y));
        }
    }
    return part;
}

void WaylandSession::killCompositor()
{
    if (compositor > 0) {
        kill(compositor, SIGKILL);
        waitpid(compositor, nullptr, 0);
        compositor = -1;
    }
}

} // namespace e2e
