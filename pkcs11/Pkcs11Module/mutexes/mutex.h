#pragma once

// A lock of the module. Which kind it is depends on how the application initialised the module.
class Mutex {
public:
    virtual ~Mutex() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};
