#pragma once
// The explorer's own worker pool: folder listings never queue behind archive
// work on the shared blocking pool, nor archive work behind a slow network
// folder. A job's result is handed back to the GUI thread through its event loop.
#include <functional>

class QThreadPool;

namespace Zolvane::ExplorerWorkers {

enum class Priority { tree = 0, list = 1 };  // file-list loads go ahead of tree loads

QThreadPool& pool();
void start(std::function<void()> job, Priority priority);
// Queues `fn` to run on the GUI thread (the application object's thread).
void toGuiThread(std::function<void()> fn);

}  // namespace Zolvane::ExplorerWorkers
