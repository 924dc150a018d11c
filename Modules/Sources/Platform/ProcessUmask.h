#pragma once
// The process umask, for modes taken from archives. Header-only, so the
// 7-Zip bridge (which links none of our libraries) and the XAD layer share it.
#include <sys/types.h>

#include <cstdio>

namespace Platform {

// Read once: umask() can only be read by changing it, which would race with
// other threads creating files.
inline mode_t processUmask() {
    static const mode_t mask = [] {
        mode_t value = 022;
        if (FILE* status = std::fopen("/proc/self/status", "re")) {
            char line[256];
            while (std::fgets(line, sizeof line, status)) {
                unsigned int parsed = 0;
                if (std::sscanf(line, "Umask: %o", &parsed) == 1) {
                    value = static_cast<mode_t>(parsed & 0777);
                    break;
                }
            }
            std::fclose(status);
        }
        return value;
    }();
    return mask;
}

}  // namespace Platform
