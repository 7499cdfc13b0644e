#pragma once

#include <memory>

// Reads the system's font configuration on a thread of its own while the
// application object is made, so that the first window, which measures text
// as soon as its widgets are built, does not wait for it. On a system where
// Qt keeps no such configuration of its own (Windows) there is nothing to read.
class FontWarmUp
{
public:
    FontWarmUp();
    ~FontWarmUp(); // waits for the thread

    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

    // Starts reading; at most once.
    void start();
    // Returns once the configuration is read (at once when it was never started).
    void wait();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
