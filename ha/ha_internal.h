// Helpers shared by the modules of the cluster library.
#ifndef VEXO_HA_HA_INTERNAL_H
#define VEXO_HA_HA_INTERNAL_H

#include <syslog.h>

// Messages of the cluster library: "[HA-<level>] <file>:<line>: <text>".
#define HA_LOG_PRI(pri, level, fmt, ...) \
    syslog((pri), "[HA-%s] %s:%d: " fmt, (level), __FILE_NAME__, __LINE__, ##__VA_ARGS__)
#define HA_LOG(fmt, ...) HA_LOG_PRI(LOG_ERR, "ERROR", fmt, ##__VA_ARGS__)
#define HA_LOG_INFO(fmt, ...) HA_LOG_PRI(LOG_INFO, "INFO", fmt, ##__VA_ARGS__)

namespace ha {

// Whether `path` is a regular file of this process's user that is not a link and has no other
// name: a fixed name in a folder others can write to is only trusted when it passes this.
bool OwnFile(const char *path);

// Raises the scheduling, input/output and out-of-memory priority of a storage web handler that
// calls into the configuration store, and puts them back when it goes out of scope. Any other
// process (the updater among them) is left as it is.
class WebHandlerPriority {
  public:
    WebHandlerPriority();
    ~WebHandlerPriority();
    WebHandlerPriority(const WebHandlerPriority &) = delete;
    WebHandlerPriority &operator=(const WebHandlerPriority &) = delete;

  private:
    bool raised_ = false;
    int nice_ = 0;
    int ioprio_ = -1;
    int oom_ = 0;
    const char *oomFile_ = nullptr;
};

}  // namespace ha

#endif
