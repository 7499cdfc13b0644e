#pragma once

#include <memory>

// Work of the first window that is safe on another thread, done there while
// the main thread builds the window: the image-format plugins (the menu bar's
// first icon asks each of them whether it reads the file), the font list and
// the fonts the window's texts are measured in. Start it once the application
// object exists; wait for it before that object goes.
class StartupWarmUp
{
public:
    StartupWarmUp();
    ~StartupWarmUp(); // waits for the thread

    StartupWarmUp(const StartupWarmUp&) = delete;
    StartupWarmUp& operator=(const StartupWarmUp&) = delete;

    // Starts the thread; at most once.
    void start();
    // Returns once its work is done (at once when it was never started).
    void wait();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
