/* Preloaded into the window programs of the AddressSanitizer build.
 *
 * glfwTerminate unloads Mesa's driver before LeakSanitizer looks for leaks at
 * exit, so what the driver still holds shows up as leaked from an unknown
 * module that no suppression can name without also hiding our own leaks.
 * Keeping every module loaded lets the check see the driver's memory as
 * reachable. */
#include <stddef.h>

int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
